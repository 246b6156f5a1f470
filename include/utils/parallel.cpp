#include "utils/parallel.h"

#include <algorithm>
#include <exception>
#include <system_error>
#include <thread>
#include <vector>

unsigned parallel_chunks(std::size_t count, unsigned chunks, std::size_t least,
                         const std::function<void(unsigned chunk, std::size_t begin, std::size_t end)>& work)
{
    if (count == 0)
        return 0;
    least = std::max<std::size_t>(least, 1);
    const std::size_t most = std::max<std::size_t>(count / least, 1);
    const unsigned n = static_cast<unsigned>(std::clamp<std::size_t>(chunks, 1, most));
    // The first count % n chunks take one item more.
    const auto bound = [&](unsigned k) { return k * (count / n) + std::min<std::size_t>(k, count % n); };
    std::vector<std::exception_ptr> failures(n);
    const auto run = [&](unsigned k) {
        try {
            work(k, bound(k), bound(k + 1));
        } catch (...) {
            failures[k] = std::current_exception();
        }
    };
    std::vector<std::thread> threads;
    threads.reserve(n);
    for (unsigned k = 1; k < n; ++k) {
        try {
            threads.emplace_back(run, k);
        } catch (const std::system_error&) {
            run(k);  // out of threads: the work is done all the same
        }
    }
    run(0);
    for (std::thread& t : threads)
        t.join();
    for (const std::exception_ptr& failure : failures)
        if (failure)
            std::rethrow_exception(failure);
    return n;
}

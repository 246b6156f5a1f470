/*
 * Runs work on several threads and hands back the first failure. parallel_run gives each index k a
 * thread (or the calling thread), keeps each body's exception in a slot of its own, joins all and
 * rethrows the lowest slot. parallel_chunks splits a count into fixed ranges up front.
 * parallel_blocks lets threads take blocks from a shared counter until none is left.
 */
#include "utils/parallel.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <system_error>
#include <thread>
#include <vector>

void parallel_run(unsigned n, const std::function<void(unsigned k)>& body, const Parallel_Wait& wait)
{
    n = std::max(n, 1u);
    // Each k writes only its own slot, so no lock is needed.
    std::vector<std::exception_ptr> failures(n);
    std::atomic<unsigned> running{0};
    const auto run = [&](unsigned k) {
        try {
            body(k);
        } catch (...) {
            failures[k] = std::current_exception();
        }
    };
    std::vector<std::thread> threads;
    threads.reserve(n);
    for (unsigned k = wait ? 0 : 1; k < n; ++k) {
        // Counted before the thread starts, so the wait never sees zero while a thread is still to
        // begin.
        running.fetch_add(1);
        try {
            threads.emplace_back([&run, &running, k] {
                run(k);
                running.fetch_sub(1);
            });
        } catch (const std::system_error&) {
            running.fetch_sub(1);
            run(k);  // out of threads: the work is done all the same
        }
    }
    if (!wait)
        run(0);
    else if (!threads.empty()) {
        try {
            // If the wait throws, the threads are joined first: destroying a joinable std::thread
            // calls std::terminate.
            wait([&running] { return running.load() > 0; });
        } catch (...) {
            for (std::thread& t : threads)
                t.join();
            throw;
        }
    }
    for (std::thread& t : threads)
        t.join();
    for (const std::exception_ptr& failure : failures)
        if (failure)
            std::rethrow_exception(failure);
}

unsigned parallel_chunks(std::size_t count, unsigned chunks, std::size_t least,
                         const std::function<void(unsigned chunk, std::size_t begin, std::size_t end)>& work)
{
    if (count == 0)
        return 0;
    least = std::max<std::size_t>(least, 1);
    const std::size_t most = std::max<std::size_t>(count / least, 1);
    // Example: count 10, least 4 gives most 2, so a request for 8 chunks makes 2 chunks of 5.
    const unsigned n = static_cast<unsigned>(std::clamp<std::size_t>(chunks, 1, most));
    // The first count % n chunks take one item more.
    const auto bound = [&](unsigned k) { return k * (count / n) + std::min<std::size_t>(k, count % n); };
    parallel_run(n, [&](unsigned k) { work(k, bound(k), bound(k + 1)); });
    return n;
}

std::size_t parallel_blocks(std::size_t count, unsigned threads, std::size_t size,
                            const std::function<void(std::size_t block, std::size_t begin, std::size_t end)>& work)
{
    if (count == 0)
        return 0;
    size = std::max<std::size_t>(size, 1);
    const std::size_t blocks = (count + size - 1) / size;
    std::atomic<std::size_t> next{0};
    parallel_run(static_cast<unsigned>(std::clamp<std::size_t>(threads, 1, blocks)), [&](unsigned) {
        // Each fetch_add hands out one block index, so no block is taken twice.
        for (std::size_t k = next.fetch_add(1); k < blocks; k = next.fetch_add(1))
            work(k, k * size, std::min(count, (k + 1) * size));
    });
    return blocks;
}

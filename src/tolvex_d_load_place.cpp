#include "src/tolvex_d_load_place.h"

#include "src/tolvex_d_readfile.h"

#include "tvx/store/tvx_fs.h"
#include "tvx/events/tvx_ntvd.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>

namespace {

// A file with more vehicles than counted: it has grown since.
struct Grown {};

}  // namespace

std::vector<TVX_Vehicle> tolvex_d_read_in_place(const std::vector<Tolvex_D_Counted_File*>& dealt, unsigned threads,
                                                const Tolvex_D_Wait& wait) {
    threads = std::max(threads, 1u);
    std::vector<Tolvex_D_Counted_File*> files = dealt;
    std::sort(files.begin(), files.end(),
              [](const Tolvex_D_Counted_File* a, const Tolvex_D_Counted_File* b) { return a->rank > b->rank; });
    std::vector<std::size_t> at(files.size() + 1, 0);
    for (std::size_t f = 0; f < files.size(); ++f)
        at[f + 1] = at[f] + (files[f]->error.empty() ? files[f]->vehicles : 0);
    const std::size_t total = at.back();

    // The list takes the storage over.
    std::vector<TVX_Vehicle> storage;
    storage.reserve(total);
    TVX_Vehicle* const base = storage.data();
    const std::size_t bytes = total * sizeof(TVX_Vehicle);
    tolvex_d_prefer_large_pages(base, bytes);

    std::vector<Tolvex_D_File_Read> read(files.size());
    std::mutex lock;
    std::condition_variable builtMore;
    std::size_t built = 0;  // files whose places exist
    bool broken = false;
    std::atomic<std::size_t> next{0};
    parallel_run(
        threads + 1,
        [&](unsigned k) {
            if (k == 0) {
                // A vector makes its elements only at its end: one thread
                // builds every place, file by file in their order, and the
                // parsers follow it.  Given a wait, parallel_run starts
                // thread 0 first and runs it first should no thread be had:
                // no parser waits for a builder that never comes.
                try {
                    const TVX_Vehicle blank;
                    for (std::size_t f = 0; f < files.size(); ++f) {
                        for (std::size_t i = at[f]; i < at[f + 1]; ++i) storage.push_back(blank);
                        const std::lock_guard guard(lock);
                        built = f + 1;
                        builtMore.notify_all();
                    }
                } catch (...) {
                    const std::lock_guard guard(lock);
                    broken = true;
                    builtMore.notify_all();
                    throw;
                }
                return;
            }
            // The kernel clears the storage's fresh pages on every thread
            // rather than all on the builder's.
            tolvex_d_advise_inside(base, bytes / threads * (k - 1), k == threads ? bytes : bytes / threads * k,
                                   static_cast<uintptr_t>(sysconf(_SC_PAGESIZE)), MADV_POPULATE_WRITE);
            const TVX_FS fs(true);
            std::string text;  // its storage kept from file to file
            for (std::size_t f; (f = next.fetch_add(1)) < files.size();) {
                {
                    std::unique_lock guard(lock);
                    builtMore.wait(guard, [&] { return broken || built > f; });
                    if (broken) return;
                }
                Tolvex_D_Counted_File& file = *files[f];
                if (!file.error.empty()) continue;
                const std::size_t count = at[f + 1] - at[f];
                bool haveText = false;
                file.error = tolvex_d_try_file(file.path, [&] {
                    fs.read_text(file.path, text);
                    haveText = true;
                    std::size_t made = 0;
                    try {
                        // Each place holds a blank vehicle already.
                        TVX_NTVD::parse_text(text, [&](const TVX_Vehicle&) -> TVX_Vehicle& {
                            if (made == count) throw Grown();
                            return base[at[f] + made++];
                        });
                    } catch (const Grown&) {
                        // Its vehicles of their own; the places made stay empty.
                        std::vector<TVX_Vehicle> own;
                        TVX_NTVD::parse_text(text, own);
                        read[f] = Tolvex_D_File_Read(file.rank, std::move(own));
                        return;
                    }
                    // A file that has shrunk leaves places empty.
                    read[f] = Tolvex_D_File_Read(file.rank, base, at[f], made);
                }, [&] { return haveText ? tolvex_d_ntvd_tally(text) : std::string(); });
            }
        },
        // Always a wait (see the builder); without the caller's, the joins wait.
        wait ? wait : Tolvex_D_Wait([](const std::function<bool()>&) {}));

    std::vector<Tolvex_D_File_Read> kept;
    for (std::size_t f = 0; f < files.size(); ++f)
        if (files[f]->error.empty()) kept.push_back(std::move(read[f]));
    return tolvex_d_merge_placed(std::move(storage), std::move(kept), threads, wait);
}

#include "src/tolvex_d_load_merge.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <numeric>

namespace {

using Merge_Key = Tolvex_D_File_Read::Key;

// A vehicle kept: its file's index in rank order and its place in the
// file's keys.
using Merge_Pick = std::pair<uint32_t, uint32_t>;

// The whole pages inside a heap block about to be freed go back to the
// system now, without the walk of every heap that trimming takes.  The
// block's first bytes and its end stay: the heap keeps its own records
// there.
template <class T>
void merge_free_vector(std::vector<T>& v) {
    v.clear();
    tolvex_d_advise_inside(v.data(), 64, v.capacity() * sizeof(T), static_cast<uintptr_t>(sysconf(_SC_PAGESIZE)),
                           MADV_DONTNEED);
    std::vector<T>().swap(v);
}

// The vehicles kept of the keys from *lo (none: the first) up to *hi (none:
// the last), in key order.
std::vector<Merge_Pick> merge_range(const std::vector<Tolvex_D_File_Read>& files, const Merge_Key* lo,
                                    const Merge_Key* hi) {
    struct Run {
        uint32_t file, at, end;
    };
    std::vector<Run> runs;
    std::size_t count = 0;
    for (std::size_t f = 0; f < files.size(); ++f) {
        const auto& keys = files[f].keys;
        const auto b = lo ? std::lower_bound(keys.begin(), keys.end(), *lo) : keys.begin();
        const auto e = hi ? std::lower_bound(b, keys.end(), *hi) : keys.end();
        if (b == e) continue;
        runs.push_back({static_cast<uint32_t>(f), static_cast<uint32_t>(b - keys.begin()),
                        static_cast<uint32_t>(e - keys.begin())});
        count += static_cast<std::size_t>(e - b);
    }
    std::vector<Merge_Pick> picks;
    picks.reserve(count);
    const auto keyAt = [&files](const Run& r) -> const Merge_Key& { return files[r.file].keys[r.at]; };
    const auto lastKey = [&files](const Run& r) -> const Merge_Key& { return files[r.file].keys[r.end - 1]; };
    const auto takeAll = [&picks, &files](const Run& r) {
        for (uint32_t i = r.at; i < r.end; ++i)
            if (!files[r.file].removed(i)) picks.emplace_back(r.file, i);
    };
    // Day files hold days of their own: their runs follow one another.
    std::vector<Run> byFirst = runs;
    std::sort(byFirst.begin(), byFirst.end(), [&](const Run& a, const Run& b) { return keyAt(a) < keyAt(b); });
    bool apart = true;
    for (std::size_t i = 1; i < byFirst.size() && apart; ++i) apart = lastKey(byFirst[i - 1]) < keyAt(byFirst[i]);
    if (apart) {
        for (const Run& r : byFirst) takeAll(r);
        return picks;
    }
    // The runs by their next key, of one key the file of the lowest rank
    // first: it is kept and the others of that key are passed over.
    const auto after = [&](const Run& a, const Run& b) {
        return keyAt(b) < keyAt(a) || (!(keyAt(a) < keyAt(b)) && b.file < a.file);
    };
    std::make_heap(runs.begin(), runs.end(), after);
    const Merge_Key* kept = nullptr;
    while (!runs.empty()) {
        std::pop_heap(runs.begin(), runs.end(), after);
        Run& run = runs.back();
        const Merge_Key& key = keyAt(run);
        if (!kept || *kept < key) {
            // A removal outranks the files below it and is itself no vehicle.
            if (!files[run.file].removed(run.at)) picks.emplace_back(run.file, run.at);
            kept = &key;
        }
        if (++run.at < run.end)
            std::push_heap(runs.begin(), runs.end(), after);
        else
            runs.pop_back();
    }
    return picks;
}

}  // namespace

void tolvex_d_advise_inside(const void* block, std::size_t skip, std::size_t bytes, uintptr_t unit, int advice) {
    if (!block || bytes <= skip) return;
    const auto at = reinterpret_cast<uintptr_t>(block);
    const uintptr_t first = (at + skip + unit - 1) & ~(unit - 1);
    const uintptr_t end = (at + bytes) & ~(unit - 1);
    if (end > first) madvise(reinterpret_cast<void*>(first), end - first, advice);
}

void tolvex_d_prefer_large_pages(const void* block, std::size_t bytes) {
    tolvex_d_advise_inside(block, 0, bytes, uintptr_t{2} << 20, MADV_HUGEPAGE);
}

Tolvex_D_File_Read::Tolvex_D_File_Read(std::size_t rank_, std::vector<TVX_Vehicle> read)
    : rank(rank_), vehicles(std::move(read)) {
    key_in_order(vehicles.data(), vehicles.size());
}

Tolvex_D_File_Read::Tolvex_D_File_Read(std::size_t rank_, TVX_Vehicle* storage, std::size_t at_, std::size_t count)
    : rank(rank_), placed(storage + at_), at(at_) {
    key_in_order(placed, count);
}

void Tolvex_D_File_Read::key_in_order(const TVX_Vehicle* first, std::size_t count) {
    keys.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        keys.push_back(first[i].key());
        removals = removals || (first[i].flags & TVX_Vehicle::FLAG_REMOVED) != 0;
    }
    if (std::adjacent_find(keys.begin(), keys.end(), std::greater_equal<>()) == keys.end()) return;
    if (placed) {
        place_in_order();
        return;
    }
    std::vector<uint32_t> all(keys.size());
    std::iota(all.begin(), all.end(), 0u);
    std::stable_sort(all.begin(), all.end(), [this](uint32_t a, uint32_t b) { return keys[a] < keys[b]; });
    std::vector<Key> sorted;
    sorted.reserve(keys.size());
    for (const uint32_t i : all)
        if (sorted.empty() || sorted.back() < keys[i]) {
            sorted.push_back(keys[i]);
            order.push_back(i);
        }
    keys = std::move(sorted);
}

void Tolvex_D_File_Read::place_in_order() {
    // The vehicles that rise above every one before them stay where they
    // lie; the others (late ones, mostly few) are held aside in key order,
    // a key's first in the file first, and merged in from the end.  Every
    // move walks the storage one way, which the caches follow; a permutation
    // followed round its cycles jumps across the file for every vehicle.
    const std::size_t count = keys.size();
    std::vector<bool> rises(count, false);
    std::vector<uint32_t> late;
    for (std::size_t i = 0, last = 0; i < count; ++i)
        if (i == 0 || keys[last] < keys[i]) {
            rises[i] = true;
            last = i;
        } else {
            late.push_back(static_cast<uint32_t>(i));
        }
    std::stable_sort(late.begin(), late.end(), [this](uint32_t a, uint32_t b) { return keys[a] < keys[b]; });
    std::vector<TVX_Vehicle> held;
    held.reserve(late.size());
    for (const uint32_t i : late) held.push_back(std::move(placed[i]));
    // A late vehicle read before one that rose has a lesser key and is
    // still held when the merge comes to that one: no place written is one
    // still to be read.  Of one key, the vehicle that rose came first in the
    // file.
    std::vector<Key> sorted(count);
    std::size_t r = count;  // past the next vehicle that rose, from the end
    const auto previous_rise = [&] {
        while (r > 0 && !rises[--r]) {
        }
    };
    previous_rise();
    std::size_t w = count;
    for (std::size_t h = late.size(); h > 0;) {
        --w;
        if (rises[r] && keys[late[h - 1]] < keys[r]) {
            if (w != r) placed[w] = std::move(placed[r]);
            sorted[w] = keys[r];
            rises[r] = false;
            previous_rise();
        } else {
            --h;
            placed[w] = std::move(held[h]);
            sorted[w] = keys[late[h]];
        }
    }
    // Those before stand where they were read.
    std::copy_n(keys.begin(), w, sorted.begin());
    keys = std::move(sorted);
    // A key's later vehicles of the file to the end, where no key keeps them.
    std::size_t kept = 1;
    for (std::size_t i = 1; i < count; ++i)
        if (keys[kept - 1] < keys[i]) {
            if (kept != i) {
                placed[kept] = std::move(placed[i]);
                keys[kept] = keys[i];
            }
            ++kept;
        }
    keys.resize(kept);
}

void tolvex_d_run_threads(unsigned threads, const std::function<void()>& body, const Tolvex_D_Wait& wait) {
    parallel_run(threads, [&body](unsigned) { body(); }, wait);
}

std::vector<Merge_Key> tolvex_d_splitters(const std::vector<Tolvex_D_File_Read>& files, std::size_t parts) {
    std::size_t total = 0;
    for (const auto& file : files) total += file.keys.size();
    if (parts < 2 || total == 0) return {};
    // Every step-th key of the files taken one after another, several for
    // each part.
    const std::size_t step = std::max<std::size_t>(1, total / (parts * 16));
    std::vector<Merge_Key> samples;
    samples.reserve(total / step + 1);
    std::size_t next = 0;
    for (const auto& file : files) {
        for (; next < file.keys.size(); next += step) samples.push_back(file.keys[next]);
        next -= file.keys.size();
    }
    std::sort(samples.begin(), samples.end());
    std::vector<Merge_Key> splitters;
    for (std::size_t p = 1; p < parts; ++p) {
        const Merge_Key& s = samples[p * samples.size() / parts];
        if (splitters.empty() ? samples.front() < s : splitters.back() < s) splitters.push_back(s);
    }
    return splitters;
}

namespace {

// Which vehicles are kept, in key order, range by range on every thread; the
// files in rank order.  A few ranges a thread even out ranges of unequal work.
std::vector<std::vector<Merge_Pick>> merge_picks(const std::vector<Tolvex_D_File_Read>& files, unsigned threads,
                                                 const Tolvex_D_Wait& wait) {
    std::size_t total = 0;
    for (const auto& file : files) total += file.keys.size();
    const auto splitters = tolvex_d_splitters(files, std::min<std::size_t>(total, std::size_t{threads} * 4));
    const std::size_t ranges = splitters.size() + 1;
    std::vector<std::vector<Merge_Pick>> picks(ranges);
    std::atomic<std::size_t> nextRange{0};
    tolvex_d_run_threads(
        static_cast<unsigned>(std::min<std::size_t>(threads, ranges)),
        [&] {
            for (std::size_t r; (r = nextRange.fetch_add(1)) < ranges;)
                picks[r] = merge_range(files, r == 0 ? nullptr : &splitters[r - 1],
                                       r + 1 < ranges ? &splitters[r] : nullptr);
        },
        wait);
    return picks;
}

// The kept vehicles moved once, in key order, into storage reserved for
// every key of the files (all of them but those kept from another file); a
// vector takes its elements only at its end, so on one thread.  A file
// whose last kept vehicle has moved (or that keeps none) is freed meanwhile
// on a second thread, so that the files and the merged storage are not all
// held at once.
std::vector<TVX_Vehicle> merge_place(std::vector<Tolvex_D_File_Read>& files,
                                     std::vector<std::vector<Merge_Pick>>& picks, const Tolvex_D_Wait& wait) {
    std::size_t total = 0;
    for (const auto& file : files) total += file.keys.size();
    std::vector<TVX_Vehicle> merged;
    std::vector<std::size_t> left(files.size(), 0);
    for (const auto& range : picks)
        for (const Merge_Pick& pick : range) ++left[pick.first];
    std::mutex doneLock;
    std::condition_variable doneChanged;
    std::vector<std::size_t> done;
    bool placed = false;
    for (std::size_t f = 0; f < files.size(); ++f)
        if (left[f] == 0) done.push_back(f);
    const auto free_file = [&files](std::size_t f) {
        merge_free_vector(files[f].vehicles);
        merge_free_vector(files[f].keys);
        merge_free_vector(files[f].order);
    };
    parallel_run(
        2,
        [&](unsigned k) {
            if (k == 1) {
                std::unique_lock lock(doneLock);
                for (;;) {
                    doneChanged.wait(lock, [&] { return placed || !done.empty(); });
                    if (done.empty()) return;
                    const std::size_t f = done.back();
                    done.pop_back();
                    lock.unlock();
                    free_file(f);
                    lock.lock();
                }
            }
            struct Placed {
                std::mutex& lock;
                std::condition_variable& changed;
                bool& placed;
                ~Placed() {
                    const std::lock_guard guard(lock);
                    placed = true;
                    changed.notify_all();
                }
            } placedAtEnd{doneLock, doneChanged, placed};
            // The list takes it over.
            merged.reserve(total);
            tolvex_d_prefer_large_pages(merged.data(), merged.capacity() * sizeof(TVX_Vehicle));
            for (auto& range : picks) {
                for (std::size_t i = 0; i < range.size(); ++i) {
                    // The vehicles were read a while ago, their memory out of the caches.
                    if (i + 4 < range.size())
                        __builtin_prefetch(&files[range[i + 4].first].vehicle(range[i + 4].second));
                    const uint32_t f = range[i].first;
                    merged.push_back(std::move(files[f].vehicle(range[i].second)));
                    if (--left[f] == 0) {
                        const std::lock_guard guard(doneLock);
                        done.push_back(f);
                        doneChanged.notify_one();
                    }
                }
                std::vector<Merge_Pick>().swap(range);
            }
        },
        wait);
    return merged;
}

void merge_by_rank(std::vector<Tolvex_D_File_Read>& files) {
    std::sort(files.begin(), files.end(),
              [](const Tolvex_D_File_Read& a, const Tolvex_D_File_Read& b) { return a.rank < b.rank; });
}

}  // namespace

std::vector<TVX_Vehicle> tolvex_d_merge_files(std::vector<Tolvex_D_File_Read> files, unsigned threads,
                                              const Tolvex_D_Wait& wait) {
    threads = std::max(threads, 1u);
    if (files.empty()) return {};
    merge_by_rank(files);
    auto picks = merge_picks(files, threads, wait);
    return merge_place(files, picks, wait);
}

std::vector<TVX_Vehicle> tolvex_d_merge_placed(std::vector<TVX_Vehicle> storage,
                                               std::vector<Tolvex_D_File_Read> files, unsigned threads,
                                               const Tolvex_D_Wait& wait) {
    threads = std::max(threads, 1u);
    merge_by_rank(files);
    auto picks = merge_picks(files, threads, wait);
    // Moving forward, the vehicle for place r comes from place r or later,
    // which no earlier move has written.
    std::size_t r = 0;
    bool forward = true;
    for (const auto& range : picks)
        for (const Merge_Pick& pick : range) {
            const Tolvex_D_File_Read& file = files[pick.first];
            forward = forward && file.placed && file.at + file.index(pick.second) >= r++;
        }
    if (!forward) return merge_place(files, picks, wait);
    r = 0;
    for (const auto& range : picks)
        for (const Merge_Pick& pick : range) {
            const Tolvex_D_File_Read& file = files[pick.first];
            const std::size_t from = file.at + file.index(pick.second);
            if (from != r) storage[r] = std::move(storage[from]);
            ++r;
        }
    storage.erase(storage.begin() + static_cast<std::ptrdiff_t>(r), storage.end());
    return storage;
}

#include "frames/tolvex_d_event_index.h"

#include "utils/timestamp_transform.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <new>
#include <unordered_set>

#include <sys/mman.h>

namespace {

uint64_t storedKey(const Timestamp& enciphered) {
    return uint64_t{static_cast<uint32_t>(enciphered.sec())} << 32 | static_cast<uint32_t>(enciphered.usec());
}

// The time 0 enciphered names no event a recorder made: were it indexed,
// every vehicle carrying it would form one group of most of a site.
uint64_t epochKey() {
    static const uint64_t key = storedKey(encrypt_timestamp(Timestamp(0, 0)));
    return key;
}

uint64_t mix(uint64_t key) {
    key ^= key >> 30;
    key *= 0xbf58476d1ce4e5b9ULL;
    key ^= key >> 27;
    key *= 0x94d049bb133111ebULL;
    key ^= key >> 31;
    return key;
}

// Two thirds full at most when made, so that the edits after a fill (a split
// adds a vehicle) grow it to three quarters before it is made anew.
std::size_t roomFor(std::size_t count) { return std::max<std::size_t>(16, count + count / 2 + 1); }

// Calls `each` with the (seconds, microseconds) of every time whose
// millisecond is `ms`, as vehicles carry them.  The program's own times take
// the sign of the time in their microseconds, so a millisecond before the
// epoch counts down from its seconds and the millisecond at zero reaches
// either side of it; a time read from a text before the epoch keeps
// microseconds of a second counted up from the second before, and is given
// in that form too.
template <class Each>
void forEachTimeOf(int64_t ms, Each&& each) {
    const int64_t sec = ms / 1000, rest = (ms % 1000) * 1000;
    const int64_t from = ms <= 0 ? rest - 999 : rest, to = ms >= 0 ? rest + 999 : rest;
    for (int64_t usec = from; usec <= to; ++usec) {
        each(static_cast<int32_t>(sec), static_cast<int32_t>(usec));
        if (usec < 0 && sec > INT32_MIN) each(static_cast<int32_t>(sec - 1), static_cast<int32_t>(usec + 1000000));
    }
}

}  // namespace

// The vehicles of one time, in the order they came.  A fill only appends to
// them; where each stands is indexed (open-addressed by the vehicle's
// address) at the first erase from a group too long to search, so that a
// vehicle goes out at once however many share the time.
struct TVXD_EventIndex::Group {
    static constexpr std::size_t kSearched = 32;
    struct Place {
        const TVX_Vehicle* vehicle;
        std::size_t at;
    };
    uint64_t key;
    std::size_t at;  // in groups_
    std::vector<const TVX_Vehicle*> members;
    std::vector<Place> places;  // empty until needed, then a power of two

    std::size_t count() const { return members.size(); }
    std::size_t home(const TVX_Vehicle* v) const {
        return static_cast<std::size_t>(mix(reinterpret_cast<std::uintptr_t>(v))) & (places.size() - 1);
    }
    std::size_t next(std::size_t slot) const { return (slot + 1) & (places.size() - 1); }
    std::size_t placeOf(const TVX_Vehicle* v) const {
        std::size_t slot = home(v);
        while (places[slot].vehicle && places[slot].vehicle != v) slot = next(slot);
        return slot;
    }
    void indexPlaces() {
        std::size_t size = 16;
        while (size < 2 * members.size()) size *= 2;
        places.assign(size, Place{nullptr, 0});
        for (std::size_t i = 0; i < members.size(); ++i) places[placeOf(members[i])] = {members[i], i};
    }
    // Where the vehicle stands in `members`, or count() when it is not there.
    std::size_t find(const TVX_Vehicle* v) const {
        if (places.empty()) {
            const auto i = std::find(members.begin(), members.end(), v);
            return static_cast<std::size_t>(i - members.begin());
        }
        const Place& p = places[placeOf(v)];
        return p.vehicle ? p.at : count();
    }
    bool contains(const TVX_Vehicle* v) const { return find(v) < count(); }
    void insert(const TVX_Vehicle* v) {
        members.push_back(v);
        if (places.empty()) return;
        if (4 * members.size() > 3 * places.size())
            indexPlaces();
        else
            places[placeOf(v)] = {v, members.size() - 1};
    }
    bool erase(const TVX_Vehicle* v) {
        if (places.empty() && members.size() > kSearched) indexPlaces();
        const std::size_t at = find(v);
        if (at == count()) return false;
        // The last member takes its place.
        const TVX_Vehicle* last = members.back();
        members[at] = last;
        members.pop_back();
        if (places.empty()) return true;
        if (last != v) places[placeOf(last)].at = at;
        std::size_t hole = placeOf(v);
        places[hole] = {nullptr, 0};
        const std::size_t n = places.size();
        for (std::size_t slot = next(hole); places[slot].vehicle; slot = next(slot)) {
            const std::size_t from = home(places[slot].vehicle);
            if (((slot - from) & (n - 1)) >= ((slot - hole) & (n - 1))) {
                places[hole] = places[slot];
                places[slot] = {nullptr, 0};
                hole = slot;
            }
        }
        // A group that shrank a great deal gives its room back.
        if (n > 64 && 8 * members.size() < n) {
            if (members.size() > kSearched)
                indexPlaces();
            else
                std::vector<Place>().swap(places);
        }
        return true;
    }
    const TVX_Vehicle* any() const { return members.front(); }
    template <class Each>
    void forEach(Each&& each) const {
        for (const TVX_Vehicle* v : members) each(v);
    }
};

// A fill's own counts and the vehicles it found their time taken for, a
// cache line a lane so that threads share none.
struct alignas(64) TVXD_EventIndex::Lane {
    std::size_t placed = 0;
    std::vector<const TVX_Vehicle*> beside;
};

namespace {

constexpr std::uintptr_t kGroupBit = 1;

}  // namespace

TVXD_EventIndex::TVXD_EventIndex() = default;
TVXD_EventIndex::~TVXD_EventIndex() = default;

bool TVXD_EventIndex::namesEvent(const TVX_Vehicle& vehicle) {
    const Timestamp& stored = vehicle.event_ts;
    return stored.sec() != 0 && storedKey(stored) != epochKey();
}

std::size_t TVXD_EventIndex::home(uint64_t key) const {
    // The stored times are cipher output, yet a mix costs nothing and keeps
    // runs short for any other keys.
    return static_cast<std::size_t>((static_cast<unsigned __int128>(mix(key)) * size_) >> 64);
}

uint64_t TVXD_EventIndex::keyOf(Entry entry) {
    return entry & kGroupBit ? reinterpret_cast<const Group*>(entry & ~kGroupBit)->key
                             : storedKey(reinterpret_cast<const TVX_Vehicle*>(entry)->event_ts);
}

constexpr std::size_t kMappedBytes = std::size_t{1} << 20;

void TVXD_EventIndex::Free::operator()(Entry* p) const {
    if (bytes >= kMappedBytes)
        munmap(p, bytes);
    else
        std::free(p);
}

void TVXD_EventIndex::allocate(std::size_t count) {
    const std::size_t size = roomFor(count), bytes = size * sizeof(Entry);
    void* room = nullptr;
    if (bytes >= kMappedBytes) {
        room = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (room == MAP_FAILED) throw std::bad_alloc();
    } else {
        room = std::calloc(size, sizeof(Entry));
        if (!room) throw std::bad_alloc();
    }
    slots_ = decltype(slots_)(static_cast<Entry*>(room), Free{bytes});
    size_ = size;
}

void TVXD_EventIndex::reset(std::size_t count, std::size_t lanes) {
    clear();
    lanes_.resize(std::max<std::size_t>(1, lanes));
    allocate(count);
    filling_ = true;
}

void TVXD_EventIndex::clear() {
    slots_.reset();
    groups_.clear();
    lanes_.clear();
    size_ = count_ = entries_ = 0;
    filling_ = false;
}

bool TVXD_EventIndex::insertShared(const TVX_Vehicle* vehicle, std::size_t lane) {
    if (!namesEvent(*vehicle)) return false;
    const uint64_t key = storedKey(vehicle->event_ts);
    // Only vehicles stand in the table while it fills: a time shared by
    // more than a few waits for `settle` to group it, on one thread.
    std::size_t same = 0;
    for (std::size_t slot = home(key);; slot = next(slot)) {
        std::atomic_ref<Entry> entry(slots_[slot]);
        // Read before written: the slots of a time many share are read by
        // every thread, and a write would take each one's line from the rest.
        Entry held = entry.load(std::memory_order_relaxed);
        if (!held &&
            entry.compare_exchange_strong(held, reinterpret_cast<Entry>(vehicle), std::memory_order_relaxed)) {
            ++lanes_[lane].placed;
            return true;
        }
        if (storedKey(reinterpret_cast<const TVX_Vehicle*>(held)->event_ts) == key && ++same == kAlone) {
            lanes_[lane].beside.push_back(vehicle);
            return true;
        }
    }
}

void TVXD_EventIndex::prefetch(const TVX_Vehicle* vehicle) const {
    if (namesEvent(*vehicle)) __builtin_prefetch(&slots_[home(storedKey(vehicle->event_ts))], 1);
}

void TVXD_EventIndex::settle() {
    if (!filling_) return;
    filling_ = false;
    std::vector<Lane> lanes;
    lanes.swap(lanes_);
    entries_ = 0;
    for (const Lane& lane : lanes) entries_ += lane.placed;
    count_ = entries_;
    for (Lane& lane : lanes) {
        for (const TVX_Vehicle* v : lane.beside) place(v, storedKey(v->event_ts));
        std::vector<const TVX_Vehicle*>().swap(lane.beside);
    }
    // A site whose vehicles mostly name no event, or share few times,
    // keeps a table its size.
    if (size_ > 64 && entries_ < size_ / 4) rehash(entries_);
}

std::size_t TVXD_EventIndex::slotHolding(const TVX_Vehicle* vehicle, uint64_t key) const {
    for (std::size_t slot = home(key); slots_[slot]; slot = next(slot))
        if (slots_[slot] == reinterpret_cast<Entry>(vehicle)) return slot;
    return size_;
}

void TVXD_EventIndex::place(const TVX_Vehicle* vehicle, uint64_t key) {
    std::size_t slot = home(key), same = 0;
    for (; slots_[slot]; slot = next(slot)) {
        const Entry entry = slots_[slot];
        if (entry == reinterpret_cast<Entry>(vehicle)) return;
        if (keyOf(entry) != key) continue;
        if (entry & kGroupBit) {
            reinterpret_cast<Group*>(entry & ~kGroupBit)->insert(vehicle);
            ++count_;
            return;
        }
        ++same;
    }
    if (same < kAlone) {
        slots_[slot] = reinterpret_cast<Entry>(vehicle);
        ++entries_;
        ++count_;
        return;
    }
    // The time's vehicles leave their slots for a group of their own.
    auto group = std::make_unique<Group>();
    group->key = key;
    group->at = groups_.size();
    for (std::size_t at = home(key); slots_[at]; at = next(at))
        if (!(slots_[at] & kGroupBit) && keyOf(slots_[at]) == key)
            group->members.push_back(reinterpret_cast<const TVX_Vehicle*>(slots_[at]));
    for (const TVX_Vehicle* v : group->members) takeOut(slotHolding(v, key));
    group->insert(vehicle);
    for (slot = home(key); slots_[slot];) slot = next(slot);
    slots_[slot] = reinterpret_cast<Entry>(group.get()) | kGroupBit;
    ++entries_;
    ++count_;
    groups_.push_back(std::move(group));
}

void TVXD_EventIndex::takeOut(std::size_t hole) {
    slots_[hole] = 0;
    --entries_;
    // Entries of the run after the hole move back into it where their home
    // lies at or before it, so that every run stays unbroken.
    const std::size_t n = size_;
    for (std::size_t slot = next(hole); slots_[slot]; slot = next(slot)) {
        const std::size_t at = home(keyOf(slots_[slot]));
        if ((slot + n - at) % n >= (slot + n - hole) % n) {
            slots_[hole] = slots_[slot];
            slots_[slot] = 0;
            hole = slot;
        }
    }
}

void TVXD_EventIndex::rehash(std::size_t count) {
    // The old table stays whole until the new one is had.
    decltype(slots_) old = std::move(slots_);
    const std::size_t oldSize = size_;
    try {
        allocate(count);
    } catch (...) {
        slots_ = std::move(old);
        size_ = oldSize;
        throw;
    }
    // Up to the last entry: the rest of a fill's untouched room stays so.
    std::size_t moved = 0;
    for (std::size_t i = 0; i < oldSize && moved < entries_; ++i)
        if (const Entry entry = old[i]) {
            ++moved;
            std::size_t slot = home(keyOf(entry));
            while (slots_[slot]) slot = next(slot);
            slots_[slot] = entry;
        }
}

void TVXD_EventIndex::insert(const TVX_Vehicle* vehicle) {
    settle();
    if (!namesEvent(*vehicle)) return;
    if (size_ == 0) allocate(0);
    // At most three quarters full, so that a look-up's run stays short.
    if (4 * (entries_ + 1) > 3 * size_) rehash(2 * (entries_ + 1));
    place(vehicle, storedKey(vehicle->event_ts));
}

void TVXD_EventIndex::erase(const TVX_Vehicle* vehicle) {
    settle();
    if (size_ == 0 || !namesEvent(*vehicle)) return;
    const uint64_t key = storedKey(vehicle->event_ts);
    for (std::size_t slot = home(key); slots_[slot]; slot = next(slot)) {
        const Entry entry = slots_[slot];
        if (entry == reinterpret_cast<Entry>(vehicle)) {
            takeOut(slot);
            --count_;
            return;
        }
        if (!(entry & kGroupBit) || keyOf(entry) != key) continue;
        Group* group = reinterpret_cast<Group*>(entry & ~kGroupBit);
        if (!group->erase(vehicle)) return;
        --count_;
        if (group->count() == 1) {
            // The one left stands alone again.
            slots_[slot] = reinterpret_cast<Entry>(group->any());
            const std::size_t at = group->at;
            std::swap(groups_[at], groups_.back());
            groups_[at]->at = at;
            groups_.pop_back();
        }
        return;
    }
}

void TVXD_EventIndex::forKey(uint64_t key, const std::function<void(const TVX_Vehicle*)>& found) const {
    for (std::size_t slot = home(key); slots_[slot]; slot = next(slot)) {
        const Entry entry = slots_[slot];
        if (keyOf(entry) != key) continue;
        if (entry & kGroupBit)
            reinterpret_cast<const Group*>(entry & ~kGroupBit)->forEach(found);
        else
            found(reinterpret_cast<const TVX_Vehicle*>(entry));
    }
}

void TVXD_EventIndex::forEvent(const Timestamp& time, const std::function<void(const TVX_Vehicle*)>& found) const {
    if (entries_ == 0 || filling_ || is_no_event_time(time)) return;
    // Each stored time of that millisecond: a thousand blocks enciphered
    // (twice or three times that before the epoch), a fraction of a
    // millisecond.
    forEachTimeOf(time.msec_key(), [&](int32_t sec, int32_t usec) {
        forKey(storedKey(encrypt_timestamp(Timestamp(sec, usec))), found);
    });
}

bool TVXD_EventIndex::holds(const TVX_Vehicle* vehicle) const {
    if (size_ == 0) return false;
    const uint64_t key = storedKey(vehicle->event_ts);
    for (std::size_t slot = home(key); slots_[slot]; slot = next(slot)) {
        const Entry entry = slots_[slot];
        if (entry == reinterpret_cast<Entry>(vehicle)) return true;
        if (entry & kGroupBit && keyOf(entry) == key)
            return reinterpret_cast<const Group*>(entry & ~kGroupBit)->contains(vehicle);
    }
    return false;
}

bool TVXD_EventIndex::holdsExactly(const std::vector<const TVX_Vehicle*>& vehicles) const {
    if (filling_) return false;
    std::size_t naming = 0;
    for (const TVX_Vehicle* v : vehicles) {
        if (!namesEvent(*v)) continue;
        ++naming;
        if (!holds(v)) return false;
    }
    const std::unordered_set<const TVX_Vehicle*> listed(vehicles.begin(), vehicles.end());
    std::size_t held = 0, entries = 0, grouped = 0;
    bool whole = true;
    for (std::size_t i = 0; i < size_ && whole; ++i) {
        const Entry entry = slots_[i];
        if (!entry) continue;
        ++entries;
        if (entry & kGroupBit) {
            const Group* group = reinterpret_cast<const Group*>(entry & ~kGroupBit);
            // A group holds two or more, all of its time, and is owned.
            whole = group->count() >= 2 && group->at < groups_.size() && groups_[group->at].get() == group;
            ++grouped;
            group->forEach([&](const TVX_Vehicle* v) {
                whole = whole && listed.count(v) && storedKey(v->event_ts) == group->key;
                ++held;
            });
        } else {
            whole = listed.count(reinterpret_cast<const TVX_Vehicle*>(entry)) > 0;
            ++held;
        }
    }
    return whole && held == naming && count_ == naming && entries == entries_ && grouped == groups_.size();
}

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

// The time 0 enciphered names no event a recorder made: were it indexed, every
// vehicle carrying it would share one run of slots.
uint64_t epochKey() {
    static const uint64_t key = storedKey(encrypt_timestamp(Timestamp(0, 0)));
    return key;
}

// Two thirds full at most when made, so that the edits after a fill (a split
// adds a vehicle) grow it to three quarters before it is made anew.
std::size_t roomFor(std::size_t count) { return std::max<std::size_t>(16, count + count / 2 + 1); }

}  // namespace

bool TVXD_EventIndex::namesEvent(const TVX_Vehicle& vehicle) {
    const Timestamp& stored = vehicle.event_ts;
    return stored.sec() != 0 && storedKey(stored) != epochKey();
}

std::size_t TVXD_EventIndex::home(uint64_t key) const {
    // The stored times are cipher output, yet a mix costs nothing and keeps
    // runs short for any other keys.
    key ^= key >> 30;
    key *= 0xbf58476d1ce4e5b9ULL;
    key ^= key >> 27;
    key *= 0x94d049bb133111ebULL;
    key ^= key >> 31;
    return static_cast<std::size_t>((static_cast<unsigned __int128>(key) * size_) >> 64);
}

constexpr std::size_t kMappedBytes = std::size_t{1} << 20;

void TVXD_EventIndex::Free::operator()(const TVX_Vehicle** p) const {
    if (bytes >= kMappedBytes)
        munmap(p, bytes);
    else
        std::free(p);
}

void TVXD_EventIndex::allocate(std::size_t count) {
    const std::size_t size = roomFor(count), bytes = size * sizeof(const TVX_Vehicle*);
    void* room = nullptr;
    if (bytes >= kMappedBytes) {
        room = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (room == MAP_FAILED) throw std::bad_alloc();
    } else {
        room = std::calloc(size, sizeof(const TVX_Vehicle*));
        if (!room) throw std::bad_alloc();
    }
    slots_ = decltype(slots_)(static_cast<const TVX_Vehicle**>(room), Free{bytes});
    size_ = size;
}

void TVXD_EventIndex::reset(std::size_t count) {
    clear();
    allocate(count);
}

void TVXD_EventIndex::clear() {
    slots_.reset();
    size_ = count_ = 0;
}

bool TVXD_EventIndex::insertShared(const TVX_Vehicle* vehicle) {
    if (!namesEvent(*vehicle)) return false;
    for (std::size_t slot = home(storedKey(vehicle->event_ts));; slot = next(slot)) {
        const TVX_Vehicle* empty = nullptr;
        if (std::atomic_ref<const TVX_Vehicle*>(slots_[slot])
                .compare_exchange_strong(empty, vehicle, std::memory_order_relaxed))
            return true;
    }
}

void TVXD_EventIndex::prefetch(const TVX_Vehicle* vehicle) const {
    if (namesEvent(*vehicle)) __builtin_prefetch(&slots_[home(storedKey(vehicle->event_ts))], 1);
}

void TVXD_EventIndex::settle(std::size_t inserted) {
    count_ = inserted;
    // A site whose vehicles mostly name no event keeps a table its size.
    if (size_ > 64 && count_ < size_ / 4) rehash(count_);
}

void TVXD_EventIndex::rehash(std::size_t count) {
    // The old table stays whole until the new one is had.
    decltype(slots_) old = std::move(slots_);
    const std::size_t oldSize = size_;
    try {
        allocate(count);
    } catch (...) {
        slots_ = std::move(old);
        throw;
    }
    // Up to the last entry: the rest of a fill's untouched room stays so.
    std::size_t moved = 0;
    for (std::size_t i = 0; i < oldSize && moved < count_; ++i)
        if (const TVX_Vehicle* v = old[i]) {
            ++moved;
            std::size_t slot = home(storedKey(v->event_ts));
            while (slots_[slot]) slot = next(slot);
            slots_[slot] = v;
        }
}

void TVXD_EventIndex::insert(const TVX_Vehicle* vehicle) {
    if (!namesEvent(*vehicle)) return;
    // At most three quarters full, so that a look-up's run stays short.
    if (4 * (count_ + 1) > 3 * size_) rehash(2 * (count_ + 1));
    std::size_t slot = home(storedKey(vehicle->event_ts));
    while (slots_[slot]) slot = next(slot);
    slots_[slot] = vehicle;
    ++count_;
}

std::size_t TVXD_EventIndex::slotOf(const TVX_Vehicle* vehicle) const {
    if (size_ == 0 || !namesEvent(*vehicle)) return size_;
    for (std::size_t slot = home(storedKey(vehicle->event_ts)); slots_[slot]; slot = next(slot))
        if (slots_[slot] == vehicle) return slot;
    return size_;
}

void TVXD_EventIndex::erase(const TVX_Vehicle* vehicle) {
    std::size_t hole = slotOf(vehicle);
    if (hole == size_) return;
    slots_[hole] = nullptr;
    --count_;
    // Entries of the run after the hole move back into it where their home
    // lies at or before it, so that every run stays unbroken.
    const std::size_t n = size_;
    for (std::size_t slot = next(hole); slots_[slot]; slot = next(slot)) {
        const std::size_t at = home(storedKey(slots_[slot]->event_ts));
        if ((slot + n - at) % n >= (slot + n - hole) % n) {
            slots_[hole] = slots_[slot];
            slots_[slot] = nullptr;
            hole = slot;
        }
    }
}

void TVXD_EventIndex::forKey(uint64_t key, const std::function<void(const TVX_Vehicle*)>& found) const {
    for (std::size_t slot = home(key); slots_[slot]; slot = next(slot))
        if (storedKey(slots_[slot]->event_ts) == key) found(slots_[slot]);
}

void TVXD_EventIndex::forEvent(const Timestamp& time, const std::function<void(const TVX_Vehicle*)>& found) const {
    if (count_ == 0 || is_no_event_time(time)) return;
    // Each stored time of that millisecond, as the normalised times vehicles
    // carry: a thousand blocks enciphered, a fraction of a millisecond.
    const int64_t ms = time.msec_key();
    const int64_t sec = ms >= 0 ? ms / 1000 : -((-ms + 999) / 1000);
    const int64_t first = (ms - sec * 1000) * 1000;
    for (int64_t usec = first; usec < first + 1000; ++usec)
        forKey(storedKey(encrypt_timestamp(Timestamp(static_cast<int32_t>(sec), static_cast<int32_t>(usec)))), found);
}

bool TVXD_EventIndex::holdsExactly(const std::vector<const TVX_Vehicle*>& vehicles) const {
    std::size_t naming = 0;
    for (const TVX_Vehicle* v : vehicles) {
        if (!namesEvent(*v)) continue;
        ++naming;
        if (slotOf(v) == size_) return false;
    }
    const std::unordered_set<const TVX_Vehicle*> listed(vehicles.begin(), vehicles.end());
    std::size_t held = 0;
    for (std::size_t i = 0; i < size_; ++i)
        if (const TVX_Vehicle* v = slots_[i]) {
            if (!listed.count(v)) return false;
            ++held;
        }
    return held == naming && count_ == naming;
}

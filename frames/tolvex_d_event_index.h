#pragma once
// The listed vehicles by the event they name, so that an event's rows are
// found wherever they lie, at the cost of the event's own rows.
//
// Vehicles carry their event time enciphered, and a time read from a vehicle
// file is cut to the millisecond while a loaded event's time keeps its first
// sample's microseconds: an event names its rows by the millisecond, as
// everywhere else in the program.  Deciphering every row to index it would
// cost a fill a triple-DES block a vehicle, so the index keys on the stored
// form and a look-up enciphers each time of the event's millisecond instead.
//
// An open-addressed table of pointers (the key is read from the vehicle):
// twelve bytes a vehicle, and a fill can put every vehicle in from
// several threads at once.

#include "tvx/vehicles/tvx_vehicle.h"
#include "utils/timestamp.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

class TVXD_EventIndex {
public:
    // Whether a vehicle names an event at all: one without carries the
    // event time 0 enciphered, and is not indexed.
    static bool namesEvent(const TVX_Vehicle& vehicle);

    // Empty, with room for `count` vehicles.
    void reset(std::size_t count);
    void clear();
    // Puts the vehicle in when it names an event (true).  Several threads
    // may call it at once between `reset` and `settle`, for no more
    // vehicles than `reset` made room for, and nothing else meanwhile.
    bool insertShared(const TVX_Vehicle* vehicle);
    // Asks for the slot a vehicle will be put in some steps ahead, so that
    // a fill's inserts wait on no memory.
    void prefetch(const TVX_Vehicle* vehicle) const;
    // After the shared inserts: `inserted` is how many went in.  A table
    // mostly empty is made smaller.
    void settle(std::size_t inserted);

    // One vehicle in or out, by its event time as it stands.
    void insert(const TVX_Vehicle* vehicle);
    void erase(const TVX_Vehicle* vehicle);

    // Every vehicle whose event time lies in the millisecond of `time`.
    void forEvent(const Timestamp& time, const std::function<void(const TVX_Vehicle*)>& found) const;

    std::size_t size() const { return count_; }
    std::size_t capacity() const { return size_; }
    // The index holds exactly those of `vehicles` that name an event, each
    // once and where a look-up finds it.
    bool holdsExactly(const std::vector<const TVX_Vehicle*>& vehicles) const;

private:
    std::size_t home(uint64_t key) const;
    std::size_t next(std::size_t slot) const { return slot + 1 == size_ ? 0 : slot + 1; }
    // The slot holding the vehicle, size_ when none does.
    std::size_t slotOf(const TVX_Vehicle* vehicle) const;
    void rehash(std::size_t count);
    void forKey(uint64_t key, const std::function<void(const TVX_Vehicle*)>& found) const;

    // Mapped zeroed pages where it is big: a fill makes room for every
    // vehicle, and the pages of a site whose vehicles name no events are
    // never touched (the heap would clear them, a dozen bytes a vehicle).
    struct Free {
        std::size_t bytes;
        void operator()(const TVX_Vehicle** p) const;
    };
    std::unique_ptr<const TVX_Vehicle*[], Free> slots_{nullptr, Free{0}};
    std::size_t size_ = 0;
    std::size_t count_ = 0;
    void allocate(std::size_t count);
};

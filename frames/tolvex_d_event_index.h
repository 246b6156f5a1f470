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
// An open-addressed table: a slot holds a vehicle, or the group of all the
// vehicles of a time that more than a few share.  An event's few vehicles
// stand in slots of their own, but many may name one time (a copied day
// file, a long joined event, a writer repeating a time), and a group keeps
// them out of the probing, so that no insert, erase or look-up walks past
// more than a few vehicles of another time.  A fill puts every vehicle in
// from several threads at once; those that find their time taken by a few
// already wait in their lane's list until `settle` groups them.

#include "tvx/vehicles/tvx_vehicle.h"
#include "utils/timestamp.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

class TVXD_EventIndex {
public:
    TVXD_EventIndex();
    TVXD_EventIndex(const TVXD_EventIndex&) = delete;
    TVXD_EventIndex& operator=(const TVXD_EventIndex&) = delete;
    ~TVXD_EventIndex();

    // Whether a vehicle names an event at all: one without carries the
    // event time 0 enciphered, and is not indexed.
    static bool namesEvent(const TVX_Vehicle& vehicle);

    // Empty, with room for `count` vehicles to be put in by `insertShared`
    // on `lanes` lanes.
    void reset(std::size_t count, std::size_t lanes = 1);
    void clear();
    // Puts the vehicle in when it names an event (true).  Between `reset`
    // and `settle` several threads may call it at once, each on a lane of
    // its own, for no more vehicles than `reset` made room for.
    bool insertShared(const TVX_Vehicle* vehicle, std::size_t lane);
    // Asks for the slot a vehicle will be put in some steps ahead, so that
    // a fill's inserts wait on no memory.
    void prefetch(const TVX_Vehicle* vehicle) const;
    // Ends the shared inserts: the vehicles that shared a time join their
    // groups, and a table mostly empty is made smaller.  A fill left
    // unsettled (one that threw) is settled by the next insert or erase.
    void settle();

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
    struct Group;
    struct Lane;
    // A slot: 0 when empty, else a vehicle, or a group with its low bit set.
    using Entry = std::uintptr_t;
    // The most vehicles of one time that stand in slots of their own.
    static constexpr std::size_t kAlone = 8;

    std::size_t home(uint64_t key) const;
    std::size_t next(std::size_t slot) const { return slot + 1 == size_ ? 0 : slot + 1; }
    static uint64_t keyOf(Entry entry);
    // The slot the vehicle stands in alone, size_ when none.
    std::size_t slotHolding(const TVX_Vehicle* vehicle, uint64_t key) const;
    void place(const TVX_Vehicle* vehicle, uint64_t key);
    void takeOut(std::size_t slot);
    void rehash(std::size_t count);
    void forKey(uint64_t key, const std::function<void(const TVX_Vehicle*)>& found) const;
    bool holds(const TVX_Vehicle* vehicle) const;
    void dropGroups();

    // Mapped zeroed pages where it is big: a fill makes room for every
    // vehicle, and the pages of a site whose vehicles name no events are
    // never touched (the heap would clear them, a dozen bytes a vehicle).
    struct Free {
        std::size_t bytes;
        void operator()(Entry* p) const;
    };
    std::unique_ptr<Entry[], Free> slots_{nullptr, Free{0}};
    std::size_t size_ = 0;
    std::size_t count_ = 0;
    std::size_t entries_ = 0;  // slots taken
    std::vector<std::unique_ptr<Group>> groups_;
    std::vector<Lane> lanes_;
    bool filling_ = false;
    void allocate(std::size_t count);
};

#ifndef TVX_TVX_ENQUEUE_DEQUEUE_H
#define TVX_TVX_ENQUEUE_DEQUEUE_H

#include <cstddef>
#include <cstdint>
#include <string>

#include <ace/Message_Queue_T.h>
#include <ace/Synch.h>
#include <ace/Synch_Traits.h>

#include "tvx/objects/tvx_object.h"

class ACE_Message_Block;
class ACE_Time_Value;
class TVX_Packed_Object;

// ACE's message queue, but an enqueue wakes a waiting reader after letting
// go of the queue's lock.  ACE wakes it while still holding the lock, so the
// reader woke only to wait for that lock and had to be woken again: twice
// the switches and system calls on every hand-over between threads.
class TVX_Queue : public ACE_Message_Queue<ACE_MT_SYNCH> {
public:
    using ACE_Message_Queue<ACE_MT_SYNCH>::ACE_Message_Queue;

    int enqueue_prio(ACE_Message_Block* item, ACE_Time_Value* timeout = nullptr) override;
    int enqueue_head(ACE_Message_Block* item, ACE_Time_Value* timeout = nullptr) override;
    int enqueue_tail(ACE_Message_Block* item, ACE_Time_Value* timeout = nullptr) override;
    int enqueue_deadline(ACE_Message_Block* item, ACE_Time_Value* timeout = nullptr) override;
    // Puts a taken element back at the head without waiting for room: it was
    // counted here a moment ago, and its taker may be the queue's only reader.
    // Only a deactivated queue refuses it (-1, errno ESHUTDOWN).
    int put_back(ACE_Message_Block* item);

protected:
    // Under the lock: the enqueue wakes the reader once the lock is free.
    int signal_dequeue_waiters() override { return 0; }

private:
    int woken(const int& result);
};

// An object handed between threads of one process: its marshalled body is
// only the object's address, so nothing is copied.  The pointer does not own:
// whoever takes a "sop" from a queue owns the carried object and must delete
// it or pass it on, and whoever enqueues one must not touch the object
// afterwards.  An address means nothing to another process, so the class is
// not in the object factory and the file store refuses to write it.
class TVX_SOp : public TVX_Object {
public:
    TVX_SOp() = default;
    explicit TVX_SOp(TVX_Object* object) : object_(object) {}
    // Reads the address back.  Throws std::runtime_error for a packed object
    // of another class: its payload is no address.
    explicit TVX_SOp(const TVX_Packed_Object& packed);
    TVX_SOp(const TVX_SOp&) = default;
    TVX_SOp& operator=(const TVX_SOp&) = default;
    ~TVX_SOp() override { object_ = nullptr; }

    static std::string static_class_name() { return "sop"; }

    // The address, zero-extended, as one unsigned 64-bit value.
    bool marshal(ACE_OutputCDR& cdr) const override;
    // An address that this process cannot hold marks the stream bad.
    void demarshal(ACE_InputCDR& cdr, const unsigned& version, const bool& partial) override;
    std::string class_name() const override { return static_class_name(); }
    unsigned version() const override { return TVX_MARSHAL_VERSION; }
    // The carried object's file name with its last extension replaced by
    // "sop"; without an object the root's rule.
    std::string file_name() const override;

    TVX_Object* object() const { return object_; }

private:
    TVX_Object* object_ = nullptr;
};

// Queue sizes are counted in elements of this many bytes: the message block
// of one small packed object.  Every block these helpers enqueue counts at
// least this much, so a queue sized for n elements holds n owning pointers
// (and more for each reader that puts back elements it had taken).
constexpr std::size_t tvx_queue_element_bytes = 520;

// Helpers returning text return "" on success, otherwise "NULL Queue",
// "Queue deactivated", "Queue timed out" or "Queue error " and the error
// number.  A null `timeout` waits as long as the queue is full; otherwise
// it is the longest wait (zero: none).  On failure nothing is queued and the
// caller keeps what it passed.

// Both water marks as element counts.  A null queue is left alone.
void set_water_marks(TVX_Queue* queue, const std::size_t& high_count,
                     const std::size_t& low_count);

// By the block's priority.  On success the queue owns the block and `block`
// is set to null.  A null block is refused with "NULL Block".
std::string enqueue_block(ACE_Message_Block*& block, TVX_Queue* queue,
                          const ACE_Time_Value* timeout = nullptr);
// Puts a taken block back first in line at once, a full queue included
// (TVX_Queue::put_back); a null or deactivated queue refuses it and the
// caller keeps it.
std::string requeue_block(ACE_Message_Block*& block, TVX_Queue* queue);
// The object packed without compression, put back first in line as
// requeue_block does; used to give back a TVX_SOp that was taken.
std::string requeue_object(const TVX_Object& object, TVX_Queue* queue);
// The packed object's message block with the packed object's priority.
std::string enqueue_packed(const TVX_Packed_Object& packed, TVX_Queue* queue,
                           const ACE_Time_Value* timeout = nullptr);
// The object packed without compression; used to enqueue a TVX_SOp.
std::string enqueue_object(const TVX_Object& object, TVX_Queue* queue,
                           const ACE_Time_Value* timeout = nullptr);
// A clone of the object as an owning pointer: the caller keeps its object,
// the dequeuer owns the clone.  On failure the clone is deleted.
std::string enqueue_clone(const TVX_Object& object, TVX_Queue* queue,
                          const ACE_Time_Value* timeout = nullptr);

// Takes the head of the queue, waiting at most `timeout`.  `block` is null
// unless this succeeds; then the caller owns it and releases it.
std::string dequeue_block(ACE_Message_Block*& block, TVX_Queue* queue,
                          const ACE_Time_Value& timeout);

// The object carried by a dequeued element, owned by the caller; the block
// is released and set to null whatever happens.  Throws std::runtime_error
// when the element is no owning pointer.
TVX_Object* take_object(ACE_Message_Block*& block);

// Empties a queue of owning pointers without waiting and deletes the carried
// objects; returns the number of elements removed.  An element that is no
// owning pointer is released and counted.  An operating-system fault on the
// way comes out as seh_error.
std::size_t discard_queue(TVX_Queue* queue);

#endif

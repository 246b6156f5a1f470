/*
 * Carries objects between threads of one process through ACE message queues. TVX_SOp wraps a bare
 * object address as a packed object, so enqueue_clone and enqueue_object queue it without copying
 * the object, and take_object unpacks it so the dequeuer owns what it carries. TVX_Queue's enqueue
 * overrides and put_back wake a waiting reader only after the queue lock is released. The free
 * helpers refuse null queues, turn errno into text and relative timeouts into absolute deadlines,
 * and pad the blocks they pack to the element size the water marks count in.
 */
#include "tvx/transport/tvx_enqueue_dequeue.h"

#include <cerrno>
#include <cstdint>
#include <exception>
#include <memory>
#include <new>
#include <stdexcept>

#include <ace/CDR_Stream.h>
#include <ace/Message_Block.h>
#include <ace/Notification_Strategy.h>
#include <ace/Time_Value.h>

#include "os/os_fault_guard.h"
#include "tvx/objects/tvx_marshal_demarshal.h"
#include "tvx/objects/tvx_packed_object.h"
#include "utils/convert.h"

// --- TVX_SOp -----------------------------------------------------------------

TVX_SOp::TVX_SOp(const TVX_Packed_Object& packed)
{
    // Any other payload read as an address would be deleted by the taker.
    if (packed.class_name() != static_class_name())
        throw std::runtime_error("TVX_SOp::TVX_SOp(const TVX_Packed_Object&), not a TVX_SOp: '" +
                                 packed.class_name() + "'");
    unpack(packed, false);
}

bool TVX_SOp::marshal(ACE_OutputCDR& cdr) const
{
    // The pointer always goes out as a 64-bit integer, whatever the platform's pointer width, so
    // demarshal reads one layout.
    return ::marshal(cdr, static_cast<uint64_t>(reinterpret_cast<uintptr_t>(object_)));
}

void TVX_SOp::demarshal(ACE_InputCDR& cdr, const unsigned& version, const bool&)
{
    uint64_t address = 0;
    // A failed read leaves object_ unchanged.
    if (!::demarshal(cdr, address, version))
        return;
    // On targets with narrower pointers a value above the pointer range cannot be a local address,
    // so the stream is marked failed instead of truncating it.
    if constexpr (sizeof(uintptr_t) < sizeof(uint64_t)) {
        if (address > UINTPTR_MAX) {
            tvx_cdr::fail(cdr);
            return;
        }
    }
    object_ = reinterpret_cast<TVX_Object*>(static_cast<uintptr_t>(address));
}

std::string TVX_SOp::file_name() const
{
    if (!object_)
        return TVX_Object::file_name();
    // Example: a carried object named 'x.vehicle' gives 'x.sop'.
    return Convert::strip_extension(object_->file_name()) + "." + static_class_name();
}

// --- TVX_Queue -------------------------------------------------------------------

int TVX_Queue::woken(const int& result)
{
    // -1 is ACE's failure; any other result means an element went in, so one waiting reader is
    // woken, now outside the lock because signal_dequeue_waiters does nothing.
    if (result != -1)
        not_empty_cond_.signal();
    return result;
}

int TVX_Queue::enqueue_prio(ACE_Message_Block* item, ACE_Time_Value* timeout)
{
    return woken(ACE_Message_Queue<ACE_MT_SYNCH>::enqueue_prio(item, timeout));
}

int TVX_Queue::enqueue_head(ACE_Message_Block* item, ACE_Time_Value* timeout)
{
    return woken(ACE_Message_Queue<ACE_MT_SYNCH>::enqueue_head(item, timeout));
}

int TVX_Queue::enqueue_tail(ACE_Message_Block* item, ACE_Time_Value* timeout)
{
    return woken(ACE_Message_Queue<ACE_MT_SYNCH>::enqueue_tail(item, timeout));
}

int TVX_Queue::enqueue_deadline(ACE_Message_Block* item, ACE_Time_Value* timeout)
{
    return woken(ACE_Message_Queue<ACE_MT_SYNCH>::enqueue_deadline(item, timeout));
}

int TVX_Queue::put_back(ACE_Message_Block* item)
{
    // Calls enqueue_head_i directly under the lock, so the high water mark is never checked and
    // the call never blocks.
    int count = 0;
    ACE_Notification_Strategy* notifier = nullptr;
    {
        ACE_GUARD_RETURN(ACE_MT_SYNCH::MUTEX, guard, lock_, -1);
        // ESHUTDOWN is what queue_error reports as 'Queue deactivated'.
        if (state_ == ACE_Message_Queue_Base::DEACTIVATED) {
            errno = ESHUTDOWN;
            return -1;
        }
        count = enqueue_head_i(item);
        if (count == -1)
            return -1;
        // The notification strategy is read under the lock and called only after the lock is
        // released.
        notifier = notification_strategy_;
    }
    if (notifier)
        notifier->notify();
    return woken(count);
}

// --- Queue helpers -------------------------------------------------------------

namespace {

std::string queue_error(const int& error)
{
    if (error == ESHUTDOWN)
        return "Queue deactivated";
    // EWOULDBLOCK is what ACE sets when a deadline passes; EAGAIN is accepted too, since the two
    // can differ.
    if (error == EWOULDBLOCK || error == EAGAIN)
        return "Queue timed out";
    return "Queue error " + Convert::int2str(error);
}

struct Block_Releaser {
    // Message blocks are reference counted and freed with release(), not delete.
    void operator()(ACE_Message_Block* block) const { block->release(); }
};
using Queue_Block_Ptr = std::unique_ptr<ACE_Message_Block, Block_Releaser>;

// The queue's absolute deadline for a wait of `timeout`.  No wait at all
// gets one long past: a deadline of "now" is reached only after a real
// timed sleep, which the kernel lets run late by the thread's timer slack
// (50 us by default), once per call.
ACE_Time_Value deadline_after(const TVX_Queue* queue, const ACE_Time_Value& timeout)
{
    // A zero timeout becomes the zero time, always in the past, so the queue fails at once; a 2 s
    // timeout becomes the queue's current time plus 2 s.
    return timeout == ACE_Time_Value::zero ? ACE_Time_Value::zero
                                           : queue->gettimeofday() + timeout;
}

}  // namespace

void set_water_marks(TVX_Queue* queue, const std::size_t& high_count,
                     const std::size_t& low_count)
{
    if (!queue)
        return;
    // The marks are in bytes: a high count of 100 elements gives 100 × 520 = 52000 bytes.
    queue->high_water_mark(high_count * tvx_queue_element_bytes);
    queue->low_water_mark(low_count * tvx_queue_element_bytes);
}

namespace {

// On success the queue owns the block and `block` is set to null.
template <typename Put>
std::string enqueue_by(ACE_Message_Block*& block, TVX_Queue* queue, const Put& put)
{
    // The null checks come first, so errno is read only after a real queue call failed.
    if (!queue)
        return "NULL Queue";
    if (!block)
        return "NULL Block";
    if (put(*queue) == -1)
        return queue_error(errno);
    // Nulling the caller's pointer shows that ownership passed to the queue.
    block = nullptr;
    return std::string();
}

}  // namespace

std::string enqueue_block(ACE_Message_Block*& block, TVX_Queue* queue,
                          const ACE_Time_Value* timeout)
{
    return enqueue_by(block, queue, [&](TVX_Queue& q) {
        // deadline lives inside the lambda, so the pointer passed to enqueue_prio stays valid for
        // the whole call.
        ACE_Time_Value deadline;
        if (timeout)
            deadline = deadline_after(&q, *timeout);
        return q.enqueue_prio(block, timeout ? &deadline : nullptr);
    });
}

std::string requeue_block(ACE_Message_Block*& block, TVX_Queue* queue)
{
    return enqueue_by(block, queue, [&](TVX_Queue& q) { return q.put_back(block); });
}

namespace {

// The queue element of a packed object, with its priority.
Queue_Block_Ptr element_block(const TVX_Packed_Object& packed)
{
    // The releaser owns the block from here, so the throw below frees it.
    Queue_Block_Ptr block(packed.message_block(false));
    // A block sized to its contents would count for less than one element
    // against the water marks, and a queue would hold more than it was sized
    // for.
    if (block->size() < tvx_queue_element_bytes && block->size(tvx_queue_element_bytes) != 0)
        throw std::bad_alloc();
    // enqueue_prio orders the queue by this priority.
    block->msg_priority(packed.priority());
    return block;
}

}  // namespace

std::string enqueue_packed(const TVX_Packed_Object& packed, TVX_Queue* queue,
                           const ACE_Time_Value* timeout)
{
    if (!queue)
        return "NULL Queue";
    // Taken out of the smart pointer because enqueue_block either hands it to the queue or leaves
    // it with the caller.
    ACE_Message_Block* raw = element_block(packed).release();
    const std::string error = enqueue_block(raw, queue, timeout);
    // On failure the block is still ours and must be released here.
    if (!error.empty())
        raw->release();
    return error;
}

std::string requeue_object(const TVX_Object& object, TVX_Queue* queue)
{
    if (!queue)
        return "NULL Queue";
    // The temporary packed object has to live only until its block is built.
    ACE_Message_Block* raw = element_block(TVX_Packed_Object(object, false)).release();
    const std::string error = requeue_block(raw, queue);
    if (!error.empty())
        raw->release();
    return error;
}

std::string enqueue_object(const TVX_Object& object, TVX_Queue* queue,
                           const ACE_Time_Value* timeout)
{
    if (!queue)
        return "NULL Queue";
    return enqueue_packed(TVX_Packed_Object(object, false), queue, timeout);
}

std::string enqueue_clone(const TVX_Object& object, TVX_Queue* queue,
                          const ACE_Time_Value* timeout)
{
    if (!queue)
        return "NULL Queue";
    // If queuing fails, the unique_ptr deletes the clone; the TVX_SOp holds only its address.
    std::unique_ptr<TVX_Object> copy(object.clone());
    const std::string error = enqueue_object(TVX_SOp(copy.get()), queue, timeout);
    if (error.empty())
        copy.release();  // the dequeuer's now
    return error;
}

std::string dequeue_block(ACE_Message_Block*& block, TVX_Queue* queue,
                          const ACE_Time_Value& timeout)
{
    // Cleared first, so a failure never leaves the caller a stale pointer.
    block = nullptr;
    if (!queue)
        return "NULL Queue";
    // A named local, because dequeue_head takes the deadline by pointer.
    ACE_Time_Value deadline = deadline_after(queue, timeout);
    ACE_Message_Block* head = nullptr;
    if (queue->dequeue_head(head, &deadline) == -1)
        return queue_error(errno);
    block = head;
    return std::string();
}

TVX_Object* take_object(ACE_Message_Block*& block)
{
    // Owned from the start, so the block is released on every path, including a throw from
    // TVX_SOp.
    Queue_Block_Ptr owned(block);
    block = nullptr;
    if (!owned)
        return nullptr;
    const TVX_Packed_Object packed(owned.get());
    // The block is released once packed has been built from it, before the address is read.
    owned.reset();
    // The TVX_SOp constructor throws for any other class, so only an address that was packed as a
    // sop comes back.
    return TVX_SOp(packed).object();
}

std::size_t discard_queue(TVX_Queue* queue)
{
    if (!queue)
        return 0;
    std::size_t count = 0;
    run_translating_os_faults([&] {
        // A deactivated queue refuses to hand out its elements; opened for
        // the moment, its objects are deleted instead of lost.
        const int state = queue->activate();
        for (;;) {
            // A zero deadline stops at the first empty moment instead of waiting for more
            // elements.
            ACE_Time_Value none = deadline_after(queue, ACE_Time_Value::zero);
            ACE_Message_Block* block = nullptr;
            if (queue->dequeue_head(block, &none) == -1)
                break;
            ++count;
            TVX_Object* object = nullptr;
            try {
                object = take_object(block);
            } catch (const std::exception&) {
                continue;  // released unread: it carried nothing to delete
            }
            delete object;
        }
        // Restoring the earlier state lets readers see the queue deactivated or pulsed as before,
        // only emptied.
        if (state == ACE_Message_Queue_Base::DEACTIVATED)
            queue->deactivate();
        else if (state == ACE_Message_Queue_Base::PULSED)
            queue->pulse();
    });
    return count;
}

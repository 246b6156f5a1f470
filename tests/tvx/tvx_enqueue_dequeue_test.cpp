/*
 * Covers the queue helpers that carry objects between threads: `TVX_SOp` packs a raw object
 * pointer as its 8-byte address, and the enqueue helpers either clone an object or give a carried
 * one away. `dequeue_block` with `take_object` hands the object to the taker, `requeue_block` puts
 * a block back at the head, and `discard_queue` deletes whatever is left. Every helper reports
 * failure as a fixed text and success as an empty one, and the caller keeps any block that was not
 * queued. The `Queues` fixture compares the live count of `Counted` objects before and after each
 * test, so a leak or a double delete fails it.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <unistd.h>

#include <ace/Message_Block.h>
#include <ace/Time_Value.h>

#include "support/counted_object.h"
#include "support/payload_fixture.h"
#include "support/thrown.h"
#include "tvx/transport/tvx_enqueue_dequeue.h"
#include "tvx/store/tvx_fs.h"
#include "tvx/objects/tvx_object_factory.h"
#include "tvx/objects/tvx_packed_object.h"
#include "utils/error_names.h"

namespace tvx_enqueue_dequeue_test {

namespace {

// A zero wait makes a helper give up at once, reported as "Queue timed out".
const ACE_Time_Value no_wait = ACE_Time_Value::zero;
// A safety net for waits that another thread ends; never reached when the
// code is right.
const ACE_Time_Value generous(30);

// Message blocks are released rather than deleted, so a block kept by a test goes back through
// `release`.
struct Block_Releaser {
    void operator()(ACE_Message_Block* b) const { b->release(); }
};
using Block_Ptr = std::unique_ptr<ACE_Message_Block, Block_Releaser>;

// Dequeues one element without waiting and takes its object.
std::unique_ptr<TVX_Object> take_one(TVX_Queue& queue)
{
    // A failed dequeue leaves `block` null, and the caller then gets a null object.
    ACE_Message_Block* block = nullptr;
    const std::string error = dequeue_block(block, &queue, no_wait);
    EXPECT_EQ(error, "");
    if (!block)
        return nullptr;
    return std::unique_ptr<TVX_Object>(take_object(block));
}

int value_of(const TVX_Object* o)
{
    // Any object that is not a `Counted` yields -1, which the many-producers test also uses as its
    // end marker.
    const auto* c = dynamic_cast<const Counted*>(o);
    EXPECT_NE(c, nullptr);
    return c ? c->value : -1;
}

class Queues : public ::testing::Test {
protected:
    void SetUp() override { live_before_ = Counted::live().load(); }
    void TearDown() override
    {
        // The queue is discarded before counting, so objects still queued are deleted and do not
        // show up as leaks.
        discard_queue(&queue);
        EXPECT_EQ(Counted::live().load(), live_before_) << "objects leaked or deleted twice";
    }

    TVX_Queue queue;

private:
    int live_before_ = 0;
};

// A queue whose every operation fails with an error number of its own.
class Failing_Queue : public TVX_Queue {
public:
    // Only these two entry points fail, with EIO. The helpers report it as "Queue error 5", which
    // shows they enqueue and dequeue through them.
    int enqueue_prio(ACE_Message_Block*, ACE_Time_Value*) override
    {
        errno = EIO;
        return -1;
    }
    int dequeue_head(ACE_Message_Block*&, ACE_Time_Value*) override
    {
        errno = EIO;
        return -1;
    }
};

// Faults while it is deleted.  Abandoned objects stay reachable here, one a
// run of the test, past the end of the process's static objects.
std::vector<TVX_Object*>& abandoned = *new std::vector<TVX_Object*>;
class Faulting_Object : public TVX_Object {
public:
    // The destructor records the object before raising SIGSEGV, so the test can count how many
    // faults happened.
    ~Faulting_Object() override
    {
        abandoned.push_back(this);
        ::raise(SIGSEGV);
    }
    std::string class_name() const override { return "faulting"; }
    unsigned version() const override { return TVX_MARSHAL_VERSION; }
    bool marshal(ACE_OutputCDR& cdr) const override { return cdr.good_bit(); }
    void demarshal(ACE_InputCDR&, const unsigned&, const bool&) override {}
};

// --- The owning pointer ------------------------------------------------------------

TEST(SOp, IdentityAndPayloadIsTheAddress)
{
    Counted carried(7);
    // An SOp's payload is the carried address as 8 bytes; with no object it is 0.
    const TVX_SOp sop(&carried);
    EXPECT_EQ(sop.class_name(), "sop");
    EXPECT_EQ(TVX_SOp::static_class_name(), "sop");
    EXPECT_EQ(sop.version(), 50u);
    EXPECT_EQ(sop.object(), &carried);
    EXPECT_EQ(TVX_SOp().object(), nullptr);

    const auto address = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(&carried));
    fixture::expect_bytes(fixture::payload_of(sop), fixture::Builder().u64(address).bytes());
    fixture::expect_bytes(fixture::payload_of(TVX_SOp()), fixture::Builder().u64(0).bytes());

    // Meaningless to another process: the factory does not know it.
    EXPECT_EQ(thrown_text<std::runtime_error>([] { delete tvx_object::factory("sop"); }),
              "tvx_object::factory(), unsupported class: sop");
}

TEST(SOp, PackedAndUnpackedYieldsTheSamePointerAndDeletesNothing)
{
    const int live = Counted::live();
    auto* carried = new Counted(3);
    {
        // Packing and unpacking copies the pointer, name and string list. Neither SOp deletes the
        // object, so the test deletes it itself.
        TVX_SOp sop(carried);
        sop.set_path("some/where.sop");
        sop.string_list() = {"10.0.0.5:4000"};
        const TVX_SOp back{TVX_Packed_Object(sop, false)};
        EXPECT_EQ(back.object(), carried);
        EXPECT_EQ(back.name(), "some/where.sop");
        EXPECT_EQ(back.string_list(), std::vector<std::string>{"10.0.0.5:4000"});
    }
    // Both owning pointers are gone; the object is not.
    EXPECT_EQ(Counted::live(), live + 1);
    EXPECT_EQ(carried->value, 3);
    delete carried;
}

TEST(SOp, RefusesAPackedObjectOfAnotherClass)
{
    const Counted other(1);
    const TVX_Packed_Object packed(other, false);
    // Only a packed object whose class is "sop" is accepted; here it is "counted".
    EXPECT_EQ(thrown_text<std::runtime_error>([&] { TVX_SOp sop(packed); }),
              "TVX_SOp::TVX_SOp(const TVX_Packed_Object&), not a TVX_SOp: 'counted'");
}

TEST(SOp, FileNameReplacesOnlyTheLastExtension)
{
    struct Case {
        std::string carried_name;
        std::string expected;
    };
    const Case cases[] = {
        {"stage/day1.part2.acqdata", "day1.part2.sop"},
        {"nodot", "nodot.sop"},
        {"x.", "x.sop"},
    };
    for (const Case& c : cases) {
        Counted carried;
        carried.set_path(c.carried_name);
        EXPECT_EQ(TVX_SOp(&carried).file_name(), c.expected) << c.carried_name;
    }
    // Without an object: the root's rule.
    TVX_SOp named;
    named.set_path("dir/own.name");
    EXPECT_EQ(named.file_name(), "own.name");
    TVX_SOp unnamed;
    unnamed.set_timestamp(Timestamp(1425283507, 250000));
    EXPECT_EQ(unnamed.file_name(), unnamed.timestamp().to_string("-", true) + ".sop");
}

TEST(SOp, FileStoreRefusesToWriteOne)
{
    // The directory is never created. The check is that the write is refused by class before any
    // file appears.
    const std::filesystem::path dir = std::filesystem::temp_directory_path() /
                                      ("tvx_sop_" + std::to_string(::getpid()));
    Counted carried;
    const std::string path = (dir / "x.sop").string();
    EXPECT_EQ(thrown_text<file_error>(
                  [&] { TVX_FS(true).write_packed_object(path, TVX_SOp(&carried), false); }),
              "TVX_FS::write_packed_object(), illegal write of TVX_SOp");
    EXPECT_FALSE(std::filesystem::exists(path));
}

// --- Error texts ---------------------------------------------------------------------

TEST_F(Queues, EveryHelperAnswersTheSameErrorTexts)
{
    Failing_Queue failing;
    TVX_Queue deactivated;
    deactivated.deactivate();
    TVX_Queue full;
    // Water marks of 1 and 1 with one element queued make every later no-wait enqueue time out.
    set_water_marks(&full, 1, 1);
    ASSERT_EQ(enqueue_clone(Counted(0), &full), "");

    struct Case {
        TVX_Queue* queue;
        std::string expected;
    };
    const Case cases[] = {
        {nullptr, "NULL Queue"},
        {&deactivated, "Queue deactivated"},
        {&full, "Queue timed out"},
        {&failing, "Queue error 5"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expected);
        const Counted kept(9);
        EXPECT_EQ(enqueue_clone(kept, c.queue, &no_wait), c.expected);
        EXPECT_EQ(enqueue_object(kept, c.queue, &no_wait), c.expected);
        EXPECT_EQ(enqueue_packed(TVX_Packed_Object(kept, false), c.queue, &no_wait), c.expected);

        // The caller keeps a block that was not queued.
        Block_Ptr owned(TVX_Packed_Object(kept, false).message_block(false));
        ACE_Message_Block* block = owned.get();
        EXPECT_EQ(enqueue_block(block, c.queue, &no_wait), c.expected);
        EXPECT_EQ(block, owned.get());
    }
    // None of the failed calls added anything to a queue.
    EXPECT_EQ(deactivated.message_count(), 0u);
    EXPECT_EQ(full.message_count(), 1u);
    EXPECT_EQ(discard_queue(&full), 1u);

    // Dequeueing: the block is null after every failure, whatever it held.
    TVX_Queue empty;
    const Case dequeue_cases[] = {
        {nullptr, "NULL Queue"},
        {&deactivated, "Queue deactivated"},
        {&empty, "Queue timed out"},
        {&failing, "Queue error 5"},
    };
    for (const Case& c : dequeue_cases) {
        SCOPED_TRACE(c.expected);
        ACE_Message_Block dummy;
        // The block starts pointing at `dummy` to show that a failure overwrites it with null,
        // even after a 1 ms wait.
        ACE_Message_Block* block = &dummy;
        EXPECT_EQ(dequeue_block(block, c.queue, ACE_Time_Value(0, 1000)), c.expected);
        EXPECT_EQ(block, nullptr);
    }

    ACE_Message_Block* none = nullptr;
    // A null block is refused before the queue is touched.
    EXPECT_EQ(enqueue_block(none, &queue), "NULL Block");
    EXPECT_EQ(queue.message_count(), 0u);
}

TEST_F(Queues, SuccessIsAnEmptyTextAndTheQueueTakesTheBlock)
{
    const Counted original(4);
    // The queue takes the block and nulls the caller's pointer. Elements come out in arrival
    // order, 5 before 4.
    ACE_Message_Block* block = TVX_Packed_Object(TVX_SOp(new Counted(5)), false).message_block(false);
    EXPECT_EQ(enqueue_block(block, &queue), "");
    EXPECT_EQ(block, nullptr);
    EXPECT_EQ(enqueue_clone(original, &queue), "");
    EXPECT_EQ(queue.message_count(), 2u);
    EXPECT_EQ(value_of(take_one(queue).get()), 5);
    EXPECT_EQ(value_of(take_one(queue).get()), 4);
}

// --- Ownership and order -----------------------------------------------------------------

TEST_F(Queues, ACloneBelongsToTheTakerAndTheSendersObjectToTheSender)
{
    Counted mine(11);
    mine.set_path("lane1/x.counted");
    ASSERT_EQ(enqueue_clone(mine, &queue), "");
    // The clone was made at enqueue time, so the taker sees value 11 and the name as they were
    // then.
    mine.value = 12;  // the sender may go on using its object
    const std::unique_ptr<TVX_Object> taken = take_one(queue);
    ASSERT_NE(taken, nullptr);
    EXPECT_NE(taken.get(), &mine);
    EXPECT_EQ(value_of(taken.get()), 11);
    EXPECT_EQ(taken->name(), "lane1/x.counted");
}

TEST_F(Queues, AGivenAwayObjectArrivesItselfInOrder)
{
    auto* first = new Counted(1);
    auto* second = new Counted(2);
    // A carried object is handed over itself: the taker gets the very pointer and deletes it
    // through `unique_ptr`.
    ASSERT_EQ(enqueue_object(TVX_SOp(first), &queue), "");
    ASSERT_EQ(enqueue_object(TVX_SOp(second), &queue), "");
    std::unique_ptr<TVX_Object> a = take_one(queue);
    std::unique_ptr<TVX_Object> b = take_one(queue);
    EXPECT_EQ(a.get(), first);
    EXPECT_EQ(b.get(), second);
}

// A full queue takes it back too (its taker may be its only reader) and
// still holds producers back.
TEST_F(Queues, ABlockPutBackIsTakenFirstEvenFromAFullQueueAndARefusedOneIsKeptByTheCaller)
{
    ASSERT_EQ(enqueue_clone(Counted(1), &queue), "");
    ASSERT_EQ(enqueue_clone(Counted(2), &queue), "");
    ACE_Message_Block* block = nullptr;
    ASSERT_EQ(dequeue_block(block, &queue, no_wait), "");
    // The put-back element comes out before element 2, which had stayed queued.
    EXPECT_EQ(requeue_block(block, &queue), "");
    EXPECT_EQ(block, nullptr);
    EXPECT_EQ(value_of(take_one(queue).get()), 1);

    set_water_marks(&queue, 1, 1);  // the one element left fills it
    ASSERT_EQ(dequeue_block(block, &queue, no_wait), "");
    ASSERT_EQ(enqueue_clone(Counted(3), &queue), "");
    // Requeueing succeeds on a full queue and makes it hold 2, while a normal enqueue still times
    // out.
    EXPECT_EQ(requeue_block(block, &queue), "");
    EXPECT_EQ(block, nullptr);
    EXPECT_EQ(queue.message_count(), 2u);
    EXPECT_EQ(enqueue_clone(Counted(4), &queue, &no_wait), "Queue timed out");
    EXPECT_EQ(value_of(take_one(queue).get()), 2);
    EXPECT_EQ(value_of(take_one(queue).get()), 3);

    TVX_Queue deactivated;
    deactivated.deactivate();
    for (TVX_Queue* q : {static_cast<TVX_Queue*>(nullptr), &deactivated}) {
        Block_Ptr owned(TVX_Packed_Object(Counted(4), false).message_block(false));
        ACE_Message_Block* mine = owned.get();
        // A null or deactivated queue refuses the block and leaves the caller's pointer unchanged.
        EXPECT_EQ(requeue_block(mine, q), q ? "Queue deactivated" : "NULL Queue");
        EXPECT_EQ(mine, owned.get());
    }
}

TEST_F(Queues, TakingAnElementThatIsNoOwningPointerReleasesItAndThrows)
{
    ASSERT_EQ(enqueue_packed(TVX_Packed_Object(Counted(1), false), &queue), "");
    ACE_Message_Block* block = nullptr;
    ASSERT_EQ(dequeue_block(block, &queue, no_wait), "");
    // A plain packed element is no owning pointer. The block is released and nulled before the
    // throw, and a null block then gives a null object.
    EXPECT_THROW(take_object(block), std::runtime_error);
    EXPECT_EQ(block, nullptr);
    EXPECT_EQ(take_object(block), nullptr);
}

// --- Sizes and waiting ---------------------------------------------------------------------

TEST_F(Queues, WaterMarksCountElementsOfOneOwningPointerEach)
{
    set_water_marks(&queue, 3, 2);
    // Marks are given in elements and stored in bytes, 520 per element.
    EXPECT_EQ(queue.high_water_mark(), 3u * 520u);
    EXPECT_EQ(queue.low_water_mark(), 2u * 520u);
    for (int i = 0; i < 3; ++i)
        ASSERT_EQ(enqueue_clone(Counted(i), &queue, &no_wait), "") << i;
    EXPECT_TRUE(queue.is_full());
    EXPECT_EQ(enqueue_clone(Counted(3), &queue, &no_wait), "Queue timed out");
    EXPECT_EQ(queue.message_count(), 3u);

    // A queue left at ACE's defaults holds 16384 bytes: 31 elements.
    TVX_Queue plain;
    EXPECT_EQ(plain.high_water_mark(), 16384u);
    std::size_t held = 0;
    while (enqueue_clone(Counted(0), &plain, &no_wait).empty())
        ++held;
    // 31 elements take 16120 bytes, still under 16384, so a 32nd is accepted. It takes the queue
    // to 16640, and the next one times out.
    EXPECT_EQ(held, 16384u / 520u + 1);
    EXPECT_EQ(discard_queue(&plain), held);
}

TEST_F(Queues, AFullQueueHoldsTheProducerUntilThereIsRoom)
{
    set_water_marks(&queue, 1, 1);
    ASSERT_EQ(enqueue_clone(Counted(1), &queue), "");
    std::string producer_result = "not run";
    // With no timeout the producer blocks on the full queue until the dequeue below makes room.
    std::thread producer([&] { producer_result = enqueue_clone(Counted(2), &queue); });
    ACE_Message_Block* block = nullptr;
    ASSERT_EQ(dequeue_block(block, &queue, generous), "");
    std::unique_ptr<TVX_Object> first(take_object(block));
    producer.join();
    EXPECT_EQ(producer_result, "");
    EXPECT_EQ(value_of(first.get()), 1);
    EXPECT_EQ(value_of(take_one(queue).get()), 2);
}

TEST_F(Queues, AWaitingConsumerGetsWhatArrivesBeforeItsDeadline)
{
    // The consumer waits up to 30 seconds for the producer's element.
    std::thread producer([&] { EXPECT_EQ(enqueue_clone(Counted(8), &queue), ""); });
    ACE_Message_Block* block = nullptr;
    const std::string error = dequeue_block(block, &queue, generous);
    producer.join();
    ASSERT_EQ(error, "");
    std::unique_ptr<TVX_Object> taken(take_object(block));
    EXPECT_EQ(value_of(taken.get()), 8);
}

TEST_F(Queues, ManyProducersAndConsumersHandEveryObjectToExactlyOneTaker)
{
    constexpr int producers = 4, consumers = 3, per_producer = 500;
    // A 16-element queue makes the producers block. When an enqueue fails the producer still owns
    // the object, so it deletes it.
    set_water_marks(&queue, 16, 16);
    std::mutex mutex;
    std::multiset<int> seen;
    std::vector<std::thread> threads;
    for (int p = 0; p < producers; ++p)
        threads.emplace_back([&, p] {
            for (int i = 0; i < per_producer; ++i) {
                auto* o = new Counted(p * per_producer + i);
                if (!enqueue_object(TVX_SOp(o), &queue).empty())
                    delete o;
            }
        });
    for (int c = 0; c < consumers; ++c)
        threads.emplace_back([&] {
            for (;;) {
                ACE_Message_Block* block = nullptr;
                if (!dequeue_block(block, &queue, generous).empty())
                    return;
                std::unique_ptr<TVX_Object> o(take_object(block));
                const int value = value_of(o.get());
                if (value < 0)
                    return;  // the end marker
                std::lock_guard<std::mutex> lock(mutex);
                seen.insert(value);
            }
        });
    for (int p = 0; p < producers; ++p)
        threads[p].join();
    for (int c = 0; c < consumers; ++c)
        ASSERT_EQ(enqueue_object(TVX_SOp(new Counted(-1)), &queue), "");
    for (int c = 0; c < consumers; ++c)
        threads[producers + c].join();
    ASSERT_EQ(seen.size(), static_cast<std::size_t>(producers * per_producer));
    int expected = 0;
    // The multiset holds 0..1999 each exactly once, so no object was lost or taken twice.
    for (int v : seen)
        EXPECT_EQ(v, expected++);
}

// Whichever way an element comes in, a reader waiting for it wakes (the
// queue wakes it after letting go of its lock): a lost wake-up would leave
// the reader waiting out its deadline.
TEST_F(Queues, EveryWayInWakesAWaitingReader)
{
    using Way = std::function<int(TVX_Queue&, ACE_Message_Block*)>;
    // Each of the six enqueue entry points is tried against a reader blocked in `dequeue_block`.
    // The reader echoes each block to `back` for 200 round trips, and a lost wake-up shows as a
    // 5-second timeout and a short count.
    const std::pair<const char*, Way> ways[] = {
        {"enqueue_prio", [](TVX_Queue& q, ACE_Message_Block* b) { return q.enqueue_prio(b); }},
        {"enqueue_head", [](TVX_Queue& q, ACE_Message_Block* b) { return q.enqueue_head(b); }},
        {"enqueue_tail", [](TVX_Queue& q, ACE_Message_Block* b) { return q.enqueue_tail(b); }},
        {"enqueue_deadline",
         [](TVX_Queue& q, ACE_Message_Block* b) { return q.enqueue_deadline(b); }},
        {"enqueue", [](TVX_Queue& q, ACE_Message_Block* b) { return q.enqueue(b); }},
        {"put_back", [](TVX_Queue& q, ACE_Message_Block* b) { return q.put_back(b); }},
    };
    const ACE_Time_Value safety(5);
    constexpr int rounds = 200;
    for (const auto& [name, way] : ways) {
        TVX_Queue back;
        int echoed = 0;
        std::thread reader([&] {
            for (int i = 0; i < rounds; ++i) {
                ACE_Message_Block* block = nullptr;
                if (!dequeue_block(block, &queue, safety).empty())
                    return;
                // If the echo is refused, the block is still the reader's to release.
                if (!enqueue_block(block, &back).empty())
                    block->release();
                ++echoed;
            }
        });
        int answered = 0;
        for (int i = 0; i < rounds; ++i) {
            ASSERT_NE(way(queue, new ACE_Message_Block(tvx_queue_element_bytes)), -1) << name;
            ACE_Message_Block* block = nullptr;
            if (!dequeue_block(block, &back, safety).empty())
                break;
            block->release();
            ++answered;
        }
        reader.join();
        EXPECT_EQ(answered, rounds) << name;
        EXPECT_EQ(echoed, rounds) << name;
    }
}

// --- Discarding ----------------------------------------------------------------------------

TEST_F(Queues, DiscardDeletesEveryCarriedObject)
{
    // An empty queue or a null one discards nothing and answers 0.
    EXPECT_EQ(discard_queue(&queue), 0u);
    EXPECT_EQ(discard_queue(nullptr), 0u);
    const int live = Counted::live();
    for (int i = 0; i < 3; ++i)
        ASSERT_EQ(enqueue_object(TVX_SOp(new Counted(i)), &queue), "");
    EXPECT_EQ(Counted::live(), live + 3);
    EXPECT_EQ(discard_queue(&queue), 3u);
    EXPECT_EQ(Counted::live(), live);
    EXPECT_TRUE(queue.is_empty());
}

TEST_F(Queues, DiscardReleasesForeignElementsAndEmptiesADeactivatedQueue)
{
    ASSERT_EQ(enqueue_object(TVX_SOp(new Counted(1)), &queue), "");
    ASSERT_EQ(enqueue_packed(TVX_Packed_Object(Counted(2), false), &queue), "");
    ASSERT_EQ(enqueue_object(TVX_SOp(nullptr), &queue), "");
    ASSERT_EQ(enqueue_clone(Counted(3), &queue), "");
    queue.deactivate();
    // The count covers a foreign packed element, a null SOp and a clone. The queue is emptied
    // although deactivated and stays deactivated.
    EXPECT_EQ(discard_queue(&queue), 4u);
    EXPECT_TRUE(queue.is_empty());
    EXPECT_TRUE(queue.deactivated());
}

TEST_F(Queues, AnOsFaultWhileDiscardingReachesTheCallerAsSehError)
{
    const std::size_t abandoned_before = abandoned.size();
    // Discarding stops at the faulting destructor and throws `seh_error` with the expected code,
    // leaving the `Counted` behind it queued.
    ASSERT_EQ(enqueue_object(TVX_SOp(new Faulting_Object), &queue), "");
    ASSERT_EQ(enqueue_object(TVX_SOp(new Counted(1)), &queue), "");
    try {
        discard_queue(&queue);
        FAIL() << "no seh_error";
    } catch (const seh_error& e) {
        EXPECT_EQ(e.code(), 0xC0000005u);
    }
    EXPECT_EQ(abandoned.size(), abandoned_before + 1);
    // The queue is still usable; the element behind the fault is discarded
    // by the next call.
    EXPECT_EQ(discard_queue(&queue), 1u);
}

}  // namespace

}  // namespace tvx_enqueue_dequeue_test

/*
 * Tests ui::TThread and ui::PostMessage from the interface thread, which is the test's own thread.
 * Worker records the thread Execute ran on and then throws. The tests check four things: the
 * thread waits for Start, OnTerminate runs on the interface thread before the worker is destroyed,
 * Abandon skips that handler, and posted messages arrive in order. run_until pumps Qt events so
 * that queued handlers, deletions and messages can happen while the test waits.
 */
#include "platform/ui/ui_thread.h"

#include "support/ui/ui_harness.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QObject>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

namespace ui_thread_test {

namespace {

using namespace std::chrono_literals;

// Runs events until `done` or a deadline.
template <class F>
bool run_until(F&& done, std::chrono::milliseconds limit = 5000ms) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done() && std::chrono::steady_clock::now() < end) {
        QCoreApplication::processEvents();
        std::this_thread::sleep_for(1ms);
    }
    // Checks once more after the loop, so a condition met on the last pass still counts as
    // success.
    return done();
}

struct Record {
    std::vector<std::thread::id> ran_on;
    bool handled = false;
    bool deleted = false;
    std::thread::id handled_on;
};

class Worker : public ui::TThread {
public:
    Worker(Record& record, bool wait_for_terminate) : record_(record), wait_(wait_for_terminate) {}
    ~Worker() override { record_.deleted = true; }

protected:
    void Execute() override {
        record_.ran_on.push_back(std::this_thread::get_id());
        const auto end = std::chrono::steady_clock::now() + 5s;
        // With wait_ false the loop is skipped. With wait_ true it polls Terminated() for at most
        // 5 s.
        while (wait_ && !Terminated() && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(1ms);
        // The tests expect the handler and the destruction to follow even when Execute throws.
        throw std::runtime_error("escapes Execute");
    }

private:
    Record& record_;
    bool wait_;
};

TEST(TThread, ExecuteOnItsOwnThreadThenHandlerOnTheInterfaceThreadThenFreed) {
    Record record;
    // Never deleted here: the test learns the worker was freed through its destructor setting
    // record.deleted.
    auto* worker = new Worker(record, false);
    worker->OnTerminate = [&](ui::TThread*) {
        record.handled = true;
        record.handled_on = std::this_thread::get_id();
        // The handler must run before the worker is destroyed.
        EXPECT_FALSE(record.deleted);
    };
    // Gives a running thread time to act, so an empty ran_on shows Execute waits for Start.
    std::this_thread::sleep_for(20ms);
    EXPECT_TRUE(record.ran_on.empty()); // created suspended
    worker->Start();
    ASSERT_TRUE(run_until([&] { return record.deleted; }));
    EXPECT_TRUE(record.handled);
    EXPECT_EQ(record.handled_on, std::this_thread::get_id());
    ASSERT_EQ(record.ran_on.size(), 1u);
    EXPECT_NE(record.ran_on[0], std::this_thread::get_id());
}

TEST(TThread, TerminateIsPolledAndAbandonRunsNoHandler) {
    Record record;
    auto* worker = new Worker(record, true);
    worker->OnTerminate = [&](ui::TThread*) { record.handled = true; };
    worker->Start();
    // Still polling Terminated(), so the 30 ms wait times out.
    EXPECT_FALSE(worker->WaitFor(30ms));
    worker->Abandon();
    EXPECT_TRUE(worker->WaitFor(2000ms));
    ASSERT_TRUE(run_until([&] { return record.deleted; }));
    EXPECT_FALSE(record.handled);
}

class Receiver : public QObject, public ui::TMessageReceiver {
public:
    void Dispatch(ui::TMessage& message) override {
        got.push_back(message.LParam);
        msgs.push_back(message.Msg);
        threads.push_back(std::this_thread::get_id());
    }
    std::vector<std::intptr_t> got;
    std::vector<unsigned> msgs;
    std::vector<std::thread::id> threads;
};

TEST(PostMessage, DeliveredInOrderOnTheInterfaceThreadAndDroppedForAGoneWindow) {
    Receiver receiver;
    std::thread poster([&] {
        // The LParam carries the index, so got[i] == i proves the arrival order.
        for (int i = 0; i < 500; ++i)
            ui::PostMessage(&receiver, 0x8065, 0, i);
    });
    poster.join();
    ASSERT_TRUE(run_until([&] { return receiver.got.size() == 500; }));
    for (int i = 0; i < 500; ++i)
        EXPECT_EQ(receiver.got[std::size_t(i)], i);
    EXPECT_EQ(receiver.msgs.front(), 0x8065u);
    EXPECT_EQ(receiver.threads.front(), std::this_thread::get_id());

    // A message is pending when the receiver is destroyed, and processing events must drop it.
    auto gone = std::make_unique<Receiver>();
    ui::PostMessage(gone.get(), 1, 0, 1);
    gone.reset();
    QCoreApplication::processEvents(); // must not reach the deleted receiver
}

} // namespace

}  // namespace ui_thread_test

/*
 * Tests the worker thread base and the log callback that workers install. A worker starts with
 * activate() and runs svc() through run_svc(). It checks its stop flag between bounded queue waits
 * and ends through stop(), through request_stop() and wait(), or through its destructor, and
 * objects left in its queue are deleted with it. Severe records of four parts are echoed to stderr
 * and appended to ../log/<level>.log, and most records go to one process-wide bounded forwarding
 * queue, which is captured here. The Workers fixture gives each test its own directory and checks
 * at the end that no thread is left and no Counted object leaked.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <csignal>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <unistd.h>

#include <ace/Log_Msg.h>
#include <ace/Log_Record.h>
#include <ace/Message_Block.h>
#include <ace/Notification_Strategy.h>
#include <ace/Thread_Manager.h>

#include "support/counted_object.h"
#include "support/log_capture.h"
#include "support/faults.h"
#include "tvx/transport/tvx_enqueue_dequeue.h"
#include "tvx/transport/tvx_log_record.h"
#include "tvx/transport/tvx_worker_base.h"
#include "utils/timestamp.h"

namespace fs = std::filesystem;

namespace tvx_worker_base_test {

namespace {

std::string read_file(const fs::path& path)
{
    // Reads the whole file as bytes; a missing file gives an empty string.
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

void log_directly(TVX_Log_Msg_Callback& callback, const ACE_UINT32& type, const std::string& text)
{
    // Hands a bare record straight to the callback with no ACE_Log_Msg in between, so the text
    // arrives exactly as given.
    ACE_Log_Record record;
    record.type(type);
    record.msg_data(text.c_str());
    callback.log(record);
}

// Every test runs in a working directory of its own, so "../log" is
// <temporary>/log, and ends without a thread of its own running.
class Workers : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The pid and a per-process serial keep apart the directories of parallel processes and of
        // successive tests.
        static int serial = 0;
        root_ = fs::temp_directory_path() /
                ("tvx_workers_" + std::to_string(::getpid()) + "_" + std::to_string(++serial));
        fs::create_directories(root_ / "run");
        old_cwd_ = fs::current_path();
        // Running in root/run makes the callback's ../log resolve to root/log, inside this test's
        // directory.
        fs::current_path(root_ / "run");
        forwarded().clear();
        launches().clear();
        live_before_ = Counted::live();
        // Records reach the capture instead of a logging service; forwarded() and launches() were
        // cleared above, so only this test's items show.
        set_log_forwarder(start_capture);
    }
    void TearDown() override
    {
        // The capture ends first, so its thread is gone before the thread count is checked.
        end_capture();
        EXPECT_EQ(ACE_Thread_Manager::instance()->count_threads(), 0u) << "a thread still runs";
        EXPECT_EQ(Counted::live(), live_before_);
        // The old directory is restored before root_ is removed, so the process is never left in a
        // deleted working directory.
        fs::current_path(old_cwd_);
        fs::remove_all(root_);
    }

    fs::path log_dir() const { return root_ / "log"; }

    // Logs `marker` and waits until it was forwarded: everything logged
    // before it on the same thread has been forwarded by then.
    void flush(TVX_Log_Msg_Callback& callback, const std::string& marker = "marker")
    {
        log_directly(callback, LM_DEBUG, marker);
        // An ASSERT in a void helper returns only from the helper, and the test carries on.
        ASSERT_TRUE(forwarded().wait_for([&](const auto& items) { return has_text(items, marker); }));
    }

    fs::path root_;

private:
    fs::path old_cwd_;
    int live_before_ = 0;
};

// True when `text` starts with `shape`, where "d" stands for any digit.
bool starts_like(const std::string& text, const std::string& shape)
{
    // starts_like("12:34", "dd:dd") is true; a text shorter than the shape never matches.
    if (text.size() < shape.size())
        return false;
    for (std::size_t i = 0; i < shape.size(); ++i)
        if (shape[i] == 'd' ? !std::isdigit(static_cast<unsigned char>(text[i]))
                            : text[i] != shape[i])
            return false;
    return true;
}
// Both shapes are 26 characters, which is why the tests compare text from offset 26 on; the file
// writes the date with dots and the echo with dashes.
const std::string file_time = "dddd.dd.dd; dd:dd:dd.ddd; ";
const std::string echo_time = "dddd-dd-dd; dd:dd:dd.ddd; ";

// --- Workers that the tests start ---------------------------------------------------

// Takes owning pointers from its own queue, polling its stop flag.
class Queue_Worker : public TVX_Worker_Base {
public:
    // Constructing it also installs a log callback with port base 0, as a test below shows.
    Queue_Worker() : TVX_Worker_Base("queue_worker", "tcp_server|9099") {}
    // Stopping in the destructor ends the thread before the mailboxes it writes to are destroyed.
    ~Queue_Worker() override { stop(); }
    // The label given to run_svc appears as the method part of prefixes in emergency records, as
    // the fault test expects.
    int svc() override { return run_svc("Queue_Worker::svc()", [this] { return loop(); }); }

    // values receives each dequeued value in order, polls counts the waits that timed out, and
    // left tells that the loop returned.
    Mailbox<int> values;
    Mailbox<int> polls;
    std::atomic<bool> left{false};

private:
    int loop()
    {
        int idle = 0;
        while (!stopped()) {
            ACE_Message_Block* block = nullptr;
            // A non-empty result means the wait of tvx_poll_interval ended without a block; the
            // thread counts it and rechecks its stop flag.
            if (!dequeue_block(block, msg_queue(), tvx_poll_interval).empty()) {
                polls.put(++idle);
                continue;
            }
            // Owning the object deletes it at the end of the iteration, which keeps the Counted
            // balance; every object queued here is a Counted.
            std::unique_ptr<TVX_Object> object(take_object(block));
            values.put(static_cast<Counted*>(object.get())->value);
        }
        left = true;
        return 0;
    }
};

// Runs one action in its thread, then waits for the stop.
class Action_Worker : public TVX_Worker_Base {
public:
    Action_Worker(const std::string& name, std::function<void(Action_Worker&)> action)
        : TVX_Worker_Base(name, "tcp_client|test"), action_(std::move(action))
    {
    }
    ~Action_Worker() override { stop(); }
    int svc() override { return run_svc("Action_Worker::svc()", [this] { return loop(); }); }

private:
    int loop()
    {
        // The action runs once on the worker's own thread, so its log records and faults happen
        // there.
        action_(*this);
        // Polling instead of blocking lets stop() end the thread within one interval.
        while (!stopped())
            ACE_OS::sleep(tvx_poll_interval);
        return 0;
    }
    std::function<void(Action_Worker&)> action_;
};

// --- The worker base ---------------------------------------------------------------------

TEST_F(Workers, NamesIdAndLogPrefix)
{
    TVX_Worker_Base worker("logger", "tcp_client|logger_data");
    EXPECT_EQ(worker.name(), "logger");
    EXPECT_EQ(worker.id(), "tcp_client|logger_data");
    // A prefix joins name, id and method with "; ", and the optional second argument replaces the
    // name.
    EXPECT_EQ(worker.log_prefix("TVX_TCP_Client::svc()"),
              "logger; tcp_client|logger_data; TVX_TCP_Client::svc()");
    EXPECT_EQ(worker.log_prefix("TVX_TCP_Client::svc()", "other"),
              "other; tcp_client|logger_data; TVX_TCP_Client::svc()");
    EXPECT_FALSE(worker.stopped());
    // request_stop only raises the flag that stopped() reads.
    worker.request_stop();
    EXPECT_TRUE(worker.stopped());
    // Never started: stopping returns at once, also twice.
    worker.stop();
    worker.stop();
    EXPECT_EQ(worker.thr_count(), 0u);
}

TEST_F(Workers, AWorkerTakesWhatIsQueuedAndEndsOnStop)
{
    Queue_Worker worker;
    ASSERT_EQ(worker.activate(), 0);
    // An empty string means the clone was queued; the temporary Counted is gone after the call, so
    // only the clones stay live.
    for (int i = 1; i <= 3; ++i)
        ASSERT_EQ(enqueue_clone(Counted(i), worker.msg_queue()), "");
    ASSERT_TRUE(worker.values.wait_for([](const auto& v) { return v.size() == 3; }));
    EXPECT_EQ(worker.values.items(), (std::vector<int>{1, 2, 3}));
    // stop() returns only once the thread has left its loop and ended.
    worker.stop();
    EXPECT_TRUE(worker.left);
    EXPECT_EQ(worker.thr_count(), 0u);
}

TEST_F(Workers, AnIdleWorkerPollsItsStopFlagAndLeavesOnItsOwn)
{
    Queue_Worker worker;
    ASSERT_EQ(worker.activate(), 0);
    // Two bounded waits on the empty queue have passed.
    ASSERT_TRUE(worker.polls.wait_for([](const auto& p) { return p.size() >= 2; }));
    worker.request_stop();
    // Nothing wakes the thread: it sees the flag after its current wait.
    worker.wait();
    EXPECT_TRUE(worker.left);
    EXPECT_EQ(worker.thr_count(), 0u);
}

TEST_F(Workers, DestroyingAWorkerEndsItsThread)
{
    auto worker = std::make_unique<Queue_Worker>();
    ASSERT_EQ(worker->activate(), 0);
    ASSERT_TRUE(worker->polls.wait_for([](const auto& p) { return !p.empty(); }));
    // The destructor stops and joins the thread; what remains is the capture's forwarding thread.
    worker.reset();
    EXPECT_EQ(ACE_Thread_Manager::instance()->count_threads(), 1u);  // the forwarder only
}

TEST_F(Workers, ObjectsLeftInAWorkersOwnQueueAreDeletedWithIt)
{
    const int live = Counted::live();
    {
        Queue_Worker worker;  // never started
        // Nothing dequeues these three clones, so the worker's destruction must delete them.
        for (int i = 0; i < 3; ++i)
            ASSERT_EQ(enqueue_clone(Counted(i), worker.msg_queue()), "");
        EXPECT_EQ(Counted::live(), live + 3);
    }
    EXPECT_EQ(Counted::live(), live);
}

// --- The log callback and its files ------------------------------------------------------

TEST_F(Workers, SevereRecordsAreEchoedWrittenToTheirFileAndForwarded)
{
    TVX_Log_Msg_Callback callback("NONE", 0);
    struct Case {
        ACE_UINT32 type;
        std::string file;
        std::string name;
    };
    // Each severe level writes its own file under its own name; any other type above LM_ERROR goes
    // to DEFAULT_ERROR.log and is named by its number.
    const Case cases[] = {
        {LM_CRITICAL, "critical.log", "CRITICAL"},
        {LM_ALERT, "alert.log", "ALERT"},
        {LM_EMERGENCY, "emergency.log", "EMERGENCY"},
        // Above LM_ERROR, but none of the three.
        {2048, "DEFAULT_ERROR.log", "2048"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        // Four parts: name, id, method and message.
        const std::string text = "weigh1; tvx_engine; TVX_Weigh_Core::process_tvu(); lane 2 lost";
        const Timestamp before = Timestamp::now();
        testing::internal::CaptureStderr();
        log_directly(callback, c.type, text);
        const std::string echo = testing::internal::GetCapturedStderr();
        const Timestamp after = Timestamp::now();

        const std::string line = read_file(log_dir() / c.file);
        EXPECT_TRUE(starts_like(line, file_time)) << line;
        EXPECT_EQ(line.substr(26), c.name + "; " + text + "\n");
        EXPECT_TRUE(starts_like(echo, echo_time)) << echo;
        // The echo keeps only the first part and the message, leaving out the id and the method.
        EXPECT_EQ(echo.substr(26), c.name + "; weigh1; lane 2 lost\n");

        ASSERT_TRUE(forwarded().wait_for([&](const auto& items) { return has_text(items, text); }));
        const Forwarded f = forwarded().items().back();
        EXPECT_EQ(f.type, c.type);
        // The forwarded time lies between the moments taken around the call, with before rounded
        // to milliseconds.
        EXPECT_FALSE(f.time < before.round_to_msec());
        EXPECT_FALSE(after < f.time);
        // The file line and the echo carry the time the record was given.
        EXPECT_EQ(line.substr(0, 26), f.time.year_str() + "." + f.time.month_str() + "." +
                                          f.time.day_str() + "; " + f.time.hour_str() + ":" +
                                          f.time.minute_str() + ":" + f.time.second_str() + "." +
                                          f.time.msec_str() + "; ");
        EXPECT_EQ(echo.substr(0, 26), f.time.to_string("-", "; ", ":", true, ".") + "; ");
        forwarded().clear();
    }
}

TEST_F(Workers, RecordsUpToErrorAndSevereOnesWithoutAnOriginAreForwardedOnly)
{
    TVX_Log_Msg_Callback callback("NONE", 0);
    struct Case {
        ACE_UINT32 type;
        std::string text;
    };
    // Types up to LM_ERROR, and severe records with fewer than four "; "-separated parts: all are
    // forwarded, none is echoed, and no log directory is made.
    const Case cases[] = {
        {LM_ERROR, "weigh1; tvx_engine; f(); failed"},
        {LM_WARNING, "weigh1; tvx_engine; f(); odd"},
        {LM_INFO, "weigh1; tvx_engine; f(); fine"},
        {LM_DEBUG, "no origin"},
        {LM_ALERT, "an alert without any separator"},
        {LM_CRITICAL, "only; three; parts"},
    };
    testing::internal::CaptureStderr();
    for (const Case& c : cases)
        log_directly(callback, c.type, c.text);
    const std::string echo = testing::internal::GetCapturedStderr();
    flush(callback);
    const std::vector<Forwarded> items = forwarded().items();
    for (const Case& c : cases)
        EXPECT_TRUE(has_text(items, c.text)) << c.text;
    EXPECT_EQ(echo, "");
    EXPECT_FALSE(fs::exists(log_dir()));
}

TEST_F(Workers, APingSocketRecordLeavesNoTrace)
{
    TVX_Log_Msg_Callback callback("NONE", 0);
    // Though at LM_EMERGENCY and of four parts, this record naming a Ping_Socket failure is
    // neither echoed, written nor forwarded.
    const std::string text = "fserver; fserver; TVX_X::svc(); Ping_Socket failed";
    testing::internal::CaptureStderr();
    log_directly(callback, LM_EMERGENCY, text);
    const std::string echo = testing::internal::GetCapturedStderr();
    flush(callback);
    EXPECT_FALSE(has_text(forwarded().items(), text));
    EXPECT_EQ(echo, "");
    EXPECT_FALSE(fs::exists(log_dir()));
}

TEST_F(Workers, SevereRecordsAppendAndAnUnwritableFileDoesNotStopForwarding)
{
    TVX_Log_Msg_Callback callback("NONE", 0);
    testing::internal::CaptureStderr();
    log_directly(callback, LM_CRITICAL, "a; b; c; first");
    log_directly(callback, LM_CRITICAL, "a; b; c; second");
    const std::string lines = read_file(log_dir() / "critical.log");
    EXPECT_NE(lines.find("CRITICAL; a; b; c; first\n"), std::string::npos);
    // The second line ends the file: records are appended, not rewritten.
    EXPECT_EQ(lines.find("CRITICAL; a; b; c; second\n"),
              lines.size() - std::string("CRITICAL; a; b; c; second\n").size());

    // "../log/alert.log" cannot be made: "../log" is taken by a directory
    // named like the file.
    fs::create_directories(log_dir() / "alert.log");
    log_directly(callback, LM_ALERT, "a; b; c; unwritable");
    // Throws away the echoes captured in the meantime.
    testing::internal::GetCapturedStderr();
    flush(callback);
    // The failed file write does not stop forwarding, and the directory in the file's place stays
    // as it was.
    EXPECT_TRUE(has_text(forwarded().items(), "a; b; c; unwritable"));
    EXPECT_TRUE(fs::is_directory(log_dir() / "alert.log"));
}

TEST_F(Workers, AFullForwardingQueueDropsRecordsInsteadOfWaiting)
{
    TVX_Log_Msg_Callback callback("NONE", 0);
    stop_log_forwarding();  // as if no logging service were reachable
    TVX_Queue* queue = log_forwarding_queue();
    ASSERT_NE(queue, nullptr);
    // Empties whatever was queued before, so the count below holds only this test's records.
    discard_queue(queue);
    // 1030 records meet a limit of 1024, so the last six are dropped; a call that blocked instead
    // would hang the test here.
    for (int i = 0; i < 1030; ++i)
        log_directly(callback, LM_INFO, "record " + std::to_string(i));
    EXPECT_EQ(queue->message_count(), 1024u);
    // The oldest are kept, in order.
    ACE_Message_Block* block = nullptr;
    ASSERT_EQ(dequeue_block(block, queue, ACE_Time_Value::zero), "");
    std::unique_ptr<TVX_Object> first(take_object(block));
    EXPECT_STREQ(static_cast<TVX_ACE_Log_Record*>(first.get())->record().msg_data(), "record 0");
    // After record 0 is taken, 1023 remain to be discarded.
    EXPECT_EQ(discard_queue(queue), 1023u);
}

TEST_F(Workers, ForwardingStartsOncePerProcessAndEveryCallbackSetsThePortBase)
{
    TVX_Log_Msg_Callback first("NONE", 0);
    TVX_Queue* queue = log_forwarding_queue();
    ASSERT_NE(queue, nullptr);
    EXPECT_EQ(queue->high_water_mark(), 1024u * 520u);
    EXPECT_EQ(queue->low_water_mark(), 1024u * 520u);
    const std::vector<Launch> started = launches().items();
    // The first callback of the process starts forwarding once, with the callback's name, port
    // 9010 at base 0, the loopback host and the shared queue.
    ASSERT_EQ(started.size(), 1u);
    EXPECT_EQ(started[0].name, "NONE");
    EXPECT_EQ(started[0].port, 9010u);
    EXPECT_EQ(started[0].host, "127.0.0.1");
    EXPECT_EQ(started[0].queue, queue);

    // A later callback starts nothing but sets the port base; constructing a worker does the same,
    // setting it back to 0.
    TVX_Log_Msg_Callback second("other", 7);
    EXPECT_EQ(log_port_base(), 7);
    Queue_Worker worker;  // a worker brings its own callback
    EXPECT_EQ(log_port_base(), 0);
    EXPECT_EQ(launches().items().size(), 1u);
    EXPECT_EQ(log_forwarding_queue(), queue);
}

TEST_F(Workers, AWorkersRecordsReachTheFilesAndTheLoggingService)
{
    Action_Worker worker("engine", [](Action_Worker& self) {
        // ACE_ERROR and ACE_DEBUG on the worker thread reach the callback through ACE_Log_Msg,
        // with the prefix built by log_prefix.
        ACE_ERROR((LM_CRITICAL, "%s; %s", self.log_prefix("Action_Worker::svc()").c_str(),
                   "disk full"));
        ACE_DEBUG((LM_INFO, "%s; %s", self.log_prefix("Action_Worker::svc()").c_str(), "fine"));
    });
    const std::string prefix = "engine; tcp_client|test; Action_Worker::svc(); ";
    ASSERT_EQ(worker.activate(), 0);
    // Waiting for the later record is enough: records of one thread are forwarded in order, so
    // disk full is already there.
    ASSERT_TRUE(forwarded().wait_for(
        [&](const auto& items) { return has_text(items, prefix + "fine"); }));
    worker.stop();
    EXPECT_TRUE(has_text(forwarded().items(), prefix + "disk full"));
    const std::string line = read_file(log_dir() / "critical.log");
    EXPECT_EQ(line.substr(26), "CRITICAL; " + prefix + "disk full\n");
}

// --- Faults in a worker thread -------------------------------------------------------------

// Faults the first time a record is queued for the logging service, that is
// inside the log callback.
class Faulting_Notification : public ACE_Notification_Strategy {
public:
    // No event handler and no mask, since only notify() matters here.
    Faulting_Notification() : ACE_Notification_Strategy(nullptr, 0) {}
    int notify() override
    {
        // exchange lets only the first notification fault; later records, the emergency one naming
        // the fault among them, are queued without faulting again.
        if (!fired_.exchange(true))
            write_to_protected_page();
        return 0;
    }
    // Both overloads fault the same way, whichever one the queue calls.
    int notify(ACE_Event_Handler*, ACE_Reactor_Mask) override { return notify(); }

private:
    std::atomic<bool> fired_{false};
};

TEST_F(Workers, AFaultOrAnEscapingExceptionIsLoggedAtEmergencyAndEndsTheProcessWithCode1)
{
    struct Case {
        std::string worker;
        std::function<void(Action_Worker&)> action;
        std::string reason;
    };
    const Case cases[] = {
        {"faulty", [](Action_Worker&) { write_to_protected_page(); },
         "OS exception occured: ACCESS_VIOLATION"},
        {"dividing", [](Action_Worker&) { ::raise(SIGFPE); },
         "OS exception occured: FLT_INVALID_OPERATION"},
        {"thrower", [](Action_Worker&) { throw std::runtime_error("boom"); },
         "Uncaught exception: boom"},
        // The record that names the fault still reaches its file.
        {"logging",
         [](Action_Worker&) {
             // Static so that the strategy outlives the action while the queue still points to it.
             // The change happens in the death test's child process and leaves the parent's queue
             // alone.
             static Faulting_Notification faulting;
             log_forwarding_queue()->notification_strategy(&faulting);
             ACE_DEBUG((LM_INFO, "%s", "on its way to the logging service"));
         },
         "OS exception occured: ACCESS_VIOLATION"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.worker);
        // EXPECT_EXIT runs the block in a child process and matches its stderr against the
        // expected echo as a regular expression; the echo keeps the worker name and the reason but
        // drops the id and the method.
        EXPECT_EXIT(
            {
                Action_Worker worker(c.worker, c.action);
                worker.activate();
                worker.wait();
            },
            ::testing::ExitedWithCode(1), "EMERGENCY; " + c.worker + "; " + c.reason);
        // The child wrote the file in the shared directory; min keeps substr valid if the file is
        // short or missing.
        const std::string line = read_file(log_dir() / "emergency.log");
        EXPECT_EQ(line.substr(std::min<std::size_t>(26, line.size())),
                  "EMERGENCY; " + c.worker + "; tcp_client|test; Action_Worker::svc(); " +
                      c.reason + "\n");
        // Removed so that each case reads only its own line.
        fs::remove(log_dir() / "emergency.log");
    }
}

}  // namespace

}  // namespace tvx_worker_base_test

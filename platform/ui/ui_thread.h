#pragma once
// Worker threads in the manner of the component library, and window
// messages posted from any thread.

#include <QObject>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>

namespace ui {

// Created suspended; Start runs Execute on a thread of its own.  When
// Execute has ended, OnTerminate runs on the user-interface thread and the
// object is deleted after it.
class TThread {
public:
    TThread();
    virtual ~TThread();
    TThread(const TThread&) = delete;
    TThread& operator=(const TThread&) = delete;

    void Start();
    // Asks Execute to end; it polls Terminated.
    void Terminate() { terminated_ = true; }
    bool Terminated() const { return terminated_; }
    // Waits at most `timeout` for Execute to end; true when it has.
    bool WaitFor(std::chrono::milliseconds timeout);
    // Asks the thread to end and drops its handler: nothing of it runs on
    // the user-interface thread any more.  It still frees itself.
    void Abandon();

    std::function<void(TThread* Sender)> OnTerminate;

protected:
    virtual void Execute() = 0;

private:
    void finished();

    std::atomic<bool> terminated_{false};
    std::atomic<bool> abandoned_{false};
    std::mutex mutex_;
    std::condition_variable ended_;
    bool executeEnded_ = false;
    std::thread thread_;
};

struct TMessage {
    unsigned Msg = 0;
    std::uintptr_t WParam = 0;
    std::intptr_t LParam = 0;
};

// What receives posted messages: they arrive in the order posted, on the
// user-interface thread; none arrives once the receiver is gone.
class TMessageReceiver {
public:
    virtual ~TMessageReceiver() = default;
    virtual void Dispatch(TMessage& message) = 0;
};

// `window` must be a QObject that is also a TMessageReceiver.
void PostMessage(QObject* window, unsigned msg, std::uintptr_t wParam, std::intptr_t lParam);

} // namespace ui

#include "platform/ui/ui_thread.h"

#include "platform/ui/ui_application.h"

#include <QCoreApplication>
#include <QMetaObject>

namespace ui {

TThread::TThread() = default;

TThread::~TThread() {
    if (thread_.joinable())
        thread_.join();
}

void TThread::Start() {
    thread_ = std::thread([this] {
        try {
            Execute();
        } catch (...) {
            // An escaping exception would end the process; the handler sees
            // the thread's own record of how far it got.
        }
        finished();
    });
}

void TThread::finished() {
    {
        const std::lock_guard lock(mutex_);
        executeEnded_ = true;
    }
    ended_.notify_all();
    QCoreApplication* app = QCoreApplication::instance();
    if (!app)
        return;
    QMetaObject::invokeMethod(
        app,
        [this] {
            if (!abandoned_ && OnTerminate)
                Guarded(OnTerminate, this);
            delete this;
        },
        Qt::QueuedConnection);
}

bool TThread::WaitFor(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    return ended_.wait_for(lock, timeout, [this] { return executeEnded_; });
}

void TThread::Abandon() {
    abandoned_ = true;
    OnTerminate = nullptr;
    Terminate();
}

void PostMessage(QObject* window, unsigned msg, std::uintptr_t wParam, std::intptr_t lParam) {
    // The window is the call's context: Qt drops the call when it is gone.
    QMetaObject::invokeMethod(
        window,
        [window, msg, wParam, lParam] {
            if (auto* receiver = dynamic_cast<TMessageReceiver*>(window)) {
                TMessage message{msg, wParam, lParam};
                receiver->Dispatch(message);
            }
        },
        Qt::QueuedConnection);
}

} // namespace ui

#pragma once
// The application object and the error report.  No exception may cross the
// Qt event loop: handlers run through Guard(), which reports what they
// throw, and TApplication::notify reports whatever is left.

#include <QApplication>
#include <QKeyEvent>

#include <string>
#include <utility>

namespace ui {

// A window that sees the keys of its controls before they do (the forms'
// key preview); true from PreviewKey keeps the key from the control.
class TKeyPreviewer {
public:
    virtual ~TKeyPreviewer() = default;
    virtual bool PreviewKey(QKeyEvent* event) = 0;
};

// A key reaches the window's key preview as Qt delivers events: after every
// event filter of the application has seen it (a filter may take it), at
// the key's first receiver only, before that receiver's own filters.
class TApplication : public QApplication {
public:
    TApplication(int& argc, char** argv);
    bool notify(QObject* receiver, QEvent* event) override;

private:
    class KeyPreview;
    // The key being delivered and its first receiver, until it is previewed.
    struct Delivery {
        QObject* receiver = nullptr;
        QEvent* event = nullptr;
    };
    Delivery previewDue_;
};

// The application's error report: the text in an error message box.
void ShowException(const std::string& message);
// Reports the exception being handled; call only inside a catch block.
void HandleException();

// Runs f and reports anything it throws.
template <class F, class... Args>
void Guarded(F&& f, Args&&... args) {
    try {
        std::forward<F>(f)(std::forward<Args>(args)...);
    } catch (...) {
        HandleException();
    }
}

// Wraps a handler so that nothing it throws leaves it.
template <class F>
auto Guard(F f) {
    // The return type keeps the wrapper callable exactly where f is, so Qt
    // can match it against a signal's arguments.
    return [f = std::move(f)](auto&&... args) mutable
           -> decltype(std::declval<F&>()(std::forward<decltype(args)>(args)...), void()) {
        try {
            f(std::forward<decltype(args)>(args)...);
        } catch (...) {
            HandleException();
        }
    };
}

// QObject::connect with the handler wrapped by Guard.
template <class Sender, class Signal, class F>
QMetaObject::Connection Connect(Sender* sender, Signal signal, const QObject* context, F handler) {
    return QObject::connect(sender, signal, context, Guard(std::move(handler)));
}

}  // namespace ui

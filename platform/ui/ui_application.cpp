#include "platform/ui/ui_application.h"

#include "platform/ui/ui_services.h"

#include <QKeyEvent>
#include <QWidget>

#include <exception>
#include <iostream>

namespace ui {

// The application's first event filter, and so the last to see an event:
// the others have let the key through when it gets here.
class TApplication::KeyPreview : public QObject {
public:
    explicit KeyPreview(TApplication& application) : QObject(&application), application_(application) {}

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        Delivery& due = application_.previewDue_;
        if (event != due.event || watched != due.receiver) return false;
        // Once: Qt passes a key the receiver leaves up its parents.
        due = {};
        auto* window = dynamic_cast<TKeyPreviewer*>(static_cast<QWidget*>(watched)->window());
        if (!window || !window->PreviewKey(static_cast<QKeyEvent*>(event))) return false;
        event->accept();
        return true;
    }

private:
    TApplication& application_;
};

TApplication::TApplication(int& argc, char** argv) : QApplication(argc, argv) {
    installEventFilter(new KeyPreview(*this));
}

bool TApplication::notify(QObject* receiver, QEvent* event) {
    const bool key = (event->type() == QEvent::KeyPress || event->type() == QEvent::KeyRelease) &&
                     receiver->isWidgetType();
    // A key sent while another is delivered (from a preview, say) is
    // previewed on its own; the outer one's due preview comes back after.
    const Delivery outer = previewDue_;
    if (key) previewDue_ = {receiver, event};
    try {
        const bool done = QApplication::notify(receiver, event);
        if (key) previewDue_ = outer;
        return done;
    } catch (...) {
        if (key) previewDue_ = outer;
        HandleException();
        return false;
    }
}

void ShowException(const std::string& message) {
    try {
        Services().MessageBox(message, "Error", mtError, mbOK);
    } catch (...) {
        // The report itself must never throw into the event loop.
        std::cerr << "Error: " << message << '\n';
    }
}

void HandleException() {
    std::string message;
    try {
        throw;
    } catch (const std::exception& e) {
        message = e.what();
    } catch (...) {
        message = "Unknown exception";
    }
    ShowException(message);
}

}  // namespace ui

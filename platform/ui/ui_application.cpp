#include "platform/ui/ui_application.h"

#include "platform/ui/ui_services.h"

#include <QKeyEvent>
#include <QWidget>

#include <exception>
#include <iostream>

namespace ui {

TApplication::TApplication(int& argc, char** argv) : QApplication(argc, argv) {}

bool TApplication::notify(QObject* receiver, QEvent* event) {
    try {
        // Here a key has its first receiver; Qt then passes it up the parents.
        if ((event->type() == QEvent::KeyPress || event->type() == QEvent::KeyRelease) && receiver->isWidgetType())
            if (auto* window = dynamic_cast<TKeyPreviewer*>(static_cast<QWidget*>(receiver)->window()))
                if (window->PreviewKey(static_cast<QKeyEvent*>(event))) return true;
        return QApplication::notify(receiver, event);
    } catch (...) {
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

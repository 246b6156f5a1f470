#include "platform/ui/ui_application.h"

#include "platform/ui/ui_services.h"

#include <exception>
#include <iostream>

namespace ui {

TApplication::TApplication(int& argc, char** argv) : QApplication(argc, argv) {}

bool TApplication::notify(QObject* receiver, QEvent* event) {
    try {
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

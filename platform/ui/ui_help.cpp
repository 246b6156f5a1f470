#include "platform/ui/ui_help.h"

#include "platform/ui/ui_dialogs.h"
#include "platform/ui/ui_forms.h"
#include "platform/ui/ui_services.h"
#include "utils/convert.h"

#include <QApplication>
#include <QPointer>
#include <QShortcut>
#include <QTextBrowser>
#include <QUrl>

#include <filesystem>
#include <system_error>

namespace ui {

namespace {
std::string& help_file() {
    static std::string file;
    return file;
}
// Where the desktop has no viewer (a server, a minimal desktop) the page is
// shown by the program itself; one window, brought forward for each call.
QPointer<QTextBrowser>& help_window() {
    static QPointer<QTextBrowser> window;
    return window;
}

void show_in_program(const std::string& page) {
    QPointer<QTextBrowser>& window = help_window();
    if (!window) {
        window = new QTextBrowser;
        window->setObjectName("HelpBrowser");
        window->setAttribute(Qt::WA_DeleteOnClose);
        // Left open, it must not keep the program running once the program's
        // own windows are closed.
        window->setAttribute(Qt::WA_QuitOnClose, false);
        // On the screen the program shows on, inside its available area,
        // placed as the dialogues are.
        if (QScreen* screen = ScreenOf(*window)) window->setScreen(screen);
        PlaceWindow(*window, QSize(720, 640).boundedTo(ClientRoom(*window)));
        // Escape closes it, as it closes the dialogues.
        QObject::connect(new QShortcut(QKeySequence(Qt::Key_Escape), window), &QShortcut::activated, window,
                         &QWidget::close);
    }
    window->setSource(QUrl::fromLocalFile(QString::fromStdString(page)));
    window->setWindowTitle(window->documentTitle().isEmpty() ? QStringLiteral("Help") : window->documentTitle());
    window->show();
    window->raise();
    window->activateWindow();
}
}  // namespace

void SetHelpFile(const std::string& file) {
    help_file() = Convert::to_slashes(file);
}

const std::string& HelpFile() { return help_file(); }

std::string HelpPage(const std::string& file, int context) {
    std::string folder = Convert::to_slashes(file);
    const auto slash = folder.rfind('/');
    const auto dot = folder.rfind('.');
    if (dot != std::string::npos && (slash == std::string::npos || dot > slash)) folder.erase(dot);
    return folder + "/" + std::to_string(context) + ".html";
}

bool HelpContext(int context) {
    const std::string page = HelpPage(HelpFile(), context);
    std::error_code error;
    if (!std::filesystem::is_regular_file(page, error)) {
        ErrorBox("Cannot open the help page '" + page + "'", "Error");
        return false;
    }
    if (!Services().OpenWithViewer(page)) show_in_program(page);
    return true;
}

void CloseHelp() { delete help_window().data(); }

}  // namespace ui

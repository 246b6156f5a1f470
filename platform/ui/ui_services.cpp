/*
 * Implements the desktop services with modal Qt dialogues parented to the active window, and keeps
 * the process-wide service object. Services returns an installed replacement when there is one and
 * a static QtUiServices otherwise. SetServices swaps the installed one under a mutex and returns
 * the old one.
 */
#include "platform/ui/ui_services.h"

#include "platform/ui/ui_dialogs.h"

#include <QApplication>
#include <QDesktopServices>
#include <QFileDialog>
#include <QFileInfo>
#include <QInputDialog>
#include <QMessageBox>
#include <QUrl>

#include <mutex>

namespace ui {

namespace {

std::mutex servicesMutex;
std::unique_ptr<TUiServices> installedUiServices;

// mtCustom maps to no icon.
QMessageBox::Icon IconOf(TMsgDlgType type) {
    switch (type) {
    case mtWarning: return QMessageBox::Warning;
    case mtError: return QMessageBox::Critical;
    case mtInformation: return QMessageBox::Information;
    case mtConfirmation: return QMessageBox::Question;
    case mtCustom: break;
    }
    return QMessageBox::NoIcon;
}

// "Text files|*.txt|All|*" as Qt's "Text files (*.txt);;All (*)".
QString QtFilter(const std::string& filter) {
    // Parts go in description and pattern pairs, and an odd last part is dropped. A ";" between
    // patterns becomes a space, Qt's pattern separator, so "*.c;*.h" gives "(*.c *.h)".
    const QStringList parts = QString::fromStdString(filter).split('|');
    QStringList out;
    for (qsizetype i = 0; i + 1 < parts.size(); i += 2)
        out << parts[i] + " (" + QString(parts[i + 1]).replace(';', ' ') + ")";
    return out.join(";;");
}

}  // namespace

TModalResult QtUiServices::MessageBox(const std::string& text, const std::string& caption,
                                      TMsgDlgType type, TMsgDlgButtons buttons) {
    // The box starts with no buttons, so only the requested ones are added below.
    TMessageBox box(IconOf(type), QString::fromStdString(caption), QString::fromStdString(text),
                    QMessageBox::NoButton, QApplication::activeWindow());
    if (buttons & mbOK) box.addButton(QMessageBox::Ok);
    if (buttons & mbYes) box.addButton(QMessageBox::Yes);
    if (buttons & mbNo) box.addButton(QMessageBox::No);
    if (buttons & mbCancel) box.addButton(QMessageBox::Cancel);
    // With no buttons asked for, an OK button is added so the box can still be closed.
    if (buttons == 0) box.addButton(QMessageBox::Ok);
    switch (box.exec()) {
    case QMessageBox::Ok: return mrOk;
    case QMessageBox::Yes: return mrYes;
    case QMessageBox::No: return mrNo;
    // Any other result, Cancel among them, counts as mrCancel.
    default: return mrCancel;
    }
}

void QtUiServices::Beep() { QApplication::beep(); }

bool QtUiServices::InputQuery(const std::string& caption, const std::string& prompt,
                              std::string& value) {
    QInputDialog dialog(QApplication::activeWindow());
    dialog.setWindowTitle(QString::fromStdString(caption));
    dialog.setLabelText(QString::fromStdString(prompt));
    dialog.setTextValue(QString::fromStdString(value));
    // Placed as the program's dialogues are: Qt's own placement guesses the
    // frame and takes the screen the dialogue was made on.
    dialog.adjustSize();
    // The dialogue is sized to its contents first, then capped by ClientRoom before PlaceWindow
    // positions it.
    PlaceWindow(dialog, dialog.size().boundedTo(ClientRoom(dialog)));
    if (dialog.exec() != QDialog::Accepted) return false;
    value = dialog.textValue().toStdString();
    return true;
}

bool QtUiServices::SaveDialog(const TSaveRequest& request, std::string& fileName) {
    QFileDialog dialog(QApplication::activeWindow(), QString::fromStdString(request.Title));
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setNameFilter(QtFilter(request.Filter));
    dialog.setDefaultSuffix(QString::fromStdString(request.DefaultExt));
    dialog.selectFile(QString::fromStdString(request.FileName));
    // A confirmed dialogue with no selected file is taken as cancelled.
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return false;
    fileName = dialog.selectedFiles().front().toStdString();
    return true;
}

bool QtUiServices::OpenWithViewer(const std::string& path) {
    // A relative path is made absolute against the current directory before it becomes a file URL.
    return QDesktopServices::openUrl(QUrl::fromLocalFile(QFileInfo(QString::fromStdString(path)).absoluteFilePath()));
}

TUiServices& Services() {
    // Made on the first call and kept until exit; the lock guards only the read of the installed
    // pointer.
    static QtUiServices qtServices;
    std::lock_guard lock(servicesMutex);
    if (installedUiServices) return *installedUiServices;
    return qtServices;
}

std::unique_ptr<TUiServices> SetServices(std::unique_ptr<TUiServices> services) {
    std::lock_guard lock(servicesMutex);
    std::swap(installedUiServices, services);
    // After the swap, services holds the replaced object, or null when the Qt default was in
    // force.
    return services;
}

}  // namespace ui

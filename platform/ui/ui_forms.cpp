#include "platform/ui/ui_forms.h"

#include <QAbstractSpinBox>
#include <QApplication>
#include <QComboBox>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTextEdit>

namespace ui {

TForm::TForm(QWidget* parent) : TWinControl(parent) {}

TModalResult TForm::ShowModal() {
    modalResult_ = mrNone;
    exec();
    return modalResult_;
}

void TForm::SetModalResult(TModalResult result) {
    if (result == mrNone) return;
    done(result);
}

void TForm::done(int result) {
    modalResult_ = result == QDialog::Rejected ? mrCancel : result;
    QDialog::done(modalResult_);
}

void TForm::SetSizeToolWin() {
    setWindowFlags(Qt::Tool | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
    setSizeGripEnabled(true);
}

bool TForm::PreviewKey(QKeyEvent* event) {
    if (!KeyPreview) return false;
    const bool press = event->type() == QEvent::KeyPress;
    if (const TKeyEvent& handler = press ? OnKeyDown : OnKeyUp) {
        int code = VirtualKeyOf(event->key());
        Guarded(handler, this, code, ShiftStateOf(event->modifiers()));
        if (code == 0) return true;
    }
    const QString text = event->text();
    if (!press || !OnKeyPress || text.size() != 1 || text[0].toLatin1() == 0) return false;
    char key = text[0].toLatin1();
    Guarded(OnKeyPress, this, key);
    return key == 0;
}

void TForm::keyPressEvent(QKeyEvent* event) {
    // Escape closes a form only through its own handlers or buttons.
    if (event->key() == Qt::Key_Escape) return;
    TWinControl::keyPressEvent(event);
}

bool TextEntryHasFocus(const QWidget* window) {
    const QWidget* focus = QApplication::focusWidget();
    if (!focus || !window || focus->window() != window) return false;
    if (const auto* combo = qobject_cast<const QComboBox*>(focus)) return combo->isEditable();
    if (const auto* text = qobject_cast<const QTextEdit*>(focus)) return !text->isReadOnly();
    if (const auto* text = qobject_cast<const QPlainTextEdit*>(focus)) return !text->isReadOnly();
    if (const auto* line = qobject_cast<const QLineEdit*>(focus)) return !line->isReadOnly();
    if (const auto* spin = qobject_cast<const QAbstractSpinBox*>(focus)) return !spin->isReadOnly();
    return false;
}

QKeySequence ShortCut(char key, TShiftState shift) {
    int code = key;
    if (shift & ssCtrl) code |= Qt::CTRL;
    if (shift & ssAlt) code |= Qt::ALT;
    if (shift & ssShift) code |= Qt::SHIFT;
    return QKeySequence(code);
}

TAction::TAction(TActionList* list, const std::string& name) : QAction(list), list_(list) {
    setObjectName(QString::fromStdString(name));
    setShortcutContext(Qt::WindowShortcut);
    list->window_->addAction(this);
    list->actions_.push_back(this);
    connect(this, &QAction::triggered, this, [this] { Execute(); });
}

bool TAction::Execute() {
    if (list_->State != asNormal || !OnExecute) return false;
    Guarded(OnExecute, this);
    return true;
}

TActionList::TActionList(QWidget* window) : QObject(window), window_(window) {}

TBalloonHint::TBalloonHint(QObject* parent) : QObject(parent), window_(new QLabel) {
    window_->setWindowFlags(Qt::ToolTip);
    window_->setTextFormat(Qt::PlainText);
    window_->setMargin(6);
    window_->setFrameShape(QFrame::Box);
    showTimer_.setSingleShot(true);
    hideTimer_.setSingleShot(true);
    connect(&showTimer_, &QTimer::timeout, this, [this] {
        window_->setText(QString::fromStdString(Title + "\n" + Description));
        window_->adjustSize();
        window_->move(at_);
        window_->show();
        if (HideAfter >= 0) hideTimer_.start(HideAfter);
    });
    connect(&hideTimer_, &QTimer::timeout, this, [this] { HideHint(); });
}

TBalloonHint::~TBalloonHint() { delete window_; }

void TBalloonHint::ShowHint(QPoint screenPoint) {
    HideHint();
    at_ = screenPoint;
    showTimer_.start(std::max(Delay, 0));
}

void TBalloonHint::HideHint() {
    showTimer_.stop();
    hideTimer_.stop();
    window_->hide();
}

bool TBalloonHint::Showing() const { return window_->isVisible(); }

bool ConfirmOk(const std::string& text, const std::string& caption) {
    return Services().MessageBox(text, caption, mtConfirmation, mbOK | mbCancel) == mrOk;
}

void ErrorBox(const std::string& text, const std::string& caption) {
    Services().MessageBox(text, caption, mtError, mbOK);
}

void ShowMessage(const std::string& text) {
    Services().MessageBox(text, QApplication::applicationName().toStdString(), mtInformation, mbOK);
}

bool InputQuery(const std::string& caption, const std::string& prompt, std::string& value) {
    return Services().InputQuery(caption, prompt, value);
}

bool PromptForSave(const TSaveRequest& request, std::string& fileName) {
    return Services().SaveDialog(request, fileName);
}

void Beep() { Services().Beep(); }

std::string LoadStr(int) { return {}; }

}  // namespace ui

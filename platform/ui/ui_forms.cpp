#include "platform/ui/ui_forms.h"

#include <QAbstractSpinBox>
#include <QApplication>
#include <QComboBox>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTextEdit>

#include <algorithm>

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
    // With Alt alone a letter opens a menu or presses a control: it types nothing.
    if ((event->modifiers() & (Qt::AltModifier | Qt::ControlModifier)) == Qt::AltModifier) return false;
    char key = text[0].toLatin1();
    Guarded(OnKeyPress, this, key);
    return key == 0;
}

void TForm::keyPressEvent(QKeyEvent* event) {
    // Escape closes a form only through its own handlers or buttons.
    if (event->key() == Qt::Key_Escape) return;
    TWinControl::keyPressEvent(event);
}

bool TForm::focusNextPrevChild(bool next) {
    // A form docked into another window is part of that window's order.
    if (!isWindow()) return TWinControl::focusNextPrevChild(next);
    const std::vector<QWidget*> stops = LayoutTabOrder(*this);
    if (stops.empty()) return TWinControl::focusNextPrevChild(next);
    // The stop holding the focus: the focused control, or the one it is part
    // of (a list's viewport).
    auto at = stops.end();
    for (const QWidget* w = focusWidget(); w && w != this && at == stops.end(); w = w->parentWidget())
        at = std::find(stops.begin(), stops.end(), w);
    const auto count = static_cast<std::ptrdiff_t>(stops.size());
    std::ptrdiff_t to = next ? 0 : count - 1;
    if (at != stops.end()) to = ((at - stops.begin()) + (next ? 1 : count - 1)) % count;
    stops[static_cast<std::size_t>(to)]->setFocus(next ? Qt::TabFocusReason : Qt::BacktabFocusReason);
    return true;
}

namespace {

struct TabUnit {
    QRect box;
    std::vector<QWidget*> stops;  // the unit's own stop first, then its controls'
};

// Splits units into bands that no unit crosses: rows (by top and bottom) or
// columns (by left and right), each in order.
std::vector<std::vector<TabUnit>> TabBands(std::vector<TabUnit> units, bool rows) {
    const auto start = [rows](const TabUnit& u) { return rows ? u.box.top() : u.box.left(); };
    const auto end = [rows](const TabUnit& u) { return rows ? u.box.bottom() : u.box.right(); };
    std::stable_sort(units.begin(), units.end(),
                     [&](const TabUnit& a, const TabUnit& b) { return start(a) < start(b); });
    std::vector<std::vector<TabUnit>> bands;
    int reach = 0;
    for (TabUnit& unit : units) {
        if (bands.empty() || start(unit) > reach) {
            bands.emplace_back();
            reach = end(unit);
        }
        reach = std::max(reach, end(unit));
        bands.back().push_back(std::move(unit));
    }
    return bands;
}

void OrderTabUnits(std::vector<TabUnit> units, std::vector<QWidget*>& out) {
    if (units.size() > 1) {
        for (const bool rows : {true, false}) {
            std::vector<std::vector<TabUnit>> bands = TabBands(units, rows);
            if (bands.size() < 2) continue;
            for (std::vector<TabUnit>& band : bands) OrderTabUnits(std::move(band), out);
            return;
        }
        // Lying over one another every way (the pages of a tab control):
        // by their top left corner, else in the order they were made.
        std::stable_sort(units.begin(), units.end(), [](const TabUnit& a, const TabUnit& b) {
            return std::pair(a.box.top(), a.box.left()) < std::pair(b.box.top(), b.box.left());
        });
    }
    for (const TabUnit& unit : units) out.insert(out.end(), unit.stops.begin(), unit.stops.end());
}

bool IsTabStop(const QWidget& widget) {
    // A control standing in for another (a spin box for its edit) is reached
    // as the other.
    return !widget.focusProxy() && widget.isEnabled() && (widget.focusPolicy() & Qt::TabFocus) == Qt::TabFocus;
}

// The stops among the children of `parent`, in reading order.
std::vector<QWidget*> ChildTabStops(const QWidget& parent, const QWidget& window) {
    std::vector<TabUnit> units;
    for (QObject* child : parent.children()) {
        if (!child->isWidgetType()) continue;
        auto* widget = static_cast<QWidget*>(child);
        if (widget->isWindow() || !widget->isVisibleTo(&window)) continue;
        TabUnit unit{widget->geometry(), {}};
        if (IsTabStop(*widget)) unit.stops.push_back(widget);
        const std::vector<QWidget*> inner = ChildTabStops(*widget, window);
        unit.stops.insert(unit.stops.end(), inner.begin(), inner.end());
        // What has no stop takes part all the same: the columns of a form
        // are told by what stands in them, controls or not.
        units.push_back(std::move(unit));
    }
    std::vector<QWidget*> stops;
    OrderTabUnits(std::move(units), stops);
    return stops;
}

}  // namespace

std::vector<QWidget*> LayoutTabOrder(const QWidget& window) { return ChildTabStops(window, window); }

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

/*
 * Qt widgets with the event properties the forms use: each control connects its Qt signals to
 * handlers such as OnClick or OnChange through Fire and adds behaviour Qt lacks. Two helpers watch
 * the whole application through event filters: the status bar shows hints for entered widgets, and
 * MenuLetters routes Alt-letters. The status bar removes its filter in its destructor. The speed
 * button and the menu item keep their own check state; their click handlers undo Qt's toggle under
 * a signal blocker and then apply their own rule. Radio buttons keep one tab stop among their
 * siblings.
 */
#include "platform/ui/ui_stdctrls.h"

#include <QApplication>
#include <QDialog>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QTabBar>
#include <QVBoxLayout>

#include <algorithm>

namespace ui {

// ---------------------------------------------------------------- status bar

TStatusBar::TStatusBar(QWidget* parent) : TWinControl(parent) { qApp->installEventFilter(this); }

// Removes the application filter the constructor installed, so no further events reach this object
// once it is gone.
TStatusBar::~TStatusBar() { qApp->removeEventFilter(this); }

bool TStatusBar::eventFilter(QObject* watched, QEvent* event) {
    // While AutoHint is set, every widget the mouse enters, in any window, puts its long hint in
    // the bar; returning false lets the event go on.
    if (AutoHint && event->type() == QEvent::Enter && watched->isWidgetType())
        showMessage(QString::fromStdString(LongHintOf(static_cast<QWidget*>(watched))));
    return false;
}

// ---------------------------------------------------------------- panels

TPanel::TPanel(QWidget* parent) : TWinControl(parent), caption_(new QLabel(this)) {
    setFrameShape(QFrame::Panel);
    setFrameShadow(QFrame::Raised);
    auto* layout = new QVBoxLayout(this);
    // A one-pixel margin keeps the raised frame clear of the centred caption.
    layout->setContentsMargins(1, 1, 1, 1);
    layout->addWidget(caption_, 0, Qt::AlignCenter);
}

void TPanel::SetCaption(const std::string& caption) {
    // The raw caption, ampersands included, is kept, while the label shows it as ShownCaption
    // resolves it.
    captionText_ = caption;
    caption_->setText(ShownCaption(caption));
}

void TPanel::mouseDoubleClickEvent(QMouseEvent*) { Fire(OnDblClick, this); }

void TGroupBox::mouseDoubleClickEvent(QMouseEvent*) { Fire(OnDblClick, this); }

TSplitter::TSplitter(Qt::Orientation orientation, QWidget* parent) : TWinControl(parent) {
    setOrientation(orientation);
    // Panes cannot be dragged down to nothing, and each move of the handle fires OnMoved.
    setChildrenCollapsible(false);
    connect(this, &QSplitter::splitterMoved, this, [this](int, int) { Fire(OnMoved, this); });
}

void TSplitter::SetMinSize(int pixels) {
    minSize_ = pixels;
    // The minimum is set only along the splitter's direction (width when horizontal, height when
    // vertical) on each pane present; AddPane applies it again so new panes get it too.
    for (int i = 0; i < count(); ++i)
        if (orientation() == Qt::Horizontal)
            widget(i)->setMinimumWidth(pixels);
        else
            widget(i)->setMinimumHeight(pixels);
}

void TSplitter::AddPane(QWidget* pane) {
    addWidget(pane);
    SetMinSize(minSize_);
}

namespace {

// Lies over the viewport and its children; the mouse goes through it.
class FocusFrameCover : public QWidget {
public:
    FocusFrameCover(QWidget& control, QWidget* viewport) : QWidget(viewport), control_(control) {
        // Transparent to the mouse and never focused, so clicks reach the controls below while it
        // paints control's focus frame over them.
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setFocusPolicy(Qt::NoFocus);
        setGeometry(viewport->rect());
    }

protected:
    void paintEvent(QPaintEvent*) override { PaintFocusFrame(control_, *this); }

private:
    QWidget& control_;
};

}  // namespace

TScrollBox::TScrollBox(QWidget* parent) : TFocusControl(parent) {
    setWidget(new QWidget);
    // The content keeps its own size, which Realign sets from its children.
    setWidgetResizable(false);
    widget()->installEventFilter(this);
    focusFrame_ = new FocusFrameCover(*this, viewport());
    // Raised above the content widget so the frame is painted on top.
    focusFrame_->raise();
    viewport()->installEventFilter(this);
}

void TScrollBox::Realign() {
    // Children not shown yet count too: they are placed to be shown.
    int right = 0, bottom = 0;
    // Only direct children count. geometry().right() is inclusive, so one is added: a child at x
    // 10 and 50 wide ends at 60.
    for (const QWidget* child : widget()->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
        right = std::max(right, child->geometry().right() + 1);
        bottom = std::max(bottom, child->geometry().bottom() + 1);
    }
    // The content is at least as wide as the viewport, and its height is the children's lowest
    // bottom.
    widget()->resize(std::max(viewport()->width(), right), bottom);
    // The ranges follow at once, so a position can be set right after.
    verticalScrollBar()->setRange(0, std::max(0, bottom - viewport()->height()));
    verticalScrollBar()->setPageStep(viewport()->height());
    horizontalScrollBar()->setRange(0, std::max(0, right - viewport()->width()));
    horizontalScrollBar()->setPageStep(viewport()->width());
}

bool TScrollBox::eventFilter(QObject* watched, QEvent* event) {
    // Adding a child to the content, or removing one, runs Realign again.
    if (watched == widget() && (event->type() == QEvent::ChildAdded || event->type() == QEvent::ChildRemoved))
        Realign();
    // The cover keeps the viewport's size.
    if (watched == viewport() && event->type() == QEvent::Resize) focusFrame_->setGeometry(viewport()->rect());
    // The scroll area's own filter: its ranges follow a resize of the content.
    return QScrollArea::eventFilter(watched, event);
}

// ---------------------------------------------------------------- inputs

TScrollBar::TScrollBar(QWidget* parent, Qt::Orientation orientation) : TFocusControl(parent) {
    setOrientation(orientation);
    // The range is 0 to 100 until SetParams sets another.
    setRange(0, 100);
    // Qt's scroll bars take no focus, as those of scroll areas need none; a
    // bar of its own is a control whose keys the user reaches by a click or Tab.
    setFocusPolicy(Qt::StrongFocus);
    connect(this, &QScrollBar::valueChanged, this, [this](int) { Fire(OnChange, this); });
}

void TScrollBar::keyPressEvent(QKeyEvent* event) {
    // A horizontal scroll bar inverts its controls so that Page Down and the
    // wheel step forward, and so also Left and Right, which then step
    // backward: the arrows are taken here the way they point, with a
    // modifier too (the keypad's arrows carry one).
    const bool arrow = event->key() == Qt::Key_Left || event->key() == Qt::Key_Right;
    if (orientation() != Qt::Horizontal || !arrow) {
        QScrollBar::keyPressEvent(event);
        return;
    }
    // Right steps forward in a left-to-right layout, and Left in a right-to-left one.
    const bool forward = (event->key() == Qt::Key_Right) != isRightToLeft();
    triggerAction(forward ? QAbstractSlider::SliderSingleStepAdd : QAbstractSlider::SliderSingleStepSub);
    // Accepted so the key goes no further.
    event->accept();
}

void TScrollBar::SetParams(int position, int min, int max) {
    // One change event at most, for the final position.
    const int before = value();
    {
        // valueChanged stays blocked while both calls run, because setRange may already clamp the
        // value. 50 with SetParams(50, 0, 40) ends at 40 and gives one OnChange, and a value that
        // ends where it began gives none.
        const QSignalBlocker block(this);
        setRange(min, max);
        setValue(position);
    }
    if (value() != before) Fire(OnChange, this);
}

TComboBox::TComboBox(QWidget* parent) : TFocusControl(parent) {
    setEditable(false);
    // activated comes only from the user's choice, so setting the index in code fires no OnChange.
    connect(this, &QComboBox::activated, this, [this](int) { Fire(OnChange, this); });
}

TCheckBox::TCheckBox(QWidget* parent) : TFocusControl(parent) {
    // toggled also comes when the state is set in code, so OnClick fires then too.
    connect(this, &QCheckBox::toggled, this, [this](bool) { Fire(OnClick, this); });
}

namespace {

// The choices that go together with `button`: Qt's own rule, the
// auto-exclusive radio buttons on one parent.
std::vector<QRadioButton*> radio_choices(const QWidget& button) {
    std::vector<QRadioButton*> choices;
    // The set includes the button itself when it is auto-exclusive.
    if (const QWidget* parent = button.parentWidget())
        for (auto* choice : parent->findChildren<QRadioButton*>(Qt::FindDirectChildrenOnly))
            if (choice->autoExclusive()) choices.push_back(choice);
    return choices;
}

void place_radio_tab_stop(const QWidget& button) {
    const std::vector<QRadioButton*> choices = radio_choices(button);
    if (choices.empty()) return;
    const auto chosen = std::find_if(choices.begin(), choices.end(), [](QRadioButton* c) { return c->isChecked(); });
    // The checked choice, or the first when none is checked, keeps Tab focus. The others lose only
    // the Tab bit and keep the rest of their focus policy, so Tab enters the group once.
    const QRadioButton* stop = chosen != choices.end() ? *chosen : choices.front();
    for (QRadioButton* choice : choices) {
        const Qt::FocusPolicy policy = choice->focusPolicy();
        choice->setFocusPolicy(choice == stop ? Qt::FocusPolicy(policy | Qt::TabFocus)
                                              : Qt::FocusPolicy(policy & ~Qt::TabFocus));
    }
}

}  // namespace

TRadioButton::TRadioButton(QWidget* parent) : TFocusControl(parent) {
    connect(this, &QRadioButton::toggled, this, [this](bool on) {
        // Turning off and turning on both move the tab stop, but only the button turned on fires
        // OnClick.
        place_radio_tab_stop(*this);
        if (on) Fire(OnClick, this);
    });
    place_radio_tab_stop(*this);
}

void TRadioButton::focusInEvent(QFocusEvent* event) {
    TFocusControl::focusInEvent(event);
    place_radio_tab_stop(*this);
}

// The grid belongs to the group, and PlaceButtons takes it back from layout().
TRadioGroup::TRadioGroup(QWidget* parent) : TWinControl(parent) { new QGridLayout(this); }

void TRadioGroup::AddItem(const std::string& caption) {
    // A choice shows the focus as a radio button of its own does.
    auto* button = new TRadioButton(this);
    button->setText(QString::fromStdString(caption));
    buttons_.push_back(button);
    PlaceButtons();
    // When a choice is turned on, the group fires its own OnClick with itself as sender.
    connect(button, &QRadioButton::toggled, this, [this](bool on) {
        if (on) Fire(OnClick, this);
    });
}

void TRadioGroup::SetColumns(int columns) {
    // At least one column.
    columns_ = std::max(columns, 1);
    PlaceButtons();
}

void TRadioGroup::PlaceButtons() {
    auto* grid = static_cast<QGridLayout*>(layout());
    // All buttons are taken out first, so each is placed afresh for the column count.
    for (QRadioButton* button : buttons_) grid->removeWidget(button);
    const int count = ItemCount();
    const int rows = (count + columns_ - 1) / columns_;
    // Items fill the columns top to bottom: 5 items in 2 columns give 3 rows, with items 0 to 2 in
    // the first column and 3 and 4 in the second. With no items rows is 0, and the loop does not
    // run.
    for (int i = 0; i < count; ++i) grid->addWidget(buttons_[i], i % rows, i / rows);
}

int TRadioGroup::ItemIndex() const {
    for (std::size_t i = 0; i < buttons_.size(); ++i)
        if (buttons_[i]->isChecked()) return static_cast<int>(i);
    return -1;
}

void TRadioGroup::SetItemIndex(int index) {
    if (index >= 0 && index < ItemCount()) {
        // Checking one button unchecks the rest through auto-exclusion.
        buttons_[index]->setChecked(true);
    } else {
        for (QRadioButton* button : buttons_) {
            // A checked auto-exclusive button refuses to be unchecked, so exclusion is turned off
            // for each button while it is cleared; an index out of range clears all.
            button->setAutoExclusive(false);
            button->setChecked(false);
            button->setAutoExclusive(true);
        }
    }
}

TSpeedButton::TSpeedButton(QWidget* parent) : TFocusControl(parent) {
    setCheckable(true);
    setAutoRaise(true);
    // The group rule is ours, not Qt's toggle.
    connect(this, &QToolButton::clicked, this, [this] {
        const QSignalBlocker block(this);
        // clicked comes after Qt has toggled the button, so the toggle is reversed without signals
        // and Click alone decides the state.
        setChecked(!isChecked());  // undo Qt's own toggle
        Click();
    });
}

void TSpeedButton::SetDown(bool down) {
    // Going down releases every sibling speed button with the same non-zero GroupIndex.
    if (down && GroupIndex != 0 && parentWidget())
        for (auto* other : parentWidget()->findChildren<TSpeedButton*>(Qt::FindDirectChildrenOnly))
            if (other != this && other->GroupIndex == GroupIndex) other->setChecked(false);
    // A button with GroupIndex 0 never stays down.
    setChecked(down && GroupIndex != 0);
}

void TSpeedButton::Click() {
    // In a group a click puts the button down, and a button already down comes up only when
    // AllowAllUp is set. OnClick fires either way, also for GroupIndex 0.
    if (GroupIndex != 0) SetDown(Down() && AllowAllUp ? false : true);
    Fire(OnClick, this);
}

TButton::TButton(QWidget* parent) : TFocusControl(parent) {
    connect(this, &QPushButton::clicked, this, [this] { Click(); });
}

void TButton::Click() {
    Fire(OnClick, this);
    // OnClick runs first; then a non-zero ModalResult closes the button's window with that result
    // when the window is a QDialog.
    if (ModalResult != 0)
        if (auto* dialog = qobject_cast<QDialog*>(window())) dialog->done(ModalResult);
}

// ---------------------------------------------------------------- texts

QString ShownCaption(const std::string& caption) {
    QString shown;
    const QString text = QString::fromStdString(caption);
    for (qsizetype i = 0; i < text.size(); ++i) {
        // An "&" is dropped and the character after it is kept, so "&&" gives one "&" and a final
        // lone "&" disappears: "&Save && Close" shows "Save & Close".
        if (text[i] == '&' && i + 1 < text.size()) ++i;
        else if (text[i] == '&') continue;
        shown += text[i];
    }
    return shown;
}

// Plain text, so markup in a caption is shown as written.
TLabel::TLabel(QWidget* parent) : TWinControl(parent) { setTextFormat(Qt::PlainText); }

void TLabel::SetCaption(const std::string& caption) {
    caption_ = caption;
    setText(ShownCaption(caption));
}

void TLabel::SetAlignment(TAlignment alignment) {
    const Qt::Alignment h = alignment == taRightJustify ? Qt::AlignRight
                            : alignment == taCenter     ? Qt::AlignHCenter
                                                        : Qt::AlignLeft;
    // Always top-aligned; only the horizontal alignment follows the setting.
    setAlignment(h | Qt::AlignTop);
}

void TLabel::mousePressEvent(QMouseEvent* event) {
    // Only a left press arms OnClick, and the release must come inside the label to fire it.
    if (event->button() == Qt::LeftButton) pressed_ = true;
}

void TLabel::mouseReleaseEvent(QMouseEvent* event) {
    const QPoint p = event->position().toPoint();
    if (event->button() == Qt::LeftButton && pressed_ && rect().contains(p)) Fire(OnClick, this);
    pressed_ = false;
    // Buttons other than right and middle count as left.
    const TMouseButton button = event->button() == Qt::RightButton    ? mbRight
                                : event->button() == Qt::MiddleButton ? mbMiddle
                                                                      : mbLeft;
    // OnMouseUp fires for every release, in the label's coordinates, whether or not OnClick fired.
    Fire(OnMouseUp, this, button, ShiftStateOf(event->modifiers(), event->buttons()), p.x(), p.y());
}

void TLabel::mouseDoubleClickEvent(QMouseEvent* event) {
    // Arms the click again, so the release after a left double-click also fires OnClick.
    pressed_ = event->button() == Qt::LeftButton;
    Fire(OnDblClick, this);
}

TEdit::TEdit(QWidget* parent) : TFocusControl(parent) {
    // textEdited comes only from typing; SetText calls Change itself, so text set in code fires
    // OnChange as well.
    connect(this, &QLineEdit::textEdited, this, [this](const QString&) { Guarded([this] { Change(); }); });
}

void TEdit::SetText(const std::string& text) {
    setText(QString::fromStdString(text));
    Change();
}

void TEdit::Change() {
    if (OnChange) OnChange(this);
}

// The label is a sibling under the edit's parent, so it can stand outside the edit; the destructor
// deletes it.
TLabeledEdit::TLabeledEdit(QWidget* parent) : TEdit(parent), label_(new QLabel(parent)) {}

TLabeledEdit::~TLabeledEdit() { delete label_.data(); }

void TLabeledEdit::SetLabelPosition(TLabelPosition position) {
    position_ = position;
    PlaceLabel();
}

void TLabeledEdit::PlaceLabel() {
    // If the label is already gone, nothing is placed.
    if (!label_) return;
    label_->adjustSize();
    // To the left, the label sits 3 pixels off and vertically centred on the edit; otherwise it
    // sits 3 pixels above the edit's left edge.
    if (position_ == lpLeft)
        label_->move(x() - label_->width() - 3, y() + (height() - label_->height()) / 2);
    else
        label_->move(x(), y() - label_->height() - 3);
}

void TLabeledEdit::moveEvent(QMoveEvent* event) {
    TEdit::moveEvent(event);
    // The label follows every move of the edit, and showEvent places it again when shown.
    PlaceLabel();
}

void TLabeledEdit::showEvent(QShowEvent* event) {
    TEdit::showEvent(event);
    PlaceLabel();
}

TMemo::TMemo(QWidget* parent) : TFocusControl(parent) {}

// An empty document still holds one block, so empty text counts as 0 lines rather than 1.
int TMemo::LineCount() const { return toPlainText().isEmpty() ? 0 : document()->blockCount(); }

TImage::TImage(QWidget* parent) : TGraphicControl(parent) {
    // A changed picture repaints the image.
    Picture.OnChange = [this] { Invalidate(); };
}

void TImage::Paint() {
    // Filling with the window colour first clears whatever was drawn before.
    Canvas().Brush.Color = FromQColor(palette().color(QPalette::Window));
    Canvas().FillRect(Rect(0, 0, Width(), Height()));
    if (Picture.Empty()) return;
    if (!Stretch) {
        Canvas().Draw(0, 0, Picture);
        return;
    }
    int w = Width(), h = Height();
    if (Proportional) {
        // The smaller ratio keeps the aspect, so a 200×100 picture in 100×100 scales by 0.5 to
        // 100×50, drawn at the top left.
        const double scale = std::min(static_cast<double>(w) / Picture.Width(),
                                      static_cast<double>(h) / Picture.Height());
        w = static_cast<int>(Picture.Width() * scale);
        h = static_cast<int>(Picture.Height() * scale);
    }
    Canvas().StretchDraw(Rect(0, 0, w, h), Picture);
}

TUpDown::TUpDown(QWidget* parent)
    : TWinControl(parent), up_(new TFocusControl<QToolButton>(this)), down_(new TFocusControl<QToolButton>(this)) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    up_->setArrowType(Qt::UpArrow);
    down_->setArrowType(Qt::DownArrow);
    layout->addWidget(up_);
    layout->addWidget(down_);
    // The upper arrow reports btNext and the lower one btPrev.
    connect(up_, &QToolButton::clicked, this, [this] { Fire(OnClick, this, btNext); });
    connect(down_, &QToolButton::clicked, this, [this] { Fire(OnClick, this, btPrev); });
}

// ---------------------------------------------------------------- menus

TMenuItem::TMenuItem(QObject* parent) : QAction(parent) {
    connect(this, &QAction::triggered, this, [this] {
        const QSignalBlocker block(this);
        // triggered comes after Qt has toggled a checkable action, so checked_ is restored without
        // signals and Click alone changes it.
        setChecked(checked_);  // undo Qt's own toggle
        Click();
    });
}

TMenuItem::TMenuItem(const std::string& caption, QObject* parent) : TMenuItem(parent) {
    SetCaption(caption);
}

void TMenuItem::SetChecked(bool checked) {
    checked_ = checked;
    // The item is checkable only while checked or AutoCheck.
    setCheckable(checked || AutoCheck);
    setChecked(checked);
}

void TMenuItem::Click() {
    // AutoCheck flips the state before OnClick, so the handler sees the new state.
    if (AutoCheck) SetChecked(!checked_);
    Fire(OnClick, this);
}

namespace {

// Sees key events of every object through an application filter, but acts only for widgets in the
// bar's window.
class MenuLetters : public QObject {
public:
    explicit MenuLetters(QMenuBar* bar) : QObject(bar), bar_(bar) { qApp->installEventFilter(this); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        const QEvent::Type type = event->type();
        if ((type != QEvent::ShortcutOverride && type != QEvent::KeyPress) || watched == bar_ ||
            !watched->isWidgetType() || static_cast<QWidget*>(watched)->window() != bar_->window())
            return false;
        auto* key = static_cast<QKeyEvent*>(event);
        // Only Alt alone; Alt with Shift or Ctrl is left to the shortcuts.
        if (key->modifiers() != Qt::AltModifier) return false;
        const QKeySequence typed(key->keyCombination());
        for (QAction* menu : bar_->actions()) {
            // Only visible, non-separator menus whose mnemonic matches the typed Alt+key are
            // taken.
            if (!menu->isVisible() || menu->isSeparator() || QKeySequence::mnemonic(menu->text()) != typed)
                continue;
            // The press handed to the bar below goes on to its window when
            // the bar does not take it (a disabled menu's letter): it is not
            // handed over again, which would go on without end.
            if (type == QEvent::KeyPress && handing_) return false;
            // Taken from the shortcuts of the window's controls: the key
            // comes as a key press, which the bar gets.
            key->accept();
            if (type == QEvent::KeyPress) {
                // The bar finds the menu by the letter the key types.
                const QString letter = QString(QChar(key->key())).toLower();
                QKeyEvent press(QEvent::KeyPress, key->key(), key->modifiers(), letter);
                // handing_ is set only while the bar handles the copied press, so that press
                // coming back to this filter is let through.
                handing_ = true;
                QCoreApplication::sendEvent(bar_, &press);
                handing_ = false;
            }
            // Returning true consumes the original event, whether it is the override or the press.
            return true;
        }
        return false;
    }

private:
    QMenuBar* bar_;
    bool handing_ = false;
};

}  // namespace

// Parented to the bar, so it is deleted with the bar.
void MenuLettersFirst(QMenuBar* bar) { new MenuLetters(bar); }

TMenuItem* TPopupMenu::AddItem(const std::string& caption) {
    // The menu owns the item as its parent, and items_ keeps the items in the order they were
    // added.
    auto* item = new TMenuItem(caption, this);
    addAction(item);
    items_.push_back(item);
    return item;
}

TPageControl::TPageControl(QWidget* parent) : TWinControl(parent) {
    // The tabs take the focus: they show it as the other controls do.
    setTabBar(new TFocusControl<QTabBar>(this));
    // currentChanged also comes when a page is chosen in code, so OnChange fires then too.
    connect(this, &QTabWidget::currentChanged, this, [this](int) { Fire(OnChange, this); });
}

TTabSheet* TPageControl::AddPage(const std::string& caption) {
    // Made without a parent; addTab takes it into the page control.
    auto* page = new TTabSheet;
    addTab(page, QString::fromStdString(caption));
    return page;
}

}  // namespace ui

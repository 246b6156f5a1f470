#include "platform/ui/ui_dialogs.h"


#include "utils/convert.h"

#include <QApplication>
#include <QColorDialog>
#include <QFileDialog>
#include <QFontMetrics>
#include <QGroupBox>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QShowEvent>
#include <QStyle>
#include <QWindow>

#include <algorithm>
#include <functional>
#include <ranges>
#include <stdexcept>

namespace ui {

namespace {

// The order of a sorted list: texts compared ignoring case.  Sorting and a
// sorted list box's add must agree on it, or an add lands out of order.
std::string sortKey(const std::string& text) { return Convert::lowercase(text); }

}  // namespace

void SortCaseInsensitive(std::vector<std::string>& items) {
    std::stable_sort(items.begin(), items.end(),
                     [](const std::string& a, const std::string& b) { return sortKey(a) < sortKey(b); });
}

TSpinEdit::TSpinEdit(QWidget* parent) : TFocusControl(parent) {
    connect(this, &QSpinBox::valueChanged, this, [this](int) { ui::Fire(OnChange, this); });
}

void TSpinEdit::SetEditable(bool editable) { lineEdit()->setReadOnly(!editable); }

QRect TWindowManager::AvailableArea(const QScreen& screen) const { return screen.availableGeometry(); }

QMargins TWindowManager::Frame(const QWidget& window) const {
    const auto known = [](const QWidget* widget) {
        const QWindow* handle = widget ? widget->windowHandle() : nullptr;
        return handle ? handle->frameMargins() : QMargins();
    };
    if (const QMargins own = known(&window); !own.isNull()) return own;
    // A window manager tells a window's frame only once it shows it: until
    // then the program's shown windows tell what it draws.
    if (const QMargins active = known(QApplication::activeWindow()); !active.isNull()) return active;
    for (const QWidget* shown : QApplication::topLevelWidgets())
        if (shown->isVisible())
            if (const QMargins frame = known(shown); !frame.isNull()) return frame;
    return {};
}

namespace {
std::unique_ptr<TWindowManager>& installedWindowManager() {
    static std::unique_ptr<TWindowManager> manager;
    return manager;
}
}  // namespace

const TWindowManager& WindowManager() {
    static const TWindowManager platform;
    const auto& manager = installedWindowManager();
    return manager ? *manager : platform;
}

std::unique_ptr<TWindowManager> SetWindowManager(std::unique_ptr<TWindowManager> manager) {
    auto previous = std::move(installedWindowManager());
    installedWindowManager() = std::move(manager);
    return previous;
}

namespace {

// The height of a title bar as common window managers draw it in the
// window's title font (bold).
int titleBarHeight(const QWidget& window) {
    QFont bold = window.font();
    bold.setBold(true);
    return std::max(window.style()->pixelMetric(QStyle::PM_TitleBarHeight, nullptr, &window),
                    QFontMetrics(bold).height() * 3 / 2);
}

// The border common window managers draw beside and below a window.
constexpr int kFrameBorderAllowance = 4;

}  // namespace

QMargins FrameMargins(const QWidget& window) {
    if (const QMargins known = WindowManager().Frame(window); !known.isNull()) return known;
    // Sized to the whole area, a box shown before any window had a frame
    // was pushed out of the area by the title bar it then got.
    const int border = kFrameBorderAllowance;
    return {border, titleBarHeight(window) + border, border, border};
}

QScreen* ScreenOf(const QWidget& window) {
    // Not the dialogue's own screen, fixed when it was made: its owner may
    // have been taken to another since.
    const QWidget* owner =
        window.parentWidget() ? window.parentWidget()->window() : QApplication::activeWindow();
    return (owner && owner != &window ? owner : &window)->screen();
}

QRect AvailableArea(const QWidget& window) {
    const QScreen* screen = ScreenOf(window);
    return screen ? WindowManager().AvailableArea(*screen) : QRect();
}

QSize ClientRoom(const QWidget& window) {
    const QRect area = AvailableArea(window);
    if (area.isEmpty()) return {QWIDGETSIZE_MAX, QWIDGETSIZE_MAX};
    return area.size().shrunkBy(FrameMargins(window)).expandedTo(QSize(0, 0));
}

QRect DesktopPlacement(const QWidget& window, const QSize& size) {
    const QMargins frame = FrameMargins(window);
    QRect whole = QRect(QPoint(0, 0), size).marginsAdded(frame);
    if (const QRect area = AvailableArea(window); !area.isEmpty()) {
        whole.moveCenter(area.center());
        whole.moveTopLeft(QPoint(std::max(whole.left(), area.left()), std::max(whole.top(), area.top())));
    }
    return whole.marginsRemoved(frame);
}

QSize ScrolledSize(const QScrollArea& scroll, const QSize& whole, const QSize& space) {
    const bool tall = whole.height() > space.height();
    const int width = whole.width() + (tall ? scroll.verticalScrollBar()->sizeHint().width() : 0);
    const bool wide = width > space.width();
    const int height = whole.height() + (wide ? scroll.horizontalScrollBar()->sizeHint().height() : 0);
    return QSize(width, height).boundedTo(space);
}

void PlaceWindow(QWidget& window, QSize size, QScrollArea* scroll, bool fixed) {
    if (scroll) {
        // Every showing starts at the top, whatever the last one scrolled to.
        scroll->verticalScrollBar()->setValue(0);
        scroll->horizontalScrollBar()->setValue(0);
        size = ScrolledSize(*scroll, size, ClientRoom(window));
    }
    // Placed at every showing: the platform centres the frame over the
    // owner by the size before the layout settles and by a guess at the
    // frame, and on the screen the window was made on.
    const QRect placed = DesktopPlacement(window, size);
    if (fixed) window.setFixedSize(placed.size());
    if (!WindowManager().Frame(window).isNull()) {
        window.setGeometry(placed);
        return;
    }
    // No frame known yet: the position of a window is its frame's, so the
    // title bar stands where the placement put the frame's top.
    const QMargins frame = FrameMargins(window);
    window.resize(placed.size());
    window.move(placed.topLeft() - QPoint(frame.left(), frame.top()));
}

bool TMessageBox::event(QEvent* event) {
    // Once the text scrolls the box keeps the size fitted to the area: its
    // own sizing would measure the scroll area in place of the text.
    if (scroll_ && event->type() == QEvent::LayoutRequest) return QDialog::event(event);
    return QMessageBox::event(event);
}

void TMessageBox::showEvent(QShowEvent* event) {
    // The box sizes itself to its text here, and is placed.
    QMessageBox::showEvent(event);
    if (!event->spontaneous()) fit();
}

void TMessageBox::fit() {
    const QSize space = ClientRoom(*this);
    if (!scroll_ && (width() > space.width() || height() > space.height())) {
        auto* label = findChild<QLabel*>(QStringLiteral("qt_msgbox_label"));
        if (label && layout()) {
            whole_ = size();
            scroll_ = new QScrollArea(this);
            scroll_->setObjectName("MessageScroll");
            scroll_->setFrameShape(QFrame::NoFrame);
            scroll_->setWidgetResizable(true);
            delete layout()->replaceWidget(label, scroll_);
            scroll_->setWidget(label);
            scroll_->show();
        }
    }
    // The text keeps the width it was wrapped to, the scroll bars it
    // needs beside and below it.
    if (scroll_)
        PlaceWindow(*this, whole_, scroll_, true);
    else
        PlaceWindow(*this, size());
}

TDialogForm::TDialogForm(QWidget* owner) : TForm(owner), body_(new QVBoxLayout(this)) {
    // The bottom control reaches the edge: a margin there showed as an
    // empty strip, a row squeezed under the dialogue's content.
    body_->setContentsMargins(0, 0, 0, 0);
    ToolBar1 = new TToolBar(this);
    ToolBar1->setObjectName("ToolBar1");
    auto button = [this](const char* name, const char* caption) {
        auto* b = new ui::TSpeedButton(ToolBar1);
        b->setObjectName(name);
        b->SetCaption(caption);
        b->setToolButtonStyle(Qt::ToolButtonTextOnly);
        ToolBar1->addWidget(b);
        return b;
    };
    tbOK = button("tbOK", "&OK");
    tbCancel = button("tbCancel", "&Cancel");
    tbHelp = button("tbHelp", "Help");
    tbHelp->setEnabled(false);
    tbOK->OnClick = [this](ui::TObject*) { SetModalResult(ui::mrOk); };
    tbCancel->OnClick = [this](ui::TObject*) { SetModalResult(ui::mrCancel); };
    body_->addWidget(ToolBar1);

    KeyPreview = true;
    OnKeyDown = [this](ui::TObject*, int& key, ui::TShiftState) {
        if (key == ui::VK_RETURN) {
            key = 0;
            SetModalResult(ui::mrOk);
        } else if (key == ui::VK_ESCAPE) {
            key = 0;
            SetModalResult(ui::mrCancel);
        }
    };
}

int TDialogForm::TitleRoom() const {
    QFont bold = font();
    bold.setBold(true);
    const QFontMetrics metrics(bold);
    // Window managers draw their own title bars; an icon and three buttons
    // about as wide as the bar is high, and the frame's margins, are what
    // common ones put beside the text.
    return metrics.horizontalAdvance(windowTitle()) + 4 * titleBarHeight(*this) + 2 * metrics.height();
}

QSize TDialogForm::wholeSize() {
    if (QLayout* own = layout()) own->activate();
    if (!scroll_) {
        QSize size = this->size().expandedTo(minimumSize());
        if (hasHeightForWidth()) size.setHeight(std::max(size.height(), heightForWidth(size.width())));
        return size;
    }
    // What the window held before the column scrolled: the tool bar over
    // the column at its own size.
    QWidget* column = scroll_->widget();
    const QSize content = column->sizeHint().expandedTo(column->minimumSizeHint());
    const int width = std::max({content.width(), ToolBar1->sizeHint().width(), TitleRoom()});
    const int height = column->hasHeightForWidth() ? std::max(content.height(), column->heightForWidth(width))
                                                   : content.height();
    return {width, ToolBar1->sizeHint().height() + std::max(0, body_->spacing()) + height};
}

void TDialogForm::scrollBody() {
    auto* column = new QWidget;
    column->setObjectName("BodyColumn");
    auto* rows = new QVBoxLayout(column);
    rows->setContentsMargins(0, 0, 0, 0);
    rows->setSpacing(body_->spacing());
    // Widgets moved to another parent are hidden: those that showed show
    // again in the column.
    std::vector<QWidget*> shown;
    const std::function<void(QLayoutItem*)> collect = [&](QLayoutItem* item) {
        if (QWidget* widget = item->widget()) {
            if (!widget->isHidden()) shown.push_back(widget);
        } else if (QLayout* inner = item->layout()) {
            for (int i = 0; i < inner->count(); ++i) collect(inner->itemAt(i));
        }
    };
    while (body_->count() > 1) {
        const int stretch = body_->stretch(1);
        QLayoutItem* item = body_->takeAt(1);
        collect(item);
        if (QWidget* widget = item->widget()) {
            rows->addWidget(widget, stretch, item->alignment());
            delete item;
        } else if (QLayout* inner = item->layout()) {
            inner->setParent(nullptr);
            rows->addLayout(inner, stretch);
        } else {
            rows->addItem(item);
            rows->setStretch(rows->count() - 1, stretch);
        }
    }
    scroll_ = new QScrollArea(this);
    scroll_->setObjectName("BodyScroll");
    scroll_->setFrameShape(QFrame::NoFrame);
    scroll_->setWidgetResizable(true);
    // The area itself shows nothing to act on: Tab passes it by.
    scroll_->setFocusPolicy(Qt::NoFocus);
    scroll_->setWidget(column);
    body_->addWidget(scroll_, 1);
    for (QWidget* widget : shown) widget->show();
    scroll_->show();
    // Wherever the focus comes from (Tab from the tool bar, the arrows in a
    // group of choices, the program's own on a refused value) the control
    // that has it is brought into view; a click leaves the column where the
    // user pointed.
    connect(qApp, &QApplication::focusChanged, scroll_, [scroll = scroll_](QWidget*, QWidget* now) {
        // The area, not the dialogue: the dialogue may be going, its focus
        // leaving as it goes.
        QWidget* column = scroll->widget();
        if (!column || !now || QApplication::mouseButtons() != Qt::NoButton || !column->isAncestorOf(now)) return;
        // The whole control, not only its text cursor as the scroll area's
        // own look-up takes it; first the group it belongs to, where that
        // fits, so that the group's caption shows with the choice.
        const auto show = [scroll, column](const QWidget& widget) {
            const QRect box(widget.mapTo(column, QPoint(0, 0)), widget.size());
            scroll->ensureVisible(box.center().x(), box.center().y(), box.width() / 2 + 1, box.height() / 2 + 1);
        };
        for (const QWidget* holder = now->parentWidget(); holder && holder != column; holder = holder->parentWidget())
            if (qobject_cast<const QGroupBox*>(holder) && holder->height() <= scroll->viewport()->height() &&
                holder->width() <= scroll->viewport()->width()) {
                show(*holder);
                break;
            }
        show(*now);
    });
}

void TDialogForm::showEvent(QShowEvent* event) {
    const int room = TitleRoom();
    if (minimumWidth() < room) setMinimumWidth(room);
    if (event->spontaneous()) {
        TForm::showEvent(event);
        return;
    }
    // Sized before it is placed: a wrapped text shown since the last showing
    // would grow the window after its centring, or squeeze the rows beside
    // it, since the window's minimum does not count the wrapped lines.
    QSize size = wholeSize();
    const QSize space = ClientRoom(*this);
    const auto fits = [&space](const QSize& s) { return s.width() <= space.width() && s.height() <= space.height(); };
    if (!scroll_ && !fits(size)) {
        // A size the user gave it may be more than the content needs.
        QSize least = size.boundedTo(space).expandedTo(minimumSize());
        if (hasHeightForWidth()) least.setHeight(std::max(least.height(), heightForWidth(least.width())));
        if (fits(least)) {
            size = least;
        } else {
            // The content outgrows the area: it scrolls below the tool bar.
            setMinimumSize(room, 0);
            setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
            scrollBody();
            size = wholeSize();
        }
    }
    PlaceWindow(*this, size, scroll_, FixedBorder);
    TForm::showEvent(event);
}

TListBox::TListBox(QWidget* parent) : TFocusControl(parent) {
    connect(this, &QListWidget::itemClicked, this, [this](QListWidgetItem*) { ui::Fire(OnClick, this); });
}

void TListBox::SetMultiSelect(bool multi) {
    setSelectionMode(multi ? QAbstractItemView::ExtendedSelection : QAbstractItemView::SingleSelection);
}

void TListBox::AddItem(const std::string& text) {
    int row = count();
    if (Sorted) {
        // The list is in order already: the new text goes behind the texts
        // that equal it ignoring case, unless one equals it exactly; then
        // behind the first run of those, with its twins.
        const std::string key = sortKey(text);
        const auto keyAt = [this](int i) { return sortKey(Item(i)); };
        const auto rows = std::views::iota(0, count());
        // The first row whose key is not below the new text's.
        const auto first = std::ranges::partition_point(rows, [&](int i) { return keyAt(i) < key; });
        row = static_cast<int>(first - rows.begin());
        while (row < count() && Item(row) != text && keyAt(row) == key) ++row;
        while (row < count() && Item(row) == text) ++row;
    }
    insertItem(row, QString::fromStdString(text));
}

int TListBox::ItemIndex() const {
    const auto* current = currentItem();
    return current && current->isSelected() ? row(current) : -1;
}

void TListBox::SetItemIndex(int index) {
    clearSelection();
    if (index < 0 || index >= count()) {
        setCurrentRow(-1);
        return;
    }
    setCurrentRow(index, QItemSelectionModel::ClearAndSelect);
}

TColorBox::TColorBox(QWidget* parent) : TStaticText(parent) {
    setFrameStyle(QFrame::Panel | QFrame::Sunken);
    SetColor(color_);
}

void TColorBox::SetColor(ui::TColor color) {
    color_ = color;
    TStaticText::SetColor(color);
    update();
}

QString LiteralCaption(const std::string& text) { return QString::fromStdString(text).replace("&", "&&"); }

std::vector<TColorBox*> ColorBoxesOf(const QWidget* parent) {
    std::vector<TColorBox*> boxes;
    for (auto* label : parent->findChildren<QLabel*>())
        if (auto* box = dynamic_cast<TColorBox*>(label)) boxes.push_back(box);
    return boxes;
}

namespace {

// Custom colours are named "ColorA" to "ColorP", one per place of the
// dialogue's 16.
constexpr int kCustomCount = 16;

int custom_index(const std::string& name) {
    if (name.size() != 6 || name.compare(0, 5, "Color") != 0) return -1;
    const int index = name[5] - 'A';
    return index >= 0 && index < kCustomCount ? index : -1;
}

}  // namespace

bool QtDialogServices::ChooseColor(ui::TColor& color, std::vector<std::string>& customColors) {
    for (const auto& line : customColors) {
        const auto eq = line.find('=');
        if (eq == std::string::npos) continue;
        const int index = custom_index(line.substr(0, eq));
        if (index < 0) continue;
        try {
            QColorDialog::setCustomColor(
                index, ui::ToQColor(static_cast<ui::TColor>(Convert::hexstr2unsigned(line.substr(eq + 1)))));
        } catch (const std::invalid_argument&) {
            // A hand-edited value that is no colour leaves that place as it was.
        }
    }
    const QColor chosen = QColorDialog::getColor(ui::ToQColor(color), QApplication::activeWindow());
    if (!chosen.isValid()) return false;
    color = ui::FromQColor(chosen);
    customColors.clear();
    for (int i = 0; i < kCustomCount; ++i)
        customColors.push_back(std::string("Color") + static_cast<char>('A' + i) + "=" +
                               Convert::unsigned2HEX(static_cast<unsigned>(
                                   ui::FromQColor(QColorDialog::customColor(i)))));
    return true;
}

bool QtDialogServices::SelectDirectory(const std::string& caption, std::string& directory) {
    const QString chosen = QFileDialog::getExistingDirectory(
        QApplication::activeWindow(), QString::fromStdString(caption),
        QString::fromStdString(Convert::to_slashes(directory)));
    if (chosen.isEmpty()) return false;
    directory = chosen.toStdString();
    return true;
}

namespace {
std::unique_ptr<TDialogServices>& installedDialogServices() {
    static std::unique_ptr<TDialogServices> services;
    return services;
}
}  // namespace

TDialogServices& DialogServices() {
    static QtDialogServices qt;
    auto& services = installedDialogServices();
    return services ? *services : qt;
}

std::unique_ptr<TDialogServices> SetDialogServices(std::unique_ptr<TDialogServices> services) {
    auto previous = std::move(installedDialogServices());
    installedDialogServices() = std::move(services);
    return previous;
}

}  // namespace ui

#include "platform/ui/ui_listview.h"

#include <QAbstractTableModel>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>

#include <algorithm>

namespace ui {

namespace {

Qt::Alignment AlignmentOf(TAlignment a) {
    return Qt::AlignVCenter | (a == taRightJustify ? Qt::AlignRight : a == taCenter ? Qt::AlignHCenter : Qt::AlignLeft);
}

constexpr int kCellMargin = 3;

}  // namespace

// Gives the heading its sections; the list's rows live elsewhere.
class TListColumnModel : public QAbstractTableModel {
public:
    explicit TListColumnModel(std::vector<TListColumn>& columns, QObject* parent)
        : QAbstractTableModel(parent), columns_(columns) {}
    int rowCount(const QModelIndex& = {}) const override { return 0; }
    int columnCount(const QModelIndex& parent = {}) const override {
        return parent.isValid() ? 0 : static_cast<int>(columns_.size());
    }
    QVariant data(const QModelIndex&, int) const override { return {}; }
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override {
        if (orientation != Qt::Horizontal || section < 0 || section >= static_cast<int>(columns_.size())) return {};
        if (role == Qt::DisplayRole) return QString::fromStdString(columns_[section].Caption);
        // Headings align as their column does.
        if (role == Qt::TextAlignmentRole) return QVariant::fromValue(AlignmentOf(columns_[section].Alignment));
        return {};
    }
    void Added(int index) {
        beginInsertColumns({}, index, index);
        endInsertColumns();
    }

private:
    std::vector<TListColumn>& columns_;
};


namespace {

// The column headings, standing over the top of the list's focus frame:
// they carry that part of it.
class TListHeader : public QHeaderView {
public:
    explicit TListHeader(QWidget& list) : QHeaderView(Qt::Horizontal, &list), list_(list) {}

protected:
    bool viewportEvent(QEvent* event) override {
        const bool done = QHeaderView::viewportEvent(event);
        if (event->type() == QEvent::Paint) PaintFocusFrame(list_, *viewport());
        return done;
    }

private:
    QWidget& list_;
};

}  // namespace

TListView::TListView(QWidget* parent, bool ownerData)
    : TFocusControl(parent),
      ownerData_(ownerData),
      columnModel_(new TListColumnModel(columns_, this)),
      header_(new TListHeader(*this)) {
    header_->setModel(columnModel_);
    header_->setSectionsClickable(true);
    header_->setHighlightSections(false);
    header_->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    header_->setStretchLastSection(false);
    header_->viewport()->installEventFilter(this);
    connect(header_, &QHeaderView::sectionClicked, this, [this](int column) { Fire(OnColumnClick, this, column); });
    connect(header_, &QHeaderView::sectionResized, this, [this] {
        UpdateScrollBars();
        viewport()->update();
    });
    setFocusPolicy(Qt::StrongFocus);
    viewport()->setBackgroundRole(QPalette::Base);
    verticalScrollBar()->setSingleStep(1);
    // The area's own answer to a new row range is a queued full layout, one
    // per row a growing list (the log) gains; UpdateScrollBars lays the area
    // out itself when the row bar comes or goes.
    disconnect(verticalScrollBar(), SIGNAL(rangeChanged(int, int)), this, SLOT(_q_showOrHideScrollBars()));
    UpdateScrollBars();
}

TListView::~TListView() {
    if (OnDeletion)
        for (auto& item : items_) Guarded(OnDeletion, this, item.get());
}

// ---------------------------------------------------------------- rows

const TListItem* TListView::RowTexts(int row) const {
    if (row < 0 || row >= ItemCount()) return nullptr;
    if (!ownerData_) return items_[row].get();
    auto found = cache_.find(row);
    if (found != cache_.end()) return &found->second;
    // A screenful or two is kept; more means the owner's rows moved on.
    if (cache_.size() > 1024) cache_.clear();
    TListItem& item = cache_[row];
    item.Index = row;
    if (OnData) Guarded(OnData, const_cast<TListView*>(this), &item);
    return &item;
}

std::string TListView::CellText(int row, int column) const {
    const TListItem* item = RowTexts(row);
    if (!item || column < 0) return {};
    if (column == 0) return item->Caption;
    const auto sub = static_cast<std::size_t>(column - 1);
    return sub < item->SubItems.size() ? item->SubItems[sub] : std::string();
}

int TListView::ItemCount() const { return ownerData_ ? count_ : static_cast<int>(items_.size()); }

void TListView::SetItemCount(int count) {
    if (!ownerData_) return;
    count_ = std::max(count, 0);
    // Rows that no longer exist are neither selected nor current.
    if (current_ >= count_) current_ = anchor_ = -1;
    if (!selected_.Empty() && selected_.Runs().back().last > count_) {
        TRowRuns kept = selected_;
        kept.Clip(0, count_);
        Select(std::move(kept), current_);
    }
    DataChanged();
}

TListItem* TListView::AddItem() {
    if (ownerData_) return nullptr;
    items_.push_back(std::make_unique<TListItem>());
    items_.back()->Index = static_cast<int>(items_.size()) - 1;
    DataChanged();
    return items_.back().get();
}

TListItem* TListView::Item(int index) const {
    if (ownerData_ || index < 0 || index >= static_cast<int>(items_.size())) return nullptr;
    return items_[index].get();
}

void TListView::DeleteItem(int index) {
    if (ownerData_ || index < 0 || index >= static_cast<int>(items_.size())) return;
    Fire(OnDeletion, this, items_[index].get());
    items_.erase(items_.begin() + index);
    for (std::size_t i = index; i < items_.size(); ++i) items_[i]->Index = static_cast<int>(i);
    // Rows below the deleted one move up, and so does their selection.
    selected_.Erase(index, 1);
    if (current_ >= static_cast<int>(items_.size())) current_ = anchor_ = -1;
    DataChanged();
}

void TListView::ClearItems() {
    if (ownerData_) {
        SetItemCount(0);
        return;
    }
    for (auto& item : items_) Fire(OnDeletion, this, item.get());
    items_.clear();
    selected_ = {};
    current_ = anchor_ = -1;
    DataChanged();
}

void TListView::DataChanged() {
    cache_.clear();
    UpdateScrollBars();
    viewport()->update();
}

void TListView::Repaint() {
    DataChanged();
    viewport()->repaint();
}

// ---------------------------------------------------------------- columns

void TListView::AddColumn(const std::string& caption, int width, TAlignment alignment) {
    const int index = static_cast<int>(columns_.size());
    columns_.push_back({caption, width, alignment});
    columnModel_->Added(index);
    header_->resizeSection(index, width);
    UpdateScrollBars();
}

int TListView::ColumnWidth(int index) const { return header_->sectionSize(index); }

void TListView::SetColumnWidth(int index, int width) {
    if (index < 0 || index >= ColumnCount()) return;
    columns_[index].Width = width;
    header_->resizeSection(index, width);
}

void TListView::WidenColumnFor(int index, const std::string& text) {
    if (index < 0 || index >= ColumnCount()) return;
    // The cell's margins on both sides and its grid line.
    const int needed = StringWidth(text) + 2 * kCellMargin + 1;
    if (ColumnWidth(index) < needed) SetColumnWidth(index, needed);
}

void TListView::SetGridLines(bool on) {
    gridLines_ = on;
    viewport()->update();
}

// ---------------------------------------------------------------- geometry

int TListView::RowHeight() const { return fontMetrics().height() + 4; }

int TListView::TopIndex() const { return verticalScrollBar()->value(); }

int TListView::VisibleRowCount() const { return std::max(1, viewport()->height() / RowHeight()); }

int TListView::RowAt(int viewportY) const {
    if (viewportY < 0) return -1;
    const int row = TopIndex() + viewportY / RowHeight();
    return row < ItemCount() ? row : -1;
}

int TListView::HitTest(int x, int y) const {
    const QPoint p = viewport()->mapFrom(this, QPoint(x, y));
    if (!viewport()->rect().contains(p)) return -1;
    return RowAt(p.y());
}

TRect TListView::SubItemRect(int row, int column) const {
    const int y = (row - TopIndex()) * RowHeight();
    const int x = header_->sectionViewportPosition(column);
    const QPoint topLeft = viewport()->mapTo(this, QPoint(x, y));
    return Rect(topLeft.x(), topLeft.y(), topLeft.x() + header_->sectionSize(column), topLeft.y() + RowHeight());
}

int TListView::StringWidth(const std::string& text) const {
    return fontMetrics().horizontalAdvance(QString::fromStdString(text));
}

void TListView::UpdateScrollBars() {
    const int headerHeight = header_->sizeHint().height();
    const QMargins margins(0, headerHeight, 0, 0);
    QScrollBar* rows = verticalScrollBar();
    const bool rowBar = rows->minimum() < rows->maximum();
    // Setting margins lays the whole area out again, even unchanged: done
    // only when they or the row bar's need change, not for every row added.
    if (viewportMargins() != margins) setViewportMargins(margins);
    const int visible = VisibleRowCount();
    shownRows_ = visible;
    rows->setRange(0, std::max(0, ItemCount() - visible));
    rows->setPageStep(visible);
    if (rowBar != (rows->minimum() < rows->maximum())) setViewportMargins(margins);
    const QRect area = viewport()->geometry();
    header_->setGeometry(area.left(), area.top() - headerHeight, area.width(), headerHeight);
    horizontalScrollBar()->setRange(0, std::max(0, header_->length() - area.width()));
    horizontalScrollBar()->setPageStep(area.width());
}

void TListView::resizeEvent(QResizeEvent* event) {
    // A row the user had in sight stays there when the list grows shorter
    // (a panel shown beside it, the bars below folding into two rows).
    const int top = TopIndex();
    const bool focusedShown = current_ >= top && current_ < top + shownRows_;
    TWinControl::resizeEvent(event);
    UpdateScrollBars();
    if (focusedShown) EnsureVisible(current_);
}

void TListView::scrollContentsBy(int, int) {
    header_->setOffset(horizontalScrollBar()->value());
    viewport()->update();
}

void TListView::EnsureVisible(int row) {
    if (row < 0 || row >= ItemCount()) return;
    const int top = TopIndex(), visible = VisibleRowCount();
    if (row < top)
        verticalScrollBar()->setValue(row);
    else if (row >= top + visible)
        verticalScrollBar()->setValue(row - visible + 1);
}

// ---------------------------------------------------------------- painting

void TListView::paintEvent(QPaintEvent*) {
    QPainter painter(viewport());
    const int height = RowHeight(), top = TopIndex();
    const int last = std::min(ItemCount(), top + viewport()->height() / height + 1);
    // The selection stays visible while another control has the focus.
    const QColor highlight = palette().color(QPalette::Active, QPalette::Highlight);
    const QColor highlightText = palette().color(QPalette::Active, QPalette::HighlightedText);
    const QColor text = palette().color(QPalette::Text);
    const QColor grid = palette().color(QPalette::Mid);
    const int right = header_->length() - header_->offset();
    for (int row = top; row < last; ++row) {
        const int y = (row - top) * height;
        const bool selected = IsSelected(row);
        if (selected) painter.fillRect(QRect(-header_->offset(), y, header_->length(), height), highlight);
        painter.setPen(selected ? highlightText : text);
        for (int column = 0; column < ColumnCount(); ++column) {
            const QRect cell(header_->sectionViewportPosition(column), y, header_->sectionSize(column), height);
            if (cell.right() < 0 || cell.left() > viewport()->width()) continue;
            const QRect inner = cell.adjusted(kCellMargin, 0, -kCellMargin, 0);
            const QString s = painter.fontMetrics().elidedText(QString::fromStdString(CellText(row, column)),
                                                               Qt::ElideRight, inner.width());
            painter.drawText(inner, AlignmentOf(columns_[column].Alignment), s);
        }
        if (row == current_ && hasFocus()) {
            painter.setPen(QPen(selected ? highlightText : text, 1, Qt::DotLine));
            painter.drawRect(QRect(-header_->offset(), y, header_->length() - 1, height - 1));
        }
    }
    if (gridLines_) {
        painter.setPen(grid);
        for (int row = top; row < last; ++row) {
            const int y = (row - top + 1) * height - 1;
            painter.drawLine(0, y, right, y);
        }
        for (int column = 0; column < ColumnCount(); ++column) {
            const int x = header_->sectionViewportPosition(column) + header_->sectionSize(column) - 1;
            painter.drawLine(x, 0, x, (last - top) * height - 1);
        }
    }
}

// ---------------------------------------------------------------- selection

bool TListView::Select(TRowRuns rows, int focus) {
    // Only the first changes matter, and how many there are: the sweep stops
    // at the third, so choosing a range costs what its runs cost and no more.
    TRowRuns::Change first[2]{};
    const int changes = TRowRuns::FirstChanges(selected_, rows, first, 2);
    if (changes == 0) return false;
    // One row chosen in place of another (a selection of one row before and
    // after) is told as the two changes, the one left first.  A range that
    // moves past its anchor ({4,5} to {5,6} by Shift) changes two rows too,
    // but is one choice: told as below, or the row left would be shown on
    // its way to the row the focus lands on.
    const bool oneForAnother = changes == 2 && first[0].chosen != first[1].chosen && selected_.Count() == 1 &&
                               rows.Count() == 1;
    selected_ = std::move(rows);
    viewport()->update();
    if (oneForAnother) {
        const TRowRuns::Change& left = first[0].chosen ? first[1] : first[0];
        const TRowRuns::Change& taken = first[0].chosen ? first[0] : first[1];
        ReportSelect(left.row, false);
        ReportSelect(taken.row, true);
        return taken.row == focus;
    }
    // Any more, made by one action (a range chosen or left, a click that
    // ends a larger selection), is one choice: told once, for the row the
    // focus lands on, as it now stands.
    const int row = changes == 1 || focus < 0 || focus >= ItemCount() ? first[0].row : focus;
    ReportSelect(row, IsSelected(row));
    return row == focus;
}

void TListView::ReportSelect(int row, bool selected) {
    if (!OnSelectItem) return;
    TListItem item;
    if (const TListItem* texts = RowTexts(row)) item = *texts;
    item.Index = row;
    Fire(OnSelectItem, this, &item, selected);
}

void TListView::SetSelected(int row, bool selected) {
    if (row < 0 || row >= ItemCount() || IsSelected(row) == selected) return;
    TRowRuns rows = multiSelect_ ? selected_ : TRowRuns{};
    if (selected)
        rows.Add(row);
    else
        rows.Remove(row);
    // The row chosen is the one the report names, where it ends another
    // choice.
    Select(std::move(rows), selected ? row : current_);
}

void TListView::SetSelectedRows(TRowRuns rows) {
    rows.Clip(0, ItemCount());
    if (!multiSelect_ && rows.Count() > 1) rows.Clip(rows.First(), rows.First() + 1);
    Select(std::move(rows), current_);
}

void TListView::ClearSelection() { Select({}, current_); }

void TListView::SetItemFocused(int row) {
    if (row < -1 || row >= ItemCount()) return;
    current_ = anchor_ = row;
    viewport()->update();
}

void TListView::RowsRemoved(int row, int count) {
    if (!ownerData_ || row < 0 || row >= count_ || count <= 0) return;
    count = std::min(count, count_ - row);
    count_ -= count;
    selected_.Erase(row, count);
    for (int* at : {&current_, &anchor_})
        if (*at >= row + count)
            *at -= count;
        else if (*at >= row)
            *at = -1;
    DataChanged();
}

void TListView::RowsInserted(int row, int count, bool selected) {
    if (!ownerData_ || row < 0 || row > count_ || count <= 0) return;
    count_ += count;
    selected_.Insert(row, count, selected);
    for (int* at : {&current_, &anchor_})
        if (*at >= row) *at += count;
    DataChanged();
}

void TListView::MoveCurrent(int row, Qt::KeyboardModifiers modifiers) {
    if (row < 0 || row >= ItemCount()) return;
    if (multiSelect_ && (modifiers & Qt::ShiftModifier) && anchor_ >= 0) {
        TRowRuns rows = (modifiers & Qt::ControlModifier) ? selected_ : TRowRuns{};
        rows.Add(std::min(anchor_, row), std::max(anchor_, row) + 1);
        Select(std::move(rows), row);
    } else if (multiSelect_ && (modifiers & Qt::ControlModifier)) {
        TRowRuns rows = selected_;
        if (rows.Contains(row))
            rows.Remove(row);
        else
            rows.Add(row);
        Select(std::move(rows), row);
        anchor_ = row;
    } else {
        // A row of a larger selection stays selected and so would go
        // unreported, though it becomes the one row the user works on.
        const bool reselected = IsSelected(row) && selected_.Count() > 1;
        if (!Select(TRowRuns::Range(row, row + 1), row) && reselected) ReportSelect(row, true);
        anchor_ = row;
    }
    current_ = row;
    EnsureVisible(row);
}

void TListView::mousePressEvent(QMouseEvent* event) {
    setFocus(Qt::MouseFocusReason);
    const int row = RowAt(event->position().toPoint().y());
    if (row < 0) return;
    // A right click keeps a selection it falls into, for the popup menu.
    if (event->button() == Qt::RightButton && IsSelected(row)) {
        current_ = row;
        viewport()->update();
        return;
    }
    MoveCurrent(row, event->button() == Qt::LeftButton ? event->modifiers() : Qt::NoModifier);
}

void TListView::mouseDoubleClickEvent(QMouseEvent* event) {
    mousePressEvent(event);
    Fire(OnDblClick, this);
}

void TListView::keyPressEvent(QKeyEvent* event) {
    const int page = VisibleRowCount();
    int row = current_;
    switch (event->key()) {
    case Qt::Key_Up: row = current_ - 1; break;
    case Qt::Key_Down: row = current_ + 1; break;
    case Qt::Key_PageUp: row = std::max(0, current_ - page); break;
    case Qt::Key_PageDown: row = std::min(ItemCount() - 1, current_ + page); break;
    case Qt::Key_Home: row = 0; break;
    case Qt::Key_End: row = ItemCount() - 1; break;
    default: TWinControl::keyPressEvent(event); return;
    }
    if (current_ < 0) row = std::max(0, std::min(row, ItemCount() - 1));
    MoveCurrent(row, event->modifiers());
}

bool TListView::eventFilter(QObject* watched, QEvent* event) {
    if (watched == header_->viewport() && event->type() == QEvent::MouseButtonPress) {
        auto* mouse = static_cast<QMouseEvent*>(event);
        if (mouse->button() == Qt::RightButton) {
            const QPoint p = mouse->position().toPoint();
            const int column = header_->logicalIndexAt(p);
            if (column >= 0) Fire(OnColumnRightClick, this, column, Point(p.x(), p.y()));
            return true;
        }
    }
    return TWinControl::eventFilter(watched, event);
}

}  // namespace ui

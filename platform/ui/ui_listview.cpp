#include "platform/ui/ui_listview.h"

#include <QAbstractTableModel>
#include <QHeaderView>
#include <QMouseEvent>
#include <QScrollBar>

#include <unordered_map>

namespace ui {

class TListViewModel : public QAbstractTableModel {
public:
    explicit TListViewModel(TListView* view) : QAbstractTableModel(view), view_(view) {}

    int rowCount(const QModelIndex& parent = {}) const override {
        return parent.isValid() ? 0 : (view_->ownerData_ ? count_ : static_cast<int>(view_->items_.size()));
    }
    int columnCount(const QModelIndex& parent = {}) const override {
        return parent.isValid() ? 0 : static_cast<int>(view_->columns_.size());
    }

    QVariant data(const QModelIndex& index, int role) const override {
        if (!index.isValid()) return {};
        if (role == Qt::TextAlignmentRole) {
            const TAlignment a = view_->columns_[index.column()].Alignment;
            return QVariant::fromValue(Qt::AlignVCenter |
                                       (a == taRightJustify ? Qt::AlignRight : a == taCenter ? Qt::AlignHCenter : Qt::AlignLeft));
        }
        if (role != Qt::DisplayRole) return {};
        const TListItem* item = view_->RowTexts(index.row());
        if (!item) return {};
        if (index.column() == 0) return QString::fromStdString(item->Caption);
        const auto sub = static_cast<std::size_t>(index.column() - 1);
        return sub < item->SubItems.size() ? QString::fromStdString(item->SubItems[sub]) : QString();
    }

    QVariant headerData(int section, Qt::Orientation orientation, int role) const override {
        if (orientation != Qt::Horizontal || role != Qt::DisplayRole ||
            section >= static_cast<int>(view_->columns_.size()))
            return {};
        return QString::fromStdString(view_->columns_[section].Caption);
    }

    // Owner-data rows asked for in this paint: one OnData call per row.
    mutable std::unordered_map<int, TListItem> cache;
    int count_ = 0;

    void Reset() { cache.clear(); }
    using QAbstractTableModel::beginInsertColumns;
    using QAbstractTableModel::beginInsertRows;
    using QAbstractTableModel::beginRemoveRows;
    using QAbstractTableModel::beginResetModel;
    using QAbstractTableModel::endInsertColumns;
    using QAbstractTableModel::endInsertRows;
    using QAbstractTableModel::endRemoveRows;
    using QAbstractTableModel::endResetModel;

private:
    TListView* view_;
};

TListView::TListView(QWidget* parent, bool ownerData)
    : TWinControl(parent), ownerData_(ownerData), model_(new TListViewModel(this)) {
    setModel(model_);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setWordWrap(false);
    setShowGrid(false);
    setTabKeyNavigation(false);
    verticalHeader()->hide();
    verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    verticalHeader()->setDefaultSectionSize(fontMetrics().height() + 4);
    horizontalHeader()->setSectionsClickable(true);
    horizontalHeader()->setHighlightSections(false);
    horizontalHeader()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    horizontalHeader()->setStretchLastSection(false);
    // The selection stays visible while another control has the focus.
    QPalette p = palette();
    p.setColor(QPalette::Inactive, QPalette::Highlight, p.color(QPalette::Active, QPalette::Highlight));
    p.setColor(QPalette::Inactive, QPalette::HighlightedText, p.color(QPalette::Active, QPalette::HighlightedText));
    setPalette(p);

    connect(horizontalHeader(), &QHeaderView::sectionClicked, this, [this](int column) {
        Fire(OnColumnClick, this, column);
    });
    horizontalHeader()->viewport()->installEventFilter(this);
    viewport()->installEventFilter(this);
    connect(selectionModel(), &QItemSelectionModel::selectionChanged, this,
            [this](const QItemSelection& selected, const QItemSelection& deselected) {
                ReportSelection(selected, deselected);
            });
}

TListView::~TListView() {
    if (OnDeletion)
        for (auto& item : items_) Guarded(OnDeletion, this, item.get());
}

bool TListView::eventFilter(QObject* watched, QEvent* event) {
    if (watched == horizontalHeader()->viewport() && event->type() == QEvent::MouseButtonPress) {
        auto* mouse = static_cast<QMouseEvent*>(event);
        if (mouse->button() == Qt::RightButton) {
            const QPoint p = mouse->position().toPoint();
            const int column = horizontalHeader()->logicalIndexAt(p);
            if (column >= 0) Fire(OnColumnRightClick, this, column, Point(p.x(), p.y()));
            return true;
        }
    }
    if (watched == viewport() && event->type() == QEvent::MouseButtonDblClick) Fire(OnDblClick, this);
    return TWinControl::eventFilter(watched, event);
}

const TListItem* TListView::RowTexts(int row) const {
    if (!ownerData_) return row >= 0 && row < static_cast<int>(items_.size()) ? items_[row].get() : nullptr;
    auto& cache = model_->cache;
    auto found = cache.find(row);
    if (found != cache.end()) return &found->second;
    // Rows of one screen at most are kept; DataChanged empties the cache.
    if (cache.size() > 1024) cache.clear();
    TListItem& item = cache[row];
    item.Index = row;
    if (OnData) Guarded(OnData, const_cast<TListView*>(this), &item);
    return &item;
}

void TListView::ReportSelection(const QItemSelection& selected, const QItemSelection& deselected) {
    if (!OnSelectItem) return;
    for (const QItemSelection* s : {&deselected, &selected})
        for (const QItemSelectionRange& range : *s)
            for (int row = range.top(); row <= range.bottom(); ++row) {
                TListItem item;
                if (const TListItem* texts = RowTexts(row)) item = *texts;
                item.Index = row;
                Fire(OnSelectItem, this, &item, s == &selected);
            }
}

void TListView::AddColumn(const std::string& caption, int width, TAlignment alignment) {
    const int index = static_cast<int>(columns_.size());
    model_->beginInsertColumns({}, index, index);
    columns_.push_back({caption, width, alignment});
    model_->endInsertColumns();
    horizontalHeader()->resizeSection(index, width);
}

int TListView::ColumnCount() const { return static_cast<int>(columns_.size()); }

const TListColumn& TListView::Column(int index) const { return columns_.at(index); }

int TListView::ColumnWidth(int index) const { return horizontalHeader()->sectionSize(index); }

void TListView::SetColumnWidth(int index, int width) {
    if (index < 0 || index >= ColumnCount()) return;
    columns_[index].Width = width;
    horizontalHeader()->resizeSection(index, width);
}

int TListView::ItemCount() const { return model_->rowCount(); }

void TListView::SetItemCount(int count) {
    if (!ownerData_) return;
    count = std::max(count, 0);
    const int old = model_->count_;
    if (count > old) {
        model_->beginInsertRows({}, old, count - 1);
        model_->count_ = count;
        model_->endInsertRows();
    } else if (count < old) {
        model_->beginRemoveRows({}, count, old - 1);
        model_->count_ = count;
        model_->endRemoveRows();
    }
    DataChanged();
}

TListItem* TListView::AddItem() {
    if (ownerData_) return nullptr;
    const int row = static_cast<int>(items_.size());
    model_->beginInsertRows({}, row, row);
    items_.push_back(std::make_unique<TListItem>());
    items_.back()->Index = row;
    model_->endInsertRows();
    return items_.back().get();
}

TListItem* TListView::Item(int index) const {
    if (ownerData_ || index < 0 || index >= static_cast<int>(items_.size())) return nullptr;
    return items_[index].get();
}

void TListView::DeleteItem(int index) {
    if (ownerData_ || index < 0 || index >= static_cast<int>(items_.size())) return;
    Fire(OnDeletion, this, items_[index].get());
    model_->beginRemoveRows({}, index, index);
    items_.erase(items_.begin() + index);
    for (std::size_t i = index; i < items_.size(); ++i) items_[i]->Index = static_cast<int>(i);
    model_->endRemoveRows();
}

void TListView::ClearItems() {
    if (ownerData_) {
        SetItemCount(0);
        return;
    }
    for (auto& item : items_) Fire(OnDeletion, this, item.get());
    model_->beginResetModel();
    items_.clear();
    model_->endResetModel();
}

void TListView::DataChanged() {
    model_->Reset();
    const int rows = model_->rowCount(), columns = model_->columnCount();
    if (rows > 0 && columns > 0) emit model_->dataChanged(model_->index(0, 0), model_->index(rows - 1, columns - 1));
    viewport()->update();
}

void TListView::SetMultiSelect(bool multi) {
    setSelectionMode(multi ? QAbstractItemView::ExtendedSelection : QAbstractItemView::SingleSelection);
}

bool TListView::MultiSelect() const { return selectionMode() == QAbstractItemView::ExtendedSelection; }

std::vector<int> TListView::SelectedRows() const {
    std::vector<int> rows;
    for (const QItemSelectionRange& range : selectionModel()->selection())
        for (int row = range.top(); row <= range.bottom(); ++row) rows.push_back(row);
    std::sort(rows.begin(), rows.end());
    rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
    return rows;
}

int TListView::Selected() const {
    const std::vector<int> rows = SelectedRows();
    return rows.empty() ? -1 : rows.front();
}

int TListView::SelCount() const { return static_cast<int>(SelectedRows().size()); }

bool TListView::IsSelected(int row) const { return selectionModel()->isRowSelected(row, {}); }

void TListView::SetSelected(int row, bool selected) {
    if (row < 0 || row >= ItemCount()) return;
    if (selected && !MultiSelect()) {
        selectionModel()->select(model_->index(row, 0),
                                 QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
        return;
    }
    selectionModel()->select(model_->index(row, 0), (selected ? QItemSelectionModel::Select
                                                               : QItemSelectionModel::Deselect) |
                                                        QItemSelectionModel::Rows);
}

void TListView::ClearSelection() { selectionModel()->clearSelection(); }

int TListView::ItemFocused() const {
    const QModelIndex current = selectionModel()->currentIndex();
    return current.isValid() ? current.row() : -1;
}

void TListView::SetItemFocused(int row) {
    if (row < 0 || row >= ItemCount()) return;
    selectionModel()->setCurrentIndex(model_->index(row, 0), QItemSelectionModel::NoUpdate);
}

void TListView::EnsureVisible(int row) {
    if (row >= 0 && row < ItemCount() && ColumnCount() > 0)
        scrollTo(model_->index(row, 0), QAbstractItemView::EnsureVisible);
}

int TListView::TopIndex() const { return rowAt(0); }

int TListView::VisibleRowCount() const {
    const int height = verticalHeader()->defaultSectionSize();
    return height > 0 ? viewport()->height() / height : 0;
}

int TListView::HitTest(int x, int y) const {
    const QPoint p = viewport()->mapFrom(this, QPoint(x, y));
    if (!viewport()->rect().contains(p)) return -1;
    return rowAt(p.y());
}

TRect TListView::SubItemRect(int row, int column) const {
    const QRect r = visualRect(model_->index(row, column));
    const QPoint topLeft = viewport()->mapTo(this, r.topLeft());
    return Rect(topLeft.x(), topLeft.y(), topLeft.x() + r.width(), topLeft.y() + r.height());
}

int TListView::StringWidth(const std::string& text) const {
    return fontMetrics().horizontalAdvance(QString::fromStdString(text));
}

}  // namespace ui

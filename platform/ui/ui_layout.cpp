/*
 * Splits a panel's controls between two horizontal rows stacked in its strip layout, and refolds
 * them as the panel or its controls change. The constructor builds both rows and lays out one row.
 * It then watches the panel for resizes and layout requests, and the left and right controls for
 * being shown or hidden. Each such event makes refold compare the panel's width with the one-row
 * width. arrange rebuilds the rows only when that comparison flips the fold state. Once the strip
 * is destroyed, strip_ becomes null and refolding stops.
 */
#include "platform/ui/ui_layout.h"

#include <QBoxLayout>
#include <QEvent>

#include <algorithm>
#include <utility>

namespace ui {

TFoldingRows::TFoldingRows(QWidget* panel, QBoxLayout* strip, std::vector<QWidget*> left,
                           std::vector<QWidget*> right, std::vector<QWidget*> anchored, int rowHeight, bool packed)
    : QObject(panel), panel_(panel), strip_(strip), first_(new QHBoxLayout), second_(new QHBoxLayout),
      left_(std::move(left)), right_(std::move(right)), anchored_(std::move(anchored)), rowHeight_(rowHeight),
      packed_(packed) {
    // Top-to-bottom keeps first_ above second_.
    strip_->setDirection(QBoxLayout::TopToBottom);
    for (QBoxLayout* row : {first_, second_}) {
        row->setContentsMargins(0, 0, 0, 0);
        // A negative spacing from the strip is taken as 0 for the rows.
        row->setSpacing(strip_->spacing() < 0 ? 0 : strip_->spacing());
        strip_->addLayout(row);
    }
    arrange(false);
    connect(strip_, &QObject::destroyed, this, [this] { strip_ = nullptr; });
    panel_->installEventFilter(this);
    // A control shown or hidden changes the room the row needs.
    for (const auto* group : {&left_, &right_})
        for (QWidget* control : *group) control->installEventFilter(this);
}

bool TFoldingRows::eventFilter(QObject* watched, QEvent* event) {
    const QEvent::Type type = event->type();
    // A caption that changed asks the panel's layout for new room.
    if ((watched == panel_ && (type == QEvent::Resize || type == QEvent::LayoutRequest)) ||
        type == QEvent::ShowToParent || type == QEvent::HideToParent)
        refold();
    // Returning false lets every event still reach its target.
    return false;
}

void TFoldingRows::refold() {
    if (!strip_) return;
    // With margins 4+4, three shown controls of minimum 80, one anchored of 60 and spacing 6, the
    // width is 8+240+60+18=326, so a 300-wide panel folds.
    const bool fold = panel_->width() < oneRowWidth();
    if (fold != folded_) arrange(fold);
}

int TFoldingRows::oneRowWidth() const {
    const QMargins margins = strip_->contentsMargins();
    int width = margins.left() + margins.right();
    int count = 0;
    for (const auto* group : {&left_, &right_})
        for (const QWidget* control : *group)
            if (!control->isHidden()) {
                // What the row's layout grants it at the least.
                width += QWidgetItem(const_cast<QWidget*>(control)).minimumSize().width();
                ++count;
            }
    for (const QWidget* control : anchored_) {
        width += control->minimumWidth();
        ++count;
    }
    return width + first_->spacing() * std::max(0, count - 1);
}

void TFoldingRows::arrange(bool fold) {
    for (QBoxLayout* row : {first_, second_})
        while (QLayoutItem* item = row->takeAt(0)) delete item;  // widgets stay, only their slots go
    for (QWidget* control : left_) first_->addWidget(control);
    QBoxLayout* rest = fold ? second_ : first_;
    // Packed and folded, the stretch keeps the left group at the first row's left.
    if (fold && packed_) first_->addStretch(1);
    for (QWidget* control : right_) rest->addWidget(control);
    if (packed_ || fold) rest->addStretch(1);
    for (QWidget* control : anchored_) rest->addWidget(control);
    // A row height of 24 fixes the panel at 48 when folded.
    if (rowHeight_ > 0) panel_->setFixedHeight(fold ? 2 * rowHeight_ : rowHeight_);
    folded_ = fold;
}

}  // namespace ui

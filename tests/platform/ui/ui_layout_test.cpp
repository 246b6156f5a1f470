// A strip of controls folds into two rows exactly when one row would squeeze
// them, and unfolds when a control leaves and the rest fit again.

#include "platform/ui/ui_layout.h"

#include <QBoxLayout>
#include <QCoreApplication>
#include <QEvent>
#include <QWidget>

#include <gtest/gtest.h>

#include <vector>

namespace ui_layout_test {

namespace {

constexpr int kSpacing = 6;

struct Strip {
    Strip() {
        auto* layout = new QHBoxLayout(&panel);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(kSpacing);
        for (int w : {100, 100}) left.push_back(control(w));
        for (int w : {80, 80}) right.push_back(control(w));
        anchored = control(50);
        rows = new ui::TFoldingRows(&panel, layout, left, right, {anchored}, 30, true);
        // As a toolbar in a narrow view: the row's end is clipped rather
        // than the panel grown.
        panel.setMinimumWidth(1);
        panel.resize(1000, 60);
        panel.show();
    }
    QWidget* control(int width) {
        auto* w = new QWidget(&panel);
        w->setFixedSize(width, 20);
        return w;
    }
    // Laid out as the window would show it.
    void at(int width) {
        panel.resize(width, panel.height());
        panel.layout()->activate();
    }

    QWidget panel;
    std::vector<QWidget*> left, right;
    QWidget* anchored = nullptr;
    ui::TFoldingRows* rows = nullptr;
};

// Widths 100, 100, 80, 80 and the anchored 50, with four gaps between them.
constexpr int kOneRow = 100 + 100 + 80 + 80 + 50 + 4 * kSpacing;

TEST(FoldingRows, FoldsExactlyWhenOneRowWouldSqueeze) {
    Strip strip;
    const struct {
        int width;
        bool folded;
    } cases[] = {{1000, false}, {kOneRow, false}, {kOneRow - 1, true}, {300, true}, {kOneRow, false}};
    for (const auto& c : cases) {
        strip.at(c.width);
        EXPECT_EQ(strip.rows->folded(), c.folded) << c.width;
        // Folded, the second group and the anchored control sit below the first.
        EXPECT_EQ(strip.right[0]->y() > strip.left[0]->y(), c.folded) << c.width;
        EXPECT_EQ(strip.anchored->y() > strip.left[0]->y(), c.folded) << c.width;
        EXPECT_EQ(strip.panel.height(), c.folded ? 60 : 30) << c.width;
        // No control is squeezed below its own width.
        for (const auto* group : {&strip.left, &strip.right})
            for (const QWidget* w : *group) EXPECT_GE(w->width(), w->minimumWidth()) << c.width;
    }
}

TEST(FoldingRows, AControlShownOrHiddenRefoldsAtTheSameWidth) {
    Strip strip;
    strip.at(kOneRow - 1);
    ASSERT_TRUE(strip.rows->folded());
    strip.right[1]->hide();  // 86 px less: the rest fit one row
    strip.panel.layout()->activate();
    EXPECT_FALSE(strip.rows->folded());
    EXPECT_EQ(strip.right[0]->y(), strip.left[0]->y());
    strip.right[1]->show();
    strip.panel.layout()->activate();
    EXPECT_TRUE(strip.rows->folded());
    // The anchored control counts whether shown or not: hiding it changes nothing.
    strip.anchored->hide();
    EXPECT_TRUE(strip.rows->folded());
}

TEST(FoldingRows, AControlThatNeedsMoreOrLessRoomRefoldsAtTheSameWidth) {
    Strip strip;
    strip.at(kOneRow);
    ASSERT_FALSE(strip.rows->folded());
    // As a caption that grows: the panel's layout asks for room later, not
    // through a resize or a show.
    const auto widen = [&](int width) {
        strip.right[1]->setFixedSize(width, 20);
        QCoreApplication::sendPostedEvents(&strip.panel, QEvent::LayoutRequest);
    };
    widen(81);
    EXPECT_TRUE(strip.rows->folded());
    EXPECT_GT(strip.right[1]->y(), strip.left[0]->y());
    EXPECT_EQ(strip.right[1]->width(), 81);
    widen(80);
    EXPECT_FALSE(strip.rows->folded());
    EXPECT_EQ(strip.right[1]->y(), strip.left[0]->y());
}

}  // namespace

}  // namespace ui_layout_test

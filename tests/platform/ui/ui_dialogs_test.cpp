// The sorted list box: each added text takes its place at once; where a
// window of the program opens, and that every control of a dialogue stays
// within reach where the desktop leaves it too little room.

#include "platform/ui/ui_dialogs.h"

#include "support/ui/ui_harness.h"
#include "tests/platform/ui/window_reach.h"
#include "utils/convert.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QTimer>
#include <QWindow>

#include <algorithm>
#include <functional>
#include <random>
#include <string>
#include <vector>

namespace ui_dialogs_test {

namespace {

std::vector<std::string> itemsOf(const ui::TListBox& list) {
    std::vector<std::string> items;
    for (int i = 0; i < list.ItemCount(); ++i) items.push_back(list.Item(i));
    return items;
}

// The order as it was built before: the list and the new text sorted whole,
// the new text placed at the first text that equals it exactly and behind
// the run of its twins there.
std::vector<std::string> addedByWholeSort(std::vector<std::string> list, const std::string& text) {
    std::vector<std::string> items = list;
    items.push_back(text);
    ui::SortCaseInsensitive(items);
    auto row = std::find(items.begin(), items.end(), text) - items.begin();
    while (row < static_cast<long>(list.size()) && list[static_cast<std::size_t>(row)] == text) ++row;
    list.insert(list.begin() + row, text);
    return list;
}

}  // namespace

TEST(ListBox, SortedTextsTakeThePlaceAWholeSortGaveThemIncludingTextsEqualButForCase) {
    // Few distinct keys in several spellings, so that equal keys meet often.
    const std::vector<std::string> words{"a", "A", "b", "B", "ab", "aB", "Ab", "ab", "", "z.xml", "Z.XML"};
    std::mt19937 random(20261213);
    for (int round = 0; round < 20; ++round) {
        ui::TListBox list;
        list.Sorted = true;
        std::vector<std::string> expected;
        for (int i = 0; i < 60; ++i) {
            const std::string& text = words[random() % words.size()];
            list.AddItem(text);
            expected = addedByWholeSort(expected, text);
        }
        ASSERT_EQ(itemsOf(list), expected) << round;
    }
    // By hand: a twin joins the first run of its exact twins.
    ui::TListBox list;
    list.Sorted = true;
    for (const char* text : {"a", "A", "a", "b", "A"}) list.AddItem(text);
    EXPECT_EQ(itemsOf(list), (std::vector<std::string>{"a", "a", "A", "A", "b"}));
}

TEST(ListBox, SortedDistinctTextsInRandomOrderEndAsOneSortOfThemAndUnsortedStayAsAdded) {
    std::vector<std::string> texts;
    for (int i = 0; i < 300; ++i) texts.push_back((i % 2 ? "Day-" : "day_") + Convert::int2str(i * 7919 % 1000));
    std::shuffle(texts.begin(), texts.end(), std::mt19937(7));
    ui::TListBox sorted;
    sorted.Sorted = true;
    ui::TListBox plain;
    for (const std::string& text : texts) {
        sorted.AddItem(text);
        plain.AddItem(text);
    }
    std::vector<std::string> once = texts;
    ui::SortCaseInsensitive(once);
    EXPECT_EQ(itemsOf(sorted), once);
    EXPECT_EQ(itemsOf(plain), texts);
}

// The whole frame, title bar included, centred on the available area; one
// too high for it stands at the area's top, its title bar on the screen.  The
// frame is a window manager's, 30 pixels above the client and 4 below it, so
// a placement by the client area misses the centre by 13 pixels and puts the
// title bar above the area.
TEST(DesktopPlacement, TheWholeFrameStandsInTheAvailableAreaItsTitleBarIncluded) {
    for (const QMargins panels : {QMargins(), QMargins(0, 24, 0, 40)}) {
        SCOPED_TRACE(panels.isNull() ? "no panel" : "panels above and below");
        const ui_test::ScopedWindowManager manager(panels);
        QWidget window;
        window.winId();
        const QMargins frame = ui::FrameMargins(window);
        ASSERT_EQ(frame, ui_test::kTitledFrame);
        const QRect area = ui::AvailableArea(window);
        ASSERT_EQ(area, window.screen()->geometry().marginsRemoved(panels));
        const QSize frameSize(frame.left() + frame.right(), frame.top() + frame.bottom());
        EXPECT_EQ(ui::ClientRoom(window), area.size() - frameSize);
        const struct {
            const char* what;
            QSize size;
            bool fits;
        } cases[] = {
            {"small", {300, 200}, true},
            {"the frame as high as the area", area.size() - QSize(200, frameSize.height()), true},
            {"the frame as wide and high as the area", area.size() - frameSize, true},
            {"the client as high as the area", area.size() - QSize(200, 0), false},
            {"larger than the area", area.size() + QSize(100, 100), false},
        };
        for (const auto& c : cases) {
            SCOPED_TRACE(c.what);
            const QRect placed = ui::DesktopPlacement(window, c.size);
            const QRect whole = placed.marginsAdded(frame);
            EXPECT_EQ(placed.size(), c.size);
            if (c.fits) {
                EXPECT_TRUE(area.contains(whole));
                EXPECT_LE(std::abs(whole.center().x() - area.center().x()), 1);
                EXPECT_LE(std::abs(whole.center().y() - area.center().y()), 1);
            } else {
                EXPECT_EQ(whole.top(), area.top());
                EXPECT_EQ(placed.top(), area.top() + frame.top());
            }
        }
    }
}

namespace {

// A dialogue of the program with a column of `rows` check boxes.
class Column : public ui::TDialogForm {
public:
    explicit Column(int rows) {
        setObjectName("Column");
        SetCaption("Column");
        for (int i = 0; i < rows; ++i) {
            auto* box = new QCheckBox(QString("Choice %1").arg(i + 1), this);
            boxes.push_back(box);
            Body()->addWidget(box);
        }
        Body()->addStretch();
    }
    std::vector<QCheckBox*> boxes;
};

}  // namespace

// A dialogue the screen holds opens as it always did; one the available area
// cannot hold scrolls below its tool bar, which stays in view, and is as high
// as the area lets it be: every choice can be scrolled into view.
TEST(DialogueForm, TooHighForTheAvailableAreaItsColumnScrollsBelowTheToolBar) {
    for (const QMargins panels : {QMargins(), QMargins(0, 0, 0, 40)}) {
        SCOPED_TRACE(panels.isNull() ? "the whole screen" : "a panel below");
        const ui_test::ScopedWindowManager manager(panels);
        Column small(5);
        small.show();
        ui_test::ProcessEvents();
        EXPECT_EQ(small.BodyScroll(), nullptr);
        EXPECT_EQ(small.size(), small.sizeHint().expandedTo(small.minimumSize()));
        ui_test::ExpectEveryControlReachable(small);

        Column tall(60);
        tall.show();
        ui_test::ProcessEvents();
        ASSERT_NE(tall.BodyScroll(), nullptr);
        EXPECT_EQ(tall.height(), ui::ClientRoom(tall).height());
        EXPECT_TRUE(tall.BodyScroll()->verticalScrollBar()->isVisible());
        EXPECT_FALSE(tall.BodyScroll()->horizontalScrollBar()->isVisible()) << "as wide as the column and its bar";
        EXPECT_EQ(ui_test::Seen(*tall.tbOK), ui_test::OnScreen(*tall.tbOK));
        EXPECT_EQ(ui_test::Seen(*tall.tbCancel), ui_test::OnScreen(*tall.tbCancel));
        ui_test::ExpectEveryControlReachable(tall);
        EXPECT_EQ(ui_test::Seen(*tall.tbOK), ui_test::OnScreen(*tall.tbOK)) << "the tool bar stays when the column scrolls";
        // Shown again, it keeps its place and size, and opens at its top
        // though the last showing was scrolled down.
        const QRect first = tall.geometry();
        EXPECT_GT(tall.BodyScroll()->verticalScrollBar()->value(), 0);
        tall.hide();
        tall.show();
        ui_test::ProcessEvents();
        EXPECT_EQ(tall.geometry(), first);
        EXPECT_EQ(tall.BodyScroll()->verticalScrollBar()->value(), 0);
        // Enter still ends it with OK.
        QTest::keyClick(tall.boxes.back(), Qt::Key_Return);
        EXPECT_EQ(tall.ModalResult(), ui::mrOk);
    }
}

// A message whose text the area cannot hold (a long list of files that
// failed): its text scrolls, its buttons stand on the screen; a short one
// stays as the platform sizes it.
TEST(MessageBox, ATextTooLongForTheAreaScrollsItsButtonsInView) {
    const ui_test::ScopedWindowManager manager(QMargins(0, 0, 0, 40));
    const auto shown = [](const std::string& text, const std::function<void(ui::TMessageBox&)>& check) {
        QTimer::singleShot(0, [check] {
            QWidget* modal = QApplication::activeModalWidget();
            if (auto* box = dynamic_cast<ui::TMessageBox*>(modal))
                check(*box);
            else
                ADD_FAILURE() << "no message box shows";
            // Closed, it answers Cancel.
            if (modal) modal->close();
        });
        return ui::QtUiServices().MessageBox(text, "Error", ui::mtError, ui::mbOK | ui::mbCancel);
    };
    std::string files = "Error in file(s):";
    for (int i = 0; i < 120; ++i) files += "\n'/sites/Bridge/rp01/cf/2020-01-" + std::to_string(i) + ".ntvd': (bad line)";
    EXPECT_EQ(shown(files,
                    [](ui::TMessageBox& box) {
                        ASSERT_NE(box.TextScroll(), nullptr);
                        ui_test::ExpectEveryControlReachable(box);
                        auto* label = box.findChild<QLabel*>("qt_msgbox_label");
                        ASSERT_NE(label, nullptr);
                        EXPECT_NE(label->text().toStdString().find("2020-01-119.ntvd"), std::string::npos);
                        // Scrolled to its end, the last line shows.
                        QScrollBar* bar = box.TextScroll()->verticalScrollBar();
                        bar->setValue(bar->maximum());
                        ui_test::ProcessEvents();
                        const QRect port(box.TextScroll()->viewport()->mapToGlobal(QPoint(0, 0)),
                                         box.TextScroll()->viewport()->size());
                        EXPECT_EQ(ui_test::OnScreen(*label).bottom(), port.bottom());
                    }),
              ui::mrCancel);
    EXPECT_EQ(shown("Missing a valid input stage.",
                    [](ui::TMessageBox& box) {
                        EXPECT_EQ(box.TextScroll(), nullptr);
                        ui_test::ExpectEveryControlReachable(box);
                    }),
              ui::mrCancel);
}

// The input query fits the area as it comes, its buttons on the screen.
TEST(InputQuery, FitsTheAvailableArea) {
    const ui_test::ScopedWindowManager manager(QMargins(0, 0, 0, 40));
    QTimer::singleShot(0, [] {
        QWidget* query = QApplication::activeModalWidget();
        if (!query) return ADD_FAILURE() << "no input query shows";
        ui_test::ProcessEvents();
        ui_test::ExpectEveryControlReachable(*query);
        query->close();
    });
    std::string value = "list";
    EXPECT_FALSE(ui::QtUiServices().InputQuery("Save list", "Name of the event list:", value));
}

}  // namespace ui_dialogs_test

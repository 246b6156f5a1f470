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
#include <QLineEdit>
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

// In a scrolled column the control that takes the focus comes into view,
// whichever way it came: Tab and Shift+Tab from the tool bar and along the
// column, and the program's own focus; the scroll area itself, which shows
// nothing to act on, is no Tab stop.
TEST(DialogueForm, TheFocusedControlOfAScrolledColumnComesIntoView) {
    const ui_test::ScopedWindowManager manager(QMargins(0, 0, 0, 40));
    Column tall(60);
    if (!ui_test::Activate(tall)) GTEST_SKIP() << "this display activates no windows";
    ASSERT_NE(tall.BodyScroll(), nullptr);
    EXPECT_EQ(tall.BodyScroll()->focusPolicy(), Qt::NoFocus);
    const auto inView = [&tall](QWidget* control, const std::string& how) {
        ASSERT_NE(control, nullptr) << how;
        EXPECT_NE(control, tall.BodyScroll()) << how;
        EXPECT_NE(control, tall.BodyScroll()->viewport()) << how;
        EXPECT_EQ(ui_test::Describe(ui_test::Seen(*control)), ui_test::Describe(ui_test::OnScreen(*control)))
            << how << ": " << control->objectName().toStdString();
    };
    QScrollBar* bar = tall.BodyScroll()->verticalScrollBar();
    // Shift+Tab from OK goes round to the end of the column.
    tall.tbOK->setFocus();
    ui_test::ProcessEvents();
    ASSERT_EQ(QApplication::focusWidget(), tall.tbOK);
    ui_test::KeyToFocus(Qt::Key_Backtab);
    EXPECT_EQ(QApplication::focusWidget(), tall.boxes.back());
    inView(QApplication::focusWidget(), "Shift+Tab from OK");
    // Tab round the whole dialogue, and Shift+Tab back.
    for (const auto key : {Qt::Key_Tab, Qt::Key_Backtab}) {
        int stops = 0;
        for (std::size_t i = 0; i < tall.boxes.size() + 4; ++i) {
            ui_test::KeyToFocus(key);
            QWidget* focus = QApplication::focusWidget();
            inView(focus, key == Qt::Key_Tab ? "Tab" : "Shift+Tab");
            if (focus && tall.BodyScroll()->isAncestorOf(focus)) ++stops;
        }
        EXPECT_GE(stops, static_cast<int>(tall.boxes.size()));
    }
    // The program's own focus, on a control scrolled out of sight either way.
    for (QCheckBox* box : {tall.boxes.front(), tall.boxes.back(), tall.boxes[30]}) {
        bar->setValue(box == tall.boxes.front() ? bar->maximum() : bar->minimum());
        ui_test::ProcessEvents();
        ASSERT_NE(ui_test::Seen(*box), ui_test::OnScreen(*box)) << "out of sight at first";
        box->setFocus();
        ui_test::ProcessEvents();
        inView(box, "the program's focus");
    }
}

// The room a dialogue takes is the window layer's at each showing: shown
// again after the available area shrank (a panel added), it fits the new
// area and its column scrolls; back on the whole screen, it opens there.
TEST(DialogueForm, ShownAgainAfterTheAreaChangedItFitsTheNewArea) {
    Column dialogue(20);
    {
        const ui_test::ScopedWindowManager manager;
        dialogue.show();
        ui_test::ProcessEvents();
        ASSERT_EQ(dialogue.BodyScroll(), nullptr);
        ui_test::ExpectEveryControlReachable(dialogue);
        dialogue.hide();
    }
    const QSize whole = dialogue.size();
    const int screen = dialogue.screen()->geometry().height();
    {
        const ui_test::ScopedWindowManager manager(QMargins(0, 0, 0, screen - whole.height()));
        dialogue.show();
        ui_test::ProcessEvents();
        ASSERT_NE(dialogue.BodyScroll(), nullptr);
        EXPECT_EQ(dialogue.height(), ui::ClientRoom(dialogue).height());
        ui_test::ExpectEveryControlReachable(dialogue);
        dialogue.hide();
    }
    const ui_test::ScopedWindowManager manager(QMargins(0, 60, 0, 0));
    dialogue.show();
    ui_test::ProcessEvents();
    EXPECT_EQ(dialogue.height(), std::min(whole.height(), ui::ClientRoom(dialogue).height()));
    ui_test::ExpectEveryControlReachable(dialogue);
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

// The input query is placed as the dialogues are: its whole frame, the
// window manager's title bar included, centred on the available area (Qt's
// own placement guesses the frame and misses the centre), its buttons on
// the screen; what the user types is the answer.
TEST(InputQuery, OpensCentredOnTheAvailableAreaAndAnswersWhatIsTyped) {
    for (const QMargins panels : {QMargins(0, 0, 0, 40), QMargins(0, 0, 300, 40)}) {
        SCOPED_TRACE(ui_test::Describe(QRect(0, 0, panels.right(), panels.bottom())) + " of panels");
        const ui_test::ScopedWindowManager manager(panels);
        bool shown = false;
        QTimer::singleShot(0, [&shown] {
            QWidget* query = QApplication::activeModalWidget();
            if (!query) return ADD_FAILURE() << "no input query shows";
            shown = true;
            ui_test::ProcessEvents();
            ui_test::ExpectEveryControlReachable(*query);
            const QRect whole = query->geometry().marginsAdded(ui::FrameMargins(*query));
            const QRect area = ui::AvailableArea(*query);
            EXPECT_LE(std::abs(whole.center().x() - area.center().x()), 1) << ui_test::Describe(whole);
            EXPECT_LE(std::abs(whole.center().y() - area.center().y()), 1) << ui_test::Describe(whole);
            auto* edit = query->findChild<QLineEdit*>();
            if (!edit) return ADD_FAILURE() << "no text to type in";
            edit->selectAll();
            QTest::keyClicks(edit, "events");
            QTest::keyClick(edit, Qt::Key_Return);
        });
        std::string value = "list";
        EXPECT_TRUE(ui::QtUiServices().InputQuery("Save list", "Name of the event list:", value));
        EXPECT_TRUE(shown);
        EXPECT_EQ(value, "events");
    }
    // Closed, it answers nothing and the value stays.
    QTimer::singleShot(0, [] {
        if (QWidget* query = QApplication::activeModalWidget()) query->close();
    });
    std::string value = "list";
    EXPECT_FALSE(ui::QtUiServices().InputQuery("Save list", "Name of the event list:", value));
    EXPECT_EQ(value, "list");
}

// Where the text is wider than the area (a path without breaks, a panel
// beside it) or higher, the box stands whole in the area, its buttons in
// view, its text wrapped or scrolled.
TEST(MessageBox, ATextWiderThanTheAreaScrollsItsButtonsInView) {
    std::string path = "Cannot read ";
    for (int i = 0; i < 40; ++i) path += "/sites/Bridge_" + std::to_string(i);
    std::string lines = "Error in file(s):";
    for (int i = 0; i < 60; ++i) lines += "\n'/sites/Bridge/rp01/cf/2020-02-" + std::to_string(i) + ".ntvd'";
    const struct {
        const char* what;
        QMargins panels;
        const std::string& text;
    } cases[] = {
        {"a path without breaks", QMargins(0, 0, 0, 40), path},
        {"a path without breaks beside a side panel", QMargins(0, 0, 500, 40), path},
        {"many lines beside a side panel", QMargins(0, 0, 500, 40), lines},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const ui_test::ScopedWindowManager manager(c.panels);
        bool shown = false;
        QTimer::singleShot(0, [&shown] {
            auto* box = dynamic_cast<ui::TMessageBox*>(QApplication::activeModalWidget());
            if (!box) return ADD_FAILURE() << "no message box shows";
            shown = true;
            ui_test::ProcessEvents();
            EXPECT_LE(box->width(), ui::ClientRoom(*box).width());
            EXPECT_LE(box->height(), ui::ClientRoom(*box).height());
            ui_test::ExpectEveryControlReachable(*box);
            box->close();
        });
        EXPECT_EQ(ui::QtUiServices().MessageBox(c.text, "Error", ui::mtError, ui::mbOK | ui::mbCancel), ui::mrCancel);
        EXPECT_TRUE(shown);
    }
}

// Until a window manager has told any window's frame (an error box at
// start-up), room is left for a title bar and a border all the same: sized
// to the whole area, the box was pushed out of it by the title bar it got.
TEST(MessageBox, BeforeAnyFrameIsKnownRoomIsLeftForATitleBar) {
    const ui_test::ScopedWindowManager manager(QMargins(0, 0, 0, 40), QMargins());
    QWidget window;
    const QMargins allowance = ui::FrameMargins(window);
    EXPECT_GE(allowance.top(), 20);
    EXPECT_GT(allowance.top(), allowance.bottom());
    EXPECT_GT(allowance.left(), 0);
    std::string lines = "Invalid values in 'tolvex_d.conf'; their defaults are used:";
    for (int i = 0; i < 80; ++i) lines += "\nsection" + std::to_string(i) + ":key";
    bool shown = false;
    QTimer::singleShot(0, [&shown, &allowance] {
        auto* box = dynamic_cast<ui::TMessageBox*>(QApplication::activeModalWidget());
        if (!box) return ADD_FAILURE() << "no message box shows";
        shown = true;
        ui_test::ProcessEvents();
        const QRect area = ui::AvailableArea(*box);
        EXPECT_NE(box->TextScroll(), nullptr);
        // Its frame placed where the window manager draws it, a frame as
        // large as the allowance stands in the area.
        const QRect whole(box->frameGeometry().topLeft(), box->size().grownBy(allowance));
        EXPECT_TRUE(area.contains(whole)) << ui_test::Describe(whole) << " in " << ui_test::Describe(area);
        EXPECT_EQ(box->height(), area.height() - allowance.top() - allowance.bottom());
        box->close();
    });
    ui::QtUiServices().MessageBox(lines, "Error", ui::mtError, ui::mbOK);
    EXPECT_TRUE(shown);
}

}  // namespace ui_dialogs_test

// The sorted list box: each added text takes its place at once; where a
// window of the program opens.

#include "platform/ui/ui_dialogs.h"

#include "utils/convert.h"

#include <gtest/gtest.h>

#include <QScreen>
#include <QWindow>

#include <algorithm>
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
// too high for it stands at the area's top, its title bar on the screen.
TEST(DesktopPlacement, TheWholeFrameStandsInTheAvailableAreaItsTitleBarIncluded) {
    QWidget window;
    window.winId();
    const QMargins frame = window.windowHandle()->frameMargins();
    if (frame.isNull()) GTEST_SKIP() << "the platform draws no frame";
    const QRect area = window.screen()->availableGeometry();
    const QSize frameSize(frame.left() + frame.right(), frame.top() + frame.bottom());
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
        }
    }
}

}  // namespace ui_dialogs_test

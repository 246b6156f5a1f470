/*
 * Exercises the log list form: addRecord(host, record, follow) splits a record's text form into
 * fields, numbers it by arrival, filters it by a verbosity bitmask and a search text, and shows it
 * in a nine-column list. makeRecord builds ACE records at a fixed time, and coreMessage adds the
 * module, program and function fields a message must carry. rowTexts and numbers read back what
 * the list shows. The fixture creates, sizes and shows a fresh view for each test, so column
 * widths, row heights and scrolling are measured on a laid-out widget.
 */
#include "frames/tolvex_f_log_view.h"

#include "support/ui/ui_harness.h"

#include <gtest/gtest.h>

#include <QTest>

#include <ace/Log_Record.h>

#include <memory>
#include <string>
#include <vector>

namespace log_view_test {

namespace {

// A record of 2015-03-02 08:05:07.250 (+ `second` s) with the given message.
TVX_ACE_Log_Record makeRecord(ACE_Log_Priority priority, const std::string& message, int second = 0) {
    // ACE_Time_Value takes seconds and microseconds: 250000 µs is the .250 shown in the Time
    // column, and `second` spaces records one second apart.
    ACE_Log_Record record(priority, ACE_Time_Value(1425283507 + second, 250000), 1);
    record.msg_data(message.c_str());
    return TVX_ACE_Log_Record(record);
}

std::string coreMessage(const std::string& module, const std::string& text) {
    // Three fields and their separators come before the text; with the date, time and priority
    // that the text form adds, the record carries the seven fields addRecord requires.
    return module + "; tolvex_d; TVX_X::run(); " + text;
}

// Reads every column of one list row as displayed, so a whole row can be compared at once.
std::vector<std::string> rowTexts(const TTVX_LogView& view, int row) {
    std::vector<std::string> texts;
    for (int column = 0; column < view.ListView1->ColumnCount(); ++column)
        texts.push_back(view.ListView1->CellText(row, column));
    return texts;
}

// Column 0 of each shown row, the arrival number, which skips records hidden by a filter.
std::vector<std::string> numbers(const TTVX_LogView& view) {
    std::vector<std::string> out;
    for (int row = 0; row < view.ListView1->ItemCount(); ++row) out.push_back(view.ListView1->CellText(row, 0));
    return out;
}

class LogViewTest : public ::testing::Test {
protected:
    // Shown with events processed before each test, so the list has a laid-out viewport for
    // widths, row heights and scrolling.
    void SetUp() override {
        view = std::make_unique<TTVX_LogView>();
        view->resize(700, 200);
        view->show();
        ui_test::ProcessEvents();
    }
    std::unique_ptr<TTVX_LogView> view;
};

TEST_F(LogViewTest, FormColumnsAndMenu) {
    const std::vector<std::string> headings{"#", "Module", "Message", "IP", "Date", "Time", "Prio", "Thread", "Function"};
    ASSERT_EQ(view->ListView1->ColumnCount(), 9);
    for (int c = 0; c < 9; ++c) {
        EXPECT_EQ(view->ListView1->Column(c).Caption, headings[c]);
        // An empty list is sized to its headings; the Message column takes
        // what room is left.
        if (c == 2)
            EXPECT_GE(view->ListView1->ColumnWidth(c), view->ListView1->StringWidth(headings[c]) + 14);
        else
            EXPECT_EQ(view->ListView1->ColumnWidth(c), view->ListView1->StringWidth(headings[c]) + 14);
    }
    EXPECT_TRUE(view->ListView1->OwnerData());
    EXPECT_FALSE(view->ListView1->MultiSelect());
    // 1976 is the sum of the tags of every level but DEBUG, 8+16+32+128+256+512+1024, so DEBUG
    // starts unchecked, as the loop below expects.
    EXPECT_EQ(view->verbosity, 1976u);
    EXPECT_EQ(view->miLogVerbosity->text().toStdString(), "Verbosity+");
    EXPECT_EQ(view->miSearch->text().toStdString(), "Search+");
    EXPECT_EQ(view->miClear->text().toStdString(), "Clear+");
    EXPECT_EQ(view->miDisconnect->text().toStdString(), "Disconnect+");
    const std::vector<std::pair<std::string, int>> levels{{"DEBUG", 4},   {"INFO", 8},       {"NOTICE", 16}, {"WARNING", 32},
                                                          {"ERROR", 128}, {"CRITICAL", 256}, {"ALERT", 512}, {"EMERGENCY", 1024}};
    ASSERT_EQ(view->verbosityItems.size(), levels.size());
    // The popup handler runs before the items are read, as the menu would before opening; it is
    // also what shows Disconnect once OnDisconnect is set.
    view->PopupMenu1Popup(view->PopupMenu1);
    for (std::size_t i = 0; i < levels.size(); ++i) {
        EXPECT_EQ(view->verbosityItems[i]->text().toStdString(), levels[i].first);
        EXPECT_EQ(view->verbosityItems[i]->Tag, levels[i].second);
        EXPECT_TRUE(view->verbosityItems[i]->AutoCheck);
        EXPECT_EQ(view->verbosityItems[i]->Checked(), i != 0) << levels[i].first;
    }
    // Disconnect is offered only to an owner that handles it.
    EXPECT_FALSE(view->miDisconnect->isVisible());
    int disconnects = 0;
    view->OnDisconnect = [&](ui::TObject*) { ++disconnects; };
    view->PopupMenu1Popup(view->PopupMenu1);
    EXPECT_TRUE(view->miDisconnect->isVisible());
    view->miDisconnect->Click();
    EXPECT_EQ(disconnects, 1);
}

TEST_F(LogViewTest, RowShowsTheFieldsOfTheTextFormWithTheirBlanks) {
    // Split fields keep the blank after their ";", so most cells start with a space; the number,
    // the host and the date, which comes first in the text form, have none.
    EXPECT_TRUE(view->addRecord("localhost", makeRecord(LM_ERROR, "weigh; tolvex_d; TVX_X::run(); Missing value"), true));
    const std::vector<std::string> expected{"0",           " weigh",        " Missing value", "localhost",   "2015.03.02",
                                            " 08:05:07.250", " ERROR",       " tolvex_d",      " TVX_X::run()"};
    EXPECT_EQ(rowTexts(*view, 0), expected);
    // A message holding ";" shows up to its first one.
    EXPECT_TRUE(view->addRecord("10.0.0.2", makeRecord(LM_INFO, "cf; p; f(); first; second"), false));
    EXPECT_EQ(view->ListView1->CellText(1, 2), " first");
    EXPECT_EQ(view->ListView1->CellText(1, 3), "10.0.0.2");
}

TEST_F(LogViewTest, RecordsWithoutSevenFieldsAreRejected) {
    struct Case {
        const char* message;
        bool accepted;
    };
    // The text form adds three ";" of its own before the message.
    const Case cases[] = {
        {"a; b; c; d", true},
        {"a; b; c", false},          // five ";"
        {"a;; b; c", false},         // six ";", but two merge
        {"a; b; c;", false},         // six ";", the last ends the text
        {";a; b; c", true},          // the blank between "; " and ";" is a field
        {"a; b; c; d;;;", true},
    };
    // Each case starts from an empty view; a refused record is neither stored nor shown, while an
    // accepted one gives one stored record and one row.
    for (const auto& c : cases) {
        view->clear();
        EXPECT_EQ(view->addRecord("h", makeRecord(LM_ERROR, c.message), true), c.accepted) << c.message;
        EXPECT_EQ(view->records.size(), c.accepted ? 1u : 0u) << c.message;
        EXPECT_EQ(view->ListView1->ItemCount(), c.accepted ? 1 : 0) << c.message;
    }
    std::vector<std::string> fields;
    // splitFields keeps only non-empty pieces: here ";;" merges, leaving six, so it returns false;
    // in the next call the leading, doubled and trailing ";" add no fields.
    EXPECT_FALSE(TTVX_LogView::splitFields("a;;b;c;d;e;f", fields));
    ASSERT_TRUE(TTVX_LogView::splitFields(";a;b;;c;d;e;f;g;", fields));
    EXPECT_EQ(fields, (std::vector<std::string>{"a", "b", "c", "d", "e", "f", "g"}));
}

TEST_F(LogViewTest, PriorityFilterKeepsHiddenRecordsInArrivalOrder) {
    // addRecord returns whether the record is shown; hidden records are still stored, five in all.
    EXPECT_TRUE(view->addRecord("h", makeRecord(LM_INFO, coreMessage("a", "one")), true));
    EXPECT_FALSE(view->addRecord("h", makeRecord(LM_DEBUG, coreMessage("b", "two")), true));
    EXPECT_TRUE(view->addRecord("h", makeRecord(LM_WARNING, coreMessage("c", "three")), true));
    EXPECT_FALSE(view->addRecord("h", makeRecord(LM_DEBUG, coreMessage("d", "four")), true));
    EXPECT_FALSE(view->addRecord("h", makeRecord(LM_TRACE, coreMessage("e", "five")), true));
    EXPECT_EQ(view->records.size(), 5u);
    // Numbers are arrival numbers: they jump over hidden records.
    EXPECT_EQ(numbers(*view), (std::vector<std::string>{"0", "2"}));

    // Checking DEBUG through the menu shows the earlier DEBUG records.
    view->PopupMenu1Popup(view->PopupMenu1);
    // Triggering the DEBUG item adds its tag: 1976 + 4 = 1980.
    view->verbosityItems[0]->trigger();
    EXPECT_EQ(view->verbosity, 1980u);
    EXPECT_EQ(numbers(*view), (std::vector<std::string>{"0", "1", "2", "3"}));
    EXPECT_EQ(view->ListView1->CellText(1, 1), " b");
    // Trace has no item: with every item checked it stays hidden.
    EXPECT_EQ(view->ListView1->ItemCount(), 4);
    // Back to 1976, then INFO is turned off: 1976 - 8 = 1968, which leaves only the WARNING
    // record, number 2.
    view->setVerbosity(1976);
    view->PopupMenu1Popup(view->PopupMenu1);
    view->verbosityItems[1]->trigger();  // INFO off
    EXPECT_EQ(view->verbosity, 1968u);
    EXPECT_EQ(numbers(*view), (std::vector<std::string>{"2"}));
}

TEST_F(LogViewTest, SearchIsACaseSensitiveSubstring) {
    view->addRecord("h", makeRecord(LM_ERROR, coreMessage("weigh", "one")), true);
    view->addRecord("h", makeRecord(LM_ERROR, coreMessage("cf", "two")), true);
    view->addRecord("h", makeRecord(LM_ERROR, coreMessage("Weigh", "three")), true);
    // Records the queries the view makes, and the queued input answers the Search prompt.
    ui_test::ScopedRecording services;
    services->inputs.push_back("weigh");
    view->miSearch->Click();
    EXPECT_EQ(services->queries, std::vector<std::string>{"Search"});
    EXPECT_EQ(view->searchText, "weigh");
    // Only module "weigh" matches, because "Weigh" differs in case.
    EXPECT_EQ(numbers(*view), std::vector<std::string>{"0"});
    // Cancel keeps the text.
    view->miSearch->Click();
    EXPECT_EQ(view->searchText, "weigh");
    // A record arriving under a search is filtered by it.
    EXPECT_FALSE(view->addRecord("h", makeRecord(LM_ERROR, coreMessage("cf", "four")), true));
    // "m1weigh" contains "weigh" and is shown, while the "cf" record with "four" contains it
    // nowhere.
    EXPECT_TRUE(view->addRecord("h", makeRecord(LM_ERROR, coreMessage("m1weigh", "five")), true));
    EXPECT_EQ(numbers(*view), (std::vector<std::string>{"0", "4"}));
    // An empty search shows all five records again.
    view->setSearchText("");
    EXPECT_EQ(view->ListView1->ItemCount(), 5);
}

TEST_F(LogViewTest, FollowsTheLastRowOnlyWhenItWasSelected) {
    // Each record is one second later than the last, and each is added with follow set.
    for (int i = 0; i < 40; ++i) view->addRecord("h", makeRecord(LM_INFO, coreMessage("m", std::to_string(i)), i), true);
    // Following from an empty list keeps the last row selected and in view.
    EXPECT_EQ(view->ListView1->Selected(), 39);
    EXPECT_GT(view->ListView1->TopIndex(), 0);
    EXPECT_GE(39, view->ListView1->TopIndex());
    EXPECT_LT(39, view->ListView1->TopIndex() + view->ListView1->VisibleRowCount());

    // Another row selected: new records move neither selection nor view.
    view->ListView1->EnsureVisible(0);
    view->ListView1->SetSelected(3, true);
    const int top = view->ListView1->TopIndex();
    view->addRecord("h", makeRecord(LM_INFO, coreMessage("m", "x")), true);
    EXPECT_EQ(view->ListView1->Selected(), 3);
    EXPECT_EQ(view->ListView1->TopIndex(), top);

    // Without follow the last row stays where it was.
    view->ListView1->SetSelected(40, true);
    view->addRecord("h", makeRecord(LM_INFO, coreMessage("m", "y")), false);
    EXPECT_EQ(view->ListView1->Selected(), 40);
    // After two more records, row 40 is no longer the last, so even a record added with follow
    // leaves the selection there.
    view->addRecord("h", makeRecord(LM_INFO, coreMessage("m", "y")), false);
    view->addRecord("h", makeRecord(LM_INFO, coreMessage("m", "z")), true);
    EXPECT_EQ(view->ListView1->Selected(), 40);
}

TEST_F(LogViewTest, ColumnsAreSizedWhileFewerThanTenRowsAreShown) {
    const std::string longModule(40, 'm');
    view->addRecord("h", makeRecord(LM_INFO, coreMessage(longModule, "x")), true);
    // The module cell is a blank plus the module, sized with the 14-pixel margin.
    const int sized = view->ListView1->StringWidth(" " + longModule) + 14;
    EXPECT_EQ(view->ListView1->ColumnWidth(1), sized);
    for (int i = 0; i < 8; ++i) view->addRecord("h", makeRecord(LM_INFO, coreMessage("m", "x")), true);
    // This is the tenth row (1 + 8 + 1); its module, twice as long, does not widen the column.
    view->addRecord("h", makeRecord(LM_INFO, coreMessage(longModule + longModule, "x")), true);
    // The tenth row no longer sizes.
    EXPECT_EQ(view->ListView1->ColumnWidth(1), sized);
}

// Sum of all column widths, compared with the viewport width to check that the columns fill it
// exactly.
int columnsWidth(const TTVX_LogView& view) {
    int width = 0;
    for (int column = 0; column < view.ListView1->ColumnCount(); ++column) width += view.ListView1->ColumnWidth(column);
    return width;
}

TEST_F(LogViewTest, FourDigitNumbersAndLaterPrioritiesAreWholeAndTheMessageTakesTheFreeRoom) {
    // The columns are sized on the first rows; the numbers grow past them.
    for (int i = 0; i < 995; ++i) view->addRecord("h", makeRecord(LM_INFO, coreMessage("m", "x")), true);
    EXPECT_EQ(view->ListView1->CellText(994, 0), "994");
    EXPECT_GE(view->ListView1->ColumnWidth(0), view->ListView1->StringWidth("994") + 14);
    // Numbers that arrive hidden by the filter are whole once shown.
    view->setVerbosity(8);
    for (int i = 0; i < 6; ++i) view->addRecord("h", makeRecord(LM_ERROR, coreMessage("m", "late")), true);
    view->setVerbosity(1976);
    ASSERT_EQ(view->ListView1->ItemCount(), 1001);
    EXPECT_EQ(view->ListView1->CellText(1000, 0), "1000");
    EXPECT_GE(view->ListView1->ColumnWidth(0), view->ListView1->StringWidth("1000") + 14);
    // Four more shown rows, numbered up to 1004.
    for (int i = 0; i < 4; ++i) view->addRecord("h", makeRecord(LM_INFO, coreMessage("m", "x")), true);
    EXPECT_GE(view->ListView1->ColumnWidth(0), view->ListView1->StringWidth("1004") + 14);
    view->addRecord("h", makeRecord(LM_WARNING, coreMessage("cf", "A longer message of the calibration core")), true);
    // So are the priority names the first rows did not have.
    EXPECT_EQ(view->ListView1->CellText(1005, 6), " WARNING");
    EXPECT_GE(view->ListView1->ColumnWidth(6), view->ListView1->StringWidth(" WARNING") + 14);

    // The columns fill the list, the room going to the messages; a wider
    // view widens the Message column, a narrower one gives it back.
    const int viewport = view->ListView1->viewport()->width();
    EXPECT_EQ(columnsWidth(*view), viewport);
    const int message = view->ListView1->ColumnWidth(2);
    EXPECT_GT(message, view->ListView1->StringWidth("Message") + 14);
    view->resize(900, 200);
    ui_test::ProcessEvents();
    EXPECT_EQ(view->ListView1->ColumnWidth(2), message + view->ListView1->viewport()->width() - viewport);
    EXPECT_EQ(columnsWidth(*view), view->ListView1->viewport()->width());
    view->resize(200, 200);
    ui_test::ProcessEvents();
    EXPECT_EQ(view->ListView1->ColumnWidth(2), view->ListView1->StringWidth("Message") + 14);
}

TEST_F(LogViewTest, ClearRestartsTheNumbering) {
    view->addRecord("h", makeRecord(LM_INFO, coreMessage("m", "a")), true);
    view->addRecord("h", makeRecord(LM_INFO, coreMessage("m", "b")), true);
    // Clear also empties the stored records, so the numbering restarts at 0.
    view->miClear->Click();
    EXPECT_TRUE(view->records.empty());
    EXPECT_EQ(view->ListView1->ItemCount(), 0);
    view->addRecord("h", makeRecord(LM_INFO, coreMessage("m", "c")), true);
    EXPECT_EQ(numbers(*view), std::vector<std::string>{"0"});
    EXPECT_EQ(view->ListView1->CellText(0, 2), " c");
}

TEST_F(LogViewTest, DoubleClickOnARowReportsItsRecord) {
    view->addRecord("10.1.1.1", makeRecord(LM_INFO, coreMessage("m", "a")), true);
    view->addRecord("10.1.1.2", makeRecord(LM_ERROR, coreMessage("m", "b")), false);
    std::vector<std::string> seen;
    view->OnRecordDblClick = [&](ui::TObject*, const std::string& host, const TVX_ACE_Log_Record& record) {
        seen.push_back(host + "|" + record.text());
    };
    QWidget* viewport = view->ListView1->viewport();
    const int rowHeight = view->ListView1->RowHeight();
    // A double click in the middle of the second row, at 1.5 row heights, reports that row's host
    // and the record's text form, its seven fields joined by "; ".
    QTest::mouseDClick(viewport, Qt::LeftButton, {}, QPoint(20, rowHeight + rowHeight / 2));
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0], "10.1.1.2|2015.03.02; 08:05:07.250; ERROR; m; tolvex_d; TVX_X::run(); b");
    // Below the last row: nothing.
    QTest::mouseDClick(viewport, Qt::LeftButton, {}, QPoint(20, rowHeight * 5));
    EXPECT_EQ(seen.size(), 1u);
}

TEST_F(LogViewTest, RowsArePaintedInTheList) {
    view->addRecord("localhost", makeRecord(LM_ERROR, "weigh; tolvex_d; TVX_X::run(); Missing value"), true);
    // Grabbed from the shown view; the point half a row down in the viewport, mapped to view
    // coordinates, lies in the only row, which following left selected.
    const QImage shot = ui_test::Grab(*view);
    // The selected row is highlighted across the list.
    const QColor highlight = view->ListView1->palette().color(QPalette::Active, QPalette::Highlight);
    const QPoint inRow = view->ListView1->viewport()->mapTo(view.get(), QPoint(5, view->ListView1->RowHeight() / 2));
    // Compared on RGB only, with the alpha byte masked off.
    EXPECT_EQ(QColor(shot.pixel(inRow)).rgb() & 0xFFFFFF, highlight.rgb() & 0xFFFFFF);
}

}  // namespace

}  // namespace log_view_test

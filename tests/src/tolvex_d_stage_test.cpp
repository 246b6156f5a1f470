/*
 * Tests the Stage and Select data dialogues through their real widgets. It covers the stage
 * directory names from TfrmMain::stage_dir, the controls' defaults, and how fill_stages turns a
 * set of stage numbers into the input and output lists. It also covers how clicks keep the output
 * stage after the input stage, the autocal captions, parsing of the listed stage texts, and how
 * keys end a modal showing. Each test builds its own form. Tests that click or type first show it
 * or run it modally. Zero-delay timers queue their key presses so that they run inside ShowModal's
 * event loop.
 */
#include "src/tolvex_d_main.h"
#include "src/tolvex_d_select_ntvd.h"
#include "src/tolvex_d_stage.h"

#include "support/thrown.h"
#include "support/ui/ui_harness.h"
#include "tests/src/stage_choice.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QRadioButton>
#include <QTest>
#include <QTimer>

#include <set>
#include <stdexcept>
#include <string>
#include <vector>

namespace tolvex_d_stage_test {

namespace {

using tolvex_d_test::items;

// Clicks the centre of the row's visual rectangle on the viewport, where Qt delivers list mouse
// events; the tests using it show the form first so the rows have a laid-out position.
void click_row(ui::TListBox& list, int row) {
    const QRect rect = list.visualItemRect(list.item(row));
    QTest::mouseClick(list.viewport(), Qt::LeftButton, {}, rect.center());
}

TEST(StageDir, NamesEveryStageNumber) {
    struct Case {
        unsigned stage;
        bool without_slash;
        const char* name;
    };
    // Stage 0 is live; other stages are "rp" with at least two digits, so 7 gives rp07 and 123
    // gives rp123. Numbers past 2147483647 all come out as "rp.."; without_slash only drops the
    // leading slash.
    const Case cases[] = {{7, false, "/rp07"},       {0, true, "live"},           {0, false, "/live"},
                          {123, false, "/rp123"},    {1, true, "rp01"},           {2147483647u, true, "rp2147483647"},
                          {2147483648u, false, "/rp.."}, {4294967295u, true, "rp.."}};
    for (const auto& c : cases) EXPECT_EQ(TfrmMain::stage_dir(c.stage, c.without_slash), c.name) << c.stage;
}

TEST(Stage, DialogueHoldsItsControls) {
    TfrmStage form;
    EXPECT_EQ(form.objectName(), "frmStage");
    EXPECT_EQ(form.windowTitle(), "Stage");
    EXPECT_EQ(form.tbOK->text(), "&OK");
    EXPECT_FALSE(form.tbHelp->isEnabled());
    EXPECT_FALSE(form.btnNew->isEnabled());
    EXPECT_EQ(form.btnNew->text(), "&New");
    EXPECT_EQ(form.gbInput->title(), "Input");
    EXPECT_EQ(form.gbOutput->title(), "Output");
    struct Group {
        ui::TRadioGroup* group;
        const char* caption;
        std::vector<std::string> items;
        int index;
    };
    // The index column pins the defaults: NTVD, Output, All, cf and Relative (mean), which is why
    // the four getters below all read false.
    const Group groups[] = {
        {form.radioReadXML, "Data type", {"XML", "NTVD"}, 1},
        {form.radioInputData, "Read data from", {"Input", "Output"}, 1},
        {form.radioSelectData, "Data selection", {"Selected", "All"}, 1},
        {form.radioChain, "Data Directory", {"cf", "cf1", "cf2"}, 0},
        {form.radioRCS, "RCS display", {"Relative (mean)", "Relative (median)", "Absolute", "2013 legacy data"}, 0}};
    for (const auto& g : groups) {
        EXPECT_EQ(g.group->title().toStdString(), g.caption);
        std::vector<std::string> shown;
        for (int i = 0; i < g.group->ItemCount(); ++i) shown.push_back(g.group->Button(i)->text().toStdString());
        EXPECT_EQ(shown, g.items) << g.caption;
        EXPECT_EQ(g.group->ItemIndex(), g.index) << g.caption;
    }
    EXPECT_EQ(form.chkAutoCal->text(), "Autocal data");
    EXPECT_FALSE(form.xml_data());
    EXPECT_FALSE(form.read_input());
    EXPECT_FALSE(form.selected_files());
    EXPECT_FALSE(form.autocal_data());
}

TEST(Stage, FillStagesOffersEveryStageButLiveAsOutput) {
    struct Case {
        std::set<unsigned> stages;
        std::vector<std::string> input, output;
        std::string selectedInput, selectedOutput;
        bool newEnabled;
    };
    // The input list mirrors the set; the output list drops live and selects its last row. With
    // only live, rp01 is offered as output and New is disabled, since that row already is the one
    // New would add.
    const Case cases[] = {
        {{0, 1, 3}, {"live", "rp01", "rp03"}, {"rp01", "rp03"}, "live", "rp03", true},
        {{0}, {"live"}, {"rp01"}, "live", "rp01", false},
        {{2, 5}, {"rp02", "rp05"}, {"rp05"}, "rp02", "rp05", true},
    };
    for (const auto& c : cases) {
        TfrmStage form;
        // Second argument false restores no earlier rows; third argument true makes Data type come
        // out as XML, as checked below.
        form.fill_stages(c.stages, false, true);
        EXPECT_EQ(items(*form.lbInp), c.input);
        EXPECT_EQ(items(*form.lbOut), c.output);
        EXPECT_EQ(form.lbInp->Item(form.lbInp->ItemIndex()), c.selectedInput);
        EXPECT_EQ(form.lbOut->Item(form.lbOut->ItemIndex()), c.selectedOutput);
        EXPECT_EQ(form.btnNew->isEnabled(), c.newEnabled);
        EXPECT_TRUE(form.xml_data());
    }

    // New: the stage after the last output, once per showing.
    TfrmStage form;
    form.fill_stages({0, 1, 3}, false, false);
    EXPECT_FALSE(form.xml_data());
    // New appends the stage after the last output (rp03 gives rp04), selects it and the last input
    // row, then disables itself.
    form.btnNew->Click();
    EXPECT_EQ(items(*form.lbOut), (std::vector<std::string>{"rp01", "rp03", "rp04"}));
    EXPECT_EQ(form.output_stage(), 4u);
    EXPECT_EQ(form.lbInp->ItemIndex(), 2);  // the last input row
    EXPECT_FALSE(form.btnNew->isEnabled());
    EXPECT_EQ(form.input_stage(), 3u);
}

TEST(Stage, NewFollowsTheLastOutputWhateverItsNumber) {
    // The name widens past two digits as the number does: 99 gives rp100 and 1234 gives rp1235.
    for (const auto& [last, next] :
         std::vector<std::pair<unsigned, std::string>>{{99, "rp100"}, {100, "rp101"}, {1234, "rp1235"}}) {
        TfrmStage form;
        form.fill_stages({0, 5, last}, false, false);
        form.btnNew->Click();
        EXPECT_EQ(form.lbOut->Item(form.lbOut->ItemCount() - 1), next);
    }
}

TEST(Stage, KeepSelectionRestoresRowsOnlyWhenBothStillFit) {
    TfrmStage form;
    form.fill_stages({0, 1, 2, 3}, false, true);
    form.lbInp->SetItemIndex(1);
    form.lbOut->SetItemIndex(2);
    form.radioReadXML->SetItemIndex(1);
    // With the second argument true and the same four stages, rows 1 and 2 still exist, so both
    // are kept and the Data type radio is not reset.
    form.fill_stages({0, 1, 2, 3}, true, true);
    EXPECT_EQ(form.lbInp->ItemIndex(), 1);
    EXPECT_EQ(form.lbOut->ItemIndex(), 2);
    EXPECT_FALSE(form.xml_data());  // left as the user set it

    // The site lost its last stage: the defaults apply.
    form.fill_stages({0, 1, 2}, true, true);
    // Output row 2 no longer exists among rp01 and rp02, so both lists fall back to first input
    // and last output, and the third argument sets XML again.
    EXPECT_EQ(form.lbInp->ItemIndex(), 0);
    EXPECT_EQ(form.lbOut->ItemIndex(), 1);
    EXPECT_TRUE(form.xml_data());
}

TEST(Stage, ClicksKeepTheOutputAfterTheInput) {
    TfrmStage form;
    form.show();
    form.fill_stages({0, 1, 2, 3}, false, false);  // input live..rp03, output rp01..rp03

    // Input row 2 while output row 0: the output moves to row 2.
    form.lbOut->SetItemIndex(0);
    // Input row i is stage i and output row j is stage j+1: input rp02 against output rp01 moves
    // the output to rp03, the first stage after it.
    click_row(*form.lbInp, 2);
    EXPECT_EQ(form.lbInp->ItemIndex(), 2);
    EXPECT_EQ(form.lbOut->ItemIndex(), 2);

    // Output row 0 while input row 2: the input moves to row 0.
    click_row(*form.lbOut, 0);
    EXPECT_EQ(form.lbOut->ItemIndex(), 0);
    EXPECT_EQ(form.lbInp->ItemIndex(), 0);

    // The last input row has no output row of its number: the input follows
    // the output, and the output stays valid.
    click_row(*form.lbInp, 3);
    EXPECT_EQ(form.lbOut->ItemIndex(), 0);
    EXPECT_EQ(form.lbInp->ItemIndex(), 0);
    EXPECT_EQ(form.output_stage(), 1u);

    // An output already after the input stays.
    form.lbOut->SetItemIndex(2);
    click_row(*form.lbInp, 1);
    EXPECT_EQ(form.lbOut->ItemIndex(), 2);
}

TEST(Stage, AutocalSwitchesTheDirectoriesAndKeepsTheIndex) {
    TfrmStage form;
    // The index is set before autocal is checked, to show that relabelling the buttons keeps it.
    form.radioChain->SetItemIndex(2);
    form.chkAutoCal->SetChecked(true);
    EXPECT_EQ(form.radioChain->Button(0)->text(), "acf");
    EXPECT_EQ(form.radioChain->Button(2)->text(), "acf2");
    EXPECT_EQ(form.radioChain->ItemIndex(), 2);
    EXPECT_TRUE(form.autocal_data());
    form.chkAutoCal->SetChecked(false);
    EXPECT_EQ(form.radioChain->Button(1)->text(), "cf1");
    EXPECT_EQ(form.radioChain->ItemIndex(), 2);
}

TEST(Stage, StageTextsAndTheirErrors) {
    TfrmStage form;
    // With no row selected both getters throw; the output case pins the type as
    // std::runtime_error.
    EXPECT_THROW(form.input_stage(), std::exception);  // no selection
    EXPECT_THROW(form.output_stage(), std::runtime_error);
    for (const auto& [text, number] : std::vector<std::pair<std::string, unsigned>>{
             {"live", 0}, {"rp07", 7}, {"rp123", 123}, {"old rp5 run", 5}}) {
        form.lbInp->ClearItems();
        form.lbInp->AddItem(text);
        form.lbInp->SetItemIndex(0);
        EXPECT_EQ(form.input_stage(), number) << text;
    }
    // "rp" without digits, dots, another prefix, and "Live" with a capital all fail; the message
    // names which list failed.
    for (const std::string bad : {"rp", "rp..", "stage1", "Live"}) {
        form.lbInp->ClearItems();
        form.lbInp->AddItem(bad);
        form.lbInp->SetItemIndex(0);
        EXPECT_EQ(thrown_text<std::runtime_error>([&] { form.input_stage(); }), "Illegal input stage") << bad;
        form.lbOut->ClearItems();
        form.lbOut->AddItem(bad);
        form.lbOut->SetItemIndex(0);
        EXPECT_EQ(thrown_text<std::runtime_error>([&] { form.output_stage(); }), "Illegal output stage") << bad;
    }
    form.lbOut->ClearItems();
    form.lbOut->AddItem("live");
    form.lbOut->SetItemIndex(0);
    // live is a valid input text but not a valid output stage.
    EXPECT_THROW(form.output_stage(), std::runtime_error);
}

TEST(Stage, EnterAndEscapeEndTheShowingAndTheChoicesStay) {
    TfrmStage form;
    form.fill_stages({0, 1}, false, false);
    // Queued before ShowModal, so the radio change and Return happen inside its loop; Return from
    // the input list ends it with mrOk.
    QTimer::singleShot(0, &form, [&form] {
        form.radioSelectData->SetItemIndex(0);
        QTest::keyClick(form.lbInp, Qt::Key_Return);
    });
    EXPECT_EQ(form.ShowModal(), ui::mrOk);
    QTimer::singleShot(0, &form, [&form] { QTest::keyClick(form.lbInp, Qt::Key_Escape); });
    EXPECT_EQ(form.ShowModal(), ui::mrCancel);
    // Refilling without keeping rows leaves the Data selection radio at Selected from the first
    // showing.
    form.fill_stages({0, 1}, false, false);
    EXPECT_TRUE(form.selected_files());
}

// Tab through the dialogue as it opens (NTVD and Output chosen): in each
// group of choices it stops at the chosen one, where Space keeps the choice.
TEST(Stage, TabStopsAtTheChosenChoiceOfEachGroup) {
    TfrmStage form;
    form.fill_stages({0, 1}, false, false);
    std::set<std::string> reached;
    QTimer::singleShot(0, &form, [&] {
        form.lbInp->setFocus();
        ui_test::ProcessEvents();
        // A fixed number of Tab presses; focus stops that are not a radio button inside a
        // TRadioGroup are skipped.
        for (int i = 0; i < 40; ++i) {
            ui_test::KeyToFocus(Qt::Key_Tab);
            auto* choice = qobject_cast<QRadioButton*>(QApplication::focusWidget());
            auto* group = choice ? dynamic_cast<ui::TRadioGroup*>(choice->parentWidget()) : nullptr;
            if (!group) continue;
            const std::string stop = group->title().toStdString() + ": " + choice->text().toStdString();
            reached.insert(stop);
            EXPECT_TRUE(choice->isChecked()) << stop;
            const int chosen = group->ItemIndex();
            // Space on the focused, already chosen button must leave the group's index unchanged.
            ui_test::KeyToFocus(Qt::Key_Space);
            EXPECT_EQ(group->ItemIndex(), chosen) << stop;
        }
        // Escape ends ShowModal so the checks after it run.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
    });
    form.ShowModal();
    // Only the chosen button of each group is a tab stop, so the unchosen XML and Input never gain
    // focus.
    EXPECT_TRUE(reached.contains("Data type: NTVD"));
    EXPECT_TRUE(reached.contains("Read data from: Output"));
    EXPECT_FALSE(reached.contains("Data type: XML"));
    EXPECT_FALSE(reached.contains("Read data from: Input"));
}

TEST(SelectData, ListsSortedIgnoringCaseAndReturnsTheSelectedRowsInOrder) {
    TfrmSelectData form;
    EXPECT_EQ(form.objectName(), "frmSelectData");
    EXPECT_EQ(form.windowTitle(), "Select data");
    // Rows are added out of order; the list sorts them ignoring case, so A.xml, a2.xml, b.xml,
    // C.ntvd.
    for (const char* name : {"b.xml", "A.xml", "a2.xml", "C.ntvd"}) form.listData->AddItem(name);
    EXPECT_EQ(items(*form.listData), (std::vector<std::string>{"A.xml", "a2.xml", "b.xml", "C.ntvd"}));
    form.show();
    click_row(*form.listData, 3);
    const QRect first = form.listData->visualItemRect(form.listData->item(0));
    // Control-click adds row 0 to row 3; selected_items returns list order, not click order.
    QTest::mouseClick(form.listData->viewport(), Qt::LeftButton, Qt::ControlModifier, first.center());
    EXPECT_EQ(form.selected_items(), (std::vector<std::string>{"A.xml", "C.ntvd"}));
    QTimer::singleShot(0, &form, [&form] { QTest::keyClick(form.listData, Qt::Key_Return); });
    EXPECT_EQ(form.ShowModal(), ui::mrOk);
    // Ending with Return leaves both rows selected.
    EXPECT_EQ(form.selected_items().size(), 2u);
}

}  // namespace

}  // namespace tolvex_d_stage_test

// What the engineer edits on the demo site is never dropped, nor edited,
// without a question: an axle edit the signal view holds but has not stored
// counts as unsaved wherever the window asks, Save|Changes stores it, letters
// typed into a text box stay there, and the commands that need a site wait
// for one.
#include "src/tolvex_d_main.h"

#include "frames/tolvex_d_vehicle_list.h"
#include "frames/tolvex_f_framexygraph.h"
#include "support/ui/ui_harness.h"
#include "tests/src/demo_session.h"
#include "tvx/store/tvx_fs.h"
#include "utils/convert.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QMenu>
#include <QMenuBar>
#include <QTest>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace tolvex_d_demo_unsaved_test {

namespace {

using tolvex_d_test::DemoSuite;
using tolvex_d_test::DemoWindowSuite;
using tolvex_d_test::key_of;
using tolvex_d_test::VehicleKey;

const char* const kExitQuestion = "There are unsaved changes. Exit anyway?";
const char* const kOpenQuestion = "There are unsaved changes. Load new data anyway?";

// The commands that read or write the open site's files, enabled or not.
void expectSiteCommands(const TfrmMain& form, bool enabled) {
    for (const char* name : {"mnuSiteLoadSelected", "mnuSiteReloadConf", "mnuReclassify", "mnuToolsSetDisregardFlag",
                             "mnuToolsClearDisregardFlag", "mnuJoinEvents"})
        EXPECT_EQ(form.MenuItem(name)->isEnabled(), enabled) << name;
    for (const char* name : {"mnuSaveNTVD", "mnuSaveNTVDAndEvents", "mnuSaveList"})
        EXPECT_EQ(form.SubMenu(name)->menuAction()->isEnabled(), enabled) << name;
}

class DemoUnsaved : public DemoWindowSuite {
protected:
    // A vehicle of three or more axles shown in the signal view, its third
    // axle moved and not stored.
    VehicleKey pendingEdit() {
        const TVX_Vehicle* chosen = session().first_with_event(3);
        EXPECT_NE(chosen, nullptr);
        if (!chosen) return {};
        const VehicleKey key = key_of(*chosen);
        session().click(key);
        EXPECT_NE(session().in_view(key), nullptr);
        spacingBefore = session().in_view(key)->spacings.at(1);
        session().move_axle(key, 2, 0.3, false);
        return key;
    }
    float spacingInView(const VehicleKey& key) { return session().in_view(key)->spacings.at(1); }
    bool pending() { return view().btnAdjUndo->isEnabled(); }
    // Nothing is left to ask about: the window closes at once.
    void closesWithoutAQuestion() {
        auto& recording = session().recording;
        recording->messages.clear();
        form().close();
        ui_test::ProcessEvents();
        EXPECT_TRUE(recording->messages.empty()) << recording->messages.front().text;
        EXPECT_FALSE(form().isVisible());
    }
    std::string caption() { return form().windowTitle().toStdString(); }

    float spacingBefore = 0;
};

TEST_F(DemoUnsaved, APendingAxleEditIsAskedAboutAtClosingAndOpeningAndCancelKeepsIt) {
    expectSiteCommands(form(), true);
    const std::string loadedCaption = caption();
    const VehicleKey key = pendingEdit();
    ASSERT_TRUE(pending());
    const float edited = spacingInView(key);
    ASSERT_NEAR(edited - spacingBefore, 0.3, 0.02);
    // Shown as unsaved, as any other change.
    EXPECT_TRUE(form().MenuItem("mnuSaveChanges")->isEnabled());
    EXPECT_EQ(caption(), loadedCaption + " | CHANGED");

    auto& recording = session().recording;
    const auto cancelled = [&](const std::function<void()>& act, const std::string& question) {
        SCOPED_TRACE(question);
        recording->messages.clear();
        recording->answers = {ui::mrCancel};
        act();
        ui_test::ProcessEvents();
        ASSERT_EQ(ui_test::texts(*recording), std::vector<std::string>{question});
        EXPECT_EQ(recording->messages[0].buttons, ui::mbOK | ui::mbCancel);
        EXPECT_TRUE(form().isVisible());
        EXPECT_TRUE(pending());
        ASSERT_NE(session().in_view(key), nullptr);
        EXPECT_EQ(spacingInView(key), edited);
        EXPECT_TRUE(session().answers->unexpected.empty());
    };
    cancelled([&] { form().close(); }, kExitQuestion);
    cancelled([&] { form().MenuItem("mnuSiteReopen")->Click(); }, kOpenQuestion);
    cancelled([&] { form().SubMenu("mnuSiteOpen")->actions().front()->trigger(); }, kOpenQuestion);

    // Undone, nothing is left to ask about.
    view().btnAdjUndo->Click();
    EXPECT_FALSE(pending());
    EXPECT_EQ(spacingInView(key), spacingBefore);
    EXPECT_FALSE(form().MenuItem("mnuSaveChanges")->isEnabled());
    EXPECT_EQ(caption(), loadedCaption);
    closesWithoutAQuestion();
}

// A load that replaces the events drops the pending edit with them: nothing
// of it is left to announce, to save or to ask about at closing.
TEST_F(DemoUnsaved, ALoadThatDropsAPendingAxleEditLeavesNothingOfIt) {
    const std::string loadedCaption = caption();
    const std::pair<const char*, std::function<void()>> loads[] = {
        {"Site|Reopen", [&] { form().MenuItem("mnuSiteReopen")->Click(); }},
        {"Site|Open", [&] { form().SubMenu("mnuSiteOpen")->actions().front()->trigger(); }},
    };
    auto& recording = session().recording;
    for (const auto& [name, load] : loads) {
        SCOPED_TRACE(name);
        pendingEdit();
        ASSERT_TRUE(pending());
        ASSERT_EQ(caption(), loadedCaption + " | CHANGED");

        recording->messages.clear();
        recording->answers = {ui::mrOk};
        session().answers->then(session().stage.get(), [this] { tolvex_d_test::answer_stage(*session().stage, {}); });
        load();
        ui_test::ProcessEvents();
        ASSERT_EQ(ui_test::texts(*recording), std::vector<std::string>{kOpenQuestion});
        EXPECT_TRUE(session().answers->unexpected.empty());
        ASSERT_NE(list().vehicleCount(), 0u);
        EXPECT_FALSE(pending());
        EXPECT_FALSE(form().MenuItem("mnuSaveChanges")->isEnabled());
        EXPECT_EQ(caption(), loadedCaption);
    }
    closesWithoutAQuestion();
}

// An axle edit made in the "acqdata" view is undone there: the letter that
// made it brings Undo and axle mode with their buttons, and Ctrl+Z takes it
// back.  The demo's events have that view only until a re-weigh adds the
// weighing views; the user then picks "acqdata" again in the view list.
TEST_F(DemoUnsaved, AnAxleEditInTheAcqdataViewIsUndoneThere) {
    const TVX_Vehicle* chosen = session().first_with_event(3);
    ASSERT_NE(chosen, nullptr);
    const VehicleKey key = key_of(*chosen);
    session().click(key);
    ASSERT_NE(session().in_view(key), nullptr);
    QWidget* rows = list().ListView1;
    const auto pointAtAxle = [&] {
        view().XYCoordsValid(view().XY);
        view().XYCoordsChange(view().XY, session().in_view(key)->axles.at(1).time + 8, 0.5);
        ASSERT_NE(view().selectedVehicle, nullptr);
    };
    const std::vector<QWidget*> tools{view().btnAxleMode, view().btnAdjUndo, view().chkBw};
    const auto editAndUndo = [&] {
        ASSERT_EQ(view().cboxView->Text(), "acqdata");
        for (QWidget* tool : tools) ASSERT_TRUE(tool->isHidden()) << tool->objectName().toStdString();
        ASSERT_FALSE(view().axleMode());
        const std::vector<TVX_Axle> axles = session().in_view(key)->axles;
        const bool changedBefore = form().MenuItem("mnuSaveChanges")->isEnabled();
        pointAtAxle();
        QTest::keyClick(rows, Qt::Key_A);
        ASSERT_TRUE(pending());
        EXPECT_NE(session().in_view(key)->axles, axles);
        EXPECT_TRUE(form().MenuItem("mnuSaveChanges")->isEnabled());
        EXPECT_EQ(view().cboxView->Text(), "acqdata");
        for (QWidget* tool : tools) EXPECT_FALSE(tool->isHidden()) << tool->objectName().toStdString();
        EXPECT_TRUE(view().axleMode());
        EXPECT_TRUE(view().adjAction("actAdjUndo")->Execute());  // Ctrl+Z
        EXPECT_FALSE(pending());
        EXPECT_EQ(session().in_view(key)->axles, axles);
        EXPECT_EQ(form().MenuItem("mnuSaveChanges")->isEnabled(), changedBefore);
    };

    {
        SCOPED_TRACE("the event's only view");
        editAndUndo();
        EXPECT_FALSE(form().MenuItem("mnuSaveChanges")->isEnabled());
    }
    {
        SCOPED_TRACE("picked after a re-weigh");
        pointAtAxle();
        QTest::keyClick(rows, Qt::Key_R);
        pickView("^weigh\\d?$");
        ASSERT_FALSE(view().btnAxleMode->isHidden());
        pickView("^acqdata$");
        editAndUndo();
    }
}

TEST_F(DemoUnsaved, SaveChangesStoresThePendingEditOnceWithOrWithoutAutoSave) {
    for (const bool autoSave : {false, true}) {
        SCOPED_TRACE(autoSave ? "auto save" : "no auto save");
        session().open();
        std::filesystem::remove_all(session().site("rp01/cf"));
        form().frmOptions->chkAutoSave->SetChecked(autoSave);
        const std::string loadedCaption = caption();
        const VehicleKey key = pendingEdit();
        ASSERT_TRUE(pending());
        const float edited = spacingInView(key);

        form().MenuItem("mnuSaveChanges")->Click();
        EXPECT_FALSE(pending());
        EXPECT_FALSE(form().MenuItem("mnuSaveChanges")->isEnabled());
        EXPECT_EQ(caption(), loadedCaption);
        // One change file, holding the vehicle as it is shown.
        const TVX_FS store(true);
        EXPECT_TRUE(store.exists(session().site("rp01/cf/9000-00-01.ntvd")));
        EXPECT_FALSE(store.exists(session().site("rp01/cf/9000-00-02.ntvd")));
        std::size_t found = 0;
        for (const TVX_Vehicle& v : session().saved())
            if (key.is(v)) {
                ++found;
                EXPECT_NEAR(v.spacings.at(1), edited, 0.011);
            }
        EXPECT_EQ(found, 1u);
        // Nothing is left to ask about at closing.
        session().recording->messages.clear();
        form().close();
        EXPECT_TRUE(session().recording->messages.empty()) << session().recording->messages.front().text;
        form().frmOptions->chkAutoSave->SetChecked(false);
    }
}

TEST_F(DemoUnsaved, LettersTypedIntoAFilterBoxStayThereAndActOnTheGraphOtherwise) {
    const TVX_Vehicle* chosen = session().first_with_event(3);
    ASSERT_NE(chosen, nullptr);
    const VehicleKey key = key_of(*chosen);
    session().click(key);
    ASSERT_NE(session().in_view(key), nullptr);
    const std::size_t axles = session().in_view(key)->axles.size();
    const TVX_Event* stored = view().frames.at(0).first;
    const std::size_t storedAxles = stored->weighed_vehicles.size();

    // The pointer rests on the graph beside the vehicle's second axle.
    view().setAxleMode(true);
    view().XYCoordsValid(view().XY);
    view().XYCoordsChange(view().XY, session().in_view(key)->axles.at(1).time, 0.5);
    QApplication::setActiveWindow(&form());
    auto* box = list().teTempGT;
    box->setFocus();
    ui_test::ProcessEvents();
    ASSERT_EQ(QApplication::focusWidget(), box);

    QTest::keyClicks(box, "sdqw");
    QTest::keyClick(box, Qt::Key_Return);
    ASSERT_NE(session().in_view(key), nullptr);
    EXPECT_EQ(session().in_view(key)->axles.size(), axles);
    EXPECT_FALSE(pending());
    EXPECT_EQ(view().frames.at(0).first, stored);
    EXPECT_EQ(stored->weighed_vehicles.size(), storedAxles);
    EXPECT_FALSE(form().MenuItem("mnuSaveChanges")->isEnabled());

    // With the focus in the list, the same letters edit the axles again.
    QWidget* rows = list().ListView1;
    rows->setFocus();
    ui_test::ProcessEvents();
    ASSERT_EQ(QApplication::focusWidget(), rows);
    QTest::keyClick(rows, Qt::Key_D);
    ASSERT_NE(session().in_view(key), nullptr);
    EXPECT_EQ(session().in_view(key)->axles.size(), axles - 1);
    EXPECT_TRUE(pending());
    QTest::keyClick(rows, Qt::Key_Return);
    EXPECT_FALSE(pending());
    EXPECT_TRUE(form().MenuItem("mnuSaveChanges")->isEnabled());
}

class DemoBeforeOpen : public DemoSuite {};

// The commands a menu offers (enabled and shown, their submenus too), but
// those of Site|Open.
void offered(const QMenu* menu, std::vector<QAction*>& out) {
    for (QAction* action : menu->actions()) {
        if (action->isSeparator() || !action->isEnabled() || !action->isVisible()) continue;
        if (!action->menu())
            out.push_back(action);
        else if (action->menu()->objectName() != "mnuSiteOpen")
            offered(action->menu(), out);
    }
}

TEST_F(DemoBeforeOpen, CommandsThatNeedASiteWaitForOneAndNoneShowsInternalText) {
    TfrmMain form(nullptr, std::vector<std::string>{session().tree.sites()});
    form.show();
    expectSiteCommands(form, false);

    // Whatever else is offered answers in plain words.  Not tried: the
    // dialogues and the update server.
    std::vector<QAction*> items;
    for (const QAction* top : form.mnuMain->actions())
        if (top->menu()) offered(top->menu(), items);
    std::size_t tried = 0;
    for (QAction* item : items) {
        const std::string name = item->objectName().toStdString();
        if (name == "mnuOptions" || name == "mnuAbout" || name == "mnuCheckForUpdates") continue;
        session().recording->inputs = {"list"};
        item->trigger();
        ++tried;
    }
    EXPECT_GE(tried, 4u);
    for (const auto& text : ui_test::texts(*session().recording))
        EXPECT_EQ(text.find("::"), std::string::npos) << text;
}
}  // namespace

}  // namespace tolvex_d_demo_unsaved_test

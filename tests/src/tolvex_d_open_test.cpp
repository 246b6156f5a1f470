// Site|Open on fixture sites, through the real menu, stage dialogue and file
// selection: which vehicles arrive, what the window shows and says.
#include "src/tolvex_d_main.h"
#include "src/tolvex_d_loader.h"
#include "src/tolvex_d_select_ntvd.h"
#include "src/tolvex_d_stage.h"

#include "components/tolvex_d_traffic_graph.h"
#include "frames/tolvex_d_vehicle_list.h"
#include "frames/tolvex_f_framexygraph.h"
#include "support/two_truck_classes.h"
#include "support/ui/ui_harness.h"
#include "tests/src/modal_answers.h"
#include "tests/src/program_tree.h"
#include "tests/src/site_dialogues.h"
#include "tests/src/site_fixture.h"
#include "tests/src/site_tree.h"
#include "tests/src/stage_choice.h"
#include "tests/src/vehicle_files.h"
#include "tvx/store/tvx_conf_store.h"
#include "tvx/store/tvx_fs.h"
#include "tvx/vehicles/tvx_vehicle_classes.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCursor>
#include <QInputEvent>
#include <QLabel>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

namespace tolvex_d_open_test {

namespace {

using tolvex_d_test::ModalAnswers;
using tolvex_d_test::ProgramTree;
using tolvex_d_test::StageChoice;
using tolvex_d_test::answer_stage;
using tolvex_d_test::items;
using tolvex_d_test::select_text;
using tolvex_d_test::test_vehicle;
using tolvex_d_test::write_vehicle_file;


constexpr int32_t kDay = 1577836800;  // 2020-01-01

// A vehicle the classes give the groups it carries.
TVX_Vehicle grouped(int32_t sec, int32_t lane, bool threeAxles) {
    // Three axles take two spacings and the group string "12"; two axles take one spacing and
    // "11", so the stored string is already the one the classes give and a load marks nothing.
    auto v = test_vehicle(sec, 0, lane, threeAxles ? std::vector<float>{3.0f, 1.3f} : std::vector<float>{3.0f});
    v.axle_groups = threeAxles ? "12" : "11";
    return v;
}

// Gives `count` vehicles one minute apart from the start of day `day`, even indices two-axled and
// odd three-axled. For example, day_of(1, 3) gives kDay+86400, +86460 and +86520, with only the
// middle one three-axled.
std::vector<TVX_Vehicle> day_of(int day, int count, int lane = 0) {
    std::vector<TVX_Vehicle> out;
    // 86400 seconds a day and 60 a step keep every day's vehicles inside that day and apart from
    // every other day's.
    for (int i = 0; i < count; ++i) out.push_back(grouped(kDay + day * 86400 + 60 * i, lane, i % 2 == 1));
    return out;
}

// Site "S" of SiteTree with its classes and a live stage, the main window
// with no site open and the two dialogues Site|Open shows, answered through
// `answers`.
struct OpenSite : tolvex_d_test::SiteTree {
    // The "live" directory is made here, so every site of this fixture has stage 0 even before any
    // file is written into it.
    OpenSite() : SiteTree(tolvex_d_test::Files{{"vehicle_classes.conf", kTwoTruckClasses}}) {
        std::filesystem::create_directories(dir("live"));
    }
    // As the program does: the dialogues' globals are cleared before the
    // dialogues and the window go, and SiteTree resets the site after them.
    ~OpenSite() {
        // This body runs before the unique_ptr members are destroyed, so the globals never point
        // at a dialogue already gone. The reader task count goes back to 0, so a count set by one
        // test does not carry into the next.
        frmStage = nullptr;
        frmSelectData = nullptr;
        set_loader_tasks(0);
    }
    void write(const std::string& relative, const std::vector<TVX_Vehicle>& vehicles) const {
        // Parent directories are made first, so a nested path such as "rp01/cf/x.ntvd" can be
        // written into a fresh tree.
        std::filesystem::create_directories(std::filesystem::path(dir(relative)).parent_path());
        write_vehicle_file(dir(relative), vehicles);
    }
    TfrmMain& window() {
        // The window is built on first use and kept. Later calls return the same form, so answers
        // queued before open() and the dialogues it shows belong to one window.
        if (!form) {
            form = unopened_window();
            tolvex_d_test::make_site_dialogues(*form, stage, select);
            // No site has class pictures: their messages are not the subject here.
            form->frmOptions->chkWarningDialogs->SetChecked(false);
            // Only the stage and file selection dialogues get scripted answers. Tests read
            // all_answered() and `unexpected` from it to check that every queued answer was used
            // and no other modal came up.
            answers = std::make_unique<ModalAnswers>(std::vector<ui::TForm*>{stage.get(), select.get()});
        }
        return *form;
    }
    // The stage dialogue's next showing is answered with `choice`.
    void choose(const StageChoice& choice) {
        // Makes sure `stage` and `answers` exist before an answer is queued for the stage
        // dialogue.
        window();
        // The choice is captured by value because the lambda runs later, when the dialogue shows.
        // The offered inputs are read before answering, so tests see what the dialogue listed and
        // not what the answer changed.
        answers->then(stage.get(), [this, choice] {
            offeredInputs = items(*stage->lbInp);
            answer_stage(*stage, choice);
        });
    }
    void cancel_stage() {
        window();
        // The queued answer clicks Cancel and nothing else, leaving the dialogue's lists as they
        // were offered.
        answers->then(stage.get(), [this] { stage->tbCancel->click(); });
    }
    // Picks the named rows of the file selection (none: Cancel).
    void pick_files(const std::vector<std::string>& names, bool ok = true) {
        window();
        answers->then(select.get(), [this, names, ok] {
            // The offered rows are copied before any is selected. Each row is compared with every
            // name, so a name not offered selects nothing, and an empty `names` with `ok` true
            // clicks OK on an empty selection.
            offeredFiles = items(*select->listData);
            for (int i = 0; i < select->listData->ItemCount(); ++i)
                for (const auto& name : names)
                    if (select->listData->Item(i) == name) select->listData->SetSelected(i, true);
            (ok ? select->tbOK : select->tbCancel)->click();
        });
    }
    // Site|Open|S as the user chooses it.
    void open() {
        // Goes through the Site|Open submenu's actions and triggers the one whose data is "S".
        // This takes the same path as a menu choice, including the unsaved-changes question and
        // both dialogues.
        for (auto* action : window().SubMenu("mnuSiteOpen")->actions())
            if (action->data().toString() == "S") return action->trigger();
        // FAIL returns from open(), so a missing item ends the test without a trigger.
        FAIL() << "no Site|Open item for S";
    }
    std::vector<const TVX_Vehicle*> listed() const {
        std::vector<const TVX_Vehicle*> out;
        // Copies only pointers; the vehicle list keeps ownership, so they are valid only until the
        // next load replaces its vehicles.
        for (const TVX_Vehicle* v : form->vehicleList->allVehicles()) out.push_back(v);
        return out;
    }
    std::string caption() const { return form->windowTitle().toStdString(); }
    // Every caption the tests expect starts with this prefix, and the site and stage parts follow
    // it.
    std::string version_caption() const { return "Tolvex-D v" + form->program_version(); }
    std::set<const TVX_Vehicle*> drawn() const { return tolvex_d_test::drawn(*form); }

    // Records every message box shown, with its text, type and buttons. It also hands out the
    // scripted answers in `answers`, in order, and counts beeps.
    ui_test::ScopedRecording recording;
    std::unique_ptr<TfrmMain> form;
    std::unique_ptr<TfrmStage> stage;
    std::unique_ptr<TfrmSelectData> select;
    std::unique_ptr<ModalAnswers> answers;
    // Filled by the stage answer queued in choose() and replaced each time that answer runs.
    std::vector<std::string> offeredInputs;
    std::vector<std::string> offeredFiles;
};

// Both overloads reduce a list to its timestamps in order, so listed pointers and expected values
// compare with EXPECT_EQ.
std::vector<int32_t> seconds(const std::vector<const TVX_Vehicle*>& vehicles) {
    std::vector<int32_t> out;
    for (const auto* v : vehicles) out.push_back(v->ts.sec());
    return out;
}

std::vector<int32_t> seconds(const std::vector<TVX_Vehicle>& vehicles) {
    std::vector<int32_t> out;
    for (const auto& v : vehicles) out.push_back(v.ts.sec());
    return out;
}

TEST(SiteStages, ListsLiveAndEveryRpStageOfTwoOrMoreDigits) {
    ProgramTree tree;
    const std::string site = tree.sites() + "/S";
    // Of these names only live, rp01, rp03, rp100 and rp1234 count as stages. rp1, rp007, rp00,
    // names with extra characters before or after, an overflowing number and conf do not.
    for (const char* name : {"live", "conf", "rp01", "rp03", "rp100", "rp1234", "rp1", "rp007", "rp00", "rpx1",
                             "rp12a", "xrp05", ".rp06", "rp99999999999"})
        std::filesystem::create_directories(site + "/" + name);
    // A plain file named like a stage must not count either.
    ProgramTree::write(site + "/rp05", "a file, not a stage");
    EXPECT_EQ(TfrmMain::site_stages(site), (std::set<unsigned>{0, 1, 3, 100, 1234}));
    // Without the live directory, stage 0 goes, even though rp00 exists.
    std::filesystem::remove_all(site + "/live");
    EXPECT_EQ(TfrmMain::site_stages(site), (std::set<unsigned>{1, 3, 100, 1234}));
    // A site directory that does not exist gives an empty set and no exception.
    EXPECT_EQ(TfrmMain::site_stages(site + "/missing"), std::set<unsigned>{});

    struct Case {
        unsigned stage;
        bool autocal;
        const char* suffix;
        const char* dir;
    };
    // Stage 0 maps to "live" and any other stage to "rp" with at least two digits. Autocal puts
    // "a" before "cf", and the suffix follows it. For example, (1, true, "2") gives "/rp01/acf2".
    for (const Case& c : {Case{0, false, "", "/live/cf"}, Case{1, true, "2", "/rp01/acf2"},
                          Case{100, false, "1", "/rp100/cf1"}})
        EXPECT_EQ(TfrmMain::stage_data_dir(c.stage, c.autocal, c.suffix), c.dir);
}

TEST(SiteOpen, LoadsTheChosenDataDirectoryAndShowsTheSiteAndStages) {
    struct Case {
        StageChoice choice;
        std::string dataDir;  // the one directory whose vehicles must arrive
        std::string caption;  // after the version
        std::string suffix;
    };
    // Each case names the only directory whose vehicles may be loaded, the caption part after the
    // version, and the data suffix the window must keep.
    const Case cases[] = {
        {{"live", "rp01", false, false, false, 0, false, 0}, "rp01/cf", " | S | live -- rp01", ""},
        {{"live", "rp01", true, true, false, 2, true, 2}, "live/acf2", " | S | live -- rp01", "2"},
        {{"rp01", "rp100", false, true, false, 1, false, 3}, "rp01/cf1", " | S | rp01 -- rp100", "1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.dataDir);
        OpenSite site;
        // Every data directory holds a day of its own; only one may arrive.
        const std::vector<std::string> dirs = {"rp01/cf", "live/acf2", "rp01/cf1", "live/cf", "rp100/cf"};
        for (std::size_t d = 0; d < dirs.size(); ++d) {
            // Only the chosen directory's file takes ".xml" when the choice is XML; every other
            // file stays ".ntvd", so reading the wrong directory in XML mode finds nothing of it.
            const std::string ext = dirs[d] == c.dataDir && c.choice.xml ? ".xml" : ".ntvd";
            site.write(dirs[d] + "/2020-01-0" + std::to_string(d + 1) + ext, day_of(static_cast<int>(d), 3 + d));
        }
        // Each case's dataDir is dirs at the case's own index, so its expected vehicles are that
        // index's day. For example, the third case (index 2) expects the 5 vehicles of "rp01/cf1".
        const auto expected = day_of(static_cast<int>(&c - cases), 3 + static_cast<std::size_t>(&c - cases));
        site.choose(c.choice);
        site.open();
        // Every queued dialogue answer was used, no other modal came up, and no message box was
        // shown.
        EXPECT_TRUE(site.answers->all_answered());
        EXPECT_EQ(site.answers->unexpected, std::vector<std::string>{});
        EXPECT_EQ(texts(*site.recording), std::vector<std::string>{});
        // The stage dialogue lists as inputs the stage directories that exist: live from the
        // fixture, and rp01 and rp100 from the writes. The conf directory is not one of them.
        EXPECT_EQ(site.offeredInputs, (std::vector<std::string>{"live", "rp01", "rp100"}));

        TfrmMain& form = *site.form;
        EXPECT_EQ(seconds(site.listed()), seconds(expected));
        EXPECT_EQ(site.caption(), site.version_caption() + c.caption);
        EXPECT_EQ(form.data_suffix, c.suffix);
        EXPECT_EQ(form.xml_data, c.choice.xml);
        EXPECT_EQ(form.autocal_data, c.choice.autocal);
        EXPECT_EQ(form.current_site, "S");
        // After the open, relative paths of the file store resolve under the opened site.
        EXPECT_EQ(TVX_FS(false).full_path("x"), site.tree.sites() + "/S/x");
        ASSERT_NE(form.vehicle_classes(), nullptr);
        EXPECT_EQ(form.vehicle_classes()->country_code(), "XX");
        // Exactly one of the three flags follows the rcs value: 3 is legacy, 2 absolute and 1
        // median, while 0 sets none.
        EXPECT_EQ(form.vehicleList->rcsLegacy, c.choice.rcs == 3);
        EXPECT_EQ(form.vehicleList->rcsAbsolute, c.choice.rcs == 2);
        EXPECT_EQ(form.vehicleList->rcsMedian, c.choice.rcs == 1);
        // The signal view must use the same reference as the list, whatever the choice set.
        EXPECT_EQ(form.signalView->rcsReference, form.vehicleList->rcsReference);
        // Nothing to save: every stored axle-group string was right.
        EXPECT_FALSE(form.MenuItem("mnuSaveChanges")->isEnabled());
        // The two XML save menus are shown and usable only when XML data was loaded.
        for (const char* menu : {"mnuSaveXML", "mnuSaveXMLAndEvents"}) {
            EXPECT_EQ(form.SubMenu(menu)->menuAction()->isVisible(), c.choice.xml) << menu;
            EXPECT_EQ(form.SubMenu(menu)->menuAction()->isEnabled(), c.choice.xml) << menu;
        }
        EXPECT_FALSE(form.MenuItem("mnuAutoCalibrate")->Checked());
        EXPECT_EQ(form.MenuItem("mnuSiteReopen")->text().toStdString(), "&Reopen (S)");
        EXPECT_TRUE(form.MenuItem("mnuSiteReopen")->isVisible());
        const auto listed = site.listed();
        EXPECT_EQ(site.drawn(), std::set<const TVX_Vehicle*>(listed.begin(), listed.end()));
        // Every loaded vehicle has its group weights cached by the time the load ends.
        for (const auto* v : listed) EXPECT_FALSE(v->group_cache.empty());
    }
}

TEST(SiteOpen, StagesThatCannotBeUsedEndTheCommandBeforeAnythingLoads) {
    OpenSite site;
    site.write("live/cf/2020-01-01.ntvd", day_of(0, 2));
    site.write("rp01/cf/2020-01-01.ntvd", day_of(0, 2));
    TfrmMain& form = site.window();
    const std::string before = site.caption();

    // Only the input differs from the defaults, and "none" is no stage, so the dialogue's answer
    // is refused.
    StageChoice noInput;
    noInput.input = "none";
    site.choose(noInput);
    site.open();
    // An output that is no "rp" stage fails in the dialogue loop itself.
    site.answers->then(site.stage.get(), [&] {
        site.stage->lbOut->AddItem("live");
        select_text(*site.stage->lbOut, "live");
        site.stage->tbOK->click();
    });
    site.open();
    // The third showing is cancelled. Cancel shows no message, which is why only two messages are
    // expected.
    site.cancel_stage();
    site.open();

    EXPECT_TRUE(site.answers->all_answered());
    EXPECT_EQ(texts(*site.recording),
              (std::vector<std::string>{"Missing a valid input stage.", "Missing a valid input stage."}));
    // None of the three attempts loaded anything, changed the caption or set a current site.
    EXPECT_EQ(form.vehicleList->vehicleCount(), 0u);
    EXPECT_EQ(site.caption(), before);
    EXPECT_TRUE(form.current_site.empty());
}

TEST(SiteOpen, UnsavedChangesAreAskedAboutFirst) {
    OpenSite site;
    site.write("rp01/cf/2020-01-01.ntvd", day_of(0, 2));
    TfrmMain& form = site.window();
    // An enabled Save|Changes is what makes the window ask about unsaved changes.
    form.MenuItem("mnuSaveChanges")->setEnabled(true);
    // Cancelling the question ends the command before any stage dialogue is shown, so no stage
    // answer is queued for it.
    site.recording->answers = {ui::mrCancel};
    site.open();
    ASSERT_EQ(site.recording->messages.size(), 1u);
    EXPECT_EQ(site.recording->messages[0].text, "There are unsaved changes. Load new data anyway?");
    EXPECT_EQ(site.recording->messages[0].type, ui::mtWarning);
    EXPECT_EQ(site.recording->messages[0].buttons, ui::mbOK | ui::mbCancel);
    EXPECT_EQ(form.vehicleList->vehicleCount(), 0u);

    site.recording->answers = {ui::mrOk};
    // The default choice reads rp01, which holds the 2 vehicles written above. The new load also
    // leaves Save|Changes disabled.
    site.choose({});
    site.open();
    EXPECT_TRUE(site.answers->all_answered());
    EXPECT_EQ(form.vehicleList->vehicleCount(), 2u);
    EXPECT_FALSE(form.MenuItem("mnuSaveChanges")->isEnabled());
}

TEST(SiteOpen, AnEmptyOutputStageOffersTheInputStageOnceAndCancelStops) {
    OpenSite site;
    site.write("live/cf/2020-01-01.ntvd", day_of(0, 4));
    site.write("live/cf/2020-01-02.ntvd", day_of(1, 3));
    // The output stage directory exists but holds no file, which makes the window ask whether to
    // read the input stage.
    std::filesystem::create_directories(site.dir("rp01/cf"));
    const std::string question = "No NTVD data found in output stage. Read from input stage?";

    site.choose({});
    // OK reads live instead: 4 + 3 = 7 vehicles. The caption still names the output stage rp01.
    site.recording->answers = {ui::mrOk};
    site.open();
    EXPECT_EQ(texts(*site.recording), std::vector<std::string>{question});
    EXPECT_EQ(site.recording->messages[0].type, ui::mtConfirmation);
    TfrmMain& form = site.window();
    EXPECT_EQ(form.vehicleList->vehicleCount(), 7u);
    EXPECT_EQ(site.caption(), site.version_caption() + " | S | live -- rp01");
    EXPECT_EQ(site.drawn().size(), 7u);

    // Cancel: the load stops, and neither the graph nor Save|Changes keeps
    // anything of the vehicles the list no longer holds.
    form.MenuItem("mnuSaveChanges")->setEnabled(true);
    site.recording->messages.clear();
    // The answers go in the order of the questions: OK to the unsaved-changes question, then
    // Cancel to the input-stage question.
    site.recording->answers = {ui::mrOk, ui::mrCancel};
    site.choose({});
    site.open();
    EXPECT_EQ(texts(*site.recording),
              (std::vector<std::string>{"There are unsaved changes. Load new data anyway?", question}));
    EXPECT_EQ(form.vehicleList->vehicleCount(), 0u);
    EXPECT_TRUE(form.trafficGraph->pickList().empty());
    EXPECT_EQ(form.lblDrawn->text(), "0 of 0");
    // After the cancel the caption names only the site, while the output stage chosen in the
    // dialogue is still 1.
    EXPECT_EQ(site.caption(), site.version_caption() + " | S");
    EXPECT_FALSE(form.MenuItem("mnuSaveChanges")->isEnabled());
    EXPECT_EQ(form.output_stage, 1u);

    // Reading the input stage itself and finding nothing stops as well.
    std::filesystem::remove_all(site.dir("live/cf"));
    site.recording->messages.clear();
    StageChoice input;
    // Reading the input stage directly asks no question. The empty input then gives a plain "not
    // found" message without the "in output stage" wording.
    input.readInput = true;
    input.xml = true;
    site.choose(input);
    site.open();
    EXPECT_EQ(texts(*site.recording), std::vector<std::string>{"No XML data found"});
    EXPECT_EQ(site.caption(), site.version_caption() + " | S");
    EXPECT_TRUE(site.answers->all_answered());
}

TEST(SiteOpen, SelectedFilesComeFromTheSelectionAndCancelOpensTheSiteEmpty) {
    OpenSite site;
    site.write("rp01/cf/2020-01-02.ntvd", day_of(1, 2));
    site.write("rp01/cf/b-notes.ntvd", day_of(5, 1));
    site.write("rp01/cf/2020-01-01.ntvd", day_of(0, 3));
    // The XML file is not offered, since this choice is not XML.
    site.write("rp01/cf/2020-01-03.xml", day_of(2, 3));
    StageChoice selected;
    selected.selected = true;

    site.choose(selected);
    site.pick_files({"b-notes.ntvd", "2020-01-01.ntvd"});
    site.open();
    TfrmMain& form = site.window();
    // Only the .ntvd files are offered, in name order.
    EXPECT_EQ(site.offeredFiles, (std::vector<std::string>{"2020-01-01.ntvd", "2020-01-02.ntvd", "b-notes.ntvd"}));
    auto expected = day_of(0, 3);
    // The vehicles of the two picked files, and nothing of the unpicked day 2.
    expected.push_back(day_of(5, 1)[0]);
    EXPECT_EQ(seconds(site.listed()), seconds(expected));

    // Cancel: the site opens with no vehicles, its configuration read.
    conf_store::clear();
    site.choose(selected);
    site.pick_files({}, false);
    site.open();
    EXPECT_EQ(form.vehicleList->vehicleCount(), 0u);
    EXPECT_TRUE(site.drawn().empty());
    EXPECT_EQ(site.caption(), site.version_caption() + " | S | live -- rp01");
    EXPECT_NE(conf_store::get("vehicle_classes.conf"), nullptr);

    // Nothing selected: nothing found, and the site still opens.
    site.choose(selected);
    // OK with no row picked counts as finding nothing: a message is shown, and the site still
    // opens.
    site.pick_files({});
    site.open();
    EXPECT_EQ(texts(*site.recording), std::vector<std::string>{"No NTVD data found"});
    EXPECT_EQ(site.caption(), site.version_caption() + " | S | live -- rp01");
    EXPECT_TRUE(site.answers->all_answered());
    EXPECT_EQ(site.answers->unexpected, std::vector<std::string>{});
}

TEST(SiteOpen, FilesThatFailAreListedOnceAndTheOthersLoad) {
    OpenSite site;
    const std::string dir = site.dir("rp01/cf");
    site.write("rp01/cf/2020-01-01.xml", day_of(0, 2));
    site.write("rp01/cf/2020-01-03.xml", day_of(2, 2));
    // Not XML at all.
    ProgramTree::write(dir + "/2020-01-02.xml", "<?xml version=\"1.0\"?>\n<vehicles><vehicle>\n");
    // Well formed, but a lane that is no number.
    site.write("rp01/cf/2020-01-04.xml", day_of(3, 2));
    // Takes an XML file written by the store and spoils it in one place, so only one vehicle fails
    // to read.
    std::string text = ProgramTree::read(dir + "/2020-01-04.xml");
    const auto at = text.find("<lane>");
    ASSERT_NE(at, std::string::npos);
    // 6 is the length of "<lane>", so this replaces the first character of the first lane value
    // with "x".
    text.replace(at + 6, 1, "x");
    ProgramTree::write(dir + "/2020-01-04.xml", text);
    // Gets the file store's own exception text for a file, or an empty string when the file reads.
    // The window's message is checked against these texts.
    const auto reason = [](const std::string& path) -> std::string {
        try {
            TVX_FS(true).read_xml_vehicles(path, true);
        } catch (const std::exception& e) {
            return e.what();
        }
        return {};
    };
    const std::string brokenReason = reason(dir + "/2020-01-02.xml");
    const std::string badNumberReason = reason(dir + "/2020-01-04.xml");
    ASSERT_FALSE(brokenReason.empty());
    ASSERT_FALSE(badNumberReason.empty());

    // With two reader tasks the files are read concurrently, and the failures of both tasks must
    // still end up in one message.
    set_loader_tasks(2);
    StageChoice xml;
    xml.xml = true;
    site.choose(xml);
    site.open();
    // Task 0 is dealt the 4th and 2nd day, task 1 the 3rd and 1st.  Each
    // line says why: the vehicle that does not read, and where the XML breaks.
    const std::vector<std::string> shown = texts(*site.recording);
    // All failures come in a single message box, not one per file.
    ASSERT_EQ(shown.size(), 1u);
    // The file store's messages name the file; its line names it once.
    EXPECT_EQ(badNumberReason, dir + "/2020-01-04.xml is not a valid Tolvex XML file");
    EXPECT_EQ(brokenReason, "Cannot read " + dir + "/2020-01-02.xml");
    // The text between head and tail is the vehicle's own reason. It is not fixed here; the size
    // check only demands that something stands between them.
    const std::string head =
        "Error in file(s):\n'" + dir + "/2020-01-04.xml': (not a valid Tolvex XML file: the vehicle at line 6: ";
    const std::string tail = " - 1 of 2 vehicles did not read - the file was not loaded)\n'" + dir +
                             "/2020-01-02.xml': (Cannot read: malformed XML (XML_ERROR_PARSING at line 2) - the file "
                             "was not loaded)";
    EXPECT_TRUE(shown[0].starts_with(head) && shown[0].ends_with(tail) && shown[0].size() > head.size() + tail.size())
        << shown[0];
    EXPECT_EQ(site.recording->messages.front().type, ui::mtWarning);
    // The two good files load, in day order, while the broken ones are skipped.
    auto expected = day_of(0, 2);
    for (const auto& v : day_of(2, 2)) expected.push_back(v);
    EXPECT_EQ(seconds(site.listed()), seconds(expected));
    EXPECT_EQ(site.caption(), site.version_caption() + " | S | live -- rp01");
}

// What reaches the window while a slow load runs: the files are read on the
// reader tasks, so `loading` is set and cleared there.
struct LoadWatch : QObject {
    // Only paints of widgets in this top-level window are counted.
    QWidget* window = nullptr;
    // Atomic because the reader hook sets and clears it on a reader thread while the filter reads
    // it on the GUI thread.
    std::atomic<bool> loading{false};
    int paints = 0;
    int inputs = 0;
    // Starts true and becomes false at the first counted paint without a wait cursor. It stays
    // true if nothing paints, which is why the test also demands paints above zero.
    bool waitCursor = true;
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (loading && event->type() == QEvent::Paint && watched->isWidgetType() &&
            static_cast<QWidget*>(watched)->window() == window) {
            ++paints;
            const QCursor* cursor = QApplication::overrideCursor();
            waitCursor = waitCursor && cursor && cursor->shape() == Qt::WaitCursor;
        }
        // Any input event to any object counts while loading, not just those aimed at the window.
        if (loading && dynamic_cast<QInputEvent*>(event)) ++inputs;
        // Returning false lets every event through, so watching does not change what the window
        // does.
        return false;
    }
};

TEST(SiteOpen, TheWindowPaintsDuringALoadAndTakesNoInputBeforeItsEnd) {
    OpenSite site;
    site.write("rp01/cf/2020-01-01.xml", day_of(0, 2));
    site.write("rp01/cf/2020-01-02.xml", day_of(1, 2));
    TfrmMain& form = site.window();
    // The window is shown and its events processed before the load, so it is on screen and can
    // repaint while the load runs.
    form.resize(900, 600);
    form.show();
    ui_test::ProcessEvents();
    // The input devices the events below name, made here rather than on a reader's thread.
    QInputDevice::primaryKeyboard();
    QPointingDevice::primaryPointingDevice();
    LoadWatch watch;
    watch.window = &form;
    QApplication::instance()->installEventFilter(&watch);
    // One task reads both files in turn, so `read` reaches 2 only at the end of the second file.
    set_loader_tasks(1);
    std::atomic<int> read{0};
    QWidget* list = form.vehicleList->ListView1->viewport();
    // Replaces the file reader. Each call posts a click on the list and F5 to the window, then
    // sleeps 300 ms so the GUI thread has time to paint, and then reads the real file.
    form.vehicle_file_reader = [&](const std::string& path) {
        watch.loading = true;
        // Clicks and keys as the user might give them meanwhile.
        const QPointF at(20, 20);
        // Posted events are handled only when the GUI thread processes its events, so zero counted
        // inputs means none was delivered before the last file finished.
        QCoreApplication::postEvent(list, new QMouseEvent(QEvent::MouseButtonPress, at, list->mapToGlobal(at),
                                                          Qt::LeftButton, Qt::LeftButton, Qt::NoModifier));
        QCoreApplication::postEvent(&form, new QKeyEvent(QEvent::KeyPress, Qt::Key_F5, Qt::NoModifier));
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        auto vehicles = TVX_FS(true).read_xml_vehicles(path, true);
        // Cleared after the second file, so input delivered once the load is over is not counted.
        if (++read == 2) watch.loading = false;
        return vehicles;
    };
    StageChoice xml;
    xml.xml = true;
    site.choose(xml);
    site.open();
    // The filter is removed before the checks, since `watch` lives on this stack frame.
    QApplication::instance()->removeEventFilter(&watch);
    EXPECT_EQ(read, 2);
    EXPECT_EQ(site.listed().size(), 4u);
    EXPECT_GT(watch.paints, 0);
    EXPECT_TRUE(watch.waitCursor);
    EXPECT_EQ(watch.inputs, 0);
}

TEST(SiteOpen, VehiclesWhoseAxleGroupsChangeAreMarkedAndAnnouncedOnce) {
    OpenSite site;
    auto vehicles = day_of(0, 4);
    vehicles[1].axle_groups = "111";  // the classes make "12" of it
    vehicles[2].axle_groups = "2";    // and "11" of this
    vehicles[2].trace = {0};
    // Stage 100 is the output, so a marked vehicle's trace must gain 100.
    site.write("rp100/cf/2020-01-01.ntvd", vehicles);
    StageChoice choice;
    choice.output = "rp100";
    site.choose(choice);
    site.open();
    TfrmMain& form = site.window();
    const auto listed = site.listed();
    ASSERT_EQ(listed.size(), 4u);
    // The strings expected after the load: the vehicles of day_of's pattern, with the two stale
    // strings replaced.
    const std::vector<std::string> groups = {"11", "12", "11", "12"};
    for (std::size_t i = 0; i < listed.size(); ++i) {
        SCOPED_TRACE(i);
        const bool changed = i == 1 || i == 2;
        EXPECT_EQ(listed[i]->axle_groups, groups[i]);
        // A changed vehicle is marked three ways: change_state 1, opapp "D" and the output stage
        // added to its trace.
        EXPECT_EQ(listed[i]->change_state, changed ? 1u : 0u);
        EXPECT_EQ(listed[i]->opapp, changed ? "D" : "");
        EXPECT_EQ(listed[i]->trace.count(100), changed ? 1u : 0u);
    }
    EXPECT_EQ(listed[2]->trace, (std::set<unsigned>{0, 100}));
    EXPECT_TRUE(form.MenuItem("mnuSaveChanges")->isEnabled());
    EXPECT_EQ(site.caption(), site.version_caption() + " | S | live -- rp100 | CHANGED");
    // A second announce adds no second "CHANGED" to the caption.
    form.announce();
    EXPECT_EQ(site.caption(), site.version_caption() + " | S | live -- rp100 | CHANGED");
}

// Enough vehicles that the strings are recomputed in several chunks at once:
// the marks still fall on exactly the vehicles whose string changed.
TEST(SiteOpen, ManyVehiclesRegroupedInChunksAreMarkedAsOneLoopWouldMark) {
    OpenSite site;
    set_loader_tasks(3);
    std::vector<TVX_Vehicle> vehicles;
    std::vector<bool> stale;
    for (int i = 0; i < 12000; ++i) {
        // Lanes alternate and every third vehicle is three-axled, 7 seconds apart, so all 12000
        // fall within one day.
        vehicles.push_back(grouped(kDay + 7 * i, i % 2, i % 3 == 0));
        // Stale strings here and there, at the chunks' edges too.
        stale.push_back(i % 7 == 3 || i == 5999 || i == 6000 || i == 11999);
        // The stale string depends on the lane, odd or even, and never matches what the classes
        // give for that vehicle.
        if (stale.back()) vehicles.back().axle_groups = i % 2 ? "3" : "21";
    }
    site.write("rp100/cf/2020-01-01.ntvd", vehicles);
    StageChoice choice;
    choice.output = "rp100";
    // Opened twice, the second time over the first's vehicles and classes:
    // the same marks, and group weights those of the string the open gives.
    for (const char* open : {"first", "second"}) {
        SCOPED_TRACE(open);
        // Disabled before each open, so the second open does not stop at the unsaved-changes
        // question, for which no answer is queued.
        site.window().MenuItem("mnuSaveChanges")->setEnabled(false);
        site.choose(choice);
        site.open();
        const auto listed = site.listed();
        ASSERT_EQ(listed.size(), vehicles.size());
        std::size_t wrong = 0, marked = 0, weights = 0;
        for (std::size_t i = 0; i < listed.size(); ++i) {
            const TVX_Vehicle& v = *listed[i];
            const bool three = i % 3 == 0;
            marked += v.change_state == 1;
            // Each vehicle adds at most 1, for any mismatch in time, string, mark, trace or the
            // shape of its cached groups.
            wrong += v.ts.sec() != vehicles[i].ts.sec() || v.axle_groups != (three ? "12" : "11") ||
                     v.change_state != (stale[i] ? 1u : 0u) || v.opapp != (stale[i] ? "D" : "") ||
                     v.trace.count(100) != (stale[i] ? 1u : 0u) || v.group_cache.size() != 2 ||
                     v.group_cache[1].first.size() != (three ? 2u : 1u);
            TVX_Vehicle recounted = v;  // a copy's cache starts empty
            // Weights computed afresh on the copy must equal those the load left in the cache.
            const auto& fresh = recounted.group_weights();
            weights += !std::equal(fresh.begin(), fresh.end(), v.group_cache.begin(), v.group_cache.end());
        }
        EXPECT_EQ(wrong, 0u);
        EXPECT_EQ(weights, 0u);
        // No more and no fewer marks than stale strings.
        EXPECT_EQ(marked, static_cast<std::size_t>(std::count(stale.begin(), stale.end(), true)));
        EXPECT_EQ(site.caption(), site.version_caption() + " | S | live -- rp100 | CHANGED");
    }
}

TEST(SiteOpen, AnnounceWithAutoSaveWritesTheChangeFileAtOnce) {
    OpenSite site;
    site.write("rp01/cf/2020-01-01.ntvd", day_of(0, 2));
    site.choose(StageChoice{});
    site.open();
    TfrmMain& form = site.window();
    ASSERT_EQ(form.vehicleList->vehicleCount(), 2u);
    auto* save = form.MenuItem("mnuSaveChanges");
    const std::string opened = site.caption();

    // Without "Auto save" the change is announced once.
    form.mark_vehicle_changed(*form.vehicleList->allVehicles().front());
    // Announcing twice leaves one "CHANGED" and writes no file.
    form.announce();
    form.announce();
    EXPECT_TRUE(save->isEnabled());
    EXPECT_EQ(site.caption(), opened + " | CHANGED");
    EXPECT_FALSE(std::filesystem::exists(site.dir("rp01/cf/9000-00-01.ntvd")));

    // With it the change file is written and nothing stays announced.
    form.frmOptions->chkAutoSave->SetChecked(true);
    // With Auto save, announce writes the change file into the data directory. It then disables
    // Save|Changes and returns the caption to the one the open gave.
    form.announce();
    EXPECT_TRUE(std::filesystem::exists(site.dir("rp01/cf/9000-00-01.ntvd")));
    EXPECT_FALSE(save->isEnabled());
    EXPECT_EQ(site.caption(), opened);
}

TEST(SiteOpen, ReopenOffersTheLastSiteWithItsStagesKept) {
    OpenSite site;
    site.write("rp01/cf/2020-01-01.ntvd", day_of(0, 2));
    site.write("rp02/cf/2020-01-02.ntvd", day_of(1, 3));
    StageChoice second;
    second.output = "rp02";
    site.choose(second);
    site.open();
    TfrmMain& form = site.window();
    ASSERT_EQ(form.vehicleList->vehicleCount(), 3u);

    std::string keptOutput;
    // Reopen shows the stage dialogue again; the answer reads the output it selected and accepts
    // it unchanged.
    site.answers->then(site.stage.get(), [&] {
        keptOutput = site.stage->lbOut->Item(site.stage->lbOut->ItemIndex());
        site.stage->tbOK->click();
    });
    form.MenuItem("mnuSiteReopen")->trigger();
    EXPECT_EQ(keptOutput, "rp02");
    EXPECT_EQ(form.vehicleList->vehicleCount(), 3u);
    EXPECT_EQ(site.caption(), site.version_caption() + " | S | live -- rp02");
    // The window keeps the opened site for Reopen.
    EXPECT_EQ(form.reopen_site, "S");
}

// A choice that loaded nothing, a new output stage with no data read from
// it: Reopen offers that choice again, the new stage, the input and the data
// type as the user left them, not the ones before it.
TEST(SiteOpen, ReopenAfterAChoiceThatLoadedNothingOffersThatChoice) {
    OpenSite site;
    site.write("live/cf/2020-01-01.ntvd", day_of(0, 2));
    site.write("rp01/cf/2020-01-01.ntvd", day_of(0, 3));
    site.choose(StageChoice{});
    site.open();
    TfrmMain& form = site.window();
    ASSERT_EQ(form.vehicleList->vehicleCount(), 3u);

    // New output rp02 after the input rp01, in XML, read from the output:
    // nothing there, and the input stage is not read instead.
    site.answers->then(site.stage.get(), [&] {
        // btnNew adds a new output stage after the selected input. Choosing rp01 as input then
        // makes it rp02, and item 0 of the read choice sets XML.
        site.stage->btnNew->click();
        select_text(*site.stage->lbInp, "rp01");
        site.stage->radioReadXML->SetItemIndex(0);
        site.stage->tbOK->click();
    });
    site.recording->messages.clear();
    // Cancel to the question means the input stage is not read and nothing loads.
    site.recording->answers = {ui::mrCancel};
    site.open();
    ASSERT_EQ(texts(*site.recording),
              std::vector<std::string>{"No XML data found in output stage. Read from input stage?"});
    ASSERT_EQ(form.vehicleList->vehicleCount(), 0u);
    // A new stage that read nothing leaves no directory on disk.
    EXPECT_FALSE(std::filesystem::exists(site.dir("rp02")));

    struct Offered {
        std::vector<std::string> outputs;
        std::string input, output;
        bool xml = false;
        bool newEnabled = true;
    } offered;
    // The answer records what Reopen offers and cancels, so nothing loads.
    site.answers->then(site.stage.get(), [&] {
        offered = {items(*site.stage->lbOut), site.stage->lbInp->Item(site.stage->lbInp->ItemIndex()),
                   site.stage->lbOut->Item(site.stage->lbOut->ItemIndex()), site.stage->xml_data(),
                   site.stage->btnNew->isEnabled()};
        site.stage->tbCancel->click();
    });
    form.MenuItem("mnuSiteReopen")->trigger();
    EXPECT_TRUE(site.answers->all_answered());
    EXPECT_EQ(offered.outputs, (std::vector<std::string>{"rp01", "rp02"}));
    EXPECT_EQ(offered.input, "rp01");
    EXPECT_EQ(offered.output, "rp02");
    EXPECT_TRUE(offered.xml);
    EXPECT_FALSE(offered.newEnabled) << "one new stage a showing";

    // Site|Open, not Reopen, starts from the defaults again.
    site.answers->then(site.stage.get(), [&] {
        offered = {items(*site.stage->lbOut), site.stage->lbInp->Item(site.stage->lbInp->ItemIndex()),
                   site.stage->lbOut->Item(site.stage->lbOut->ItemIndex()), site.stage->xml_data(),
                   site.stage->btnNew->isEnabled()};
        site.stage->tbCancel->click();
    });
    site.open();
    EXPECT_EQ(offered.outputs, std::vector<std::string>{"rp01"});
    EXPECT_EQ(offered.input, "live");
    EXPECT_EQ(offered.output, "rp01");
    EXPECT_FALSE(offered.xml);
    EXPECT_TRUE(offered.newEnabled);
}

TEST(SiteOpen, AFailedConfigurationReloadLeavesTheGraphOnTheLoadedVehicles) {
    OpenSite site;
    site.write("rp01/cf/2020-01-01.ntvd", day_of(0, 3));
    // A core configuration file the cache cannot read.
    ProgramTree::write(site.dir("conf/weigh.il"), "not a packed object");
    TfrmMain& form = site.window();
    site.choose({});
    bool thrown = false;
    try {
        // The slot is called directly, so the exception reaches this try block.
        form.OpenSiteClick(form.SubMenu("mnuSiteOpen")->actions().front());
    } catch (const std::exception&) {
        thrown = true;
    }
    ASSERT_TRUE(thrown) << "the fixture's configuration reloaded after all";
    const auto listed = site.listed();
    // The vehicles read before the failure stay listed and drawn, and the signal view keeps the
    // list's reference.
    EXPECT_EQ(listed.size(), 3u);
    EXPECT_EQ(site.drawn(), std::set<const TVX_Vehicle*>(listed.begin(), listed.end()));
    EXPECT_EQ(form.signalView->rcsReference, form.vehicleList->rcsReference);
}

TEST(MainWindow, LogTabMarkAndWarningBeep) {
    OpenSite site;
    TfrmMain& form = site.window();
    const int logTab = form.PageControl1->indexOf(form.tsLog);
    // Marking the log tab while another page is active sets its image to 0. Making it active
    // changes the image, and marking it again while it is active leaves the image non-zero.
    form.mark_log_tab();
    EXPECT_EQ(form.TabImageIndex(logTab), 0);
    form.PageControl1->SetActivePageIndex(logTab);
    EXPECT_NE(form.TabImageIndex(logTab), 0);
    form.mark_log_tab();
    EXPECT_NE(form.TabImageIndex(logTab), 0);

    // The beep sounds only while the option is checked. The recording counts each beep, so one is
    // expected after the second call.
    form.frmOptions->chkWarningBeeps->SetChecked(false);
    form.warning_beep();
    EXPECT_EQ(site.recording->beeps, 0);
    form.frmOptions->chkWarningBeeps->SetChecked(true);
    form.warning_beep();
    EXPECT_EQ(site.recording->beeps, 1);

    // A vehicle marked as changed gets the window's output stage in its trace; here that is 7, and
    // nothing else is in the set.
    form.output_stage = 7;
    TVX_Vehicle v;
    form.mark_vehicle_changed(v);
    EXPECT_EQ(v.change_state, 1u);
    EXPECT_EQ(v.opapp, "D");
    EXPECT_EQ(v.trace, std::set<unsigned>{7});
}

}  // namespace

}  // namespace tolvex_d_open_test

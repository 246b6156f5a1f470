// Save|Changes, the changed events, exports and event lists on a site of
// the test's own: the names and texts on disk, and what the window shows
// after a save that worked or failed.
#include "src/tolvex_d_main.h"

#include "src/tolvex_d_loader.h"
#include "frames/tolvex_d_data_hold.h"
#include "frames/tolvex_d_vehicle_list.h"
#include "frames/tolvex_f_framexygraph.h"
#include "frames/tolvex_f_vehicle_photo_list.h"
#include "support/event_synth.h"
#include "support/ui/ui_harness.h"
#include "tests/src/demo_session.h"
#include "tests/src/program_tree.h"
#include "tests/src/site_tree.h"
#include "platform/ui/ui_services.h"
#include "tvx/events/tvx_event.h"
#include "tvx/events/tvx_ntvd.h"
#include "tvx/store/tvx_fs.h"
#include "tvx/objects/tvx_packed_object.h"
#include "utils/timestamp_transform.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QElapsedTimer>
#include <QMessageBox>
#include <QMetaObject>
#include <QProgressBar>
#include <QProgressDialog>
#include <QTimer>
#include <QTest>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace tolvex_d_save_test {

namespace {

using tolvex_d_test::ProgramTree;
namespace fs = std::filesystem;

const std::string kLoaderCaption = "Tolvex-D v | S | live -- rp01";

Timestamp at(const std::string& text) { return Timestamp(text, "-"); }

TVX_Axle axle(float weight, float rcs) {
    TVX_Axle a(weight, rcs);
    a.basic_weight = weight;
    return a;
}

// Two vehicles of the event at 2020-01-02 03:04:05.000, every written field set.
TVX_Vehicle vehicle_a() {
    TVX_Vehicle v;
    v.ts = at("2020-01-02-03-04-05-678");
    v.event_ts = encrypt_timestamp(at("2020-01-02-03-04-05-000"));
    v.site = "S";
    v.trace = {1};
    v.flags = 0x200000;
    v.lane = 0;
    v.v = 20;
    v.subclass = 20;
    v.category = 1;
    v.axle_groups = "11";
    v.axles = {axle(50, 0.5f), axle(60, 0.5f)};
    v.spacings = {3};
    v.T = 15;
    v.axle_configuration = "1-1";
    v.temps = {15, 15, 15, 15, 15, 15};
    v.opmodule = "weigh";
    return v;
}

TVX_Vehicle vehicle_b() {
    TVX_Vehicle v;
    v.ts = at("2020-01-02-03-04-06-000");
    v.event_ts = encrypt_timestamp(at("2020-01-02-03-04-05-000"));
    v.site = "S";
    v.trace = {0, 1};
    v.flags = 0;
    v.lane = 1;
    v.v = -15;
    v.subclass = 31;
    v.category = 2;
    v.axle_groups = "21";
    v.axles = {axle(40, 0), axle(40, 0), axle(30, 0)};
    v.spacings = {1.5f, 4};
    v.T = 15;
    v.axle_configuration = "2-1";
    v.temps = {15, 15, 15, 15, 15, 15};
    v.opmodule = "weigh";
    return v;
}

// The two vehicles as the NTVD lines and vehicle XML lines written by "D".
const std::string kNtvdA = "2020-01-02-03-04-05-678\t00.678\tS\t1\t00200000\t1\t20\t2\t20\t11\t110\t50\t60\t3\t3"
                           "\t15\t1\t1\t0";
const std::string kNtvdB = "2020-01-02-03-04-06-000\t01.000\tS\t0,1\t00000000\t2\t15\t3\t31\t21\t110\t40\t40\t30"
                           "\t5.5\t1.5\t4\t15\t1\t0\t0";
const std::string kTemps = "<temps><T>15</T><T>15</T><T>15</T><T>15</T><T>15</T><T>15</T></temps><Tidx>0</Tidx>";
const std::string kXmlA =
    "      <vehicle><wim><ts>2020-01-02-03-04-05-678</ts><ets>2020-01-02-03-04-05-000</ets><trace>1</trace>"
    "<flags>00200000</flags><lane>1</lane><v>20</v><naxles>2</naxles><cls>20</cls><cat>1</cat>"
    "<axgrps>11</axgrps><gvw>110</gvw><acws><w>50</w><w>60</w></acws><whlbse>3</whlbse><ads><d>3</d></ads>"
    "<T>15</T><rcs>1</rcs><nstrps>0</nstrps><sss></sss><axconfig>1-1</axconfig><prepend>0</prepend>"
    "<append>0</append><abws><w>50</w><w>60</w></abws>" +
    kTemps + "<opmodule>weigh</opmodule><opapp>D</opapp></wim></vehicle>";
const std::string kXmlB =
    "      <vehicle><wim><ts>2020-01-02-03-04-06-000</ts><ets>2020-01-02-03-04-05-000</ets><trace>0,1</trace>"
    "<flags>00000000</flags><lane>2</lane><v>15</v><naxles>3</naxles><cls>31</cls><cat>2</cat>"
    "<axgrps>21</axgrps><gvw>110</gvw><acws><w>40</w><w>40</w><w>30</w></acws><whlbse>5.5</whlbse>"
    "<ads><d>1.5</d><d>4</d></ads><T>15</T><rcs>0</rcs><nstrps>0</nstrps><sss></sss><axconfig>2-1</axconfig>"
    "<prepend>0</prepend><append>0</append><abws><w>40</w><w>40</w><w>30</w></abws>" +
    kTemps + "<opmodule>weigh</opmodule><opapp>D</opapp></wim></vehicle>";

std::string xml_file(const std::string& site, const std::vector<std::string>& lines) {
    std::string text = "<?xml version=\"1.0\" ?>\n<tvd version=\"1\">\n  <site>\n    <name>" + site +
                       "</name>\n    <vehicles>\n";
    for (const auto& line : lines) text += line + "\n";
    return text + "    </vehicles>\n  </site>\n</tvd>";
}

// A small event starting at `start`, with one vehicle.
TVX_Event small_event(const std::string& start) {
    event_synth::Scenario scenario;
    scenario.rate = 100;
    scenario.samples = 50;
    scenario.start = at(start);
    scenario.line = [](float) { return 0.0f; };
    scenario.channels = event_synth::channels(1);
    event_synth::Vehicle vehicle;
    vehicle.t0 = 10.0f;
    vehicle.spacings = {3.0f};
    vehicle.loads = {50.0f, 60.0f};
    scenario.vehicles = {vehicle};
    return event_synth::make_event(scenario);
}

// A window on site "S" whose input stage is "live" and output stage "rp01",
// with the vehicles in its list.
struct SaveSite : tolvex_d_test::SiteTree {
    explicit SaveSite(const std::vector<TVX_Vehicle>& vehicles = {vehicle_a(), vehicle_b()})
        : SiteTree() {
        form = window();
        form->input_stage = 0;
        form->output_stage = 1;
        form->SetCaption(kLoaderCaption);
        form->vehicleList->addVehicles(std::set<TVX_Vehicle>(vehicles.begin(), vehicles.end()));
    }

    // What a command that changed vehicles leaves.
    void changed() {
        for (TVX_Vehicle* v : form->vehicleList->allVehicles()) v->change_state = 1;
        form->MenuItem("mnuSaveChanges")->setEnabled(true);
        form->SetCaption(form->windowTitle().toStdString() + " | CHANGED");
    }
    bool save_enabled() const { return form->MenuItem("mnuSaveChanges")->isEnabled(); }
    std::string caption() const { return form->windowTitle().toStdString(); }
    std::vector<uint32_t> states() const {
        std::vector<uint32_t> out;
        for (const TVX_Vehicle* v : form->vehicleList->allVehicles()) out.push_back(v->change_state);
        return out;
    }
    // The menu item of a submenu by its tag.
    ui::TMenuItem* tagged(int tag) const {
        for (auto* action : form->findChildren<QAction*>())
            if (auto* item = dynamic_cast<ui::TMenuItem*>(action); item && item->Tag == tag) return item;
        return nullptr;
    }
    // The stored place of an event file of the output stage.
    std::string event_place(const TVX_Event& event) const {
        const TVX_FS store(false);
        return store.full_path("/rp01/cf/" + store.translate(event.file_name()));
    }

    std::unique_ptr<TfrmMain> form;
};

TEST(SaveNames, ChangeFileNamesCaptionsAndDataDirectories) {
    const std::vector<std::pair<unsigned, std::string>> names = {
        {1, "/9000-00-01.ntvd"}, {99, "/9000-00-99.ntvd"}, {100, "/9000-01-00.ntvd"},
        {10000, "/9001-00-00.ntvd"}, {123456, "/9012-34-56.ntvd"}, {9999999, "/9999-99-99.ntvd"}};
    for (const auto& [n, name] : names) EXPECT_EQ(TfrmMain::change_file_name(n, "ntvd"), name) << n;
    EXPECT_EQ(TfrmMain::change_file_name(1, "xml"), "/9000-00-01.xml");

    const std::vector<std::pair<std::string, std::string>> captions = {
        {kLoaderCaption + " | CHANGED", kLoaderCaption},
        {"Tolvex-D v1.2.3 | S | live -- rp01 | CHANGED", "Tolvex-D v1.2.3 | S | live -- rp01"},
        {"Tolvex-D v1.2.3 || S | live -- rp01 || CHANGED", "Tolvex-D v1.2.3 | S | live -- rp01"},
        {kLoaderCaption, kLoaderCaption},                              // nothing to take away
        {"Tolvex-D v1.2.3 | S | CHANGED", "Tolvex-D v1.2.3 | S | CHANGED"},  // three fields
        {kLoaderCaption + " | CHANGED | CHANGED", kLoaderCaption + " | CHANGED | CHANGED"},
        {kLoaderCaption + " | CHANGED ", kLoaderCaption + " | CHANGED "},  // not exactly " CHANGED"
    };
    for (const auto& [caption, restored] : captions) EXPECT_EQ(TfrmMain::restored_caption(caption), restored) << caption;

    struct Dir {
        unsigned stage;
        bool autocal;
        std::string suffix;
        std::string dir;
    };
    for (const Dir& d : {Dir{0, false, "", "/live/cf"}, Dir{1, true, "", "/rp01/acf"}, Dir{12, false, "2", "/rp12/cf2"},
                         Dir{3, true, "1", "/rp03/acf1"}}) {
        EXPECT_EQ(TfrmMain::stage_data_dir(d.stage, d.autocal, d.suffix), d.dir);
    }
}

TEST(SaveChanges, TakesTheFirstFreeNumberAndWritesFilesTheLoaderReadsBack) {
    struct Case {
        unsigned present;  // change files 1 .. present exist
        std::string written;
        bool otherType = false;  // those present are of the other type: each type counts apart
    };
    for (const Case& c : {Case{0, "9000-00-01"}, Case{3, "9000-00-04"}, Case{9999, "9001-00-00"},
                          Case{3, "9000-00-01", true}}) {
        for (const bool xml : {false, true}) {
            SaveSite site;
            site.form->xml_data = xml;
            const std::string ext = xml ? "xml" : "ntvd";
            const std::string dir = site.dir("rp01/cf");
            fs::create_directories(dir);
            for (unsigned n = 1; n <= c.present; ++n)
                ProgramTree::write(dir + TfrmMain::change_file_name(n, xml == c.otherType ? "ntvd" : "xml"), "");
            site.changed();
            ui_test::ScopedRecording recording;
            site.form->MenuItem("mnuSaveChanges")->Click();

            EXPECT_EQ(texts(*recording), std::vector<std::string>{});
            const std::string path = dir + "/" + c.written + "." + ext;
            ASSERT_TRUE(fs::exists(path)) << path;
            EXPECT_FALSE(fs::exists(dir + TfrmMain::change_file_name(c.present + 2, ext)));
            EXPECT_EQ(site.states(), (std::vector<uint32_t>{2, 2}));
            EXPECT_FALSE(site.save_enabled());
            EXPECT_EQ(site.caption(), kLoaderCaption);

            const Tolvex_D_Loaded loaded = load_vehicle_files({{path}}, xml);
            EXPECT_EQ(loaded.errors, std::vector<std::string>{});
            ASSERT_EQ(loaded.vehicles.size(), 2u);
            for (const TVX_Vehicle& v : loaded.vehicles) {
                if (xml) {
                    EXPECT_EQ(v.opapp, "D");
                }
                EXPECT_EQ(decrypt_timestamp(v.event_timestamp()).msec_key(), at("2020-01-02-03-04-05-000").msec_key());
            }
            EXPECT_EQ(loaded.vehicles.begin()->ts.msec_key(), vehicle_a().ts.msec_key());
        }
    }
}

TEST(SaveChanges, WritesTheExactNtvdAndXmlText) {
    for (const bool xml : {false, true}) {
        SaveSite site;
        site.form->xml_data = xml;
        site.changed();
        ui_test::ScopedRecording recording;
        site.form->MenuItem("mnuSaveChanges")->Click();
        const std::string text = ProgramTree::read(site.dir(xml ? "rp01/cf/9000-00-01.xml" : "rp01/cf/9000-00-01.ntvd"));
        EXPECT_EQ(text, xml ? xml_file("S", {kXmlA, kXmlB}) : kNtvdA + "\n" + kNtvdB + "\n");
    }
}

TEST(SaveChanges, OnlyChangedVehiclesAreWrittenASaveWithNoneWritesNoFileAndKeepsItsNumberAndTheCaptionComesBack) {
    for (const bool xml : {false, true}) {
        SaveSite site;
        site.form->xml_data = xml;
        const std::string ext = xml ? ".xml" : ".ntvd";
        site.form->frmOptions->chkSaveOnlyChanged->SetChecked(true);
        ui_test::ScopedRecording recording;

        // Changes and saves alternating: the loader's caption comes back each time.
        for (int round = 0; round < 3; ++round) {
            site.form->vehicleList->allVehicles()[1]->change_state = 1;
            site.form->MenuItem("mnuSaveChanges")->setEnabled(true);
            site.form->SetCaption(site.caption() + " | CHANGED");
            site.form->MenuItem("mnuSaveChanges")->Click();
            EXPECT_EQ(site.caption(), kLoaderCaption);
            EXPECT_FALSE(site.save_enabled());
        }
        EXPECT_EQ(site.states(), (std::vector<uint32_t>{0, 2}));
        const std::string first = ProgramTree::read(site.dir("rp01/cf/9000-00-01" + ext));
        EXPECT_EQ(first, xml ? xml_file("S", {kXmlB}) : kNtvdB + "\n");

        // Nothing changed since: no vehicle to write, and the file store writes
        // no file for no lines, so no change file; its number stays free.
        site.form->MenuItem("mnuSaveChanges")->Click();
        EXPECT_FALSE(fs::exists(site.dir("rp01/cf/9000-00-04" + ext)));
        site.form->vehicleList->allVehicles()[0]->change_state = 1;
        site.form->MenuItem("mnuSaveChanges")->Click();
        EXPECT_EQ(ProgramTree::read(site.dir("rp01/cf/9000-00-04" + ext)), xml ? xml_file("S", {kXmlA}) : kNtvdA + "\n");
        EXPECT_EQ(texts(*recording), std::vector<std::string>{});
    }
}

// A vehicle a re-weigh took away (the event now holds A alone) is written
// once more, as it was listed, flagged removed and disregarded (0x12000000),
// after the vehicles listed; the next change file no longer names it.
TEST(SaveChanges, AVehicleTakenAwayIsWrittenOnceFlaggedRemovedAfterTheListedOnes) {
    for (const bool xml : {false, true}) {
        SCOPED_TRACE(xml ? "XML" : "NTVD");
        SaveSite site;
        site.form->xml_data = xml;
        TVX_Event event;
        event.acq_data.set_timestamp(0u, at("2020-01-02-03-04-05-000"), 0);
        event.weighed_vehicles = {vehicle_a()};
        EXPECT_FALSE(site.form->vehicleList->replaceVehicles(event, {}));
        ASSERT_EQ(site.form->vehicleList->allVehicles().size(), 1u);
        site.changed();
        ui_test::ScopedRecording recording;
        const std::string ext = xml ? ".xml" : ".ntvd";
        site.form->MenuItem("mnuSaveChanges")->Click();
        const std::string removedB =
            xml ? std::string(kXmlB).replace(kXmlB.find("<flags>00000000"), 15, "<flags>12000000")
                : std::string(kNtvdB).replace(kNtvdB.find("\t00000000\t"), 10, "\t12000000\t");
        const std::vector<std::string> lines = TVX_FS(true).read_lines(site.dir("rp01/cf/9000-00-01" + ext));
        ASSERT_GE(lines.size(), xml ? 10u : 2u);
        EXPECT_EQ(lines[lines.size() - (xml ? 4 : 1)], removedB);
        EXPECT_EQ(lines.size(), xml ? 10u : 2u);

        site.changed();
        site.form->MenuItem("mnuSaveChanges")->Click();
        const std::string second = ProgramTree::read(site.dir("rp01/cf/9000-00-02" + ext));
        EXPECT_EQ(second.find("03-04-06-000"), std::string::npos);
        EXPECT_EQ(texts(*recording), std::vector<std::string>{});
    }
}

TEST(SaveChanges, AFailedWriteKeepsEveryEditOfferedForSaving) {
    SaveSite site;
    // The output data directory's place is taken by a plain file.
    fs::create_directories(site.dir("rp01"));
    ProgramTree::write(site.dir("rp01/cf"), "not a directory");
    TVX_Event event = small_event("2020-01-02-03-04-05-000");
    site.form->signalView->addData(event, true);
    site.changed();
    ui_test::ScopedRecording recording;
    site.form->MenuItem("mnuSaveChanges")->Click();

    EXPECT_EQ(texts(*recording),
              (std::vector<std::string>{"Sorry, cannot write /rp01/cf/9000-00-01.ntvd",
                                        "Sorry, cannot write /rp01/cf/2020-01-02-03-04-05-000.event, aborting save!"}));
    EXPECT_EQ(site.states(), (std::vector<uint32_t>{1, 1}));
    EXPECT_TRUE(site.save_enabled());
    EXPECT_EQ(site.caption(), kLoaderCaption + " | CHANGED");
    EXPECT_EQ(site.form->changed_events().size(), 1u);
    EXPECT_EQ(ProgramTree::read(site.dir("rp01/cf")), "not a directory");

    // Once the place is free the same command saves everything.
    fs::remove(site.dir("rp01/cf"));
    recording->messages.clear();
    site.form->MenuItem("mnuSaveChanges")->Click();
    EXPECT_EQ(texts(*recording), std::vector<std::string>{});
    EXPECT_TRUE(fs::exists(site.dir("rp01/cf/9000-00-01.ntvd")));
    EXPECT_TRUE(site.form->changed_events().empty());
    EXPECT_FALSE(site.save_enabled());
}

// `count` vehicles like vehicle_a(), a second apart, their figures varied.
std::vector<TVX_Vehicle> many_vehicles(unsigned count) {
    std::vector<TVX_Vehicle> out;
    for (unsigned i = 0; i < count; ++i) {
        TVX_Vehicle v = i % 2 ? vehicle_b() : vehicle_a();
        v.ts = Timestamp(v.ts.sec() + static_cast<int32_t>(i), v.ts.usec());
        v.axles[0].corrected_weight += static_cast<float>(i % 997) / 7.0f;
        v.T = static_cast<float>(i % 61) - 20.5f;
        v.strips.assign(i % 3, static_cast<float>(i % 101) * 0.25f);
        out.push_back(v);
    }
    return out;
}

// Holds a save's writer until the test releases it: a save lasts as long as
// the test needs, whatever the disk and the load.  Every wait has a
// deadline, so a test that never releases still ends (and fails on what it
// expected meanwhile).
struct WriterGate {
    // Held from the first time `at_least` vehicles are written (0: before
    // the first is written); `whileHeld` then runs on the window's thread.
    explicit WriterGate(TfrmMain& form, std::function<void()> whileHeld = {}, std::size_t at_least = 0)
        : form_(form) {
        form_.onSaveWritten = [this, at_least, whileHeld = std::move(whileHeld)](std::size_t written) {
            if (written < at_least) return;
            if (held++ == 0 && whileHeld) QMetaObject::invokeMethod(qApp, whileHeld, Qt::QueuedConnection);
            std::unique_lock<std::mutex> lock(mutex_);
            changed_.wait_for(lock, std::chrono::seconds(60), [this] { return open_; });
        };
    }
    ~WriterGate() {
        release();
        form_.onSaveWritten = nullptr;
    }
    void release() {
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            open_ = true;
        }
        changed_.notify_all();
    }
    std::atomic<int> held{0};

private:
    TfrmMain& form_;
    std::mutex mutex_;
    std::condition_variable changed_;
    bool open_ = false;
};

// Lets events run until `done` or the deadline; true when done.
bool run_until(const std::function<bool()>& done, int seconds = 30) {
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.elapsed() > seconds * 1000) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    return true;
}

// What the progress form showed, seen from a timer that runs while the
// window waits for the write, and the window's paint events meanwhile.
struct SaveWatch : QObject {
    explicit SaveWatch(TfrmMain& form) : form_(form) {
        form_.installEventFilter(this);
        connect(&timer, &QTimer::timeout, this, [this] {
            ++ticks;
            form_.update();
            for (QWidget* w : QApplication::topLevelWidgets())
                if (w->objectName() == "SaveProgressForm" && w->isVisible()) {
                    captions.insert(w->windowTitle().toStdString());
                    // Its own title bar only: a write cannot be stopped.
                    const Qt::WindowFlags buttons = Qt::WindowCloseButtonHint | Qt::WindowMinMaxButtonsHint |
                                                    Qt::WindowContextHelpButtonHint | Qt::WindowSystemMenuHint;
                    if ((w->windowFlags() & buttons) || !w->windowFlags().testFlag(Qt::CustomizeWindowHint))
                        titleButtons = true;
                    if (auto* label = w->findChild<ui::TLabel*>("Label1")) labels.insert(label->Caption());
                    if (auto* bar = w->findChild<QProgressBar*>("ProgressBar1")) maxima.insert(bar->maximum());
                }
        });
        timer.start(2);
    }
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == &form_ && event->type() == QEvent::Paint) ++paints;
        return false;
    }
    static bool progress_form_left() {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (w->objectName() == "SaveProgressForm") return true;
        return false;
    }

    TfrmMain& form_;
    QTimer timer;
    int ticks = 0;
    int paints = 0;
    bool titleButtons = false;
    std::set<std::string> captions, labels;
    std::set<int> maxima;
};

// A long save writes, in both forms, the bytes the record object's road
// through the file store writes for the same vehicles; meanwhile the window
// goes on painting and the progress shows; a vehicle that cannot be written
// late in the file still reports the failure and leaves the edits unsaved.
TEST(SaveChanges, ALongSaveShowsItsProgressKeepsPaintingAndWritesTheRecordObjectsBytes) {
    const unsigned count = 12000;
    for (const bool xml : {false, true}) {
        SCOPED_TRACE(xml ? "xml" : "ntvd");
        SaveSite site(many_vehicles(count));
        site.form->xml_data = xml;
        site.form->saveProgressAfterMs = 0;
        site.form->show();
        site.changed();
        const std::string name = xml ? "9000-00-01.xml" : "9000-00-01.ntvd";
        std::string expected;
        {
            TVX_NTVD record;
            for (const TVX_Vehicle* v : site.form->vehicleList->allVehicles()) record.add(*v);
            const TVX_FS store(true);
            const std::string path = site.dir("expected." + std::string(xml ? "xml" : "ntvd"));
            if (xml)
                store.insert_xml_lines(path, TVX_NTVD::xml_header("S"), record.xml_lines("D"), TVX_NTVD::xml_footer(),
                                       true);
            else
                store.write_packed_object(path, record, false);
            expected = ProgramTree::read(path);
        }

        ui_test::ScopedRecording recording;
        {
            SaveWatch watch(*site.form);
            // The write waits until the window has painted and shown its
            // progress, however fast the disk.
            WriterGate gate(*site.form, [&] {
                run_until([&] { return watch.ticks > 0 && watch.paints > 0 && !watch.maxima.empty(); });
                gate.release();
            });
            site.form->MenuItem("mnuSaveChanges")->Click();
            EXPECT_GT(gate.held, 0);
            EXPECT_GT(watch.ticks, 0);
            EXPECT_GT(watch.paints, 0);
            EXPECT_EQ(watch.captions, std::set<std::string>{"Saving..."});
            EXPECT_FALSE(watch.titleButtons);
            EXPECT_EQ(watch.labels, std::set<std::string>{"Writing " + name});
            EXPECT_EQ(watch.maxima, std::set<int>{int(count)});
        }
        EXPECT_FALSE(SaveWatch::progress_form_left());
        EXPECT_EQ(texts(*recording), std::vector<std::string>{});
        EXPECT_TRUE(ProgramTree::read(site.dir("rp01/cf/" + name)) == expected) << "the change file differs";
        EXPECT_EQ(site.states(), std::vector<uint32_t>(count, 2));

        // The last vehicle can be carried by no line: nothing is written.
        site.changed();
        site.form->vehicleList->allVehicles().back()->T = std::numeric_limits<float>::infinity();
        {
            SaveWatch watch(*site.form);
            WriterGate gate(*site.form, [&] {
                run_until([&] { return !watch.captions.empty(); });
                gate.release();
            });
            site.form->MenuItem("mnuSaveChanges")->Click();
            EXPECT_GT(gate.held, 0);
            EXPECT_EQ(watch.captions, std::set<std::string>{"Saving..."});
        }
        EXPECT_FALSE(SaveWatch::progress_form_left());
        const std::string second = xml ? "9000-00-02.xml" : "9000-00-02.ntvd";
        EXPECT_EQ(texts(*recording), std::vector<std::string>{"Sorry, cannot write /rp01/cf/" + second});
        EXPECT_FALSE(fs::exists(site.dir("rp01/cf/" + second)));
        EXPECT_EQ(fs::directory_iterator(site.dir("rp01/cf"))->path().filename(), name);
        EXPECT_EQ(site.states(), std::vector<uint32_t>(count, 1));
        EXPECT_TRUE(site.save_enabled());
        EXPECT_EQ(site.caption(), kLoaderCaption + " | CHANGED");
    }
}

// The desktop's own message boxes for the test's lifetime, in place of the
// recording ones: a box shown is a real window that has to be answered.
struct RealMessageBoxes {
    RealMessageBoxes() : previous(ui::SetServices(std::make_unique<ui::QtUiServices>())) {}
    ~RealMessageBoxes() { ui::SetServices(std::move(previous)); }
    std::unique_ptr<ui::TUiServices> previous;
};

// The message box shown, wherever it stands among the modal windows: the
// save's progress may come up over it.
QMessageBox* shown_message_box() {
    for (QWidget* window : QApplication::topLevelWidgets())
        if (auto* box = qobject_cast<QMessageBox*>(window); box && box->isVisible()) return box;
    return nullptr;
}

// A message box raised by a queued call while a save writes (an update
// check finishing, a deferred message) takes the user's Enter, and the save
// goes on to write everything once it is answered.
TEST(SaveChanges, AMessageBoxOfAQueuedCallDuringASaveIsAnsweredAndTheSaveCompletes) {
    for (const int afterMs : {0, 60000}) {  // the progress showing, or not yet
        SCOPED_TRACE(afterMs);
        SaveSite site;
        site.form->saveProgressAfterMs = afterMs;
        site.form->show();
        ui_test::ProcessEvents();
        site.changed();
        const RealMessageBoxes boxes;
        bool shown = false;
        bool answered = false;
        WriterGate gate(*site.form, [&] {
            QTimer enter;
            enter.callOnTimeout([&] {
                QMessageBox* box = shown_message_box();
                if (!box) return;
                shown = true;
                QWidget* focus = QApplication::focusWidget();
                QTest::keyClick(focus && box->isAncestorOf(focus) ? focus : box, Qt::Key_Return);
            });
            enter.start(10);
            // Should the key never reach the box, it is closed from here so
            // that the test ends, unanswered.
            QTimer deadline;
            deadline.setSingleShot(true);
            deadline.callOnTimeout([&] {
                if (QMessageBox* open = shown_message_box()) open->done(-1);
            });
            deadline.start(30000);
            ui::ShowMessage("Update downloaded. Close Tolvex-D to start the update process.");
            answered = deadline.isActive();  // closed by the key, not from here
            gate.release();
        });
        site.form->MenuItem("mnuSaveChanges")->Click();

        EXPECT_TRUE(shown);
        EXPECT_TRUE(answered) << "the message box took no key";
        const Tolvex_D_Loaded loaded = load_vehicle_files({{site.dir("rp01/cf/9000-00-01.ntvd")}}, false);
        EXPECT_EQ(loaded.errors, std::vector<std::string>{});
        EXPECT_EQ(loaded.vehicles.size(), 2u);
        EXPECT_EQ(site.states(), (std::vector<uint32_t>{2, 2}));
        EXPECT_FALSE(site.save_enabled());
        EXPECT_EQ(site.caption(), kLoaderCaption);
        EXPECT_FALSE(SaveWatch::progress_form_left());
    }
}

// Keys (Ctrl+D, Enter) and a click given to the window while a save writes
// change nothing:
// the axle the keys would delete is still there in the view, in the list,
// in the change file and after a reopen, and the click selects nothing,
// though once the save is over the same click selects.
TEST(SaveChanges, AnEditTriedDuringASaveIsRefused) {
    for (const int afterMs : {0, 60000}) {  // the progress showing, or not yet
        SCOPED_TRACE(afterMs);
        TVX_Event event = small_event("2020-01-02-03-04-05-000");
        for (TVX_Vehicle& v : event.weighed_vehicles) v.event_ts = encrypt_timestamp(event.timestamp());
        SaveSite site({event.weighed_vehicles.at(0)});
        site.form->saveProgressAfterMs = afterMs;
        TframeXYGraph& view = *site.form->signalView;
        view.addData(event, false);
        // The pointer rests on the graph at the vehicle's second axle.
        view.setAxleMode(true);
        view.XYCoordsValid(view.XY);
        view.XYCoordsChange(view.XY, view.workingEvent->weighed_vehicles.at(0).axles.at(1).time, 0.5);
        site.form->show();
        ui_test::Activate(*site.form);
        QWidget* rows = site.form->vehicleList->ListView1;
        rows->setFocus();
        ui_test::ProcessEvents();
        ASSERT_EQ(QApplication::focusWidget(), rows);
        site.changed();
        ui_test::ScopedRecording recording;

        WriterGate gate(*site.form, [&] {
            if (afterMs == 0)
                run_until([] {
                    for (QWidget* w : QApplication::topLevelWidgets())
                        if (w->objectName() == "SaveProgressForm" && w->isVisible()) return true;
                    return false;
                });
            QTest::keyClick(rows, Qt::Key_D, Qt::ControlModifier);
            QTest::keyClick(rows, Qt::Key_Return);
            QWidget* cells = site.form->vehicleList->ListView1->viewport();
            QTest::mouseClick(cells, Qt::LeftButton, Qt::NoModifier, QPoint(20, 8));
            ui_test::ProcessEvents();
            gate.release();
        });
        site.form->MenuItem("mnuSaveChanges")->Click();
        ui_test::ProcessEvents();

        EXPECT_GT(gate.held, 0);
        EXPECT_EQ(texts(*recording), std::vector<std::string>{});
        EXPECT_FALSE(site.form->pending_edit());
        EXPECT_EQ(view.workingEvent->weighed_vehicles.at(0).axles.size(), 2u);
        EXPECT_TRUE(site.form->vehicleList->selectedVehicles().empty());
        ASSERT_EQ(site.form->vehicleList->allVehicles().size(), 1u);
        EXPECT_EQ(site.form->vehicleList->allVehicles()[0]->axles.size(), 2u);
        EXPECT_EQ(site.states(), std::vector<uint32_t>{2});
        EXPECT_FALSE(site.save_enabled());
        EXPECT_EQ(site.caption(), kLoaderCaption);
        const Tolvex_D_Loaded reopened = load_vehicle_files({{site.dir("rp01/cf/9000-00-01.ntvd")}}, false);
        ASSERT_EQ(reopened.vehicles.size(), 1u);
        EXPECT_EQ(reopened.vehicles[0].axles.size(), 2u);

        // The same click after the save selects the vehicle.
        ui_test::Click(*site.form->vehicleList->ListView1->viewport(), QPoint(20, 8));
        EXPECT_EQ(site.form->vehicleList->selectedVehicles().size(), 1u);
    }
}

// A vehicle that a command changes after the writer has written it (here a
// queued call, with "Auto save" asking for a save that this one is) is not
// marked saved: it stays changed, and Save|Changes and the caption say so;
// the change file holds it as it was, and the next save writes the change.
TEST(SaveChanges, AVehicleChangedAfterItWasWrittenStaysUnsaved) {
    for (const bool xml : {false, true}) {
        SCOPED_TRACE(xml ? "xml" : "ntvd");
        SaveSite site;
        site.form->xml_data = xml;
        site.form->frmOptions->chkAutoSave->SetChecked(true);
        site.changed();
        ui_test::ScopedRecording recording;
        WriterGate gate(*site.form, [&] {
            TVX_Vehicle* b = site.form->vehicleList->allVehicles().at(1);
            b->subclass = 41;
            b->change_state = 1;
            site.form->MenuItem("mnuSaveChanges")->Click();
            gate.release();
        }, 2);
        site.form->MenuItem("mnuSaveChanges")->Click();

        EXPECT_GT(gate.held, 0);
        EXPECT_EQ(texts(*recording), std::vector<std::string>{});
        EXPECT_EQ(site.states(), (std::vector<uint32_t>{2, 1}));
        EXPECT_TRUE(site.save_enabled());
        EXPECT_EQ(site.caption(), kLoaderCaption + " | CHANGED");
        const std::string ext = xml ? ".xml" : ".ntvd";
        EXPECT_EQ(ProgramTree::read(site.dir("rp01/cf/9000-00-01" + ext)),
                  xml ? xml_file("S", {kXmlA, kXmlB}) : kNtvdA + "\n" + kNtvdB + "\n");

        site.form->onSaveWritten = nullptr;
        site.form->MenuItem("mnuSaveChanges")->Click();
        EXPECT_EQ(site.states(), (std::vector<uint32_t>{2, 2}));
        EXPECT_FALSE(site.save_enabled());
        EXPECT_EQ(site.caption(), kLoaderCaption);
        const Tolvex_D_Loaded reopened = load_vehicle_files({{site.dir("rp01/cf/9000-00-02" + ext)}}, xml);
        ASSERT_EQ(reopened.vehicles.size(), 2u);
        EXPECT_EQ(reopened.vehicles[1].subclass, 41u);
    }
}

TEST(SaveChangedEvents, WritesEachChangedEventAndStopsAtTheFirstFailure) {
    SaveSite site;
    const std::vector<std::string> starts = {"2020-01-02-03-00-00-000", "2020-01-02-05-00-00-000",
                                             "2020-01-03-07-00-00-000"};
    for (const auto& start : starts) {
        TVX_Event event = small_event(start);
        site.form->signalView->addData(event, true);
    }
    TVX_Event unchanged = small_event("2020-01-04-07-00-00-000");
    site.form->signalView->addData(unchanged, false);
    ASSERT_EQ(site.form->signalView->frames.size(), 4u);
    ASSERT_EQ(site.form->changed_events().size(), 3u);

    // The second event (in the order they are written) cannot be written:
    // its place is taken by a directory.
    const std::set<TVX_Event*> changed = site.form->changed_events();
    std::vector<TVX_Event*> order(changed.begin(), changed.end());
    const std::string blocked = site.event_place(*order[1]);
    fs::create_directories(blocked);
    ui_test::ScopedRecording recording;
    EXPECT_FALSE(site.form->save_changed_events());

    EXPECT_EQ(texts(*recording), std::vector<std::string>{"Sorry, cannot write /rp01/cf/" + order[1]->file_name() +
                                                          ", aborting save!"});
    EXPECT_EQ(site.form->changed_events(), (std::set<TVX_Event*>{order[1], order[2]}));
    EXPECT_FALSE(fs::exists(site.event_place(*order[2])));
    const TVX_Event read(TVX_FS(false).read_object("/rp01/cf/" + order[0]->file_name()));
    EXPECT_EQ(read.timestamp().msec_key(), order[0]->timestamp().msec_key());
    EXPECT_EQ(read.acq_data.samples(), 50u);

    fs::remove(blocked);
    recording->messages.clear();
    EXPECT_TRUE(site.form->save_changed_events());
    EXPECT_TRUE(site.form->changed_events().empty());
    for (TVX_Event* event : order) EXPECT_TRUE(fs::exists(site.event_place(*event))) << event->file_name();
    EXPECT_FALSE(fs::exists(site.event_place(unchanged)));
}

TEST(SaveChangedEvents, AutoClearSavesFirstAndKeepsTheViewWhenTheSaveFails) {
    SaveSite site;
    for (const char* start : {"2020-01-02-03-00-00-000", "2020-01-02-05-00-00-000"}) {
        TVX_Event event = small_event(start);
        site.form->signalView->addData(event, true);
    }
    fs::create_directories(site.dir("rp01"));
    ProgramTree::write(site.dir("rp01/cf"), "");
    ui_test::ScopedRecording recording;
    EXPECT_FALSE(site.form->auto_clear_views());
    EXPECT_EQ(site.form->signalView->frames.size(), 2u);
    EXPECT_EQ(site.form->changed_events().size(), 2u);

    fs::remove(site.dir("rp01/cf"));
    EXPECT_TRUE(site.form->auto_clear_views());
    EXPECT_TRUE(site.form->signalView->frames.empty());
    EXPECT_TRUE(fs::exists(site.dir("rp01/cf")));
    EXPECT_EQ(recording->messages.size(), 1u);
}

// Frames joined with an edit pending: the edit goes into its frame and so
// into the joined event, and Save|Changes writes that event with the list.
TEST(SaveChangedEvents, FramesJoinedWithAPendingEditAreWrittenAsOneChangedEvent) {
    TVX_Event first = small_event("2020-01-02-03-04-05-000");
    TVX_Event second = small_event("2020-01-02-03-04-05-500");
    for (TVX_Event* event : {&first, &second})
        for (TVX_Vehicle& v : event->weighed_vehicles) v.event_ts = encrypt_timestamp(event->timestamp());
    SaveSite site({first.weighed_vehicles.at(0), second.weighed_vehicles.at(0)});
    TframeXYGraph& view = *site.form->signalView;
    view.addData(first, false);
    view.addData(second, false);
    ASSERT_EQ(view.frames.size(), 2u);
    ASSERT_TRUE(site.form->changed_events().empty());
    ASSERT_FALSE(site.save_enabled());

    // The first frame's vehicle disregarded (Ctrl+G), not yet stored.
    view.setAxleMode(true);
    view.XYCoordsValid(view.XY);
    view.XYCoordsChange(view.XY, view.workingEvent->weighed_vehicles.at(0).axles.at(0).time, 0.5);
    ASSERT_NE(view.selectedVehicle, nullptr);
    ASSERT_TRUE(view.adjAction("actAdjToggleDisregardFlag")->Execute());
    ASSERT_TRUE(view.btnAdjUndo->isEnabled());

    ui_test::ScopedRecording recording;
    recording->answers = {ui::mrOk};
    QTest::mouseDClick(view.lblFrame, Qt::LeftButton);
    ASSERT_EQ(view.frames.size(), 1u);
    recording->messages.clear();  // the question before the join
    EXPECT_TRUE(site.save_enabled());
    EXPECT_EQ(site.form->changed_events(), std::set<TVX_Event*>{view.frames[0].first});

    site.form->MenuItem("mnuSaveChanges")->Click();
    EXPECT_EQ(texts(*recording), std::vector<std::string>{});
    EXPECT_TRUE(site.form->changed_events().empty());
    ASSERT_TRUE(fs::exists(site.event_place(first)));
    const TVX_Event read(TVX_FS(false).read_object("/rp01/cf/" + first.file_name()));
    EXPECT_EQ(read.acq_data.samples(), 100u);
    ASSERT_EQ(read.weighed_vehicles.size(), 2u);
    EXPECT_NE(read.weighed_vehicles[0].flags & 0x2000000, 0u);
    EXPECT_EQ(read.weighed_vehicles[1].flags & 0x2000000, 0u);
    std::vector<TVX_Vehicle> saved;
    TVX_NTVD::parse_lines(TVX_FS(true).read_lines(site.dir("rp01/cf/9000-00-01.ntvd")), saved);
    ASSERT_EQ(saved.size(), 2u);
    EXPECT_NE(saved[0].flags & 0x2000000, 0u);
}

TEST(SaveExports, RefusalsCancelAndEmptySelectionsWriteNothing) {
    SaveSite site;
    site.changed();
    ui_test::ScopedRecording recording;
    const std::string dir = site.dir("rp01/cf");

    // Not a menu item.
    site.form->mnuSaveNTVDofAllVehiclesClick(site.form.get());
    EXPECT_EQ(recording->beeps, 1);
    EXPECT_TRUE(recording->queries.empty());

    // A date anywhere in the name.
    recording->inputs = {"2011-03-04_copy"};
    site.tagged(201)->Click();
    EXPECT_EQ(recording->queries, std::vector<std::string>{"Enter NTVD name (without extension)"});
    EXPECT_EQ(texts(*recording), std::vector<std::string>{"Names in format YYYY-MM-DD are not allowed"});

    // Names that would leave the data directory.
    for (const char* name : {"../x", "", "a/b"}) {
        recording->messages.clear();
        recording->inputs = {name};
        site.tagged(201)->Click();
        EXPECT_EQ(texts(*recording), std::vector<std::string>{"Invalid name '" + std::string(name) + "'"});
    }

    // Nothing selected.
    recording->messages.clear();
    recording->inputs = {"copy"};
    site.tagged(103)->Click();
    EXPECT_EQ(recording->beeps, 2);
    EXPECT_FALSE(fs::exists(dir));

    // Cancel at the overwrite question.
    fs::create_directories(dir);
    ProgramTree::write(dir + "/copy.ntvd", "old");
    recording->inputs = {"copy"};
    recording->answers = {ui::mrCancel};
    site.tagged(211)->Click();
    ASSERT_EQ(recording->messages.size(), 1u);
    EXPECT_EQ(recording->messages[0].text, "Overwrite 'copy.ntvd'?");
    EXPECT_EQ(recording->messages[0].caption, "Tolvex-D");
    EXPECT_EQ(recording->messages[0].buttons, ui::mbOK | ui::mbCancel);
    EXPECT_EQ(ProgramTree::read(dir + "/copy.ntvd"), "old");

    // Cancel at the name.
    site.tagged(101)->Click();
    EXPECT_EQ(fs::directory_iterator(dir)->path().filename(), "copy.ntvd");
    EXPECT_EQ(site.states(), (std::vector<uint32_t>{1, 1}));
    EXPECT_TRUE(site.save_enabled());
}

TEST(SaveExports, WritesTheSelectionWithItsEventsThenSetsTheStates) {
    SaveSite site;
    site.changed();
    site.form->vehicleList->allVehicles()[0]->change_state = 0;
    TVX_Event own = small_event("2020-01-02-03-04-05-000");
    TVX_Event other = small_event("2020-01-02-09-00-00-000");
    site.form->signalView->addData(own, true);
    site.form->signalView->addData(other, true);
    ui_test::ScopedRecording recording;
    recording->inputs = {"copy"};
    site.tagged(111)->Click();

    EXPECT_EQ(recording->queries, std::vector<std::string>{"Enter XML name (without extension)"});
    EXPECT_EQ(texts(*recording), std::vector<std::string>{});
    EXPECT_EQ(ProgramTree::read(site.dir("rp01/cf/copy.xml")), xml_file("S", {kXmlA, kXmlB}));
    EXPECT_TRUE(fs::exists(site.event_place(own)));
    EXPECT_FALSE(fs::exists(site.event_place(other)));
    // Unchanged vehicles stay unchanged; no vehicle is left at 1, but the
    // other event is still unsaved.
    EXPECT_EQ(site.form->changed_events(), std::set<TVX_Event*>{site.form->signalView->frames[1].first});
    EXPECT_EQ(site.states(), (std::vector<uint32_t>{0, 2}));
    EXPECT_TRUE(site.save_enabled());
    EXPECT_EQ(site.caption(), kLoaderCaption + " | CHANGED");

    // Overwrite confirmed; with every event saved the changes are all on disk.
    ASSERT_TRUE(site.form->save_changed_events());
    recording->inputs = {"copy"};
    recording->answers = {ui::mrOk};
    site.tagged(101)->Click();
    EXPECT_EQ(texts(*recording), std::vector<std::string>{"Overwrite 'copy.xml'?"});
    EXPECT_EQ(ProgramTree::read(site.dir("rp01/cf/copy.xml")), xml_file("S", {kXmlA, kXmlB}));
    EXPECT_FALSE(site.save_enabled());
    EXPECT_EQ(site.caption(), kLoaderCaption);
}

TEST(SaveExports, AFailedVehicleFileChangesNoState) {
    SaveSite site;
    site.changed();
    const std::string dir = site.dir("rp01/cf");
    // The export's own place is taken by a directory.
    fs::create_directories(dir + "/copy.ntvd");
    ui_test::ScopedRecording recording;
    recording->inputs = {"copy"};
    recording->answers = {ui::mrOk};
    site.tagged(201)->Click();
    EXPECT_EQ(texts(*recording),
              (std::vector<std::string>{"Overwrite 'copy.ntvd'?", "Sorry, cannot write /rp01/cf/copy.ntvd"}));
    EXPECT_EQ(site.states(), (std::vector<uint32_t>{1, 1}));
    EXPECT_TRUE(site.save_enabled());
    EXPECT_EQ(site.caption(), kLoaderCaption + " | CHANGED");

    // A failing event write stops before the vehicle file.
    fs::remove(dir + "/copy.ntvd");
    TVX_Event event = small_event("2020-01-02-03-04-05-000");
    site.form->signalView->addData(event, true);
    fs::create_directories(site.event_place(event));
    recording->messages.clear();
    recording->inputs = {"copy"};
    site.tagged(211)->Click();
    EXPECT_EQ(texts(*recording), std::vector<std::string>{
                                     "Sorry, cannot write /rp01/cf/2020-01-02-03-04-05-000.event, aborting save!"});
    EXPECT_FALSE(fs::exists(dir + "/copy.ntvd"));
    EXPECT_EQ(site.states(), (std::vector<uint32_t>{1, 1}));
}

TEST(SaveLists, OneSortedLinePerEventOfTheSelection) {
    TVX_Vehicle late = vehicle_b();
    late.ts = at("2020-01-01-10-00-00-000");
    late.event_ts = encrypt_timestamp(at("2020-01-01-09-59-59-500"));
    SaveSite site({vehicle_a(), vehicle_b(), late});
    ui_test::ScopedRecording recording;
    recording->inputs = {"mylist"};
    site.form->MenuItem("mnuSaveListofAllEvents")->Click();
    EXPECT_EQ(recording->queries, std::vector<std::string>{"Enter list name (without extension)"});
    EXPECT_EQ(ProgramTree::read(site.dir("usr/lists/rp01/mylist.list")),
              "/live/cf/2020-01-01-09-59-59-500.event\n/live/cf/2020-01-02-03-04-05-000.event\n");

    // Two vehicles of one event give one line; the input stage's directory names it.
    site.form->input_stage = 2;
    site.form->data_suffix = "1";
    recording->inputs = {"mylist"};
    recording->answers = {ui::mrOk};
    site.form->MenuItem("mnuSaveListofFilteredEvents")->Click();
    EXPECT_EQ(texts(*recording), std::vector<std::string>{"Overwrite 'mylist.list'?"});
    EXPECT_EQ(ProgramTree::read(site.dir("usr/lists/rp01/mylist.list")),
              "/rp02/cf1/2020-01-01-09-59-59-500.event\n/rp02/cf1/2020-01-02-03-04-05-000.event\n");

    // Nothing selected, another sender, and a place that cannot be written.
    recording->messages.clear();
    recording->inputs = {"other", "other"};
    site.form->MenuItem("mnuSaveListofSelectedEvents")->Click();
    site.form->mnuSaveListofAllEventsClick(site.form.get());
    EXPECT_EQ(recording->beeps, 2);
    EXPECT_FALSE(fs::exists(site.dir("usr/lists/rp01/other.list")));
    fs::create_directories(site.dir("usr/lists/rp01/dir.list"));
    recording->inputs = {"dir"};
    recording->answers = {ui::mrOk};
    site.form->MenuItem("mnuSaveListofAllEvents")->Click();
    EXPECT_EQ(texts(*recording), (std::vector<std::string>{"Overwrite 'dir.list'?",
                                                           "Sorry, cannot write /usr/lists/rp01/dir.list"}));
}

// ---- While a save runs, nothing changes or frees what its writers read.

using tolvex_d_test::DemoSession;
using tolvex_d_test::key_of;
using tolvex_d_test::StageChoice;
using tolvex_d_test::VehicleKey;

// How often the window said that a save refused a command.
std::size_t refusals(const TfrmMain& form) {
    std::size_t n = 0;
    for (const auto& [host, record] : form.logView->records)
        n += std::string(record.record().msg_data()).ends_with(std::string("; ") + TVXD_DataHold::refusal);
    return n;
}

// The demo site opened in XML form, written by one writer task, every
// vehicle written by each save.
TfrmMain& open_demo(DemoSession& session) {
    StageChoice xml;
    xml.xml = true;
    TfrmMain& form = session.open(xml);
    set_loader_tasks(1);
    form.frmOptions->chkSaveOnlyChanged->SetChecked(false);
    return form;
}

std::string demo_change_file(const DemoSession& session, unsigned n) {
    return ProgramTree::read(session.site("rp01/cf" + TfrmMain::change_file_name(n, "xml")));
}

// The last listed vehicle of four axles or more whose event the site
// holds: its rows come late in the change file.
VehicleKey late_vehicle(const DemoSession& session) {
    const auto listed = session.list().allVehicles();
    for (auto v = listed.rbegin(); v != listed.rend(); ++v)
        if ((*v)->axles.size() >= 4 && DemoSession::has_live_event(**v)) return key_of(**v);
    return {};
}

// The mouse on the graph at sample `x`, as a move there puts it.
void mouse_at(DemoSession& session, double x) {
    TframeXYGraph& view = *session.form->signalView;
    view.XYCoordsValid(view.XY);
    view.XYCoordsChange(view.XY, x, 0.5);
}

// A key as the user types it into the widget with the focus, sent; or
// posted, as a queued input event reaches it.
void key_to_focus(Qt::Key key, bool posted) {
    if (!posted) return ui_test::KeyToFocus(key);
    QWidget* focus = QApplication::focusWidget();
    ASSERT_NE(focus, nullptr);
    const QString text = key == Qt::Key_Return ? QString("\r") : QString(QChar(key).toLower());
    QCoreApplication::postEvent(focus, new QKeyEvent(QEvent::KeyPress, key, Qt::NoModifier, text));
    QCoreApplication::postEvent(focus, new QKeyEvent(QEvent::KeyRelease, key, Qt::NoModifier, text));
    ui_test::ProcessEvents();
}

// `p` and Enter split a vehicle and store the split, `j` and Enter join the
// parts again: given to the signal view while the writer is held, sent or
// posted, they change nothing.  The change file is the one a quiet save
// wrote, the list and the view keep their vehicles, and a reopen lists the
// vehicles once each.
TEST(SaveGuard, KeysSentOrPostedToTheSignalViewDuringASaveChangeNothing) {
    for (const bool join : {false, true}) {
        for (const bool posted : {false, true}) {
            SCOPED_TRACE(std::string(join ? "j" : "p") + (posted ? " posted" : " sent"));
            DemoSession session;
            ASSERT_TRUE(session.written);
            TfrmMain& form = open_demo(session);
            TframeXYGraph& view = *form.signalView;
            const VehicleKey key = late_vehicle(session);
            ASSERT_NE(key.ms, 0) << "no vehicle of four axles with an event";
            session.click(key);
            ui_test::ProcessEvents();
            ASSERT_NE(session.in_view(key), nullptr);
            ui_test::Activate(form);
            form.vehicleList->ListView1->setFocus();
            ui_test::ProcessEvents();
            ASSERT_EQ(QApplication::focusWidget(), form.vehicleList->ListView1);
            // The mouse just behind the second axle: `p` splits there.
            const TVX_Vehicle& whole = *session.in_view(key);
            const double second = whole.axles[1].reference_position(), third = whole.axles[2].reference_position();
            mouse_at(session, second + (third - second) / 4);
            if (join) {
                // Split and stored before the saves; `j` on the first part's
                // last axle joins the second part back.
                const std::size_t unsplit = form.vehicleList->vehicleCount();
                ui_test::KeyToFocus(Qt::Key_P);
                ui_test::KeyToFocus(Qt::Key_Return);
                ASSERT_EQ(form.vehicleList->vehicleCount(), unsplit + 1) << "the split was refused";
                mouse_at(session, session.in_view(key)->axles.back().reference_position());
            }
            const std::size_t listed = form.vehicleList->vehicleCount();
            const std::size_t inView = view.workingEvent->weighed_vehicles.size();
            form.MenuItem("mnuSaveChanges")->Click();
            const std::string quiet = demo_change_file(session, 1);
            ASSERT_FALSE(quiet.empty());

            {
                WriterGate gate(form, [&] {
                    key_to_focus(join ? Qt::Key_J : Qt::Key_P, posted);
                    key_to_focus(Qt::Key_Return, posted);
                    gate.release();
                });
                form.MenuItem("mnuSaveChanges")->Click();
                ui_test::ProcessEvents();
                EXPECT_GT(gate.held, 0);
            }
            EXPECT_TRUE(demo_change_file(session, 2) == quiet) << "the change file differs from a quiet save's";
            EXPECT_EQ(form.vehicleList->vehicleCount(), listed);
            EXPECT_EQ(view.workingEvent->weighed_vehicles.size(), inView);
            EXPECT_FALSE(form.pending_edit());

            open_demo(session);
            EXPECT_EQ(session.list().vehicleCount(), listed);
            EXPECT_EQ(session.listed(key), 1u);
        }
    }
}

// Site|Reopen run by a queued call while the writer is held, "Load new data
// anyway?" answered Yes: refused before anything is asked or emptied; the
// change file is a quiet save's, and a reopen after the save lists what was
// listed.
TEST(SaveGuard, AQueuedSiteReopenDuringASaveIsRefused) {
    DemoSession session;
    ASSERT_TRUE(session.written);
    TfrmMain& form = open_demo(session);
    const std::size_t listed = form.vehicleList->vehicleCount();
    form.MenuItem("mnuSaveChanges")->Click();
    const std::string quiet = demo_change_file(session, 1);
    ASSERT_FALSE(quiet.empty());

    form.announce_unsaved();  // so that the reopen asks
    session.recording->messages.clear();
    session.recording->answers = {ui::mrOk};
    StageChoice xml;
    xml.xml = true;
    session.answers->then(session.stage.get(), [&] { tolvex_d_test::answer_stage(*session.stage, xml); });
    {
        WriterGate gate(form, [&] {
            form.MenuItem("mnuSiteReopen")->Click();
            gate.release();
        });
        form.MenuItem("mnuSaveChanges")->Click();
        ui_test::ProcessEvents();
        EXPECT_GT(gate.held, 0);
    }
    EXPECT_EQ(texts(*session.recording), std::vector<std::string>{});
    EXPECT_FALSE(session.answers->all_answered()) << "the stage dialogue was shown";
    EXPECT_EQ(refusals(form), 1u);
    EXPECT_TRUE(demo_change_file(session, 2) == quiet) << "the change file differs from a quiet save's";
    EXPECT_EQ(form.vehicleList->vehicleCount(), listed);

    open_demo(session);
    EXPECT_EQ(session.list().vehicleCount(), listed);
}

// A close asked for once the wait for the writer is over, while the save's
// last work is still to run (the progress form goes as the wait ends), is
// not acted on once the save is over.
TEST(SaveGuard, ACloseAskedForAfterTheWaitIsNotActedOnAfterTheSave) {
    SaveSite site(many_vehicles(2000));
    site.form->show();
    ui_test::ProcessEvents();
    site.changed();
    ui_test::ScopedRecording recording;
    bool asked = false;
    WriterGate gate(*site.form, [&] {
        auto* progress = site.form->findChild<QProgressDialog*>("SaveProgressForm");
        if (progress)
            QObject::connect(progress, &QObject::destroyed, site.form.get(), [&] {
                asked = true;
                QMetaObject::invokeMethod(site.form.get(), [&] { site.form->close(); }, Qt::QueuedConnection);
            });
        gate.release();
    });
    site.form->MenuItem("mnuSaveChanges")->Click();
    ui_test::ProcessEvents();

    EXPECT_TRUE(asked);
    EXPECT_TRUE(site.form->isVisible()) << "the window closed after the save";
    EXPECT_EQ(texts(*recording), std::vector<std::string>{});
    EXPECT_EQ(site.states(), std::vector<uint32_t>(2000, 2));
    EXPECT_EQ(site.caption(), kLoaderCaption);
}

// Every way the list's vehicles and the loaded events change, tried by a
// queued call while the writer is held: each is refused, and says so; the
// list, the view and the change file are as without them.
TEST(SaveGuard, EveryChangeOfTheListAndTheLoadedEventsIsRefusedWhileASaveRuns) {
    TVX_Event event = small_event("2020-01-02-03-04-05-000");
    for (TVX_Vehicle& v : event.weighed_vehicles) v.event_ts = encrypt_timestamp(event.timestamp());
    SaveSite site({vehicle_a(), vehicle_b()});
    TfrmMain& form = *site.form;
    TframeXYGraph& view = *form.signalView;
    view.addData(event, true);
    form.vehicleList->ListView1->SetSelected(0, true);
    site.changed();
    ui_test::ScopedRecording recording;

    TVX_Event reweighed;
    reweighed.acq_data.set_timestamp(0u, at("2020-01-02-03-04-05-000"), 0);
    reweighed.weighed_vehicles = {vehicle_a()};
    TVX_Vehicle other = vehicle_a();
    other.ts = at("2020-01-03-00-00-00-000");
    const std::vector<std::pair<std::string, std::function<void()>>> changes = {
        {"replace", [&] { form.vehicleList->replaceVehicles(reweighed, {}); }},
        {"clear", [&] { form.vehicleList->clear(); }},
        {"add", [&] { form.vehicleList->addVehicles(std::set<TVX_Vehicle>{other}); }},
        {"event changed", [&] { form.event_changed(&reweighed); }},
        {"flag", [&] { form.MenuItem("mnuToolsSetDisregardFlag")->Click(); }},
        {"reclassify", [&] { form.MenuItem("mnuReclassify")->Click(); }},
        {"join events", [&] { form.MenuItem("mnuJoinEvents")->Click(); }},
        // The same commands run from code, not from their menu items.
        {"flag, called", [&] { form.mnuToolsSetDisregardFlagClick(nullptr); }},
        {"reclassify, called", [&] { form.mnuReclassifyClick(nullptr); }},
        {"reload conf, called", [&] { form.mnuSiteReloadConfClick(nullptr); }},
        {"join vehicles, called", [&] { form.mnuJoinVehiclesClick(nullptr); }},
        {"join events, called", [&] { form.mnuJoinEventsClick(nullptr); }},
        {"view add", [&] { view.addData(small_event("2020-01-05-00-00-00-000"), true); }},
        {"view remove", [&] { view.removeFrame(event.timestamp()); }},
        {"view clear", [&] { view.clear(); }},
        {"frame join", [&] { view.lblFrameDblClick(view.lblFrame); }},
        {"close", [&] {
             QCloseEvent close;
             QApplication::sendEvent(&form, &close);
             EXPECT_FALSE(close.isAccepted());
         }},
    };
    WriterGate gate(form, [&] {
        for (const auto& [what, change] : changes) {
            const std::size_t before = refusals(form);
            change();
            EXPECT_EQ(refusals(form), before + 1) << what;
        }
        gate.release();
    });
    form.MenuItem("mnuSaveChanges")->Click();

    EXPECT_GT(gate.held, 0);
    EXPECT_EQ(texts(*recording), std::vector<std::string>{});
    EXPECT_EQ(ProgramTree::read(site.dir("rp01/cf/9000-00-01.ntvd")), kNtvdA + "\n" + kNtvdB + "\n");
    EXPECT_EQ(site.states(), (std::vector<uint32_t>{2, 2}));
    ASSERT_EQ(view.frames.size(), 1u);
    EXPECT_EQ(view.frames[0].first->timestamp(), event.timestamp());
    for (const TVX_Vehicle* v : form.vehicleList->allVehicles())
        EXPECT_EQ(v->flags & TVX_Vehicle::FLAG_DISREGARD, 0u);

    // Once the save is over the same change is made.
    form.vehicleList->clear();
    EXPECT_EQ(form.vehicleList->vehicleCount(), 0u);
}

}  // namespace

}  // namespace tolvex_d_save_test

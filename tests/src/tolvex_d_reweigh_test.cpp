// Re-weighing, diagnostics and axle re-detection through the cores: which
// cores run under which names on which configuration, what reaches the log,
// and that a failing core leaves the engineer's event as it was.
#include "src/tolvex_d_main.h"

#include "frames/tolvex_f_framexygraph.h"
#include "frames/tolvex_f_log_view.h"
#include "support/event_synth.h"
#include "support/event_synth_layout.h"
#include "support/payload_fixture.h"
#include "support/ui/ui_harness.h"
#include "tests/src/reweigh_fixture.h"
#include "tests/src/site_fixture.h"
#include "tvx/events/tvx_event.h"
#include "tvx/store/tvx_fs.h"
#include "tvx/objects/tvx_packed_object.h"
#include "tvx/objects/tvx_marshal_demarshal.h"
#include "tvx/vehicles/tvx_vehicle_classes.h"
#include "utils/timestamp_transform.h"
#include "workers/tvx_core_base.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace tolvex_d_reweigh_test {

namespace {

using tolvex_d_test::Files;
using tolvex_d_test::bridge;
using tolvex_d_test::bridgeEvent;
using tolvex_d_test::joined;
using tolvex_d_test::realSite;
using tolvex_d_test::reload;
using tolvex_d_test::Site;

// What one core saw when it ran.
struct CoreRun {
    // type is what the factory was asked to build (for example "m1weigh"), name is the instance
    // the window chose (the tests expect "weigh" plus the data suffix, so "weigh2" for suffix
    // "2"), and program is what the base class reports.
    std::string type;
    std::string name;
    std::string program;
    // Per configuration file of the "conf" list, its [global] as "key=value"
    // texts in key order, joined by " ".
    std::map<std::string, std::string> global;
    // detected counts the event's detected vehicles as the core found them, before it adds any of
    // its own; subclasses are read from the weighed list in list order.
    std::size_t detected = 0;
    std::vector<uint32_t> subclasses;  // of the weighed list
    // The defaulted comparison covers every member, so EXPECT_EQ on a vector of runs checks the
    // order, names, all globals, the count and the subclasses together.
    bool operator==(const CoreRun&) const = default;
};

// none runs normally; error logs an LM_ERROR but still edits the event and returns 0; missing
// makes the factory return nullptr; raise throws out of process_tvu after the notice is logged.
enum class Fault { none, error, missing, raise };

// Shared by the factory and by every core it builds: each core holds a reference to it and appends
// its run, and the test sets faults before calling the window.
struct Recorder {
    std::vector<CoreRun> runs;
    std::map<std::string, Fault> faults;  // by core type
    // A type with no entry in faults runs as Fault::none, so a row only has to name the core it
    // breaks.
    Fault fault(const std::string& type) const {
        const auto it = faults.find(type);
        return it == faults.end() ? Fault::none : it->second;
    }
    // Returns a closure that captures this, so the Recorder must stay where it is while the window
    // can still create cores.
    TfrmMain::TCoreFactory factory();
};

// Joins the section's keys in the order conf.keys returns them, putting a space only between
// entries; a file with no [global] keys gives "", as storedGlobals expects for
// vehicle_classes.conf.
std::string global_of(const TVX_Conf& conf) {
    std::string out;
    for (const std::string& key : conf.keys("global"))
        out += (out.empty() ? "" : " ") + key + "=" + conf.getString("global", key);
    return out;
}

// A core that records what it was handed, says so in a notice, fails as it
// is told, and otherwise changes its event where a test can see it: "ran"
// property, axle times 10 samples later, a detected vehicle from a detector.
class RecordingCore : public TVX_Core_Base {
public:
    // Only type_ is kept here; the name and program go to the base class, which returns them
    // through name() and program().
    RecordingCore(std::string type, const std::string& name, const std::string& program, Recorder& recorder)
        : TVX_Core_Base(name, program), type_(std::move(type)), recorder_(recorder) {}

protected:
    // The run is recorded before the fault is applied, so a core that errs or throws still appears
    // in runs. Its notice is logged before the throw, which is why the log shows "ran" ahead of
    // the window's own error.
    int process_tvu() override {
        CoreRun run{type_, name(), program(), {}, 0, {}};
        // Only the TVX_Conf objects of the unit's "conf" list are recorded, each keyed by its file
        // name; any other object in that list is skipped.
        for (const TVX_Object* object : (*tvu())["conf"])
            if (const auto* conf = dynamic_cast<const TVX_Conf*>(object))
                run.global[tvx_core::file_name(*conf)] = global_of(*conf);
        // When the unit's data is not a TVX_Event, the run keeps detected at 0 and an empty
        // subclass list, and the event edits below are skipped.
        auto* event = dynamic_cast<TVX_Event*>(tvu()->data());
        if (event) {
            run.detected = event->detected_vehicles.size();
            for (const TVX_Vehicle& v : event->weighed_vehicles) run.subclasses.push_back(v.subclass);
        }
        recorder_.runs.push_back(run);
        const std::string method = "RecordingCore::process_tvu()";
        // The log shows this as "16 <name>; tolvex_d; RecordingCore::process_tvu(); ran <name>",
        // the form the failure table expects for notices.
        message(LM_NOTICE, method, "ran " + name(), false);
        const Fault fault = recorder_.fault(type_);
        if (fault == Fault::raise) throw std::runtime_error("core " + name() + " broke");
        if (fault == Fault::error) message(LM_ERROR, method, name() + " failed", true);
        // Also after an error: a half-processed event must not reach the caller.
        if (event) {
            // The names pile up in run order, so after the weighing core and then the calibration
            // core with suffix "1" the property reads "weigh1;cf1;".
            event->properties["ran"] += name() + ";";
            // Every core adds 10 samples, so after weigh and cf an axle at 1000 sits at 1020. That
            // is the +20 the redraw test expects.
            for (TVX_Vehicle& v : event->weighed_vehicles)
                for (TVX_Axle& a : v.axles) a.time += 10;
            // rfind with position 0 tests for a prefix: "vehicle_ad" and "vehicle_fad" each add
            // one empty detected vehicle, while "m1weigh" and "cf" add none.
            if (type_.rfind("vehicle_", 0) == 0) event->detected_vehicles.emplace_back();
        }
        // Always 0: a failure shows only through the LM_ERROR message or the exception.
        return 0;
    }

private:
    std::string type_;
    Recorder& recorder_;
};

// Each call builds a fresh core tied to this recorder, except for a type marked missing. For that
// type the window gets nullptr and logs "Cannot create core '<name>' of type '<type>'".
TfrmMain::TCoreFactory Recorder::factory() {
    return [this](const std::string& type, const std::string& name, const std::string& program) -> TVX_Core_Base* {
        if (fault(type) == Fault::missing) return nullptr;
        return new RecordingCore(type, name, program, *this);
    };
}

// The weighing configurations' [global] as stored, with a tag naming the file.
std::string weighGlobal(const std::string& file, const std::string& diags = "false",
                        const std::string& reweigh = "false", const std::string& reconstruction = "true",
                        const std::string& noDiags = "true", const std::string& autogroup = "2") {
    // Builds the keys in the same order as global_of's output for the stored files (autogroup__m,
    // diags_only, no_diags, reconstruction_enabled, reweigh_vehicles, tag). With no arguments but
    // the file it gives the text recordedSite stores.
    return "autogroup__m=" + autogroup + " diags_only=" + diags + " no_diags=" + noDiags +
           " reconstruction_enabled=" + reconstruction + " reweigh_vehicles=" + reweigh + " tag=" + file;
}

// With the default filter this is the stored text of a calibration file, for example "tag=cf1
// use_filter=2".
std::string cfGlobal(const std::string& file, const std::string& filter = "2") {
    return "tag=" + file + " use_filter=" + filter;
}

// A site with weighing and calibration configurations for all three
// suffixes, one that only looks like one ("weigh3.conf"), and the classes.
Files recordedSite() {
    // The class file first, then the weighing and calibration files; Files keeps the order they
    // are pushed.
    Files files{{"vehicle_classes.conf", joined(event_synth::vehicle_class_lines())}};
    // "weigh3" has the stored text in every expectation, even when weigh, weigh1 and weigh2 are
    // rewritten, so it shows which names the window treats as weighing configurations.
    for (const std::string file : {"weigh", "weigh1", "weigh2", "weigh3"})
        files.push_back({file + ".conf",
                         "[global]\nautogroup__m=2\ndiags_only=false\nno_diags=true\n"
                         "reconstruction_enabled=true\nreweigh_vehicles=false\ntag=" + file + "\n"});
    for (const std::string file : {"cf", "cf1", "cf2"})
        files.push_back({file + ".conf", "[global]\nuse_filter=2\ntag=" + file + "\n"});
    return files;
}

// [global] of every file as the site stores it.
std::map<std::string, std::string> storedGlobals() {
    // The class file has no [global] keys, hence the empty text.
    std::map<std::string, std::string> out{{"vehicle_classes.conf", ""}};
    for (const std::string file : {"weigh", "weigh1", "weigh2", "weigh3"}) out[file + ".conf"] = weighGlobal(file);
    for (const std::string file : {"cf", "cf1", "cf2"}) out[file + ".conf"] = cfGlobal(file);
    return out;
}

// Marshals the whole event, so two events compare field by field through their serialised bytes;
// the failure test relies on this to prove the event is exactly as it was before the unit ran.
std::vector<unsigned char> bytes(const TVX_Event& event) {
    TVX_OutputCDR out;
    event.marshal(out);
    return fixture::bytes_of(out);
}

// Uses the same class lines the site's vehicle_classes.conf holds, so classes assigned here match
// what the window assigns.
TVX_Vehicle_Classes siteClasses() {
    std::unique_ptr<TVX_Conf> conf(
        event_synth::conf_object("../conf/vehicle_classes.conf", event_synth::vehicle_class_lines()));
    return TVX_Vehicle_Classes(*conf);
}

// The records the log view received, as "<priority> <text>".
std::vector<std::string> logged(const TfrmMain& form) {
    // Gives one line per record, in the order the records container yields them, prefixed with the
    // record's type number (16 for the cores' notices, 128 for errors in these tests).
    std::vector<std::string> out;
    for (const auto& [host, record] : form.logView->records)
        out.push_back(std::to_string(record.record().type()) + " " + record.record().msg_data());
    return out;
}

// The lower ends of a digital channel's intervals.
std::vector<float> pulses(const TVX_Event& event, const std::string& name) {
    // Only the first channel with the name counts. A missing channel adds a non-fatal failure and
    // returns an empty list, so the caller's comparison fails too.
    for (std::size_t c = 0; c < event.acq_data.digital_count(); ++c) {
        const auto& channel = event.acq_data.digital_channel(c);
        if (channel.name() != name) continue;
        std::vector<float> out;
        for (std::size_t i = 0; i < channel.intervals().size(); ++i) out.push_back(channel.intervals()[i].l());
        return out;
    }
    ADD_FAILURE() << "no channel " << name;
    return {};
}

// Members are built in declaration order: recording services first so beeps are counted, the site
// before the window it opens, and the scenario before the event made from it.
struct RecordedWindow {
    ui_test::ScopedRecording services;
    Site site{recordedSite()};
    std::unique_ptr<TfrmMain> form = site.window();
    Recorder recorder;
    event_synth::Scenario scenario = bridge();
    TVX_Event event = bridgeEvent(scenario);

    // Loads the site into the window, then routes every core the window creates from here on
    // through the recorder.
    RecordedWindow() {
        reload(*form);
        form->coreFactory = recorder.factory();
    }
};

// The table covers all 16 combinations of keep, force, diagnostics and never-weigh. keep always
// gives reconstruction on with diags and reweigh off. Without keep, diagnostics, or never-weigh
// without force, gives diags only. Any other row without keep reweighs.
TEST(Reweigh, SwitchesPerFlagsNeverWeighAndSuffixReachTheCores) {
    struct Row {
        bool keep, force, diagnostics, neverWeigh;
        const char* diags;
        const char* reweigh;
        const char* reconstruction;
    };
    // no_diags is false in every row.
    const std::vector<Row> table = {
        {false, false, false, false, "false", "true", "false"},
        {false, false, false, true, "true", "false", "false"},
        {false, true, false, true, "false", "true", "false"},
        {false, true, false, false, "false", "true", "false"},
        {false, false, true, false, "true", "false", "false"},
        {false, false, true, true, "true", "false", "false"},
        {false, true, true, false, "true", "false", "false"},
        {false, true, true, true, "true", "false", "false"},
        {true, false, false, false, "false", "false", "true"},
        {true, false, false, true, "false", "false", "true"},
        {true, true, false, false, "false", "false", "true"},
        {true, true, false, true, "false", "false", "true"},
        {true, false, true, false, "false", "false", "true"},
        {true, false, true, true, "false", "false", "true"},
        {true, true, true, false, "false", "false", "true"},
        {true, true, true, true, "false", "false", "true"},
    };
    RecordedWindow w;
    const char* const suffixes[] = {"", "1", "2"};
    // The suffix cycles with the row index: row 0 uses "", row 1 "1", row 2 "2", row 3 "" again,
    // so every suffix meets several flag rows.
    for (std::size_t i = 0; i < table.size(); ++i) {
        const Row& row = table[i];
        const std::string suffix = suffixes[i % 3];
        SCOPED_TRACE("row " + std::to_string(i) + ", suffix '" + suffix + "'");
        w.form->data_suffix = suffix;
        w.form->frmOptions->chkNeverWeigh->SetChecked(row.neverWeigh);
        w.recorder.runs.clear();
        // A fresh copy per row, so no row sees the "ran" property or shifted axles of the one
        // before.
        TVX_Event event = w.event;
        w.form->recalculate_event(event, row.keep, row.force, row.diagnostics);

        // The weighing core sees weigh, weigh1 and weigh2 rewritten with the row's flags and
        // no_diags false, and the calibration files as stored. The calibration core below sees the
        // reverse, with use_filter false.
        auto weighing = storedGlobals();
        for (const std::string file : {"weigh", "weigh1", "weigh2"})
            weighing[file + ".conf"] = weighGlobal(file, row.diags, row.reweigh, row.reconstruction, "false");
        auto calibration = storedGlobals();
        for (const std::string file : {"cf", "cf1", "cf2"}) calibration[file + ".conf"] = cfGlobal(file, "false");
        const std::vector<CoreRun> expected = {
            {"m1weigh", "weigh" + suffix, "tolvex_d", weighing, 2, {20, 30}},
            {"cf", "cf" + suffix, "tolvex_d", calibration, 2, {20, 30}},
        };
        // Weighing runs before calibration, each once, and both see the bridge event's 2 detected
        // vehicles with weighed subclasses 20 and 30.
        EXPECT_EQ(w.recorder.runs, expected);
        EXPECT_EQ(event.properties["ran"], "weigh" + suffix + ";cf" + suffix + ";");
    }
    // No beep over all sixteen rows: a run without faults never beeps.
    EXPECT_EQ(w.services->beeps, 0);
}

TEST(Reweigh, TakesTheProcessedEventAndRedrawsTheAxleChannelsFromIt) {
    RecordedWindow w;
    TVX_Event event = w.event;
    w.form->recalculate_event(event, false, false, false);
    EXPECT_EQ(event.properties["ran"], "weigh;cf;");
    // Two cores moved every axle 10 samples on.
    const std::vector<float> van = {1000.0f + 20, 1128.0f + 20};
    ASSERT_EQ(event.weighed_vehicles.size(), 2u);
    EXPECT_EQ(event.weighed_vehicles[0].axles[1].time, van[1]);
    // The axle channel is rebuilt from the processed event, so its pulses move with the weighed
    // axles.
    EXPECT_EQ(pulses(event, "axle11"), van);
    // The second lane's channel holds three pulses, the first at 3000 plus the same 20 samples.
    EXPECT_EQ(pulses(event, "axle21").size(), 3u);
    EXPECT_EQ(pulses(event, "axle21").front(), 3000.0f + 20);
    // The log tab keeps image index 0 here, as it does in the failure test after errors were
    // logged.
    EXPECT_EQ(w.form->TabImageIndex(w.form->PageControl1->indexOf(w.form->tsLog)), 0);

    // Diagnostics take the result too but leave the axle channels alone.
    TVX_Event diagnosed = w.event;
    // Both cores still run and their event comes back, but the axle channel keeps its single pulse
    // at 1.
    w.form->event_diagnostics(diagnosed);
    EXPECT_EQ(diagnosed.properties["ran"], "weigh;cf;");
    EXPECT_EQ(pulses(diagnosed, "axle11"), std::vector<float>{1.0f});
    EXPECT_EQ(w.services->beeps, 0);
}

// The detected list is cut to one vehicle, yet both cores see 2, so diagnostics hand the cores the
// weighed vehicles as detected ones.
TEST(Reweigh, DiagnosticsRunOnTheWeighedVehiclesWithoutGrouping) {
    RecordedWindow w;
    w.form->data_suffix = "2";
    w.event.detected_vehicles.resize(1);
    TVX_Event event = w.event;
    w.form->event_diagnostics(event);

    auto weighing = storedGlobals();
    for (const std::string file : {"weigh", "weigh1", "weigh2"})
        weighing[file + ".conf"] = weighGlobal(file, "true", "false", "true", "false", "0");
    auto calibration = storedGlobals();
    for (const std::string file : {"cf", "cf1", "cf2"}) calibration[file + ".conf"] = cfGlobal(file, "false");
    const std::vector<CoreRun> expected = {
        {"m1weigh", "weigh2", "tolvex_d", weighing, 2, {20, 30}},
        {"cf", "cf2", "tolvex_d", calibration, 2, {20, 30}},
    };
    EXPECT_EQ(w.recorder.runs, expected);
}

// Per the table, the core is the last trace entry whose type is "vehicle_ad" or "vehicle_fad".
// "vehicle_adx" does not count, and an empty trace runs nothing.
TEST(Reweigh, RedetectionRunsTheLastDetectionCoreOfTheTraceUnconfigured) {
    struct Row {
        std::vector<std::string> trace;
        std::string suffix;
        std::string core;  // empty: none runs
    };
    const std::vector<Row> table = {
        {{"offset", "vehicle_fad", "vehicle_ad", "m1weigh", "cf"}, "", "vehicle_ad"},
        {{"vehicle_ad", "vehicle_fad", "m1weigh"}, "1", "vehicle_fad"},
        {{"vehicle_ad"}, "2", "vehicle_ad"},
        {{"m1weigh", "cf", "vehicle_adx"}, "", ""},
        {{}, "1", ""},
    };
    RecordedWindow w;
    for (const Row& row : table) {
        SCOPED_TRACE(row.core + row.suffix);
        w.form->data_suffix = row.suffix;
        w.recorder.runs.clear();
        w.form->logView->records.clear();
        TVX_Event event = w.event;
        // The trace's module names are "<type>:1", but the expected core name is the type plus the
        // data suffix, so the window names the core itself.
        for (const std::string& type : row.trace) {
            event.module_trace.emplace_back();
            event.module_trace.back().module_type = type;
            event.module_trace.back().module_name = type + ":1";
        }
        const bool ran = w.form->redetect_axles(event);
        EXPECT_EQ(ran, !row.core.empty());
        // The weighed list is emptied in every row, including rows where no core runs.
        EXPECT_TRUE(event.weighed_vehicles.empty());
        if (row.core.empty()) {
            EXPECT_TRUE(w.recorder.runs.empty());
            EXPECT_TRUE(w.form->logView->records.empty());
            EXPECT_TRUE(event.detected_vehicles.empty());
            continue;
        }
        // With no configuration changes, the core sees every file as stored; 0 detected and no
        // subclasses show both lists were emptied before it ran.
        const std::vector<CoreRun> expected = {{row.core, row.core + row.suffix, "tolvex_d", storedGlobals(), 0, {}}};
        EXPECT_EQ(w.recorder.runs, expected);
        // The one detected vehicle is the one RecordingCore adds for a "vehicle_" type.
        EXPECT_EQ(event.detected_vehicles.size(), 1u);
        EXPECT_EQ(event.properties["ran"], row.core + row.suffix + ";");
    }
}

TEST(Reweigh, AFailingCoreLeavesTheEventAsBeforeTheUnitAndLogsEverythingWithOneBeep) {
    enum Operation { recalculate, diagnose, redetect };
    struct Row {
        Operation operation;
        std::string type;
        Fault fault;
        std::vector<std::string> log;  // "<priority> <text>"
        bool redetected;
    };
    // Core messages read "<name>; tolvex_d; RecordingCore::process_tvu(); <text>", and the
    // window's own read "tolvex_d; tolvex_d; TfrmMain::<method>(); <text>"; 16 marks notices and
    // 128 errors.
    const std::string core = "; tolvex_d; RecordingCore::process_tvu(); ";
    const std::string window = "tolvex_d; tolvex_d; TfrmMain::";
    // An LM_ERROR lets the next core run but still rolls the event back; a missing core stops the
    // chain before any later core; an exception stops the cores after it. Redetection reports
    // success after an LM_ERROR only.
    const std::vector<Row> table = {
        {recalculate, "m1weigh", Fault::error,
         {"16 weigh" + core + "ran weigh", "128 weigh" + core + "weigh failed", "16 cf" + core + "ran cf"}, false},
        {recalculate, "cf", Fault::error,
         {"16 weigh" + core + "ran weigh", "16 cf" + core + "ran cf", "128 cf" + core + "cf failed"}, false},
        {recalculate, "m1weigh", Fault::missing,
         {"128 " + window + "recalculate_event(); Cannot create core 'weigh' of type 'm1weigh'"}, false},
        {recalculate, "cf", Fault::missing,
         {"16 weigh" + core + "ran weigh",
          "128 " + window + "recalculate_event(); Cannot create core 'cf' of type 'cf'"}, false},
        {recalculate, "m1weigh", Fault::raise,
         {"16 weigh" + core + "ran weigh", "128 " + window + "recalculate_event(); core weigh broke"}, false},
        {diagnose, "m1weigh", Fault::error,
         {"16 weigh" + core + "ran weigh", "128 weigh" + core + "weigh failed", "16 cf" + core + "ran cf"}, false},
        {diagnose, "m1weigh", Fault::missing,
         {"128 " + window + "event_diagnostics(); Cannot create core 'weigh' of type 'm1weigh'"}, false},
        {diagnose, "cf", Fault::raise,
         {"16 weigh" + core + "ran weigh", "16 cf" + core + "ran cf",
          "128 " + window + "event_diagnostics(); core cf broke"}, false},
        {redetect, "vehicle_ad", Fault::error,
         {"16 vehicle_ad" + core + "ran vehicle_ad", "128 vehicle_ad" + core + "vehicle_ad failed"}, true},
        {redetect, "vehicle_ad", Fault::missing,
         {"128 " + window + "redetect_axles(); Cannot create core 'vehicle_ad' of type 'vehicle_ad'"}, false},
        {redetect, "vehicle_ad", Fault::raise,
         {"16 vehicle_ad" + core + "ran vehicle_ad", "128 " + window + "redetect_axles(); core vehicle_ad broke"},
         false},
    };
    const TVX_Vehicle_Classes classes = siteClasses();
    for (const Row& row : table) {
        SCOPED_TRACE(std::to_string(row.operation) + " " + row.type + " " + std::to_string(int(row.fault)));
        // A new window per row, so the beep count and the log start empty.
        RecordedWindow w;
        w.recorder.faults[row.type] = row.fault;
        // The trace names vehicle_ad, so redetection picks that core.
        w.event.module_trace.emplace_back();
        w.event.module_trace.back().module_type = "vehicle_ad";
        w.event.detected_vehicles.resize(1);

        // The event as the steps before the unit leave it.
        TVX_Event expected = w.event;
        if (row.operation == redetect) {
            expected.detected_vehicles.clear();
            expected.weighed_vehicles.clear();
        } else {
            for (TVX_Vehicle& v : expected.weighed_vehicles) {
                v.assign_class(classes);
                v.assign_category(classes);
            }
            if (row.operation == diagnose) expected.detected_vehicles = expected.weighed_vehicles;
        }
        // The first weighed vehicle has subclass 20 after classing; redetection leaves no vehicle
        // and the check reads 0.
        ASSERT_EQ(expected.weighed_vehicles.empty() ? 0u : expected.weighed_vehicles[0].subclass,
                  row.operation == redetect ? 0u : 20u);

        TVX_Event event = w.event;
        bool redetected = false;
        if (row.operation == recalculate) w.form->recalculate_event(event, false, false, false);
        if (row.operation == diagnose) w.form->event_diagnostics(event);
        if (row.operation == redetect) redetected = w.form->redetect_axles(event);

        EXPECT_EQ(bytes(event), bytes(expected));
        EXPECT_EQ(redetected, row.redetected);
        // Exactly one beep per failing operation, whatever the fault.
        EXPECT_EQ(w.services->beeps, 1);
        EXPECT_EQ(logged(*w.form), row.log);
        for (const auto& [host, record] : w.form->logView->records) {
            // Stamped with the unit's time, which its event's first sample gives.
            EXPECT_EQ(record.record().time_stamp().sec(), w.scenario.start.sec());
            EXPECT_EQ(record.record().time_stamp().usec(), 0);
        }
        EXPECT_EQ(w.form->TabImageIndex(w.form->PageControl1->indexOf(w.form->tsLog)), 0);
    }
}

// ---- the real cores

TEST(Reweigh, MovingAnAxleInTheSignalViewReweighsWithTheRealCores) {
    ui_test::ScopedRecording services;
    Site site(realSite());
    auto form = site.window();
    reload(*form);
    const event_synth::Scenario scenario = bridge();
    TVX_Event stored = bridgeEvent(scenario);
    // Detection put the van's second axle 1 m (32 samples) too early.
    const float truth = 1000.0f + 4.0f * 512 / 16;
    // Both lists get the wrong place, so detection and weighing agree on it before the view is
    // used.
    for (auto* list : {&stored.detected_vehicles, &stored.weighed_vehicles}) (*list)[0].axles[1].time = truth - 32;

    TframeXYGraph& view = *form->signalView;
    view.addData(stored, false);
    view.setAxleMode(true);
    // Reads the view's current working event on each call, since each action replaces its
    // contents.
    const auto weighed = [&] { return view.workingEvent->weighed_vehicles; };
    // The relative error of an axle's corrected weight against the load the synthesiser put on
    // that axle.
    const auto offBy = [&](const TVX_Vehicle& v, std::size_t a) {
        return std::fabs(v.axles[a].corrected_weight - scenario.vehicles[0].loads[a]) / scenario.vehicles[0].loads[a];
    };

    // Weighed where detection put the axle, the van's loads are wrong.
    view.XYCoordsChange(view.XY, truth - 32, 0.5);
    view.adjAction("actAdjForceReweigh")->Execute();
    ASSERT_EQ(weighed().size(), 2u);
    // At the wrong place, at least one of the van's two axles is more than 5% off.
    EXPECT_GT(std::max(offBy(weighed()[0], 0), offBy(weighed()[0], 1)), 0.05);

    // Moved to where the signals have it, both vehicles weigh what the
    // synthesiser put on the bridge.
    view.XYCoordsChange(view.XY, truth, 0.5);
    // Moves the axle to the pointer, which now sits at the true place, then reweighs with the real
    // cores.
    view.adjAction("actAdjAxle")->Execute();
    const std::vector<TVX_Vehicle> vehicles = weighed();
    ASSERT_EQ(vehicles.size(), 2u);
    EXPECT_NEAR(vehicles[0].axles[1].time, truth, 0.01);
    for (std::size_t i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        const auto& loads = scenario.vehicles[i].loads;
        ASSERT_EQ(vehicles[i].axles.size(), loads.size());
        float gross = 0;
        for (std::size_t a = 0; a < loads.size(); ++a) {
            EXPECT_NEAR(vehicles[i].axles[a].corrected_weight, loads[a], 0.05 * loads[a]) << a;
            gross += loads[a];
        }
        EXPECT_NEAR(vehicles[i].gvw(), gross, 0.05 * gross);
        // The calibration core is the last to run, so its name is the vehicle's opmodule.
        EXPECT_EQ(vehicles[i].opmodule, "cf");
        std::vector<float> times;
        for (const TVX_Axle& a : vehicles[i].axles) times.push_back(a.time);
        // The channel for vehicle i is "axle<i+1>1", and its pulses are that vehicle's axle times.
        EXPECT_EQ(pulses(*view.workingEvent, "axle" + std::to_string(i + 1) + "1"), times);
    }

    // A weight nudged by hand survives the diagnostics run it triggers.
    view.XYCoordsChange(view.XY, truth, 0.5);
    const float before = view.workingEvent->weighed_vehicles[0].axles[1].basic_weight;
    view.adjAction("actAdjUp")->Execute();
    const TVX_Event& diagnosed = *view.workingEvent;
    // The nudged weight outlives the diagnostics run, and that run leaves as many detected
    // vehicles as weighed ones.
    EXPECT_GT(diagnosed.weighed_vehicles[0].axles[1].basic_weight, before);
    EXPECT_EQ(diagnosed.detected_vehicles.size(), diagnosed.weighed_vehicles.size());

    EXPECT_EQ(services->beeps, 0);
    // No line carries the error priority 128.
    for (const std::string& line : logged(*form)) EXPECT_NE(line.substr(0, 4), "128 ") << line;
}

TEST(Reweigh, RedetectionWithTheRealAxleDetectionCore) {
    ui_test::ScopedRecording services;
    Site site(realSite());
    auto form = site.window();
    reload(*form);
    event_synth::Scenario scenario;
    scenario.vehicles = {{0, 20.0f, 500, {2.5f}, {10, 10}, 10, ""},
                         {0, 20.0f, 2500, {3.5f, 5.0f, 1.2f, 1.2f}, {60, 80, 70, 70, 70}, 50, ""}};
    // One detector, "det1"; the truth for each vehicle is what event_synth::axle_positions gives
    // at the scenario's rate.
    TVX_Event event = event_synth::make_layout_event(scenario, {}, {{"det1", 0, 0.0f, 0.0f, 2.0f}});
    event.module_trace.emplace_back();
    event.module_trace.back().module_type = "vehicle_ad";
    // Three weighed vehicles that redetection has to discard.
    event.weighed_vehicles.resize(3);

    ASSERT_TRUE(form->redetect_axles(event));
    EXPECT_TRUE(event.weighed_vehicles.empty());
    ASSERT_EQ(event.detected_vehicles.size(), 2u);
    for (std::size_t i = 0; i < 2; ++i) {
        const std::vector<float> truth = event_synth::axle_positions(scenario.vehicles[i], scenario.rate);
        ASSERT_EQ(event.detected_vehicles[i].axles.size(), truth.size());
        for (std::size_t a = 0; a < truth.size(); ++a)
            EXPECT_NEAR(event.detected_vehicles[i].axles[a].time, truth[a], 0.01);
        // Detection also gives each vehicle the subclass the scenario set for it.
        EXPECT_EQ(event.detected_vehicles[i].subclass, scenario.vehicles[i].subclass);
    }
    EXPECT_EQ(services->beeps, 0);
}

TEST(Reweigh, ADemoEventWeighsItsLoadsAgainAfterAnAxleMove) {
    tolvex_d_test::ProgramTree tree;
    const std::string command = std::string(TVX_DEMO_SITE_TOOL) + " '" + tree.sites() + "' '" + tree.root +
                                "/img' 5 0.05 >/dev/null 2>&1";
    // The demo site must be built before the window opens; the tool's output is discarded.
    ASSERT_EQ(std::system(command.c_str()), 0);
    ui_test::ScopedRecording services;
    TfrmMain form(nullptr, {tree.sites()});
    // The site is set process-wide and reset at the end of the test.
    TVX_FS::set_site("Demo_Bridge");
    reload(form);

    // The first event of the first day, and its first vehicle with more than
    // one axle: the loads its day file gives are the ones in the signals.
    const auto day = TVX_FS(true).read_xml_vehicles(tree.sites() + "/Demo_Bridge/live/cf/2026-06-01.xml", true);
    TVX_Event stored;
    for (const TVX_Vehicle& v : day) {
        // read_object throws for a vehicle whose event file does not exist; the first vehicle
        // whose event loads is used.
        try {
            const Timestamp start = decrypt_timestamp(v.event_ts);
            stored = TVX_Event(TVX_FS(false).read_object("/live/cf/" + start.to_string("-", true) + ".event"));
            break;
        } catch (const std::exception&) {
            // Only the vehicles of the event hours have events.
        }
    }
    ASSERT_FALSE(stored.weighed_vehicles.empty());
    std::size_t moved = 0;
    while (moved < stored.weighed_vehicles.size() && stored.weighed_vehicles[moved].axles.size() < 2) ++moved;
    ASSERT_LT(moved, stored.weighed_vehicles.size());
    const std::vector<TVX_Vehicle> truth = stored.weighed_vehicles;
    // Detection put the second axle 1 m early.
    TVX_Axle& wrong = stored.weighed_vehicles[moved].axles[1];
    const float where = wrong.time;
    // sampling_rate / |v| samples is the comment's one metre; for example a rate of 512 and a
    // speed of 16 give 32. fabs is needed because speeds can be negative, as vehicle_b's -15 in
    // the save tests shows.
    wrong.time -= static_cast<float>(stored.acq_data.sampling_rate() / std::fabs(truth[moved].v));

    TframeXYGraph& view = *form.signalView;
    view.addData(stored, false);
    view.setAxleMode(true);
    // The pointer sits at the true place, and the vehicle and axle are selected by hand so the
    // move acts on them.
    view.XYCoordsChange(view.XY, where, 0.5);
    view.selectedVehicle = &view.workingEvent->weighed_vehicles[moved];
    view.selectedAxle = &view.selectedVehicle->axles[1];
    view.adjAction("actAdjAxle")->Execute();

    const TVX_Event& result = *view.workingEvent;
    ASSERT_EQ(result.weighed_vehicles.size(), truth.size());
    EXPECT_NEAR(result.weighed_vehicles[moved].axles[1].time, where, 0.01);
    for (std::size_t i = 0; i < truth.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_NEAR(result.weighed_vehicles[i].gvw(), truth[i].gvw(), 0.05 * truth[i].gvw());
        // Noise moves a little load between the close axles of a group.
        for (std::size_t a = 0; a < truth[i].axles.size(); ++a)
            EXPECT_NEAR(result.weighed_vehicles[i].axles[a].corrected_weight, truth[i].axles[a].corrected_weight,
                        0.5 + 0.05 * truth[i].axles[a].corrected_weight)
                << a;
        EXPECT_EQ(result.weighed_vehicles[i].opmodule, "cf");
    }
    // Each lane's axle channel holds the weighed axles of its lane.
    for (int lane = 0; lane < 2; ++lane) {
        std::vector<float> times;
        for (const TVX_Vehicle& v : result.weighed_vehicles)
            if (v.lane == lane)
                for (const TVX_Axle& a : v.axles) times.push_back(a.time);
        std::sort(times.begin(), times.end());
        EXPECT_EQ(pulses(result, "axle" + std::to_string(lane + 1) + "1"), times) << lane;
    }
    EXPECT_EQ(services->beeps, 0);
    for (const std::string& line : logged(form)) EXPECT_NE(line.substr(0, 4), "128 ") << line;
    // Clears the configuration store and the site so later tests do not inherit the demo site.
    conf_store::clear();
    TVX_FS::set_site("");
}

}  // namespace

}  // namespace tolvex_d_reweigh_test

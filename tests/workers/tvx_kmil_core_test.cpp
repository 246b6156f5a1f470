// The influence-line core "kmil": configuration, unit handling, the checks
// of an event's intervals, and the fit of influence lines to events
// synthesised from a known line.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "support/event_synth.h"
#include "tvx/events/tvx_event.h"
#include "tvx/vehicles/tvx_il.h"
#include "tvx/transport/tvx_msg_engine.h"
#include "tvx/objects/tvx_text_objects.h"
#include "utils/convert.h"
#include "workers/tvx_core_factory.h"
#include "workers/tvx_kmil_core.h"

namespace tvx_kmil_core_test {

namespace {

using event_synth::conf_object;
using Lines = std::vector<std::string>;

constexpr float kmil_inf = std::numeric_limits<float>::infinity();

// The line layout of lane 1 in every test: boundaries at -4 m and 4 m, the
// peak at 0, one free ordinate in each peak span.
const Lines lane1 = {"[default_il_lane1]", "left_boundary__m=-4", "peak_position__m=0",
                     "right_boundary__m=4", "opt_points=-0.5, 0.5"};

Lines with(Lines base, const Lines& more)
{
    base.insert(base.end(), more.begin(), more.end());
    return base;
}

// Accepted configuration: channels 1 and 2, heavy vehicles only, one
// vehicle per interval, tight tolerances.
const Lines configured = with(lane1, {"[global]", "channels=1, 2", "min_amplitude__V=0.5",
                                      "[bridge]", "thickness__m=1", "[numerical]",
                                      "chisqr_ftol=1e-7", "linmin_ftol=1e-5"});

TVX_Conf* classes_conf()
{
    return conf_object("conf/vehicle_classes.conf", {"[subclass_1]", "category=1", "number_of_axles=1"});
}

// The generating line: the fitted layout with asymmetric free ordinates,
// normalised to unit area, so that fitted loads come out as the loads.
TVX_IL generating_line()
{
    TVX_IL il(-4.0f, {}, 0.0f, {}, 4.0f, 0.01f, 0.5f, 2, 1, kmil_inf, kmil_inf);
    const auto parameters = il.knot_parameters(2, {-0.5f, 0.5f});
    std::vector<float> values;
    const double where[] = {0.3, 0.8};
    for (size_t i = 0; i < parameters.size(); ++i) {
        const Intrvl<float> range = il.ordinate_knots()[i].y_range;
        values.push_back(Convert::from_interval(
            static_cast<float>(range.l() + where[i % 2] * (range.r() - range.l())), range));
    }
    il.apply_parameters(values);
    // Sampled at the line's step, so that its area is that of the curve.
    il.resample(802);
    il.normalise(1.0f, true, Intrvl<float>(-4.0f, 4.0f));
    return il;
}

event_synth::Vehicle truck(const float& t0, const int32_t& lane = 0)
{
    event_synth::Vehicle v;
    v.lane = lane;
    v.speed = 20.0f;
    v.t0 = t0;
    v.spacings = {1.3f, 4.0f};
    v.loads = {60.0f, 80.0f, 70.0f};
    v.subclass = 113;
    v.axle_groups = "1-2";
    return v;
}

event_synth::Scenario scenario(const std::vector<event_synth::Vehicle>& vehicles)
{
    event_synth::Scenario s;
    s.samples = 2048;
    s.line = event_synth::line_of(generating_line());
    s.channels = event_synth::channels(2, {0.5f, -0.25f}, {1.0f, 1.0f});
    s.vehicles = vehicles;
    return s;
}

TVX_Event* event_of(const event_synth::Scenario& s)
{
    auto* event = new TVX_Event(event_synth::make_event(s));
    event->set_path("data/e1.event");
    return event;
}

struct Kmil_Run {
    std::unique_ptr<TVX_Core_Base> base;
    TVX_KMIl_Core* core = nullptr;
    std::unique_ptr<TVX_TVU> unit;
    int result = -2;

    TVX_Event* event() const { return dynamic_cast<TVX_Event*>(unit->data()); }
    std::vector<TVX_IL*> lines() const
    {
        std::vector<TVX_IL*> out;
        for (TVX_Object* o : (*unit)["save"])
            out.push_back(dynamic_cast<TVX_IL*>(o));
        return out;
    }
    std::vector<std::string> text_lines() const
    {
        std::vector<std::string> out;
        for (const TVX_Object* o : (*unit)["append_lines"]) {
            EXPECT_EQ(o->file_name(), "IL.txt");
            for (const std::string& l : dynamic_cast<const TVX_TXT*>(o)->object_lines())
                out.push_back(l);
        }
        return out;
    }
    std::vector<std::string> texts() const
    {
        std::vector<std::string> out;
        for (const auto& m : unit->messages())
            out.push_back(m.second.second);
        return out;
    }
    void again(TVX_Object* data, const std::vector<TVX_Object*>& confs)
    {
        unit = event_synth::make_unit(data, confs);
        result = base->process_tvu(unit.get());
    }
};

Kmil_Run run_objects(TVX_Object* data, const std::vector<TVX_Object*>& confs,
                     const std::string& name = "kmil")
{
    Kmil_Run r;
    r.base.reset(tvx_core::factory("kmil", name, "tolvex_d"));
    r.core = dynamic_cast<TVX_KMIl_Core*>(r.base.get());
    EXPECT_NE(r.core, nullptr);
    r.again(data, confs);
    return r;
}

Kmil_Run run_kmil(TVX_Object* data, const Lines& lines = configured)
{
    return run_objects(data, {conf_object("conf/kmil.conf", lines), classes_conf()});
}

std::vector<std::string> fields(const std::string& line)
{
    std::vector<std::string> out;
    size_t from = 0;
    for (size_t tab; (tab = line.find('\t', from)) != std::string::npos; from = tab + 1)
        out.push_back(line.substr(from, tab - from));
    out.push_back(line.substr(from));
    return out;
}

// --- configuration --------------------------------------------------------------

TEST(KmilConf, ConfFilesAndReading)
{
    EXPECT_EQ(TVX_KMIl_Core::conf_files("kmil:2"),
              (std::set<std::string>{"kmil.conf", "mp_factors.conf", "mp_time_factors.conf",
                                     "vehicle_classes.conf"}));
    Kmil_Run r = run_kmil(nullptr, with(configured, {"[global]", "channels=1, 3", "lane=2",
                                                     "[numerical]", "interp_method=0",
                                                     "model_peak=true",
                                                     "optimise_right_boundary_position=true",
                                                     "[default_il_lane0]", "left_boundary__m=-1",
                                                     "right_boundary__m=1", "opt_points=0.5",
                                                     "right_derivative=0.25"}));
    EXPECT_TRUE(r.texts().empty());
    EXPECT_EQ(r.core->channels(), (std::set<unsigned>{0, 2}));
    EXPECT_EQ(r.core->lane(), 1);
    EXPECT_EQ(r.core->interp_method(), 1u);
    EXPECT_EQ(r.core->method_flags(), 2u | 0x4u | 0x800u);
    ASSERT_EQ(r.core->default_ils().size(), 2u);
    const TVX_KMIl_Core_Parameters& lane0 = r.core->default_ils().at(4294967295u);
    EXPECT_EQ(lane0.right_derivative, 0.25f);
    EXPECT_EQ(lane0.left_derivative, kmil_inf);
    const TVX_KMIl_Core_Parameters& lane1p = r.core->default_ils().at(0);
    EXPECT_EQ(lane1p.left_boundary_m, -4.0f);
    EXPECT_EQ(lane1p.opt_points, (std::vector<float>{-0.5f, 0.5f}));

    // Lane absent: every lane.
    Kmil_Run any = run_kmil(nullptr);
    EXPECT_EQ(any.core->lane(), -1);
}

TEST(KmilConf, ErrorsEndTheLoadWithOneMessage)
{
    struct Case {
        Lines lines;
        std::string text;
    };
    const std::string eq = "Equidistant calculation method is not supported since Engine v5.21.21";
    const std::vector<Case> cases = {
        {with(configured, {"[numerical]", "calc_method=1"}), eq},
        {with(lane1, {"[global]", "min_amplitude__V=1"}),
         "Missing or invalid value 'global:channels' in conf"},
        {with(configured, {"[global]", "channels="}), "Missing or invalid value 'global:channels' in conf"},
        {with(configured, {"[global]", "channels=0, 1"}),
         "Missing or invalid value 'global:channels' in conf"},
        {with(configured, {"[default_il_lane3]", "left_boundary__m=-1", "right_boundary__m=1"}),
         "Missing or invalid value 'default_il_lane3:opt_points' in conf"},
        {with(configured, {"[default_il_lane3]", "right_boundary__m=1", "opt_points=0.5"}),
         "Missing or invalid value 'default_il_lane3:left_boundary__m' in conf"},
        {with(configured, {"[default_il_lane3]", "left_boundary__m=-1", "right_boundary__m=x",
                           "opt_points=0.5"}),
         "Missing or invalid value 'default_il_lane3:right_boundary__m' in conf"},
        {with(configured, {"[default_il_lane99999999999]", "left_boundary__m=-1",
                           "right_boundary__m=1", "opt_points=0.5"}),
         "Invalid section name 'default_il_lane99999999999' in conf"},
        {with(lane1, {"[global]", "channels=1"}),
         "Missing or invalid value 'global:min_amplitude__V' in conf"},
        {with(configured, {"[global]", "subtract_local_linear_trend_enabled=true"}),
         "Missing or invalid value 'global:subtract_local_linear_trend__s' in conf"},
        {with(configured, {"[global]", "subtract_global_linear_trend_enabled=true"}),
         "Missing or invalid value 'global:subtract_global_linear_trend__s' in conf"},
    };
    for (const Case& c : cases) {
        Kmil_Run r = run_kmil(event_of(scenario({truck(400)})), c.lines);
        EXPECT_EQ(r.texts(), (Lines{c.text, "Conf not loaded"})) << c.text;
        EXPECT_TRUE(r.unit->error());
        EXPECT_EQ(r.unit->messages().front().first, LM_ERROR);
        EXPECT_FALSE(r.core->configured());
    }
}

TEST(KmilConf, AcceptedVariantsAndNotices)
{
    // A free peak needs no ordinates; the local trend length is read only
    // when the trend is on.
    Kmil_Run peak = run_kmil(nullptr, with(configured, {"[numerical]", "model_peak=true",
                                                        "optimise_peak_width=true",
                                                        "[default_il_lane3]", "left_boundary__m=-1",
                                                        "right_boundary__m=1"}));
    EXPECT_TRUE(peak.texts().empty());
    EXPECT_TRUE(peak.core->default_ils().at(2).opt_points.empty());

    const std::string ratio_notice =
        "Missing or invalid value 'global:axle_weight_ratio' in conf, will not fix axle weight ratio";
    const std::string distance_notice =
        "Cannot optimise axle distance in MP events, will switch off 'allow_MP'";
    const std::string fixed_notice =
        "Cannot use fixed axle weight ratio in MP events, will switch off 'allow_MP'";
    struct Case {
        Lines more;
        Lines texts;
        bool allow_mp, fixed;
    };
    const std::vector<Case> cases = {
        {{"[global]", "fixed_axle_weight_ratio=true", "axle_weight_ratio=0, 0"},
         {ratio_notice}, false, false},
        {{"[global]", "fixed_axle_weight_ratio=true"}, {ratio_notice}, false, false},
        {{"[global]", "fixed_axle_weight_ratio=true", "axle_weight_ratio=1, 2, 1", "allow_MP=true"},
         {fixed_notice}, false, true},
        {{"[global]", "fixed_axle_weight_ratio=true", "axle_weight_ratio=1, 2, 1", "allow_MP=true",
          "[numerical]", "optimise_axle_distance=true"},
         {distance_notice}, false, true},
        {{"[global]", "fixed_axle_weight_ratio=true", "axle_weight_ratio=x", "allow_MP=true"},
         {ratio_notice}, true, false},
    };
    for (const Case& c : cases) {
        Kmil_Run r = run_kmil(nullptr, with(configured, c.more));
        EXPECT_EQ(r.texts(), c.texts) << c.more[2];
        for (const auto& m : r.unit->messages())
            EXPECT_EQ(m.first, LM_NOTICE);
        EXPECT_FALSE(r.unit->error());
        EXPECT_TRUE(r.core->configured());
        EXPECT_EQ(r.core->allow_MP(), c.allow_mp) << c.more[2];
        EXPECT_EQ(r.core->fixed_axle_weight_ratio(), c.fixed) << c.more[2];
    }
}

// --- unit handling ----------------------------------------------------------------

TEST(KmilUnit, ConfNotLoadedDiscardingAndDumping)
{
    // Without vehicle classes the core is not configured.
    Kmil_Run bare = run_objects(event_of(scenario({})), {conf_object("conf/kmil.conf", configured)});
    EXPECT_EQ(bare.texts(), Lines{"Conf not loaded"});
    EXPECT_TRUE(bare.unit->error());
    EXPECT_NE(bare.event(), nullptr);

    // An event without vehicles yields no line: discarded, or kept with
    // the error flag when unused events are dumped.
    Kmil_Run discarded = run_kmil(event_of(scenario({})));
    EXPECT_EQ(discarded.result, 0);
    EXPECT_EQ(discarded.texts(), Lines{"Discarding e1.event"});
    EXPECT_EQ(discarded.unit->messages().front().first, LM_INFO);
    EXPECT_FALSE(discarded.unit->error());
    EXPECT_TRUE((*discarded.unit)["data"].empty());
    EXPECT_EQ(discarded.unit->file_name(), "e1.tvu");

    Kmil_Run dumped =
        run_kmil(event_of(scenario({})), with(configured, {"[global]", "dump_unused_events=true"}));
    EXPECT_EQ(dumped.texts(), Lines{"Dumping e1.event"});
    EXPECT_TRUE(dumped.unit->error());
    EXPECT_NE(dumped.event(), nullptr);

    // Vehicle classes that do not load leave the core unconfigured, silently.
    Kmil_Run no_classes = run_objects(event_of(scenario({})),
                                      {conf_object("conf/kmil.conf", configured),
                                       conf_object("conf/vehicle_classes.conf",
                                                   {"[subclass_1]", "category=1", "number_of_axles=1",
                                                    "reclassify_up_to_subclass=7"})});
    EXPECT_EQ(no_classes.texts(), Lines{"Conf not loaded"});

    // The replay flush is answered before any configuration is read.
    Kmil_Run flush = run_objects(new TVX_MSG_Flush_After_Replay,
                                 {conf_object("conf/kmil.conf", {"[numerical]", "calc_method=1"})});
    EXPECT_EQ(flush.result, 0);
    EXPECT_TRUE(flush.texts().empty());
    EXPECT_FALSE(flush.unit->error());

    // Broken MP factors only lose the factors.
    Kmil_Run mp = run_objects(nullptr, {conf_object("conf/kmil.conf", configured), classes_conf(),
                                        conf_object("conf/mp_factors.conf", {"[factors]", "ch1_factor=2"})});
    EXPECT_EQ(mp.texts(), Lines{"Problems in conf, will not use MP factors"});
    EXPECT_EQ(mp.unit->messages().front().first, LM_INFO);
    EXPECT_FALSE(mp.unit->error());
    EXPECT_TRUE(mp.core->configured());
}

// --- fit ----------------------------------------------------------------------------

// Largest difference between two lines over [-4, 4] m, relative to the
// generating line's peak.
float line_error(TVX_IL fitted, TVX_IL expected)
{
    float worst = 0.0f, peak = 0.0f;
    for (float x = -4.0f; x <= 4.0f; x += 0.05f) {
        worst = std::max(worst, std::fabs(fitted.value_at(x) - expected.value_at(x)));
        peak = std::max(peak, std::fabs(expected.value_at(x)));
    }
    return worst / peak;
}

TEST(KmilFit, OneVehicleGivesTheGeneratingLineAndItsLoads)
{
    const event_synth::Scenario s = scenario({truck(600)});
    Kmil_Run r = run_kmil(event_of(s), with(configured, {"[global]", "write_text_file=2"}));
    EXPECT_EQ(r.result, 1);
    EXPECT_TRUE(r.texts().empty()) << r.texts().front();
    ASSERT_EQ(r.lines().size(), 1u);
    TVX_IL& il = *r.lines()[0];
    // Noiseless signal, tight tolerances: the line within 1 % of its peak.
    EXPECT_LT(line_error(il, generating_line()), 0.01f);
    EXPECT_NEAR(il.integral(true, Intrvl<float>(-4.0f, 4.0f)), 1.0f, 1e-3f);
    EXPECT_EQ(il.interval(), 0u);
    EXPECT_EQ(il.lane(), 0);
    ASSERT_EQ(il.vehicles().size(), 1u);
    EXPECT_EQ(il.flags() & 0xfffu, 2u);
    EXPECT_EQ(il.interp_method(), 1u);
    // The fitted loads (the generating line has unit area) in the event.
    const TVX_Vehicle& v = r.event()->weighed_vehicles[0];
    for (size_t a = 0; a < 3; ++a)
        EXPECT_NEAR(v.axles[a].basic_weight, s.vehicles[0].loads[a], 0.01f * s.vehicles[0].loads[a]) << a;

    // The text line: head, axle groups, six temperatures, speed, ordinates.
    const Lines text = r.text_lines();
    ASSERT_EQ(text.size(), 1u);
    const std::vector<std::string> f = fields(text[0]);
    ASSERT_EQ(f.size(), 3u + 1u + 6u + 1u + il.ordinate_values().size());
    EXPECT_EQ(f[0] + "\t" + f[1] + "\t" + f[2], il.label(true));
    EXPECT_EQ(f[1], "1");
    EXPECT_EQ(f[2], "1");
    EXPECT_EQ(f[3], "1-2");
    for (size_t t = 4; t < 10; ++t)
        EXPECT_EQ(f[t], "-273");
    EXPECT_EQ(f[10], "20");
    EXPECT_EQ(std::stof(f[11]), il.ordinate_values()[0]);

    // One block under the core's name: the signal, diff, 1sig, 1sum and
    // one channel per axle (autogroup 0: every axle its own group).
    ASSERT_EQ(r.event()->diag_data.size(), 1u);
    const TVX_ACQ_Data& block = r.event()->diag_data.at("kmil");
    std::vector<std::string> names;
    for (size_t c = 0; c < block.analogue_count(); ++c)
        names.push_back(block.analogue_channel(c).name());
    EXPECT_EQ(names, (Lines{"sig", "diff", "1sig", "1sum", "1ax1", "1ax2", "1ax3"}));
    EXPECT_EQ(block.analogue_channel(2).label(), "signal for IL1");
    EXPECT_EQ(block.digital_channel(0).name(), "on");
    EXPECT_EQ(block.digital_channel(1).name(), "ax");
    EXPECT_EQ(block.digital_channel(1).intervals().size(), 3u);
    EXPECT_FALSE(block.analogue_channel(4).curve().empty());
    EXPECT_TRUE(block.analogue_channel(5).curve().empty());
    EXPECT_FALSE(block.analogue_channel(6).curve().empty());
    // The model channel is the sum of the group channels.
    const size_t mid = static_cast<size_t>(block.digital_channel(0).intervals()[0].centre());
    EXPECT_NEAR(block.analogue_channel(3)[mid],
                block.analogue_channel(4)[mid] + block.analogue_channel(5)[mid] +
                    block.analogue_channel(6)[mid],
                1e-3f);
    EXPECT_NEAR(block.analogue_channel(0)[mid],
                event_synth::model_at(s, s.channels[0], static_cast<double>(mid)), 1e-3f);
}

TEST(KmilFit, OutputSwitchesAndTheFixedRatio)
{
    const event_synth::Scenario s = scenario({truck(600)});
    struct Case {
        std::string write;
        size_t saved, text;
    };
    for (const Case& c : std::vector<Case>{{"0", 1, 0}, {"1", 0, 1}, {"3", 0, 0}}) {
        Kmil_Run r = run_kmil(event_of(s), with(configured, {"[global]", "write_text_file=" + c.write,
                                                             "iso_timestamp=false"}));
        EXPECT_EQ(r.result, 1) << c.write;
        EXPECT_EQ(r.lines().size(), c.saved) << c.write;
        const Lines text = r.text_lines();
        EXPECT_EQ(text.size(), c.text) << c.write;
        if (!text.empty()) {
            // Without ISO time the head is comma-separated up to the groups.
            EXPECT_NE(text[0].find(",1,1,1-2\t-273\t"), std::string::npos) << text[0];
        }
    }

    // A ratio 1, 2, 1 for the three axles splits the load as given, and
    // the total is P[0]^2 times the norm: the vehicle's when it is loaded so.
    event_synth::Vehicle even = truck(600);
    even.loads = {50.0f, 100.0f, 50.0f};
    Kmil_Run r = run_kmil(event_of(scenario({even})),
                          with(configured, {"[global]", "fixed_axle_weight_ratio=true",
                                            "axle_weight_ratio=1, 2, 1"}));
    ASSERT_EQ(r.result, 1);
    const TVX_Vehicle& v = r.event()->weighed_vehicles[0];
    const float total = v.axles[0].basic_weight + v.axles[1].basic_weight + v.axles[2].basic_weight;
    EXPECT_NEAR(total, 200.0f, 2.0f);
    EXPECT_FLOAT_EQ(v.axles[0].basic_weight, total / 4);
    EXPECT_FLOAT_EQ(v.axles[1].basic_weight, total / 2);
    EXPECT_FLOAT_EQ(v.axles[2].basic_weight, total / 4);
}

const Lines lane2 = {"[default_il_lane2]", "left_boundary__m=-4", "peak_position__m=0",
                     "right_boundary__m=4", "opt_points=-0.5, 0.5"};

TEST(KmilFit, TwoVehiclesOneAfterTheOther)
{
    const event_synth::Scenario s = scenario({truck(400), truck(1300, 1)});
    Kmil_Run r = run_kmil(event_of(s), with(configured, lane2));
    EXPECT_EQ(r.result, 2);
    EXPECT_TRUE(r.texts().empty());
    ASSERT_EQ(r.lines().size(), 2u);
    const Timestamp start = r.event()->timestamp();
    const std::string time = start.to_string("-", true);
    EXPECT_EQ(r.lines()[0]->file_name(), time + "_1_1.il");
    EXPECT_EQ(r.lines()[1]->file_name(), time + "_2_2.il");
    for (TVX_IL* il : r.lines())
        EXPECT_LT(line_error(*il, generating_line()), 0.01f);
    for (const TVX_Vehicle& v : r.event()->weighed_vehicles)
        for (size_t a = 0; a < 3; ++a)
            EXPECT_NEAR(v.axles[a].basic_weight, s.vehicles[0].loads[a], 0.01f * s.vehicles[0].loads[a]);
    EXPECT_EQ(r.lines()[1]->vehicles().at(0).lane, 1);

    // The second interval extends the first one's block.
    ASSERT_EQ(r.event()->diag_data.size(), 1u);
    const TVX_ACQ_Data& block = r.event()->diag_data.at("kmil");
    std::vector<std::string> names;
    for (size_t c = 0; c < block.analogue_count(); ++c)
        names.push_back(block.analogue_channel(c).name());
    EXPECT_EQ(names, (Lines{"sig", "diff", "1sig", "1sum", "1ax1", "1ax2", "1ax3", "sig2", "sum2",
                            "2ax1", "2ax2", "2ax3"}));
    EXPECT_EQ(block.analogue_channel(8).label(), "sum of ILs for IL2");
    EXPECT_EQ(block.digital_channel(0).intervals().size(), 2u);
    EXPECT_EQ(block.digital_channel(1).intervals().size(), 6u);

    // With grouping at 1.8 m the first two axles form one group; a rerun
    // replaces the core's earlier blocks.
    Kmil_Run grouped = run_kmil(event_of(s), with(with(configured, lane2), {"[global]", "autogroup__m=1.8"}));
    const TVX_ACQ_Data& g = grouped.event()->diag_data.at("kmil");
    EXPECT_EQ(g.analogue_channel(4).name(), "1gr1");
    EXPECT_EQ(g.analogue_channel(5).name(), "1ax2");
    const TVX_Vehicle& v = grouped.event()->weighed_vehicles[0];
    EXPECT_FLOAT_EQ(v.axles[0].basic_weight, v.axles[1].basic_weight);
    EXPECT_NEAR(v.axles[0].basic_weight + v.axles[1].basic_weight + v.axles[2].basic_weight, 210.0f, 5.0f);
}

TEST(KmilFit, SeveralLanesInOneInterval)
{
    // Side by side in two lanes: one line for lane 0 in its name, speed 0
    // in its text line.
    const event_synth::Scenario s = scenario({truck(600), truck(610, 1)});
    Kmil_Run r = run_kmil(event_of(s), with(with(configured, lane2),
                                            {"[global]", "allow_MP=true", "write_text_file=2"}));
    ASSERT_EQ(r.result, 1);
    EXPECT_EQ(r.lines()[0]->lane(), -1);
    EXPECT_EQ(r.lines()[0]->file_name().substr(r.lines()[0]->file_name().size() - 7), "_1_0.il");
    EXPECT_EQ(r.lines()[0]->vehicles().size(), 2u);
    EXPECT_EQ(fields(r.text_lines().at(0)).at(10), "0");
}

TEST(KmilFit, IterationBlocksAreNumbered)
{
    const event_synth::Scenario s = scenario({truck(600)});
    Kmil_Run r = run_kmil(event_of(s), with(configured, {"[numerical]", "iteration_diags=true",
                                                         "chisqr_ftol=0.01", "linmin_ftol=0.01"}));
    ASSERT_EQ(r.result, 1);
    const unsigned n = r.core->evaluation_count();
    ASSERT_GT(n, 2u);
    std::set<std::string> expected{"kmil"};
    for (unsigned i = 0; i + 1 < n; ++i) {
        char count[12]; // room for any unsigned
        std::snprintf(count, sizeof count, "%04u", i);
        expected.insert(std::string("kmil.1.") + count + ":0");
    }
    std::set<std::string> got;
    for (const auto& [name, block] : r.event()->diag_data)
        got.insert(name);
    EXPECT_EQ(got, expected);
    const TVX_ACQ_Data& first = r.event()->diag_data.at("kmil.1.0000:0");
    std::vector<std::string> names;
    for (size_t c = 0; c < first.analogue_count(); ++c)
        names.push_back(first.analogue_channel(c).name());
    EXPECT_EQ(names, (Lines{"sig", "diff", "sum", "sum", "ax1", "ax2", "ax3"}));
    EXPECT_EQ(first.analogue_channel(2).label(), "sum of ILs");
    EXPECT_FALSE(first.analogue_channel(4).curve().empty());
    EXPECT_TRUE(first.analogue_channel(6).curve().empty());
}

// --- checks of the intervals ------------------------------------------------------

TEST(KmilChecks, MessagesOfRefusedIntervalsAndEvents)
{
    const std::string discard = "Discarding e1.event";
    event_synth::Vehicle car = truck(600);
    car.subclass = 39;
    event_synth::Vehicle unclassified = truck(600);
    unclassified.subclass = 140;
    event_synth::Vehicle stopped = truck(640);
    stopped.speed = 0.0f;
    stopped.loads = {10.0f};
    stopped.spacings = {};
    struct Case {
        std::vector<event_synth::Vehicle> vehicles;
        Lines more;
        Lines texts;
    };
    const std::vector<Case> cases = {
        {{car}, {}, {"Cars not allowed in interval 1", "Cars not allowed in interval 1",
                     "Cars not allowed in interval 1", discard}},
        {{truck(600)}, {"[global]", "lane=2"},
         {"Wrong lane in interval 1", "Wrong lane in interval 1", "Wrong lane in interval 1", discard}},
        {{car}, {"[global]", "lane=2"},
         {"Cars not allowed in interval 1", "Wrong lane in interval 1", "Cars not allowed in interval 1",
          "Wrong lane in interval 1", "Cars not allowed in interval 1", "Wrong lane in interval 1",
          discard}},
        {{unclassified}, {}, {"Unclassified vehicle in interval 1", discard}},
        {{truck(600)}, {"[global]", "axle_groups=1-1-1, 2-2"},
         {"Invalid axle groups in interval 1", discard}},
        // The first truck still gives its line, so nothing is discarded.
        {{truck(600), truck(1500), truck(1600)}, {}, {"MP not allowed in interval 2"}},
        {{truck(600), stopped}, {}, {"Vehicle without speed in interval 1", discard}},
        {{truck(600, 3)}, {}, {"Missing default IL parameters for lane 4", discard}},
        {{truck(600)}, {"[global]", "channels=1, 5"}, {"Invalid channel(s) specified in conf", discard}},
    };
    for (const Case& c : cases) {
        Kmil_Run r = run_kmil(event_of(scenario(c.vehicles)), with(configured, c.more));
        EXPECT_EQ(r.texts(), c.texts) << c.texts.front();
        for (const auto& m : r.unit->messages())
            if (m.second.second.find("interval") != std::string::npos) {
                EXPECT_EQ(m.first, LM_INFO);
                EXPECT_NE(m.second.first.find("TVX_KMIl_Core::process_tvu()"), std::string::npos);
            }
    }

    // Both axles of a vehicle within one sample are fitted.
    event_synth::Vehicle twin = truck(600);
    twin.spacings = {0.01f};
    twin.loads = {60.0f, 60.0f};
    Kmil_Run r = run_kmil(event_of(scenario({twin})));
    ASSERT_EQ(r.result, 1);
    const TVX_Vehicle& v = r.event()->weighed_vehicles[0];
    EXPECT_NEAR(v.axles[0].basic_weight, 60.0f, 1.0f);
    EXPECT_NEAR(v.axles[1].basic_weight, 60.0f, 1.0f);

    // A channel without offset.
    event_synth::Scenario bare = scenario({truck(600)});
    bare.channels[1].with_offset = false;
    Kmil_Run unset = run_kmil(event_of(bare));
    EXPECT_EQ(unset.texts(),
              (Lines{"IL calculation not allowed with invalid data or missing offset", discard}));
    EXPECT_EQ(unset.unit->messages().front().first, LM_NOTICE);
}

TEST(KmilChecks, InsufficientSignal)
{
    const event_synth::Scenario s = scenario({truck(600)});
    Kmil_Run r = run_kmil(event_of(s), with(configured, {"[global]", "min_amplitude__V=1000"}));
    ASSERT_EQ(r.texts().size(), 2u);
    const std::string head = "Insufficient signal in interval 1, ";
    const std::string text = r.texts()[0];
    ASSERT_EQ(text.substr(0, head.size()), head);
    const size_t lt = text.find(" < ");
    ASSERT_NE(lt, std::string::npos);
    EXPECT_EQ(text.substr(lt + 3), "1000");
    // The largest sample of the noiseless signal in the interval.
    double top = 0.0;
    for (int i = 400; i < 1000; ++i)
        top = std::max(top, event_synth::model_at(s, s.channels[0], i));
    EXPECT_NEAR(std::stod(text.substr(head.size(), lt - head.size())), top, 1e-3 * top);
}

TEST(KmilChecks, AFailedFitKeepsTheEventOfEarlierLines)
{
    // A broken sample in the second interval makes its fit fail; the first
    // interval's line is already handed on, so the event is not discarded.
    const event_synth::Scenario s = scenario({truck(400), truck(1300)});
    TVX_Event* event = event_of(s);
    event->acq_data.analogue_channel(0)[1400] = std::numeric_limits<float>::quiet_NaN();
    Kmil_Run r = run_kmil(event);
    EXPECT_EQ(r.result, 1);
    ASSERT_EQ(r.texts().size(), 1u);
    EXPECT_EQ(r.texts()[0].rfind("Error in calculation: ", 0), 0u) << r.texts()[0];
    EXPECT_EQ(r.unit->messages()[0].first, LM_ERROR);
    EXPECT_TRUE(r.unit->error());
    EXPECT_EQ(r.lines().size(), 1u);
    EXPECT_NE(r.event(), nullptr);
}

TEST(KmilChecks, TrendsAreRemovedAndTheirLimitReported)
{
    // Both channels drift; the windows at the ends of the event see only
    // the drift, so removing the trends leaves the vehicle's signal.
    event_synth::Scenario s = scenario({truck(600)});
    s.channels[0].drift = 3.0f;
    s.channels[1].drift = 1.0f;
    const Lines trends = {"[global]", "subtract_global_linear_trend_enabled=true",
                          "subtract_global_linear_trend__s=0.5",
                          "subtract_local_linear_trend_enabled=true",
                          "subtract_local_linear_trend__s=0.2"};
    Kmil_Run r = run_kmil(event_of(s), with(configured, trends));
    ASSERT_EQ(r.result, 1);
    EXPECT_TRUE(r.texts().empty());
    EXPECT_LT(line_error(*r.lines()[0], generating_line()), 0.01f);
    const TVX_ACQ_Data& block = r.event()->diag_data.at("kmil");
    EXPECT_EQ(block.analogue_channel(1).name(), "sig'");
    EXPECT_EQ(block.analogue_channel(1).label(), "Sum of all signals without global linear trend");
    EXPECT_EQ(block.analogue_channel(2).name(), "diff");
    EXPECT_EQ(block.analogue_channel(3).name(), "1sig");
    // sig' is the signal (offsets removed) less the drift, 2 units per
    // second on average: after the vehicle, nothing.
    EXPECT_NEAR(block.analogue_channel(0)[2000], 2.0f * 2000 / 512, 0.01f);
    EXPECT_NEAR(block.analogue_channel(1)[2000], 0.0f, 0.01f);

    // Windows whose spread exceeds the allowed share of the range count as
    // level 0; the line is still fitted.
    Kmil_Run limited = run_kmil(event_of(s), with(with(configured, trends),
                                                  {"[global]", "subtract_linear_trend_max_delta__%=0.001"}));
    EXPECT_EQ(limited.result, 1);
    EXPECT_EQ(limited.texts(), Lines{"One or more subtract linear trend max deltas exceeded"});
    EXPECT_EQ(limited.unit->messages()[0].first, LM_INFO);
    EXPECT_FALSE(limited.unit->error());
}

}  // namespace

}  // namespace tvx_kmil_core_test

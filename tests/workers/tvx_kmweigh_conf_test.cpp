// Configuration and entry of the weighing core "kmweigh" through the core
// factory.

#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "kmweigh_fixtures.h"
#include "tvx/vehicles/tvx_distributions.h"
#include "tvx/transport/tvx_msg_engine.h"

namespace tvx_kmweigh_conf_test {

namespace {

using namespace kmweigh_test;

// Origins of configuration messages: each message's origin reads "instance; tolvex_d; method", and
// these give the method part.
const std::string km_conf_method = "TVX_KMWeigh_Core::load_conf()";
const std::string km_strip_method = "TVX_KMWeigh_Core::load_strip_conf()";

// A core made by the factory reports its name without the ":3" suffix, and it stays unconfigured
// until a unit brings its configuration.
TEST(KMWeighConf, CreatedByTheFactoryWithItsFiles)
{
    Core c = create("weigh:3");
    ASSERT_NE(c.km, nullptr);
    EXPECT_EQ(c.km->name(), "weigh");
    EXPECT_FALSE(c.km->configured());
    // conf_files is called with an instance name and needs no core. Its set holds the core's own
    // files, the shared tables and the "weigh(_\\d).il" pattern entry for the numbered influence
    // line files.
    EXPECT_EQ(TVX_KMWeigh_Core::conf_files("weigh:2"),
              (std::set<std::string>{"weigh.conf", "weigh.dists", "weigh.il", "weigh(_\\d).il",
                                     "weigh_strips.conf", "mp_factors.conf", "mp_time_factors.conf",
                                     "vehicle_classes.conf", "reconstruct.conf"}));
}

TEST(KMWeighConf, TableOfConfigurations)
{
    // Keys are written as "section:key", matching how the expected messages name them.
    const auto missing = [](const std::string& key) {
        return "Missing or invalid value '" + key + "' in conf";
    };
    // Each row is one weigh.conf. "channel 0" and "channel text" show that channels are counted
    // from 1 and must be numbers. The trend rows show that enabling the trend makes its length key
    // required.
    const struct Case {
        const char* what;
        std::vector<std::string> lines;
        std::string text;  // of the one message expected, empty for none
    } cases[] = {
        {"minimal", weigh_lines(), ""},
        {"no channels", {"[global]", "autogroup__m=2", "[default_il]", "xL__m=-1", "xR__m=19"},
         missing("global:channels")},
        {"channel 0", weigh_lines({}, "0, 1"), missing("global:channels")},
        {"channel text", weigh_lines({}, "1, x"), missing("global:channels")},
        {"no xL", {"[global]", "channels=1", "[default_il]", "xR__m=4"}, missing("default_il:xL__m")},
        {"no xR", {"[global]", "channels=1", "[default_il]", "xL__m=-1"}, missing("default_il:xR__m")},
        {"trend without length", weigh_lines({"subtract_local_linear_trend_enabled=true"}),
         missing("global:subtract_local_linear_trend__s")},
        {"trend with length",
         weigh_lines({"subtract_local_linear_trend_enabled=true", "subtract_local_linear_trend__s=0.5"}),
         ""},
    };
    // Each row gets a fresh core so that a configuration accepted by an earlier row cannot carry
    // over.
    for (const Case& c : cases) {
        Core core = create("weigh:2");
        auto unit = make_unit(nullptr, {conf_object("conf/weigh.conf", c.lines)});
        // A bad configuration still returns 0; the failure shows only through the unit's error
        // flag and its message.
        EXPECT_EQ(core.base->process_tvu(unit.get()), 0) << c.what;
        EXPECT_EQ(unit->error(), !c.text.empty()) << c.what;
        EXPECT_EQ(core.km->configured(), c.text.empty()) << c.what;
        if (c.text.empty()) {
            EXPECT_TRUE(unit->messages().empty()) << c.what;
            continue;
        }
        ASSERT_EQ(unit->messages().size(), 1u) << c.what;
        const TVU_Message& m = unit->messages()[0];
        // These failures come at level 128. The strip and shared-table problems below come at
        // level 8 and leave the unit without an error.
        EXPECT_EQ(static_cast<int>(m.first), 128) << c.what;
        // The origin keeps the full instance name "weigh:2", unlike name().
        EXPECT_EQ(m.second.first, "weigh:2; tolvex_d; " + km_conf_method) << c.what;
        EXPECT_EQ(m.second.second, c.text) << c.what;
    }
}

TEST(KMWeighConf, KeysTakeTheirValues)
{
    Core core = create();
    auto unit = make_unit(nullptr, {conf_object("conf/weigh.conf",
                                                {"[global]", "channels=1, 3",
                                                 "reconstruction_min_cs_improvement__%=5",
                                                 "[default_il]", "xL__m=-2", "xR__m=8"})});
    core.base->process_tvu(unit.get());
    ASSERT_TRUE(core.km->configured());
    // The channel numbers 1 and 3 from the conf are stored from 0, as {0, 2}.
    EXPECT_EQ(core.km->channels(), (std::set<unsigned>{0, 2}));
    // The key is given in percent, so 5 becomes the fraction 0.05.
    EXPECT_FLOAT_EQ(core.km->reconstruction_min_improvement(), 0.05f);
    ASSERT_NE(core.km->default_il(), nullptr);
    EXPECT_FLOAT_EQ(core.km->default_il()->left_boundary(), -2.0f);
    EXPECT_FLOAT_EQ(core.km->default_il()->right_boundary(), 8.0f);
    // Without strips: one strip of every channel at 100 %.
    EXPECT_EQ(core.km->strips(), 1u);
    ASSERT_EQ(core.km->strip_channels().strips.size(), 1u);
    // Each conf channel goes into the single strip with a share of 100.
    EXPECT_EQ(core.km->strip_channels().strips[0], (TVX_Single_Strip_Channels{{0, 100}, {2, 100}}));
    // One row with one factor of 1.0, since there is only one strip.
    EXPECT_EQ(core.km->strip_factors(), (std::vector<std::vector<float>>{{1.0f}}));

    // A later configuration keeps the generated line.
    auto again = make_unit(nullptr, {conf_object("conf/weigh.conf", weigh_lines())});
    core.base->process_tvu(again.get());
    // The second conf carries its own [default_il], yet the boundary from the first stays.
    EXPECT_FLOAT_EQ(core.km->default_il()->left_boundary(), -2.0f);
}

TEST(KMWeighConf, UnparsableDefaultedKeyTakesItsDefault)
{
    Core core = create();
    // The percent key cannot be parsed, but it has a default, so it falls back to it without a
    // message. Missing required keys in the table above fail instead. The extra "iteration_log"
    // line adds no message either.
    auto unit = make_unit(nullptr, {conf_object("conf/weigh.conf",
                                                weigh_lines({"reconstruction_min_cs_improvement__%=x",
                                                             "iteration_log=1"}))});
    EXPECT_EQ(core.base->process_tvu(unit.get()), 0);
    EXPECT_TRUE(core.km->configured());
    EXPECT_TRUE(unit->messages().empty());
    EXPECT_EQ(core.km->reconstruction_min_improvement(), 0.0f);
}

// Influence lines come as named objects in the same unit. Only names starting with "weigh" are
// taken, and their suffix is one above the lane index: "_2" fills lane 1 and "_0" gives no lane 0.
TEST(KMWeighConf, InfluenceLinesFromTheUnit)
{
    Core core = create();
    auto unit = make_unit(
        nullptr, {event_synth::named(new TVX_IL(-3.0f, 9.0f, 0.01f, 1, 0), "il/weigh.il"),
                  event_synth::named(new TVX_IL(-1.0f, 5.0f, 0.01f, 1, 0), "il/weigh_2.il"),
                  event_synth::named(new TVX_IL(-1.0f, 7.0f, 0.01f, 1, 0), "il/weigh_0.il"),
                  event_synth::named(new TVX_IL(-1.0f, 6.0f, 0.01f, 1, 0), "il/other_1.il"),
                  // The line makes [default_il] unnecessary.
                  conf_object("conf/weigh.conf", {"[global]", "channels=1"})});
    core.base->process_tvu(unit.get());
    EXPECT_TRUE(core.km->configured());
    EXPECT_TRUE(unit->messages().empty());
    ASSERT_NE(core.km->default_il(), nullptr);
    // The expected boundaries are those reported by the stored lines, not the figures passed to
    // TVX_IL.
    EXPECT_FLOAT_EQ(core.km->default_il()->right_boundary(), 6.0f);
    ASSERT_NE(core.km->lane_il(1), nullptr);
    EXPECT_FLOAT_EQ(core.km->lane_il(1)->right_boundary(), 4.0f);
    EXPECT_EQ(core.km->lane_il(0), nullptr);
}

// Four unparsable shared tables produce only two warnings, both at level 8 and from TVX_M1Il_Core
// methods; the classes and reconstruct tables add none here.
TEST(KMWeighConf, SharedTablesThatDoNotLoad)
{
    Core core = create();
    auto unit = make_unit(
        nullptr, {conf_object("conf/mp_factors.conf", {"[global]", "number_of_channels=x"}),
                  conf_object("conf/weigh_strips.conf", {"[global]", "number_of_strips=x"}),
                  conf_object("conf/vehicle_classes.conf", {"[subclass_1]", "category=x"}),
                  conf_object("conf/reconstruct.conf", {"[item_1]", "min_spacings__m=x"})});
    core.base->process_tvu(unit.get());
    // On failure the message texts are printed to show what was reported.
    ASSERT_EQ(unit->messages().size(), 2u) << ::testing::PrintToString(texts(*unit));
    EXPECT_EQ(count(*unit, 8, "Problems in conf, will not use MP factors",
                    "TVX_M1Il_Core::load_mp_factors()"), 1u);
    EXPECT_EQ(count(*unit, 8, "Problems in conf, will not use strips factors",
                    "TVX_M1Il_Core::load_strip_channels()"), 1u);
    EXPECT_FALSE(unit->error());
}

TEST(KMWeighConf, ConfNotLoaded)
{
    // Every row keeps this vehicle, with one axle, so that the event output can be checked.
    Scenario s = bridge();
    s.vehicles = {vehicle(0, 16.0f, 1024.0f, {}, {50.0f})};
    const struct Case {
        const char* what;
        std::vector<TVX_Object*> confs;
    } cases[] = {
        {"classes only", {classes_conf()}},
        {"own conf only", {weigh_conf()}},
        {"classes that do not build",
         {weigh_conf(), conf_object("conf/vehicle_classes.conf", {"[subclass_1]", "category=x"})}},
    };
    for (const Case& c : cases) {
        Weighed r = run(s, c.confs);
        // process_tvu still returns 0. The unit carries exactly one level-128 message from
        // process_tvu, and the vehicle is passed on with a zero basic weight.
        EXPECT_EQ(r.result, 0) << c.what;
        EXPECT_TRUE(r.unit->error()) << c.what;
        EXPECT_EQ(texts(*r.unit), std::vector<std::string>{"Conf not loaded"}) << c.what;
        EXPECT_EQ(count(*r.unit, 128, "Conf not loaded", "TVX_KMWeigh_Core::process_tvu()"), 1u);
        EXPECT_TRUE(r.event().weighed_vehicles.size() == 1 &&
                    r.event().weighed_vehicles[0].axles[0].basic_weight == 0.0f)
            << c.what;
    }

    // A flush message ends the unit before the configuration is looked at.
    Core core = create();
    // Both confs are present, yet the flush message makes process_tvu return before reading them.
    auto flush = make_unit(new TVX_MSG_Flush_After_Replay, {weigh_conf(), classes_conf()});
    EXPECT_EQ(core.base->process_tvu(flush.get()), 0);
    EXPECT_FALSE(core.km->configured());
}

// The strip set-up before each event.
TEST(KMWeighConf, StripSetUp)
{
    // Strips enabled with autostrips on.
    const std::vector<std::string> strips_on = {"[strips]", "enabled=true", "autostrips=true"};
    const auto conf = [&](const std::string& channels) {
        std::vector<std::string> lines = weigh_lines({}, channels);
        lines.insert(lines.end(), strips_on.begin(), strips_on.end());
        return conf_object("conf/weigh.conf", lines);
    };
    // Writes weigh_strips.conf with the strip count and one "channels_stripN" key per entry,
    // numbered from 1.
    const auto strips = [](const std::vector<std::string>& per_strip) {
        std::vector<std::string> lines = {"[global]",
                                          "number_of_strips=" + std::to_string(per_strip.size())};
        for (size_t k = 0; k < per_strip.size(); ++k)
            lines.push_back("channels_strip" + std::to_string(k + 1) + "=" + per_strip[k]);
        return conf_object("conf/weigh_strips.conf", lines);
    };
    // The share of channel c in lane l is 1 + c + l. For two lanes and two channels, lane 0 gets 1
    // and 2, and lane 1 gets 2 and 3. The path makes the object match "weigh.dists".
    const auto dists = [](const size_t& lanes, const size_t& channels) {
        auto* d = new TVX_Distributions;
        for (size_t l = 0; l < lanes; ++l)
            for (size_t c = 0; c < channels; ++c)
                d->distributions[static_cast<ACE_CDR::ULong>(l)].shares[static_cast<ACE_CDR::ULong>(c)] =
                    1.0f + static_cast<float>(c + l);
        d->set_path("dists/weigh.dists");
        return d;
    };
    const std::string mismatched =
        "Mismatched channels for strips and no strips in conf, will not use strips";
    const std::string only_two = "Autostrips are implemented only for two strips, will not do autostrips";
    const std::string missing = "Missing distribution for at least one lane, will not use strips";
    // Rows list the strip warnings in order, the resulting strip count, and whether autostrips
    // stay on. Three strips keep all three but drop autostrips. Without distributions, or when the
    // strips name a channel outside the conf, the core falls back to one strip.
    const struct Case {
        const char* what;
        std::vector<TVX_Object*> confs;
        std::vector<std::string> messages;
        unsigned strips;
        bool autostrips;
    } cases[] = {
        {"three strips", {conf("1, 2, 3"), strips({"1", "2", "3"}), dists(3, 3)}, {only_two}, 3, false},
        {"two strips without distributions", {conf("1, 2"), strips({"1", "2"})}, {missing}, 1, true},
        {"two strips", {conf("1, 2"), strips({"1", "2"}), dists(2, 2)}, {}, 2, true},
        {"other channels", {conf("1, 2"), strips({"1", "3"}), dists(2, 3)}, {mismatched, only_two}, 1,
         false},
    };
    for (const Case& c : cases) {
        Scenario s = bridge(3);
        s.vehicles = {vehicle(0, 16.0f, 1024.0f, {}, {50.0f})};
        // Copied so that the classes conf can be added; without it the core would report "Conf not
        // loaded" and never set up strips.
        std::vector<TVX_Object*> confs = c.confs;
        confs.push_back(classes_conf());
        Core core = create();
        // The core is passed in so that its strip state can be read after the run.
        Weighed r = run(s, confs, core.base.get());
        std::vector<std::string> strip_messages;
        for (const auto& m : r.unit->messages())
            if (m.second.first == "weigh; tolvex_d; " + km_strip_method) {
                EXPECT_EQ(static_cast<int>(m.first), 8) << c.what;
                strip_messages.push_back(m.second.second);
            }
        EXPECT_EQ(strip_messages, c.messages) << c.what;
        EXPECT_EQ(core.km->strips(), c.strips) << c.what;
        EXPECT_EQ(core.km->autostrips_active(), c.autostrips) << c.what;
        EXPECT_FALSE(r.unit->error()) << c.what;
        // After a fallback the single strip covers the conf channels, and every lane gets the
        // factor 1.0.
        if (c.strips == 1) {
            EXPECT_EQ(core.km->strip_channels().channels(), core.km->channels()) << c.what;
            for (const auto& row : core.km->strip_factors())
                EXPECT_EQ(row, std::vector<float>{1.0f}) << c.what;
        } else {
            // Factors from the distributions: per lane a row summing to 1.
            ASSERT_EQ(core.km->strip_factors().size(), c.strips) << c.what;
            for (const auto& row : core.km->strip_factors()) {
                ASSERT_EQ(row.size(), c.strips) << c.what;
                float sum = 0.0f;
                for (const float& f : row)
                    sum += f;
                // The tolerance allows for float rounding when the normalised shares are added up.
                EXPECT_NEAR(sum, 1.0f, 1e-6f) << c.what;
            }
        }
    }
}

}  // namespace

}  // namespace tvx_kmweigh_conf_test

/*
 * Tests the two ACF algorithms through their free functions. Each test names a state file with
 * acf<n>_load_state, configures the algorithm from a TVX_Conf built out of a key map, passes
 * vehicles to acf<n>_process, and then reads the text files the algorithm writes under the site
 * directory: the ratio list, one line per evaluated vehicle and per used vehicle, and a mean line
 * once the window of N ratios is full. The Acf fixture points the file store at a scratch
 * directory and resets both algorithms, because their state lasts from one call to the next. The
 * last tests hold the lock with FIFOs and run calls from several threads at once.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "support/thrown.h"
#include "test_files.h"
#include "tvx/vehicles/tvx_acf_algorithms.h"
#include "tvx/store/tvx_conf.h"
#include "tvx/store/tvx_fs.h"
#include "tvx/objects/tvx_text_objects.h"
#include "tvx/vehicles/tvx_vehicle.h"

namespace tvx_acf_algorithms_test {

namespace {

using Lines = std::vector<std::string>;
// Key -> value; no value leaves the key out.
using Keys = std::map<std::string, std::optional<std::string>>;

// 2012-03-04 05:06:07.089512 plus k seconds.
Timestamp at(const int& k) { return Timestamp(1330837567 + k, 89512); }

// Each weight becomes one axle whose second value is 0; the timestamp is at(k), so vehicle k's
// lines read k seconds after 05:06:07.
TVX_Vehicle vehicle(const std::vector<float>& weights, const std::vector<float>& spacings,
                    const std::string& groups, const int& k = 0,
                    const std::string& configuration = "")
{
    TVX_Vehicle v;
    for (const float w : weights)
        v.axles.emplace_back(w, 0.0f);
    v.spacings = spacings;
    v.axle_groups = groups;
    v.axle_configuration = configuration;
    v.ts = at(k);
    return v;
}

// Five axles as 1-1-3 weighing 376.16 kN: W1 / GVW = 0.146, W1 / (W3 + W4 +
// W5) = 0.238.
const std::vector<float> base_weights{55, 90, 77, 77, 77.16f};
// The second distance (A2) is 4.0 m, exactly the acf1 min_A2__m of 4, so the base vehicle sits on
// that limit.
const std::vector<float> base_spacings{3.5f, 4.0f, 1.3f, 1.3f};

// Scaling every weight by f scales GVW by f, so in these tests the printed ratio equals f; for
// example, 1.25 gives 470.2 kN and a ratio of 1.25.
std::vector<float> scaled(const std::vector<float>& w, const float& f)
{
    std::vector<float> out;
    for (const float x : w)
        out.push_back(x * f);
    return out;
}

// The section's keys with `changes` applied, plus "global".
TVX_Conf conf_of(const std::string& section, Keys keys, const Keys& changes)
{
    // Changes replace or add keys; a change with no value drops the key, because only keys with a
    // value are written below.
    for (const auto& [k, v] : changes)
        keys[k] = v;
    // Keys without the "global:" prefix go under the section header, in the map's sorted order.
    Lines lines{"[" + section + "]"};
    for (const auto& [k, v] : keys)
        if (v && k.rfind("global:", 0) != 0)
            lines.push_back(k + "=" + *v);
    lines.push_back("[global]");
    // Prefixed keys go under [global] with the 7-character prefix cut off, so "global:acf_diags"
    // becomes "acf_diags=true".
    for (const auto& [k, v] : keys)
        if (v && k.rfind("global:", 0) == 0)
            lines.push_back(k.substr(7) + "=" + *v);
    // The configuration is loaded from the built lines as text.
    TVX_Conf c;
    c.object_lines(lines);
    return c;
}

// With these defaults the base vehicle passes every test: GVW 376.16 lies in 300–450, W1 / GVW
// 0.146 lies in 0.1–0.2, and W1 against axles 3 to 5, 0.238, lies in 0.2–0.5.
TVX_Conf acf1_conf_with(const Keys& changes = {})
{
    return conf_of("acf1",
                   {{"axle_groups", "113"},
                    {"min_A2__m", "4"},
                    {"GVW_limits__kN", "300, 450"},
                    {"W1_vs_G1_limits", "0.2, 0.5"},
                    {"W1_vs_GVW_limits", "0.1, 0.2"},
                    {"N", "10"},
                    {"global:acf_diags", "true"}},
                   changes);
}

// The target is 400 kN, which acf2_weights (60 + 100 + 80 + 80 + 80) sum to, so that vehicle's
// ratio is 1; the GVW limits of 0–1000 admit almost any test vehicle.
TVX_Conf acf2_conf_with(const Keys& changes = {})
{
    return conf_of("acf2",
                   {{"axle_groups", "113"},
                    {"axle_configuration", "NONE"},
                    {"GVW_limits__kN", "0, 1000"},
                    {"N", "10"},
                    {"target_GVW__kN", "400"},
                    {"global:acf_diags", "true"}},
                   changes);
}

// The lines of a file read directly; none when it does not exist.
Lines lines_of(const std::string& path)
{
    Lines out;
    std::ifstream in(path);
    // getline yields no empty entry after a final newline, so "1.5\n" reads as {"1.5"}.
    for (std::string line; std::getline(in, line);)
        out.push_back(line);
    return out;
}

// The data root is <tmp>/sites, the site s1; both algorithms start reset
// with their state files at "state/acf<n>_acf.txt".
class Acf : public ::testing::Test {
protected:
    // The algorithms keep their configuration, ratios and state-file name between calls, so both
    // are reset here to keep tests apart.
    void SetUp() override
    {
        TVX_FS::set_data_root(tmp.path() + "/sites");
        TVX_FS::set_site("s1");
        acf1_reset();
        acf2_reset();
    }

    // Relative paths such as "state/acf1_acf.txt" resolve below the site directory, and the result
    // files land beside the state file.
    std::string site_file(const std::string& rel) const { return tmp.path() + "/sites/s1/" + rel; }
    Lines file(const std::string& rel) const { return lines_of(site_file(rel)); }
    void put(const std::string& rel, const std::string& bytes) const
    {
        put_file(site_file(rel), bytes);
    }

    // The state comes first: the configuration's clear-state switch acts only once a state file is
    // known.
    void start1(const Keys& changes = {}, const std::string& state = "state/acf1_acf.txt")
    {
        // The text object's lines are searched for one that names acf1_acf.txt.
        acf1_load_state(TVX_TXT(state));
        const TVX_Conf c = acf1_conf_with(changes);
        acf1_conf(&c);
    }
    void start2(const Keys& changes = {}, const std::string& state = "state/acf2_acf.txt")
    {
        acf2_load_state(TVX_TXT(state));
        const TVX_Conf c = acf2_conf_with(changes);
        acf2_conf(&c);
    }

    // One vehicle evaluated with the configuration changed by `conf`.
    struct Selection_Row {
        const char* what;
        Keys conf;
        TVX_Vehicle v;
        bool evaluated;  // an "allacf" line
        // Accepted into the window: a "usedacf" line plus the ratio in the state file.
        bool used;
        // The ratio as printed; "1" for vehicles that weigh exactly the reference.
        std::string ratio = "1";
    };
    // Each row from a reset state; `n` is the algorithm's number.
    void check_selection(const int& n, const std::vector<Selection_Row>& rows)
    {
        // The path prefix of the four files of algorithm n, e.g. "state/acf2".
        const std::string name = "state/acf" + std::to_string(n);
        for (const auto& row : rows) {
            SCOPED_TRACE(row.what);
            // Each row starts from no files, no ratios and a fresh configuration, so lines from
            // one row never show up in the next.
            std::filesystem::remove_all(site_file("state"));
            TVX_Vehicle v = row.v;
            if (n == 1) {
                acf1_reset();
                start1(row.conf);
                acf1_process({&v});
            } else {
                acf2_reset();
                start2(row.conf);
                acf2_process({&v});
            }
            // at(0) is printed in UTC with milliseconds: .089512 s becomes .089, so the fraction
            // is cut rather than rounded (rounding would give .090).
            const std::string line = "2012-03-04T05:06:07.089Z\t" + row.ratio;
            EXPECT_EQ(file(name + "_allacf.txt"), row.evaluated ? Lines{line} : Lines{});
            EXPECT_EQ(file(name + "_usedacf.txt"), row.used ? Lines{line} : Lines{});
            // A single accepted ratio gives a one-line state file and no mean line.
            EXPECT_EQ(file(name + "_acf.txt"), row.used ? Lines{row.ratio} : Lines{});
        }
    }

    Temp_Dir tmp;
};

// --- shared helpers and names ---------------------------------------------------

TEST(VectorMean, SumsInExtendedPrecision)
{
    // An empty vector has mean 0; in the last row a float sum would give 1e8 + 1 == 1e8, then 0,
    // instead of 1 / 3.
    const struct {
        std::vector<float> v;
        float mean;
    } rows[] = {
        {{}, 0.0f},
        {{2.5f}, 2.5f},
        {{1, 2, 3, 4}, 2.5f},
        // A float sum would lose both ones (16777216 + 1 == 16777216).
        {{16777216.0f, 1, 1}, 5592406.0f},
        {{1e8f, 1, -1e8f}, 1.0f / 3.0f},
    };
    for (const auto& row : rows)
        EXPECT_FLOAT_EQ(vector_mean(row.v), row.mean) << row.v.size();
}

// Each algorithm owns four files named after it, which clearing and the tests list by name.
TEST(AcfNames, StateFileNames)
{
    EXPECT_EQ(acf1_state_files(), (std::set<std::string>{"acf1_acf.txt", "acf1_allacf.txt",
                                                         "acf1_meanacf.txt", "acf1_usedacf.txt"}));
    EXPECT_EQ(acf2_state_files(), (std::set<std::string>{"acf2_acf.txt", "acf2_allacf.txt",
                                                         "acf2_meanacf.txt", "acf2_usedacf.txt"}));
}

// --- ACF1 -------------------------------------------------------------------------

TEST_F(Acf, Acf1ResultLineFormat)
{
    // The lighter vehicle weighs 371.5159 kN; the wide limits leave the ratio format as the only
    // thing checked.
    start1({{"GVW_limits__kN", "0, 1000"}});
    // 0.987654 * 376.16
    TVX_Vehicle v = vehicle({55, 90, 77, 77, 72.5159f}, base_spacings, "113");
    acf1_process({&v});
    // The expected texts show six significant digits with trailing zeros dropped, as in "1.1" and
    // "1.1963" elsewhere.
    EXPECT_EQ(file("state/acf1_allacf.txt"), Lines{"2012-03-04T05:06:07.089Z\t0.987654"});
    EXPECT_EQ(file("state/acf1_usedacf.txt"), Lines{"2012-03-04T05:06:07.089Z\t0.987654"});
    EXPECT_EQ(file("state/acf1_acf.txt"), Lines{"0.987654"});
    // One ratio of a window of N = 10 gives no mean line.
    EXPECT_EQ(file("state/acf1_meanacf.txt"), Lines{});
}

TEST_F(Acf, Acf1Selection)
{
    // Groups other than "113", a missing A2 or an A2 under 4 m mean no allacf line. The other rows
    // are evaluated but rejected: 1.25 × 376.16 = 470.2 kN is over 450; 90 / 376.16 = 0.239
    // exceeds W1 / GVW 0.2; axles 3 to 5 weighing 0 leave nothing to divide by; 0.238 is below
    // 0.3. Reversed limits admit only 450 kN: {65, 110, 92, 92, 91} sums to 450, and 450 / 376.16
    // prints as 1.1963.
    check_selection(1, {
        {"plausible", {}, vehicle(base_weights, base_spacings, "113"), true, true},
        {"other axle groups", {}, vehicle(base_weights, base_spacings, "1112"), false, false},
        {"A2 equal to the minimum", {}, vehicle(base_weights, {3.5f, 4.0f, 1, 1}, "113"), true,
         true},
        {"A2 below the minimum", {}, vehicle(base_weights, {3.5f, 3.99f, 1, 1}, "113"), false,
         false},
        {"no second distance", {}, vehicle(base_weights, {3.5f}, "113"), false, false},
        {"GVW above the limits", {}, vehicle(scaled(base_weights, 1.25f), base_spacings, "113"),
         true, false, "1.25"},
        {"GVW 0 inside the limits", {{"GVW_limits__kN", "0, 450"}, {"W1_vs_GVW_limits", "0, 1"}},
         vehicle({0, 0, 0, 0, 0}, base_spacings, "113"), true, false, "0"},
        {"W1 share of GVW too large", {}, vehicle({90, 55, 77, 77, 77.16f}, base_spacings, "113"),
         true, false},
        {"third to fifth axles weigh 0", {{"W1_vs_G1_limits", "0, 1000"}},
         vehicle({50, 326.16f, 0, 0, 0}, base_spacings, "113"), true, false},
        {"W1 against axles 3 to 5 too small", {{"W1_vs_G1_limits", "0.3, 0.5"}},
         vehicle(base_weights, base_spacings, "113"), true, false},
        {"layout names five axles, vehicle has four",
         {},
         vehicle({55, 90, 115.5f, 115.66f}, base_spacings, "113"),
         true,
         false},
        {"limits given backwards are one point", {{"GVW_limits__kN", "450, 300"}},
         vehicle(base_weights, base_spacings, "113"), true, false},
        {"backwards limits admit their lower end", {{"GVW_limits__kN", "450, 300"}},
         vehicle({65, 110, 92, 92, 91}, base_spacings, "113"), true, true, "1.1963"},
    });
}


// Vehicle k weighs (1 + k / 100) * 376.16 kN: its ratio prints as 1.0k.
TVX_Vehicle acf1_vehicle(const int& k)
{
    // For example k = 3 scales by 1.03, giving 387.45 kN, a ratio of 1.03 and a time of 05:06:10.
    return vehicle(scaled(base_weights, 1 + k / 100.0f), base_spacings, "113", k);
}

// The state-file texts of the ratios of vehicles from to to.
Lines ratio_texts(const int& from, const int& to)
{
    // Index k is vehicle k's ratio text; 1.10 prints as "1.1".
    static const Lines texts{"1",    "1.01", "1.02", "1.03", "1.04", "1.05", "1.06", "1.07",
                             "1.08", "1.09", "1.1",  "1.11", "1.12", "1.13"};
    // Both ends are inclusive, so ratio_texts(1, 10) has ten entries.
    return Lines(texts.begin() + from, texts.begin() + to + 1);
}

// The mean of 1 + k / 100 for k from `from` to `to`; for example 1 to 10 gives 1 + 11 / 200 =
// 1.055.
float mean_of(const int& from, const int& to) { return 1 + (from + to) / 200.0f; }

TEST_F(Acf, Acf1WindowOfTenRatios)
{
    // Vehicles 1 to 10 are passed one call at a time.
    start1();
    for (int k = 1; k <= 9; ++k) {
        TVX_Vehicle v = acf1_vehicle(k);
        acf1_process({&v});
    }
    // Nine ratios give no factor and no mean line.
    EXPECT_EQ(acf1_factor(), 0.0f);
    // The state file holds the ratios only, oldest first.
    EXPECT_EQ(file("state/acf1_acf.txt"), ratio_texts(1, 9));
    EXPECT_EQ(file("state/acf1_meanacf.txt"), Lines{});
    // Every accepted vehicle adds a usedacf line, whether or not the window is full.
    EXPECT_EQ(file("state/acf1_usedacf.txt").size(), 9u);

    TVX_Vehicle tenth = acf1_vehicle(10);
    acf1_process({&tenth});
    // The tenth ratio fills the window, and the factor becomes its mean.
    EXPECT_NEAR(acf1_factor(), mean_of(1, 10), 1e-6);
    EXPECT_EQ(file("state/acf1_acf.txt"), ratio_texts(1, 10));
    // The mean line carries vehicle 10's time, 07 + 10 = 17 seconds.
    EXPECT_EQ(file("state/acf1_meanacf.txt"), Lines{"2012-03-04T05:06:17.089Z\t1.055"});

    // The eleventh drops the oldest; the mean line carries the time of the
    // list's last vehicle even when that one is rejected.
    TVX_Vehicle eleventh = acf1_vehicle(11);
    // Groups "11" fail the layout test; its time, at(40), is 05:06:47.
    TVX_Vehicle rejected = vehicle(base_weights, base_spacings, "11", 40);
    acf1_process({&eleventh, &rejected});
    EXPECT_NEAR(acf1_factor(), mean_of(2, 11), 1e-6);
    EXPECT_EQ(file("state/acf1_acf.txt"), ratio_texts(2, 11));
    EXPECT_EQ(file("state/acf1_meanacf.txt"),
              (Lines{"2012-03-04T05:06:17.089Z\t1.055", "2012-03-04T05:06:47.089Z\t1.065"}));
}

TEST_F(Acf, Acf1OneCallAcceptingTwelveKeepsTheLastTen)
{
    start1();
    // The ratio 1 is pushed out by the twelve that follow it.
    TVX_Vehicle old = acf1_vehicle(0);
    acf1_process({&old});
    std::vector<TVX_Vehicle> vs;
    for (int k = 1; k <= 12; ++k)
        vs.push_back(acf1_vehicle(k));
    std::vector<TVX_Vehicle*> list;
    for (auto& v : vs)
        list.push_back(&v);
    acf1_process(list);
    // Thirteen ratios arrive, and the window keeps the last ten, 1.03 to 1.12.
    EXPECT_EQ(file("state/acf1_acf.txt"), ratio_texts(3, 12));
    EXPECT_NEAR(acf1_factor(), mean_of(3, 12), 1e-6);
    // One usedacf line per accepted vehicle across both calls.
    EXPECT_EQ(file("state/acf1_usedacf.txt").size(), 13u);
    // One mean line per call once the window is full, not one per vehicle.
    EXPECT_EQ(file("state/acf1_meanacf.txt").size(), 1u);
}

TEST_F(Acf, Acf1EmptyListOrNoAcceptanceChangesNothing)
{
    start1();
    // Written after loading, so the file is only read back here, not loaded into the algorithm.
    put("state/acf1_acf.txt", "1.5\n");
    acf1_process({});
    // Groups "11" fail the layout test, so no allacf line is written.
    TVX_Vehicle rejected = vehicle(base_weights, base_spacings, "11");
    acf1_process({&rejected});
    EXPECT_EQ(file("state/acf1_acf.txt"), Lines{"1.5"});
    // With nothing accepted, neither the state file nor any result file is written.
    EXPECT_FALSE(std::filesystem::exists(site_file("state/acf1_allacf.txt")));
}

TEST_F(Acf, Acf1ConfigurationErrors)
{
    // Each message names the first key that is missing or malformed, after this prefix.
    const std::string prefix = "ACF1: Error or missing parameter acf1:";
    const struct {
        Keys changes;
        std::string key;
    } rows[] = {
        {{{"axle_groups", std::nullopt}}, "axle_groups"},
        {{{"min_A2__m", "four"}}, "min_A2__m"},
        {{{"min_A2__m", std::nullopt}}, "min_A2__m"},
        {{{"GVW_limits__kN", "300"}}, "GVW_limits__kN"},
        {{{"GVW_limits__kN", "300, 400, 450"}}, "GVW_limits__kN"},
        {{{"GVW_limits__kN", std::nullopt}}, "GVW_limits__kN"},
        {{{"W1_vs_G1_limits", "0.2, x"}}, "W1_vs_G1_limits"},
        {{{"W1_vs_GVW_limits", std::nullopt}}, "W1_vs_GVW_limits"},
        {{{"N", std::nullopt}}, "N"},
        {{{"N", "-1"}}, "N"},
        // The first bad key in reading order is the one named.
        {{{"N", std::nullopt}, {"min_A2__m", "x"}}, "min_A2__m"},
    };
    for (const auto& row : rows) {
        const TVX_Conf c = acf1_conf_with(row.changes);
        // Limits need exactly two numbers, and N must not be negative.
        EXPECT_EQ(thrown_text<std::runtime_error>([&] { acf1_conf(&c); }), prefix + row.key);
    }
    // With no configuration at all, axle_groups is the first key read and so the one named.
    EXPECT_EQ(thrown_text<std::runtime_error>([&] { acf1_conf(nullptr); }),
              prefix + "axle_groups");
    // Still unconfigured.
    TVX_Vehicle v = vehicle(base_weights, base_spacings, "113");
    // A failed configuration leaves the algorithm unconfigured.
    EXPECT_EQ(thrown_text<std::runtime_error>([&] { acf1_process({&v}); }),
              "Conf not loaded for ACF1");
}

TEST_F(Acf, Acf1FailedConfigurationKeepsThePreviousSettingsWhole)
{
    start1();
    // A new layout followed by a bad key: neither part takes effect.
    const TVX_Conf bad = acf1_conf_with({{"axle_groups", "1112"}, {"N", "x"}});
    // The new layout is read before N fails; if it had taken effect, the "113" vehicle would be
    // rejected.
    EXPECT_THROW(acf1_conf(&bad), std::runtime_error);
    TVX_Vehicle v = vehicle(base_weights, base_spacings, "113");
    acf1_process({&v});
    // The vehicle was accepted under the old settings.
    EXPECT_EQ(file("state/acf1_acf.txt"), Lines{"1"});
}

TEST_F(Acf, Acf1UnconfiguredOrNullVehicleTouchesNothing)
{
    acf1_load_state(TVX_TXT("state/acf1_acf.txt"));
    TVX_Vehicle v = vehicle(base_weights, base_spacings, "113");
    EXPECT_EQ(thrown_text<std::runtime_error>([&] { acf1_process({&v}); }),
              "Conf not loaded for ACF1");
    const TVX_Conf c = acf1_conf_with();
    acf1_conf(&c);
    // The null entry is refused before anything is written, although the valid vehicle comes first
    // in the list.
    EXPECT_THROW(acf1_process({&v, nullptr}), std::invalid_argument);
    // Not even the state directory was created.
    EXPECT_FALSE(std::filesystem::exists(site_file("state")));

    // A configuration after a reset is needed again.
    acf1_reset();
    // A reset clears the configuration as well as the ratios.
    EXPECT_EQ(thrown_text<std::runtime_error>([&] { acf1_process({&v}); }),
              "Conf not loaded for ACF1");
}

TEST_F(Acf, Acf1WithoutAStateFileFailsAfterTheUpdate)
{
    // No load_state call, so no state file is known.
    const TVX_Conf c = acf1_conf_with();
    acf1_conf(&c);
    std::vector<TVX_Vehicle> vs;
    for (int k = 1; k <= 10; ++k)
        vs.push_back(acf1_vehicle(k));
    std::vector<TVX_Vehicle*> list;
    for (auto& v : vs)
        list.push_back(&v);
    // The window and factor are updated before the failed write, and no result file is written
    // either.
    EXPECT_THROW(acf1_process(list), file_error);
    EXPECT_NEAR(acf1_factor(), mean_of(1, 10), 1e-6);
    // Created only so that it can be listed.
    std::filesystem::create_directories(site_file(""));
    EXPECT_TRUE(dir_entries(site_file("")).empty());
}

TEST_F(Acf, Acf1LoadingTheStateFile)
{
    // Ten ratios loaded are enough for a factor at once; fewer leave it at 0.
    const struct {
        const char* what;
        Lines paths;
        std::string content;  // of "state/acf1_acf.txt"
        Lines kept;           // ratios loaded
        float factor;         // right after loading
    } rows[] = {
        {"two ratios", {"state/acf1_acf.txt"}, "1.01\n1.02\n", {"1.01", "1.02"}, 0.0f},
        {"a bad line ends the loading", {"state/acf1_acf.txt"}, "1.01\nx\n1.03\n", {"1.01"},
         0.0f},
        {"a ratio that is not finite ends it too", {"state/acf1_acf.txt"}, "1.01\n1e39\n1.03\n",
         {"1.01"}, 0.0f},
        {"twelve lines keep the last ten",
         {"state/acf1_acf.txt"},
         "1.01\n1.02\n1.03\n1.04\n1.05\n1.06\n1.07\n1.08\n1.09\n1.10\n1.11\n1.12\n",
         ratio_texts(3, 12),
         mean_of(3, 12)},
        {"the first matching line wins",
         {"state/acf1_acf.txt.bak", "state/xacf1_acf.txt", "state\\acf1_acf.txt",
          "other/acf1_acf.txt"},
         "1.5\n",
         {"1.5"},
         0.0f},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        std::filesystem::remove_all(site_file("state"));
        acf1_reset();
        put("state/acf1_acf.txt", row.content);
        // A value too large for a float (1e39) counts as a bad line; the ratios before it are
        // kept.
        acf1_load_state(TVX_TXT(row.paths));
        EXPECT_NEAR(acf1_factor(), row.factor, 1e-6);
        const TVX_Conf c = acf1_conf_with();
        acf1_conf(&c);
        // One more ratio shows what was kept.
        TVX_Vehicle v = acf1_vehicle(13);
        acf1_process({&v});
        Lines expected = row.kept;
        expected.push_back("1.13");
        // Mirrors the window of N = 10: the new ratio pushes out the oldest.
        if (expected.size() > 10)
            expected.erase(expected.begin());
        EXPECT_EQ(file("state/acf1_acf.txt"), expected);
    }
}

TEST_F(Acf, Acf1FailedLoadingKeepsTheFactor)
{
    const struct {
        const char* what;
        std::string path;  // offered to the load
        std::string content;  // of "state/acf1_acf.txt"; none when empty
    } rows[] = {
        {"a line that is not a number", "state/acf1_acf.txt", "1.01\nx\n"},
        {"a missing file", "moved/acf1_acf.txt", ""},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        std::filesystem::remove_all(site_file("state"));
        acf1_reset();
        // Ten ratios of 1.5 give a factor of 1.5 before the failing load.
        put("state/acf1_acf.txt", "1.5\n1.5\n1.5\n1.5\n1.5\n1.5\n1.5\n1.5\n1.5\n1.5\n");
        acf1_load_state(TVX_TXT("state/acf1_acf.txt"));
        ASSERT_EQ(acf1_factor(), 1.5f);
        // Removed so that the missing-file row finds nothing at either path.
        std::filesystem::remove(site_file("state/acf1_acf.txt"));
        if (!row.content.empty())
            put("state/acf1_acf.txt", row.content);
        // Whether the file is bad or missing, the factor stays.
        acf1_load_state(TVX_TXT(row.path));
        EXPECT_EQ(acf1_factor(), 1.5f);
    }
}

TEST_F(Acf, Acf1LoadingKeepsRatiosWhenTheFileIsMissingOrUnnamed)
{
    put("state/acf1_acf.txt", "1.01\n1.02\n");
    acf1_load_state(TVX_TXT("state/acf1_acf.txt"));
    // No line names the state file: nothing changes.
    acf1_load_state(TVX_TXT(Lines{"state/acf2_acf.txt", "acf1_acf.txt.old"}));
    // A missing file moves the state file but keeps the ratios.
    acf1_load_state(TVX_TXT("moved/acf1_acf.txt"));
    const TVX_Conf c = acf1_conf_with();
    acf1_conf(&c);
    TVX_Vehicle v = acf1_vehicle(3);
    acf1_process({&v});
    // The next write goes to the new path: the ratios kept in memory plus the new one.
    EXPECT_EQ(file("moved/acf1_acf.txt"), (Lines{"1.01", "1.02", "1.03"}));
    // Result files follow the state file into its directory.
    EXPECT_EQ(file("moved/acf1_usedacf.txt").size(), 1u);
    // The old file is no longer written.
    EXPECT_EQ(file("state/acf1_acf.txt"), (Lines{"1.01", "1.02"}));
}

TEST_F(Acf, Acf1StateFileWithoutDirectoryWritesNoResultFiles)
{
    // A state path with no directory part.
    start1({}, "acf1_acf.txt");
    TVX_Vehicle v = acf1_vehicle(1);
    acf1_process({&v});
    // Only the state file appears in the site directory; no result file is written.
    EXPECT_EQ(dir_entries(site_file("")), (std::set<std::string>{"acf1_acf.txt"}));
    EXPECT_EQ(file("acf1_acf.txt"), Lines{"1.01"});
}

TEST_F(Acf, WithoutDiagnosticsOnlyTheStateFileIsWritten)
{
    // Diagnostics are off both when the key is absent (ACF1) and when it is "false" (ACF2).
    start1({{"global:acf_diags", std::nullopt}});
    start2({{"global:acf_diags", "false"}});
    for (int k = 1; k <= 10; ++k) {
        TVX_Vehicle v1 = acf1_vehicle(k);
        acf1_process({&v1});
        // (400 + 4k) / 400 = 1 + k / 100, so both algorithms get the same ratio texts.
        TVX_Vehicle v2 = vehicle({60, 100, 80, 80, 80 + 4.0f * k}, base_spacings, "113", k);
        acf2_process({&v2});
    }
    EXPECT_EQ(dir_entries(site_file("state")),
              (std::set<std::string>{"acf1_acf.txt", "acf2_acf.txt"}));
    EXPECT_EQ(file("state/acf1_acf.txt"), ratio_texts(1, 10));
    EXPECT_EQ(file("state/acf2_acf.txt"), ratio_texts(1, 10));
    EXPECT_NEAR(acf1_factor(), mean_of(1, 10), 1e-6);
    EXPECT_NEAR(acf2_factor(), mean_of(1, 10), 1e-6);
}

TEST_F(Acf, Acf1ClearingRemovesFilesAndKeepsTheFactor)
{
    start1();
    std::vector<TVX_Vehicle> vs;
    for (int k = 1; k <= 10; ++k)
        vs.push_back(acf1_vehicle(k));
    std::vector<TVX_Vehicle*> list;
    for (auto& v : vs)
        list.push_back(&v);
    acf1_process(list);
    put("state/keep.txt", "x\n");
    ASSERT_EQ(dir_entries(site_file("state")),
              (std::set<std::string>{"acf1_acf.txt", "acf1_allacf.txt", "acf1_meanacf.txt",
                                     "acf1_usedacf.txt", "keep.txt"}));

    // Removes all four files of ACF1, and nothing else in the directory.
    acf1_clear();
    EXPECT_EQ(dir_entries(site_file("state")), std::set<std::string>{"keep.txt"});
    EXPECT_NEAR(acf1_factor(), mean_of(1, 10), 1e-6);
    acf1_clear();  // nothing left to remove: no error

    // The next update starts an empty window.
    TVX_Vehicle v = acf1_vehicle(11);
    acf1_process({&v});
    // The window starts empty, so one ratio gives no factor.
    EXPECT_EQ(acf1_factor(), 0.0f);
    EXPECT_EQ(file("state/acf1_acf.txt"), Lines{"1.11"});

    // Without diagnostics the result files stay.
    const TVX_Conf quiet = acf1_conf_with({{"global:acf_diags", "false"}});
    // Diagnostics off changes what clearing removes.
    acf1_conf(&quiet);
    acf1_clear();
    // Only the state file goes; the allacf and usedacf lines written earlier stay.
    EXPECT_EQ(dir_entries(site_file("state")),
              (std::set<std::string>{"acf1_allacf.txt", "acf1_usedacf.txt", "keep.txt"}));
}

TEST_F(Acf, Acf1ClearStateOnConfiguration)
{
    // The file exists before any state file name is known.
    put("state/acf1_acf.txt", "1.01\n1.02\n");
    // Before the state file is known the switch does nothing.
    const TVX_Conf clearing = acf1_conf_with({{"global:acf_clear_state", "true"}});
    // Without a known state file the switch has nothing to act on.
    acf1_conf(&clearing);
    EXPECT_TRUE(std::filesystem::exists(site_file("state/acf1_acf.txt")));

    acf1_load_state(TVX_TXT("state/acf1_acf.txt"));
    // With the state file known, the same configuration deletes it along with its ratios.
    acf1_conf(&clearing);
    EXPECT_FALSE(std::filesystem::exists(site_file("state/acf1_acf.txt")));
    TVX_Vehicle v = acf1_vehicle(5);
    acf1_process({&v});
    // Only the new ratio is left.
    EXPECT_EQ(file("state/acf1_acf.txt"), Lines{"1.05"});
}

TEST_F(Acf, Acf1StoreErrorsPropagate)
{
    start1();
    // The result file's place is taken by a directory.
    std::filesystem::create_directories(site_file("state/acf1_allacf.txt"));
    TVX_Vehicle v = acf1_vehicle(1);
    // The allacf path cannot be opened as a file, so the write fails with file_error.
    EXPECT_THROW(acf1_process({&v}), file_error);
    // Removing the result files ignores the failure.
    EXPECT_NO_THROW(acf1_clear());
}

// --- ACF2 -------------------------------------------------------------------------

// Five axles as 1-1-3 weighing 400 kN, the configured target: ratio 1.
const std::vector<float> acf2_weights{60, 100, 80, 80, 80};

TEST_F(Acf, Acf2ConfigurationErrors)
{
    // Raised when both layout keys are absent or empty.
    const std::string need = "ACF2: Need at least one of axle_groups or axle_configuration";
    const std::string prefix = "ACF2: Error or missing parameter acf2:";
    const struct {
        Keys changes;
        std::string text;
    } rows[] = {
        {{{"axle_groups", std::nullopt}, {"axle_configuration", std::nullopt}}, need},
        {{{"axle_groups", ""}, {"axle_configuration", ""}}, need},
        // Raised before any other key is read.
        {{{"axle_groups", ""}, {"axle_configuration", std::nullopt}, {"N", std::nullopt}}, need},
        {{{"G3", "1, x"}}, prefix + "G3"},
        {{{"G99999999999", "1"}}, prefix + "G99999999999"},
        // Numbers count from 1: a 0 would wrap to the largest index.
        {{{"G0", "1"}}, prefix + "G0"},
        {{{"G1", "0, 2"}}, prefix + "G1"},
        {{{"max_A2__m", "x"}}, prefix + "max_A2__m"},
        {{{"min_A0__m", "1"}}, prefix + "min_A0__m"},
        {{{"GVW_limits__kN", "300"}}, prefix + "GVW_limits__kN"},
        {{{"GVW_limits__kN", std::nullopt}}, prefix + "GVW_limits__kN"},
        {{{"G1", "1"}, {"G1_vs_GVW_limits", "0.1"}}, prefix + "G1_vs_GVW_limits"},
        {{{"G0_vs_GVW_limits", "0.1, 0.2"}}, prefix + "G0_vs_GVW_limits"},
        {{{"G1_vs_G2_limits", "1, 2, 3"}}, prefix + "G1_vs_G2_limits"},
        {{{"G1_vs_G0_limits", "1, 2"}}, prefix + "G1_vs_G0_limits"},
        {{{"N", std::nullopt}}, prefix + "N"},
        {{{"target_GVW__kN", "0"}}, prefix + "target_GVW__kN"},
        {{{"target_GVW__kN", "1e39"}}, prefix + "target_GVW__kN"},
        {{{"target_GVW__kN", std::nullopt}}, prefix + "target_GVW__kN"},
        // Keys in reading order: groups, distances, limits, N, target.
        {{{"G3", "x"}, {"N", std::nullopt}}, prefix + "G3"},
        {{{"max_A2__m", "x"}, {"G9", "x"}}, prefix + "G9"},
        {{{"G2", "x"}, {"G10", "x"}}, prefix + "G10"},
    };
    // Rows at the end show the order: G keys before distances, G9 before max_A2__m, and G10 named
    // before G2, so group keys are not read in numeric order.
    for (const auto& row : rows) {
        const TVX_Conf c = acf2_conf_with(row.changes);
        EXPECT_EQ(thrown_text<std::runtime_error>([&] { acf2_conf(&c); }), row.text);
    }
    // With no configuration at all, the layout check fails first.
    EXPECT_EQ(thrown_text<std::runtime_error>([&] { acf2_conf(nullptr); }), need);
    TVX_Vehicle v = vehicle(acf2_weights, base_spacings, "113");
    // After a failed configuration ACF2 is still unconfigured.
    EXPECT_EQ(thrown_text<std::runtime_error>([&] { acf2_process({&v}); }),
              "Conf not loaded for ACF2");
}

TEST_F(Acf, Acf2Selection)
{
    // Ratios are GVW / 400. A2 = 4.0 and A1 = 3.5 lie on their limits. A GVW of 0 is accepted
    // here, with ratio 0. G2 = axles 2 and 3 gives 200 / 400 = 0.5 at the upper end, but 201 / 400
    // = 0.5025 above it and 99 / 400 = 0.2475 below. G1 / G2 is 60 / 240 = 0.25 at the lower end,
    // 59 / 241 below it, and above the 0.24 maximum.
    check_selection(2, {
        {"plausible", {}, vehicle(acf2_weights, base_spacings, "113"), true, true},
        {"other axle groups", {}, vehicle(acf2_weights, base_spacings, "122"), false, false},
        {"no configuration key admits an empty configuration",
         {{"axle_configuration", std::nullopt}}, vehicle(acf2_weights, base_spacings, "113"),
         true, true},
        {"no configuration key rejects any other",
         {{"axle_configuration", std::nullopt}},
         vehicle(acf2_weights, base_spacings, "113", 0, "2S3"), false, false},
        {"configuration alone", {{"axle_groups", "NONE"}, {"axle_configuration", "2S3"}},
         vehicle(acf2_weights, base_spacings, "23", 0, "2S3"), true, true},
        {"configuration differs", {{"axle_groups", "NONE"}, {"axle_configuration", "2S3"}},
         vehicle(acf2_weights, base_spacings, "23", 0, "3S2"), false, false},
        {"distance at its maximum", {{"max_A2__m", "4"}},
         vehicle(acf2_weights, base_spacings, "113"), true, true},
        {"distance above its maximum", {{"max_A2__m", "3.99"}},
         vehicle(acf2_weights, base_spacings, "113"), false, false},
        {"distance at its minimum", {{"min_A1__m", "3.5"}},
         vehicle(acf2_weights, base_spacings, "113"), true, true},
        {"distance below its minimum", {{"min_A1__m", "3.6"}},
         vehicle(acf2_weights, base_spacings, "113"), false, false},
        {"GVW outside the limits", {{"GVW_limits__kN", "0, 399"}},
         vehicle(acf2_weights, base_spacings, "113"), true, false},
        {"GVW 0 inside the limits", {}, vehicle({0, 0, 0, 0, 0}, base_spacings, "113"), true, true,
         "0"},
        {"group share inside", {{"G2", "2, 3"}, {"G2_vs_GVW_limits", "0.3, 0.5"}},
         vehicle(acf2_weights, base_spacings, "113"), true, true},
        {"group share at the upper end", {{"G2", "2, 3"}, {"G2_vs_GVW_limits", "0.3, 0.5"}},
         vehicle({40, 120, 80, 80, 80}, base_spacings, "113"), true, true},
        {"group share above", {{"G2", "2, 3"}, {"G2_vs_GVW_limits", "0.3, 0.5"}},
         vehicle({40, 121, 80, 80, 79}, base_spacings, "113"), true, false},
        {"group share at the lower end", {{"G2", "3, 2, 3"}, {"G2_vs_GVW_limits", "0.25, 0.5"}},
         vehicle({100, 50, 50, 100, 100}, base_spacings, "113"), true, true},
        {"group share below", {{"G2", "2, 3"}, {"G2_vs_GVW_limits", "0.25, 0.5"}},
         vehicle({101, 50, 49, 100, 100}, base_spacings, "113"), true, false},
        {"group ratio at its lower end",
         {{"G1", "1"}, {"G2", "3, 4, 5"}, {"G1_vs_G2_limits", "0.25, 0.5"}},
         vehicle(acf2_weights, base_spacings, "113"), true, true},
        {"group ratio below",
         {{"G1", "1"}, {"G2", "3, 4, 5"}, {"G1_vs_G2_limits", "0.25, 0.5"}},
         vehicle({59, 101, 80, 80, 80}, base_spacings, "113"), true, false},
        {"group ratio above",
         {{"G1", "1"}, {"G2", "3, 4, 5"}, {"G1_vs_G2_limits", "0.2, 0.24"}},
         vehicle(acf2_weights, base_spacings, "113"), true, false},
    });
}

TEST_F(Acf, Acf2SettingsThatNameMissingData)
{
    // Distances and axles appear one lower in the messages (A3 → index2, axle 6 → index 5), while
    // group numbers appear as written.
    const TVX_Vehicle five = vehicle(acf2_weights, base_spacings, "113");
    const struct {
        Keys conf;
        TVX_Vehicle v;
        std::string text;
    } rows[] = {
        {{{"axle_groups", "12"}, {"max_A3__m", "5"}}, vehicle({100, 150, 150}, {4, 1.3f}, "12"),
         "ACF2: Invalid axle distance index2"},
        // The minimum pass runs although the maximum pass rejected.
        {{{"max_A1__m", "1"}, {"min_A9__m", "1"}}, five, "ACF2: Invalid axle distance index8"},
        {{{"G1", "6"}}, five, "ACF2: Invalid axle index 5 for group 0"},
        {{{"G2", "1"}, {"G2_vs_G3_limits", "0, 1"}}, five,
         "ACF2: Invalid second group index 3 for Gx_vs_Gy_limits"},
        {{{"G1", "1"}, {"G3_vs_G1_limits", "0, 1"}}, five,
         "ACF2: Invalid first group index 3 for Gx_vs_Gy_limits"},
        {{{"G1", "1"}, {"G2_vs_GVW_limits", "0, 1"}}, five,
         "ACF2: Invalid group index 2 for Gx_vs_GVW_limits"},
        // Raised only when a vehicle reaches the test concerned.
        {{{"max_A9__m", "5"}}, vehicle(acf2_weights, base_spacings, "122"), "no exception"},
        {{{"G1", "6"}, {"GVW_limits__kN", "500, 600"}}, five, "no exception"},
        {{{"G1", "1"}, {"G2_vs_GVW_limits", "0, 1"}, {"G1_vs_GVW_limits", "0, 0.1"}}, five,
         "no exception"},
    };
    // Each row gets a fresh reset, so one row's configuration cannot carry over.
    for (const auto& row : rows) {
        SCOPED_TRACE(row.text);
        acf2_reset();
        start2(row.conf);
        TVX_Vehicle v = row.v;
        // The last three rows are rejected by an earlier test (layout "122", GVW over 500–600, G1
        // share 0.15 over 0.1), so the bad index is never reached and nothing is thrown.
        EXPECT_EQ(thrown_text<std::runtime_error>([&] { acf2_process({&v}); }), row.text);
    }
}

TEST_F(Acf, Acf2FailureLeavesAcceptedRatiosUnwritten)
{
    // A maximum for A5 makes any vehicle with only four distances fail during processing.
    start2({{"axle_groups", "NONE"}, {"max_A5__m", "10"}});
    // Six axles weighing 404 kN; the five-axle vehicle has no fifth distance.
    TVX_Vehicle six = vehicle({60, 100, 80, 80, 80, 4}, {3.5f, 4, 1.3f, 1.3f, 5}, "1131", 1);
    // Its time, at(2), comes after six's at(1).
    TVX_Vehicle five = vehicle(acf2_weights, base_spacings, "113", 2);
    // Five distances admit the six-axle vehicle, which is processed first; the five-axle vehicle
    // then fails at A5, index4.
    EXPECT_EQ(thrown_text<std::runtime_error>([&] { acf2_process({&six, &five}); }),
              "ACF2: Invalid axle distance index4");
    // The state file is written only after the whole list, so the failure leaves it unwritten.
    EXPECT_FALSE(std::filesystem::exists(site_file("state/acf2_acf.txt")));
    // 404 / 400 = 1.01; the usedacf line was written before the failure.
    EXPECT_EQ(file("state/acf2_usedacf.txt"), Lines{"2012-03-04T05:06:08.089Z\t1.01"});

    TVX_Vehicle again = six;
    acf2_process({&again});
    // The ratio accepted before the failure stayed in memory and is now written along with the new
    // one.
    EXPECT_EQ(file("state/acf2_acf.txt"), (Lines{"1.01", "1.01"}));
}

TEST_F(Acf, Acf2TenRatiosGiveTheFirstFactor)
{
    start2();
    for (int k = 1; k <= 10; ++k) {
        // 400 + 4k kN: ratio 1.0k.
        TVX_Vehicle v = vehicle({60, 100, 80, 80, 80 + 4.0f * k}, base_spacings, "113", k);
        acf2_process({&v});
        if (k < 10) {
            // Fewer than ten ratios give no factor.
            EXPECT_EQ(acf2_factor(), 0.0f);
        }
    }
    // The mean of 1.01 to 1.10.
    EXPECT_NEAR(acf2_factor(), 1.055f, 1e-6);
    EXPECT_EQ(file("state/acf2_acf.txt"), ratio_texts(1, 10));
    EXPECT_EQ(file("state/acf2_meanacf.txt"), Lines{"2012-03-04T05:06:17.089Z\t1.055"});

    // Clearing removes the state file and the three result files of ACF2
    // and leaves the factor until the next update.
    put("state/keep.txt", "x\n");
    acf2_clear();
    EXPECT_EQ(dir_entries(site_file("state")), std::set<std::string>{"keep.txt"});
    EXPECT_NEAR(acf2_factor(), 1.055f, 1e-6);
}

TEST_F(Acf, Acf2FailedConfigurationKeepsThePreviousSettingsWhole)
{
    // G1 is axle 1: 60 / 400 = 0.15 lies in 0.1–0.2.
    start2({{"G1", "1"}, {"G1_vs_GVW_limits", "0.1, 0.2"}});
    // New groups and a bad target: the old group limits stay in force.
    const TVX_Conf bad =
        acf2_conf_with({{"G1", "2"}, {"G1_vs_GVW_limits", "0.1, 0.2"}, {"target_GVW__kN", "0"}});
    // With the new G1 (axle 2) the share would be 100 / 400 = 0.25, outside 0.1–0.2.
    EXPECT_THROW(acf2_conf(&bad), std::runtime_error);
    TVX_Vehicle v = vehicle(acf2_weights, base_spacings, "113");
    acf2_process({&v});
    // Accepted, so the old group settings remain in force.
    EXPECT_EQ(file("state/acf2_acf.txt"), Lines{"1"});
}

TEST_F(Acf, TheAlgorithmsKeepApartStatesAndFiles)
{
    // Each algorithm loads only the line that names its own file from the shared list.
    put("state/acf1_acf.txt", "1.5\n1.5\n1.5\n1.5\n1.5\n1.5\n1.5\n1.5\n1.5\n1.5\n");
    put("state/acf2_acf.txt", "0.5\n0.5\n0.5\n0.5\n0.5\n0.5\n0.5\n0.5\n0.5\n0.5\n");
    const TVX_TXT paths(Lines{"state/acf1_acf.txt", "state/acf2_acf.txt"});
    acf1_load_state(paths);
    acf2_load_state(paths);
    EXPECT_EQ(acf1_factor(), 1.5f);
    EXPECT_EQ(acf2_factor(), 0.5f);

    const TVX_Conf c1 = acf1_conf_with();
    acf1_conf(&c1);
    const TVX_Conf c2 = acf2_conf_with();
    acf2_conf(&c2);
    TVX_Vehicle v1 = vehicle(base_weights, base_spacings, "113");
    acf1_process({&v1});
    // Removes acf2_acf.txt; none of ACF1's files is touched.
    acf2_clear();
    EXPECT_EQ(dir_entries(site_file("state")),
              (std::set<std::string>{"acf1_acf.txt", "acf1_allacf.txt", "acf1_usedacf.txt",
                                     "acf1_meanacf.txt"}));
    // Clearing keeps the factor; only a reset sets it to 0.
    EXPECT_EQ(acf2_factor(), 0.5f);
    acf2_reset();
    EXPECT_EQ(acf2_factor(), 0.0f);
    // Ratio 1 pushes out one 1.5: (9 × 1.5 + 1) / 10 = 1.45.
    EXPECT_NEAR(acf1_factor(), 1.45f, 1e-6);
}

// --- locks ------------------------------------------------------------------------

// Every line that writers put into a FIFO, reading one writer session after
// another until `count` lines have arrived.
Lines read_fifo(const std::string& path, const std::size_t& count)
{
    // Opening a FIFO for reading waits for a writer, and read returns 0 once that writer closes;
    // each pass of the loop reads one writer session.
    std::string text;
    // Counts newlines, not reads, so a line split across reads or sessions is still counted once.
    while (static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')) < count) {
        const int fd = ::open(path.c_str(), O_RDONLY);
        if (fd < 0)
            throw std::runtime_error("cannot open " + path);
        char buf[256];
        for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;)
            text.append(buf, static_cast<std::size_t>(n));
        ::close(fd);
    }
    Lines out;
    std::string::size_type pos = 0;
    // Splits at each newline; any text after the last newline is dropped.
    for (std::string::size_type end; (end = text.find('\n', pos)) != std::string::npos;
         pos = end + 1)
        out.push_back(text.substr(pos, end - pos));
    return out;
}

TEST_F(Acf, AProcessHoldsItsLockAndASecondCallWaitsForIt)
{
    // Configured with no state file loaded.
    start1();
    // Both result files of accepted vehicles are FIFOs: a call stops inside
    // the operation at each of them until this thread reads.
    const std::string all = site_file("state/acf1_allacf.txt");
    const std::string used = site_file("state/acf1_usedacf.txt");
    // The FIFOs must exist before the first call opens the result files, or plain files would be
    // created.
    std::filesystem::create_directories(site_file("state"));
    ASSERT_EQ(::mkfifo(all.c_str(), 0600), 0);
    ASSERT_EQ(::mkfifo(used.c_str(), 0600), 0);
    TVX_Vehicle first = acf1_vehicle(1);
    TVX_Vehicle second = acf1_vehicle(2);
    // Blocks at the allacf FIFO until that FIFO is read below.
    std::thread t1([&] { acf1_process({&first}); });

    EXPECT_EQ(read_fifo(all, 1), Lines{"2012-03-04T05:06:08.089Z\t1.01"});
    // The first call is now on its way to the second FIFO, inside the
    // operation: its lock is held, while ACF2 is not held up.
    const bool acquired = acf1_lock.try_lock();
    if (acquired)
        acf1_lock.unlock();
    EXPECT_FALSE(acquired);
    acf2_sync();
    // ACF2 has had no vehicles, so its factor is still 0.
    EXPECT_EQ(acf2_factor(), 0.0f);

    // Waits for acf1_lock until t1 finishes.
    std::thread t2([&] { acf1_process({&second}); });
    // Only now can t1 finish its second file and release the lock.
    EXPECT_EQ(read_fifo(used, 1), Lines{"2012-03-04T05:06:08.089Z\t1.01"});
    // The second call starts only after the first has ended.
    EXPECT_EQ(read_fifo(all, 1), Lines{"2012-03-04T05:06:09.089Z\t1.02"});
    EXPECT_EQ(read_fifo(used, 1), Lines{"2012-03-04T05:06:09.089Z\t1.02"});
    t1.join();
    t2.join();
    // Both ratios landed in order; t1 finished before t2 started.
    EXPECT_EQ(file("state/acf1_acf.txt"), (Lines{"1.01", "1.02"}));
}

TEST_F(Acf, EveryFailureReleasesTheLock)
{
    // A lock still held after a throw would make every later call of that algorithm wait forever.
    const auto released = [](std::mutex& m) {
        const bool free = m.try_lock();
        if (free)
            m.unlock();
        return free;
    };
    TVX_Vehicle v = vehicle(base_weights, base_spacings, "113");
    // Unconfigured after SetUp's reset.
    EXPECT_THROW(acf1_process({&v}), std::runtime_error);
    EXPECT_TRUE(released(acf1_lock));
    EXPECT_THROW(acf1_conf(nullptr), std::runtime_error);
    EXPECT_TRUE(released(acf1_lock));
    const TVX_Conf c1 = acf1_conf_with();
    acf1_conf(&c1);
    // Configured, but with no state file known.
    EXPECT_THROW(acf1_process({&v}), file_error);  // no state file known
    EXPECT_TRUE(released(acf1_lock));
    // A vehicle has no text lines to look through.
    EXPECT_THROW(acf1_load_state(TVX_Vehicle()), std::runtime_error);
    EXPECT_TRUE(released(acf1_lock));

    EXPECT_THROW(acf2_conf(nullptr), std::runtime_error);
    EXPECT_TRUE(released(acf2_lock));
    // Axle 6 does not exist on a five-axle vehicle.
    start2({{"G1", "6"}});
    EXPECT_THROW(acf2_process({&v}), std::runtime_error);
    EXPECT_TRUE(released(acf2_lock));
}

TEST_F(Acf, ConcurrentCallsLoseNothing)
{
    start1();
    start2();
    // Two threads run ACF1 and one runs ACF2, 30 calls each.
    constexpr int calls = 30;
    const auto run1 = [] {
        for (int k = 0; k < calls; ++k) {
            TVX_Vehicle v = vehicle(base_weights, base_spacings, "113", k);
            acf1_process({&v});
            (void)acf1_factor();
        }
    };
    const auto run2 = [] {
        for (int k = 0; k < calls; ++k) {
            TVX_Vehicle v = vehicle(acf2_weights, base_spacings, "113", k);
            acf2_process({&v});
            acf2_sync();
        }
    };
    // Both ACF1 threads share one window and its files; the test passes only if the lock keeps
    // every call whole.
    std::thread a(run1), b(run1), c(run2);
    a.join();
    b.join();
    c.join();
    // One line per call from each ACF1 thread: 60.
    EXPECT_EQ(file("state/acf1_usedacf.txt").size(), 2u * calls);
    EXPECT_EQ(file("state/acf1_allacf.txt").size(), 2u * calls);
    // One mean line per call from the tenth ratio on: 60 − 9 = 51.
    EXPECT_EQ(file("state/acf1_meanacf.txt").size(), 2u * calls - 9);
    // Every vehicle weighs 376.16 kN, so every ratio is 1.
    EXPECT_EQ(file("state/acf1_acf.txt"), Lines(10, "1"));
    EXPECT_EQ(file("state/acf2_usedacf.txt").size(), 1u * calls);
    // 30 − 9 = 21 mean lines.
    EXPECT_EQ(file("state/acf2_meanacf.txt").size(), 1u * calls - 9);
    EXPECT_EQ(acf2_factor(), 1.0f);
}

}  // namespace

}  // namespace tvx_acf_algorithms_test

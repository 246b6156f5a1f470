#include <gtest/gtest.h>

#include <atomic>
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
#include "tvx/tvx_acf_algorithms.h"
#include "tvx/tvx_conf.h"
#include "tvx/tvx_fs.h"
#include "tvx/tvx_text_objects.h"
#include "tvx/tvx_vehicle.h"

namespace {

using Lines = std::vector<std::string>;
// Key -> value; no value leaves the key out.
using Keys = std::map<std::string, std::optional<std::string>>;

// 2012-03-04 05:06:07.089512 plus k seconds.
Timestamp at(const int& k) { return Timestamp(1330837567 + k, 89512); }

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
const std::vector<float> base_spacings{3.5f, 4.0f, 1.3f, 1.3f};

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
    for (const auto& [k, v] : changes)
        keys[k] = v;
    Lines lines{"[" + section + "]"};
    for (const auto& [k, v] : keys)
        if (v && k.rfind("global:", 0) != 0)
            lines.push_back(k + "=" + *v);
    lines.push_back("[global]");
    for (const auto& [k, v] : keys)
        if (v && k.rfind("global:", 0) == 0)
            lines.push_back(k.substr(7) + "=" + *v);
    TVX_Conf c;
    c.object_lines(lines);
    return c;
}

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
    for (std::string line; std::getline(in, line);)
        out.push_back(line);
    return out;
}

// The data root is <tmp>/sites, the site s1; both algorithms start reset
// with their state files at "state/acf<n>_acf.txt".
class Acf : public ::testing::Test {
protected:
    void SetUp() override
    {
        TVX_FS::set_data_root(tmp.path() + "/sites");
        TVX_FS::set_site("s1");
        acf1_reset();
        acf2_reset();
    }

    std::string site_file(const std::string& rel) const { return tmp.path() + "/sites/s1/" + rel; }
    Lines file(const std::string& rel) const { return lines_of(site_file(rel)); }
    void put(const std::string& rel, const std::string& bytes) const
    {
        put_file(site_file(rel), bytes);
    }

    void start1(const Keys& changes = {}, const std::string& state = "state/acf1_acf.txt")
    {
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

    Temp_Dir tmp;
};

// --- shared helpers and names ---------------------------------------------------

TEST(VectorMean, SumsInExtendedPrecision)
{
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
    start1({{"GVW_limits__kN", "0, 1000"}});
    // 0.987654 * 376.16
    TVX_Vehicle v = vehicle({55, 90, 77, 77, 72.5159f}, base_spacings, "113");
    acf1_process({&v});
    EXPECT_EQ(file("state/acf1_allacf.txt"), Lines{"2012-03-04T05:06:07.089Z\t0.987654"});
    EXPECT_EQ(file("state/acf1_usedacf.txt"), Lines{"2012-03-04T05:06:07.089Z\t0.987654"});
    EXPECT_EQ(file("state/acf1_acf.txt"), Lines{"0.987654"});
    EXPECT_EQ(file("state/acf1_meanacf.txt"), Lines{});
}

TEST_F(Acf, Acf1Selection)
{
    const struct {
        const char* what;
        Keys conf;
        TVX_Vehicle v;
        bool evaluated;  // an "allacf" line
        bool used;
        std::string ratio = "1";
    } rows[] = {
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
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        std::filesystem::remove_all(site_file("state"));
        acf1_reset();
        start1(row.conf);
        TVX_Vehicle v = row.v;
        acf1_process({&v});
        const std::string line = "2012-03-04T05:06:07.089Z\t" + row.ratio;
        EXPECT_EQ(file("state/acf1_allacf.txt"), row.evaluated ? Lines{line} : Lines{});
        EXPECT_EQ(file("state/acf1_usedacf.txt"), row.used ? Lines{line} : Lines{});
        EXPECT_EQ(file("state/acf1_acf.txt"), row.used ? Lines{"1"} : Lines{});
    }

    // The backwards limits admit exactly 450 kN.
    std::filesystem::remove_all(site_file("state"));
    acf1_reset();
    start1({{"GVW_limits__kN", "450, 300"}});
    TVX_Vehicle v = vehicle({65, 110, 92, 92, 91}, base_spacings, "113");
    acf1_process({&v});
    EXPECT_EQ(file("state/acf1_acf.txt"), Lines{"1.1963"});
}


// Vehicle k weighs (1 + k / 100) * 376.16 kN: its ratio prints as 1.0k.
TVX_Vehicle acf1_vehicle(const int& k)
{
    return vehicle(scaled(base_weights, 1 + k / 100.0f), base_spacings, "113", k);
}

// The state-file texts of the ratios of vehicles from to to.
Lines ratio_texts(const int& from, const int& to)
{
    static const Lines texts{"1",    "1.01", "1.02", "1.03", "1.04", "1.05", "1.06", "1.07",
                             "1.08", "1.09", "1.1",  "1.11", "1.12", "1.13"};
    return Lines(texts.begin() + from, texts.begin() + to + 1);
}

float mean_of(const int& from, const int& to) { return 1 + (from + to) / 200.0f; }

TEST_F(Acf, Acf1WindowOfTenRatios)
{
    start1();
    for (int k = 1; k <= 9; ++k) {
        TVX_Vehicle v = acf1_vehicle(k);
        acf1_process({&v});
    }
    // Nine ratios give no factor and no mean line.
    EXPECT_EQ(acf1_factor(), 0.0f);
    EXPECT_EQ(file("state/acf1_acf.txt"), ratio_texts(1, 9));
    EXPECT_EQ(file("state/acf1_meanacf.txt"), Lines{});
    EXPECT_EQ(file("state/acf1_usedacf.txt").size(), 9u);

    TVX_Vehicle tenth = acf1_vehicle(10);
    acf1_process({&tenth});
    EXPECT_NEAR(acf1_factor(), mean_of(1, 10), 1e-6);
    EXPECT_EQ(file("state/acf1_acf.txt"), ratio_texts(1, 10));
    EXPECT_EQ(file("state/acf1_meanacf.txt"), Lines{"2012-03-04T05:06:17.089Z\t1.055"});

    // The eleventh drops the oldest; the mean line carries the time of the
    // list's last vehicle even when that one is rejected.
    TVX_Vehicle eleventh = acf1_vehicle(11);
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
    TVX_Vehicle old = acf1_vehicle(0);
    acf1_process({&old});
    std::vector<TVX_Vehicle> vs;
    for (int k = 1; k <= 12; ++k)
        vs.push_back(acf1_vehicle(k));
    std::vector<TVX_Vehicle*> list;
    for (auto& v : vs)
        list.push_back(&v);
    acf1_process(list);
    EXPECT_EQ(file("state/acf1_acf.txt"), ratio_texts(3, 12));
    EXPECT_NEAR(acf1_factor(), mean_of(3, 12), 1e-6);
    EXPECT_EQ(file("state/acf1_usedacf.txt").size(), 13u);
    EXPECT_EQ(file("state/acf1_meanacf.txt").size(), 1u);
}

TEST_F(Acf, Acf1EmptyListOrNoAcceptanceChangesNothing)
{
    start1();
    put("state/acf1_acf.txt", "1.5\n");
    acf1_process({});
    TVX_Vehicle rejected = vehicle(base_weights, base_spacings, "11");
    acf1_process({&rejected});
    EXPECT_EQ(file("state/acf1_acf.txt"), Lines{"1.5"});
    EXPECT_FALSE(std::filesystem::exists(site_file("state/acf1_allacf.txt")));
}

TEST_F(Acf, Acf1ConfigurationErrors)
{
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
        EXPECT_EQ(thrown_text<std::runtime_error>([&] { acf1_conf(&c); }), prefix + row.key);
    }
    EXPECT_EQ(thrown_text<std::runtime_error>([&] { acf1_conf(nullptr); }),
              prefix + "axle_groups");
    // Still unconfigured.
    TVX_Vehicle v = vehicle(base_weights, base_spacings, "113");
    EXPECT_EQ(thrown_text<std::runtime_error>([&] { acf1_process({&v}); }),
              "Conf not loaded for ACF1");
}

TEST_F(Acf, Acf1FailedConfigurationKeepsThePreviousSettingsWhole)
{
    start1();
    // A new layout followed by a bad key: neither part takes effect.
    const TVX_Conf bad = acf1_conf_with({{"axle_groups", "1112"}, {"N", "x"}});
    EXPECT_THROW(acf1_conf(&bad), std::runtime_error);
    TVX_Vehicle v = vehicle(base_weights, base_spacings, "113");
    acf1_process({&v});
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
    EXPECT_THROW(acf1_process({&v, nullptr}), std::invalid_argument);
    EXPECT_FALSE(std::filesystem::exists(site_file("state")));

    // A configuration after a reset is needed again.
    acf1_reset();
    EXPECT_EQ(thrown_text<std::runtime_error>([&] { acf1_process({&v}); }),
              "Conf not loaded for ACF1");
}

TEST_F(Acf, Acf1WithoutAStateFileFailsAfterTheUpdate)
{
    const TVX_Conf c = acf1_conf_with();
    acf1_conf(&c);
    std::vector<TVX_Vehicle> vs;
    for (int k = 1; k <= 10; ++k)
        vs.push_back(acf1_vehicle(k));
    std::vector<TVX_Vehicle*> list;
    for (auto& v : vs)
        list.push_back(&v);
    EXPECT_THROW(acf1_process(list), file_error);
    EXPECT_NEAR(acf1_factor(), mean_of(1, 10), 1e-6);
    std::filesystem::create_directories(site_file(""));
    EXPECT_TRUE(dir_entries(site_file("")).empty());
}

TEST_F(Acf, Acf1LoadingTheStateFile)
{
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
        acf1_load_state(TVX_TXT(row.paths));
        EXPECT_NEAR(acf1_factor(), row.factor, 1e-6);
        const TVX_Conf c = acf1_conf_with();
        acf1_conf(&c);
        // One more ratio shows what was kept.
        TVX_Vehicle v = acf1_vehicle(13);
        acf1_process({&v});
        Lines expected = row.kept;
        expected.push_back("1.13");
        if (expected.size() > 10)
            expected.erase(expected.begin());
        EXPECT_EQ(file("state/acf1_acf.txt"), expected);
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
    EXPECT_EQ(file("moved/acf1_acf.txt"), (Lines{"1.01", "1.02", "1.03"}));
    EXPECT_EQ(file("moved/acf1_usedacf.txt").size(), 1u);
    EXPECT_EQ(file("state/acf1_acf.txt"), (Lines{"1.01", "1.02"}));
}

TEST_F(Acf, Acf1StateFileWithoutDirectoryWritesNoResultFiles)
{
    start1({}, "acf1_acf.txt");
    TVX_Vehicle v = acf1_vehicle(1);
    acf1_process({&v});
    EXPECT_EQ(dir_entries(site_file("")), (std::set<std::string>{"acf1_acf.txt"}));
    EXPECT_EQ(file("acf1_acf.txt"), Lines{"1.01"});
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

    acf1_clear();
    EXPECT_EQ(dir_entries(site_file("state")), std::set<std::string>{"keep.txt"});
    EXPECT_NEAR(acf1_factor(), mean_of(1, 10), 1e-6);
    acf1_clear();  // nothing left to remove: no error

    // The next update starts an empty window.
    TVX_Vehicle v = acf1_vehicle(11);
    acf1_process({&v});
    EXPECT_EQ(acf1_factor(), 0.0f);
    EXPECT_EQ(file("state/acf1_acf.txt"), Lines{"1.11"});

    // Without diagnostics the result files stay.
    const TVX_Conf quiet = acf1_conf_with({{"global:acf_diags", "false"}});
    acf1_conf(&quiet);
    acf1_clear();
    EXPECT_EQ(dir_entries(site_file("state")),
              (std::set<std::string>{"acf1_allacf.txt", "acf1_usedacf.txt", "keep.txt"}));
}

TEST_F(Acf, Acf1ClearStateOnConfiguration)
{
    put("state/acf1_acf.txt", "1.01\n1.02\n");
    // Before the state file is known the switch does nothing.
    const TVX_Conf clearing = acf1_conf_with({{"global:acf_clear_state", "true"}});
    acf1_conf(&clearing);
    EXPECT_TRUE(std::filesystem::exists(site_file("state/acf1_acf.txt")));

    acf1_load_state(TVX_TXT("state/acf1_acf.txt"));
    acf1_conf(&clearing);
    EXPECT_FALSE(std::filesystem::exists(site_file("state/acf1_acf.txt")));
    TVX_Vehicle v = acf1_vehicle(5);
    acf1_process({&v});
    EXPECT_EQ(file("state/acf1_acf.txt"), Lines{"1.05"});
}

TEST_F(Acf, Acf1StoreErrorsPropagate)
{
    start1();
    // The result file's place is taken by a directory.
    std::filesystem::create_directories(site_file("state/acf1_allacf.txt"));
    TVX_Vehicle v = acf1_vehicle(1);
    EXPECT_THROW(acf1_process({&v}), file_error);
    // Removing the result files ignores the failure.
    EXPECT_NO_THROW(acf1_clear());
}

}  // namespace

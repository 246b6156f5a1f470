#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "workers/tvx_acq_ctu_worker.h"
#include "workers/tvx_acq_ni_worker.h"
#include "workers/tvx_core_factory.h"
#include "workers/tvx_m1il_core.h"
#include "workers/tvx_test_core.h"

namespace tvx_core_factory_test {

namespace {

using Set = std::set<std::string>;

// The conf-file sets of all module types as the system defines them; "N"
// at the start of an entry stands for the module name.
const std::vector<std::pair<std::string, std::vector<std::string>>> conf_file_table = {
    {"acfj", {"N.conf", "N.filter", "vehicle_classes.conf"}},
    {"acq_bmc", {"N.conf"}},
    {"acq_bmc_alive", {}},
    {"acq_consumer", {"N.conf"}},
    {"acq_ctu", {"N.conf"}},
    {"acq_dtacq", {"N.conf"}},
    {"acq_dws", {"N.conf"}},
    {"acq_mbmc", {"N.conf"}},
    {"acq_mni", {"N.conf"}},
    {"acq_ni", {"N.conf"}},
    {"acq_nidaq", {"N.conf"}},
    {"acq_producer", {}},
    {"acq_temp_ni", {"N.conf"}},
    {"acq_vpn", {"N.conf"}},
    {"autosplit", {"N.conf"}},
    {"camera", {"N.conf"}},
    {"cf", {"N.conf", "N.filter", "vehicle_classes.conf"}},
    {"cclear", {"N.conf"}},
    {"csplit", {"N.conf"}},
    {"daf", {"N.conf", "vehicle_classes.conf"}},
    {"exp", {"N.conf", "vehicle_classes.conf"}},
    {"fftf", {"N.conf"}},
    {"fix_spacings", {"N.conf", "vehicle_classes.conf"}},
    {"gpsrecv", {"N.conf"}},
    {"kmil", {"N.conf", "mp_factors.conf", "mp_time_factors.conf", "vehicle_classes.conf"}},
    {"kmweigh",
     {"N.conf", "N.dists", "N.il", "N(_\\d).il", "N_strips.conf", "mp_factors.conf",
      "mp_time_factors.conf", "vehicle_classes.conf", "reconstruct.conf"}},
    {"m1il", {}},
    {"m1weigh",
     {"N.conf", "N.dists", "N.il", "N_\\d.il", "N_\\d_\\d.il", "N_strips.conf", "mp_factors.conf",
      "mp_time_factors.conf", "vehicle_classes.conf", "reconstruct.conf"}},
    {"math", {"N.conf"}},
    {"offset", {"N.conf"}},
    {"speed", {"N.conf", "vehicle_classes.conf"}},
    {"test", {"N.conf"}},
    {"tsplit", {"N.conf"}},
    {"vehicle_ad", {"N.conf", "vehicle_classes.conf"}},
    {"vehicle_fad", {"N.conf", "vehicle_classes.conf"}},
};

Set expected_set(const std::string& type, const std::string& module)
{
    for (const auto& [t, entries] : conf_file_table)
        if (t == type) {
            Set out;
            for (const auto& e : entries)
                out.insert(e[0] == 'N' ? module + e.substr(1) : e);
            return out;
        }
    ADD_FAILURE() << "no such module type " << type;
    return {};
}

const std::vector<std::string> core_type_table = {
    "acfj", "acq_producer", "autosplit", "camera", "cf", "cclear", "csplit", "daf", "exp",
    "fftf", "fix_spacings", "gpsrecv", "kmil", "kmweigh", "m1il", "m1weigh", "math", "offset",
    "speed", "test", "tsplit", "vehicle_ad", "vehicle_fad",
};

bool built(const std::string& type) { return tvx_core::conf_files(type, type).has_value(); }

TEST(CoreFactory, TypeTables)
{
    EXPECT_EQ(tvx_core::core_types(), core_type_table);
    std::vector<std::string> modules;
    for (const auto& row : conf_file_table)
        modules.push_back(row.first);
    EXPECT_EQ(tvx_core::module_types(), modules);
    EXPECT_EQ(tvx_core::core_types().size(), 23u);
    EXPECT_EQ(tvx_core::module_types().size(), 35u);
}

TEST(CoreFactory, CreatesTheCoresOfThisProgram)
{
    std::unique_ptr<TVX_Core_Base> test(tvx_core::factory("test", "test:3", "tolvex_d"));
    ASSERT_NE(dynamic_cast<TVX_Test_Core*>(test.get()), nullptr);
    EXPECT_EQ(test->name(), "test");
    EXPECT_EQ(test->program(), "tolvex_d");
    EXPECT_EQ(test->tvu(), nullptr);

    std::unique_ptr<TVX_Core_Base> m1il(tvx_core::factory("m1il", "m1il", "engine"));
    ASSERT_NE(dynamic_cast<TVX_M1Il_Core*>(m1il.get()), nullptr);
    EXPECT_EQ(m1il->program(), "engine");
}

TEST(CoreFactory, EveryBuiltCoreTypeIsCreatedWithItsNames)
{
    for (const auto& type : core_type_table) {
        std::unique_ptr<TVX_Core_Base> core(tvx_core::factory(type, type + ":3", "tolvex_d"));
        // A type whose core is not built answers like an unknown one.
        EXPECT_EQ(core != nullptr, built(type)) << type;
        if (core) {
            EXPECT_EQ(core->name(), type);
            EXPECT_EQ(core->program(), "tolvex_d");
        }
    }
}

TEST(CoreFactory, UnknownTypesGiveNull)
{
    const char* types[] = {"", "TEST", " test", "test ", "Test", "M1IL", "unknown",
                           // acquisition modules have conf-file sets but no core
                           "acq_bmc", "acq_bmc_alive", "acq_ctu", "acq_ni", "acq_vpn"};
    for (const char* t : types)
        EXPECT_EQ(tvx_core::factory(t, "x", "tolvex_d"), nullptr) << "'" << t << "'";
    EXPECT_FALSE(tvx_core::conf_files("TEST", "x").has_value());
    EXPECT_FALSE(tvx_core::conf_files("", "x").has_value());
}

TEST(CoreFactory, ConfFileSetsOfTheModulesThatAreBuilt)
{
    // Those of this program today, against the table.
    EXPECT_EQ(TVX_ACQ_NI_Worker::conf_files("acq_ni:3"), Set{"acq_ni.conf"});
    EXPECT_EQ(TVX_ACQ_CTU_Worker::conf_files("acq_ctu"), Set{"acq_ctu.conf"});
    EXPECT_EQ(TVX_ACQ_CTU_Worker::conf_files("ctu2:a:1"), Set{"ctu2:a.conf"});
    EXPECT_EQ(TVX_Test_Core::conf_files("test:2"), Set{"test.conf"});
    EXPECT_EQ(TVX_M1Il_Core::conf_files("m1il:1"), Set{});
    EXPECT_EQ(tvx_core::conf_files("m1il", "m1il"), Set{});
    EXPECT_EQ(tvx_core::conf_files("acq_bmc_alive", "acq_bmc_alive"), Set{});
    EXPECT_EQ(tvx_core::conf_files("acq_bmc", "acq_bmc:1"), Set{"acq_bmc.conf"});

    // Every bound row, now and as cores land, against the table, with the
    // name cut before its last ":".
    unsigned bound = 0;
    for (const auto& type : tvx_core::module_types()) {
        const auto set = tvx_core::conf_files(type, type + ":7");
        if (!set)
            continue;
        ++bound;
        EXPECT_EQ(*set, expected_set(type, type)) << type;
        EXPECT_EQ(*tvx_core::conf_files(type, "other"), expected_set(type, "other")) << type;
    }
    // The twelve acquisition modules, "test" and "m1il" at least.
    EXPECT_GE(bound, 14u);
    for (const auto& type : {"acq_ctu", "acq_ni", "acq_vpn", "acq_temp_ni", "test", "m1il"})
        EXPECT_TRUE(built(type)) << type;
}

TEST(CoreFactory, ExtensionAlternation)
{
    const struct {
        Set patterns;
        const char* expected;
    } cases[] = {
        {{}, "()"},
        {{"test.conf", "acq_ni.conf", "acq_ctu.conf"}, "(conf)"},
        // The "." inside a pattern adds nothing; only the last one counts.
        {{"kmweigh(_\\d).il", "weigh_\\d_\\d.il", "kmweigh.conf"}, "(conf|il)"},
        {{"x.il", "x.filter", "x.dists", "x.conf", "y.conf"}, "(conf|dists|filter|il)"},
        {{"a.b.c"}, "(c)"},
        // A pattern without extension must not open the pattern to any file.
        {{"noext", "trailing.", "x.conf"}, "(conf)"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(tvx_core::detail::extension_alternation(c.patterns), c.expected);
}

TEST(CoreFactory, ConfFileRegex)
{
    // With every module type of the system built.
    Set all;
    for (const auto& [type, entries] : conf_file_table) {
        const Set s = expected_set(type, type);
        all.insert(s.begin(), s.end());
    }
    EXPECT_EQ(tvx_core::detail::extension_alternation(all), "(conf|dists|filter|il)");

    // Today's: the sets of the rows bound so far.
    Set bound;
    for (const auto& type : tvx_core::module_types())
        if (built(type)) {
            const Set s = expected_set(type, type);
            bound.insert(s.begin(), s.end());
        }
    EXPECT_EQ(tvx_core::conf_file_regex(), tvx_core::detail::extension_alternation(bound));
    // At least the modules' own configuration files are always selected.
    EXPECT_NE(tvx_core::conf_file_regex().find("conf"), std::string::npos);
}

std::set<std::string> some_files(const std::string&) { return {"x.conf"}; }
TVX_Core_Base* no_core(const std::string&, const std::string&) { return nullptr; }

TEST(CoreFactoryDeathTest, RowsAreBoundOnceAndOnlyInTheTable)
{
    EXPECT_DEATH(tvx_core::register_core("weigh", no_core, some_files), "not a module type");
    EXPECT_DEATH(tvx_core::register_core("test", no_core, some_files), "bound twice");
    EXPECT_DEATH(tvx_core::register_module("acq_ni", some_files), "bound twice");
    EXPECT_DEATH(tvx_core::register_module("acq_bmc", some_files), "bound twice");
    EXPECT_DEATH(tvx_core::register_core("acq_bmc", no_core, some_files), "not a core type");
    EXPECT_DEATH(tvx_core::register_module("cf", some_files), "a core type");
    EXPECT_DEATH(tvx_core::register_core("cf", nullptr, some_files), "missing function");
}

}  // namespace

}  // namespace tvx_core_factory_test

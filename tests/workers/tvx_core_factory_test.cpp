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

// Every module type as the system defines it, in the conf-file table's
// order: a core made by the factory or an acquisition module whose worker is
// not part of this program, and its conf-file set ("N" at the start of an
// entry stands for the module name).  A new core is one row here.
enum class Kind { core, acq };
struct Module_Row {
    std::string type;
    Kind kind;
    std::vector<std::string> conf_files;
};
const std::vector<Module_Row> conf_file_table = {
    {"acfj", Kind::core, {"N.conf", "N.filter", "vehicle_classes.conf"}},
    {"acq_bmc", Kind::acq, {"N.conf"}},
    {"acq_bmc_alive", Kind::acq, {}},
    {"acq_consumer", Kind::acq, {"N.conf"}},
    {"acq_ctu", Kind::acq, {"N.conf"}},
    {"acq_dtacq", Kind::acq, {"N.conf"}},
    {"acq_dws", Kind::acq, {"N.conf"}},
    {"acq_mbmc", Kind::acq, {"N.conf"}},
    {"acq_mni", Kind::acq, {"N.conf"}},
    {"acq_ni", Kind::acq, {"N.conf"}},
    {"acq_nidaq", Kind::acq, {"N.conf"}},
    {"acq_producer", Kind::core, {}},
    {"acq_temp_ni", Kind::acq, {"N.conf"}},
    {"acq_vpn", Kind::acq, {"N.conf"}},
    {"autosplit", Kind::core, {"N.conf"}},
    {"camera", Kind::core, {"N.conf"}},
    {"cf", Kind::core, {"N.conf", "N.filter", "vehicle_classes.conf"}},
    {"cclear", Kind::core, {"N.conf"}},
    {"csplit", Kind::core, {"N.conf"}},
    {"daf", Kind::core, {"N.conf", "vehicle_classes.conf"}},
    {"exp", Kind::core, {"N.conf", "vehicle_classes.conf"}},
    {"fftf", Kind::core, {"N.conf"}},
    {"fix_spacings", Kind::core, {"N.conf", "vehicle_classes.conf"}},
    {"gpsrecv", Kind::core, {"N.conf"}},
    {"kmil", Kind::core,
     {"N.conf", "mp_factors.conf", "mp_time_factors.conf", "vehicle_classes.conf"}},
    {"kmweigh", Kind::core,
     {"N.conf", "N.dists", "N.il", "N(_\\d).il", "N_strips.conf", "mp_factors.conf",
      "mp_time_factors.conf", "vehicle_classes.conf", "reconstruct.conf"}},
    {"m1il", Kind::core, {}},
    {"m1weigh", Kind::core,
     {"N.conf", "N.dists", "N.il", "N_\\d.il", "N_\\d_\\d.il", "N_strips.conf", "mp_factors.conf",
      "mp_time_factors.conf", "vehicle_classes.conf", "reconstruct.conf"}},
    {"math", Kind::core, {"N.conf"}},
    {"offset", Kind::core, {"N.conf"}},
    {"speed", Kind::core, {"N.conf", "vehicle_classes.conf"}},
    {"test", Kind::core, {"N.conf"}},
    {"tsplit", Kind::core, {"N.conf"}},
    {"vehicle_ad", Kind::core, {"N.conf", "vehicle_classes.conf"}},
    {"vehicle_fad", Kind::core, {"N.conf", "vehicle_classes.conf"}},
};

Set expected_set(const std::string& type, const std::string& module)
{
    for (const auto& row : conf_file_table)
        if (row.type == type) {
            Set out;
            for (const auto& e : row.conf_files)
                out.insert(e[0] == 'N' ? module + e.substr(1) : e);
            return out;
        }
    ADD_FAILURE() << "no such module type " << type;
    return {};
}

// The core types, in the table's order, which is also the factory's.
std::vector<std::string> core_type_table()
{
    std::vector<std::string> types;
    for (const auto& row : conf_file_table)
        if (row.kind == Kind::core)
            types.push_back(row.type);
    return types;
}

bool built(const std::string& type) { return tvx_core::conf_files(type, type).has_value(); }

TEST(CoreFactory, TypeTables)
{
    EXPECT_EQ(tvx_core::core_types(), core_type_table());
    std::vector<std::string> modules;
    for (const auto& row : conf_file_table)
        modules.push_back(row.type);
    EXPECT_EQ(tvx_core::module_types(), modules);
    // Both kinds are in the table, so neither comparison holds by being empty.
    EXPECT_FALSE(core_type_table().empty());
    EXPECT_LT(core_type_table().size(), modules.size());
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

TEST(CoreFactory, EveryCoreTypeIsCreatedWithItsNames)
{
    // A core whose .cpp lacks its TVX_REGISTER_CORE is not made.
    for (const auto& type : core_type_table()) {
        std::unique_ptr<TVX_Core_Base> core(tvx_core::factory(type, type + ":3", "tolvex_d"));
        ASSERT_NE(core, nullptr) << type;
        EXPECT_TRUE(built(type)) << type;
        EXPECT_EQ(core->name(), type);
        EXPECT_EQ(core->program(), "tolvex_d");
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

    // Every row is bound, and against the table, with the name cut before
    // its last ":".
    for (const auto& type : tvx_core::module_types()) {
        const auto set = tvx_core::conf_files(type, type + ":7");
        ASSERT_TRUE(set.has_value()) << type;
        EXPECT_EQ(*set, expected_set(type, type)) << type;
        EXPECT_EQ(*tvx_core::conf_files(type, "other"), expected_set(type, "other")) << type;
    }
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
    for (const auto& row : conf_file_table) {
        const Set s = expected_set(row.type, row.type);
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

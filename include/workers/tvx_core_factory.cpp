#include "workers/tvx_core_factory.h"

#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <map>

#include "utils/convert.h"
#include "utils/vectorutils.h"

namespace tvx_core {

namespace {

// The core types, in the order the factory tests them.
const char* const core_type_names[] = {
    "acfj", "acq_producer", "autosplit", "camera", "cf", "cclear", "csplit", "daf", "exp",
    "fftf", "fix_spacings", "gpsrecv", "kmil", "kmweigh", "m1il", "m1weigh", "math", "offset",
    "speed", "test", "tsplit", "vehicle_ad", "vehicle_fad",
};

// Every module type, in the conf-file table's order ("cf" before "cclear").
const char* const module_type_names[] = {
    "acfj", "acq_bmc", "acq_bmc_alive", "acq_consumer", "acq_ctu", "acq_dtacq", "acq_dws",
    "acq_mbmc", "acq_mni", "acq_ni", "acq_nidaq", "acq_producer", "acq_temp_ni", "acq_vpn",
    "autosplit", "camera", "cf", "cclear", "csplit", "daf", "exp", "fftf", "fix_spacings",
    "gpsrecv", "kmil", "kmweigh", "m1il", "m1weigh", "math", "offset", "speed", "test",
    "tsplit", "vehicle_ad", "vehicle_fad",
};

// The set of a module with just its own file, as a core without a set of its
// own has it.
const auto own_conf_only = &TVX_Core_Base::conf_files;
std::set<std::string> no_conf_files(const std::string&) { return {}; }

// Acquisition modules that have no file of their own in this program: their
// rows are bound here, so that the pattern covers every module type.
struct Fixed_Row {
    const char* type;
    Conf_Files conf_files;
};
const Fixed_Row fixed_rows[] = {
    {"acq_bmc", own_conf_only},   {"acq_bmc_alive", no_conf_files}, {"acq_consumer", own_conf_only},
    {"acq_dtacq", own_conf_only}, {"acq_dws", own_conf_only},       {"acq_mbmc", own_conf_only},
    {"acq_mni", own_conf_only},   {"acq_nidaq", own_conf_only},     {"acq_temp_ni", own_conf_only},
    {"acq_vpn", own_conf_only},
};

struct Row {
    bool is_core = false;
    Creator create = nullptr;
    Conf_Files conf_files = nullptr;
};

struct Core_Registry {
    std::map<std::string, Row> rows;
    std::vector<std::string> cores{std::begin(core_type_names), std::end(core_type_names)};
    std::vector<std::string> modules{std::begin(module_type_names), std::end(module_type_names)};
    Core_Registry()
    {
        for (const auto& m : modules)
            rows[m];
        for (const auto& c : cores)
            rows[c].is_core = true;
        for (const auto& f : fixed_rows)
            rows[f.type].conf_files = f.conf_files;
    }
};

// Built on first use, so registrations from other translation units'
// static initialisers find it ready.
Core_Registry& core_registry()
{
    static Core_Registry r;
    return r;
}

[[noreturn]] void bad_row(const std::string& type, const char* why)
{
    std::fprintf(stderr, "tvx_core: cannot bind '%s': %s\n", type.c_str(), why);
    std::abort();
}

Row& free_row(const std::string& type, const bool& core)
{
    auto it = core_registry().rows.find(type);
    if (it == core_registry().rows.end())
        bad_row(type, "not a module type");
    if (it->second.is_core != core)
        bad_row(type, core ? "not a core type" : "a core type");
    if (it->second.conf_files)
        bad_row(type, "bound twice");
    return it->second;
}

}  // namespace

TVX_Core_Base* factory(const std::string& type, const std::string& name,
                       const std::string& program)
{
    const auto& rows = core_registry().rows;
    auto it = rows.find(type);
    if (it == rows.end() || !it->second.create)
        return nullptr;
    return it->second.create(name, program);
}

std::string conf_file_regex()
{
    std::set<std::string> patterns;
    for (const auto& type : core_registry().modules)
        if (const auto set = conf_files(type, type))
            patterns.insert(set->begin(), set->end());
    return detail::extension_alternation(patterns);
}

std::optional<std::set<std::string>> conf_files(const std::string& type, const std::string& name)
{
    const auto& rows = core_registry().rows;
    auto it = rows.find(type);
    if (it == rows.end() || !it->second.conf_files)
        return std::nullopt;
    return it->second.conf_files(name);
}

const std::vector<std::string>& core_types() { return core_registry().cores; }
const std::vector<std::string>& module_types() { return core_registry().modules; }

bool register_core(const std::string& type, Creator create, Conf_Files conf_files)
{
    if (!create || !conf_files)
        bad_row(type, "missing function");
    Row& row = free_row(type, true);
    row.create = create;
    row.conf_files = conf_files;
    return true;
}

bool register_module(const std::string& type, Conf_Files conf_files)
{
    if (!conf_files)
        bad_row(type, "missing function");
    free_row(type, false).conf_files = conf_files;
    return true;
}

namespace detail {

std::string extension_alternation(const std::set<std::string>& patterns)
{
    std::set<std::string> extensions;
    for (const auto& p : patterns) {
        // An empty alternative would let the pattern take any file name
        // that ends in a dot.
        const std::string e = Convert::extension(p);
        if (!e.empty())
            extensions.insert(e);
    }
    std::string alternation = "(";
    alternation += join(std::vector<std::string>(extensions.begin(), extensions.end()), "|");
    alternation += ")";
    return alternation;
}

}  // namespace detail

}  // namespace tvx_core

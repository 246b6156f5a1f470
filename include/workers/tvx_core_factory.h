#ifndef TVX_WORKERS_TVX_CORE_FACTORY_H
#define TVX_WORKERS_TVX_CORE_FACTORY_H

#include <optional>
#include <set>
#include <string>
#include <vector>

#include "workers/tvx_core_base.h"

// Creates processing cores from their type strings and collects the
// configuration files every module type reads.
//
// The table of module types is fixed (core_type_names and module_type_names
// in the .cpp): the core types and the acquisition module types whose
// workers are not part of this program.  Each core class binds its row from
// its own .cpp through TVX_REGISTER_CORE, each acquisition-module file
// through TVX_REGISTER_MODULE; until then the row answers like an unknown
// type and adds nothing to the conf-file pattern.
namespace tvx_core {

using Creator = TVX_Core_Base* (*)(const std::string& name, const std::string& program);
using Conf_Files = std::set<std::string> (*)(const std::string& name);

// A new core of that type, owned by the caller, constructed with (name,
// program); null for a type that is not a core type (the comparison is exact)
// or whose core is not built.  Never throws for the type.
TVX_Core_Base* factory(const std::string& type, const std::string& name,
                       const std::string& program);

// "(" + the extensions of every conf-file pattern of every module type,
// sorted, unique and joined by "|" + ")"; the end of the file-name pattern
// with which a site's configuration files are selected.
std::string conf_file_regex();

// The conf-file set of a module type for an instance name; nothing when the
// type is unknown or its module is not built.
std::optional<std::set<std::string>> conf_files(const std::string& type, const std::string& name);

// The core types in the factory's order.
const std::vector<std::string>& core_types();
// Every module type (cores and acquisition modules) in the conf-file
// table's order.
const std::vector<std::string>& module_types();

// Bind a row; return true.  A type outside the table, a row bound twice, a
// core type bound as a module (or the reverse) or a missing function is a
// programming error and aborts at start-up.
bool register_core(const std::string& type, Creator create, Conf_Files conf_files);
bool register_module(const std::string& type, Conf_Files conf_files);

namespace detail {
// "(" + the extensions (text after the last ".") of `patterns`, sorted,
// unique and joined by "|" + ")".  A pattern without extension adds nothing.
std::string extension_alternation(const std::set<std::string>& patterns);
}  // namespace detail

}  // namespace tvx_core

// Registers core class T (constructor (name, program), static conf_files)
// under the type string TYPE.
#define TVX_REGISTER_CORE(TYPE, T)                                                    \
    namespace {                                                                       \
    [[maybe_unused]] const bool tvx_core_registered_##T = tvx_core::register_core(   \
        TYPE,                                                                         \
        [](const std::string& name, const std::string& program) -> TVX_Core_Base* {   \
            return new T(name, program);                                              \
        },                                                                            \
        &T::conf_files);                                                              \
    }

// Registers the conf-file set (static T::conf_files) of an acquisition
// module type whose worker is not part of this program.
#define TVX_REGISTER_MODULE(TYPE, T)                                                  \
    namespace {                                                                       \
    [[maybe_unused]] const bool tvx_module_registered_##T =                           \
        tvx_core::register_module(TYPE, &T::conf_files);                              \
    }

#endif

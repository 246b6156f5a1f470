#ifndef TVX_TVX_OBJECT_FACTORY_H
#define TVX_TVX_OBJECT_FACTORY_H

#include <string>
#include <vector>

#include "tvx/objects/tvx_object.h"

// Creates objects from their class-name strings.  The table of names is
// fixed; each class fills its row when it is linked in, through
// TVX_REGISTER_OBJECT in its .cpp.  A name whose class is not built answers
// like an unknown name.
namespace tvx_object {

using Creator = TVX_Object* (*)();

// Owning pointer to a new default object; throws std::runtime_error
// "tvx_object::factory(), unsupported class: " + name.
TVX_Object* factory(const std::string& name);
// The same, then filled from text lines.
TVX_Object* factory(const std::string& name, const std::vector<std::string>& _lines);
// The five classes the file store keeps as text lines.
bool is_line_class(const std::string& name);

// The class names of the table, in table order.
const std::vector<std::string>& table_names();

// Binds a table row to its class; returns true.  A name outside the table,
// or a row bound twice, is a programming error and aborts at start-up.
bool register_class(const std::string& name, Creator create);

}  // namespace tvx_object

// Registers class T (with a static `static_class_name()`) under its name.
#define TVX_REGISTER_OBJECT(T)                                                         \
    namespace {                                                                        \
    [[maybe_unused]] const bool tvx_registered_##T =                                   \
        tvx_object::register_class(T::static_class_name(), []() -> TVX_Object* { return new T; }); \
    }

#endif

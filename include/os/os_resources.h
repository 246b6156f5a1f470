#ifndef TVX_OS_OS_RESOURCES_H
#define TVX_OS_OS_RESOURCES_H

#include <optional>
#include <string>

// The program's named data resources.  The executable registers what it
// carries at start; a test registers its own.  Safe from any thread.
void os_register_resource(const std::string& name, const std::string& data);
void os_unregister_resource(const std::string& name);
// The resource's bytes; empty when none of that name was registered.
std::optional<std::string> os_find_resource(const std::string& name);

#endif

/*
 * Keeps named byte strings in one process-wide map behind one mutex; each call holds the lock for
 * its whole access, and a lookup returns a copy of the stored value.
 */
#include "os/os_resources.h"

#include <map>
#include <mutex>

namespace {

std::mutex& table_mutex()
{
    static std::mutex mutex;
    return mutex;
}

std::map<std::string, std::string>& table()
{
    static std::map<std::string, std::string> resources;
    return resources;
}

} // namespace

void os_register_resource(const std::string& name, const std::string& data)
{
    const std::lock_guard lock(table_mutex());
    // Registering a name that is already there replaces its data.
    table()[name] = data;
}

void os_unregister_resource(const std::string& name)
{
    const std::lock_guard lock(table_mutex());
    table().erase(name);
}

std::optional<std::string> os_find_resource(const std::string& name)
{
    const std::lock_guard lock(table_mutex());
    const auto found = table().find(name);
    if (found == table().end())
        return std::nullopt;
    return found->second;
}

/*
 * Answers the program's questions to the operating system through std::filesystem calls that take
 * an error code, so a missing or unreadable path gives an empty or false result instead of an
 * exception. The executable's name can be replaced for the whole run through a shared static
 * string.
 */
#include "src/tolvex_d_platform.h"

#include "utils/convert.h"

#include <filesystem>
#include <system_error>

#ifndef TVX_PROGRAM_VERSION
#error "the build gives the program version"
#endif

namespace tolvex_d {

namespace {
// A function-local static is built on first use, so SetExeName works even when called before other
// static objects exist.
std::string& exe_override() {
    static std::string path;
    return path;
}
}  // namespace

std::string ExeName() {
    if (!exe_override().empty()) return exe_override();
    std::error_code error;
    const auto path = std::filesystem::read_symlink("/proc/self/exe", error);
    // The name is empty when the link cannot be read.
    return error ? std::string() : path.string();
}

void SetExeName(const std::string& path) { exe_override() = path; }

std::string BuildVersion() { return TVX_PROGRAM_VERSION; }

std::vector<std::string> ListDirectories(const std::string& directory) {
    std::vector<std::string> names;
    std::error_code error;
    // An error while opening or stepping ends the listing with what was gathered, so a missing
    // directory lists nothing.
    for (std::filesystem::directory_iterator it(directory, error), end; !error && it != end;
         it.increment(error))
        if (it->is_directory(error)) names.push_back(it->path().filename().string());
    return names;
}

std::vector<std::string> ListFiles(const std::string& directory, const std::string& extension) {
    std::vector<std::string> names;
    // Appended, not "." + text: GCC 12's release build warns of a stringop
    // overflow it imagines in the inlined insert.
    const std::string wanted = std::string(".").append(Convert::lowercase(extension));
    std::error_code error;
    for (std::filesystem::directory_iterator it(directory, error), end; !error && it != end;
         it.increment(error)) {
        if (!it->is_regular_file(error)) continue;
        std::string name = it->path().filename().string();
        // Matched without regard to case and only when something precedes the extension: for
        // "NTVD", "a.Ntvd" is listed but a file named ".ntvd" is not.
        if (name.size() > wanted.size() && Convert::lowercase(name.substr(name.size() - wanted.size())) == wanted)
            names.push_back(std::move(name));
    }
    return names;
}

bool DirectoryExists(const std::string& path) {
    std::error_code error;
    // An empty path is never a directory, whatever the current directory is.
    return !path.empty() && std::filesystem::is_directory(path, error);
}

bool FileExists(const std::string& path) {
    std::error_code error;
    return !path.empty() && std::filesystem::is_regular_file(path, error);
}

bool PathExists(const std::string& path) {
    std::error_code error;
    // symlink_status does not follow links, so a dangling link still counts as something at the
    // path.
    return !path.empty() && std::filesystem::exists(std::filesystem::symlink_status(path, error));
}

}  // namespace tolvex_d

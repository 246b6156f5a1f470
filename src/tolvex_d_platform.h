#pragma once
// What the program asks of the operating system beside the user-interface
// layer: its own file name, its version and directory listings.

#include <string>
#include <vector>

namespace tolvex_d {

// The executable's full name ("/proc/self/exe" resolved) unless replaced;
// tests give each program tree its own.
std::string ExeName();
void SetExeName(const std::string& path);

// major.minor.patch of the build.
std::string BuildVersion();

// Names of the directories in `directory` (a missing one lists nothing).
std::vector<std::string> ListDirectories(const std::string& directory);
bool DirectoryExists(const std::string& path);
bool FileExists(const std::string& path);
// Anything at all at that path.
bool PathExists(const std::string& path);

}  // namespace tolvex_d

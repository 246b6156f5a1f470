/*
 * Gives each test a fresh temporary program tree holding bin, conf and sites, points the program's
 * executable name into its bin directory for the test's life, and removes the tree afterwards.
 */
#pragma once
// A program tree of its own for each test: bin/ (the executable's place),
// conf/ with the settings file, and a sites directory.

#include "src/tolvex_d_platform.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace tolvex_d_test {

class ProgramTree {
public:
    ProgramTree() {
        // mkdtemp rewrites the trailing XXXXXX in place, so it needs the writable buffer of
        // `pattern`.
        std::string pattern = (std::filesystem::temp_directory_path() / "tolvex_d_XXXXXX").string();
        root = mkdtemp(pattern.data());
        std::filesystem::create_directories(root + "/bin");
        std::filesystem::create_directories(root + "/conf");
        std::filesystem::create_directories(root + "/sites");
        tolvex_d::SetExeName(root + "/bin/tolvex_d");
    }
    ~ProgramTree() {
        tolvex_d::SetExeName("");
        std::error_code error;
        // The error_code overload keeps remove_all from throwing out of the destructor.
        std::filesystem::remove_all(root, error);
    }
    // A copy would remove the same root a second time.
    ProgramTree(const ProgramTree&) = delete;
    ProgramTree& operator=(const ProgramTree&) = delete;

    std::string settings_path() const { return root + "/conf/tolvex_d.conf"; }
    std::string sites() const { return root + "/sites"; }

    void write_settings(const std::string& text) const { write(settings_path(), text); }
    std::string settings_text() const { return read(settings_path()); }

    static void write(const std::string& path, const std::string& text) {
        std::ofstream(path, std::ios::binary) << text;
    }
    static std::string read(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        // Reads the whole file byte for byte; a file that cannot be opened gives an empty string.
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }

    std::string root;
};

}  // namespace tolvex_d_test

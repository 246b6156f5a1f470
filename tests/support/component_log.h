/*
 * Gives one test its own log file in the temporary directory, named by process id and a
 * per-process count, and sends the component logger there from construction until destruction,
 * when the logger goes back to "DEFAULT" and the file is removed.
 */
#ifndef TVX_TESTS_SUPPORT_COMPONENT_LOG_H
#define TVX_TESTS_SUPPORT_COMPONENT_LOG_H

#include "components/Logger.h"

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

// Points the component logger at a fresh file for one test and reads back
// its reports without the time stamp: "[E::Where] message".
class ComponentLog
{
public:
    ComponentLog()
        : path_(std::filesystem::temp_directory_path() /
                ("tvx_component_log_" + std::to_string(::getpid()) + "_" +
                 std::to_string(counter()++) + ".log"))
    {
        // Removes any leftover file of that name, so that Reports reads only this test's lines.
        std::filesystem::remove(path_);
        LogSetDefaultFileName(path_.string());
    }
    ~ComponentLog()
    {
        LogSetDefaultFileName("DEFAULT");
        std::error_code ec;
        std::filesystem::remove(path_, ec);
    }
    ComponentLog(const ComponentLog&) = delete;
    ComponentLog& operator=(const ComponentLog&) = delete;

    std::vector<std::string> Reports() const
    {
        std::vector<std::string> out;
        std::ifstream in(path_);
        std::string line;
        while (std::getline(in, line)) {
            // Everything up to and including the first "] " is dropped; a line without one is kept
            // whole.
            const auto stamp = line.find("] ");
            out.push_back(stamp == std::string::npos ? line : line.substr(stamp + 2));
        }
        return out;
    }

private:
    static int& counter()
    {
        static int n = 0;
        return n;
    }
    std::filesystem::path path_;
};

#endif

/*
 * Appends timestamped lines to a log file. One mutex-guarded state, shared by every caller, holds
 * the application name, the severity that ends the program and the file that "DEFAULT" names.
 * LogError builds the line, resolves the file name and writes to it, falling back to standard
 * error. It can also show a message box on the GUI thread. When the severity reaches the halt
 * level, it exits the process with the severity as its status after releasing the lock.
 */
#include "components/Logger.h"

#include "platform/ui/ui_numbers.h"
#include "platform/ui/ui_services.h"

#include <QCoreApplication>
#include <QThread>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <iostream>
#include <mutex>

namespace {

// Both tables are indexed by the severity capped at 3: the letter goes into the log line and the
// name into reports and dialogs.
constexpr const char* kLetters = "IWEF";
constexpr const char* kNames[] = {"Information", "Warning", "Error", "Fatal Error"};

struct LoggerState {
    std::mutex mutex;
    std::string appName;
    std::uint8_t haltSeverity = 3;
    std::string defaultFileName = "DEFAULT";
    bool failureReported = false;
};

// A function-local static is built on first use, so the state exists whenever the first log call
// happens.
LoggerState& State() {
    static LoggerState state;
    return state;
}

std::string ProgramDirectory() {
    std::error_code ec;
    // The executable's path is read from /proc. Any error falls back to the relative directory
    // "./".
    const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) return "./";
    return exe.parent_path().string() + "/";
}

std::string Resolve(const std::string& name) {
    // "DEFAULT" becomes ERROR.LOG beside the executable. Any other name is used as given.
    return name == "DEFAULT" ? ProgramDirectory() + "ERROR.LOG" : name;
}

std::string Stamp() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    const char sep = ui::FormatSettings().TimeSeparator;
    char text[64];
    // The fields are year.month.day, then hour, minute and second joined by the locale's time
    // separator.
    std::snprintf(text, sizeof text, "%04d.%02d.%02d %02d%c%02d%c%02d", local.tm_year + 1900,
                  local.tm_mon + 1, local.tm_mday, local.tm_hour, sep, local.tm_min, sep, local.tm_sec);
    return text;
}

bool OnGuiThread() {
    const QCoreApplication* app = QCoreApplication::instance();
    return app && QThread::currentThread() == app->thread();
}

// Appends the line to the file; the reason of a failure otherwise.
const char* Append(const std::string& fileName, const std::string& line) {
    const std::filesystem::path path(fileName);
    std::error_code ec;
    // A missing parent directory is created only when the file itself does not exist yet.
    if (!std::filesystem::exists(path, ec) && path.has_parent_path() &&
        !std::filesystem::is_directory(path.parent_path(), ec)) {
        std::filesystem::create_directories(path.parent_path(), ec);
        if (ec) return "Could not create directory";
    }
    std::FILE* file = std::fopen(fileName.c_str(), "a");
    if (!file) return "Could not open file for writing";
    const bool written = std::fwrite(line.data(), 1, line.size(), file) == line.size() &&
                         std::fflush(file) == 0;
    // A close failure is reported only when the write succeeded, so a write failure takes
    // precedence.
    if (std::fclose(file) != 0 && written) return "Could not close file";
    return written ? nullptr : "Could not write to file";
}

}  // namespace

void LogError(const std::string& Where, const std::string& Msg, std::uint8_t Severity,
              bool ShowDialog, const std::string& FileName) {
    LoggerState& state = State();
    // Severities above 3 share the Fatal Error letter and name, but the halt check and the exit
    // status use the uncapped value.
    const int level = Severity < 3 ? Severity : 3;
    bool halt = false;
    {
        std::lock_guard lock(state.mutex);
        // "DEFAULT" maps first to the configured default name. That name may itself be "DEFAULT",
        // which then resolves to ERROR.LOG.
        const std::string fileName = Resolve(FileName == "DEFAULT" ? state.defaultFileName : FileName);
        std::string line(1, '[');
        line.append(Stamp()).append("] [").append(1, kLetters[level]).append(":").append(state.appName).append(":");
        line.append(Where).append("] ").append(Msg);
        // A newline is added unless the message already ends in a control character, such as its
        // own newline.
        if (Msg.empty() || static_cast<unsigned char>(Msg.back()) >= 0x20) line += '\n';

        // A log that cannot be written must not cost the session: the line
        // goes to standard error and the failure is reported once.
        if (const char* reason = Append(fileName, line)) {
            std::cerr << line << std::flush;
            if (!state.failureReported) {
                state.failureReported = true;
                const std::string report =
                    std::string(kNames[3]) + ": " + reason + " \"" + fileName + "\".";
                std::cerr << report << std::endl;
                // The message box is shown only on the GUI thread; elsewhere the report goes to
                // standard error alone.
                if (OnGuiThread()) ui::Services().MessageBox(report, state.appName, ui::mtError, ui::mbOK);
            }
        }
        halt = Severity >= state.haltSeverity;
        if (ShowDialog) {
            std::string text = Where + ": " + kNames[level] + ": \"" + Msg + "\"";
            if (halt) text += " (Program will exit)";
            if (OnGuiThread())
                ui::Services().MessageBox(text, state.appName, ui::mtError, ui::mbOK);
            else
                std::cerr << text << std::endl;
        }
    }
    // std::exit is called after the lock is released, with the severity itself as the exit status.
    if (halt) std::exit(Severity);
}

void LogSetAppName(const std::string& name) {
    std::lock_guard lock(State().mutex);
    State().appName = name;
}

void LogSetHaltAboveSeverity(std::uint8_t severity) {
    std::lock_guard lock(State().mutex);
    State().haltSeverity = severity;
}

void LogSetDefaultFileName(const std::string& name) {
    std::lock_guard lock(State().mutex);
    State().defaultFileName = name;
}

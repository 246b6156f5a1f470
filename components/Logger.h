#pragma once
// The component logger: one line per report in a text file, by default
// "ERROR.LOG" in the program's directory, an optional message box, and the
// end of the program for reports at or above the halt severity.
//
// Severities: 0 information, 1 warning, 2 error, 3 fatal error.  A logging
// failure never ends the program: the line goes to standard error and the
// failure is reported once.

#include <cstdint>
#include <string>

void LogError(const std::string& Where, const std::string& Msg, std::uint8_t Severity,
              bool ShowDialog, const std::string& FileName);
void LogSetAppName(const std::string& name);
void LogSetHaltAboveSeverity(std::uint8_t severity);
// "DEFAULT" selects "ERROR.LOG" in the program's directory.
void LogSetDefaultFileName(const std::string& name);

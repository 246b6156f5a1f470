#pragma once
// The exception classes of the user-interface layer.  Controls catch
// `ui::Exception` in their operations; number conversions raise
// `ui::EConvertError`.

#include <stdexcept>
#include <string>

namespace ui {

class Exception : public std::runtime_error {
public:
    explicit Exception(const std::string& message) : std::runtime_error(message) {}
    std::string Message() const { return what(); }
};

// A text that is not a number, or a number out of range.
class EConvertError : public Exception {
public:
    explicit EConvertError(const std::string& message) : Exception(message) {}
};

}  // namespace ui

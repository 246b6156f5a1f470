#ifndef TVX_UTILS_ERROR_NAMES_H
#define TVX_UTILS_ERROR_NAMES_H

#include <cstdint>
#include <string>

// Symbolic names of numeric error codes for log lines and exception texts.
// A code without a name is given as its decimal text, so nothing is lost.

// Windows system error codes (and the file-expansion library's negative ones).
std::string windows_error_name(const int& code);

// Winsock error codes.
std::string wsa_error_name(const int& code);

// A POSIX errno value named as its Winsock counterpart (EADDRINUSE is 10048,
// "WSAEADDRINUSE"), so that socket errors read as the measuring system's own:
// the counterpart by wsa_error_name, or by windows_error_name.  A value
// without a counterpart is given as its decimal number.
std::string wsa_errno_name(const int& error);
std::string windows_errno_name(const int& error);

// "OS exception occured: " and the exception code's name, or
// "UNKNOWN_EXCEPTION".  The misspelling is kept: log readers match on it.
std::string os_exception_name(const uint32_t& code);

// The failures of zlib's one-call compress/uncompress, else
// "Unknown zlib error " and the code.
std::string zlib_error_name(const int& code);

// An operating-system exception (access violation, division by zero, ...)
// carried through ordinary exception handling.  Deliberately not a
// std::exception: a handler meant for library errors must not swallow a fault
// in the process.
class seh_error {
public:
    explicit seh_error(const uint32_t& code);

    uint32_t code() const { return code_; }

    // True for the floating-point and integer arithmetic exception codes.
    bool arithmetic;

private:
    uint32_t code_;
};

#endif

#include "utils/error_names.h"

#include <algorithm>
#include <iterator>

#include <zlib.h>

#include "utils/convert.h"

namespace {

struct ErrorName {
    int code;
    const char* name;
};

struct ExceptionName {
    uint32_t code;
    const char* name;
};

#include "utils/error_names_table.inc"

// The tables are searched by bisection; a regenerated table that broke the
// order would silently lose names.
template <typename Row, std::size_t N>
constexpr bool strictly_ascending(const Row (&rows)[N])
{
    return std::adjacent_find(std::begin(rows), std::end(rows), [](const Row& a, const Row& b) {
               return a.code >= b.code;
           }) == std::end(rows);
}
static_assert(strictly_ascending(kWindowsErrorNames));
static_assert(strictly_ascending(kWsaErrorNames));
static_assert(strictly_ascending(kExceptionNames));
static_assert(std::size(kWindowsErrorNames) == 683);
static_assert(std::size(kWsaErrorNames) == 49);
static_assert(std::size(kExceptionNames) == 20);

template <typename Row, std::size_t N, typename Code>
const char* find_name(const Row (&rows)[N], const Code& code)
{
    const Row* it = std::lower_bound(std::begin(rows), std::end(rows), code,
                                     [](const Row& row, const Code& c) { return row.code < c; });
    return (it != std::end(rows) && it->code == code) ? it->name : nullptr;
}

// The arithmetic exceptions: FLT_DENORMAL_OPERAND .. INT_OVERFLOW.
constexpr uint32_t kFirstArithmetic = 0xC000008Du;
constexpr uint32_t kLastArithmetic = 0xC0000095u;

} // namespace

std::string windows_error_name(const int& code)
{
    const char* name = find_name(kWindowsErrorNames, code);
    return name ? std::string(name) : Convert::int2str(code);
}

std::string wsa_error_name(const int& code)
{
    const char* name = find_name(kWsaErrorNames, code);
    return name ? std::string(name) : Convert::int2str(code);
}

std::string os_exception_name(const uint32_t& code)
{
    const char* name = find_name(kExceptionNames, code);
    return std::string("OS exception occured: ") + (name ? name : "UNKNOWN_EXCEPTION");
}

std::string zlib_error_name(const int& code)
{
    switch (code) {
    case Z_BUF_ERROR:
        return "Z_BUF_ERROR";
    case Z_MEM_ERROR:
        return "Z_MEM_ERROR";
    case Z_DATA_ERROR:
        return "Z_DATA_ERROR";
    default:
        return "Unknown zlib error " + Convert::int2str(code);
    }
}

seh_error::seh_error(const uint32_t& code)
    : arithmetic(code >= kFirstArithmetic && code <= kLastArithmetic), code_(code)
{
}

/*
 * Turns numeric error codes (Windows system errors, Winsock errors, errno values, OS exception
 * codes and zlib results) into symbolic names, falling back to the decimal number where a lookup
 * finds nothing. Names come from three tables in an included file, searched by bisection in
 * find_name; compile-time checks fix their order and sizes. An errno value is first mapped to a
 * Winsock code and then looked up by that code. seh_error records whether an exception code lies
 * in the arithmetic range.
 */
#include "utils/error_names.h"

#include <algorithm>
#include <cerrno>
#include <map>
#include <iterator>

#include <zlib.h>

#include "utils/convert.h"

namespace {

struct ErrorName {
    int code;
    const char* name;
};

// The code is unsigned because exception codes such as 0xC000008D exceed the range of int.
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
    // The lambda flags the first pair that is not strictly increasing, so reaching the end also
    // proves there are no duplicate codes.
    return std::adjacent_find(std::begin(rows), std::end(rows), [](const Row& a, const Row& b) {
               return a.code >= b.code;
           }) == std::end(rows);
}
static_assert(strictly_ascending(kWindowsErrorNames));
static_assert(strictly_ascending(kWsaErrorNames));
static_assert(strictly_ascending(kExceptionNames));
// The fixed counts make a rebuilt table with rows added or lost fail to compile.
static_assert(std::size(kWindowsErrorNames) == 683);
static_assert(std::size(kWsaErrorNames) == 49);
static_assert(std::size(kExceptionNames) == 20);

template <typename Row, std::size_t N, typename Code>
const char* find_name(const Row (&rows)[N], const Code& code)
{
    // lower_bound gives the first row whose code is not below the key, so a name is returned only
    // on an exact hit; with codes 2, 3, 5 and key 4 it stops at 5 and yields null.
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

namespace {

// The Winsock code of an errno value, 0 for none.
int wsa_code_of_errno(const int& error)
{
    // The map is built once, on the first call; ETIMEDOUT and ETIME share 10060.
    static const std::map<int, int> codes = {
        {EINTR, 10004},        {EBADF, 10009},           {EACCES, 10013},
        {EFAULT, 10014},       {EINVAL, 10022},          {EMFILE, 10024},
        {EWOULDBLOCK, 10035},  {EINPROGRESS, 10036},     {EALREADY, 10037},
        {ENOTSOCK, 10038},     {EDESTADDRREQ, 10039},    {EMSGSIZE, 10040},
        {EPROTOTYPE, 10041},   {ENOPROTOOPT, 10042},     {EPROTONOSUPPORT, 10043},
        {ESOCKTNOSUPPORT, 10044}, {EOPNOTSUPP, 10045},   {EPFNOSUPPORT, 10046},
        {EAFNOSUPPORT, 10047}, {EADDRINUSE, 10048},      {EADDRNOTAVAIL, 10049},
        {ENETDOWN, 10050},     {ENETUNREACH, 10051},     {ENETRESET, 10052},
        {ECONNABORTED, 10053}, {ECONNRESET, 10054},      {ENOBUFS, 10055},
        {EISCONN, 10056},      {ENOTCONN, 10057},        {ESHUTDOWN, 10058},
        {ETOOMANYREFS, 10059}, {ETIMEDOUT, 10060},       {ETIME, 10060},
        {ECONNREFUSED, 10061}, {ELOOP, 10062},           {ENAMETOOLONG, 10063},
        {EHOSTDOWN, 10064},    {EHOSTUNREACH, 10065},    {ENOTEMPTY, 10066},
        {EUSERS, 10068},       {EDQUOT, 10069},          {ESTALE, 10070},
        {EREMOTE, 10071}};
    const auto it = codes.find(error);
    return it == codes.end() ? 0 : it->second;
}

}  // namespace

std::string wsa_errno_name(const int& error)
{
    const int code = wsa_code_of_errno(error);
    return code ? wsa_error_name(code) : Convert::int2str(error);
}

std::string windows_errno_name(const int& error)
{
    const int code = wsa_code_of_errno(error);
    // A mapped errno that is missing from the Windows table prints its Winsock code, not the
    // errno.
    return code ? windows_error_name(code) : Convert::int2str(error);
}

std::string os_exception_name(const uint32_t& code)
{
    const char* name = find_name(kExceptionNames, code);
    // An unknown code yields a fixed name rather than its number.
    return std::string("OS exception occured: ") + (name ? name : "UNKNOWN_EXCEPTION");
}

std::string zlib_error_name(const int& code)
{
    // Only three codes are named; any other, Z_OK included, gets the numeric fallback.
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

// The range is inclusive at both ends: 0xC000008D and 0xC0000095 count as arithmetic, 0xC0000096
// does not.
seh_error::seh_error(const uint32_t& code)
    : arithmetic(code >= kFirstArithmetic && code <= kLastArithmetic), code_(code)
{
}

/*
 * Tests the helpers that turn numeric error codes into names. windows_error_name, wsa_error_name,
 * os_exception_name and zlib_error_name fall back to the decimal text or an Unknown message for
 * codes they do not list. wsa_errno_name and windows_errno_name take errno values instead. Besides
 * fixed rows, two tests sweep every code from -50 to 12000 against the hand-written ranges, so
 * adding or removing a name means editing those ranges and the expected counts together. seh_error
 * is checked as a copyable value outside the std::exception hierarchy that records whether its
 * code is an arithmetic fault.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <exception>
#include <map>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "utils/error_names.h"

namespace error_names_test {

namespace {

using Ranges = std::vector<std::pair<int, int>>;

// Linear scan over closed [lo, hi] pairs with both ends included, so {36, 36} names only 36. The
// list need not be sorted.
bool in_ranges(const Ranges& ranges, int code)
{
    for (const auto& [lo, hi] : ranges)
        if (code >= lo && code <= hi)
            return true;
    return false;
}

// The system error codes that carry a name, written out by hand.
const Ranges kNamedWindowsCodes = {
    {-8, 34}, {36, 36}, {38, 39}, {50, 72}, {80, 80}, {82, 89}, {100, 114},
    {117, 162}, {164, 164}, {167, 167}, {170, 170}, {173, 174}, {180, 180},
    {182, 183}, {186, 203}, {205, 210}, {212, 212}, {214, 215}, {230, 234},
    {240, 240}, {254, 255}, {259, 259}, {266, 267}, {275, 278}, {282, 282},
    {288, 288}, {298, 299}, {317, 317}, {487, 487}, {534, 536}, {994, 999},
    {1001, 1022}, {1051, 1079}, {1100, 1132}, {1140, 1142}, {1150, 1157},
    {1200, 1248}, {1300, 1338}, {1340, 1395}, {1400, 1458}, {1500, 1503},
    {1700, 1728}, {1730, 1737}, {1739, 1753}, {1755, 1762}, {1764, 1832},
    {1898, 1913}, {2000, 2005}, {2138, 2138}, {2202, 2202}, {2250, 2250},
    {2401, 2402}, {2404, 2404}, {3000, 3011}, {4000, 4006}, {6118, 6118}};

// Closed ranges of the Winsock codes that wsa_error_name names. Their widths are 1+1+1+1+1+37+3+4
// = 49, the count asserted in the sweep below.
const Ranges kNamedWsaCodes = {{10004, 10004}, {10009, 10009}, {10014, 10014},
                               {10022, 10022}, {10024, 10024}, {10035, 10071},
                               {10091, 10093}, {11001, 11004}};

// Besides common codes, the rows pin the negative codes -1 to -8, 0 as NO_ERROR, and two codes
// (1222 and 2138) that map to the same name. A lookup keyed by name therefore cannot stand in for
// this table.
TEST(WindowsErrorName, FixedAndWellKnownRows)
{
    const std::pair<int, const char*> rows[] = {
        {0, "NO_ERROR"},
        {-1, "ERROR_BADINHANDLE"},
        {-2, "ERROR_BADOUTHANDLE"},
        {-3, "ERROR_READ"},
        {-4, "ERROR_WRITE"},
        {-5, "ERROR_GLOBALLOC"},
        {-6, "ERROR_GLOBLOCK"},
        {-7, "ERROR_BADVALUE"},
        {-8, "ERROR_UNKNOWNALG"},
        {1222, "ERROR_NO_NETWORK"},
        {2138, "ERROR_NO_NETWORK"},
        {2, "ERROR_FILE_NOT_FOUND"},
        {5, "ERROR_ACCESS_DENIED"},
        {6, "ERROR_INVALID_HANDLE"},
        {87, "ERROR_INVALID_PARAMETER"},
        {183, "ERROR_ALREADY_EXISTS"},
        {1751, "EPT_S_INVALID_ENTRY"},
        {1753, "EPT_S_NOT_REGISTERED"},
        {1899, "EPT_S_CANT_CREATE"},
        {1910, "OR_INVALID_OXID"},
        {1912, "OR_INVALID_SET"},
        {1722, "RPC_S_SERVER_UNAVAILABLE"},
        {1780, "RPC_X_NULL_REF_POINTER"},
        {6118, "ERROR_NO_BROWSER_SERVERS_FOUND"},
    };
    for (const auto& [code, name] : rows)
        EXPECT_EQ(windows_error_name(code), name) << code;
}

// Codes in the holes between ranges, codes just past a range's end, and the int extremes all print
// as std::to_string of the code, minus sign included.
TEST(WindowsErrorName, CodesOutsideTheTableGiveTheirDecimalText)
{
    for (int code : {35, 37, 40, 49, 73, 1729, 1738, 1754, 1763, 2137, 2139, 2403, 6117,
                     6119, -9, -100, INT_MIN, INT_MAX})
        EXPECT_EQ(windows_error_name(code), std::to_string(code)) << code;
}

// Each named code is classed by the prefix its text starts with. NO_ERROR matches none of the
// other prefixes, so it forms a family of its own.
TEST(WindowsErrorName, ExactlyTheListedCodesAreNamedWithSdkFamilies)
{
    // Every code of the listed ranges has a symbol of one of the expected
    // families; every other code prints as a number.
    std::map<std::string, int> families;
    int named = 0;
    for (int code = -50; code <= 12000; ++code) {
        const std::string text = windows_error_name(code);
        if (!in_ranges(kNamedWindowsCodes, code)) {
            EXPECT_EQ(text, std::to_string(code));
            continue;
        }
        ++named;
        std::string family;
        // rfind(prefix, 0) == 0 holds only when text starts with prefix, since the search may
        // begin at position 0 only.
        for (const char* prefix : {"ERROR_", "RPC_S_", "RPC_X_", "EPT_S_", "OR_", "NO_ERROR"})
            if (text.rfind(prefix, 0) == 0)
                family = prefix;
        // A named code whose text matches no prefix fails here, yet is still counted under the
        // empty family, which no later assertion reads.
        EXPECT_FALSE(family.empty()) << code << " " << text;
        // RPC_X_ names are folded into RPC_S_, so the 98 below covers both groups.
        if (family == "RPC_X_")
            family = "RPC_S_";
        ++families[family];
    }
    // The family counts 577 + 98 + 4 + 3 + 1 add up to these 683 named codes, so no code escapes
    // classification.
    EXPECT_EQ(named, 683);
    EXPECT_EQ(families["ERROR_"], 577);
    EXPECT_EQ(families["RPC_S_"], 98);
    EXPECT_EQ(families["EPT_S_"], 4);
    EXPECT_EQ(families["OR_"], 3);
    EXPECT_EQ(families["NO_ERROR"], 1);
}

TEST(WsaErrorName, NamedCodes)
{
    const std::pair<int, const char*> rows[] = {
        {10004, "WSAEINTR"},           {10009, "WSAEBADF"},
        {10014, "WSAEFAULT"},          {10022, "WSAEINVAL"},
        {10024, "WSAEMFILE"},          {10035, "WSAEWOULDBLOCK"},
        {10048, "WSAEADDRINUSE"},      {10054, "WSAECONNRESET"},
        {10060, "WSAETIMEDOUT"},       {10061, "WSAECONNREFUSED"},
        {10071, "WSAEREMOTE"},         {10091, "WSASYSNOTREADY"},
        {10092, "WSAVERNOTSUPPORTED"}, {10093, "WSANOTINITIALISED"},
        {11001, "WSAHOST_NOT_FOUND"},  {11002, "WSATRY_AGAIN"},
        {11003, "WSANO_RECOVERY"},     {11004, "WSANO_DATA"},
    };
    for (const auto& [code, name] : rows)
        EXPECT_EQ(wsa_error_name(code), name) << code;
}

// The same sweep for Winsock names: every code in kNamedWsaCodes must start with WSA, and every
// other code from -50 to 12000 prints as its number.
TEST(WsaErrorName, ExactlyTheListedCodesAreNamed)
{
    int named = 0;
    for (int code = -50; code <= 12000; ++code) {
        const std::string text = wsa_error_name(code);
        if (in_ranges(kNamedWsaCodes, code)) {
            ++named;
            EXPECT_EQ(text.rfind("WSA", 0), 0u) << code << " " << text;
        } else {
            EXPECT_EQ(text, std::to_string(code));
        }
    }
    EXPECT_EQ(named, 49);
    // WSAEACCES exists in the header but is deliberately left out.
    EXPECT_EQ(wsa_error_name(10013), "10013");
    // The fallback prints negative codes in full, so INT_MIN gives all ten digits and the minus
    // sign.
    EXPECT_EQ(wsa_error_name(INT_MIN), "-2147483648");
}

// Each named structured-exception code returns its name after a fixed prefix, and the test
// compares the whole string, prefix included.
TEST(OsExceptionName, EveryNamedCode)
{
    const std::pair<uint32_t, const char*> rows[] = {
        {0x80000002u, "DATATYPE_MISALIGNMENT"},
        {0x80000003u, "BREAKPOINT"},
        {0x80000004u, "SINGLE_STEP"},
        {0xC0000005u, "ACCESS_VIOLATION"},
        {0xC0000006u, "IN_PAGE_ERROR"},
        {0xC000001Du, "ILLEGAL_INSTRUCTION"},
        {0xC0000025u, "NONCONTINUABLE_EXCEPTION"},
        {0xC0000026u, "INVALID_DISPOSITION"},
        {0xC000008Cu, "ARRAY_BOUNDS_EXCEEDED"},
        {0xC000008Du, "FLT_DENORMAL_OPERAND"},
        {0xC000008Eu, "FLT_DIVIDE_BY_ZERO"},
        {0xC000008Fu, "FLT_INEXACT_RESULT"},
        {0xC0000090u, "FLT_INVALID_OPERATION"},
        {0xC0000091u, "FLT_OVERFLOW"},
        {0xC0000092u, "FLT_STACK_CHECK"},
        {0xC0000093u, "FLT_UNDERFLOW"},
        {0xC0000094u, "INT_DIVIDE_BY_ZERO"},
        {0xC0000095u, "INT_OVERFLOW"},
        {0xC0000096u, "PRIV_INSTRUCTION"},
        {0xC00000FDu, "STACK_OVERFLOW"},
    };
    for (const auto& [code, name] : rows)
        EXPECT_EQ(os_exception_name(code), std::string("OS exception occured: ") + name)
            << std::hex << code;
}

// Unnamed codes, including neighbours of named ones such as 0x80000001, 0xC0000007 and 0xC00000FE
// as well as 0 and 0xFFFFFFFF, all give UNKNOWN_EXCEPTION after the same prefix.
TEST(OsExceptionName, UnknownCodes)
{
    // Guard page and invalid handle are real exception codes left unnamed.
    for (uint32_t code : {0x80000001u, 0xC0000008u, 0u, 0x80000005u, 0xC0000007u, 0xC00000FEu,
                          0xFFFFFFFFu})
        EXPECT_EQ(os_exception_name(code), "OS exception occured: UNKNOWN_EXCEPTION")
            << std::hex << code;
}

// Only -5, -4 and -3 have names. Every other code, including 0, the positive codes and -2, gives
// Unknown zlib error followed by the decimal code.
TEST(ZlibErrorName, NamesOnlyTheOneCallFailures)
{
    EXPECT_EQ(zlib_error_name(-5), "Z_BUF_ERROR");
    EXPECT_EQ(zlib_error_name(-4), "Z_MEM_ERROR");
    EXPECT_EQ(zlib_error_name(-3), "Z_DATA_ERROR");
    const std::pair<int, const char*> others[] = {
        {0, "Unknown zlib error 0"},   {1, "Unknown zlib error 1"},
        {2, "Unknown zlib error 2"},   {-1, "Unknown zlib error -1"},
        {-2, "Unknown zlib error -2"}, {-6, "Unknown zlib error -6"},
        {INT_MIN, "Unknown zlib error -2147483648"}};
    for (const auto& [code, text] : others)
        EXPECT_EQ(zlib_error_name(code), text) << code;
}

// Sweeps 0xC0000080 through 0xC00000A0 and expects arithmetic only for 0xC000008D to 0xC0000095.
// That is nine codes, the FLT_ and INT_ rows of the table above, which leaves out the neighbouring
// ARRAY_BOUNDS_EXCEEDED at 0xC000008C. code() must return the constructor's argument unchanged.
TEST(SehError, ArithmeticExactlyForTheNineArithmeticCodes)
{
    for (uint32_t code = 0xC0000080u; code <= 0xC00000A0u; ++code) {
        const bool expected = code >= 0xC000008Du && code <= 0xC0000095u;
        const seh_error e(code);
        EXPECT_EQ(e.arithmetic, expected) << std::hex << code;
        EXPECT_EQ(e.code(), code);
    }
    EXPECT_TRUE(seh_error(0xC0000094u).arithmetic);
    EXPECT_FALSE(seh_error(0xC0000005u).arithmetic);
    EXPECT_FALSE(seh_error(0xC000008Cu).arithmetic);
    EXPECT_FALSE(seh_error(0u).arithmetic);
    EXPECT_FALSE(seh_error(0xFFFFFFFFu).arithmetic);
}

// Because seh_error is not a std::exception, catch (const std::exception&) lets it pass to the
// outer handler, which still reads code() and arithmetic. Copy assignment must replace both the
// code and the flag.
TEST(SehError, PassesStdExceptionHandlersAndKeepsItsCode)
{
    static_assert(!std::is_base_of_v<std::exception, seh_error>);
    static_assert(std::is_copy_constructible_v<seh_error> && std::is_copy_assignable_v<seh_error>);

    std::string caught;
    try {
        try {
            throw seh_error(0xC0000094u);
        } catch (const std::exception&) {
            caught = "std::exception";
        }
    } catch (const seh_error& e) {
        caught = os_exception_name(e.code());
        EXPECT_TRUE(e.arithmetic);
    }
    EXPECT_EQ(caught, "OS exception occured: INT_DIVIDE_BY_ZERO");

    seh_error copy(0xC0000005u);
    copy = seh_error(0xC0000091u);
    EXPECT_EQ(copy.code(), 0xC0000091u);
    EXPECT_TRUE(copy.arithmetic);
}

} // namespace

// A socket errno value is translated to its Winsock number before lookup, which is why
// ECONNABORTED shows as 10053 rather than as its errno value. ETIME maps to WSAETIMEDOUT.
TEST(ErrorNames, SocketErrnoValuesReadAsTheirWinsockCounterparts)
{
    EXPECT_EQ(wsa_errno_name(EADDRINUSE), "WSAEADDRINUSE");
    EXPECT_EQ(wsa_errno_name(ECONNRESET), "WSAECONNRESET");
    EXPECT_EQ(wsa_errno_name(ETIME), "WSAETIMEDOUT");
    // Without a counterpart: the number, never a Windows name of that number.
    EXPECT_EQ(windows_errno_name(ENOENT), std::to_string(ENOENT));
    EXPECT_EQ(wsa_errno_name(ENFILE), std::to_string(ENFILE));
    // The Windows table has no socket names: those print as numbers too.
    EXPECT_EQ(windows_errno_name(ECONNABORTED), "10053");
}

}  // namespace error_names_test

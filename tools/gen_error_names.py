#!/usr/bin/env python3
"""Writes include/utils/error_names_table.inc from the Windows SDK headers.

Runs at development time only; its output is committed, so the build needs
neither this script nor the headers.  The headers come with Debian's
mingw-w64-common package (/usr/share/mingw-w64/include).

    tools/gen_error_names.py [--sdk DIR] [--out FILE]

The set of codes named is fixed by the product (log texts read by people and
scripts must not change when the SDK grows), so the ranges below decide which
codes appear; the headers only supply the symbols.  The script stops with an
error when a code of the set has no symbol, so a changed header cannot
silently drop a name.
"""

import argparse
import os
import re
import sys

# System error codes that are named; everything else prints as a number.
WINDOWS_RANGES = [
    (-8, 34), (36, 36), (38, 39), (50, 72), (80, 80), (82, 89), (100, 114),
    (117, 162), (164, 164), (167, 167), (170, 170), (173, 174), (180, 180),
    (182, 183), (186, 203), (205, 210), (212, 212), (214, 215), (230, 234),
    (240, 240), (254, 255), (259, 259), (266, 267), (275, 278), (282, 282),
    (288, 288), (298, 299), (317, 317), (487, 487), (534, 536), (994, 999),
    (1001, 1022), (1051, 1079), (1100, 1132), (1140, 1142), (1150, 1157),
    (1200, 1248), (1300, 1338), (1340, 1395), (1400, 1458), (1500, 1503),
    (1700, 1728), (1730, 1737), (1739, 1753), (1755, 1762), (1764, 1832),
    (1898, 1913), (2000, 2005), (2138, 2138), (2202, 2202), (2250, 2250),
    (2401, 2402), (2404, 2404), (3000, 3011), (4000, 4006), (6118, 6118),
]
WINDOWS_COUNT = 683

# Rows that do not come from winerror.h as it stands: 0 is spelled NO_ERROR
# rather than ERROR_SUCCESS, and 2138, the network layer's own "no network"
# code, shares 1222's name.
WINDOWS_FIXED = {0: "NO_ERROR", 2138: "ERROR_NO_NETWORK"}

# Codes that winerror.h no longer lists: their RPC symbols were moved onto
# other codes and survive only as aliases in rpcnterr.h, which is checked so
# the spelling stays the SDK's.
WINDOWS_RETIRED = {1731: "RPC_S_SERVER_OUT_OF_MEMORY", 1776: "RPC_X_SS_CONTEXT_MISMATCH"}

WINDOWS_PREFIXES = ("ERROR_", "RPC_S_", "RPC_X_", "EPT_S_", "OR_")

WSA_RANGES = [(10004, 10004), (10009, 10009), (10014, 10014), (10022, 10022),
              (10024, 10024), (10035, 10071), (10091, 10093), (11001, 11004)]
WSA_COUNT = 49

# WSANO_ADDRESS is an alias spelled after WSANO_DATA.
WSA_PREFERRED = {11004: "WSANO_DATA"}

# Operating-system exception codes that are named.
EXCEPTION_CODES = [
    0x80000002, 0x80000003, 0x80000004, 0xC0000005, 0xC0000006, 0xC000001D,
    0xC0000025, 0xC0000026, 0xC000008C, 0xC000008D, 0xC000008E, 0xC000008F,
    0xC0000090, 0xC0000091, 0xC0000092, 0xC0000093, 0xC0000094, 0xC0000095,
    0xC0000096, 0xC00000FD,
]

DEFINE = re.compile(r"^\s*#\s*define\s+([A-Za-z_][A-Za-z0-9_]*)\s+(.*?)\s*(?:/[/*].*)?$")


def codes(ranges):
    out = []
    for lo, hi in ranges:
        out.extend(range(lo, hi + 1))
    return out


def read_defines(path):
    """Name -> replacement text of every object-like #define, in file order."""
    defines = {}
    with open(path, encoding="latin-1") as f:
        for line in f:
            m = DEFINE.match(line)
            if m and not line.split("define", 1)[1].lstrip().startswith(m.group(1) + "("):
                defines.setdefault(m.group(1), m.group(2))
    return defines


def evaluate(text, defines, depth=0):
    """Integer value of a define's text, or None when it is not a plain integer
    expression (a typed HRESULT, a string, a type name)."""
    if depth > 8:
        return None
    text = text.strip()
    m = re.fullmatch(r"__MSABI_LONG\((.*)\)", text)
    if m:
        return evaluate(m.group(1), defines, depth + 1)
    m = re.fullmatch(r"\((.*)\)", text)
    if m:
        return evaluate(m.group(1), defines, depth + 1)
    m = re.fullmatch(r"\((?:DWORD|NTSTATUS|LONG)\)\s*(.*)", text)
    if m:
        return evaluate(m.group(1), defines, depth + 1)
    if text in defines:
        return evaluate(defines[text], defines, depth + 1)
    m = re.fullmatch(r"(-?)\s*(0[xX][0-9A-Fa-f]+|\d+)[lLuU]*", text)
    if m:
        value = int(m.group(2), 0)
        return -value if m.group(1) else value
    m = re.fullmatch(r"([A-Za-z_]\w*)\s*\+\s*(\d+)", text)
    if m and m.group(1) in defines:
        base = evaluate(defines[m.group(1)], defines, depth + 1)
        return None if base is None else base + int(m.group(2))
    return None


def symbols_by_code(defines, accept):
    """Code -> list of accepted symbol names, in header order."""
    table = {}
    for name, text in defines.items():
        if not accept(name):
            continue
        value = evaluate(text, defines)
        if value is not None:
            table.setdefault(value, []).append(name)
    return table


def pick(code, names, preferred, what):
    if code in preferred:
        if preferred[code] not in names:
            sys.exit(f"{what} {code}: preferred name {preferred[code]} not among {names}")
        return preferred[code]
    if len(names) > 1:
        sys.exit(f"{what} {code}: several symbols {names}; choose one in the script")
    return names[0]


def windows_table(sdk):
    defines = read_defines(os.path.join(sdk, "winerror.h"))
    found = symbols_by_code(defines, lambda n: n.startswith(WINDOWS_PREFIXES))
    # The file-expansion library's codes, renamed into the ERROR_ family.
    lz = read_defines(os.path.join(sdk, "lzexpand.h"))
    for name, text in lz.items():
        if name.startswith("LZERROR_"):
            value = evaluate(text, lz)
            if value is not None:
                found.setdefault(value, []).append("ERROR_" + name[len("LZERROR_"):])
    aliases = read_defines(os.path.join(sdk, "rpcnterr.h"))
    for code, name in WINDOWS_RETIRED.items():
        if name not in aliases:
            sys.exit(f"system error {code}: {name} not in rpcnterr.h")
        if code in found:
            sys.exit(f"system error {code}: now defined as {found[code]}; drop it from the retired rows")
    rows = []
    for code in codes(WINDOWS_RANGES):
        if code in WINDOWS_FIXED:
            rows.append((code, WINDOWS_FIXED[code]))
        elif code in WINDOWS_RETIRED:
            rows.append((code, WINDOWS_RETIRED[code]))
        elif code in found:
            rows.append((code, pick(code, found[code], {}, "system error")))
        else:
            sys.exit(f"system error {code}: no symbol in the headers")
    if len(rows) != WINDOWS_COUNT:
        sys.exit(f"system error table has {len(rows)} rows, expected {WINDOWS_COUNT}")
    return rows


def wsa_table(sdk):
    defines = read_defines(os.path.join(sdk, "psdk_inc", "_wsa_errnos.h"))
    found = symbols_by_code(defines, lambda n: n.startswith("WSA") and n != "WSABASEERR")
    rows = []
    for code in codes(WSA_RANGES):
        if code not in found:
            sys.exit(f"winsock error {code}: no symbol in the headers")
        rows.append((code, pick(code, found[code], WSA_PREFERRED, "winsock error")))
    if len(rows) != WSA_COUNT:
        sys.exit(f"winsock table has {len(rows)} rows, expected {WSA_COUNT}")
    return rows


def exception_table(sdk):
    defines = read_defines(os.path.join(sdk, "ntstatus.h"))
    base = read_defines(os.path.join(sdk, "minwinbase.h"))
    found = {}
    for name, text in base.items():
        if name.startswith("EXCEPTION_") and text.startswith("STATUS_"):
            value = evaluate(text, defines)
            if value is not None:
                found.setdefault(value, []).append(name[len("EXCEPTION_"):])
    rows = []
    for code in EXCEPTION_CODES:
        if code not in found:
            sys.exit(f"exception {code:#x}: no symbol in the headers")
        rows.append((code, pick(code, found[code], {}, "exception")))
    return rows


def emit(out, windows, wsa, exceptions):
    for rows in (windows, wsa, exceptions):
        keys = [code for code, _ in rows]
        if keys != sorted(set(keys)):
            sys.exit("table codes are not strictly ascending")
    lines = [
        "// Generated by tools/gen_error_names.py from the Windows SDK headers",
        "// (winerror.h, lzexpand.h, rpcnterr.h, psdk_inc/_wsa_errnos.h, minwinbase.h,",
        "// ntstatus.h).  Do not edit.",
        "// Each table is sorted by code.",
        "",
        "static constexpr ErrorName kWindowsErrorNames[] = {",
    ]
    lines += [f"    {{{code}, \"{name}\"}}," for code, name in windows]
    lines += ["};", "", "static constexpr ErrorName kWsaErrorNames[] = {"]
    lines += [f"    {{{code}, \"{name}\"}}," for code, name in wsa]
    lines += ["};", "", "static constexpr ExceptionName kExceptionNames[] = {"]
    lines += [f"    {{0x{code:08X}u, \"{name}\"}}," for code, name in exceptions]
    lines += ["};", ""]
    with open(out, "w", encoding="ascii", newline="\n") as f:
        f.write("\n".join(lines))


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--sdk", default="/usr/share/mingw-w64/include")
    parser.add_argument("--out", default=os.path.join(here, "..", "include", "utils",
                                                      "error_names_table.inc"))
    args = parser.parse_args()
    emit(args.out, windows_table(args.sdk), wsa_table(args.sdk), exception_table(args.sdk))


if __name__ == "__main__":
    main()

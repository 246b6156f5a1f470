#!/usr/bin/env python3
"""Generate include/tvx/store/tvx_conf_keys.h, the configuration-key vocabulary.

Usage: tools/gen_conf_keys.py [DOCUMENT.md] [--header HEADER] [--check] [-o OUTPUT]

To add a key that a reader needs outside the vocabulary's lists, append it to
EXTRA_KEYS in this script, under its reader, and run the script without
arguments: the lists are then read back from the header in the tree, the
header is written again with the new constant, and nothing else changes.

Without DOCUMENT.md the lists (entries, readers, constants, file names) are
read back from HEADER, by default the header in the tree; their names must
still follow the naming rules and give the collisions the header states, or
nothing is written.  Keys of EXTRA_KEYS come from this script, never from the
header, so a key removed here leaves the header too.

DOCUMENT.md is the design text that lists the configuration-key vocabulary
and the configuration cache's file names, for when the lists themselves
change.  The generator reads the two lists, derives each constant's name, and
refuses to write anything when a count, a unit tally, a naming example or a
collision stated next to the lists does not match what the lists themselves
give: a miscounted or mistyped list must never turn silently into a wrong
header.

--check compares the header it would write with OUTPUT and fails when they
differ, without writing.
"""

import argparse
import collections
import os
import re
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
DEFAULT_OUTPUT = os.path.normpath(os.path.join(HERE, "..", "include", "tvx", "store", "tvx_conf_keys.h"))

ALTERNATION_PLACEHOLDER = "the alternation given under Algorithms"


class ListError(Exception):
    pass


def fail(message):
    raise ListError(message)


def expect(what, stated, found):
    if stated != found:
        fail(f"{what}: the text states {stated}, the lists give {found}")


# ---------------------------------------------------------------------------
# Reading the document


def section(text, title):
    """Body of the level-one heading whose title is `title`."""
    m = re.search(r"^# [^\n]*?: " + re.escape(title) + r"\n(.*?)(?=^# )", text,
                  re.M | re.S)
    if not m:
        fail(f'no heading "{title}" in the document')
    return m.group(1)


def quoted(text):
    return re.findall(r'"([^"]*)"', text)


def parse_string_list(text, where):
    """A list such as '"a", "b", the alternation ..., "c".' -> items."""
    token = re.compile(r'"([^"]*)"|' + re.escape(ALTERNATION_PLACEHOLDER))
    return [m.group(1) for m in separated(text, token, ", ", ".", where)]


def separated(text, token, separator, end, where):
    """The matches of `token` from the start of `text`, one `separator`
    between each two, up to `end`, which closes the text."""
    matches, pos = [], 0
    while True:
        m = token.match(text, pos)
        if not m:
            fail(f"{where}: cannot read {text!r} at: {text[pos:pos + 40]!r}")
        matches.append(m)
        pos = m.end()
        if text[pos:] == end:
            return matches
        if not text.startswith(separator, pos):
            fail(f"{where}: expected {separator!r} at: {text[pos:pos + 40]!r}")
        pos += len(separator)


def read_key_group(body):
    """Blocks of the key group: (first, last, reader text, strings)."""
    start = body.index("The key group, in its fixed order")
    lines = body[start:].split("\n")[1:]
    item = re.compile(r"^(\d+)\. Entr(?:y|ies) (\d+)(?: to (\d+) \((\d+)\))?, (.*?): (\".*)$")
    blocks, next_entry = [], 1
    for number, line in enumerate(lines, 1):
        if not re.match(r"^\d+\. ", line):
            break
        m = item.match(line)
        if not m or int(m.group(1)) != number:
            fail(f"key group: unreadable block {number}: {line[:80]!r}")
        first = int(m.group(2))
        last = int(m.group(3) or first)
        stated = int(m.group(4) or 1)
        strings = parse_string_list(m.group(6), f"key group block {number}")
        expect(f"first entry of block {number}", next_entry, first)
        expect(f"entries {first} to {last}", stated, last - first + 1)
        expect(f"strings listed in block {number}", stated, len(strings))
        blocks.append((first, last, m.group(5), strings))
        next_entry = last + 1
    if not blocks:
        fail("key group: no blocks found")
    return blocks


def read_alternations(body):
    """Entry number -> list of the joined patterns (without the separators)."""
    joins = {}
    for m in re.finditer(r"^- the alternation at entry (\d+) is (.*);?$", body, re.M):
        tokens = quoted(m.group(2))
        if len(tokens) < 3 or any(t != "|" for t in tokens[1::2]) \
                or "|" in tokens[0::2]:
            fail(f"alternation at entry {m.group(1)}: patterns and '|' do not alternate")
        joins[int(m.group(1))] = tokens[0::2]
    if not joins:
        fail("no alternations found")
    return joins


def read_file_group(body):
    rows = re.findall(r"^\| (\d+) \| ([^|]*?) \| ([^|]*?) \|$", body, re.M)
    entries = []
    for order, value, built in rows:
        expect("file-group order", len(entries) + 1, int(order))
        segments = []
        for item in re.split(r", | and | followed by ", built):
            lit = re.fullmatch(r'(?:the literal )?"([^"]*)"', item)
            ref = re.fullmatch(r"entry (\d+)", item)
            if lit:
                segments.append(lit.group(1))
            elif ref:
                index = int(ref.group(1))
                if not 1 <= index <= len(entries):
                    fail(f"file entry {order} is built from later entry {index}")
                segments.append(index)
            else:
                fail(f"file entry {order}: cannot read how it is built: {built!r}")
        joined = "".join(p if isinstance(p, str) else entries[p - 1][0] for p in segments)
        expect(f"file entry {order} built from its segments", value, joined)
        entries.append((value, segments))
    m = re.search(r"File-name group: (\d+) immutable", body)
    if not m:
        fail("the number of file and directory names is not stated")
    expect("file and directory names", int(m.group(1)), len(entries))
    return entries


# ---------------------------------------------------------------------------
# Kinds, units and names


def kind_of(s, prefixes, letter_sets):
    if s in letter_sets:
        return "letter set"
    if s in prefixes:
        return "prefix"
    if "%d" in s:
        return "format"
    if re.search(r"[\\^$()|]", s):
        return "regex"
    return "plain"


def unit_of(s):
    if "__" not in s:
        return None
    return s.rsplit("__", 1)[1].rstrip("$")


def base_name(s, kind):
    t = s.replace("%d", "N")
    t = re.sub(r"\(\\d\+?\)|\\d\+?", "N", t)
    t = t.replace("(.*)", "X").replace("|", "_OR_")
    t = re.sub(r"[\^$()?]", "", t)
    if kind == "file":
        if t.startswith("../"):
            t = "UP_" + t[3:]
        elif t.startswith("/"):
            t = t[1:]
        t = t.replace("/", "_")
    else:
        t = t.replace("/", "_PER_")
    t = t.replace("%", "PCT").replace(".", "_").replace("-", "_")
    t = re.sub(r"_+", "_", t).upper()
    # An underscore and a capital begin a name the language reserves.
    if t.startswith("_"):
        t = "SEP" + t
    prefix = {"regex": "RE_", "format": "FMT_", "file": "FILE_"}.get(kind, "")
    return prefix + t


# ---------------------------------------------------------------------------
# Building the model


class Constant:
    def __init__(self, name, value, kind, segments=None):
        self.name, self.value, self.kind, self.segments = name, value, kind, segments


def build(text):
    vocab = section(text, "Configuration-key vocabulary")
    cache = section(text, "Configuration cache")

    blocks = read_key_group(vocab)
    joins = read_alternations(vocab)

    # Entries in order, with the alternations written out.
    entries = []
    for first, _last, _reader, strings in blocks:
        for offset, s in enumerate(strings):
            number = first + offset
            if s is None:
                if number not in joins:
                    fail(f"entry {number} names an alternation that is not given")
                s = "|".join(joins[number])
            elif number in joins:
                fail(f"entry {number} has an alternation and a literal")
            entries.append(s)
    if sorted(n for n, _ in enumerate(entries, 1) if n in joins) != sorted(joins):
        fail("an alternation is given for an entry outside the key group")

    m = re.search(r"The key group has (\d+) entries in a fixed order, holding (\d+) distinct strings",
                  vocab)
    if not m:
        fail("the size of the key group is not stated")
    expect("key-group entries", int(m.group(1)), len(entries))
    distinct = list(dict.fromkeys(entries))
    expect("distinct key-group strings", int(m.group(2)), len(distinct))

    # Kinds.
    kind_rows = {r[0]: (int(r[1]), r[2]) for r in
                 re.findall(r"^\| ([a-z -]+) \| (\d+) \| (.*) \|$", vocab, re.M)}
    wanted = {"plain section and key names": "plain", "regular expressions": "regex",
              "formats": "format", "name prefixes": "prefix", "letter sets": "letter set"}
    if set(kind_rows) != set(wanted):
        fail(f"kinds of strings: expected rows {sorted(wanted)}, found {sorted(kind_rows)}")
    prefixes = set(quoted(kind_rows["name prefixes"][1]))
    letter_sets = set(quoted(kind_rows["letter sets"][1]))
    kinds = {s: kind_of(s, prefixes, letter_sets) for s in distinct}
    tally = collections.Counter(kinds.values())
    for row, kind in wanted.items():
        expect(f"distinct strings of kind '{row}'", kind_rows[row][0], tally[kind])
    examples = re.search(r"\((.*)\)", kind_rows["plain section and key names"][1])
    for s in quoted(examples.group(1) if examples else ""):
        if kinds.get(s) != "plain":
            fail(f'"{s}" is given as a plain name but is not one in the lists')
    m = re.search(r"two of them are alternations of three patterns each", vocab)
    alternations = [s for s in distinct if "|" in s]
    if not m or len(alternations) != 2 or any(len(s.split("|")) != 3 for s in alternations):
        fail("the lists do not hold exactly two alternations of three patterns each")

    # Units.
    m = re.search(r"(\d+) distinct strings carry a unit \((\d+) plain names, (\d+) patterns, "
                  r"(\d+) formats\)", vocab)
    if not m:
        fail("the unit tally is not stated")
    with_unit = [s for s in distinct if unit_of(s)]
    expect("distinct strings with a unit", int(m.group(1)), len(with_unit))
    by_kind = collections.Counter(kinds[s] for s in with_unit)
    expect("plain names with a unit", int(m.group(2)), by_kind["plain"])
    expect("patterns with a unit", int(m.group(3)), by_kind["regex"])
    expect("formats with a unit", int(m.group(4)), by_kind["format"])
    expect("other strings with a unit", 0,
           sum(n for k, n in by_kind.items() if k not in ("plain", "regex", "format")))
    m = re.search(r"The units, with the number of distinct strings that use each: (.*?)\. ",
                  vocab)
    if not m:
        fail("the units are not listed")
    stated_units = {u: int(n) for u, n in re.findall(r'"([^"]+)" (\d+)', m.group(1))}
    expect("units and their counts", stated_units,
           dict(collections.Counter(unit_of(s) for s in with_unit)))

    # Files.
    files = read_file_group(cache)

    # Names, in the order of the lists; a later string with a taken name gets _2.
    constants, by_name, by_value, collisions = [], {}, {}, []

    def add(value, kind, segments=None):
        name = base_name(value, kind)
        if name in by_name:
            collisions.append((value, by_name[name].value))
            name += "_2"
            if name in by_name:
                fail(f'"{value}": {name} is taken as well')
        if not re.fullmatch(r"[A-Z_][A-Z0-9_]*", name):
            fail(f'"{value}" gives {name}, not an identifier')
        c = Constant(name, value, kind, segments)
        constants.append(c)
        by_name[name] = c
        return c

    for s in distinct:
        segments = None
        if "|" in s:
            segments = []
            for p in s.split("|"):
                if p not in by_value:
                    fail(f'alternation member "{p}" is not an earlier entry')
                segments.append(by_value[p])
        by_value[s] = add(s, kinds[s], segments)
    file_constants = []
    for value, segments in files:
        refs = [p if isinstance(p, str) else file_constants[p - 1] for p in segments]
        file_constants.append(add(value, "file", refs))

    # Stated collisions, in order.
    m = re.search(r"the one that comes later in the order of the lists takes the ending _2\. "
                  r"This happens (\w+) times: (.*?)\.\n", vocab)
    if not m:
        fail("the name collisions are not stated")
    pairs = re.findall(r'"([^"]*)" \(after "([^"]*)"\)', m.group(2))
    file_pair = re.search(r'and the file names "([^"]*)" and "([^"]*)" \(after "([^"]*)" '
                          r'and "([^"]*)"\)', m.group(2))
    if file_pair:
        pairs += [(file_pair.group(1), file_pair.group(3)),
                  (file_pair.group(2), file_pair.group(4))]
    words = {"one": 1, "two": 2, "three": 3, "four": 4, "five": 5, "six": 6, "seven": 7}
    expect("number of name collisions", words.get(m.group(1), m.group(1)), len(collisions))
    expect("name collisions", sorted(pairs), sorted(collisions))

    # Naming examples.
    m = re.search(r"^So (.*)\.$", vocab, re.M)
    examples = re.findall(r'"([^"]*)" is `([A-Z0-9_]+)`', m.group(1) if m else "")
    if not examples:
        fail("no naming examples found")
    for value, name in examples:
        found = [c.name for c in constants if c.value == value and c.kind != "file"]
        expect(f'name of "{value}"', [name], found)

    # The total, and the figures of the overview of the document.
    m = re.search(r"exactly (\d+) distinct key strings and (\d+) constants together with the "
                  r"(\d+) file and directory names", vocab)
    if not m:
        fail("the total number of constants is not stated")
    expect("distinct key strings (total)", int(m.group(1)), len(distinct))
    expect("constants", int(m.group(2)), len(constants))
    expect("file and directory names (total)", int(m.group(3)), len(files))
    m = re.search(r"(\d+) entries in a fixed order holding (\d+) distinct section names, key "
                  r"names, name patterns and name formats, plus (\d+) file and directory names",
                  text)
    if m:
        expect("key-group entries (overview)", int(m.group(1)), len(entries))
        expect("distinct key strings (overview)", int(m.group(2)), len(distinct))
        expect("file and directory names (overview)", int(m.group(3)), len(files))

    ranges = [(first, last, reader_comment(reader)) for first, last, reader, _ in blocks]
    return entries, ranges, constants, by_value, file_constants, collisions


# ---------------------------------------------------------------------------
# Reading the lists back from a header this script wrote


CONSTANT_LINE = re.compile(r"^inline const std::string ([A-Z_][A-Z0-9_]*) = (.*);$")
LITERAL = r'"(?:[^"\\]|\\.)*"'


def from_literal(token):
    return re.sub(r"\\(.)", r"\1", token[1:-1])


def expression_parts(expr, where):
    """`NAME + "text" + ...` -> list of names and texts, in order."""
    token = re.compile(LITERAL + r"|[A-Z_][A-Z0-9_]*")
    return [("text", from_literal(m.group(0))) if m.group(0).startswith('"') else ("name", m.group(0))
            for m in separated(expr, token, " + ", "", where)]


def build_from_header(text):
    """The model build() gives, taken from a header render() wrote."""
    body_start = text.find("namespace conf_keys {\n")
    array_start = text.find("// Every entry of the key vocabulary")
    if body_start < 0 or array_start < body_start:
        fail("not a header written by this script")
    stated_collisions = re.findall(r'^//  [A-Z0-9_]+ is "(.*)" \(after "(.*)"\)\.$',
                                   text[:body_start], re.M)

    # The body: each block's reader comment and the constants it defines,
    # the extra keys (skipped) and the file names.
    blocks, constants, files = [], [], []
    by_name = {}
    section, comment = None, None
    for number, line in enumerate(text[body_start:array_start].split("\n")[1:], 1):
        where = f"header body line {number}"
        if comment is not None:
            if line.startswith("// ") and line != "// (defined above)":
                comment.append(line[3:])
                continue
            joined = " ".join(comment)
            m = re.fullmatch(r"Entr(?:y (\d+)|ies (\d+) to (\d+)), (.*)\.", joined)
            if not m:
                fail(f"{where}: unreadable block comment {joined[:60]!r}")
            first = int(m.group(1) or m.group(2))
            blocks.append((first, int(m.group(3) or first), m.group(4)))
            comment = None
        if line.startswith("// Entry ") or line.startswith("// Entries "):
            comment, section = [line[3:]], "lists"
        elif line.startswith("// Keys read by "):
            section = "extra"
        elif line == "// File extensions, configuration-file names and directories.":
            section = "files"
        elif line in ("", "// (defined above)", "} // namespace conf_keys"):
            continue
        elif m := CONSTANT_LINE.match(line):
            name, expr = m.groups()
            if section == "extra":
                continue
            if section is None or name in by_name:
                fail(f"{where}: {name} outside a block or defined twice")
            parts = expression_parts(expr, where)
            for kind, value in parts:
                if kind == "name" and value not in by_name:
                    fail(f"{where}: {name} is built from {value}, which is not defined above")
            if section == "lists":
                if len(parts) == 1 and parts[0][0] == "text":
                    c = Constant(name, parts[0][1], None)
                else:
                    if parts[1::2] != [("text", "|")] * (len(parts) // 2) or \
                            any(k != "name" for k, _ in parts[0::2]):
                        fail(f"{where}: {name} is neither a text nor an alternation")
                    segments = [by_name[v] for _, v in parts[0::2]]
                    c = Constant(name, "|".join(s.value for s in segments), None, segments)
                constants.append(c)
            else:
                segments = [v if k == "text" else by_name[v] for k, v in parts]
                c = Constant(name, "".join(s if isinstance(s, str) else s.value
                                           for s in segments), "file", segments)
                files.append(c)
            by_name[name] = c
        else:
            fail(f"{where}: unexpected line {line[:60]!r}")

    # The entries in order, and the spans they are listed under.
    m = re.search(r"key_entries\{\n(.*?)^\};", text[array_start:], re.M | re.S)
    if not m:
        fail("no key_entries array")
    entries, spans = [], []
    by_value = {c.value: c for c in constants}
    for line in m.group(1).split("\n"):
        span = re.fullmatch(r"    // (\d+)(?: to (\d+))?", line)
        if span:
            spans.append((int(span.group(1)), int(span.group(2) or span.group(1))))
            continue
        for name in re.findall(r"&([A-Z0-9_]+),", line):
            c = by_name.get(name)
            if c is None or c.kind == "file":
                fail(f"key entry {len(entries) + 1}: {name} is not a key constant")
            entries.append(c.value)
    if spans != [(first, last) for first, last, _ in blocks]:
        fail("the spans of key_entries and the blocks of the body differ")
    if spans and spans[-1][1] != len(entries):
        fail(f"key_entries holds {len(entries)} entries, the spans {spans[-1][1]}")
    if [c.value for c in constants] != list(dict.fromkeys(entries)):
        fail("the key constants are not the entries' strings in order of first use")

    # Every name again by the rules: a header edited by hand fails here.
    taken, collisions = {}, []
    for c in constants + files:
        if c.kind is None:
            c.kind = kind_of(c.value, set(), set())
        name = base_name(c.value, c.kind)
        if name in taken:
            collisions.append((c.value, taken[name].value))
            name += "_2"
        if name != c.name:
            fail(f'"{c.value}" is {c.name} in the header, the naming rules give {name}')
        taken[name] = c
    expect("name collisions", stated_collisions, collisions)

    return entries, blocks, constants + files, by_value, files, collisions


# ---------------------------------------------------------------------------
# Writing the header


def cxx_literal(s):
    return '"' + s.replace("\\", "\\\\").replace('"', '\\"') + '"'


def reader_comment(reader):
    # Cross-references to other chapters mean nothing in the code.
    def keep_aside(m):
        return "; " + m.group(1) if m.group(1) else ""
    return re.sub(r" \((?:subsystem|[A-Z][a-z]+) [\d.]+(?:; ([^)]*))?\)", keep_aside, reader)


def wrap(items, indent, width=100):
    lines, line = [], indent
    for item in items:
        if len(line) + len(item) + 1 > width and line.strip():
            lines.append(line.rstrip())
            line = indent
        line += item + " "
    if line.strip():
        lines.append(line.rstrip())
    return lines


HEADER_TOP = """\
// Generated by tools/gen_conf_keys.py; do not edit by hand, edit the lists it
// reads and run it again.
#ifndef TVX_TVX_CONF_KEYS_H
#define TVX_TVX_CONF_KEYS_H

#include <array>
#include <string>

// The configuration vocabulary: every section name, key name, key pattern and
// name format that configuration readers use, and the names of the
// configuration files and directories.  Readers take names from here instead
// of repeating literals, so a misspelt key is a compile error rather than a
// key that is never found and silently yields its default.
//
// A string used by several readers is one constant.  Physical units belong to
// the key, after a double underscore ("sampling_rate__Hz"); letter case
// matters ("ENABLED" and "enabled" are different keys).
//
// The constants are inline so that every translation unit including this
// header has them constructed before its own static objects.
//
// A constant's name is derived from its text:
//  1. "%d" becomes N; "\\d", with a "+" after it and brackets around it,
//     becomes N.
//  2. "(.*)" becomes X and "|" becomes _OR_; "^", "$", "(", ")" and "?" are
//     dropped.
//  3. In file and directory names a leading "../" becomes UP_, a leading "/"
//     is dropped and any other "/" becomes "_"; elsewhere "/" becomes _PER_.
//  4. "%" becomes PCT; "." and "-" become "_".
//  5. Runs of "_" merge into one; letters become capitals; a name that
//     would begin with "_" (the language reserves it) begins with SEP_.
//  6. Regular expressions take the prefix RE_, formats FMT_, file and
//     directory names FILE_.
//  7. When two strings give the same name, the later one takes the ending _2.
// So "sampling_rate__Hz" is SAMPLING_RATE_HZ, "^lane(\\d)_cf(\\d+)$" is
// RE_LANEN_CFN, "lane%d_cf%d" is FMT_LANEN_CFN and "max_speed__m/s" is
// MAX_SPEED_M_PER_S.
"""


# Keys that cores read beside the vocabulary's lists, by reader, named by the
# same rules after everything the lists give.
EXTRA_KEYS = [
    ('the core "autosplit"', ["dt__min", "n", "dV__mV", "smooth", "percentiles"]),
]


def extra_constants(constants):
    taken = {c.name for c in constants}
    values = {c.value for c in constants if c.kind != "file"}
    groups = []
    for reader, strings in EXTRA_KEYS:
        group = []
        for value in strings:
            if value in values:
                fail(f'extra key "{value}" is in the lists already')
            name = base_name(value, "plain")
            if name in taken:
                name += "_2"
            if name in taken or not re.fullmatch(r"[A-Z][A-Z0-9_]*", name):
                fail(f'extra key "{value}" gives {name}, taken or not an identifier')
            taken.add(name)
            values.add(value)
            group.append(Constant(name, value, "plain"))
        groups.append((reader, group))
    return groups


def render(entries, ranges, constants, by_value, file_constants, collisions):
    name_of = {c.value: c.name for c in constants if c.kind != "file"}
    out = [HEADER_TOP]
    out.append("// The endings _2 resolve these collisions:")
    for later, earlier in collisions:
        c = next(c for c in constants if c.value == later and c.name.endswith("_2"))
        out.append(f'//  {c.name} is "{later}" (after "{earlier}").')
    out.append("")
    out.append("namespace conf_keys {")
    out.append("")

    defined = set()
    for first, last, reader in ranges:
        new = [s for s in entries[first - 1:last] if s not in defined]
        span = f"Entry {first}" if first == last else f"Entries {first} to {last}"
        out += wrap(f"{span}, {reader}.".split(" "), "// ", 80)
        if not new:
            out.append("// (defined above)")
        for s in dict.fromkeys(new):
            c = by_value[s]
            if c.segments:
                expr = ' + "|" + '.join(p.name for p in c.segments)
            else:
                expr = cxx_literal(s)
            out.append(f"inline const std::string {c.name} = {expr};")
            defined.add(s)
        out.append("")

    for reader, group in extra_constants(constants):
        out.append(f"// Keys read by {reader} outside the lists above.")
        for c in group:
            out.append(f"inline const std::string {c.name} = {cxx_literal(c.value)};")
        out.append("")

    out.append("// File extensions, configuration-file names and directories.")
    for c in file_constants:
        if all(isinstance(p, str) for p in c.segments):
            expr = cxx_literal(c.value)
        else:
            expr = " + ".join(p.name if isinstance(p, Constant) else cxx_literal(p)
                              for p in c.segments)
        out.append(f"inline const std::string {c.name} = {expr};")
    out.append("")

    out.append("// Every entry of the key vocabulary in its fixed order: each reader's")
    out.append("// names in turn, so a string several readers use appears once per reader.")
    out.append(f"inline constexpr std::array<const std::string*, {len(entries)}> key_entries{{")
    for first, last, _reader in ranges:
        span = f"{first}" if first == last else f"{first} to {last}"
        out.append(f"    // {span}")
        out += wrap([f"&{name_of[s]}," for s in entries[first - 1:last]], "    ")
    out.append("};")
    out.append("")
    out.append("// The file and directory names in their fixed order.")
    out.append(f"inline constexpr std::array<const std::string*, {len(file_constants)}> "
               "file_entries{")
    out += wrap([f"&{c.name}," for c in file_constants], "    ")
    out.append("};")
    out.append("")
    out.append("} // namespace conf_keys")
    out.append("")
    out.append("#endif")
    return "\n".join(out) + "\n"


def main(argv):
    # The docstring without its usage line, which argparse writes itself.
    parts = __doc__.split("\n\n")
    parser = argparse.ArgumentParser(description="\n\n".join(parts[:1] + parts[2:]),
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("document", nargs="?",
                        help="design text holding the two lists; without it the lists are "
                             "read back from HEADER")
    parser.add_argument("--header", default=DEFAULT_OUTPUT,
                        help="header to read the lists back from (default: the one in the tree)")
    parser.add_argument("-o", "--output", default=DEFAULT_OUTPUT,
                        help="header to write (default: the one in the tree)")
    parser.add_argument("--check", action="store_true",
                        help="fail if OUTPUT differs from what would be generated")
    args = parser.parse_args(argv)

    source = args.document or args.header
    try:
        with open(source, encoding="utf-8") as f:
            text = f.read()
    except OSError as e:
        print(f"gen_conf_keys: {e}", file=sys.stderr)
        return 1
    try:
        model = build(text) if args.document else build_from_header(text)
        header = render(*model)
    except ListError as e:
        print(f"gen_conf_keys: {e}", file=sys.stderr)
        return 1
    entries, _ranges, constants, _by_value, files, collisions = model
    summary = (f"{len(entries)} entries, {len(set(entries))} distinct key strings, "
               f"{len(files)} file and directory names, {len(constants)} constants, "
               f"{len(collisions)} collisions")

    if args.check:
        try:
            with open(args.output, encoding="utf-8") as f:
                current = f.read()
        except OSError as e:
            print(f"gen_conf_keys: {e}", file=sys.stderr)
            return 1
        if current != header:
            print(f"gen_conf_keys: {args.output} is out of date", file=sys.stderr)
            return 1
        print(f"gen_conf_keys: {args.output} is current ({summary})")
        return 0

    tmp = args.output + ".tmp"
    with open(tmp, "w", encoding="utf-8") as f:
        f.write(header)
    os.replace(tmp, args.output)
    print(f"gen_conf_keys: wrote {args.output} ({summary})")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))

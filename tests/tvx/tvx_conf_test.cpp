/*
 * Tests TVX_Conf, a store of string values by section and key. It checks how lines are parsed and
 * how they are written back in byte order. It covers the throwing and defaulted getters with their
 * error texts, the list and set getters, the setters, and "section:key=value" contents lines. It
 * also covers merging, the change callback and the unread flag, which copying, assignment, reading
 * and marshalling treat differently. Marshalled payloads are checked byte for byte and across old
 * versions, and files are read and written through TVX_FS. Small helpers build objects from lines,
 * dump a payload's bytes and run an object through marshal and demarshal.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/thrown.h"
#include "test_files.h"
#include "tvx/store/tvx_conf.h"
#include "tvx/store/tvx_fs.h"
#include "tvx/objects/tvx_marshal_demarshal.h"
#include "tvx/objects/tvx_object_factory.h"
#include "tvx/objects/tvx_packed_object.h"

namespace tvx_conf_test {

namespace {

using Lines = std::vector<std::string>;

// Calling object_lines with an argument parses the lines into a fresh object, which is returned by
// value.
TVX_Conf parsed(const Lines& lines)
{
    TVX_Conf c;
    c.object_lines(lines);
    return c;
}

// The bytes of a payload that starts with the unread flag; the three bytes
// of alignment padding after it are left open by the stream and masked.
std::string bytes_of(const ACE_OutputCDR& out)
{
    std::string b;
    // The output stream may span a chain of message blocks, so each block's readable bytes are
    // appended in turn.
    for (const ACE_Message_Block* mb = out.begin(); mb; mb = mb->cont())
        b.append(mb->rd_ptr(), mb->length());
    for (std::size_t i = 1; i < 4 && i < b.size(); ++i)
        b[i] = 0;
    return b;
}

// Marshals c and demarshals the result into a new object at the given version, by default 50, the
// version the factory reports.
TVX_Conf remarshalled(const TVX_Conf& c, const unsigned& version = 50)
{
    TVX_OutputCDR out;
    EXPECT_TRUE(c.marshal(out));
    TVX_InputCDR in(out);
    TVX_Conf back;
    back.demarshal(in, version, false);
    return back;
}

// --- file format -----------------------------------------------------------------

TEST(ConfFormat, SectionLinesAndIgnoredLines)
{
    // "x=1" before any section and "y=2" after "[]" both vanish; "[a] " with a trailing blank is
    // no section line, so z=3 stays in a.
    const TVX_Conf c = parsed({"x=1", "[a]", "k=v", "[a] ", "z=3", "[]", "y=2"});
    EXPECT_EQ(c.contents(), (Lines{"a:k=v", "a:z=3"}));

    // "[" alone and "[x" are no section lines; blank lines and lines without
    // "=" are dropped; "#" starts no comment.
    const TVX_Conf d = parsed({"[s]", "[", "", "   ", "\t", "no equals", "#c=1", "[x", "; y = 2"});
    // "#c=1" is kept with the key "#c", and "; y = 2" splits into key "; y " and value " 2".
    EXPECT_EQ(d.contents(), (Lines{"s:#c=1", "s:; y = 2"}));
    EXPECT_TRUE(d.has("s", "; y "));
    EXPECT_EQ(d.getString("s", "; y "), " 2");

    // A section line may hold blanks and "=".
    const TVX_Conf e = parsed({"[a b=c]", "k=v"});
    EXPECT_EQ(e.sections(), std::set<std::string>{"a b=c"});
}

TEST(ConfFormat, SplitAtTheFirstEqualsNothingTrimmed)
{
    // Lines split at the first "=" only; the empty key is accepted here, although set refuses an
    // empty key.
    const TVX_Conf c = parsed({"[s]", "k=a=b", "=v", "e=", " key = value ", "K=upper"});
    EXPECT_EQ(c.getString("s", "k"), "a=b");
    EXPECT_EQ(c.getString("s", ""), "v");
    EXPECT_EQ(c.getString("s", "e"), "");
    EXPECT_EQ(c.getString("s", " key "), " value ");
    EXPECT_FALSE(c.has("s", "key"));
    // Keys come back in byte order: "" before " key " before "K" before "e" and "k".
    EXPECT_EQ(c.keys("s"), (std::set<std::string>{"", " key ", "K", "e", "k"}));
}

TEST(ConfFormat, RepeatedSectionsContinueAndTheLastKeyWins)
{
    // The second [a] adds to the first section, and k=4 replaces k=1.
    const TVX_Conf c = parsed({"[a]", "k=1", "[b]", "m=2", "[a]", "n=3", "k=4"});
    EXPECT_EQ(c.contents(), (Lines{"a:k=4", "a:n=3", "b:m=2"}));
}

TEST(ConfFormat, WritingFormat)
{
    // An empty object writes no lines at all.
    EXPECT_TRUE(TVX_Conf().object_lines().empty());
    // A section without keys leaves nothing behind.
    EXPECT_EQ(parsed({"[a]", "k=v", "[b]"}).object_lines(), (Lines{"[a]", "k=v", ""}));
    // Byte order: upper case before lower case.
    const TVX_Conf c = parsed({"[b]", "z=1", "a=", "[B]", "x=y=z", "[a]", "Q=q"});
    // Each section is written as "[name]", its keys in byte order, then a blank line.
    EXPECT_EQ(c.object_lines(),
              (Lines{"[B]", "x=y=z", "", "[a]", "Q=q", "", "[b]", "a=", "z=1", ""}));
    EXPECT_EQ(c.sections(), (std::set<std::string>{"B", "a", "b"}));
    EXPECT_TRUE(c.keys("none").empty());
}

// --- getters ---------------------------------------------------------------------

TEST(ConfGetters, ThrowingFormsAndTheirTexts)
{
    // The texts include values that are close to valid: b3 has a leading blank, b4 is "1" and i2
    // has a trailing blank.
    const TVX_Conf c = parsed({"[s]", "str=text", "b=TRUE", "b2=False", "b3= true", "b4=1",
                               "i=-12", "i2=12 ", "u=7", "f=2.5", "f2=x"});
    EXPECT_EQ(c.getString("s", "str"), "text");
    EXPECT_TRUE(c.getBool("s", "b"));
    EXPECT_FALSE(c.getBool("s", "b2"));
    EXPECT_EQ(c.getInt("s", "i"), -12);
    EXPECT_EQ(c.getUnsigned("s", "u"), 7u);
    EXPECT_FLOAT_EQ(c.getFloat("s", "f"), 2.5f);

    // A missing key and a missing section throw the same form of text, which names the section and
    // the key.
    const std::string missing = "std::string TVX_Conf::getString(s, none)";
    const std::string no_section = "std::string TVX_Conf::getString(t, str)";
    EXPECT_EQ(thrown_text<std::invalid_argument>([&] { c.getString("s", "none"); }), missing);
    EXPECT_EQ(thrown_text<std::invalid_argument>([&] { c.getString("t", "str"); }), no_section);
    EXPECT_EQ(thrown_text<std::invalid_argument>([&] { c.getBool("s", "none"); }), missing);
    EXPECT_EQ(thrown_text<std::invalid_argument>([&] { c.getInt("s", "none"); }), missing);
    EXPECT_EQ(thrown_text<std::invalid_argument>([&] { c.getUnsigned("s", "none"); }), missing);
    EXPECT_EQ(thrown_text<std::invalid_argument>([&] { c.getFloat("s", "none"); }), missing);

    // getBool accepts "true" and "false" in any case but rejects a leading blank and "1", with a
    // text that names the key.
    for (const char* key : {"b3", "b4", "str"})
        EXPECT_EQ(thrown_text<std::invalid_argument>([&] { c.getBool("s", key); }),
                  std::string("bool TVX_Conf::getBool(s, ") + key + ")");
    // A bad number throws the conversion's own text, which carries no section or key.
    EXPECT_EQ(thrown_text<std::invalid_argument>([&] { c.getInt("s", "i2"); }),
              "int Convert::str2int(const std::string&)");
    EXPECT_EQ(thrown_text<std::invalid_argument>([&] { c.getUnsigned("s", "i"); }),
              "unsigned Convert::str2unsigned(const std::string&)");
    EXPECT_EQ(thrown_text<std::invalid_argument>([&] { c.getFloat("s", "f2"); }),
              "float Convert::str2float(const std::string&)");
}

TEST(ConfGetters, DefaultedFormsHideAbsenceAndBadText)
{
    // Each defaulted getter returns its default both for a missing entry and for text it cannot
    // convert: "yes", "12 ", "-1", "1,5" and an empty value.
    const TVX_Conf c = parsed({"[s]", "b=yes", "bt=tRuE", "i=12 ", "i2=5", "u=-1", "u2=9",
                               "f=1,5", "f2=0.25", "str="});
    EXPECT_EQ(c.getString("s", "none", "d"), "d");
    EXPECT_EQ(c.getString("s", "str", "d"), "");
    // "yes" is no bool, so the result is whichever default is passed.
    EXPECT_FALSE(c.getBool("s", "b", false));
    EXPECT_TRUE(c.getBool("s", "b", true));
    EXPECT_TRUE(c.getBool("s", "bt", false));
    // A missing section also yields the default.
    EXPECT_TRUE(c.getBool("x", "b", true));
    EXPECT_EQ(c.getInt("s", "i", 3), 3);
    EXPECT_EQ(c.getInt("s", "i2", 3), 5);
    EXPECT_EQ(c.getInt("s", "none", -3), -3);
    EXPECT_EQ(c.getUnsigned("s", "u", 4u), 4u);
    EXPECT_EQ(c.getUnsigned("s", "u2", 4u), 9u);
    EXPECT_FLOAT_EQ(c.getFloat("s", "f", 1.5f), 1.5f);
    EXPECT_FLOAT_EQ(c.getFloat("s", "f2", 1.5f), 0.25f);
    EXPECT_FLOAT_EQ(c.getFloat("s", "str", -1.0f), -1.0f);
}

TEST(ConfGetters, ListsSplitAtRunsOfSeparators)
{
    const TVX_Conf c = parsed({"[s]", "a=1,2", "b=1, 2", "c=  1 ,  2  ", "e=", "w=x; y;z",
                               "bad=1,x", "f=0.5, -2", "dup=3, 1, 3"});
    // The default separators split at any run of commas and blanks, so "1, 2" and "  1 ,  2  "
    // give the same two items as "1,2".
    for (const char* key : {"a", "b", "c"}) {
        EXPECT_EQ(c.getUnsignedVector("s", key), (std::vector<unsigned>{1, 2})) << key;
        EXPECT_EQ(c.getIntVector("s", key), (std::vector<int>{1, 2})) << key;
        EXPECT_EQ(c.getStringVector("s", key), (Lines{"1", "2"})) << key;
    }
    // An empty value gives an empty list rather than an error.
    EXPECT_TRUE(c.getUnsignedVector("s", "e").empty());
    EXPECT_TRUE(c.getIntVector("s", "e").empty());
    // A caller-given ";" splits only at semicolons and keeps the blank in " y"; the default splits
    // only at the blank.
    EXPECT_EQ(c.getStringVector("s", "w", ";"), (Lines{"x", " y", "z"}));
    EXPECT_EQ(c.getStringVector("s", "w"), (Lines{"x;", "y;z"}));
    EXPECT_EQ(c.getFloatVector("s", "f"), (std::vector<float>{0.5f, -2.0f}));

    // Absent: the string and float lists are empty, the others throw.
    EXPECT_TRUE(c.getStringVector("s", "none").empty());
    EXPECT_TRUE(c.getFloatVector("s", "none").empty());
    EXPECT_EQ(thrown_text<std::invalid_argument>([&] { c.getIntVector("s", "none"); }),
              "std::string TVX_Conf::getString(s, none)");
    EXPECT_EQ(thrown_text<std::invalid_argument>([&] { c.getUnsignedVector("s", "none"); }),
              "std::string TVX_Conf::getString(s, none)");
    // Bad elements throw the conversion's error.
    EXPECT_EQ(thrown_text<std::invalid_argument>([&] { c.getIntVector("s", "bad"); }),
              "int Convert::str2int(const std::string&)");
    EXPECT_EQ(thrown_text<std::invalid_argument>([&] { c.getUnsignedVector("s", "bad"); }),
              "unsigned Convert::str2unsigned(const std::string&)");
    EXPECT_EQ(thrown_text<std::invalid_argument>([&] { c.getFloatVector("s", "bad"); }),
              "float Convert::str2float(const std::string&)");

    // setUnsignedVector joins with bare commas, which the getter reads back.
    TVX_Conf set;
    set.setUnsignedVector("s", "v", {1, 2, 3});
    EXPECT_EQ(set.getString("s", "v"), "1,2,3");
    EXPECT_EQ(set.getUnsignedVector("s", "v"), (std::vector<unsigned>{1, 2, 3}));
}

TEST(ConfGetters, SetsCollapseAndUseTheirOwnTexts)
{
    // Duplicates collapse in the sets, and getUnsignedSet throws its own text both for a missing
    // key and for a bad element.
    const TVX_Conf c = parsed({"[s]", "dup=3, 1, 3", "bad=1,x", "f=0.5,0.5, 2"});
    EXPECT_EQ(c.getUnsignedSet("s", "dup"), (std::set<unsigned>{1, 3}));
    EXPECT_EQ(c.getStringSet("s", "dup"), (std::set<std::string>{"1", "3"}));
    EXPECT_EQ(c.getFloatSet("s", "f"), (std::set<float>{0.5f, 2.0f}));
    EXPECT_TRUE(c.getStringSet("s", "none").empty());
    EXPECT_TRUE(c.getFloatSet("s", "none").empty());
    for (const char* key : {"none", "bad"})
        EXPECT_EQ(thrown_text<std::invalid_argument>([&] { c.getUnsignedSet("s", key); }),
                  std::string("std::set<std::string> TVX_Conf::getUnsignedSet(s, ") + key + ")");
    EXPECT_EQ(thrown_text<std::invalid_argument>([&] { c.getFloatSet("s", "bad"); }),
              "std::set<float> TVX_Conf::getFloatSet(s, bad)");
}

// --- setters, contents, merge ---------------------------------------------------

TEST(ConfSetters, StoredTextsAndRefusals)
{
    // Bools are stored as "true" and "false", the extremes of long and unsigned are stored
    // exactly, an empty vector stores an empty value, and set replaces a typed value.
    TVX_Conf c;
    c.setBool("s", "b", true);
    c.setBool("s", "f", false);
    c.setInt("s", "i", -5);
    c.setLong("s", "l", -2147483647 - 1);
    c.setUnsigned("s", "u", 4294967295u);
    c.setUnsignedVector("s", "e", {});
    c.set("s", "i", "replaced");
    EXPECT_EQ(c.contents(), (Lines{"s:b=true", "s:e=", "s:f=false", "s:i=replaced",
                                   "s:l=-2147483648", "s:u=4294967295"}));
    // An empty section or key is refused with a text naming all three arguments, and nothing is
    // stored, so six entries remain.
    EXPECT_EQ(thrown_text<std::invalid_argument>([&] { c.set("", "k", "v"); }),
              "std::string TVX_Conf::set(, k, v)");
    EXPECT_EQ(thrown_text<std::invalid_argument>([&] { c.setInt("s", "", 1); }),
              "std::string TVX_Conf::set(s, , 1)");
    EXPECT_EQ(c.contents().size(), 6u);
}

TEST(ConfContents, LinesOfSectionKeyAndValue)
{
    TVX_Conf c;
    // Each line splits at runs of ':' or '='. The first field is the section, the second the key,
    // and the rest of the line, as written, the value; "b::=m=x:y=z, w" gives key m and value
    // "x:y=z, w".
    c.contents({"a:k=v", "a=j:x", "b::=m=x:y=z, w", "a:k=again"}, false);
    EXPECT_EQ(c.contents(), (Lines{"a:j=x", "a:k=again", "b:m=x:y=z, w"}));
    // An empty value gives two fields and is refused; earlier lines stay.
    const std::string text = "TVX_Conf::contents(const std::vector<std::string>&, const bool&)";
    // With the clear flag the old entries go first, so after the throw only c:n=1 is left.
    EXPECT_EQ(thrown_text<std::invalid_argument>([&] { c.contents({"c:n=1", "c:e="}, true); }),
              text);
    EXPECT_EQ(c.contents(), Lines{"c:n=1"});
    // A line with a single field is refused.
    EXPECT_EQ(thrown_text<std::invalid_argument>([&] { c.contents({"only"}, false); }), text);
}

TEST(ConfMerge, CopiesEveryEntryIncludingEmptyValues)
{
    // Merging overwrites keys both objects hold, keeps keys only the target holds, and copies
    // empty values and the empty key.
    TVX_Conf target = parsed({"[a]", "k=old", "keep=1"});
    const TVX_Conf other = parsed({"[a]", "k=new", "[b]", "e=", "q=a=b", "=empty key"});
    target.merge(other);
    EXPECT_EQ(target.object_lines(), (Lines{"[a]", "k=new", "keep=1", "", "[b]", "=empty key",
                                            "e=", "q=a=b", ""}));
    // Merging an object into itself leaves its five entries as they are.
    target.merge(target);
    EXPECT_EQ(target.contents().size(), 5u);
}

// --- callbacks and the unread flag ---------------------------------------------

struct Counter {
    // Records how often the callback ran and with which object; hit has the (void*, TVX_Conf*)
    // form the callback takes, with data pointing at the Counter.
    int calls = 0;
    TVX_Conf* last = nullptr;
    static void hit(void* data, TVX_Conf* conf)
    {
        auto* self = static_cast<Counter*>(data);
        ++self->calls;
        self->last = conf;
    }
};

TEST(ConfCallback, FiresAfterEveryChange)
{
    Temp_Dir tmp;
    put_file(tmp / "c.conf", "[a]\nk=v\n");
    TVX_Conf source = parsed({"[x]", "y=z", "w=v"});
    TVX_OutputCDR out;
    source.marshal(out);

    struct Step {
        const char* what;
        std::function<void(TVX_Conf&)> run;
        int calls;
    };
    // Each step lists the calls it should cause: every change fires at least once, even merging an
    // empty object, while a refused set and a read through a getter fire none.
    const Step steps[] = {
        {"clear", [](TVX_Conf& c) { c.clear(); }, 1},
        {"set", [](TVX_Conf& c) { c.set("a", "b", "c"); }, 1},
        {"typed set", [](TVX_Conf& c) { c.setUnsigned("a", "b", 1); }, 1},
        {"refused set", [](TVX_Conf& c) { EXPECT_ANY_THROW(c.set("", "b", "c")); }, 0},
        {"object_lines", [](TVX_Conf& c) { c.object_lines(Lines{"[a]", "b=c"}); }, 2},
        {"read_from_file", [&](TVX_Conf& c) { c.read_from_file(tmp / "c.conf", true); }, 4},
        {"read missing file", [&](TVX_Conf& c) { c.read_from_file(tmp / "no.conf", true); }, 1},
        {"contents with clear", [](TVX_Conf& c) { c.contents({"a:b=c", "d:e=f"}, true); }, 3},
        {"contents", [](TVX_Conf& c) { c.contents({"a:b=c"}, false); }, 1},
        {"merge", [&](TVX_Conf& c) { c.merge(source); }, 3},
        {"merge of nothing", [](TVX_Conf& c) { c.merge(TVX_Conf()); }, 1},
        {"assignment", [&](TVX_Conf& c) { c = source; }, 1},
        {"demarshal", [&](TVX_Conf& c) {
             TVX_InputCDR in(out);
             c.demarshal(in, 50, false);
         }, 2},
        {"getters", [](TVX_Conf& c) { (void)c.getString("x", "y", ""); }, 0},
    };
    // A fresh counter and object per step keep the counts apart, and the object passed to the
    // callback must be the one changed.
    for (const auto& step : steps) {
        Counter counter;
        TVX_Conf c;
        c.set_change_callback(&Counter::hit, &counter);
        step.run(c);
        EXPECT_EQ(counter.calls, step.calls) << step.what;
        if (step.calls) {
            EXPECT_EQ(counter.last, &c) << step.what;
        }
    }

    // Copies start without a callback.
    Counter counter;
    TVX_Conf c;
    c.set_change_callback(&Counter::hit, &counter);
    // The copy and the clone are both changed below, yet the counter stays at zero.
    TVX_Conf copy(c);
    std::unique_ptr<TVX_Object> clone(c.clone());
    copy.set("a", "b", "c");
    static_cast<TVX_Conf*>(clone.get())->set("a", "b", "c");
    EXPECT_EQ(counter.calls, 0);
}

TEST(ConfUnread, Lifecycle)
{
    Temp_Dir tmp;
    put_file(tmp / "c.conf", "[a]\nk=v\n");
    // A default object starts unread, but a copy or a clone of it does not.
    TVX_Conf fresh;
    EXPECT_TRUE(fresh.unread());
    EXPECT_FALSE(TVX_Conf(fresh).unread());
    std::unique_ptr<TVX_Object> clone(fresh.clone());
    EXPECT_FALSE(static_cast<TVX_Conf*>(clone.get())->unread());

    TVX_Conf assigned;
    TVX_Conf copy(fresh);
    // Assignment takes the flag from its source: true from fresh, false from a copy.
    assigned = fresh;
    EXPECT_TRUE(assigned.unread());
    assigned = copy;
    EXPECT_FALSE(assigned.unread());

    TVX_Conf read;
    // A read clears the flag and names the object by the file's path; later edits leave the flag
    // clear.
    read.read_from_file(tmp / "c.conf", true);
    EXPECT_FALSE(read.unread());
    EXPECT_EQ(read.name(), tmp / "c.conf");
    read.set("a", "x", "y");
    read.clear();
    read.contents({"a:b=c"}, true);
    read.object_lines(Lines{});
    EXPECT_FALSE(read.unread());
    // Reading a missing file sets the flag again and empties the contents.
    read.read_from_file(tmp / "missing.conf", true);
    EXPECT_TRUE(read.unread());
    EXPECT_TRUE(read.contents().empty());

    // The flag travels through marshalling in both states.
    EXPECT_FALSE(remarshalled(copy).unread());
    EXPECT_TRUE(remarshalled(fresh).unread());
}

// --- marshalling -----------------------------------------------------------------

TEST(ConfMarshal, PayloadLayout)
{
    // The payload is the flag byte (1 here, as set keeps a default object unread), three bytes of
    // padding, a length of 10, and then "a=k=v\nb=x=": 5 + 1 + 4 bytes, with entries sorted as
    // "section=key=value", joined by "\n" and with no final line break.
    TVX_Conf c;
    c.set("b", "x", "");
    c.set("a", "k", "v");
    TVX_OutputCDR out;
    ASSERT_TRUE(c.marshal(out));
    const std::string text = "a=k=v\nb=x=";
    std::string expected("\x01\x00\x00\x00\x0a\x00\x00\x00", 8);
    expected += text;
    EXPECT_EQ(bytes_of(out), expected);

    // A clone of a default configuration counts as read.
    std::unique_ptr<TVX_Object> clone(TVX_Conf().clone());
    TVX_OutputCDR out2;
    clone->marshal(out2);
    // The flag is 0, the length is 0 and no text follows.
    EXPECT_EQ(bytes_of(out2), std::string("\x00\x00\x00\x00\x00\x00\x00\x00", 8));
}

TEST(ConfMarshal, ReaderTakesTheValueAsTheWholeRest)
{
    struct Case {
        std::string text;
        Lines contents;
    };
    const Case cases[] = {
        {"a=k=v\nb=x=", {"a:k=v", "b:x="}},
        {"s=k=a=b=c", {"s:k=a=b=c"}},
        {"s=k==x", {"s:k==x"}},
        {"s==v", {"s:=v"}},
        // Line breaks: runs count as one, CR is stripped, lines without "="
        // are skipped, a single "=" gives an empty value.
        {"\n\na=k=v\r\n\r\nnoequals\nb=j\n", {"a:k=v", "b:j="}},
        {"", {}},
    };
    // Each payload is a false flag and then the text, written with the free marshal functions, so
    // every result reads as not unread.
    for (const auto& c : cases) {
        TVX_OutputCDR out;
        marshal(out, false);
        marshal(out, c.text);
        TVX_InputCDR in(out);
        TVX_Conf conf;
        conf.demarshal(in, 50, false);
        EXPECT_EQ(conf.contents(), c.contents) << c.text;
        EXPECT_FALSE(conf.unread());
    }
    // A line of only "=" has no section: refused, and the target keeps what
    // it held.
    TVX_OutputCDR out;
    // The flag is true here, so a successful read would also change unread.
    marshal(out, true);
    marshal(out, std::string("a=b=c\n==="));
    TVX_InputCDR in(out);
    TVX_Conf conf;
    conf.set("mine", "k", "v");
    // The error quotes the bad line, and the earlier "a=b=c" is not applied either.
    EXPECT_EQ(thrown_text<std::invalid_argument>([&] { conf.demarshal(in, 50, false); }),
              "void TVX_Conf::demarshal(ACE_InputCDR&): '==='");
    EXPECT_EQ(conf.contents(), Lines{"mine:k=v"});
}

TEST(ConfMarshal, OldVersionsCarryALeadingString)
{
    // Versions below 23 start with an extra string that is read and dropped; from 23 on, the flag
    // comes first.
    for (const unsigned version : {1u, 22u, 23u}) {
        TVX_OutputCDR out;
        if (version < 23)
            marshal(out, std::string("discarded=x=y"));
        marshal(out, false);
        marshal(out, std::string("a=k=v"));
        TVX_InputCDR in(out);
        TVX_Conf conf;
        conf.demarshal(in, version, false);
        EXPECT_EQ(conf.contents(), Lines{"a:k=v"}) << version;
    }
    // A payload cut short is refused, not read as empty.
    TVX_OutputCDR out;
    // A flag with no string after it throws underflow_error and leaves the contents as they were.
    marshal(out, false);
    TVX_InputCDR in(out);
    TVX_Conf conf = parsed({"[keep]", "k=v"});
    EXPECT_EQ(thrown_text<std::underflow_error>([&] { conf.demarshal(in, 50, false); }),
              "Invalid ACE_Message_Block contents");
    EXPECT_EQ(conf.contents(), Lines{"keep:k=v"});
}

TEST(ConfMarshal, OddValuesSurvive)
{
    // Values holding "=", a leading "=", blanks at either end, UTF-8 bytes or ":" and an empty key
    // all come back unchanged.
    const TVX_Conf c = parsed({"[s]", "eq=a=b=c", "lead==x", "empty=", "=emptykey",
                               "utf=Gr\xc3\xbc\xc3\x9f" "e \xe2\x82\xac", "blank= v ", "[t]",
                               "c=x:y"});
    const TVX_Conf back = remarshalled(c);
    EXPECT_EQ(back.object_lines(), c.object_lines());
}

// --- files -----------------------------------------------------------------------

TEST(ConfFiles, ReadAndWriteThroughTheStore)
{
    Temp_Dir tmp;
    TVX_FS::set_data_root(tmp.path());
    TVX_FS::set_site("s1");
    // Relative names resolve under data root and site; CRLF endings are stripped and the junk line
    // before the first section is dropped.
    put_file(tmp / "s1/conf/w.conf", "junk\r\n[a]\r\nk=v\r\n\r\n");
    TVX_Conf c;
    // The backslash name is accepted and kept as the object's name exactly as given.
    c.read_from_file("conf\\w.conf", false);
    EXPECT_EQ(c.contents(), Lines{"a:k=v"});
    EXPECT_EQ(c.name(), "conf\\w.conf");

    c.set("b", "x", "1");
    // The missing out directory is created by the write.
    c.write_to_file("conf/out/w2.conf", false);
    EXPECT_EQ(file_bytes(tmp / "s1/conf/out/w2.conf"), "[a]\nk=v\n\n[b]\nx=1\n\n");
    // Configuration names are never translated.
    c.write_to_file("2010-05-17-13-45-07-123.conf", false);
    EXPECT_EQ(file_bytes(tmp / "s1/2010-05-17-13-45-07-123.conf"), "[a]\nk=v\n\n[b]\nx=1\n\n");
    // An empty configuration writes an empty file.
    TVX_Conf().write_to_file(tmp / "abs/empty.conf", true);
    EXPECT_EQ(file_bytes(tmp / "abs/empty.conf"), "");

    // An empty name throws with empty parentheses, and a directory as target throws a text naming
    // that path.
    EXPECT_EQ(thrown_text<file_error>([&] { c.write_to_file("", true); }),
              "TVX_Conf::write_to_file()");
    std::filesystem::create_directories(tmp / "dir.conf");
    EXPECT_EQ(thrown_text<file_error>([&] { c.write_to_file(tmp / "dir.conf", true); }),
              "TVX_Conf::write_to_file(" + (tmp / "dir.conf") + ")");
    // The store's own errors pass through.
    TVX_FS::set_site("");
    EXPECT_EQ(thrown_text<file_error>([&] { c.write_to_file("a.conf", false); }),
              "std::string TVX_FS::full_path(const std::string&) const: data_root = '" +
                  tmp.path() + "', site = '', path = 'a.conf'");
    // A read through a path the store cannot resolve does not throw; like a missing file, it
    // empties the object and marks it unread.
    TVX_Conf unset;
    unset.set("a", "b", "c");
    EXPECT_NO_THROW(unset.read_from_file("a.conf", false));
    EXPECT_TRUE(unset.unread());
    EXPECT_TRUE(unset.contents().empty());
}

TEST(ConfFiles, OddValuesSurviveEveryRoadThroughTheStore)
{
    Temp_Dir tmp;
    TVX_FS::set_data_root(tmp.path());
    TVX_FS::set_site("site");
    // The text is already in written form, sorted with one blank line after each section, so every
    // route below must give back these same bytes.
    const std::string original = "[B]\n=emptykey\nx=\n\n"
                                 "[s]\n blank = v \neq=a=b=c\nlead==x\ntail=x=\n"
                                 "utf=Gr\xc3\xbc\xc3\x9f" "e \xe2\x82\xac\nz=:\n\n";
    put_file(tmp / "site/conf/odd.conf", original);

    // file -> object
    TVX_Conf conf;
    conf.read_from_file("conf/odd.conf", false);
    // object -> packed -> file: the store unpacks it to write its lines
    const TVX_FS fs(false);
    fs.write_packed_object("conf/packed.conf", TVX_Packed_Object(conf, true), false);
    EXPECT_EQ(file_bytes(tmp / "site/conf/packed.conf"), original);
    // file -> packed -> object -> file
    std::unique_ptr<TVX_Object> loaded(fs.load_object("conf/packed.conf"));
    // A packed conf file loads back as an object of class "conf".
    ASSERT_EQ(loaded->class_name(), "conf");
    static_cast<TVX_Conf*>(loaded.get())->write_to_file("conf/final.conf", false);
    EXPECT_EQ(file_bytes(tmp / "site/conf/final.conf"), original);
    // and through the object overload
    fs.write_packed_object("conf/direct.conf", *loaded, false);
    EXPECT_EQ(file_bytes(tmp / "site/conf/direct.conf"), original);
}

TEST(ConfFiles, FailedSaveKeepsThePreviousConfiguration)
{
    Temp_Dir tmp;
    const std::string old = "[old]\nk=v\n\n";
    put_file(tmp / "c.conf", old);
    TVX_Conf c;
    for (int i = 0; i < 200; ++i)
        c.setInt("big", "key" + std::to_string(i), i);
    {
        // The limit makes the write of 200 keys fail partway; afterwards the old bytes are intact
        // and no other file is left in the directory.
        File_Size_Limit limit(512);
        EXPECT_EQ(thrown_text<file_error>([&] { c.write_to_file(tmp / "c.conf", true); }),
                  "TVX_Conf::write_to_file(" + (tmp / "c.conf") + ")");
    }
    EXPECT_EQ(file_bytes(tmp / "c.conf"), old);
    EXPECT_EQ(dir_entries(tmp.path()), std::set<std::string>{"c.conf"});
}

TEST(ConfFiles, FactoryBuildsFromLines)
{
    // conf is a line class: the factory builds it from lines at version 50, and create gives an
    // empty instance.
    EXPECT_TRUE(tvx_object::is_line_class(TVX_Conf::static_class_name()));
    std::unique_ptr<TVX_Object> o(tvx_object::factory("conf", {"[a]", "k=v"}));
    ASSERT_EQ(o->class_name(), "conf");
    EXPECT_EQ(o->version(), 50u);
    EXPECT_EQ(static_cast<TVX_Conf*>(o.get())->contents(), Lines{"a:k=v"});
    std::unique_ptr<TVX_Object> fresh(o->create());
    EXPECT_TRUE(static_cast<TVX_Conf*>(fresh.get())->contents().empty());
}

}  // namespace

}  // namespace tvx_conf_test

/*
 * Checks the line-list objects (file list, filter, plain text, text dump) and the byte buffer.
 * Their payloads are compared byte for byte and read back from length frames at version 50. The
 * tests also cover the count limit and short streams a reader refuses, the object fields a clone
 * carries, and the regular-expression matching of the filter. Objects are made either directly or
 * by class name through tvx_object::factory and used through the TVX_Object interface.
 */
#include <gtest/gtest.h>

#include "support/payload_fixture.h"
#include "support/thrown.h"

#include <memory>
#include <stdexcept>

#include "tvx/objects/tvx_object_factory.h"
#include "tvx/objects/tvx_text_objects.h"

namespace tvx_text_objects_test {

namespace {

using fixture::Builder;
using fixture::Bytes;

// Payloads written out by hand: list count, each string as its length and
// bytes (padded to 4 before the next length), then the class's own fields.
TEST(TextObjectPayloads, LayoutsBothWays)
{
    TVX_Filelist list;
    list.lines() = {"ab", ""};
    // Offsets 10 and 11 are the pad after "ab", and the empty string is only its zero length.
    const Bytes list_bytes = Builder().u32(2).u32(2).chars("ab").pad(2).u32(0).bytes();

    TVX_Filter filter;
    filter.lines() = {"x"};
    filter.set_file_name("f.conf");
    // The file name set as f.conf is written as f.filter, its extension giving way to the filter's
    // own.
    const Bytes filter_bytes = Builder().u32(1).u32(1).chars("x").pad(3).u32(8).chars("f.filter").bytes();

    TVX_Plain_Text text("x");
    text.set_file_name("f");
    // A name without an extension gets .plain_text appended.
    const Bytes text_bytes =
        Builder().u32(1).u32(1).chars("x").pad(3).u32(12).chars("f.plain_text").bytes();

    TVX_TXT txt(std::string("x"));
    txt.set_file_name("out/x.dat");
    txt.set_type("psd");  // the tag does not travel
    // out/x.dat is written without its extension, and the reader below turns it into out/x.txt.
    const Bytes txt_bytes = Builder().u32(1).u32(1).chars("x").pad(3).u32(5).chars("out/x").bytes();

    const char raw[] = {0, 'A', 0};
    const TVX_Buf buf(raw, 3);
    // A buffer is its byte count and its raw bytes, embedded zeros included, with no pad.
    const Bytes buf_bytes = Builder().u32(3).u8(0).u8('A').u8(0).bytes();

    fixture::expect_bytes(fixture::payload_of(list), list_bytes, {10, 11});
    // Offsets 9 to 11 are the pad after the one-byte line "x".
    fixture::expect_bytes(fixture::payload_of(filter), filter_bytes, {9, 10, 11});
    fixture::expect_bytes(fixture::payload_of(text), text_bytes, {9, 10, 11});
    fixture::expect_bytes(fixture::payload_of(txt), txt_bytes, {9, 10, 11});
    fixture::expect_bytes(fixture::payload_of(buf), buf_bytes);

    // Each class reads its own layout back from a length frame at version 50.
    EXPECT_EQ(fixture::read_as<TVX_Filelist>("filelist", fixture::framed(list_bytes), 50)->lines(),
              list.lines());
    EXPECT_EQ(fixture::read_as<TVX_Filter>("filter", fixture::framed(filter_bytes), 50)->file_name(),
              "f.filter");
    EXPECT_EQ(
        fixture::read_as<TVX_Plain_Text>("plain_text", fixture::framed(text_bytes), 50)->file_name(),
        "f.plain_text");
    const auto t = fixture::read_as<TVX_TXT>("txt", fixture::framed(txt_bytes), 50);
    EXPECT_EQ(t->lines(), std::vector<std::string>{"x"});
    EXPECT_EQ(t->file_name(), "out/x.txt");
    EXPECT_EQ(fixture::read_as<TVX_Buf>("buf", fixture::framed(buf_bytes), 50)->bytes(),
              (std::vector<char>{0, 'A', 0}));

    // Empty payloads are a single count of 0.
    EXPECT_EQ(fixture::payload_of(TVX_Filelist()), Builder().u32(0).bytes());
    EXPECT_EQ(fixture::payload_of(TVX_Buf()), Builder().u32(0).bytes());
}

TEST(TextObjectPayloads, CountsAreLimitedAndMustBeReadable)
{
    struct Case {
        const char* name;
        Bytes payload;
        const char* text;
    };
    // A count of 16777217 is past the largest a reader takes. A two-byte stream cannot even hold
    // the four-byte count, so that read fails too.
    const Case cases[] = {
        {"filelist", Builder().u32(16777217).bytes(), "Demarshalled length exceeds limit"},
        {"filter", Builder().u32(16777217).bytes(), "Demarshalled length exceeds limit"},
        {"txt", Builder().u32(16777217).bytes(), "Demarshalled length exceeds limit"},
        {"buf", Builder().u32(16777217).bytes(), "Demarshalled length exceeds limit"},
        {"filelist", Builder().u16(1).bytes(), "Invalid ACE_Message_Block contents"},
        {"buf", Builder().u16(1).bytes(), "Invalid ACE_Message_Block contents"},
    };
    // Each object is built by its class name and read through the TVX_Object interface, so the
    // case table holds only names.
    for (const Case& c : cases) {
        std::unique_ptr<TVX_Object> o(tvx_object::factory(c.name));
        TVX_InputCDR in = fixture::input_of(c.payload);
        EXPECT_EQ(thrown_text<std::exception>([&] { o->demarshal(in, 50u, false); }), c.text)
            << c.name;
    }
}

TEST(TextObjectCopies, ListsAndBytesKeepTheirObjectPart)
{
    TVX_Filelist l;
    l.lines() = {"a"};
    TVX_Buf b("xy", 2);
    // Timestamp, path and string list are set through the TVX_Object interface and must survive
    // clone() for both classes, along with the payload.
    for (TVX_Object* o : {static_cast<TVX_Object*>(&l), static_cast<TVX_Object*>(&b)}) {
        o->set_timestamp(Timestamp(7, 8000));
        o->set_path("n");
        o->string_list() = {"r"};
        std::unique_ptr<TVX_Object> c(o->clone());
        EXPECT_EQ(c->timestamp(), Timestamp(7, 8000)) << o->class_name();
        // The path set with set_path() is what name() returns.
        EXPECT_EQ(c->name(), "n");
        EXPECT_EQ(c->string_list(), std::vector<std::string>{"r"});
        EXPECT_EQ(fixture::payload_of(*c), fixture::payload_of(*o)) << o->class_name();
    }
    // Calling an object-lines accessor a class does not support throws, naming the class and that
    // accessor.
    EXPECT_EQ(thrown_text<std::runtime_error>([&] { b.object_lines(); }),
              "class 'buf' does not have object_lines()");
    EXPECT_EQ(thrown_text<std::runtime_error>([&] { l.object_lines({"a"}); }),
              "class 'filelist' does not have object_lines(const std::vector<std::string>&)");
}

// Lines are regular expressions searched in the text; a filter without a
// pattern lets everything through, a line that does not compile matches
// nothing.
TEST(FilterMatches, PatternsInListOrder)
{
    // This is the text searched by every case but one.
    const std::string ten = "2012-05-03-10-15-00";
    // Patterns are tried in list order until one matches. The uncompilable "(" does not stop
    // "^2012" after it, "$" anchors at the end where the text ends in -00, and "1O" has a letter
    // O, so both of the latter miss.
    const struct {
        std::vector<std::string> lines;
        std::string text;
        bool matches;
    } cases[] = {
        {{}, ten, true},
        {{"", ""}, ten, true},
        {{"^2012-05-03-10"}, ten, true},
        {{"^2012-05-03-10"}, "2012-05-03-11-15-00", false},
        {{"-15-"}, ten, true},
        {{"05-03-1[01]$"}, ten, false},
        {{"", "^2013", "", "10-15"}, ten, true},
        {{"("}, ten, false},
        {{"(", "^2012"}, ten, true},
        {{"^2012-05-03-1O"}, ten, false},
    };
    for (const auto& k : cases) {
        TVX_Filter f;
        // Each case sets its patterns through object_lines() on a fresh filter.
        f.object_lines(k.lines);
        // A failure is reported with the last pattern of its case.
        EXPECT_EQ(f.matches(k.text), k.matches) << (k.lines.empty() ? "" : k.lines.back());
    }
}

}  // namespace

}  // namespace tvx_text_objects_test

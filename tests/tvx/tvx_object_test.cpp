/*
 * Tests the framing that wraps each object's payload in a CDR stream, and the state every object
 * shares through its root. A framed write puts a 32-bit length word before the payload. The word
 * counts from the byte after it and includes any alignment padding inside the payload, so a framed
 * read can end right after the payload however much of it the reader consumed. A version-41 stream
 * is read with no length word. Small subclasses of Test_Bare supply chosen payloads, while
 * Test_Sample is used to check name, timestamp, route list, file name, copies and the root's error
 * replies.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "support/payload_fixture.h"
#include "support/thrown.h"
#include "test_objects.h"

namespace tvx_object_test {

namespace {

using fixture::bytes_of;

// A payload of one char and one 32-bit value: framing must count the inner
// padding.
class Test_Padded : public Test_Bare {
public:
    // The char goes at whatever offset the stream has reached, so the 32-bit value after it is
    // padded to the next multiple of four.
    bool marshal(ACE_OutputCDR& cdr) const override
    {
        ::marshal(cdr, c);
        return ::marshal(cdr, v);
    }
    void demarshal(ACE_InputCDR& cdr, const unsigned& version, const bool&) override
    {
        ::demarshal(cdr, c, version);
        ::demarshal(cdr, v, version);
    }
    char c = 'k';
    int32_t v = 0x01020304;
};

TEST(ObjectFraming, LengthWordCountsInnerPadding)
{
    TVX_OutputCDR out;
    marshal(out, 'z');  // the placeholder is then aligned to offset 4
    Test_Padded p;
    ASSERT_TRUE(p.marshal_framed(out));
    auto b = bytes_of(out);
    // Offsets: 'z' at 0, padding 1-3, length word at 4-7, 'k' at 8, padding 9-11, value at 12-15.
    // The length 8 spans bytes 8 to 16 and includes the padding after 'k'.
    const std::vector<unsigned char> expected = {'z', 0, 0, 0, 8, 0, 0, 0,
                                                 'k', 0, 0, 0, 4, 3, 2, 1};
    ASSERT_EQ(b.size(), expected.size());
    // Padding content is not defined by the writer, so those bytes are zeroed before the
    // comparison.
    b[1] = b[2] = b[3] = b[9] = b[10] = b[11] = 0;
    EXPECT_EQ(b, expected);
}

// A payload of whatever `write` puts on the stream.
class Test_Written : public Test_Bare {
public:
    // Lets each case choose its payload without a new class; marshal reports the stream's state
    // after the write.
    explicit Test_Written(std::function<void(ACE_OutputCDR&)> w) : write(std::move(w)) {}
    bool marshal(ACE_OutputCDR& cdr) const override
    {
        write(cdr);
        return cdr.good_bit();
    }
    std::function<void(ACE_OutputCDR&)> write;
};

// The length word counts the payload from the byte after it, padding inside
// the payload included, so the same payload has different lengths at
// different offsets.
TEST(ObjectFraming, LengthsOfPayloadsAtEveryAlignment)
{
    using Write = std::function<void(ACE_OutputCDR&)>;
    const Write nothing = [](ACE_OutputCDR&) {};
    const Write one_char = [](ACE_OutputCDR& o) { marshal(o, 'z'); };
    const Write one_long = [](ACE_OutputCDR& o) { marshal(o, int32_t(-1)); };
    const Write char_long = [](ACE_OutputCDR& o) { marshal(o, 'k'); marshal(o, int32_t(0x01020304)); };
    const Write char_double = [](ACE_OutputCDR& o) { marshal(o, 'k'); marshal(o, 2.0); };
    const Write a_double = [](ACE_OutputCDR& o) { marshal(o, 2.0); };
    const Write a_string = [](ACE_OutputCDR& o) { marshal(o, std::string("abc")); };
    // prefix sets the frame's starting offset, prefix_size is how many expected bytes the reader
    // skips first, and padding lists the indices whose content is not compared.
    struct Case {
        const char* what;
        Write prefix;
        Write payload;
        size_t prefix_size;
        fixture::Bytes expected;
        std::vector<size_t> padding;
    };
    using fixture::Builder;
    // Example, char and double after a long: length word at 4-7, 'k' at 8, padding 9-15 up to the
    // 8-aligned double at 16-23, so the length is 24 - 8 = 16. With no prefix, 'k' sits at 4 and
    // needs only 5-7 as padding, giving 12. A lone double after the word gets 4 pad bytes (12)
    // unless the word ends at 8 (8). The string is 4 count bytes plus 3 chars, 7.
    const Case cases[] = {
        {"empty payload", nothing, nothing, 0, Builder().u32(0).bytes(), {}},
        {"char and long", nothing, char_long, 0,
         Builder().u32(8).u8('k').pad(3).u32(0x01020304).bytes(), {5, 6, 7}},
        {"char and long after a char", one_char, char_long, 1,
         Builder().u8('z').pad(3).u32(8).u8('k').pad(3).u32(0x01020304).bytes(),
         {1, 2, 3, 9, 10, 11}},
        {"char and double", nothing, char_double, 0,
         Builder().u32(12).u8('k').pad(3).f64(2.0).bytes(), {5, 6, 7}},
        {"char and double after a long", one_long, char_double, 4,
         Builder().i32(-1).u32(16).u8('k').pad(7).f64(2.0).bytes(),
         {9, 10, 11, 12, 13, 14, 15}},
        {"double", nothing, a_double, 0, Builder().u32(12).pad(4).f64(2.0).bytes(), {4, 5, 6, 7}},
        {"double after a long", one_long, a_double, 4, Builder().i32(-1).u32(8).f64(2.0).bytes(), {}},
        {"string", nothing, a_string, 0, Builder().u32(7).u32(3).chars("abc").bytes(), {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TVX_OutputCDR out;
        c.prefix(out);
        ASSERT_TRUE(Test_Written(c.payload).marshal_framed(out));
        fixture::expect_bytes(bytes_of(out), c.expected, c.padding);

        // A reader that reads nothing of the payload still ends after it.
        auto in = fixture::input_of(c.expected);
        in.skip_bytes(c.prefix_size);
        Test_Bare reader;
        reader.demarshal_framed(in, 50u, false);
        EXPECT_TRUE(in.good_bit());
        EXPECT_EQ(in.length(), 0u);
    }
}

TEST(ObjectFraming, ReaderSkipsWhatItDidNotRead)
{
    Test_Sample s;
    s.a = 5;
    s.s = "rest";
    s.samples = {1, 2, 3};
    TVX_OutputCDR out;
    s.marshal_framed(out);
    // A marker word after the frame shows where each reader stopped.
    marshal(out, static_cast<uint32_t>(0xABCD));

    // Whether the reader reads the whole payload or stops early, the length word carries the
    // stream to the marker.
    for (bool partial : {false, true}) {
        TVX_InputCDR in(out);
        Test_Sample r;
        r.demarshal_framed(in, 50u, partial);
        EXPECT_EQ(r.a, 5);
        EXPECT_EQ(r.s, partial ? "" : "rest");
        uint32_t after = 0;
        demarshal(in, after);
        EXPECT_EQ(after, 0xABCDu) << "partial " << partial;
    }

    // An older reader of a newer payload: version 44 does not know `f`, and
    // the skip hides it.
    TVX_InputCDR in(out);
    Test_Sample r;
    r.demarshal_framed(in, 44u, false);
    uint32_t after = 0;
    demarshal(in, after);
    EXPECT_EQ(after, 0xABCDu);
}

TEST(ObjectFraming, OldVersionsHaveNoLengthWord)
{
    Test_Padded p;
    p.c = 'q';
    p.v = 77;
    TVX_OutputCDR out;
    // An unframed write: the payload alone, with no length word in front.
    p.marshal(out);  // what a version-41 writer produced
    TVX_InputCDR in(out);
    Test_Padded r;
    r.c = 0;
    r.v = 0;
    // At version 41 the reader takes the payload directly, and the stream must end exactly after
    // it.
    r.demarshal_framed(in, 41u, false);
    EXPECT_EQ(r.c, 'q');
    EXPECT_EQ(r.v, 77);
    EXPECT_EQ(in.length(), 0u);
}

TEST(ObjectFraming, DeclaredLengthBeyondTheStreamLeavesItBad)
{
    TVX_OutputCDR out;
    // The first word declares 100 bytes of payload while only 8 follow; the read must not throw
    // but must leave the stream failed.
    marshal(out, static_cast<int32_t>(100));
    marshal(out, 'k');
    marshal(out, static_cast<int32_t>(9));
    TVX_InputCDR in(out);
    Test_Padded r;
    EXPECT_NO_THROW(r.demarshal_framed(in, 50u, false));
    EXPECT_FALSE(in.good_bit());
}

TEST(ObjectRoot, DefaultsCopiesAndFileNames)
{
    Test_Sample s;
    EXPECT_TRUE(s.name().empty());
    EXPECT_TRUE(s.string_list().empty());
    // A default timestamp is taken at construction, so it lies within a second of now.
    EXPECT_NEAR(s.timestamp().to_double(), Timestamp::now().to_double(), 1.0);
    EXPECT_EQ(s.type(), "test_sample");

    s.set_timestamp(Timestamp(1274103907, 123456));
    // With an empty name, the file name is the timestamp text plus the type as extension. 123456
    // microseconds appear as the 123 millisecond field.
    EXPECT_EQ(s.file_name(), "2010-05-17-13-45-07-123.test_sample");
    // A path with a '/' is cut after its last '/', even when a backslash follows it. Only a path
    // with no '/' is cut at the backslash.
    const std::pair<const char*, const char*> names[] = {
        {"site/live/cf/2010-05-17.xml", "2010-05-17.xml"},
        {"a/b\\c", "b\\c"},
        {"dir\\file.ntvd", "file.ntvd"},
        {"plain", "plain"}};
    for (const auto& [path, expected] : names) {
        s.set_path(path);
        EXPECT_EQ(s.file_name(), expected);
    }

    s.string_list().push_back("route");
    // Copy construction brings the route list along with timestamp and name.
    const Test_Sample copy(s);
    EXPECT_EQ(copy.timestamp(), s.timestamp());
    EXPECT_EQ(copy.name(), s.name());
    EXPECT_EQ(copy.string_list(), std::vector<std::string>{"route"});

    Test_Sample assigned;
    assigned.set_timestamp(Timestamp(5, 0));
    assigned.string_list() = {"own", "stack"};
    // Assignment copies timestamp and name, but the target keeps its own route list.
    assigned = s;
    EXPECT_EQ(assigned.timestamp(), s.timestamp());
    EXPECT_EQ(assigned.name(), s.name());
    EXPECT_EQ(assigned.string_list(), (std::vector<std::string>{"own", "stack"}));
    Test_Sample moved;
    // Assigning from a temporary does replace the list: the temporary's route list arrives.
    moved = Test_Sample(s);
    EXPECT_EQ(moved.string_list(), std::vector<std::string>{"route"});
}

// Most objects have neither a name nor a route stack; copies and assignments
// between such objects and ones that have them carry exactly the same.
TEST(ObjectRoot, BareAndNamedObjectsMix)
{
    Test_Sample named;
    named.set_path("site/a.x");
    named.string_list() = {"r"};
    const Test_Sample bare;

    Test_Sample target(named);
    target.string_list().push_back("s");
    EXPECT_EQ(named.string_list(), std::vector<std::string>{"r"});
    target = bare;  // the bare object's empty name; its own stack stays
    EXPECT_TRUE(target.name().empty());
    // With no name, file_name falls back to the timestamp form, even on an object that held a name
    // before.
    EXPECT_EQ(target.file_name(), bare.timestamp().to_string("-", true) + ".test_sample");
    EXPECT_EQ(target.string_list(), (std::vector<std::string>{"r", "s"}));

    Test_Sample was_bare;
    // The name arrives, but named's list does not, so was_bare keeps its empty one.
    was_bare = named;
    EXPECT_EQ(was_bare.name(), "site/a.x");
    EXPECT_TRUE(was_bare.string_list().empty());
    // Self-assignment must leave the name as it was.
    was_bare = std::as_const(was_bare);
    EXPECT_EQ(was_bare.name(), "site/a.x");

    const Test_Sample copy_of_bare(bare);
    EXPECT_TRUE(copy_of_bare.name().empty());
    EXPECT_TRUE(copy_of_bare.string_list().empty());
    Test_Sample emptied(named);
    // An empty path clears the name and brings back the timestamp file name.
    emptied.set_path("");
    EXPECT_EQ(emptied.file_name(), named.timestamp().to_string("-", true) + ".test_sample");
}

TEST(ObjectRoot, ErrorRepliesOfTheRoot)
{
    Test_Bare b;
    const auto text = [](auto fn) { return thrown_text<std::runtime_error>(fn); };
    // Each virtual the root does not implement throws a runtime_error naming the class and the
    // missing call.
    EXPECT_EQ(text([&] { delete b.create(); }), "Virtual constructor undefined for class 'test_bare'");
    EXPECT_EQ(text([&] { delete b.clone(); }), "Virtual constructor undefined for class 'test_bare'");
    EXPECT_EQ(text([&] { b.object_lines(); }), "class 'test_bare' does not have object_lines()");
    EXPECT_EQ(text([&] { b.object_lines(std::vector<std::string>{}); }),
              "class 'test_bare' does not have object_lines(const std::vector<std::string>&)");
    EXPECT_EQ(text([&] { b.add_to_average(&b, false); }),
              "class 'test_bare' does not have add_to_average()");
}

TEST(ObjectRoot, CreateAndCloneThroughTheRoot)
{
    Test_Sample s;
    s.a = 3;
    s.set_path("x/y");
    const TVX_Object& root = s;
    // Through a root reference, clone copies fields and name, while create gives a default object
    // of the same class.
    std::unique_ptr<TVX_Object> c(root.clone());
    std::unique_ptr<TVX_Object> n(root.create());
    EXPECT_EQ(static_cast<Test_Sample*>(c.get())->a, 3);
    EXPECT_EQ(c->name(), "x/y");
    EXPECT_EQ(static_cast<Test_Sample*>(n.get())->a, 0);
    EXPECT_EQ(n->class_name(), "test_sample");
}

}  // namespace

}  // namespace tvx_object_test

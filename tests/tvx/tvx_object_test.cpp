#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>

#include "support/payload_fixture.h"
#include "support/thrown.h"
#include "test_objects.h"

namespace {

using fixture::bytes_of;

// A payload of one char and one 32-bit value: framing must count the inner
// padding.
class Test_Padded : public Test_Bare {
public:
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
    const std::vector<unsigned char> expected = {'z', 0, 0, 0, 8, 0, 0, 0,
                                                 'k', 0, 0, 0, 4, 3, 2, 1};
    ASSERT_EQ(b.size(), expected.size());
    b[1] = b[2] = b[3] = b[9] = b[10] = b[11] = 0;
    EXPECT_EQ(b, expected);
}

TEST(ObjectFraming, ReaderSkipsWhatItDidNotRead)
{
    Test_Sample s;
    s.a = 5;
    s.s = "rest";
    s.samples = {1, 2, 3};
    TVX_OutputCDR out;
    s.marshal_framed(out);
    marshal(out, static_cast<uint32_t>(0xABCD));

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
    p.marshal(out);  // what a version-41 writer produced
    TVX_InputCDR in(out);
    Test_Padded r;
    r.c = 0;
    r.v = 0;
    r.demarshal_framed(in, 41u, false);
    EXPECT_EQ(r.c, 'q');
    EXPECT_EQ(r.v, 77);
    EXPECT_EQ(in.length(), 0u);
}

TEST(ObjectFraming, DeclaredLengthBeyondTheStreamLeavesItBad)
{
    TVX_OutputCDR out;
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
    EXPECT_NEAR(s.timestamp().to_double(), Timestamp::now().to_double(), 1.0);
    EXPECT_EQ(s.type(), "test_sample");

    s.set_timestamp(Timestamp(1274103907, 123456));
    EXPECT_EQ(s.file_name(), "2010-05-17-13-45-07-123.test_sample");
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
    const Test_Sample copy(s);
    EXPECT_EQ(copy.timestamp(), s.timestamp());
    EXPECT_EQ(copy.name(), s.name());
    EXPECT_EQ(copy.string_list(), std::vector<std::string>{"route"});
}

TEST(ObjectRoot, ErrorRepliesOfTheRoot)
{
    Test_Bare b;
    const auto text = [](auto fn) { return thrown_text<std::runtime_error>(fn); };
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
    std::unique_ptr<TVX_Object> c(root.clone());
    std::unique_ptr<TVX_Object> n(root.create());
    EXPECT_EQ(static_cast<Test_Sample*>(c.get())->a, 3);
    EXPECT_EQ(c->name(), "x/y");
    EXPECT_EQ(static_cast<Test_Sample*>(n.get())->a, 0);
    EXPECT_EQ(n->class_name(), "test_sample");
}

}  // namespace

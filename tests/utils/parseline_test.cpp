/*
 * Checks how ParseLine splits a line into fields and converts them. A table-driven suite feeds
 * mode combinations through the six-argument constructor: single-character mode splits at any one
 * separator character and keeps empty fields, joined mode treats runs of separators as one and
 * skips them at both ends, and separator-string mode splits only at the whole separator string.
 * Further tests cover the default separators, a rejected option pair, exact out-of-range texts,
 * reused separators and typed getters.
 */
#include <gtest/gtest.h>

#include <stdexcept>

#include "support/thrown.h"
#include "utils/parseline.h"

namespace parseline_test {

namespace {

using Fields = std::vector<std::string>;

// Copies the fields out by index so a whole result compares as one vector.
Fields fields_of(const ParseLine& pl)
{
    Fields out;
    for (unsigned i = 0; i < pl.size(); ++i)
        out.push_back(pl[i]);
    return out;
}

struct SplitCase {
    std::string line;
    std::string seps;
    unsigned maxFields;
    bool join;
    bool sepString;
    bool dropLast;
    Fields expected;
};

// Lets gtest print each parameter readably in failure messages.
void PrintTo(const SplitCase& c, std::ostream* os)
{
    *os << "'" << c.line << "' seps '" << c.seps << "' max " << c.maxFields << " join " << c.join
        << " sepString " << c.sepString << " dropLast " << c.dropLast;
}

class SplitTest : public ::testing::TestWithParam<SplitCase> {};

TEST_P(SplitTest, GivesTheFields)
{
    const SplitCase& c = GetParam();
    const ParseLine pl(c.line, c.seps, c.maxFields, c.join, c.sepString, c.dropLast);
    EXPECT_EQ(fields_of(pl), c.expected) << "line '" << c.line << "'";
}

// maxFields caps the count and leaves the rest of the line whole in the last field, so "a,b,c" at
// 2 gives "a" and "b,c"; 0 means no cap. dropLast drops whatever follows the last separator, but
// not when the cap has made that field the remainder. In separator-string mode a trailing
// separator leaves no empty field, and an empty separator string keeps the line whole.
INSTANTIATE_TEST_SUITE_P(
    AllModes, SplitTest,
    ::testing::Values(
        // single-character mode
        SplitCase{"a,,b", ",", 0, false, false, false, {"a", "", "b"}},
        SplitCase{",", ",", 0, false, false, false, {"", ""}},
        SplitCase{"a,b,c", ",", 2, false, false, false, {"a", "b,c"}},
        SplitCase{"a,b,", ",", 2, false, false, false, {"a", "b,"}},
        SplitCase{"a,b", ",", 0, false, false, true, {"a"}},
        SplitCase{"a,b,", ",", 0, false, false, true, {"a", "b"}},
        SplitCase{"ab", ",", 0, false, false, true, {}},
        SplitCase{"a,b,c", ",", 2, false, false, true, {"a", "b,c"}},
        SplitCase{"a,b,", ",", 0, false, false, false, {"a", "b", ""}},
        // joined mode
        SplitCase{"a,,b", ",", 0, true, false, false, {"a", "b"}},
        SplitCase{",", ",", 0, true, false, false, {}},
        SplitCase{"  a  b  ", " ", 0, true, false, false, {"a", "b"}},
        SplitCase{"  a  b  ", " ", 2, true, false, false, {"a", "b  "}},
        SplitCase{"  a  b  ", " ", 1, true, false, false, {"a  b  "}},
        SplitCase{"a,b", ",", 0, true, false, true, {"a"}},
        SplitCase{"a,b,", ",", 0, true, false, true, {"a", "b"}},
        SplitCase{"ab", ",", 0, true, false, true, {}},
        SplitCase{"a,b,c", ",", 2, true, false, true, {"a", "b,c"}},
        // separator-string mode
        SplitCase{",", ",", 0, false, true, false, {""}},
        SplitCase{"a||b||", "||", 0, false, true, false, {"a", "b"}},
        SplitCase{"||a", "||", 0, false, true, false, {"", "a"}},
        SplitCase{"a||||b", "||", 0, false, true, false, {"a", "", "b"}},
        SplitCase{"a||b||c", "||", 0, false, true, true, {"a", "b"}},
        SplitCase{"a||b", "", 0, false, true, false, {"a||b"}},
        // an empty line gives nothing in any mode, even with both switches
        SplitCase{"", ",", 0, false, false, false, {}},
        SplitCase{"", ",", 0, true, false, false, {}},
        SplitCase{"", ",", 0, true, true, false, {}}));

// The one-argument constructor joins runs of comma, tab and blank, so ", " and "\t " each count as
// one break.
TEST(ParseLine, LineOnlyConstructorSplitsAtRunsOfCommaTabBlank)
{
    const ParseLine pl("1, 2\t 3");
    EXPECT_EQ(fields_of(pl), (Fields{"1", "2", "3"}));
}

// Asking for join and sepString together throws, and the previous line's fields are cleared as
// well, so size drops from 2 to 0.
TEST(ParseLine, JoinWithSepStringThrowsAndLeavesNoFields)
{
    ParseLine pl("a b");
    ASSERT_EQ(pl.size(), 2u);
    try {
        pl.parse("x", ",", 0u, true, true, false);
        FAIL() << "no exception";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(),
                     "ParseLine::parse(): Cannot set both join and sepString parameters");
    }
    EXPECT_EQ(pl.size(), 0u);
}

// The texts are compared exactly, trailing blanks included; the const operator[] has a text of its
// own, distinct from the writable one.
TEST(ParseLine, IndexErrorsCarryTheExactTexts)
{
    ParseLine pl("1 2");
    auto text_of = [](auto fn) { return thrown_text<std::out_of_range>(fn); };
    EXPECT_EQ(text_of([&] { pl[2u]; }), "std::string& ParseLine::operator[](const unsigned&)");
    EXPECT_EQ(text_of([&] { pl.getInt(2); }),
              "int ParseLine::getInt(const size_t& index) const ");
    EXPECT_EQ(text_of([&] { pl.getUnsigned(5); }),
              "unsigned ParseLine::getUnsigned(const size_t& index) const ");
    EXPECT_EQ(text_of([&] { pl.getFloat(2); }),
              "float ParseLine::getFloat(const size_t& index) const");
    EXPECT_EQ(text_of([&] { pl.getDouble(2); }),
              "double ParseLine::getDouble(const size_t& index) const ");
    const ParseLine& cpl = pl;
    EXPECT_EQ(text_of([&] { cpl[2u]; }), "std::string ParseLine::operator[](const unsigned&)");
}

// The parse overload without separators reuses the ones given before. setSeparators affects only
// later parses, so the joined parse with a blank then splits "x;y z" into "x;y" and "z".
TEST(ParseLine, KeepsTheConstructorsSeparatorsForLaterParses)
{
    ParseLine pl("a;b c", ";", 0u, true, false, false);
    EXPECT_EQ(fields_of(pl), (Fields{"a", "b c"}));
    pl.parse("x;y z", 0u, false, false, false);
    EXPECT_EQ(fields_of(pl), (Fields{"x", "y z"}));
    pl.setSeparators(" ");
    EXPECT_EQ(fields_of(pl), (Fields{"x", "y z"}));  // fields stay until the next parse
    pl.parse("x;y z", 0u, true, false, false);
    EXPECT_EQ(fields_of(pl), (Fields{"x;y", "z"}));
}

// getUnsigned refuses "-3" with invalid_argument, and a vector getter fails as a whole when any
// one field does not convert.
TEST(ParseLine, TypedGettersConvertAndPassConversionErrorsThrough)
{
    const ParseLine pl("-3 7 2.5 x");
    EXPECT_EQ(pl.getInt(0), -3);
    EXPECT_EQ(pl.getUnsigned(1), 7u);
    EXPECT_FLOAT_EQ(pl.getFloat(2), 2.5f);
    EXPECT_DOUBLE_EQ(pl.getDouble(2), 2.5);
    EXPECT_THROW(pl.getInt(3), std::invalid_argument);
    EXPECT_THROW(pl.getUnsigned(0), std::invalid_argument);

    EXPECT_EQ(ParseLine("1 -2 3").getIntVector(), (std::vector<int>{1, -2, 3}));
    EXPECT_EQ(ParseLine("4 5").getUnsignedVector(), (std::vector<unsigned>{4, 5}));
    EXPECT_EQ(ParseLine("0.5 1e1").getFloatVector(), (std::vector<float>{0.5f, 10.0f}));
    EXPECT_THROW(ParseLine("1 a 3").getIntVector(), std::invalid_argument);
}

// One-based lowers each value by 1 and the set collapses duplicates, so "3,1,3" gives {0, 2}; a 0
// wraps to the largest 32-bit unsigned value.
TEST(ParseLine, UnsignedSetOneBasedCollapsesAndWraps)
{
    EXPECT_EQ(ParseLine("3,1,3").getUnsignedSet(true), (std::set<unsigned>{0, 2}));
    EXPECT_EQ(ParseLine("3,1,3").getUnsignedSet(false), (std::set<unsigned>{1, 3}));
    EXPECT_EQ(ParseLine("0").getUnsignedSet(true), (std::set<unsigned>{4294967295u}));
}

// operator[] returns a reference into the stored fields; the next parse replaces the edited one.
TEST(ParseLine, FieldReferenceIsWritableUntilNextParse)
{
    ParseLine pl("a b");
    pl[1u] = "z";
    EXPECT_EQ(pl[1u], "z");
    pl.parse("c d", 0u, true, false, false);
    EXPECT_EQ(pl[1u], "d");
}

}  // namespace

}  // namespace parseline_test

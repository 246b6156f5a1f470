/*
 * Tests the free marshal and demarshal functions over the output and input CDR streams. The
 * byte-level tests fix the layout: little-endian values aligned to their size, counted from the
 * first byte of the data, strings as a length and bytes with no terminator, and containers as a
 * count and then their elements. The reading tests cover round trips, misaligned and chained
 * buffers, duplicate keys, elements cut short, and the limit on lengths and counts with the two
 * exception texts it raises. A seeded fuzz loop damages a framed object many times and accepts
 * only a clean read or one of those two exceptions.
 */
#include <gtest/gtest.h>

#include "support/thrown.h"

#include <cstring>
#include <random>
#include <stdexcept>

#include "support/payload_fixture.h"
#include "test_objects.h"
#include "tvx/objects/tvx_marshal_demarshal.h"

namespace tvx_marshal_demarshal_test {

namespace {

using fixture::bytes_of;

using fixture::input_of;

// Returns the message of the std::exception thrown by fn, as reported by the thrown_text helper.
template <typename Fn>
std::string error_text(Fn fn)
{
    return thrown_text<std::exception>(fn);
}

// Five chars take offsets 0 to 4, the string length is pushed to the next multiple of 4, and the
// count 3 shows that no terminating zero is written. The trailing value lands at 16, giving 20
// bytes.
TEST(CdrLayout, AlignedStringExample)
{
    TVX_OutputCDR out;
    for (char c : std::string("abcde"))
        marshal(out, c);
    marshal(out, std::string("xyz"));
    marshal(out, static_cast<uint32_t>(7));
    const auto b = bytes_of(out);
    ASSERT_EQ(b.size(), 20u);
    // offsets 5..7 are padding; the length sits at 8, the bytes at 12, the next
    // 4-byte value at 16
    const std::pair<size_t, unsigned char> fixed[] = {
        {0, 'a'}, {4, 'e'}, {8, 3}, {9, 0}, {10, 0}, {11, 0},
        {12, 'x'}, {13, 'y'}, {14, 'z'}, {16, 7}, {17, 0}, {18, 0}, {19, 0}};
    for (const auto& [offset, value] : fixed)
        EXPECT_EQ(b[offset], value) << "offset " << offset;
}

// Each value is aligned to its own size from the stream start: the bool at 0 forces one pad byte
// before the int16. The double 1.0 appears as F0 3F in its top bytes, and the uint64 is written
// lowest byte first.
TEST(CdrLayout, ValueForms)
{
    TVX_OutputCDR out;
    marshal(out, true);                          // 0
    marshal(out, static_cast<int16_t>(-2));      // 2..3
    marshal(out, static_cast<int32_t>(-3));      // 4..7
    marshal(out, 1.0);                           // 8..15
    marshal(out, std::string());                 // 16..19
    marshal(out, 1.5f);                          // 20..23
    marshal(out, static_cast<uint64_t>(0x0102030405060708ull));  // 24..31
    const std::vector<unsigned char> expected = {
        0x01, 0x00, 0xFE, 0xFF, 0xFD, 0xFF, 0xFF, 0xFF,
        0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xF0, 0x3F,
        0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xC0, 0x3F,
        0x08, 0x07, 0x06, 0x05, 0x04, 0x03, 0x02, 0x01};
    auto b = bytes_of(out);
    // The padding byte's content is not set by the writer, so it is zeroed before the comparison.
    b[1] = 0x00;  // padding
    EXPECT_EQ(b, expected);
}

// The map is written in ascending key order whatever the order of its initialiser. After each char
// value, 3 pad bytes align the next key; the char vector's elements are packed with no padding.
TEST(CdrLayout, ContainersAreCountThenElementsMapsInKeyOrder)
{
    TVX_OutputCDR out;
    marshal(out, std::map<uint32_t, char>{{5, 'b'}, {2, 'a'}});
    marshal(out, std::vector<char>{'x', 'y'});
    const std::vector<unsigned char> expected = {
        0x02, 0, 0, 0,                      // map count
        0x02, 0, 0, 0, 'a', 0, 0, 0,        // key 2, value, padding
        0x05, 0, 0, 0, 'b', 0, 0, 0,        // key 5, value, padding
        0x02, 0, 0, 0, 'x', 'y'};
    auto b = bytes_of(out);
    ASSERT_EQ(b.size(), expected.size());
    // The padding bytes after each char value are zeroed, since the writer leaves them unset.
    for (size_t i : {9u, 10u, 11u, 17u, 18u, 19u})
        b[i] = 0;
    EXPECT_EQ(b, expected);
}

// The bulk writers for float and uint32 vectors must produce exactly the bytes of a count followed
// by one write per element. The leading char puts the first count off its alignment, so both paths
// must insert the same padding.
TEST(CdrLayout, BulkFloatAndULongArraysMatchElementWiseOutput)
{
    const std::vector<float> f = {1.0f, -2.5f, 3.25f};
    const std::vector<uint32_t> u = {1, 0xFFFFFFFFu, 42};
    TVX_OutputCDR bulk, single;
    marshal(bulk, 'c');
    marshal(bulk, f);
    marshal(bulk, u);
    marshal(single, 'c');
    marshal(single, static_cast<uint32_t>(3));
    for (float x : f)
        marshal(single, x);
    marshal(single, static_cast<uint32_t>(3));
    for (uint32_t x : u)
        marshal(single, x);
    auto a = bytes_of(bulk), b = bytes_of(single);
    // Offsets 1 to 3 are that padding in both streams and are zeroed before the comparison.
    a[1] = a[2] = a[3] = b[1] = b[2] = b[3] = 0;
    EXPECT_EQ(a, b);
}

// The sample covers an embedded NUL (strings go by length), an empty inner vector, repeated tags
// and negative keys.
TEST(CdrRead, RoundTripOfEveryContainerKind)
{
    Test_Sample s;
    s.a = -7;
    s.s = std::string("with\0nul", 8);
    s.when = Timestamp(1274103907, 123000);
    s.samples = {0.5f, -1.0f};
    s.channels = {{"ch1", {1, 2}}, {"ch0", {}}};
    s.tags = {"x", "x", "y"};
    s.lanes = {3, 1};
    s.pairs = {{1, "a"}, {-2, ""}};
    s.f = 9.5f;
    TVX_OutputCDR out;
    ASSERT_TRUE(s.marshal(out));
    TVX_InputCDR in(out);
    Test_Sample r;
    r.demarshal(in, 50u, false);
    EXPECT_TRUE(in.good_bit());
    // A remaining length of zero shows that the reader consumed exactly what was written.
    EXPECT_EQ(in.length(), 0u);
    EXPECT_TRUE(r == s);
}

// Data that does not start on an aligned address (a payload inside a larger
// buffer, a block whose read position has moved, a chain of blocks) still
// aligns its values from its own first byte.
TEST(CdrRead, OffsetsCountFromTheFirstByteOfTheData)
{
    // Layout: 'a' at 0, padding, 7 at 4, the double at 8, the string count at 16 and "xyz" at 20.
    const fixture::Bytes data =
        fixture::Builder().u8('a').pad(3).u32(7).f64(0.5).u32(3).chars("xyz").bytes();
    const auto expect_values = [](ACE_InputCDR&& in, const std::string& where) {
        char c = 0;
        uint32_t u = 0;
        double d = 0;
        std::string text;
        demarshal(in, c);
        demarshal(in, u);
        demarshal(in, d);
        demarshal(in, text);
        EXPECT_TRUE(in.good_bit()) << where;
        EXPECT_EQ(c, 'a') << where;
        EXPECT_EQ(u, 7u) << where;
        EXPECT_EQ(d, 0.5) << where;
        EXPECT_EQ(text, "xyz") << where;
        EXPECT_EQ(in.length(), 0u) << where;
    };
    // Shifts 0 to 7 cover every offset of the data modulo 8, the largest alignment used.
    for (size_t shift = 0; shift < 8; ++shift) {
        const std::string where = "shift " + std::to_string(shift);
        ACE_Message_Block whole(data.size() + 16);
        whole.rd_ptr(shift);
        whole.wr_ptr(shift);
        whole.copy(reinterpret_cast<const char*>(data.data()), data.size());
        // Raw pointer into the buffer: alignment must follow the data, not the address.
        expect_values(TVX_InputCDR(whole.rd_ptr(), whole.length()), where + ", buffer");
        // The same data read through the block, whose read position has moved by the shift.
        expect_values(TVX_InputCDR(&whole), where + ", block");

        ACE_Message_Block head(16), tail(data.size());
        head.rd_ptr(shift);
        head.wr_ptr(shift);
        // The head takes only 6 bytes, so the uint32 at offsets 4 to 7 is split across the two
        // blocks of the chain.
        head.copy(reinterpret_cast<const char*>(data.data()), 6);
        tail.copy(reinterpret_cast<const char*>(data.data()) + 6, data.size() - 6);
        head.cont(&tail);
        expect_values(TVX_InputCDR(&head), where + ", chain");
        head.cont(nullptr);
    }
}

// Input with repeated keys, and a bool written as the byte 2, read into each kind of container.
TEST(CdrRead, DuplicatesInMapsSetsAndMultisets)
{
    TVX_OutputCDR out;
    // map {1: 10, 1: 20}, set {4, 4}, multiset {4, 4}, then a bool byte 2
    for (uint32_t word : {2u, 1u, 10u, 1u, 20u, 2u, 4u, 4u, 2u, 4u, 4u})
        marshal(out, word);
    marshal(out, '\x02');
    TVX_InputCDR in(out);
    std::map<uint32_t, uint32_t> m;
    std::set<uint32_t> s;
    std::multiset<uint32_t> ms;
    bool b = false;
    demarshal(in, m);
    demarshal(in, s);
    demarshal(in, ms);
    demarshal(in, b);
    // A repeated map key keeps the later value (20), a set keeps one copy and a multiset keeps
    // both; any nonzero bool byte reads as true.
    EXPECT_EQ(m, (std::map<uint32_t, uint32_t>{{1, 20}}));
    EXPECT_EQ(s, (std::set<uint32_t>{4}));
    EXPECT_EQ(ms, (std::multiset<uint32_t>{4, 4}));
    EXPECT_TRUE(b);
    EXPECT_TRUE(in.good_bit());
}

// Layout: count 2, pair (1, 10), then only the key 2 of the second pair.
TEST(CdrRead, AnElementCutShortIsNotKept)
{
    // two (key, value) pairs announced, the second cut after its key
    const fixture::Bytes data = fixture::Builder().u32(2).u32(1).u32(10).u32(2).bytes();
    {
        auto in = input_of(data);
        std::vector<std::pair<uint32_t, uint32_t>> v;
        demarshal(in, v);
        EXPECT_FALSE(in.good_bit());
        // The completed first pair is kept, and the half-read one is not appended.
        EXPECT_EQ(v, (std::vector<std::pair<uint32_t, uint32_t>>{{1, 10}}));
    }
    {
        auto in = input_of(data);
        std::map<uint32_t, uint32_t> m;
        demarshal(in, m);
        EXPECT_FALSE(in.good_bit());
        EXPECT_EQ(m, (std::map<uint32_t, uint32_t>{{1, 10}}));
    }
}

// A string exactly at tvx_cdr::max_length reads back whole.
TEST(CdrRead, StringLengthLimit)
{
    const std::string at_limit(tvx_cdr::max_length, 'q');
    TVX_OutputCDR out;
    marshal(out, at_limit);
    TVX_InputCDR in(out);
    std::string r;
    EXPECT_TRUE(demarshal(in, r));
    EXPECT_EQ(r.size(), at_limit.size());

    // Lengths one past 16777216 and all ones are refused before any bytes are read, with the
    // runtime error's text.
    for (ACE_CDR::ULong n : {16777217u, 4294967295u}) {
        TVX_OutputCDR o;
        marshal(o, n);
        o.write_char_array("abcd", 4);
        TVX_InputCDR i(o);
        std::string target = "unchanged";
        EXPECT_EQ(error_text([&] { demarshal(i, target); }), "Demarshalled length exceeds limit");
        // The target is left unchanged when its length is refused.
        EXPECT_EQ(target, "unchanged");
    }
}

// An empty string is only its zero length, and reading it replaces the earlier "x" with an empty
// string.
TEST(CdrRead, EmptyStringIsFourZeroBytes)
{
    TVX_OutputCDR out;
    marshal(out, std::string());
    EXPECT_EQ(bytes_of(out), (std::vector<unsigned char>{0, 0, 0, 0}));
    TVX_InputCDR in(out);
    std::string r = "x";
    EXPECT_TRUE(demarshal(in, r));
    EXPECT_TRUE(r.empty());
}

// Each container kind must refuse a count over the limit and report an empty stream as an
// underflow, without changing the container.
TEST(CdrRead, CountLimitAndUnreadableCounts)
{
    // Read lowest byte first, 01 00 00 01 is 0x01000001, which is 16777217.
    const std::vector<unsigned char> over = {0x01, 0x00, 0x00, 0x01, 0, 0, 0, 0};  // 16777217
    const std::vector<unsigned char> none;
    std::vector<float> v = {1.0f};
    std::set<int32_t> s = {1};
    std::multiset<int32_t> ms = {1};
    std::map<int32_t, int32_t> m = {{1, 1}};
    const auto check = [&](const std::vector<unsigned char>& data, const std::string& text) {
        { auto in = input_of(data); EXPECT_EQ(error_text([&] { demarshal(in, v); }), text); }
        { auto in = input_of(data); EXPECT_EQ(error_text([&] { demarshal(in, s); }), text); }
        { auto in = input_of(data); EXPECT_EQ(error_text([&] { demarshal(in, ms); }), text); }
        { auto in = input_of(data); EXPECT_EQ(error_text([&] { demarshal(in, m); }), text); }
    };
    check(over, "Demarshalled length exceeds limit");
    check(none, "Invalid ACE_Message_Block contents");
    // The containers are unchanged after a refused count.
    EXPECT_EQ(v, std::vector<float>{1.0f});
    EXPECT_EQ(s.size(), 1u);
    EXPECT_EQ(ms.size(), 1u);
    EXPECT_EQ(m.size(), 1u);
}

// The bytes 00 00 00 01 read as 16777216, the largest count allowed.
TEST(CdrRead, HostileCountsDoNotAllocateBeyondTheStream)
{
    // A count at the limit followed by one short string: the readers stop
    // with the stream rather than reserving 16 million elements.
    const std::vector<unsigned char> data = {0x00, 0x00, 0x00, 0x01, 1, 0, 0, 0, 'a'};
    {
        auto in = input_of(data);
        std::vector<double> d;
        EXPECT_FALSE(demarshal(in, d));
        // Reading fails without reserving space for the announced count.
        EXPECT_EQ(d.capacity(), 0u);
    }
    {
        auto in = input_of(data);
        std::vector<std::string> strings;
        EXPECT_FALSE(demarshal(in, strings));
        // Reading stops once the stream runs dry after the first string, "a".
        EXPECT_LE(strings.size(), 2u);
        EXPECT_EQ(strings.front(), "a");
    }
    {
        auto in = input_of(data);
        std::vector<Test_Sample> objects;
        try {
            // An underflow may come from inside an object's own reader; either way the stream must
            // end up bad and at most one object may have been kept.
            demarshal(in, objects);
        } catch (const std::underflow_error&) {
        }
        EXPECT_FALSE(in.good_bit());
        EXPECT_LE(objects.size(), 1u);
    }
}

// Truncated and bit-flipped streams either read or raise the documented
// exceptions; the sanitizers see no memory error.
TEST(CdrFuzz, DamagedStreamsNeverCrash)
{
    // The sample is filled so that most of the stream is counts and lengths, which the damage can
    // hit.
    Test_Sample s;
    s.a = 1;
    s.s = "site/live/cf";
    s.samples.assign(40, 1.25f);
    s.channels = {{"a", {1, 2, 3}}, {"b", {4}}};
    s.tags = {"p", "q"};
    s.lanes = {1, 2, 3};
    s.pairs = {{1, "one"}, {2, "two"}};
    TVX_OutputCDR out;
    s.marshal_framed(out);
    const auto good = bytes_of(out);

    {
        auto in = input_of(good);
        Test_Sample r;
        r.demarshal_framed(in, 50u, false);
        ASSERT_TRUE(r == s);
    }

    // A fixed seed makes every run damage the stream in the same way.
    std::mt19937 rng(12345);
    int refused = 0;
    for (int round = 0; round < 3000; ++round) {
        std::vector<unsigned char> b = good;
        // One round in three also truncates to a random length, possibly zero.
        if (round % 3 == 0)
            b.resize(rng() % b.size());
        const int flips = 1 + static_cast<int>(rng() % 4);
        // Stops flipping when truncation left nothing, since b.size() would then be zero in the
        // modulo.
        for (int k = 0; k < flips && !b.empty(); ++k)
            b[rng() % b.size()] ^= static_cast<unsigned char>(1u << (rng() % 8));
        auto in = input_of(b);
        Test_Sample r;
        // Only these two exception types with these exact texts count as a refusal; any other
        // exception escapes and fails the test.
        try {
            r.demarshal_framed(in, 50u, false);
        } catch (const std::underflow_error& e) {
            EXPECT_STREQ(e.what(), "Invalid ACE_Message_Block contents");
            ++refused;
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), "Demarshalled length exceeds limit");
            ++refused;
        }
    }
    // Damaged counts are met often enough for the checks to have been run.
    EXPECT_GT(refused, 100);
}

}  // namespace

}  // namespace tvx_marshal_demarshal_test

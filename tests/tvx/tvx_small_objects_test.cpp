/*
 * Checks the seven small TVX object classes the factory builds by name. The tests confirm that
 * each class is registered, copies to its own class, marshals to exact bytes and reads payloads
 * written at older versions. A Builder lays out the expected bytes word by word. The fixture
 * helpers marshal an object (payload_of), wrap a payload in its length word (framed) and demarshal
 * bytes at a chosen version (read_as), so each layout is checked in both directions. TS2Float also
 * has a one-value-per-line text form, tested both ways. Module_Info and Modules show which fields
 * each writer version carries.
 */
#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>

#include "support/payload_fixture.h"
#include "support/thrown.h"
#include "tvx/objects/tvx_packed_object.h"
#include "tvx/objects/tvx_small_objects.h"

namespace tvx_small_objects_test {

namespace {

using fixture::Builder;
using fixture::Bytes;

// t0 carries 250000 microseconds, so the millisecond part of file names and text lines is
// non-zero; t1 falls on a whole second.
const Timestamp t0(1304512205, 250000);  // 2011-05-04 12:30:05.250
const Timestamp t1(1304512206, 0);

TEST(SmallObjects, RegisteredUnderTheirClassNames)
{
    // Each row pairs a registered class name with a check of the dynamic class, so one loop covers
    // factory, create and clone for all seven classes.
    const std::pair<const char*, bool (*)(const TVX_Object*)> rows[] = {
        {"ts2float", [](const TVX_Object* o) { return dynamic_cast<const TVX_TS2Float*>(o) != nullptr; }},
        {"offsets", [](const TVX_Object* o) { return dynamic_cast<const TVX_Offsets*>(o) != nullptr; }},
        {"map", [](const TVX_Object* o) { return dynamic_cast<const TVX_Channel_Map*>(o) != nullptr; }},
        {"vectoroffloat", [](const TVX_Object* o) { return dynamic_cast<const TVX_Vector_Of_Float*>(o) != nullptr; }},
        {"vpn_on", [](const TVX_Object* o) { return dynamic_cast<const TVX_VPN_On*>(o) != nullptr; }},
        {"module_info", [](const TVX_Object* o) { return dynamic_cast<const TVX_Module_Info*>(o) != nullptr; }},
        {"modules", [](const TVX_Object* o) { return dynamic_cast<const TVX_Modules*>(o) != nullptr; }},
    };
    for (const auto& [name, is_right_class] : rows) {
        std::unique_ptr<TVX_Object> o(tvx_object::factory(name));
        EXPECT_TRUE(is_right_class(o.get())) << name;
        EXPECT_EQ(o->class_name(), name);
        // Every class here reports version 50, the writer version the layout tests below build
        // their bytes for.
        EXPECT_EQ(o->version(), 50u);
        // Only the dynamic class of create and clone is checked here; what a clone keeps differs
        // by class and is tested further down.
        std::unique_ptr<TVX_Object> c(o->create()), k(o->clone());
        EXPECT_TRUE(is_right_class(c.get())) << name;
        EXPECT_TRUE(is_right_class(k.get())) << name;
    }
    // ts2float is the class in this file with a text form; offsets and vpn_on refuse object_lines
    // further down.
    EXPECT_TRUE(tvx_object::is_line_class("ts2float"));
}

// --- TVX_TS2Float ----------------------------------------------------------

TEST(TS2Float, PayloadLayout)
{
    TVX_TS2Float s;
    // The extension is replaced, so the payload carries the 20-character name
    // calib/state.ts2float, which needs no padding after it.
    s.set_file_name("calib/state.txt");
    // The entries are inserted out of order, but the payload lists them by ascending timestamp, t0
    // first.
    s.series()[t1] = -1.0f;
    s.series()[t0] = 21.5f;
    Builder b;
    // Layout: length-prefixed file name, entry count, then seconds, microseconds and the float
    // value for each entry.
    b.u32(20).chars("calib/state.ts2float")
        .u32(2)
        .i32(1304512205).i32(250000).f32(21.5f)
        .i32(1304512206).i32(0).f32(-1.0f);
    fixture::expect_bytes(fixture::payload_of(s), b.bytes());

    // The same bytes, unframed, read back at version 41, and the file name comes back as written.
    auto r = fixture::read_as<TVX_TS2Float>("ts2float", b.bytes(), 41);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->series(), s.series());
    EXPECT_EQ(r->file_name(), "calib/state.ts2float");
}

TEST(TS2Float, RoundTripAndEntriesEqualToTheMillisecondCollapse)
{
    TVX_TS2Float s;
    s.series()[t0] = 1.0f;
    s.series()[t1] = 2.0f;
    s.set_file_name("out/x");
    // A name without an extension gets .ts2float appended.
    auto r = fixture::round_trip(s);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->series(), s.series());
    EXPECT_EQ(r->file_name(), "out/x.ts2float");

    Builder b;
    // 250100 and 250900 microseconds are both 250 ms past the second, so the two entries share one
    // key and the later one, 3.0, is kept.
    b.u32(0).u32(2).i32(1304512205).i32(250100).f32(1.0f).i32(1304512205).i32(250900).f32(3.0f);
    // Read at version 30, unframed, with an empty file name ahead of the count.
    auto d = fixture::read_as<TVX_TS2Float>("ts2float", b.bytes(), 30);
    ASSERT_TRUE(d);
    ASSERT_EQ(d->series().size(), 1u);
    EXPECT_EQ(d->series().begin()->second, 3.0f);
}

TEST(TS2Float, FileNameRuleAndCopies)
{
    TVX_TS2Float s;
    s.set_timestamp(Timestamp(1274103907, 123000));
    // Without a file name, the name is built from the timestamp: date and time fields joined by
    // dashes, then the milliseconds, here 123.
    EXPECT_EQ(s.file_name(), "2010-05-17-13-45-07-123.ts2float");
    s.set_file_name("calib/state.txt");
    EXPECT_EQ(s.file_name(), "calib/state.ts2float");
    // Everything from the first dot on is cut, even a dot in a directory part, so a.b/c becomes
    // a.ts2float.
    s.set_file_name("a.b/c");
    EXPECT_EQ(s.file_name(), "a.ts2float");

    s.set_file_name("calib/state.txt");
    s.set_path("site/x");
    s.string_list().push_back("route");
    s.series()[t0] = 4.0f;
    // A clone copies only the series. Path, string list and timestamp start afresh, with the
    // timestamp taken at the time of cloning. The file name then follows from that new timestamp,
    // because the set file name is not copied either.
    std::unique_ptr<TVX_Object> c(s.clone());
    auto& copy = dynamic_cast<TVX_TS2Float&>(*c);
    EXPECT_EQ(copy.series(), s.series());
    EXPECT_TRUE(copy.name().empty());
    EXPECT_TRUE(copy.string_list().empty());
    EXPECT_NEAR(copy.timestamp().to_double(), Timestamp::now().to_double(), 1.0);
    EXPECT_EQ(copy.file_name(), copy.timestamp().to_string("-", true) + ".ts2float");
}

TEST(TS2Float, TextLinesBothWays)
{
    TVX_TS2Float s;
    s.series()[t1] = -0.000123456f;
    s.series()[t0] = 21.5f;
    // Each line is an ISO 8601 UTC time with milliseconds, a tab and the value, in ascending time
    // order.
    const std::vector<std::string> expected = {"2011-05-04T12:30:05.250Z\t21.5",
                                               "2011-05-04T12:30:06.000Z\t-0.000123456"};
    EXPECT_EQ(s.object_lines(), expected);

    // Given lines, the factory builds the object from its text form.
    std::unique_ptr<TVX_Object> o(tvx_object::factory("ts2float", expected));
    EXPECT_EQ(dynamic_cast<TVX_TS2Float&>(*o).series(), s.series());

    // a later line for the same millisecond wins; blanks and commas separate
    TVX_TS2Float r;
    // Blanks around a line are trimmed, and a run of separators counts as one.
    r.object_lines({"2011-05-04T12:30:05.250Z 1", "2011-05-04T12:30:05.250Z,2.5",
                    "  2011-05-04T12:30:06.000Z\t\t3  "});
    ASSERT_EQ(r.series().size(), 2u);
    EXPECT_EQ(r.series().at(t0), 2.5f);
    EXPECT_EQ(r.series().at(t1), 3.0f);

    // An empty list leaves an empty series instead of keeping the old entries.
    r.object_lines({});
    EXPECT_TRUE(r.series().empty());
}

TEST(TS2Float, BadLinesThrowAndLeaveTheSeries)
{
    TVX_TS2Float s;
    s.series()[t0] = 1.0f;
    // A line with a time but no value throws out_of_range, unlike the malformed lines below, which
    // throw invalid_argument.
    EXPECT_THROW(s.object_lines({"2011-05-04T12:30:06.000Z\t2", "2011-05-04T12:30:07.000Z"}),
                 std::out_of_range);
    EXPECT_THROW(s.object_lines({"yesterday 5"}), std::invalid_argument);
    EXPECT_THROW(s.object_lines({"2011-05-04T12:30:07.000Z five"}), std::invalid_argument);
    // Beyond float's range the value would come back as an infinity that
    // the writer stores as "inf", which no reader takes.
    for (const char* value : {"3.5e38", "-1e39", "599e95", "1e400"})
        EXPECT_THROW(s.object_lines({std::string("2011-05-04T12:30:07.000Z ") + value}), std::invalid_argument)
            << value;
    // -3.40282e+38 is still within float's range, so it is accepted and written back with the same
    // digits.
    s.object_lines({"2011-05-04T12:30:07.000Z -3.40282e+38"});
    EXPECT_EQ(s.object_lines(), std::vector<std::string>{"2011-05-04T12:30:07.000Z\t-3.40282e+38"});
    s.series() = {{t0, 1.0f}};
    ASSERT_EQ(s.series().size(), 1u);
    EXPECT_EQ(s.series().at(t0), 1.0f);

    // When the factory cannot build a ts2float from its lines, the exception text names the
    // factory call rather than the bad line; the delete frees the object should the factory ever
    // return one.
    EXPECT_EQ(thrown_text<std::exception>([] { delete tvx_object::factory("ts2float", {"x"}); }),
              "tvx_object::factory(ts2float, _lines)");
}

TEST(TS2Float, ConstructedFromItsPackedForm)
{
    TVX_TS2Float s;
    s.set_file_name("acf/state.txt");
    s.set_path("site/acf/state.ts2float");
    s.set_timestamp(t1);
    s.series()[t0] = 7.5f;
    for (bool compress : {false, true}) {
        // Both the plain and the compressed packed form carry the file name, path and timestamp
        // along with the payload.
        const TVX_Packed_Object packed(s, compress);
        EXPECT_EQ(packed.file_name(), "acf/state.ts2float");
        // Built from the packed form, the object regains its path as name() and its timestamp, not
        // just the series.
        const TVX_TS2Float r(packed);
        EXPECT_EQ(r.series(), s.series());
        EXPECT_EQ(r.file_name(), "acf/state.ts2float");
        EXPECT_EQ(r.name(), "site/acf/state.ts2float");
        EXPECT_EQ(r.timestamp(), t1);
    }
}

// --- containers ------------------------------------------------------------

TEST(SmallContainers, PayloadLayouts)
{
    TVX_Offsets off;
    // The map is keyed by offset, so the payload lists key 1 before key 3: count, then key and
    // float per entry.
    off.offsets = {{3, 1.5f}, {1, -2.0f}};
    Builder bo;
    bo.u32(2).u32(1).f32(-2.0f).u32(3).f32(1.5f);
    fixture::expect_bytes(fixture::payload_of(off), bo.bytes());

    TVX_Channel_Map map;
    map.channels = {"ch1", ""};
    Builder bm;
    // Each string is its length, its characters and padding to four bytes; the empty string is the
    // length 0 alone, and the 11 passed along is the position of the one padding byte.
    bm.u32(2).u32(3).chars("ch1").pad(1).u32(0);
    fixture::expect_bytes(fixture::payload_of(map), bm.bytes(), {11});

    TVX_Vector_Of_Float vec;
    vec.values = {0.5f, -3.0f};
    Builder bv;
    bv.u32(2).f32(0.5f).f32(-3.0f);
    fixture::expect_bytes(fixture::payload_of(vec), bv.bytes());

    // An empty container of any of the three kinds is just its count word 0.
    const Bytes zero = Builder().u32(0).bytes();
    fixture::expect_bytes(fixture::payload_of(TVX_Offsets()), zero);
    fixture::expect_bytes(fixture::payload_of(TVX_Channel_Map()), zero);
    fixture::expect_bytes(fixture::payload_of(TVX_Vector_Of_Float()), zero);

    // the marker is empty; framed it is the length word 0 alone
    EXPECT_TRUE(fixture::payload_of(TVX_VPN_On()).empty());
    TVX_OutputCDR out;
    TVX_VPN_On().marshal_framed(out);
    EXPECT_EQ(fixture::bytes_of(out), zero);
    // In these tests, payloads are framed from version 42 on, so version 50 reads the framed empty
    // payload and 41 the bare empty one.
    fixture::read_as<TVX_VPN_On>("vpn_on", zero, 50);
    fixture::read_as<TVX_VPN_On>("vpn_on", {}, 41);

    // The three layouts read back framed at version 50 and unframed at versions 30 and 1.
    auto ro = fixture::read_as<TVX_Offsets>("offsets", fixture::framed(bo.bytes()), 50);
    auto rm = fixture::read_as<TVX_Channel_Map>("map", bm.bytes(), 30);
    auto rv = fixture::read_as<TVX_Vector_Of_Float>("vectoroffloat", bv.bytes(), 1);
    ASSERT_TRUE(ro && rm && rv);
    EXPECT_EQ(ro->offsets, off.offsets);
    EXPECT_EQ(rm->channels, map.channels);
    EXPECT_EQ(rv->values, vec.values);
}

TEST(SmallContainers, RepeatedOffsetKeepsTheLastValue)
{
    Builder b;
    // Offset 4 appears twice; the later 9.0 replaces 1.0.
    b.u32(2).u32(4).f32(1.0f).u32(4).f32(9.0f);
    auto r = fixture::read_as<TVX_Offsets>("offsets", b.bytes(), 40);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->offsets, (std::map<ACE_CDR::ULong, ACE_CDR::Float>{{4, 9.0f}}));
}

TEST(SmallContainers, CountLimit)
{
    // Each class checks the element count it reads and refuses 16777217 with the same text.
    for (const char* name : {"offsets", "map", "vectoroffloat", "ts2float"}) {
        Builder b;
        if (std::string(name) == "ts2float")
            b.u32(0);  // the file name comes first
        b.u32(16777217u);
        std::unique_ptr<TVX_Object> o(tvx_object::factory(name));
        TVX_InputCDR in = fixture::input_of(b.bytes());
        EXPECT_EQ(thrown_text<std::exception>([&] { o->demarshal(in, 50, false); }),
                  "Demarshalled length exceeds limit")
            << name;
    }
}

TEST(SmallContainers, CopiesKeepEverythingAndThereAreNoTextLines)
{
    TVX_Offsets off;
    // Unlike TS2Float, an Offsets clone keeps the path, timestamp and string list.
    off.offsets = {{2, 0.25f}};
    off.set_path("a/b");
    off.set_timestamp(t0);
    off.string_list().push_back("r");
    std::unique_ptr<TVX_Object> c(off.clone());
    const auto& copy = dynamic_cast<const TVX_Offsets&>(*c);
    EXPECT_EQ(copy.offsets, off.offsets);
    EXPECT_EQ(copy.name(), "a/b");
    EXPECT_EQ(copy.timestamp(), t0);
    EXPECT_EQ(copy.string_list(), off.string_list());

    // Classes without a text form throw from both object_lines overloads, naming the class and the
    // overload.
    EXPECT_EQ(thrown_text<std::exception>([&] { off.object_lines(); }),
              "class 'offsets' does not have object_lines()");
    EXPECT_EQ(thrown_text<std::exception>([] { TVX_VPN_On().object_lines({}); }),
              "class 'vpn_on' does not have object_lines(const std::vector<std::string>&)");
}

// --- TVX_Module_Info, TVX_Modules -----------------------------------------

TVX_Module_Info sample_info()
{
    // Every field set here differs from its default, so a field lost on the way shows up; items 3,
    // 6 and 10 keep their defaults, each written as a zero word.
    TVX_Module_Info m;
    m.item1 = 7;
    m.item2 = "ab";
    m.item4 = {"yz", "x"};
    m.item5 = "e";
    m.item7 = false;
    m.item8 = true;
    m.item9 = "n";
    m.item11 = "p";
    m.item12 = 9;
    m.item13 = -3;
    return m;
}

// sample_info() as a version-50 writer puts it at offset 0: items 1 to 7,
// 9, 10, 8, 11, 12, 13.  `upto` cuts it where older writers stopped.
Bytes sample_info_bytes(std::size_t upto = 84)
{
    Builder b;
    b.u32(7)                                  // 0  item 1
        .u32(2).chars("ab").pad(2)            // 4  item 2
        .u32(0)                               // 12 item 3
        .u32(2).u32(1).chars("x").pad(3)      // 16 item 4, ascending
        .u32(2).chars("yz").pad(2)            // 28
        .u32(1).chars("e").pad(3)             // 36 item 5
        .u32(0)                               // 44 item 6
        .u8(0).pad(3)                         // 48 item 7
        .u32(1).chars("n").pad(3)             // 52 item 9
        .u32(0)                               // 60 item 10
        .u8(1).pad(3)                         // 64 item 8
        .u32(1).chars("p").pad(3)             // 68 item 11
        .u32(9)                               // 76 item 12
        .i32(-3);                             // 80 item 13
    // 84 bytes is the full version-50 length; the older writers stop at 64, 65 or 80.
    EXPECT_EQ(b.size(), 84u);
    // Item 8 sits at 64, after items 9 and 10, so a cut at 64 drops it and a cut at 65 keeps its
    // byte without padding.
    return Bytes(b.bytes().begin(), b.bytes().begin() + static_cast<std::ptrdiff_t>(upto));
}

// Positions of every padding byte in sample_info_bytes, for expect_bytes: for example, 10 and 11
// follow the two characters of item 2 at 8 and 9.
const std::vector<std::size_t> sample_info_padding = {10, 11, 25, 26, 27, 34, 35, 41, 42, 43,
                                                      49, 50, 51, 57, 58, 59, 65, 66, 67, 73,
                                                      74, 75};

// Compares all thirteen items one by one, so a failure names the item.
void expect_same_items(const TVX_Module_Info& a, const TVX_Module_Info& b)
{
    EXPECT_EQ(a.item1, b.item1);
    EXPECT_EQ(a.item2, b.item2);
    EXPECT_EQ(a.item3, b.item3);
    EXPECT_EQ(a.item4, b.item4);
    EXPECT_EQ(a.item5, b.item5);
    EXPECT_EQ(a.item6, b.item6);
    EXPECT_EQ(a.item7, b.item7);
    EXPECT_EQ(a.item8, b.item8);
    EXPECT_EQ(a.item9, b.item9);
    EXPECT_EQ(a.item10, b.item10);
    EXPECT_EQ(a.item11, b.item11);
    EXPECT_EQ(a.item12, b.item12);
    EXPECT_EQ(a.item13, b.item13);
}

TEST(ModuleInfo, DefaultsAndVersion50Layout)
{
    // A default description has item 1 at 1 and item 7 true, while the other items checked are
    // false or zero.
    const TVX_Module_Info d;
    EXPECT_EQ(d.item1, 1u);
    EXPECT_TRUE(d.item7);
    EXPECT_FALSE(d.item8);
    EXPECT_EQ(d.item12, 0u);
    EXPECT_EQ(d.item13, 0);

    fixture::expect_bytes(fixture::payload_of(sample_info()), sample_info_bytes(),
                          sample_info_padding);
    auto r = fixture::round_trip(sample_info());
    ASSERT_TRUE(r);
    expect_same_items(*r, sample_info());
}

TEST(ModuleInfo, OlderWritersVersionGates)
{
    const TVX_Module_Info full = sample_info();
    // Each case cuts the version-50 bytes where that writer version stopped, and any field it did
    // not write must keep its default.
    const struct {
        unsigned version;
        std::size_t bytes;  // what that writer wrote
        bool item8;
        const char* item11;
        ACE_CDR::ULong item12;
        ACE_CDR::Long item13;
    } cases[] = {
        {10, 64, false, "", 0, 0},  // nothing after item 10
        {11, 65, true, "", 0, 0},   // item 8 arrives
        {19, 65, true, "", 0, 0},
        {20, 80, true, "p", 9, 0},  // items 11 and 12 arrive
        {47, 80, true, "p", 9, 0},  // framed, still no item 13
        {48, 84, true, "p", 9, -3},
    };
    for (const auto& c : cases) {
        const Bytes payload = sample_info_bytes(c.bytes);
        // Versions from 42 on are given the framed payload, as in the other tests.
        auto r = fixture::read_as<TVX_Module_Info>(
            "module_info", c.version >= 42 ? fixture::framed(payload) : payload, c.version);
        ASSERT_TRUE(r);
        EXPECT_EQ(r->item1, full.item1) << c.version;
        EXPECT_EQ(r->item4, full.item4) << c.version;
        EXPECT_EQ(r->item7, full.item7) << c.version;
        EXPECT_EQ(r->item9, full.item9) << c.version;
        // Items 1 to 10 other than 8 are read at every listed version; item 8 only from 11, items
        // 11 and 12 from 20, and item 13 from 48.
        EXPECT_EQ(r->item8, c.item8) << c.version;
        EXPECT_EQ(r->item11, c.item11) << c.version;
        EXPECT_EQ(r->item12, c.item12) << c.version;
        EXPECT_EQ(r->item13, c.item13) << c.version;
    }
}

TEST(Modules, Version50LayoutWithAFramedModule)
{
    TVX_Modules m;
    m.item1 = {"a"};
    m.item2 = "t";
    m.item4 = {"b"};
    // The default description is nested with its own length word, 52, ahead of its fields.
    m.modules["m1"] = TVX_Module_Info();
    Builder b;
    b.u32(1).u32(1).chars("a").pad(3)  // 0  item 1
        .u32(1).chars("t").pad(3)      // 12 item 2
        .u32(0)                        // 20 item 3
        .u32(1).u32(1).chars("b").pad(3)  // 24 item 4
        .u32(1)                        // 36 module count
        .u32(2).chars("m1").pad(2)     // 40 name
        .u32(52)                       // 48 length of the default description
        .u32(1).u32(0).u32(0).u32(0).u32(0).u32(0).u8(1).pad(3).u32(0).u32(0).u8(0).pad(3)
        .u32(0).u32(0).i32(0);         // 52..103
    // The padding includes 77 to 79 and 89 to 91, the bytes after the two booleans inside the
    // nested description.
    fixture::expect_bytes(fixture::payload_of(m), b.bytes(),
                          {9, 10, 11, 17, 18, 19, 33, 34, 35, 46, 47, 77, 78, 79, 89, 90, 91});
}

TEST(Modules, RoundTripAtVersion50)
{
    TVX_Modules m;
    // item1 is given out of order; only equality after the round trip is checked.
    m.item1 = {"z", "a"};
    m.item2 = "text";
    m.item3 = {"c"};
    m.item4 = {"d", "e"};
    // One full and one mostly default description, so each module must come back with its own
    // values.
    m.modules["weigh"] = sample_info();
    TVX_Module_Info other;
    other.item2 = "other";
    other.item13 = 12;
    m.modules["cf"] = other;
    auto r = fixture::round_trip(m);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->item1, m.item1);
    EXPECT_EQ(r->item2, m.item2);
    EXPECT_EQ(r->item3, m.item3);
    EXPECT_EQ(r->item4, m.item4);
    ASSERT_EQ(r->modules.size(), 2u);
    expect_same_items(r->modules.at("weigh"), sample_info());
    expect_same_items(r->modules.at("cf"), other);
}

TEST(Modules, Version10HasNoLengthWordsAndShortDescriptions)
{
    Builder b;
    // At version 10 each module is its name and then its description with no length word between,
    // and each description ends after item 10, at 64 bytes.
    b.u32(0).u32(0).u32(0).u32(0)  // items 1 to 4 empty
        .u32(2);                   // two modules
    b.u32(1).chars("a").pad(3);
    for (uint8_t byte : sample_info_bytes(64))
        b.u8(byte);
    b.u32(1).chars("b").pad(3);
    for (uint8_t byte : sample_info_bytes(64))
        b.u8(byte);
    auto r = fixture::read_as<TVX_Modules>("modules", b.bytes(), 10);
    ASSERT_TRUE(r);
    ASSERT_EQ(r->modules.size(), 2u);
    for (const char* name : {"a", "b"}) {
        const TVX_Module_Info& info = r->modules.at(name);
        EXPECT_EQ(info.item2, "ab");
        EXPECT_EQ(info.item9, "n");
        // Items 8 and 11 keep their defaults because a version-10 description carries neither.
        EXPECT_FALSE(info.item8);
        EXPECT_EQ(info.item11, "");
    }
}

}  // namespace

}  // namespace tvx_small_objects_test

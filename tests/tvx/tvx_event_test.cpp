/*
 * Checks that an event keeps every member through packing, unpacking and a packed file, and pins
 * its payload down byte by byte. full_event fills each member once, and expect_same compares two
 * events member by member. The layout, old-version and limit tests build the bytes by hand with
 * the fixture Builder or marshal_members, so a change to the member order or to a count shows up
 * here. Framed reads use version 50 except where an older version's gates are tested, and a fuzz
 * loop feeds damaged copies of one good payload to the reader.
 */
#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <stdexcept>

#include <ace/Message_Block.h>

#include "support/payload_fixture.h"
#include "support/thrown.h"
#include "test_files.h"
#include "tvx/events/tvx_event.h"
#include "tvx/store/tvx_fs.h"
#include "tvx/objects/tvx_packed_object.h"
#include "vehicle_fixtures.h"

namespace tvx_event_test {

namespace {

using fixture::Builder;

// Lane and first-axle load vary between calls, so the entries of a list differ; the second axle is
// there so that both axles exist, and its time is the same for every vehicle.
TVX_Vehicle vehicle(int32_t lane, float load)
{
    TVX_Vehicle v;
    v.lane = lane;
    v.axles.resize(2);
    v.axles[0].corrected_weight = load;
    v.axles[1].time = 100.5f;
    return v;
}

// An event with every member filled.
TVX_Event full_event()
{
    TVX_ACQ_Data data(512, 2, 1, 64, 7);
    // The second field 123000 becomes the millisecond part 123 of the file name; the -7200
    // argument does not move the name's clock fields.
    data.set_timestamp(0u, Timestamp(1274103907, 123000), -7200);
    data.analogue_channel(0).set_name("ch1");
    TVX_Event e(data);
    e.detected_vehicles = {vehicle(0, 50), vehicle(1, 60)};
    e.weighed_vehicles = {vehicle(0, 55)};
    TVX_Module_Trace_Item item;
    item.module_name = "m1";
    item.module_type = "vehicle_ad";
    item.time = Timestamp(10, 20);
    e.module_trace = {item};
    e.stage_trace = {0, 3};
    // The value holds an equals sign, and expect_same checks it against the literal on both sides,
    // so it must come back whole.
    e.confs["weigh"].set("global", "k", "a=b");
    e.diag_data["weigh.fit"] = TVX_ACQ_Data(512, 1, 0, 8, 1);
    e.distributions.distributions[0].shares = {{1, 0.5f}};
    e.properties = {{"source", "live"}};
    e.speed.lanes()[0].first = 22.5f;
    return e;
}

// Of the module trace only the first item's type and time are compared, after the sizes are
// checked to match so that index 0 exists on both sides.
void expect_same(const TVX_Event& a, const TVX_Event& b)
{
    EXPECT_EQ(a.timestamp(), b.timestamp());
    EXPECT_EQ(a.acq_data.samples(), b.acq_data.samples());
    EXPECT_EQ(a.acq_data.analogue_channel(0).name(), b.acq_data.analogue_channel(0).name());
    EXPECT_EQ(a.detected_vehicles, b.detected_vehicles);
    EXPECT_EQ(a.weighed_vehicles, b.weighed_vehicles);
    ASSERT_EQ(a.module_trace.size(), b.module_trace.size());
    EXPECT_EQ(a.module_trace[0].module_type, b.module_trace[0].module_type);
    EXPECT_EQ(a.module_trace[0].time, b.module_trace[0].time);
    EXPECT_EQ(a.stage_trace, b.stage_trace);
    EXPECT_EQ(a.confs.at("weigh").getString("global", "k"), "a=b");
    EXPECT_EQ(b.confs.at("weigh").getString("global", "k"), "a=b");
    EXPECT_EQ(a.diag_data.at("weigh.fit").samples(), b.diag_data.at("weigh.fit").samples());
    EXPECT_EQ(a.distributions.distributions.at(0).shares, b.distributions.distributions.at(0).shares);
    EXPECT_EQ(a.properties, b.properties);
    EXPECT_EQ(a.speed.lanes().at(0).first, b.speed.lanes().at(0).first);
}

TEST(Event, PackedRoundTripKeepsEveryMember)
{
    const TVX_Event e = full_event();
    // Each pass goes once uncompressed and once compressed, first through a message block and then
    // through a file in the store.
    for (bool compress : {false, true}) {
        const TVX_Packed_Object p(e, compress);
        ACE_Message_Block* mb = p.message_block(false);
        const TVX_Packed_Object back(mb);
        // The block is released before the event is read from back, so back must hold its payload
        // on its own.
        mb->release();
        const TVX_Event r(back);
        expect_same(e, r);

        // The road of a stored event: a packed file under its own name.
        Temp_Dir tmp;
        const TVX_FS fs(true);
        // The event names its own file, placed inside a temporary directory.
        const std::string path = tmp / e.file_name();
        fs.write_packed_object(path, e, compress);
        const TVX_Event stored(fs.read_object(path));
        expect_same(e, stored);
    }
    // The name comes from entry 0's seconds plus 123000 / 1000 = 123 milliseconds, with the -7200
    // given in full_event playing no part.
    EXPECT_EQ(e.file_name(), "2010-05-17-13-45-07-123.event");
}

// With the list of time entries emptied and one timestamp set on the acquisition data, the event's
// time and name still come out; 5000 in the second field is written as 005, padded to three
// digits.
TEST(Event, TimeAndNameFallBackWithoutTimeEntries)
{
    TVX_Event e;
    e.set_timestamp(Timestamp(1274103907, 5000));
    e.acq_data.set_timestamps({});
    e.acq_data.set_timestamp(Timestamp(1274103907, 5000));
    EXPECT_EQ(e.timestamp(), Timestamp(1274103907, 5000));
    EXPECT_EQ(e.file_name(), "2010-05-17-13-45-07-005.event");
}

TEST(Event, SkipTailKeepsTheRestAndListsAreReplaced)
{
    const TVX_Event e = full_event();
    TVX_OutputCDR out;
    e.marshal_framed(out);
    // A marker word after the frame shows where the read stops.
    marshal(out, 0xC0FFEEu);

    TVX_Event r;
    r.detected_vehicles = {vehicle(3, 1), vehicle(3, 2), vehicle(3, 3)};
    r.properties = {{"mine", "kept"}};
    TVX_InputCDR in(out);
    // With the third argument true the read takes the vehicle lists but leaves the properties and
    // diagnostic blocks untouched, and still moves to the frame's end so that the marker comes
    // next.
    r.demarshal_framed(in, 50u, true);
    uint32_t after = 0;
    demarshal(in, after);
    EXPECT_EQ(after, 0xC0FFEEu);
    // The three vehicles set beforehand are replaced, not added to.
    EXPECT_EQ(r.detected_vehicles, e.detected_vehicles);
    EXPECT_EQ(r.properties, (std::map<std::string, std::string>{{"mine", "kept"}}));
    EXPECT_TRUE(r.diag_data.empty());
}

// Old payloads written out by hand: nothing is framed before version 42.
fixture::Bytes old_event(unsigned version)
{
    // Fields follow the unframed order, each count 0 unless a case needs the member; a string is
    // its byte count, its characters and padding up to four bytes.
    Builder b;
    b.u32(0);                                   // module trace
    b.u32(512).u32(0).u32(10).u32(1);           // acq: rate, analogue, samples, entries
    b.u32(0).i32(1274103907).i32(0);            // entry 0
    b.u32(0);                                   // temperatures and voltages
    b.u32(3);                                   // block number
    b.u32(0);                                   // digital channels
    b.u32(0).u32(0).u32(0);                     // vehicle lists, confs
    b.u32(0);                                   // speed lanes
    b.u32(0);                                   // diagnostic blocks
    b.u32(0);                                   // distributions
    // From version 9 on, an empty file name field follows the distributions.
    if (version > 8)
        b.u32(0);                               // their file name
    if (version >= 5)
        b.u32(1).u32(1).chars("k").pad(3).u32(1).chars("v").pad(3);
    // The stage trace: a count of 2, then stages 0 and 4.
    if (version >= 22)
        b.u32(2).u32(0).u32(4);
    fixture::Bytes bytes = b.bytes();
    // The last string's padding is not part of the stream.
    if (version >= 5 && version < 22)
        bytes.resize(bytes.size() - 3);
    return bytes;
}

// Versions on each side of the gates: 4 reads no properties, 21 reads one property but no stages,
// and 22 reads both; each must consume every byte and leave the stream good.
TEST(Event, OldVersionGates)
{
    struct Case {
        unsigned version;
        size_t properties;
        std::set<uint32_t> stages;
    };
    for (const Case& c : {Case{4, 0, {}}, Case{21, 1, {}}, Case{22, 1, {0, 4}}}) {
        const fixture::Bytes bytes = old_event(c.version);
        auto in = fixture::input_of(bytes);
        TVX_Event e;
        e.demarshal_framed(in, c.version, false);
        EXPECT_TRUE(in.good_bit()) << c.version;
        EXPECT_EQ(in.length(), 0u) << c.version;
        EXPECT_EQ(e.properties.size(), c.properties) << c.version;
        EXPECT_EQ(e.stage_trace, c.stages) << c.version;
        EXPECT_EQ(e.acq_data.block_number(), 3);
        EXPECT_EQ(e.timestamp(), Timestamp(1274103907, 0));
    }
}

// The members of `e` in payload order, the first `n` of them.
void marshal_members(ACE_OutputCDR& out, const TVX_Event& e, const int n)
{
    // k counts every member offered, so only the first n are written; the order must stay the
    // payload order, so that a count written after them lands where the reader expects that
    // member.
    int k = 0;
    const auto put = [&](const auto& member) {
        if (k++ < n)
            marshal(out, member);
    };
    put(e.module_trace);
    put(e.acq_data);
    put(e.detected_vehicles);
    put(e.weighed_vehicles);
    put(e.confs);
    put(e.speed);
    put(e.diag_data);
    put(e.distributions);
    put(e.properties);
    put(e.stage_trace);
}

// Every count of the payload is held to the limit, the vehicle lists,
// configurations and diagnostic blocks included: a damaged count is refused
// before anything is allocated for it.
TEST(Event, CountsAreLimited)
{
    // Each before value is the member's index in marshal_members' order, so the count lands where
    // that member's count belongs; members 1, 5 and 7 are read as single framed objects in the
    // layout test and are left out.
    const struct {
        int before;  // members written before the count
        const char* member;
    } cases[] = {
        {0, "module trace"}, {2, "detected vehicles"}, {3, "weighed vehicles"},
        {4, "configurations"}, {6, "diagnostic blocks"}, {8, "properties"},
        {9, "stage trace"},
    };
    const TVX_Event e;
    for (const auto& c : cases) {
        // 16777217 is one above the limit and 0xFFFFFFFF is the largest word; both must be refused
        // with the same text.
        for (const uint32_t count : {16777217u, 0xFFFFFFFFu}) {
            TVX_OutputCDR out;
            marshal_members(out, e, c.before);
            marshal(out, count);
            TVX_InputCDR in(out);
            TVX_Event r;
            r.detected_vehicles = {vehicle(3, 1)};
            EXPECT_EQ(thrown_text<std::runtime_error>([&] { r.demarshal(in, 50u, false); }),
                      "Demarshalled length exceeds limit")
                << c.member << " " << count;
        }
        // At the limit the count itself is taken, and the stream then runs dry.
        TVX_OutputCDR out;
        marshal_members(out, e, c.before);
        // 16777216 passes the check, so the read fails later for lack of bytes, with some other
        // message.
        marshal(out, 16777216u);
        TVX_InputCDR in(out);
        TVX_Event r;
        EXPECT_NE(thrown_text<std::runtime_error>([&] { r.demarshal(in, 50u, false); }),
                  "Demarshalled length exceeds limit")
            << c.member;
    }
}

TEST(Event, ModuleTraceItemLayout)
{
    TVX_Module_Trace_Item item;
    item.module_name = "m1";
    item.module_type = "vehicle_ad";
    item.time = Timestamp(1274103907, 250000);
    Record expected;
    // Two strings, then the time's seconds and second field as 32-bit integers.
    expected.str("m1").str("vehicle_ad").i32(1274103907).i32(250000);
    fixture::expect_bytes(fixture::payload_of(item), expected.bytes(), expected.padding());

    auto in = fixture::input_of(expected.bytes());
    TVX_Module_Trace_Item back;
    // Read back at version 50; every byte must be consumed, and the object then reports that
    // version and its class name.
    back.demarshal(in, 50u, false);
    EXPECT_EQ(in.length(), 0u);
    EXPECT_EQ(back.module_name, "m1");
    EXPECT_EQ(back.module_type, "vehicle_ad");
    EXPECT_EQ(back.time, item.time);
    EXPECT_EQ(back.class_name(), "module_trace_item");
    EXPECT_EQ(back.version(), 50u);
}

// Reads a text as the payload lays it out: its byte count, then the bytes.
std::string read_text(ACE_InputCDR& in)
{
    // The byte count comes first; a count of zero reads nothing more and gives an empty string.
    ACE_CDR::ULong n = 0;
    in >> n;
    std::string s(n, '\0');
    if (n > 0)
        in.read_char_array(s.data(), n);
    return s;
}

// Reads a nested object behind its length word into `object`; it must fill
// exactly its frame.
template <typename T>
void read_framed(ACE_InputCDR& in, T& object)
{
    // A missing length word stops the helper; the bytes consumed are left minus what remains, and
    // they must equal the word.
    ACE_CDR::ULong length = 0;
    ASSERT_TRUE(in >> length);
    const size_t left = in.length();
    object.demarshal(in, 50u, false);
    ASSERT_TRUE(in.good_bit()) << object.class_name();
    EXPECT_EQ(left - in.length(), length) << object.class_name();
}

// The version-50 payload walked member by member: the order, the counts, the
// keys and the length word before every nested object.  The nested objects'
// own payloads are their classes' matter.
TEST(Event, LayoutOfVersion50)
{
    const TVX_Event e = full_event();
    TVX_OutputCDR out;
    ASSERT_TRUE(e.marshal(out));
    TVX_InputCDR in(out);
    ACE_CDR::ULong n = 0;

    // The module trace is a count of items, each item behind its length word.
    ASSERT_TRUE(in >> n);
    EXPECT_EQ(n, 1u);  // module trace
    TVX_Module_Trace_Item item;
    read_framed(in, item);
    EXPECT_EQ(item.module_type, "vehicle_ad");

    // The acquisition data has no count, only its length word.
    TVX_ACQ_Data data;
    read_framed(in, data);
    EXPECT_EQ(data.analogue_channel(0).name(), "ch1");

    // Each vehicle list is a count followed by its framed vehicles in list order.
    for (const auto* list : {&e.detected_vehicles, &e.weighed_vehicles}) {
        ASSERT_TRUE(in >> n);
        ASSERT_EQ(n, list->size());
        for (const auto& expected : *list) {
            TVX_Vehicle v;
            read_framed(in, v);
            EXPECT_EQ(v, expected);
            EXPECT_EQ(v.axles[0].corrected_weight, expected.axles[0].corrected_weight);
        }
    }

    // Configurations are keyed: the key's text comes before each framed configuration.
    ASSERT_TRUE(in >> n);
    EXPECT_EQ(n, 1u);  // configurations
    EXPECT_EQ(read_text(in), "weigh");
    TVX_Conf conf;
    read_framed(in, conf);
    EXPECT_EQ(conf.getString("global", "k"), "a=b");

    // The speed object has no count, only its length word.
    TVX_Speed speed;
    read_framed(in, speed);
    EXPECT_EQ(speed.lanes().at(0).first, 22.5f);

    ASSERT_TRUE(in >> n);
    EXPECT_EQ(n, 1u);  // diagnostic blocks
    EXPECT_EQ(read_text(in), "weigh.fit");
    TVX_ACQ_Data block;
    read_framed(in, block);
    EXPECT_EQ(block.samples(), e.diag_data.at("weigh.fit").samples());

    TVX_Distributions dists;
    read_framed(in, dists);
    EXPECT_EQ(dists.distributions.at(0).shares, e.distributions.distributions.at(0).shares);

    ASSERT_TRUE(in >> n);
    EXPECT_EQ(n, 1u);  // properties
    EXPECT_EQ(read_text(in), "source");
    EXPECT_EQ(read_text(in), "live");

    // The stage set goes out as its count 2, then stages 0 and 3 in ascending order; nothing may
    // follow.
    ACE_CDR::ULong stages[3] = {};
    ASSERT_TRUE(in.read_ulong_array(stages, 3));
    EXPECT_EQ(stages[0], 2u);
    EXPECT_EQ(stages[1], 0u);
    EXPECT_EQ(stages[2], 3u);
    EXPECT_EQ(in.length(), 0u);
}

TEST(Event, DamagedPayloadsNeverCrash)
{
    const TVX_Event e = full_event();
    TVX_OutputCDR out;
    e.marshal_framed(out);
    const fixture::Bytes good = fixture::bytes_of(out);
    // A fixed seed damages the bytes the same way on every run.
    std::mt19937 rng(21);
    for (int round = 0; round < 1500; ++round) {
        fixture::Bytes b = good;
        // Every third round truncates to a random length below the full size, possibly zero.
        if (round % 3 == 0)
            b.resize(rng() % b.size());
        // Up to three single-bit flips; the emptiness check keeps the modulo from dividing by
        // zero.
        for (int k = 0; k < 3 && !b.empty(); ++k)
            b[rng() % b.size()] ^= static_cast<unsigned char>(1u << (rng() % 8));
        auto in = fixture::input_of(b);
        TVX_Event r;
        try {
            // A thrown exception is an accepted outcome; the test requires only that all 1500
            // rounds finish.
            r.demarshal_framed(in, 50u, false);
        } catch (const std::exception&) {
        }
    }
    SUCCEED();
}

}  // namespace

}  // namespace tvx_event_test

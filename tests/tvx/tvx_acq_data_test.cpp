/*
 * Checks the acquisition block: its defaults, the channels a constructor creates, and the time of
 * a sample. Sample times come from the map of sample index to (time, bias) together with the
 * sampling rate. Other tests cover lookup by exact name or pattern, compatibility between blocks,
 * and the CDR layout. The CDR tests build byte payloads for each writer version with
 * fixture::Builder, framing nested channel payloads from version 42 on, and compare them with what
 * the block writes or read them back through demarshal. A last group feeds cut, altered and
 * oversized payloads to demarshal to check that counts are bounded before storage is sized and
 * that failures show as an exception or a failed stream.
 */
#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>

#include "support/payload_fixture.h"
#include "support/thrown.h"
#include "tvx/signals/tvx_acq_data.h"
#include "tvx/objects/tvx_marshal_demarshal.h"
#include "tvx/objects/tvx_object_factory.h"

namespace tvx_acq_data_test {

namespace {

using Block = TVX_ACQ_Data;

// The what() text that timestamp(), timestamp(i, nearest) and time_file_name() all throw when the
// block has no entries, as WithoutEntries shows.
const char* const timestamp_text = "Timestamp TVX_ACQ_Data::timestamp(const size_t&)";

// Parses a dash-separated year-month-day-hour-minute-second-millisecond text, so
// "2020-06-01-10-00-00-500" is half a second after ten o'clock.
Timestamp at(const std::string& text) { return Timestamp(text, "-"); }

TEST(AcqBlock, DefaultBlock)
{
    // The times taken either side of construction bracket the single entry at sample 0 that a
    // default block stamps for itself.
    const Timestamp before = Timestamp::now();
    Block b;
    const Timestamp after = Timestamp::now();
    EXPECT_EQ(b.sampling_rate(), 512u);
    EXPECT_EQ(b.samples(), 0u);
    EXPECT_EQ(b.block_number(), 2147483647);
    EXPECT_EQ(b.channel_count(), 0u);
    const Block::Time_Map times = b.timestamps();
    ASSERT_EQ(times.size(), 1u);
    const auto& [index, entry] = *times.begin();
    EXPECT_EQ(index, 0u);
    EXPECT_LE(before, entry.first);
    EXPECT_LE(entry.first, after);
    // With an entry present tz_bias() is the negated local bias; once the map is emptied it
    // reports 86400, the same value older payloads read for their entries.
    EXPECT_EQ(b.tz_bias(), -Timestamp::tzbias());
    b.set_timestamps({});
    EXPECT_EQ(b.tz_bias(), 86400);
    EXPECT_EQ(b.class_name(), "acqdata");
    EXPECT_EQ(b.version(), 50u);
    // The factory makes a block from its class name "acqdata".
    std::unique_ptr<TVX_Object> made(tvx_object::factory("acqdata"));
    EXPECT_NE(dynamic_cast<Block*>(made.get()), nullptr);
}

TEST(AcqBlock, ConstructedWithChannels)
{
    // The arguments are rate, analogue count, digital count, samples and block number, as the
    // checks below read them back.
    Block b(1000, 3, 2, 1000, 7);
    EXPECT_EQ(b.sampling_rate(), 1000u);
    EXPECT_EQ(b.samples(), 1000u);
    EXPECT_EQ(b.block_number(), 7);
    ASSERT_EQ(b.analogue_count(), 3u);
    ASSERT_EQ(b.digital_count(), 2u);
    EXPECT_EQ(b.channel_count(), 5u);
    // Every created channel holds samples() zero values, and digital ones start with factor 1.
    for (size_t i = 0; i < 3; ++i)
        EXPECT_EQ(b.analogue_channel(i).samples(), std::vector<float>(1000, 0.0f));
    for (size_t i = 0; i < 2; ++i) {
        EXPECT_EQ(b.digital_channel(i).size(), 1000u);
        EXPECT_EQ(b.digital_channel(i).factor(), 1.0f);
    }
    // An index one past the last channel throws rather than growing the lists.
    EXPECT_THROW(b.analogue_channel(3), std::out_of_range);
    EXPECT_THROW(b.digital_channel(2), std::out_of_range);
    // block_number() returns a writable reference, so both assigning through it and
    // set_block_number() change the field.
    b.block_number() = 8;
    EXPECT_EQ(b.block_number(), 8);
    b.set_block_number(9);
    EXPECT_EQ(b.block_number(), 9);

    // The add functions return the index of the first channel they add (the old counts 3 and 2
    // here) and size the new channels to samples().
    EXPECT_EQ(b.add_analogue_channels(2), 3u);
    EXPECT_EQ(b.analogue_channel(4).size(), 1000u);
    EXPECT_EQ(b.add_digital_channels(1), 2u);
    EXPECT_EQ(b.digital_channel(2).size(), 1000u);
}

TEST(AcqBlockTime, TimeOfASample)
{
    const Timestamp ten = at("2020-06-01-10-00-00-000");
    const Timestamp a = at("2020-06-01-11-00-00-000");
    const Timestamp bt = at("2020-06-01-12-00-00-000");
    struct Case {
        const char* what;
        Block::Time_Map map;
        size_t i;
        bool nearest;
        Timestamp expected;
    };
    // The default rate is 512. 256 samples after the entry at sample 0 is 0.5 s, and an entry at
    // 512 puts sample 0 one second before it. With nearest, the chosen entry's own time comes back
    // without offset, and sample 50 between entries 0 and 100 ties and takes the lower one.
    // Without nearest the time is counted from the lowest entry, so sample 150 is a + 150/512 s
    // although entry 100 is closer.
    const Case cases[] = {
        {"from the entry, by the rate", {{0, {ten, 0}}}, 256, false, at("2020-06-01-10-00-00-500")},
        {"nearest: the entry unchanged", {{0, {ten, 0}}}, 256, true, ten},
        {"before the only entry", {{512, {ten, 0}}}, 0, false, at("2020-06-01-09-59-59-000")},
        {"a tie goes to the lower entry", {{0, {a, 0}}, {100, {bt, 0}}}, 50, true, a},
        {"the nearer entry", {{0, {a, 0}}, {100, {bt, 0}}}, 51, true, bt},
        {"an exact entry", {{0, {a, 0}}, {100, {bt, 0}}}, 100, true, bt},
        {"only the lowest entry counts", {{0, {a, 0}}, {100, {bt, 0}}}, 150, false,
         a + Timestamp(150.0 / 512)},
    };
    for (const Case& k : cases) {
        Block b;
        // set_timestamps replaces the entry the constructor made.
        b.set_timestamps(k.map);
        EXPECT_EQ(b.timestamp(k.i, k.nearest), k.expected) << k.what;
    }
}

TEST(AcqBlockTime, WithoutEntries)
{
    Block b;
    // Emptying the map makes every time lookup throw, since there is no entry to count from.
    b.set_timestamps({});
    EXPECT_EQ(thrown_text<std::out_of_range>([&] { b.timestamp(0, false); }), timestamp_text);
    EXPECT_EQ(thrown_text<std::out_of_range>([&] { b.timestamp(); }), timestamp_text);
    EXPECT_EQ(thrown_text<std::out_of_range>([&] { b.time_file_name(); }), timestamp_text);
    // The file name falls back to the object's own.
    b.set_timestamp(at("2001-02-03-04-05-06-007"));
    EXPECT_EQ(b.file_name(), "2001-02-03-04-05-06-007.acqdata");
    // Without entries, file_name() takes the last component of the set path.
    b.set_path("site/live/x.acqdata");
    EXPECT_EQ(b.file_name(), "x.acqdata");
}

TEST(AcqBlockTime, NamesAndTheObjectTimestamp)
{
    Block b;
    b.set_timestamps({{10, {at("2015-03-02-10-20-30-123"), 3600}}, {20, {at("2016-01-01-00-00-00-000"), 0}}});
    // tz_bias() follows the first entry, the one at sample 10.
    EXPECT_EQ(b.tz_bias(), 3600);
    // Sample 0 lies 10 samples before the first entry.
    Block c;
    c.set_timestamps({{0, {at("2015-03-02-10-20-30-123"), 3600}}});
    EXPECT_EQ(c.time_file_name(), "2015-03-02-10-20-30-123.acqdata");
    EXPECT_EQ(c.file_name(), "2015-03-02-10-20-30-123.acqdata");
    c.set_path("any/name.acqdata");
    // With an entry present the time-based name wins over the path, unlike the empty case above.
    EXPECT_EQ(c.file_name(), "2015-03-02-10-20-30-123.acqdata");
    // The root's timestamp() is the nearest entry's time of sample 0.
    const TVX_Object& o = b;
    EXPECT_EQ(o.timestamp(), at("2015-03-02-10-20-30-123"));
    // Without nearest the time counts back from the entry at 10, by 10/512 s, about 19.5 ms.
    EXPECT_EQ(b.timestamp(0, false), at("2015-03-02-10-20-30-123") - Timestamp(10.0 / 512));
}

TEST(AcqBlockTime, ARateOfZeroGivesNoDurations)
{
    // Rate zero, no channels, 10 samples, block 1.
    Block b(0, 0, 0, 10, 1);
    b.set_timestamp(0, at("2020-01-01-00-00-00-000"), 0);
    // Sample 0 matches the entry exactly, so no duration is needed; sample 5 would need one
    // derived from a rate of zero and throws instead.
    EXPECT_EQ(b.timestamp(0, false), at("2020-01-01-00-00-00-000"));
    EXPECT_EQ(thrown_text<std::out_of_range>([&] { b.timestamp(5, false); }), timestamp_text);
}

Block named_block()
{
    // The names are chosen so that exact and pattern matches disagree: "sig" and "ax" are prefixes
    // of other names, and "si" and "axle" match no name exactly.
    Block b(512, 3, 3, 10, 1);
    b.analogue_channel(0).set_name("diff");
    b.analogue_channel(1).set_name("sig");
    b.analogue_channel(2).set_name("sig2");
    b.digital_channel(0).set_name("axle1");
    b.digital_channel(1).set_name("ax");
    b.digital_channel(2).set_name("axle12");
    return b;
}

TEST(AcqBlockLookup, ByNameAndPattern)
{
    Block b = named_block();
    EXPECT_EQ(&b.a("sig"), &b.analogue_channel(1));
    EXPECT_EQ(&b.a("^s", true), &b.analogue_channel(1));
    EXPECT_EQ(&b.a("2$", true), &b.analogue_channel(2));
    EXPECT_EQ(thrown_text<std::out_of_range>([&] { b.a("si"); }),
              "TVX_ACQ_Analogue_Data TVX_ACQ_Data::a(const std::string&) const");
    EXPECT_EQ(&b.d("ax"), &b.digital_channel(1));
    EXPECT_EQ(&b.d("axle", true), &b.digital_channel(0));
    EXPECT_EQ(thrown_text<std::out_of_range>([&] { b.d("axle"); }),
              "TVX_ACQ_Digital_Data TVX_ACQ_Data::d(const std::string&) const");
    const Block& cb = b;
    EXPECT_EQ(cb.a("diff").name(), "diff");
    EXPECT_TRUE(b.has_digital("ax"));
    EXPECT_FALSE(b.has_digital("axle"));
    // has_digital matches whole names by default; with the flag, "axle" is taken as a pattern and
    // is found in axle1.
    EXPECT_TRUE(b.has_digital("axle", true));

    // The argument is taken as a regex: axle1 and axle12 both match and are dropped, and the
    // remaining channel moves to index 0.
    b.remove_digital("^axle\\d+$");
    ASSERT_EQ(b.digital_count(), 1u);
    EXPECT_EQ(b.digital_channel(0).name(), "ax");
}

TEST(AcqBlock, Compatibility)
{
    struct Case {
        const char* what;
        Block other;
        bool plain, with_digital;
    };
    // Compatibility needs the same rate and analogue count, and with the flag also the same
    // digital count; the "same" case differs in samples and block number and still passes.
    const Case cases[] = {
        {"same", Block(512, 2, 1, 99, 3), true, true},
        {"other digital count", Block(512, 2, 4, 10, 1), true, false},
        {"other analogue count", Block(512, 3, 1, 10, 1), false, false},
        {"other rate, same counts", Block(1024, 2, 1, 10, 1), false, false},
    };
    const Block b(512, 2, 1, 10, 1);
    for (const Case& k : cases) {
        EXPECT_EQ(b.compatible(k.other, false), k.plain) << k.what;
        EXPECT_EQ(b.compatible(k.other, true), k.with_digital) << k.what;
    }
}

// --- CDR -----------------------------------------------------------------

using fixture::Builder;
using fixture::Bytes;

// Two entry times one second apart, given as seconds and microseconds.
const Timestamp t0(1425291630, 123000);
const Timestamp t1(1425291631, 0);

void append(Bytes& out, const Bytes& piece) { out.insert(out.end(), piece.begin(), piece.end()); }

// The pieces of a block with one analogue and one digital channel, as a
// writer of version v lays them out.
Bytes temp_payload()
{
    return Builder().u32(1).u32(2).chars("T1").pad(2).f32(20.5f).bytes();  // 16 bytes
}

Bytes analogue_payload(unsigned v)
{
    Builder b;
    b.u32(2).f32(1.0f).f32(2.0f).u32(0).f32(1.0f).u32(0).u32(0).u32(3).chars("sig");  // 35 bytes
    // Version gates: before 20 the channel ends after its name, 20 adds one alignment byte and an
    // empty curve-point count, and 49 adds the enabled byte.
    if (v >= 20)
        b.pad(1).u32(0);  // no curve points: 40 bytes
    if (v >= 49)
        b.u8(0);  // enabled: 41 bytes
    return b.bytes();
}

Bytes digital_payload()
{
    Builder b;
    b.u32(2).u32(9).chars("on bridge").pad(3).f32(1.0f).u32(1).f32(0.5f).f32(1.0f).u32(2).chars("on");
    return b.bytes();  // 42 bytes
}

// From version 47 on the entries carry the biases 3600 and -7200.
Bytes block_payload(unsigned v)
{
    // From version 42 each nested channel payload is wrapped by fixture::framed; older writers lay
    // them out bare.
    const bool framed = v >= 42;
    auto frame = [framed](const Bytes& payload) { return framed ? fixture::framed(payload) : payload; };
    Bytes out = Builder()
                    .u32(512).u32(1).u32(2).u32(2)  // rate, analogue count, samples, entries
                    .u32(0).i32(t0.sec()).i32(t0.usec())
                    .u32(100).i32(t1.sec()).i32(t1.usec())
                    .bytes();
    append(out, frame(temp_payload()));
    append(out, Builder().u32(0xFFFFFFFEu).bytes());  // block number -2
    append(out, frame(analogue_payload(v)));
    // The digital count sits on a 4-byte boundary. Unframed before version 20 the analogue part
    // ends at 95, so one pad byte reaches 96; from 20 to 41 it ends at 100 and needs none; the
    // enabled byte from 49 on needs three.
    append(out, Builder().pad(v < 20 ? 1 : v >= 49 ? 3 : 0).u32(1).bytes());  // digital count
    append(out, frame(digital_payload()));
    // Per-entry biases exist only from version 47, and older payloads read back with 86400, as
    // ReadsEveryVersionGate expects.
    if (v >= 47) {
        append(out, Builder()
                        .pad(2)
                        .u32(0).i32(t0.sec()).i32(t0.usec()).i32(3600)
                        .u32(100).i32(t1.sec()).i32(t1.usec()).i32(-7200)
                        .i32(3600).i32(-7200)
                        .bytes());
    }
    return out;
}

Block fixture_block()
{
    // Block number -2 matches the 0xFFFFFFFE the payload writes, and the rest mirrors
    // block_payload field for field.
    Block b(512, 1, 1, 2, -2);
    b.set_timestamps({{0, {t0, 3600}}, {100, {t1, -7200}}});
    b.temp_and_volt().set("T1", 20.5f);
    b.analogue_channel(0).v({1.0f, 2.0f});
    b.analogue_channel(0).set_name("sig");
    b.digital_channel(0).set_description("on bridge");
    b.digital_channel(0).set_name("on");
    b.digital_channel(0).intervals().insert(Intrvl<float>(0.5f, 1.0f));
    return b;
}

void expect_fixture_content(const Block& b, const std::string& what)
{
    EXPECT_EQ(b.sampling_rate(), 512u) << what;
    EXPECT_EQ(b.samples(), 2u) << what;
    EXPECT_EQ(b.block_number(), -2) << what;
    EXPECT_EQ(b.temp_and_volt().temp("T1"), 20.5f) << what;
    ASSERT_EQ(b.analogue_count(), 1u) << what;
    EXPECT_EQ(b.analogue_channel(0).samples(), (std::vector<float>{1.0f, 2.0f})) << what;
    EXPECT_EQ(b.analogue_channel(0).name(), "sig") << what;
    ASSERT_EQ(b.digital_count(), 1u) << what;
    EXPECT_EQ(b.digital_channel(0).name(), "on") << what;
    EXPECT_EQ(b.digital_channel(0).description(), "on bridge") << what;
    EXPECT_EQ(b.digital_channel(0).intervals().size(), 1u) << what;
}

TEST(AcqBlockCdr, WritesTheLayout)
{
    // At version 50 the payload is 204 bytes; the listed offsets are its padding bytes, for
    // instance 54 and 55 after the "T1" name inside the framed reading set.
    const Bytes want = block_payload(50);
    ASSERT_EQ(want.size(), 204u);
    fixture::expect_bytes(fixture::payload_of(fixture_block()), want,
                          {54, 55, 103, 109, 110, 111, 137, 138, 139, 162, 163});
}

TEST(AcqBlockCdr, ReadsEveryVersionGate)
{
    struct Case {
        unsigned version;
        int32_t bias0, bias1;
    };
    for (const Case& k : {Case{19, 86400, 86400}, Case{41, 86400, 86400}, Case{42, 86400, 86400},
                          Case{46, 86400, 86400}, Case{47, 3600, -7200}, Case{50, 3600, -7200}}) {
        const std::string what = "version " + std::to_string(k.version);
        const Bytes payload = block_payload(k.version);
        TVX_InputCDR in = fixture::input_of(payload);
        // The block starts with unrelated content, so the test shows that demarshal replaces it
        // rather than adding to it.
        Block b(100, 5, 5, 5, 5);
        b.demarshal(in, k.version, false);
        EXPECT_TRUE(in.good_bit()) << what;
        // A length of zero means every byte was consumed, so the version gates in block_payload
        // agree with the reader's.
        EXPECT_EQ(in.length(), 0u) << what;
        expect_fixture_content(b, what);
        // Before version 47 no biases are stored, and each entry reads with 86400.
        EXPECT_EQ(b.timestamps(), (Block::Time_Map{{0, {t0, k.bias0}}, {100, {t1, k.bias1}}})) << what;
    }
}

TEST(AcqBlockCdr, RoundTripThroughTheFactory)
{
    Block b = fixture_block();
    // A second analogue channel with an offset and the disabled flag covers fields that
    // fixture_block leaves at their defaults.
    b.add_analogue_channels(1);
    b.analogue_channel(1).set_offset(0, 0.5f);
    b.analogue_channel(1).set_disabled(true);
    const auto r = fixture::round_trip(b);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->timestamps(), b.timestamps());
    EXPECT_EQ(r->analogue_count(), 2u);
    EXPECT_TRUE(r->analogue_channel(1).disabled());
    EXPECT_EQ(r->analogue_channel(1).offsets(), b.analogue_channel(1).offsets());
    EXPECT_EQ(r->analogue_channel(1).samples(), b.analogue_channel(1).samples());
    EXPECT_EQ(r->digital_channel(0).intervals().size(), 1u);
}

// Rate, analogue count, no samples, the entry count, then with `tail` an
// empty reading set and a block number.
Builder counts(uint32_t na, uint32_t entries, bool tail)
{
    Builder b;
    b.u32(512).u32(na).u32(0).u32(entries);
    if (tail)
        b.u32(4).u32(0).u32(1);
    return b;
}

TEST(AcqBlockCdr, CountsAreLimitedBeforeResizing)
{
    // A count of 16777217 in the analogue, entry or digital position is refused with a
    // runtime_error before anything is sized, while 16000000 passes the check.
    const std::string limit = "Demarshalled length exceeds limit";
    const Bytes cases[] = {
        counts(16777217u, 0, false).bytes(),
        counts(0, 16777217u, false).bytes(),
        counts(0, 0, true).u32(16777217u).bytes(),
    };
    for (const Bytes& payload : cases) {
        TVX_InputCDR in = fixture::input_of(payload);
        Block b;
        EXPECT_EQ(thrown_text<std::runtime_error>([&] { b.demarshal(in, 50, false); }), limit);
    }
    // Within the limit but beyond what the stream holds: the stream fails
    // and no channels are made.
    for (bool digital : {false, true}) {
        // 16000000 channels pass the limit, but the few bytes left cannot hold them. demarshal
        // returns with a failed stream, and the two analogue and two digital channels the block
        // had are gone as well.
        Builder f = counts(digital ? 0 : 16000000u, 0, true);
        if (digital)
            f.u32(16000000u);
        TVX_InputCDR in = fixture::input_of(f.bytes());
        Block b(512, 2, 2, 1, 1);
        b.demarshal(in, 50, false);
        EXPECT_FALSE(in.good_bit()) << digital;
        EXPECT_EQ(b.channel_count(), 0u) << digital;
    }
}

TEST(AcqBlockCdr, DamagedPayloadsNeverReadAsWhole)
{
    const Bytes whole = block_payload(50);
    // Cut short anywhere: an exception or a failed stream, never success.
    for (size_t n = 0; n < whole.size(); ++n) {
        const Bytes cut(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(n));
        TVX_InputCDR in = fixture::input_of(cut);
        Block b;
        bool failed = false;
        try {
            b.demarshal(in, 50, false);
            failed = !in.good_bit();
        } catch (const std::exception&) {
            failed = true;
        }
        EXPECT_TRUE(failed) << "cut at " << n;
    }
    // Any byte changed: no more channels are made than the stream could hold.
    for (size_t i = 0; i < whole.size(); ++i) {
        for (unsigned char value : {0x00, 0x7F, 0xFF}) {
            Bytes changed = whole;
            changed[i] = value;
            TVX_InputCDR in = fixture::input_of(changed);
            Block b;
            try {
                b.demarshal(in, 50, false);
            } catch (const std::exception&) {
            }
            // The bound is 204 / 4 = 51 channels, whatever the altered byte does to the counts.
            EXPECT_LE(b.channel_count(), whole.size() / 4) << i;
        }
    }
}

TEST(AcqBlockCdr, ChannelErrorsPropagate)
{
    // One channel claiming more than an hour at 512 Hz, in a stream long
    // enough for one channel.
    const Bytes payload = Builder().u32(512).u32(1).u32(2000000).u32(0).u32(4).u32(0).u32(1).u32(4).u32(2000000).u32(0).u32(0).u32(0).u32(0).u32(0).u32(0).u32(0).bytes();
    TVX_InputCDR in = fixture::input_of(payload);
    Block b;
    EXPECT_EQ(thrown_text<std::out_of_range>([&] { b.demarshal(in, 50, false); }),
              "TVX_ACQ_Analogue_Data::demarshal()");
}

}  // namespace

}  // namespace tvx_acq_data_test

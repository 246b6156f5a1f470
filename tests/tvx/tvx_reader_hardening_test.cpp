// Readers of outside bytes: damaged counts and lengths allocate no more than
// the bytes can hold, a failed read leaves its target as it was, and the
// writers' output depends on the object alone.

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>

#include <ace/Malloc_Allocator.h>
#include <ace/Message_Block.h>
#include <zlib.h>

#include "support/largest_allocation.h"
#include "support/payload_fixture.h"
#include "support/thrown.h"
#include "tvx/signals/tvx_acq_data.h"
#include "tvx/store/tvx_conf.h"
#include "tvx/events/tvx_event.h"
#include "tvx/objects/tvx_packed_object.h"
#include "tvx/vehicles/tvx_strip_channels.h"
#include "tvx/objects/tvx_tvu.h"
#include "tvx/objects/tvx_text_objects.h"

namespace tvx_reader_hardening_test {

namespace {

using fixture::Builder;
using fixture::Bytes;

// One mebibyte (1,048,576 bytes), the ceiling for the largest single allocation in the bounds
// tests. It is far below the 4,000,000 bytes of zeros those tests feed in, so a buffer sized from
// a damaged count would cross it.
constexpr std::size_t one_mib = 1u << 20;

// The message-block form written field by field: class name, version 50,
// file name "f", empty name, priority 0, the lengths, the body and an empty
// string list.
Bytes packed_block(const std::string& cls, const Bytes& body, uint32_t zbuflen, uint32_t buflen)
{
    Builder b;
    // Each string is a length word, its characters and zero padding up to the next 4-byte
    // boundary: a 3-character name such as "buf" gets (4 - 3) % 4 = 1 pad byte, while a
    // 4-character name gets (4 - 0) % 4 = 0.
    b.u32(static_cast<uint32_t>(cls.size())).chars(cls).pad((4 - cls.size() % 4) % 4);
    // "f" is one character, so three pad bytes follow it; the two zero words are the empty name
    // and priority 0, and the two length words come last, taken as given so that tests can write
    // lengths that disagree with the body.
    b.u32(50).u32(1).chars("f").pad(3).u32(0).u32(0).u32(zbuflen).u32(buflen);
    Bytes out = b.bytes();
    out.insert(out.end(), body.begin(), body.end());
    // Rounds the size up to a multiple of four and appends one more zero word, the empty string
    // list: a 45-byte block becomes 48 + 4 = 52 bytes.
    out.resize((out.size() + 3) / 4 * 4 + 4, 0);
    return out;
}

std::unique_ptr<TVX_Object> make_from(const Bytes& block)
{
    ACE_Message_Block mb(block.size());
    mb.copy(reinterpret_cast<const char*>(block.data()), block.size());
    // The unique_ptr takes the object made from the block; when make_object throws, nothing is
    // left to free and the exception reaches the caller, where the tests catch it.
    return std::unique_ptr<TVX_Object>(TVX_Packed_Object(&mb).make_object(false));
}

Bytes deflated(const Bytes& plain)
{
    // compressBound gives the worst-case output size, compress lowers `size` to what it really
    // wrote, and the resize trims the rest. EXPECT_EQ is used because a fatal ASSERT cannot return
    // from a function that returns a value.
    uLongf size = compressBound(plain.size());
    Bytes z(size);
    EXPECT_EQ(compress(z.data(), &size, plain.data(), plain.size()), Z_OK);
    z.resize(size);
    return z;
}

// --- allocation bounds ---------------------------------------------------------

TEST(ReaderBounds, ChannelCountsAreBoundedByTheSmallestChannel)
{
    // Without the hooks, largest_during has nothing to measure, so the test is skipped rather than
    // passed.
    if (!TVX_HAVE_ALLOCATION_HOOKS)
        GTEST_SKIP() << "needs the sanitizer allocation hooks";
    // A million channels claimed, 4 MB of zeros behind: each channel needs
    // 29 bytes at least, so they cannot all be there.
    struct Case {
        const char* what;
        Builder head;
    };
    // The two heads put the million in different words: the second word for the analogue count,
    // the eighth for the digital one. At 29 bytes a channel, the 4,000,000 bytes that follow hold
    // at most about 137,931 channels.
    const Case cases[] = {
        {"analogue", Builder().u32(512).u32(1000000).u32(0).u32(0).u32(4).u32(0).u32(1)},
        {"digital", Builder().u32(512).u32(0).u32(0).u32(0).u32(4).u32(0).u32(1).u32(1000000)},
    };
    for (const Case& c : cases) {
        Bytes payload = c.head.bytes();
        payload.resize(payload.size() + 4000000, 0);
        TVX_ACQ_Data block;
        const std::size_t largest = alloc_watch::largest_during([&] {
            TVX_InputCDR in = fixture::input_of(payload);
            block.demarshal(in, 50, false);
            // The read must fail as well as stay small; a reader that stopped early but reported
            // success would not pass.
            EXPECT_FALSE(in.good_bit()) << c.what;
        });
        EXPECT_LT(largest, one_mib) << c.what;
    }
    // The same body compressed into a small packed object.
    Builder body;
    body.i32(1).i32(0).u32(0).u32(512).u32(1000000).u32(0).u32(0).u32(4).u32(0).u32(1);
    Bytes plain = body.bytes();
    plain.resize(plain.size() + 4000000, 0);
    // deflate gives the same output for the same input, so the second call yields exactly the
    // length of the body passed in the first argument.
    const Bytes block = packed_block(TVX_ACQ_Data::static_class_name(), deflated(plain),
                                     static_cast<uint32_t>(deflated(plain).size()),
                                     static_cast<uint32_t>(plain.size()));
    // Four megabytes of zeros deflate to less than 8 KiB, so a small block claims a body hundreds
    // of times larger.
    EXPECT_LT(block.size(), 8192u);
    std::string error;
    const std::size_t largest = alloc_watch::largest_during(
        [&] { error = thrown_text<std::underflow_error>([&] { make_from(block); }); });
    EXPECT_EQ(error, "Invalid ACE_Message_Block contents");
    // The body itself is inflated (4 MB); no channel vector is.
    EXPECT_LT(largest, 3 * plain.size());
}

TEST(ReaderBounds, CompressedBodyAllocatesWhatItCanExpandTo)
{
    if (!TVX_HAVE_ALLOCATION_HOOKS)
        GTEST_SKIP() << "needs the sanitizer allocation hooks";
    // Unpack errors carry this signature text; a zlib failure adds its code name after it, and a
    // stream that merely ends short of buflen adds nothing.
    const std::string signature = "void TVX_Packed_Object::unpack(const TVX_Packed_Object&)";
    const Bytes small = deflated(Builder().i32(1).i32(2).u32(0).bytes());
    Bytes corrupt = small;
    // Flipping every bit of byte 4 breaks the deflate stream, which zlib reports as Z_DATA_ERROR.
    corrupt[4] ^= 0xFF;
    Bytes cut = deflated(Bytes(100000, 7));
    // Half of a valid stream, so the input ends before the stream does.
    cut.resize(cut.size() / 2);
    struct Case {
        Bytes body;
        std::string error;
    };
    const Case cases[] = {
        {small, signature},                      // ends long before buflen
        {corrupt, signature + "Z_DATA_ERROR"},   // not a deflate stream
        {cut, signature + "Z_DATA_ERROR"},       // input ends early
    };
    for (const Case& c : cases) {
        // Each block claims 268,435,456 bytes (256 MiB) after inflation, yet the largest
        // allocation must stay under 1 MiB: the claimed size must not be allocated before the body
        // bears it out.
        const Bytes block = packed_block("buf", c.body, static_cast<uint32_t>(c.body.size()),
                                         268435456u);
        std::string error;
        const std::size_t largest = alloc_watch::largest_during(
            [&] { error = thrown_text<std::runtime_error>([&] { make_from(block); }); });
        EXPECT_EQ(error, c.error);
        EXPECT_LT(largest, one_mib);
    }
    // A body that really is bigger than the claim: zlib's own buffer error.
    const Bytes big = deflated(Bytes(3000000, 1));
    // Here the body really inflates to 3,000,000 bytes against a claim of 2,000,000, so inflate
    // runs out of output room and zlib itself reports Z_BUF_ERROR.
    const Bytes block = packed_block("buf", big, static_cast<uint32_t>(big.size()), 2000000u);
    EXPECT_EQ(thrown_text<std::runtime_error>([&] { make_from(block); }),
              signature + "Z_BUF_ERROR");
}

// --- reproducible bytes ----------------------------------------------------------

// Hands out buffers filled with a marker byte, as a heap with old contents
// would.
class Marker_Allocator : public ACE_New_Allocator {
public:
    // Fills every buffer it hands out with the marker byte. Any byte the writer skips then shows
    // the marker, so two streams built with different markers differ exactly where bytes were left
    // unwritten.
    explicit Marker_Allocator(char marker) : marker_(marker) {}
    void* malloc(size_t n) override
    {
        void* p = ACE_New_Allocator::malloc(n);
        if (p)
            std::memset(p, marker_, n);
        return p;
    }

private:
    char marker_;
};

TEST(ReaderBounds, PaddingIsZeroWhateverTheHeapHeld)
{
    // Strings of odd lengths ("odd", "m1", "bcd") and three vehicles with one lane set leave
    // alignment gaps that the writer must fill itself.
    TVX_ACQ_Data data(512, 3, 2, 4096, 7);
    data.analogue_channel(0).set_name("odd");
    TVX_Event e(data);
    e.detected_vehicles.resize(3);
    e.detected_vehicles[1].lane = 1;
    TVX_Module_Trace_Item item;
    item.module_name = "m1";
    item.module_type = "vehicle_ad";
    e.module_trace = {item, item};
    e.properties = {{"a", "bcd"}, {"source", "live"}};
    e.confs["w"].set("s", "k", "v");

    Marker_Allocator aa('\xAA'), five('\x55');
    // Small first buffers, so that the stream grows through several.
    TVX_OutputCDR one(64, &aa), two(64, &five);
    ASSERT_TRUE(e.marshal_framed(one));
    ASSERT_TRUE(e.marshal_framed(two));
    const Bytes a = fixture::bytes_of(one), b = fixture::bytes_of(two);
    ASSERT_EQ(a.size(), b.size());
    // Equal bytes mean no marker byte survived into either output, in first buffers or grown ones.
    EXPECT_EQ(a, b);
    // Ensures the output spans far more than the 64-byte first buffers.
    EXPECT_GT(a.size(), 40000u);
}

// A time entry whose microseconds carry its seconds past the 32-bit field:
// the block written, read and written again is the same bytes.
TEST(ReaderBounds, TimesPastTheSecondsFieldWriteTheSameBytesTwice)
{
    TVX_ACQ_Data data(512, 1, 1, 16, 7);
    // 1,074,943 µs carries one second, giving INT32_MAX seconds and 74,943 µs.
    data.set_timestamp(0, Timestamp(INT32_MAX - 1, 1074943), 3600);
    // -1,500,000 µs takes the time 1.5 s below INT32_MIN, out of range on the low side.
    data.set_timestamp(8, Timestamp(INT32_MIN, -1500000), 3600);
    const std::unique_ptr<TVX_ACQ_Data> once = fixture::round_trip(data);
    ASSERT_TRUE(once);
    TVX_OutputCDR a, b;
    ASSERT_TRUE(once->marshal_framed(a));
    const std::unique_ptr<TVX_ACQ_Data> twice = fixture::round_trip(*once);
    ASSERT_TRUE(twice);
    ASSERT_TRUE(twice->marshal_framed(b));
    // Only the second write is compared with the first after a read: the first read may change the
    // value, but it must then be stable.
    EXPECT_EQ(fixture::bytes_of(a), fixture::bytes_of(b));
    EXPECT_EQ(once->timestamps(), twice->timestamps());
}

// --- unit-of-work priorities -------------------------------------------------------

TEST(ReaderBounds, UnitOfWorkRefusesWhatIsNoPriority)
{
    // ACE log priorities are single-bit flags. These values are zero, bit combinations (3, 6), or
    // values above the flags; the reader must refuse each one.
    for (const uint32_t priority : {0u, 3u, 6u, 0x4000u, 0x7FFFFFFFu, 0xFFFFFFFFu}) {
        Builder b;
        // The priority under test sits in the third word; the rest is one message with
        // one-character strings and a final zero byte.
        b.u32(0).u32(1).u32(priority).u32(1).chars("o").pad(3).u32(1).chars("t").pad(3).u8(0);
        TVX_TVU u;
        u.add_message(LM_INFO, "mine", "kept", false);
        TVX_InputCDR in = fixture::input_of(b.bytes());
        EXPECT_EQ(thrown_text<std::underflow_error>([&] { u.demarshal_framed(in, 41, false); }),
                  "Invalid ACE_Message_Block contents")
            << priority;
        // The refused read leaves the message added before it in place.
        ASSERT_EQ(u.messages().size(), 1u);
        EXPECT_EQ(u.messages()[0].second.second, "kept");
    }
    // Single valid flags from the lowest to the highest survive a round trip unchanged.
    for (const ACE_Log_Priority p : {LM_SHUTDOWN, LM_DEBUG, LM_ERROR, LM_EMERGENCY}) {
        TVX_TVU u;
        u.add_message(p, "o", "t", false);
        const auto back = fixture::round_trip(u);
        ASSERT_EQ(back->messages().size(), 1u);
        EXPECT_EQ(back->messages()[0].first, p);
    }
}

// --- no partial state ------------------------------------------------------------

// The framed payload of `o` cut at every 97th byte: each read fails and must
// leave `target` as `expect` says.
template <typename T, typename Check>
void cut_reads_leave_target(const T& source, const T& target, Check check)
{
    TVX_OutputCDR out;
    ASSERT_TRUE(source.marshal_framed(out));
    const Bytes whole = fixture::bytes_of(out);
    // Cuts fall at 0, 97, 194 and so on, always below the full size, so every read is incomplete;
    // cut 0 is an empty input.
    for (std::size_t cut = 0; cut < whole.size(); cut += 97) {
        const Bytes part(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(cut));
        // A fresh copy for each cut, so every check starts from the same target.
        T t(target);
        TVX_InputCDR in = fixture::input_of(part);
        // A failed read may throw or just leave the stream bad; either way only the target's state
        // is checked.
        try {
            t.demarshal_framed(in, 50, false);
        } catch (const std::exception&) {
        }
        check(t, cut);
    }
}

TEST(ReaderBounds, FailedReadsLeaveTheTargetAsItWas)
{
    // The source differs from the target in every value checked, so any partial read would show.
    TVX_ACQ_Data source(2048, 4, 1, 300, 1);
    const TVX_ACQ_Data mine(100, 1, 0, 10, 1);
    cut_reads_leave_target(source, mine, [](const TVX_ACQ_Data& t, std::size_t cut) {
        EXPECT_EQ(t.sampling_rate(), 100u) << cut;
        EXPECT_EQ(t.channel_count(), 1u) << cut;
        EXPECT_EQ(t.samples(), 10u) << cut;
    });

    TVX_Event e(source);
    e.properties = {{"source", "live"}};
    e.stage_trace = {1, 2};
    TVX_Event old;
    old.properties = {{"mine", "kept"}};
    old.stage_trace = {9};
    cut_reads_leave_target(e, old, [](const TVX_Event& t, std::size_t cut) {
        EXPECT_EQ(t.properties.count("mine"), 1u) << cut;
        EXPECT_EQ(t.stage_trace, std::set<uint32_t>{9}) << cut;
        // `old` was default-constructed, so its acquisition data must still hold the default
        // sample count.
        EXPECT_EQ(t.acq_data.samples(), TVX_ACQ_Data().samples()) << cut;
    });

    TVX_TVU unit;
    unit["data"].push_back(new TVX_Buf("abc", 3));
    unit["save"].push_back(new TVX_Buf("de", 2));
    unit.add_message(LM_ERROR, "o", "t", true);
    TVX_TVU own;
    own["conf"].push_back(new TVX_Buf("x", 1));
    cut_reads_leave_target(unit, own, [](const TVX_TVU& t, std::size_t cut) {
        EXPECT_EQ(t.lists().size(), 1u) << cut;
        EXPECT_EQ(t.lists().count("conf"), 1u) << cut;
        // `own` had no messages, while the source carries one; any message here came from the cut
        // read.
        EXPECT_TRUE(t.messages().empty()) << cut;
    });
}

}  // namespace

namespace {

// --- configuration round trips -------------------------------------------------

TEST(ConfRoundTrip, WhatFileOrWireCannotCarryIsRefusedAtTheDoor)
{
    // Refused forms: "=" in a section or key, which would split a "key=value" line; a key starting
    // "[" with a value ending "]", which together read back as a section header; line breaks; and
    // an empty section or key.
    const struct {
        std::string section, key, value;
    } refused[] = {
        {"a=b", "k", "v"},  {"=a", "k", "v"},    {"s", "k=x", "v"},  {"s", "[x", "y]"},
        {"s", "k", "a\nb"}, {"s", "k", "v\r"},   {"s\n", "k", "v"},  {"s", "k\r", "v"},
        {"", "k", "v"},     {"s", "", "v"},
    };
    // A file line "=v" holds an empty key, which travels too; only set()
    // refuses it.
    TVX_Conf c;
    c.set("keep", "k", "v");
    for (const auto& r : refused)
        EXPECT_EQ(thrown_text<std::invalid_argument>([&] { c.set(r.section, r.key, r.value); }),
                  "std::string TVX_Conf::set(" + r.section + ", " + r.key + ", " + r.value + ")")
            << r.section << "|" << r.key << "|" << r.value;
    // Refused set() calls add nothing and keep what was there; contents lists "section:key=value".
    EXPECT_EQ(c.contents(), std::vector<std::string>{"keep:k=v"});

    // What is accepted comes back unchanged from the wire and from the file.
    TVX_Conf ok;
    ok.set("a b", "k", "v=w");
    // "[" in a section, or a "[x" key with a plain value, is accepted; only a "[" key together
    // with a "]" value is refused.
    ok.set("[s]", "[x", "y");
    ok.set("s", "x", "y]");
    ok.set("s", "e", "");
    // A carriage return inside a value travels; only a trailing one is refused.
    ok.set("s", "cr", "a\rb");
    const auto wire = fixture::round_trip(ok);
    EXPECT_EQ(wire->contents(), ok.contents());
    TVX_Conf file;
    file.object_lines(ok.object_lines());
    EXPECT_EQ(file.contents(), ok.contents());
}

TEST(ConfRoundTrip, MarshalledReaderAndWriterRefuse)
{
    // Each text is written as a bare wire body. The last text has a good first line, and its bad
    // second line must still refuse the whole read.
    for (const std::string text : {"s=[x=y]", "=a=b", "s=k\r=v", "ok=k=v\ns=[k=v]"}) {
        TVX_OutputCDR out;
        marshal(out, false);
        marshal(out, text);
        TVX_InputCDR in(out);
        TVX_Conf conf;
        conf.set("mine", "k", "v");
        EXPECT_THROW(conf.demarshal(in, 50, false), std::invalid_argument) << text;
        // The refused read keeps the earlier entry and adds none of the text's lines, not even the
        // good first one.
        EXPECT_EQ(conf.contents(), std::vector<std::string>{"mine:k=v"}) << text;
    }
    // A file may name a section with "=" and blanks; the wire cannot carry
    // it, so the writer refuses instead of sending something else.
    TVX_Conf file;
    file.object_lines({"[a=b c]", "k=v"});
    EXPECT_EQ(file.contents(), std::vector<std::string>{"a=b c:k=v"});
    TVX_OutputCDR out;
    EXPECT_THROW(file.marshal(out), std::invalid_argument);
}

// --- strips ----------------------------------------------------------------------

TEST(StripCount, AboveTheCapIsRefusedBeforeAnythingChanges)
{
    TVX_Strip_Channels s;
    TVX_Conf one;
    one.object_lines({"[global]", "number_of_strips=1", "channels_strip1=1"});
    s.load_conf(one);
    // Each value is refused with an error naming the key, and the strip from the earlier one-strip
    // load stays as it was.
    for (const std::string n : {"1025", "20000000", "4000000000"}) {
        TVX_Conf c;
        c.object_lines({"[global]", "number_of_strips=" + n});
        const std::string error =
            thrown_text<std::invalid_argument>([&] { s.load_conf(c); });
        EXPECT_NE(error.find("number_of_strips"), std::string::npos) << error;
        EXPECT_EQ(s.strips.size(), 1u);
    }
}

// --- nested packed objects -------------------------------------------------------

TEST(NestedPacked, RefusesWhatTheBlockFormRefuses)
{
    TVX_Buf buf("xyz", 3);
    const TVX_Packed_Object good(buf, false);
    TVX_Packed_Object target(good);
    target.string_list() = {"route"};
    const struct {
        std::string cls;
        uint32_t version;
        std::string file;
    } cases[] = {{"buf", 50, ""}, {"", 50, "f.buf"}, {"buf", 0, "f.buf"}};
    for (const auto& c : cases) {
        Builder b;
        b.u32(static_cast<uint32_t>(c.cls.size())).chars(c.cls).pad((4 - c.cls.size() % 4) % 4);
        b.u32(c.version);
        b.u32(static_cast<uint32_t>(c.file.size())).chars(c.file).pad((4 - c.file.size() % 4) % 4);
        b.u32(0).u32(0).u32(0);
        TVX_InputCDR in = fixture::input_of(b.bytes());
        EXPECT_EQ(thrown_text<std::underflow_error>([&] { demarshal(in, target); }),
                  "Invalid ACE_Message_Block contents")
            << c.cls << "/" << c.version << "/" << c.file;
        // The refused read leaves the target's file name as the good copy had it.
        EXPECT_EQ(target.file_name(), good.file_name());
    }
    // What the nested reader accepts, the block reader reads back.
    TVX_OutputCDR out;
    ASSERT_TRUE(marshal(out, good));
    TVX_InputCDR in(out);
    ASSERT_TRUE(demarshal(in, target));
    EXPECT_EQ(target.string_list(), std::vector<std::string>{"route"});
    // The returned block is released with release(), the ACE call that frees a reference-counted
    // message block, rather than deleted.
    std::unique_ptr<ACE_Message_Block, void (*)(ACE_Message_Block*)> mb(
        target.message_block(false), [](ACE_Message_Block* m) { m->release(); });
    // Reading the block back gives the file name of the object it came from.
    const TVX_Packed_Object back(mb.get());
    EXPECT_EQ(back.file_name(), good.file_name());
}

}  // namespace

}  // namespace tvx_reader_hardening_test

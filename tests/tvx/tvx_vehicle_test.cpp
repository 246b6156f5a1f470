/*
 * Tests the vehicle and axle objects. A hand-built record of each payload version is compared with
 * what marshal writes, and read back with version gates that fill only the fields a version
 * stores. Other tests cover defaults, ordering and equality, file names, the group cache (copy
 * versus move), the trace as a set, and the figures a vehicle derives: velocity, sums, axle groups
 * and classification against a small class scheme. Splitting and joining are checked for the
 * axles, times, strips and flags of the parts, and for the text of the exceptions thrown on bad
 * input.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <memory>
#include <set>
#include <stdexcept>
#include <type_traits>

#include <ace/Message_Block.h>

#include "support/thrown.h"
#include "tvx/objects/tvx_object_factory.h"
#include "tvx/objects/tvx_packed_object.h"
#include "utils/timestamp_transform.h"
#include "vehicle_fixtures.h"

namespace tvx_vehicle_test {

namespace {

// The arguments come in a different order from the stored form: the constructor takes the
// corrected weight and the rcs, and the other fields are set afterwards.
TVX_Axle full_axle(float time, float offset, float velocity, float basic, float corrected,
                   float rcs)
{
    TVX_Axle a(corrected, rcs);
    a.time = time;
    a.offset = offset;
    a.velocity = velocity;
    a.basic_weight = basic;
    return a;
}

// A vehicle with every stored field away from its default.
TVX_Vehicle sample_vehicle()
{
    // Each field gets a distinct value away from its default, so a field that is lost or swapped
    // shows in the comparisons.
    TVX_Vehicle v;
    v.ts = Timestamp(1273149045, 123000);
    // Rate 0 leaves the axle velocities alone here; the axles below bring their own.
    v.set_velocity(22.5f, 0);
    v.subclass = 61;
    v.axles = {full_axle(100.5f, 1.5f, 0.04f, 50, 51, 0.25f),
               full_axle(160.25f, 1.5f, 0.041f, 70, 72, 0.5f),
               full_axle(170.0f, 1.5f, 0.042f, 60, 61, 0.125f)};
    v.axle_groups = "12";
    v.lane = 1;
    v.spacings = {2.4f, 0.4f};
    v.flags = 0x00C00200;
    v.event_ts = Timestamp(1273149044, 500000);
    v.T = 12.5f;
    // Given as {3, 0}, kept ascending as {0, 3}.
    v.trace = {3, 0};
    v.site = "A1";
    v.strips = {1.5f, 2.5f};
    v.category = 3;
    v.axle_configuration = "1-1";
    v.prepend = 0.5f;
    v.append = 1.0f;
    v.opmodule = "kmweigh";
    v.temps = {1, 2, 3, 4, 5, 6};
    v.Tidx = 2;
    // One overloaded group, keyed by axles 0 and 1, with the two figures 100 and 23.
    v.group_overloads = {{{0, 1}, {100.0f, 23.0f}}};
    v.gvw_overload = {110.0f, 13.0f};
    v.extra_lines = {"<x/>"};
    v.opapp = "D";
    v.acf = 1.01f;
    v.set_tz_bias(-3600);
    v.daf = 1.1f;
    // Kept only in memory: the payload does not carry it, and a clone does.
    v.change_state = 1;
    return v;
}

// The stored form of sample_vehicle() as a writer of `version` produced it,
// item by item as the record layout gives it.  Old writers kept one rcs value
// for the vehicle (0.9 here) instead of the axle shares.  `event_usec` is the
// event time's microsecond word.
Record sample_record(unsigned version, int32_t event_usec = 500000)
{
    Record f;
    f.i32(1273149045).i32(123000);  // ts
    f.f32(22.5f);                   // v
    f.u32(61);                      // subclass
    f.u32(3);                       // axle count
    // Fields in the stored order: time, basic, corrected, offset, velocity, rcs.
    const float axle_fields[3][6] = {{100.5f, 50, 51, 1.5f, 0.04f, 0.25f},
                                     {160.25f, 70, 72, 1.5f, 0.041f, 0.5f},
                                     {170.0f, 60, 61, 1.5f, 0.042f, 0.125f}};
    for (const auto& a : axle_fields) {
        Record axle;
        const unsigned n = version < 23 ? 3 : 6;  // time, basic, corrected[, offset, velocity, rcs]
        for (unsigned i = 0; i < n; ++i)
            axle.f32(a[i]);
        // From version 42 each axle has its own frame; earlier versions write the floats inline.
        if (version >= 42)
            f.framed(axle);
        else
            for (unsigned i = 0; i < n; ++i)
                f.f32(a[i]);
    }
    f.str("12");                 // axle groups
    f.u32(1);                    // lane
    f.floats({2.4f, 0.4f});      // spacings
    f.u32(0x00C00200);           // flags
    if (version < 23)
        f.f32(0.9f);             // the vehicle's rcs value
    f.i32(1273149044).i32(event_usec);  // event_ts
    if (version < 15)
        return f;
    f.f32(12.5f);                // T
    if (version < 22)
        return f;
    // The trace as a set: the count 2, then the stages ascending.
    f.u32(2).u32(0).u32(3);      // trace
    f.str("A1");                 // site
    if (version < 27)
        return f;
    f.floats({1.5f, 2.5f});      // strips
    if (version < 43)
        return f;
    f.u32(3);                    // category
    f.str("1-1");                // axle configuration
    f.f32(0.5f).f32(1.0f);       // prepend, append
    f.str("kmweigh");            // opmodule
    f.floats({1, 2, 3, 4, 5, 6});  // temps
    f.u32(2);                    // Tidx
    if (version < 44)
        return f;
    // Count 1, then a key of 2 axles (0 and 1), then the figures 100 and 23.
    f.u32(1).u32(2).u32(0).u32(1).f32(100).f32(23);  // group overloads
    f.f32(110).f32(13);          // gross-weight overload
    if (version < 45)
        return f;
    f.u32(1).str("<x/>");        // extra lines
    f.str("D");                  // opapp
    if (version < 46)
        return f;
    f.f32(1.01f);                // acf
    if (version < 47)
        return f;
    f.i32(-3600);                // tz_bias
    if (version < 50)
        return f;
    f.f32(1.1f);                 // daf
    return f;
}

// Compares every field the payload stores; change_state and group_cache are left out.
void expect_stored_fields_equal(const TVX_Vehicle& a, const TVX_Vehicle& b)
{
    EXPECT_EQ(a.ts, b.ts);
    EXPECT_EQ(a.velocity(), b.velocity());
    EXPECT_EQ(a.subclass, b.subclass);
    EXPECT_EQ(a.axles, b.axles);
    EXPECT_EQ(a.axle_groups, b.axle_groups);
    EXPECT_EQ(a.lane, b.lane);
    EXPECT_EQ(a.spacings, b.spacings);
    EXPECT_EQ(a.flags, b.flags);
    EXPECT_EQ(a.event_ts, b.event_ts);
    EXPECT_EQ(a.T, b.T);
    EXPECT_EQ(a.trace, b.trace);
    EXPECT_EQ(a.site, b.site);
    EXPECT_EQ(a.strips, b.strips);
    EXPECT_EQ(a.category, b.category);
    EXPECT_EQ(a.axle_configuration, b.axle_configuration);
    EXPECT_EQ(a.prepend, b.prepend);
    EXPECT_EQ(a.append, b.append);
    EXPECT_EQ(a.opmodule, b.opmodule);
    EXPECT_EQ(a.temps, b.temps);
    EXPECT_EQ(a.Tidx, b.Tidx);
    EXPECT_EQ(a.group_overloads, b.group_overloads);
    EXPECT_EQ(a.gvw_overload, b.gvw_overload);
    EXPECT_EQ(a.extra_lines, b.extra_lines);
    EXPECT_EQ(a.opapp, b.opapp);
    EXPECT_EQ(a.acf, b.acf);
    EXPECT_EQ(a.tz_bias(), b.tz_bias());
    EXPECT_EQ(a.daf, b.daf);
}

// --- data model -------------------------------------------------------------

TEST(Vehicle, Defaults)
{
    const TVX_Vehicle v;
    EXPECT_EQ(v.subclass, 140u);
    EXPECT_EQ(v.lane, 139);
    EXPECT_EQ(v.category, 6u);
    EXPECT_EQ(v.T, -273.0f);
    EXPECT_EQ(v.temps, std::vector<float>(6, -273.0f));
    EXPECT_EQ(v.site, "NONE");
    EXPECT_EQ(v.tz_bias(), 86400);
    EXPECT_EQ(v.ts, Timestamp(0, 0));
    EXPECT_EQ(v.event_timestamp(), Timestamp(0, 0));
    EXPECT_EQ(v.velocity(), 0.0f);
    EXPECT_EQ(v.flags, 0u);
    EXPECT_EQ(v.change_state, 0u);
    EXPECT_EQ(v.gvw_overload, (std::pair<float, float>(0, 0)));
    EXPECT_TRUE(v.axles.empty() && v.spacings.empty() && v.trace.empty() && v.strips.empty());
    EXPECT_TRUE(v.axle_groups.empty() && v.opmodule.empty() && v.opapp.empty());
    EXPECT_EQ(v.acf, 0.0f);
    EXPECT_EQ(v.daf, 0.0f);

    const TVX_Axle a;
    // A default axle is all zeros.
    EXPECT_EQ(a, full_axle(0, 0, 0, 0, 0, 0));
    EXPECT_EQ(TVX_Axle(51.5f, 0.25f), full_axle(0, 0, 0, 0, 51.5f, 0.25f));
}

TEST(Vehicle, FactoryNamesAndVirtualConstructors)
{
    for (const std::string name : {"axle", "vehicle"}) {
        std::unique_ptr<TVX_Object> o(tvx_object::factory(name));
        EXPECT_EQ(o->class_name(), name);
        // Both classes report version 50, the version sample_record writes in full.
        EXPECT_EQ(o->version(), 50u);
        std::unique_ptr<TVX_Object> created(o->create());
        EXPECT_EQ(created->class_name(), name);
    }
    const TVX_Vehicle v = sample_vehicle();
    // clone() copies change_state too, unlike the payload round trip.
    std::unique_ptr<TVX_Object> copy(v.clone());
    auto* cloned = dynamic_cast<TVX_Vehicle*>(copy.get());
    ASSERT_NE(cloned, nullptr);
    expect_stored_fields_equal(*cloned, v);
    EXPECT_EQ(cloned->change_state, 1u);
}

TEST(Vehicle, OrderingIsMillisecondThenLane)
{
    struct Case {
        double t1;
        int32_t lane1;
        double t2;
        int32_t lane2;
        size_t keys;  // distinct keys of a set holding both
        bool first_less;
    };
    // Times are cut to whole milliseconds: 10.3401 and 10.3408 both fall in millisecond 10340, so
    // neither is less and a set keeps one key, while 10.3409 and 10.3411 fall in 10340 and 10341.
    const Case cases[] = {
        {10.3401, 0, 10.3408, 0, 1, false},  // same whole millisecond
        {10.3409, 0, 10.3411, 0, 2, true},
        {10.3405, 0, 10.3405, 1, 2, true},   // same millisecond, lane decides
        {10.3405, 1, 10.3402, 0, 2, false},
        {10.5, 3, 11.0, 0, 2, true},         // time decides before lane
    };
    for (const auto& c : cases) {
        TVX_Vehicle a, b;
        a.ts = Timestamp(c.t1);
        a.lane = c.lane1;
        b.ts = Timestamp(c.t2);
        b.lane = c.lane2;
        EXPECT_EQ(a < b, c.first_less) << c.t1 << " " << c.t2;
        EXPECT_EQ(TVX_Vehicle::less(a, b), c.first_less);
        // The set orders by operator<, so two vehicles in the same millisecond and lane collapse
        // into one key.
        std::set<TVX_Vehicle> s{a, b};
        EXPECT_EQ(s.size(), c.keys) << c.t1 << " " << c.t2;
    }
}

TEST(Vehicle, EqualityIsLaneAndAxles)
{
    TVX_Vehicle a = sample_vehicle(), b = sample_vehicle();
    b.ts = Timestamp(1, 0);
    b.subclass = 1;
    b.flags = 0;
    EXPECT_TRUE(a == b);  // the time and everything else take no part
    b.lane = 2;
    EXPECT_FALSE(a == b);
    b.lane = a.lane;
    b.axles.pop_back();
    EXPECT_FALSE(a == b);

    // Every axle field takes part.
    float TVX_Axle::*const fields[] = {&TVX_Axle::time,         &TVX_Axle::offset,
                                       &TVX_Axle::velocity,     &TVX_Axle::basic_weight,
                                       &TVX_Axle::corrected_weight, &TVX_Axle::rcs};
    for (auto field : fields) {
        TVX_Vehicle c = sample_vehicle();
        // Each pass changes one axle field through a pointer to member.
        c.axles[1].*field += 1;
        EXPECT_FALSE(a == c);
        EXPECT_FALSE(a.axles[1] == c.axles[1]);
    }
}

TEST(Vehicle, FileNames)
{
    TVX_Vehicle v;
    v.set_path("2010/05/06/some.vehicle");
    // With a zero time the name comes from the path.
    EXPECT_EQ(v.file_name(), "some.vehicle");  // no time: the object's own name
    EXPECT_EQ(v.event_file_name(), "some.vehicle");

    // The pattern gives the separator characters of the time text.
    v.ts = Timestamp("2010-05-06 12:30:45.123", "- :.");
    EXPECT_EQ(v.file_name(), "2010-05-06-12-30-45-123.vehicle");
    // The event name keeps the path's name while event_ts is still zero.
    EXPECT_EQ(v.event_file_name(), "some.vehicle");
    v.event_ts = Timestamp("2010-05-06 12:30:44.007", "- :.");
    // A nonzero event time names a .event file, with the milliseconds padded to three digits.
    EXPECT_EQ(v.event_file_name(), "2010-05-06-12-30-44-007.event");

    TVX_Vehicle unnamed;
    unnamed.set_timestamp(Timestamp("2011-01-02 03:04:05.006", "- :."));
    EXPECT_EQ(unnamed.file_name(), "2011-01-02-03-04-05-006.vehicle");
    // With no path and no event time, the event name falls back to the vehicle's own name.
    EXPECT_EQ(unnamed.event_file_name(), "2011-01-02-03-04-05-006.vehicle");
}

TEST(Vehicle, AxleReferencePosition)
{
    // With zero velocity the reference position is the time itself; otherwise it is time minus
    // offset over velocity, 100 - 2/0.04 = 50, and with both signs negative the result is the
    // same.
    EXPECT_EQ(full_axle(100, 2, 0, 0, 0, 0).reference_position(), 100.0f);
    EXPECT_FLOAT_EQ(full_axle(100, 2, 0.04f, 0, 0, 0).reference_position(), 50.0f);
    EXPECT_FLOAT_EQ(full_axle(100, -2, -0.04f, 0, 0, 0).reference_position(), 50.0f);
}

TEST(Vehicle, GroupCacheIsNotCopiedButMoved)
{
    // Moves must be noexcept so that std::vector moves vehicles when it grows, keeping their
    // caches, instead of copying them.
    static_assert(std::is_nothrow_move_constructible_v<TVX_Vehicle>);
    static_assert(std::is_nothrow_move_assignable_v<TVX_Vehicle>);

    // Two groups fit in the vehicle, six do not.
    for (const std::string groups : {"21", "111111"}) {
        SCOPED_TRACE(groups);
        // "21" needs three axles, 1 m and 4 m apart; "111111" needs six axles 4 m apart.
        const std::vector<float> spacings =
            groups == "21" ? std::vector<float>{1.0f, 4.0f} : std::vector<float>(5, 4.0f);
        std::vector<float> weights;
        // The axle weights are 10, 20, 30 and so on.
        for (size_t i = 0; i <= spacings.size(); ++i)
            weights.push_back(10.0f * static_cast<float>(i + 1));
        TVX_Vehicle source = vehicle_with_spacings(spacings, weights);
        source.axle_groups = groups;
        source.group_weights();
        ASSERT_EQ(source.group_cache.size(), groups.size());

        const TVX_Vehicle copy(source);
        // A copy starts with an empty cache.
        EXPECT_TRUE(copy.group_cache.empty());
        EXPECT_EQ(copy.axles, source.axles);

        TVX_Vehicle target = vehicle_with_spacings({}, {7});
        target.axle_groups = "1";
        target.group_weights();
        target = source;
        // Copy assignment leaves the target's cache alone: it still holds the target's single
        // group of 7.
        ASSERT_EQ(target.group_cache.size(), 1u);  // the target's own cache stays
        EXPECT_EQ(target.group_cache[0].second, 7.0f);
        EXPECT_EQ(target.axles, source.axles);

        TVX_Vehicle moved(std::move(source));
        ASSERT_EQ(moved.group_cache.size(), groups.size());  // a move carries it along
        EXPECT_EQ(moved.group_cache.back().second, weights.back());
        // For "21" the first group is axles 0 and 1, 10+20 = 30; for "111111" it is axle 0 alone.
        EXPECT_EQ(moved.group_cache.front().second, groups == "21" ? 30.0f : 10.0f);
    }
}

// The trace is a set of stage numbers however many a vehicle went through:
// ascending, each once.
TEST(Vehicle, TraceIsASetOfStages)
{
    TVX_Vehicle v;
    v.trace = {3, 0, 3};
    EXPECT_EQ(v.trace, (std::set<unsigned>{0, 3}));
    for (unsigned stage : {9u, 5u, 1u, 5u})
        v.trace.insert(stage);
    EXPECT_EQ(v.trace, (std::set<unsigned>{0, 1, 3, 5, 9}));
    EXPECT_EQ(v.trace.count(5), 1u);
    EXPECT_EQ(v.trace.count(4), 0u);

    const TVX_Vehicle copy(v);
    EXPECT_EQ(copy.trace, v.trace);
    TVX_Vehicle moved(std::move(v));
    EXPECT_EQ(moved.trace, copy.trace);

    // Assigning a new set replaces the stages.
    moved.trace = std::set<unsigned>{7};
    EXPECT_EQ(moved.trace, std::set<unsigned>{7});
    EXPECT_FALSE(moved.trace == (std::set<unsigned>{7, 8}));
}

// Written as a std::set of the same stages is: the count, then each stage
// ascending; read back as a set, duplicates dropped.
TEST(VehiclePayload, TraceIsWrittenAndReadAsASet)
{
    TVX_Trace trace;
    trace = {12, 0, 5, 3};
    TVX_OutputCDR out;
    ASSERT_TRUE(marshal(out, trace));
    // The count 4, then the stages 0, 3, 5 and 12, each as a little-endian 32-bit word.
    const std::vector<unsigned char> expected = {4, 0, 0, 0, 0, 0, 0, 0, 3, 0, 0, 0, 5, 0, 0, 0, 12, 0, 0, 0};
    EXPECT_EQ(fixture::bytes_of(out), expected);

    TVX_OutputCDR words;
    // The count 4, then the stages 7, 3, 7 and 0.
    for (uint32_t word : {4u, 7u, 3u, 7u, 0u})
        marshal(words, word);
    TVX_InputCDR in(words);
    TVX_Trace back = {1};
    ASSERT_TRUE(demarshal(in, back));
    // The {1} held before is replaced, the repeated 7 is dropped, and all five words are consumed.
    EXPECT_EQ(back, (std::set<unsigned>{0, 3, 7}));
    EXPECT_EQ(in.length(), 0u);

    // A long stream from a peer, descending and each stage twice: every
    // stage once, ascending.
    constexpr uint32_t n = 200000;
    TVX_OutputCDR many;
    marshal(many, 2 * n);
    // k/2 counts down from 199999 to 0, each value twice, for 400000 words in all.
    for (uint32_t k = 2 * n; k-- > 0;)
        marshal(many, k / 2);
    TVX_InputCDR from_peer(many);
    ASSERT_TRUE(demarshal(from_peer, back));
    ASSERT_EQ(back.size(), n);
    EXPECT_TRUE(std::is_sorted(back.begin(), back.end()));
    EXPECT_EQ(*back.begin(), 0u);
    EXPECT_EQ(*back.rbegin(), n - 1);
}

// --- payload ----------------------------------------------------------------

TEST(VehiclePayload, LayoutOfVersion50)
{
    const Record expected = sample_record(50);
    fixture::expect_bytes(fixture::payload_of(sample_vehicle()), expected.bytes(),
                          expected.padding());
}

TEST(VehiclePayload, AxleLayout)
{
    Record expected;
    // The axle payload order differs from full_axle's argument order.
    expected.f32(100.5f).f32(50).f32(51).f32(1.5f).f32(0.04f).f32(0.25f);
    fixture::expect_bytes(fixture::payload_of(full_axle(100.5f, 1.5f, 0.04f, 50, 51, 0.25f)),
                          expected.bytes());

    // Before version 23 only time and the two weights were stored.
    Record old;
    old.f32(7).f32(8).f32(9);
    auto in = fixture::input_of(old.bytes());
    TVX_Axle a;
    // Version 22 reads only time, basic and corrected; the empty stream afterwards shows that no
    // more was read.
    a.demarshal(in, 22, false);
    EXPECT_EQ(a, full_axle(7, 0, 0, 8, 9, 0));
    EXPECT_EQ(in.length(), 0u);
}

TEST(VehiclePayload, RoundTripKeepsEveryStoredField)
{
    const TVX_Vehicle original = sample_vehicle();
    TVX_OutputCDR out;
    ASSERT_TRUE(original.marshal_framed(out));
    TVX_InputCDR in(out);
    TVX_Vehicle back;
    back.demarshal_framed(in, 50, false);
    ASSERT_TRUE(in.good_bit());
    EXPECT_EQ(in.length(), 0u);
    expect_stored_fields_equal(back, original);
    // change_state is not stored, so it comes back as 0.
    EXPECT_EQ(back.change_state, 0u);  // memory only
}

// A day file's vehicle holds its event time in the stored form, whose
// microsecond word is any 32-bit pattern: the record carries both words as
// they are, marshalled and packed, so that the vehicle still names its event.
TEST(VehiclePayload, StoredEventTimeTravelsBitForBit)
{
    // Words from 0 up to all bits set, including values of a million and more.
    const uint32_t words[] = {0u, 999999u, 1000000u, 0xFFFFFFFFu};
    for (const uint32_t word : words) {
        SCOPED_TRACE(word);
        const Timestamp stored(1273149044, static_cast<int32_t>(word));
        const Timestamp event_time = decrypt_timestamp(stored);
        TVX_Vehicle original = sample_vehicle();
        original.event_ts = encrypt_timestamp(event_time);
        // Encrypting the decrypted time gives back the stored words, so the test starts from the
        // stored form.
        ASSERT_EQ(original.event_ts, stored);

        // The payload as written by hand, the stored words in place of the
        // sample's event time.
        const Record expected = sample_record(50, static_cast<int32_t>(word));
        // The bytes must match the hand-built record with the same event word.
        fixture::expect_bytes(fixture::payload_of(original), expected.bytes(), expected.padding());

        TVX_OutputCDR out;
        ASSERT_TRUE(original.marshal_framed(out));
        TVX_InputCDR in(out);
        TVX_Vehicle back;
        back.demarshal_framed(in, 50, false);
        ASSERT_TRUE(in.good_bit());
        EXPECT_EQ(back.event_ts, stored);
        EXPECT_EQ(decrypt_timestamp(back.event_ts), event_time);

        // Through a packed object, compressed or not, sent as a message block and rebuilt.
        for (const bool compress : {false, true}) {
            const TVX_Packed_Object packed(original, compress);
            std::unique_ptr<ACE_Message_Block, void (*)(ACE_Message_Block*)> block(
                packed.message_block(false), [](ACE_Message_Block* mb) { mb->release(); });
            const TVX_Packed_Object received(block.get());
            std::unique_ptr<TVX_Object> made(received.make_object(false));
            const auto* vehicle = dynamic_cast<const TVX_Vehicle*>(made.get());
            ASSERT_NE(vehicle, nullptr);
            EXPECT_EQ(vehicle->event_ts, stored) << compress;
            EXPECT_EQ(decrypt_timestamp(vehicle->event_ts), event_time) << compress;
        }
    }
}

// Reading a stored record of every version gate: the fields a version has are
// restored, the others keep a new vehicle's values, and nothing is left over.
TEST(VehiclePayload, EveryVersionGate)
{
    const TVX_Vehicle full = sample_vehicle();
    const TVX_Vehicle fresh;
    // Each version gate and its neighbours; 51, above the newest version, reads like 50.
    for (unsigned version : {1u, 14u, 15u, 21u, 22u, 23u, 26u, 27u, 41u, 42u, 43u, 44u, 45u,
                             46u, 47u, 49u, 50u, 51u}) {
        SCOPED_TRACE("version " + std::to_string(version));
        const Record record = sample_record(version);
        auto in = fixture::input_of(record.bytes());
        TVX_Vehicle v;
        v.demarshal(in, version, false);
        ASSERT_TRUE(in.good_bit());
        // Nothing is left over: each version reads exactly the fields it stores.
        EXPECT_EQ(in.length(), 0u);

        // Items 1 to 9 are always there.
        EXPECT_EQ(v.ts, full.ts);
        EXPECT_EQ(v.velocity(), 22.5f);
        EXPECT_EQ(v.subclass, 61u);
        EXPECT_EQ(v.axle_groups, "12");
        EXPECT_EQ(v.lane, 1);
        EXPECT_EQ(v.spacings, full.spacings);
        EXPECT_EQ(v.flags, 0x00C00200u);
        EXPECT_EQ(v.event_ts, full.event_ts);
        ASSERT_EQ(v.axles.size(), 3u);
        for (size_t i = 0; i < 3; ++i) {
            const TVX_Axle& a = v.axles[i];
            EXPECT_EQ(a.time, full.axles[i].time);
            EXPECT_EQ(a.basic_weight, full.axles[i].basic_weight);
            EXPECT_EQ(a.corrected_weight, full.axles[i].corrected_weight);
            if (version >= 23) {
                EXPECT_EQ(a, full.axles[i]);
            } else {
                // The vehicle's rcs spread over its axles, velocities at 512 Hz.
                EXPECT_EQ(a.offset, 0.0f);
                // The single rcs of 0.9 over 3 axles gives 0.3 each, and each axle velocity is
                // 22.5 at 512 Hz, 22.5/512.
                EXPECT_FLOAT_EQ(a.rcs, 0.3f);
                EXPECT_FLOAT_EQ(a.velocity, 22.5f / 512);
            }
        }
        // Picks the sample's value when the version stores the field, and a new vehicle's value
        // otherwise.
        const auto pick = [&](bool stored, const auto& a, const auto& b) {
            return stored ? a : b;
        };
        EXPECT_EQ(v.T, pick(version >= 15, full.T, fresh.T));
        EXPECT_EQ(v.trace, pick(version >= 22, full.trace, fresh.trace));
        EXPECT_EQ(v.site, pick(version >= 22, full.site, fresh.site));
        EXPECT_EQ(v.strips, pick(version >= 27, full.strips, fresh.strips));
        EXPECT_EQ(v.category, pick(version >= 43, full.category, fresh.category));
        EXPECT_EQ(v.axle_configuration,
                  pick(version >= 43, full.axle_configuration, fresh.axle_configuration));
        EXPECT_EQ(v.prepend, pick(version >= 43, full.prepend, fresh.prepend));
        EXPECT_EQ(v.append, pick(version >= 43, full.append, fresh.append));
        EXPECT_EQ(v.opmodule, pick(version >= 43, full.opmodule, fresh.opmodule));
        EXPECT_EQ(v.temps, pick(version >= 43, full.temps, fresh.temps));
        EXPECT_EQ(v.Tidx, pick(version >= 43, full.Tidx, fresh.Tidx));
        EXPECT_EQ(v.group_overloads,
                  pick(version >= 44, full.group_overloads, fresh.group_overloads));
        EXPECT_EQ(v.gvw_overload, pick(version >= 44, full.gvw_overload, fresh.gvw_overload));
        EXPECT_EQ(v.extra_lines, pick(version >= 45, full.extra_lines, fresh.extra_lines));
        EXPECT_EQ(v.opapp, pick(version >= 45, full.opapp, fresh.opapp));
        EXPECT_EQ(v.acf, pick(version >= 46, full.acf, fresh.acf));
        EXPECT_EQ(v.tz_bias(), pick(version >= 47, full.tz_bias(), fresh.tz_bias()));
        EXPECT_EQ(v.daf, pick(version >= 50, full.daf, fresh.daf));
    }
}

TEST(VehiclePayload, OlderReaderSkipsTheRestOfTheFrame)
{
    TVX_OutputCDR out;
    sample_vehicle().marshal_framed(out);
    // A word written after the frame must still be readable once the vehicle is read.
    marshal(out, static_cast<uint32_t>(0xABCD));  // whatever follows the vehicle
    TVX_InputCDR in(out);
    TVX_Vehicle v;
    // A version 46 reader reads up to acf, skips tz_bias and daf through the frame length, and
    // leaves the stream at the next word.
    v.demarshal_framed(in, 46, false);
    EXPECT_EQ(v.acf, 1.01f);
    EXPECT_EQ(v.tz_bias(), 86400);
    EXPECT_EQ(v.daf, 0.0f);
    uint32_t next = 0;
    demarshal(in, next);
    EXPECT_EQ(next, 0xABCDu);
}

TEST(VehiclePayload, DamagedStreams)
{
    // Cut inside the axle list: the next count cannot be read.
    const Record record = sample_record(50);
    // The record is cut after 40 bytes, inside the axle list.
    const fixture::Bytes cut(record.bytes().begin(), record.bytes().begin() + 40);
    auto in = fixture::input_of(cut);
    TVX_Vehicle v;
    EXPECT_EQ(thrown_text<std::underflow_error>([&] { v.demarshal(in, 50, false); }),
              "Invalid ACE_Message_Block contents");

    Record huge;
    // Time, speed and subclass, then an axle count of 16777217, past the length limit.
    huge.i32(1).i32(0).f32(0).u32(140).u32(16777217);
    auto in2 = fixture::input_of(huge.bytes());
    EXPECT_EQ(thrown_text<std::runtime_error>([&] { v.demarshal(in2, 50, false); }),
              "Demarshalled length exceeds limit");
}

// --- figures ----------------------------------------------------------------

TEST(VehicleOperations, VelocityAndSums)
{
    TVX_Vehicle v;
    v.axles = {full_axle(0, 0, 0, 0, 100, 0.25f), full_axle(0, 0, 0, 0, 80.5f, 0.5f),
               full_axle(0, 0, 0, 0, 20, 0.25f)};
    v.spacings = {1.25f, 4.5f};
    // With rate 512 each axle velocity becomes 25/512.
    v.set_velocity(25, 512);
    EXPECT_EQ(v.velocity(), 25.0f);
    for (const auto& a : v.axles)
        EXPECT_FLOAT_EQ(a.velocity, 25.0f / 512);
    // With rate 0 the vehicle keeps its speed but the axle velocities become 0.
    v.set_velocity(-25, 0);
    EXPECT_EQ(v.velocity(), -25.0f);
    for (const auto& a : v.axles)
        EXPECT_EQ(a.velocity, 0.0f);

    // The weights sum to 100+80.5+20 = 200.5, the rcs shares to 0.25+0.5+0.25 = 1, and the
    // wheelbase is 1.25+4.5 = 5.75.
    EXPECT_FLOAT_EQ(v.gvw(), 200.5f);
    EXPECT_FLOAT_EQ(v.rcs_sum(), 1.0f);
    EXPECT_FLOAT_EQ(v.wheelbase(), 5.75f);
    EXPECT_EQ(v.axle_weights(), (std::vector<float>{100, 80.5f, 20}));
    // 0.9 spread over 3 axles gives 0.3 each.
    v.spread_over_axles(0.9f);
    for (const auto& a : v.axles)
        EXPECT_FLOAT_EQ(a.rcs, 0.3f);

    TVX_Vehicle none;
    // With no axles nothing changes and nothing is divided.
    none.spread_over_axles(1.0f);  // nothing to spread over
    EXPECT_EQ(none.gvw(), 0.0f);
    EXPECT_EQ(none.rcs_sum(), 0.0f);
    EXPECT_TRUE(none.axle_weights().empty());

    v.set_tz_bias(-7200);
    EXPECT_EQ(v.tz_bias(), -7200);
}

TEST(VehicleOperations, AxleGroupSizesAndMembership)
{
    // Each character is one group's axle count: digits as they are, A for 10 and B for 11.
    EXPECT_EQ(TVX_Vehicle::axle_group_sizes("12A0B"), (std::vector<unsigned>{1, 2, 10, 0, 11}));
    EXPECT_TRUE(TVX_Vehicle::axle_group_sizes("").empty());

    struct Case {
        std::string groups;
        unsigned axle;
        unsigned group;
    };
    // In "12", axle 0 is in group 0, axles 1 and 2 are in group 1, and axle 3 lies beyond the
    // string; in "102" group 1 is empty, so axle 1 falls in group 2.
    const Case cases[] = {
        {"12", 0, 0}, {"12", 1, 1}, {"12", 2, 1}, {"12", 3, TVX_Vehicle::NO_GROUP},
        {"1A", 0, 0}, {"1A", 1, 1}, {"1A", 10, 1}, {"1A", 11, TVX_Vehicle::NO_GROUP},
        {"102", 1, 2},  // a '0' group covers nothing
        {"", 0, TVX_Vehicle::NO_GROUP},
    };
    for (const auto& c : cases) {
        TVX_Vehicle v;
        v.axle_groups = c.groups;
        EXPECT_EQ(v.axle_group_of(c.axle), c.group) << c.groups << " axle " << c.axle;
    }
    // NO_GROUP equals INT_MAX.
    EXPECT_EQ(TVX_Vehicle::NO_GROUP, 2147483647u);
}

TEST(VehicleOperations, GroupWeights)
{
    TVX_Vehicle v = vehicle_with_spacings({3, 1.2f, 1.3f}, {60, 80, 85, 90});
    v.axle_groups = "13";
    // "13" makes groups {0} and {1, 2, 3}: 60 and 80+85+90 = 255.
    const TVX_Group_Cache& cache = v.group_weights();
    ASSERT_EQ(cache.size(), 2u);
    EXPECT_EQ(cache[0].first, (std::set<unsigned>{0}));
    EXPECT_EQ(cache[0].second, 60.0f);
    EXPECT_EQ(cache[1].first, (std::set<unsigned>{1, 2, 3}));
    EXPECT_EQ(cache[1].second, 255.0f);
    const auto once = std::vector(cache.begin(), cache.end());
    // A second call rebuilds the same cache.
    v.group_weights();
    EXPECT_EQ(std::vector(v.group_cache.begin(), v.group_cache.end()), once);

    // A string that covers fewer axles than the vehicle has: the axles
    // beyond it belong to no group and are left out.
    v.axle_groups = "2";
    // "2" covers only the first two axles: 60+80 = 140.
    v.group_weights();
    ASSERT_EQ(v.group_cache.size(), 1u);
    EXPECT_EQ(v.group_cache[0].first, (std::set<unsigned>{0, 1}));
    EXPECT_EQ(v.group_cache[0].second, 140.0f);
    v.axle_groups.clear();
    EXPECT_TRUE(v.group_weights().empty());
}

TEST(VehicleOperations, ClassifyDerivesSpacingsAndClassData)
{
    const TVX_Vehicle_Classes classes(conf_of(small_scheme()));

    TVX_Vehicle v;
    // The spacing is the time difference times the mean velocity: 512 × (0.03+0.031)/2 = 15.616.
    v.axles = {axle_at(100, 0.03f), axle_at(612, 0.031f)};
    v.classify(classes);
    ASSERT_EQ(v.spacings.size(), 1u);
    EXPECT_FLOAT_EQ(v.spacings[0], 15.616f);
    EXPECT_EQ(v.subclass, 140u);  // no class is that long
    EXPECT_EQ(v.axle_groups, "11");
    EXPECT_EQ(v.category, 6u);
    EXPECT_EQ(v.axle_configuration, "");

    v.axles = {axle_at(100, -0.03f), axle_at(612, -0.031f)};
    // Negative velocities give the same positive spacing.
    v.classify(classes);
    EXPECT_FLOAT_EQ(v.spacings[0], 15.616f);

    TVX_Vehicle car = vehicle_with_spacings({2.5f});
    car.classify(classes);
    ASSERT_EQ(car.spacings.size(), 1u);
    EXPECT_FLOAT_EQ(car.spacings[0], 2.5f);
    EXPECT_EQ(car.subclass, 10u);
    EXPECT_EQ(car.axle_groups, "11");  // 2.5 m apart: two groups
    EXPECT_EQ(car.category, 1u);
    EXPECT_EQ(car.axle_configuration, "1-1");
    // Prepend and append come from the car's class in the scheme.
    EXPECT_EQ(car.prepend, 0.5f);
    EXPECT_EQ(car.append, 1.5f);

    TVX_Vehicle single = vehicle_with_spacings({});
    // With a single axle the stored spacing 9 is dropped.
    single.spacings = {9};
    single.classify(classes);
    EXPECT_TRUE(single.spacings.empty());
    EXPECT_EQ(single.subclass, 5u);
    EXPECT_EQ(single.axle_groups, "1");
    EXPECT_EQ(single.category, 4u);

    TVX_Vehicle nothing;
    // No axles classifies like one axle, as subclass 5.
    nothing.classify(classes);
    EXPECT_TRUE(nothing.spacings.empty());
    EXPECT_EQ(nothing.subclass, 5u);
}

TEST(VehicleOperations, AssignClassFromStoredSpacings)
{
    const TVX_Vehicle_Classes classes(conf_of(small_scheme()));
    TVX_Vehicle v;  // as read from a text file: spacings, no axle times
    // Spacings stored as they would be read from text, with no axle times to derive them from.
    v.spacings = {3.5f, 1.2f};
    v.axle_configuration = "old";
    v.assign_class(classes);
    EXPECT_EQ(v.subclass, 30u);
    EXPECT_EQ(v.axle_groups, "12");
    EXPECT_EQ(v.axle_configuration, "old");  // only assign_category takes it over
    v.assign_category(classes);
    EXPECT_EQ(v.category, 3u);
    EXPECT_EQ(v.axle_configuration, "");
    // Subclass 99 gives category 6, an empty configuration and zero prepend and append.
    v.subclass = 99;
    v.prepend = v.append = 3;
    v.assign_category(classes);
    EXPECT_EQ(v.category, 6u);
    EXPECT_EQ(v.prepend, 0.0f);
    EXPECT_EQ(v.append, 0.0f);
}

// --- split and join -------------------------------------------------------------

TEST(VehicleSplit, AxleCountsAndLimits)
{
    const TVX_Vehicle_Classes classes(conf_of(small_scheme()));
    // Five axles with spacings 2.5, 4, 1.2 and 1.3.
    const TVX_Vehicle v = vehicle_with_spacings({2.5f, 4, 1.2f, 1.3f}, {50, 60, 70, 80, 90});

    // Split after axle 1: a gets axles 0 and 1 with spacing 2.5, which is subclass 10; b gets
    // spacings 1.2 and 1.3, one group of three axles in no class.
    const auto [a, b] = v.split(1, classes, 512);
    EXPECT_EQ(a.axles, std::vector(v.axles.begin(), v.axles.begin() + 2));
    EXPECT_EQ(b.axles, std::vector(v.axles.begin() + 2, v.axles.end()));
    EXPECT_EQ(a.subclass, 10u);  // each part classified again
    EXPECT_EQ(a.spacings.size(), 1u);
    EXPECT_EQ(b.subclass, 140u);
    EXPECT_EQ(b.axle_groups, "3");

    const auto [c, d] = v.split(3, classes, 512);  // one axle left
    EXPECT_EQ(c.axles.size(), 4u);
    EXPECT_EQ(d.axles.size(), 1u);
    EXPECT_EQ(d.subclass, 5u);

    // Every out_of_range refusal carries this signature text.
    const std::string text =
        "std::pair<TVX_Vehicle, TVX_Vehicle> TVX_Vehicle::split(const unsigned&, const "
        "unsigned&, const TVX_Vehicle_Classes&) const";
    // The split axle must leave an axle on each side: 4 (the last axle), 5 and UINT_MAX are
    // refused, as is any index on a vehicle without axles.
    for (unsigned axle : {4u, 5u, UINT_MAX})
        EXPECT_EQ(thrown_text<std::out_of_range>([&] { v.split(axle, classes, 512); }), text)
            << axle;
    EXPECT_EQ(thrown_text<std::out_of_range>([&] { TVX_Vehicle().split(0, classes, 512); }),
              text);
    // Without a sampling rate the second part's time cannot be derived.
    EXPECT_EQ(thrown_text<std::invalid_argument>([&] { v.split(1, classes, 0); }),
              text + ", sampling rate 0");
    // Too few axles is the first finding, whatever the rate.
    EXPECT_EQ(thrown_text<std::out_of_range>([&] { v.split(4, classes, 0); }), text);
}

TEST(VehicleSplit, TimeSharesAndStrips)
{
    const TVX_Vehicle_Classes classes(conf_of(small_scheme()));
    TVX_Vehicle v;
    v.ts = Timestamp(1000, 900000);
    v.event_ts = Timestamp(999, 0);
    v.lane = 2;
    v.site = "S";
    for (float t : {100.0f, 150.0f, 1124.0f, 1160.0f, 1200.0f})
        v.axles.push_back(axle_at(t, 0.04f, 10, 0.2f));
    v.strips = {10, 20};

    const auto [a, b] = v.split(1, classes, 512);
    EXPECT_EQ(a.ts, v.ts);
    // The second part starts (1124 - 100)/512 = 2 s later.
    EXPECT_EQ(b.ts, Timestamp(1002, 900000));  // 1024 samples at 512 Hz
    EXPECT_EQ(a.event_ts, v.event_ts);
    EXPECT_EQ(b.event_ts, v.event_ts);
    for (const auto* part : {&a, &b}) {
        EXPECT_EQ(part->lane, 2);
        EXPECT_EQ(part->site, "S");
        for (const auto& axle : part->axles)
            EXPECT_FLOAT_EQ(axle.rcs, 0.2f);
    }
    ASSERT_EQ(a.strips.size(), 2u);
    // Splitting after axle 1 gives a 2/5 of each strip and b 3/5: 10 becomes 4 and 6, and 20
    // becomes 8 and 12.
    EXPECT_FLOAT_EQ(a.strips[0], 4);
    EXPECT_FLOAT_EQ(a.strips[1], 8);
    EXPECT_FLOAT_EQ(b.strips[0], 6);
    EXPECT_FLOAT_EQ(b.strips[1], 12);
}

TEST(VehicleJoin, CombinesTwoVehicles)
{
    const TVX_Vehicle_Classes classes(conf_of(small_scheme()));
    TVX_Vehicle a = vehicle_with_spacings({2.5f}, {50, 60});
    a.ts = Timestamp(1000, 0);
    a.flags = 0x1;
    a.T = 10;
    a.strips = {1, 2};
    a.site = "A";
    for (auto& x : a.axles)
        x.velocity = 0.05f;
    a.axles[1].velocity = 0.03f;
    TVX_Vehicle b = vehicle_with_spacings({1.2f, 1.3f}, {70, 80, 90});
    b.ts = Timestamp(1001, 0);
    b.flags = 0x800;
    b.T = 20;
    b.strips = {10, 20};
    b.site = "B";
    for (auto& x : b.axles)
        x.time += 200;  // after a's axles
    b.axles[0].rcs = 0.5f;

    // Flags are ORed, 0x1 | 0x800 = 0x801, and T is the mean (15). Strips add up element by
    // element, the speed is the mean of a's axle velocities, 0.04 × 512, and ts and site come from
    // a. The rcs sum is b's 0.5, and the weight is 50+60+70+80+90 = 350.
    const TVX_Vehicle j = TVX_Vehicle::join(a, b, classes, 512);
    ASSERT_EQ(j.axles.size(), 5u);
    EXPECT_EQ(j.spacings.size(), 4u);
    EXPECT_EQ(j.flags, 0x801u);
    EXPECT_EQ(j.T, 15.0f);
    EXPECT_EQ(j.strips, (std::vector<float>{11, 22}));
    EXPECT_FLOAT_EQ(j.velocity(), 0.04f * 512);  // a's axles only
    EXPECT_EQ(j.ts, a.ts);
    EXPECT_EQ(j.site, "A");
    EXPECT_FLOAT_EQ(j.rcs_sum(), 0.5f);
    EXPECT_EQ(j.subclass, 140u);
    EXPECT_FLOAT_EQ(j.gvw(), 350);

    const std::string text =
        "const TVX_Vehicle TVX_Vehicle::join(const TVX_Vehicle&, const TVX_Vehicle&)";
    // Refused when the vehicles come in the wrong order, fall in the same millisecond (1000 s and
    // 400 µs), lie in different lanes or have different strip counts.
    EXPECT_EQ(thrown_text<std::invalid_argument>([&] { TVX_Vehicle::join(b, a, classes, 512); }),
              text);
    TVX_Vehicle same_ms = b;
    same_ms.ts = Timestamp(1000, 400);
    EXPECT_EQ(thrown_text<std::invalid_argument>(
                  [&] { TVX_Vehicle::join(a, same_ms, classes, 512); }),
              text);
    TVX_Vehicle other_lane = b;
    other_lane.lane = 1;
    EXPECT_EQ(thrown_text<std::invalid_argument>(
                  [&] { TVX_Vehicle::join(a, other_lane, classes, 512); }),
              text);
    TVX_Vehicle other_strips = b;
    other_strips.strips = {1};
    EXPECT_EQ(thrown_text<std::invalid_argument>(
                  [&] { TVX_Vehicle::join(a, other_strips, classes, 512); }),
              text);
}

TEST(VehicleJoin, FirstVehicleWithoutAxles)
{
    const TVX_Vehicle_Classes classes(conf_of(small_scheme()));
    TVX_Vehicle a;
    a.ts = Timestamp(1000, 0);
    a.lane = 0;
    a.set_velocity(30, 0);
    TVX_Vehicle b = vehicle_with_spacings({2.5f});
    b.ts = Timestamp(1001, 0);
    const TVX_Vehicle j = TVX_Vehicle::join(a, b, classes, 512);
    // The speed comes from b's axles, since a has none.
    EXPECT_FLOAT_EQ(j.velocity(), 0.04f * 512);  // the speed of the axles there are
    EXPECT_EQ(j.subclass, 10u);

    b.axles.clear();
    // With no axles on either side, a's set speed of 30 is kept.
    EXPECT_EQ(TVX_Vehicle::join(a, b, classes, 512).velocity(), 30.0f);  // nothing to average
}

}  // namespace

}  // namespace tvx_vehicle_test

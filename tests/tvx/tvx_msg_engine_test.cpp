/*
 * Checks how engine, launch, replay, sleep, latency and percentile messages turn into payload
 * bytes and back. Each test spells out the expected payload with Builder and compares it with what
 * payload_of produces, either directly or through expect_bytes, which also receives the offsets of
 * pad bytes. The same bytes then go through received or read_as to check the decoded value. Going
 * by these layouts, a string is a 32-bit length and its characters with no terminator. A 32-bit
 * field after text or a flag starts on a four-byte boundary, which is where the pad bytes come
 * from.
 */
#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>

#include "msg_fixtures.h"
#include "support/payload_fixture.h"
#include "support/thrown.h"
#include "tvx/transport/tvx_msg_engine.h"
#include "tvx/objects/tvx_packed_object.h"

namespace tvx_msg_engine_test {

namespace {

using fixture::Builder;
using fixture::Bytes;

using msg_fixture::received;

TEST(EngineMessages, StatusText)
{
    TVX_MSG_Engine_Status s;
    // A default status has empty text, so its payload is a single zero length; "busy" then adds
    // length 4 and four characters, with no trailing pad since nothing follows.
    EXPECT_EQ(fixture::payload_of(s), Builder().u32(0).bytes());
    s.status = "busy";
    EXPECT_EQ(fixture::payload_of(s), Builder().u32(4).chars("busy").bytes());
    auto r = received<TVX_MSG_Engine_Status>(Builder().u32(5).chars("ready").bytes());
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, "ready");
}

TEST(EngineMessages, ProcessAndQueueMapsInKeyOrder)
{
    // The map writes in key order, not in the order given here, so "a" goes out before "b"
    // although "b" is listed first.
    const TVX_Engine_Process_Status processes{{"b", {false, 2.5f}}, {"a", {true, 1.0f}}};
    const TVX_Engine_Queue_Status queues{{"q1", 3}};

    Builder p;
    p.u32(2);
    // Each process entry is a length, the name, a one-byte flag, two pads and the float, so an
    // entry with a one-character name takes 12 bytes.
    p.u32(1).chars("a").u8(1).pad(2).f32(1.0f);
    p.u32(1).chars("b").u8(0).pad(2).f32(2.5f);
    // With the count at 0 to 3, entry "a" spans 4 to 15 with pads at 10 and 11, and entry "b"
    // spans 16 to 27 with pads at 22 and 23.
    const std::vector<std::size_t> p_padding{10, 11, 22, 23};
    Builder q;
    // One queue entry: count 1, name length 2, "q1" at offsets 8 and 9, pads at 10 and 11, then
    // the ULong 3 at 12.
    q.u32(1).u32(2).chars("q1").pad(2).u32(3);

    TVX_MSG_Engine_Process_Status ps(processes);
    fixture::expect_bytes(fixture::payload_of(ps), p.bytes(), p_padding);
    auto rp = received<TVX_MSG_Engine_Process_Status>(p.bytes());
    ASSERT_TRUE(rp);
    EXPECT_EQ(rp->value(), processes);

    TVX_MSG_Engine_Queue_Status qs(queues);
    fixture::expect_bytes(fixture::payload_of(qs), q.bytes(), {10, 11});
    auto rq = received<TVX_MSG_Engine_Queue_Status>(q.bytes());
    ASSERT_TRUE(rq);
    EXPECT_EQ(rq->value(), queues);

    // Both, the process map first.
    TVX_MSG_Engine_Process_And_Queue_Status both(processes, queues);
    // The process payload is 28 bytes long, so the queue pads at 10 and 11 move to 38 and 39 in
    // the joined bytes.
    Bytes expected = p.bytes();
    expected.insert(expected.end(), q.bytes().begin(), q.bytes().end());
    fixture::expect_bytes(fixture::payload_of(both), expected, {10, 11, 22, 23, 38, 39});
    auto rb = received<TVX_MSG_Engine_Process_And_Queue_Status>(expected);
    ASSERT_TRUE(rb);
    EXPECT_EQ(rb->value().first, processes);
    EXPECT_EQ(rb->value().second, queues);
    // With no arguments both maps are empty and only their two zero counts are written.
    EXPECT_EQ(fixture::payload_of(TVX_MSG_Engine_Process_And_Queue_Status()),
              Builder().u32(0).u32(0).bytes());
}

TEST(EngineMessages, ProcessAndQueueStatusCloneIsAFullCopy)
{
    TVX_MSG_Engine_Process_And_Queue_Status m({{"weigh", {true, 0.5f}}}, {{"in", 2}});
    m.set_timestamp(Timestamp(1304512205, 250000));
    // name() reports the value given to set_path, which is why the copy's name is compared with
    // "engine".
    m.set_path("engine");
    m.string_list() = {"10.0.0.2:9000"};
    std::unique_ptr<TVX_MSG_Engine_Process_And_Queue_Status> c(
        static_cast<TVX_MSG_Engine_Process_And_Queue_Status*>(m.clone()));
    EXPECT_EQ(c->value(), m.value());
    // The route must survive, or a server would send the copy to every peer.
    EXPECT_EQ(c->string_list(), std::vector<std::string>{"10.0.0.2:9000"});
    EXPECT_EQ(c->name(), "engine");
    EXPECT_EQ(c->timestamp().sec(), 1304512205);
    EXPECT_EQ(c->timestamp().usec(), 250000);
}

TEST(EngineMessages, LaunchRequests)
{
    TVX_MSG_MCP_Launch_Process launch;
    // A launch request is the process name followed by one flag byte; a byte needs no alignment,
    // so "engine" plus the flag takes 4 + 6 + 1 bytes.
    EXPECT_EQ(fixture::payload_of(launch), Builder().u32(0).u8(0).bytes());
    launch.set_value({"engine", true});
    EXPECT_EQ(fixture::payload_of(launch), Builder().u32(6).chars("engine").u8(1).bytes());

    // The relaunch request is written the same way under the same name.
    TVX_MSG_MCP_Relaunch_Process relaunch;
    relaunch.set_value({"engine", true});
    EXPECT_EQ(fixture::payload_of(relaunch), fixture::payload_of(launch));
    EXPECT_EQ(TVX_Packed_Object(relaunch, false).class_name(), "msg_mcp_launch_process");

    auto r = received<TVX_MSG_MCP_Launch_Process>(Builder().u32(1).chars("x").u8(1).bytes());
    ASSERT_TRUE(r);
    EXPECT_EQ(r->value(), (std::pair<std::string, bool>{"x", true}));
}

TEST(EngineMessages, ReplayStartAndProgress)
{
    // The default start request.
    Builder start;
    // The default start request names the list path and user "root" with flag 1 and number 0; the
    // 21-character path ends at offset 24, so pads fill 25 to 27, and the flag at 36 is followed
    // by pads 37 to 39 before the signed number.
    start.u32(21).chars("/usr/engine/rply.list").pad(3);
    start.u32(4).chars("root");
    start.u8(1).pad(3).i32(0);
    fixture::expect_bytes(fixture::payload_of(TVX_MSG_Object_Replay_Start()), start.bytes(),
                          {25, 26, 27, 37, 38, 39});

    Builder other;
    // A one-character list name, an empty user name, flag 0 and -5 decode into nested pairs: the
    // two texts first, then the flag and the signed number.
    other.u32(1).chars("l").pad(3).u32(0).u8(0).pad(3).i32(-5);
    auto rs = received<TVX_MSG_Object_Replay_Start>(other.bytes());
    ASSERT_TRUE(rs);
    EXPECT_EQ(rs->value().first, (std::pair<std::string, std::string>{"l", ""}));
    EXPECT_EQ(rs->value().second, (std::pair<bool, ACE_CDR::Long>{false, -5}));

    // Progress: text, flag, two numbers, a float and a number.
    fixture::expect_bytes(fixture::payload_of(TVX_MSG_Object_Replay_Replayed()),
                          Builder().u32(0).u8(0).pad(3).u32(0).u32(0).f32(0.0f).u32(0).bytes(),
                          {5, 6, 7});
    TVX_MSG_Object_Replay_Replayed progress;
    progress.set_value({{"ab", true}, {{3, 4}, {0.5f, 6}}});
    Builder p;
    // "ab" ends at offset 5 and its flag sits at 6, so a single pad at 7 aligns the first number;
    // in the default, the empty text puts the flag at 4 and needs pads 5 to 7.
    p.u32(2).chars("ab").u8(1).pad(1).u32(3).u32(4).f32(0.5f).u32(6);
    fixture::expect_bytes(fixture::payload_of(progress), p.bytes(), {7});
    auto rp = received<TVX_MSG_Object_Replay_Replayed>(p.bytes());
    ASSERT_TRUE(rp);
    EXPECT_EQ(rp->value(), progress.value());
}

TEST(EngineMessages, SleepZeroChannelsAndLatency)
{
    // Sleep is two signed 32-bit values, seconds then microseconds, so ACE_Time_Value(2, 500)
    // gives 2 and 500.
    EXPECT_EQ(fixture::payload_of(TVX_MSG_Sleep()), Builder().i32(0).i32(0).bytes());
    EXPECT_EQ(fixture::payload_of(TVX_MSG_Sleep(ACE_Time_Value(2, 500))),
              Builder().i32(2).i32(500).bytes());
    auto rs = received<TVX_MSG_Sleep>(Builder().i32(1).i32(250000).bytes());
    ASSERT_TRUE(rs);
    EXPECT_EQ(rs->value(), ACE_Time_Value(1, 250000));

    EXPECT_EQ(fixture::payload_of(TVX_MSG_Zero_Channels()), Builder().u32(0).bytes());
    // Zero channels is a count followed by each channel number, so a channel 0 is still written.
    TVX_MSG_Zero_Channels z(std::vector<ACE_CDR::ULong>{0, 7});
    EXPECT_EQ(fixture::payload_of(z), Builder().u32(2).u32(0).u32(7).bytes());

    const Bytes latency =
        Builder().u32(2).i32(1304512205).i32(250000).i32(1304512206).i32(999999).bytes();
    auto rl = received<TVX_MSG_Latency>(latency);
    ASSERT_TRUE(rl);
    ASSERT_EQ(rl->value().size(), 2u);
    EXPECT_EQ(rl->value()[0].sec(), 1304512205);
    EXPECT_EQ(rl->value()[0].usec(), 250000);
    EXPECT_EQ(rl->value()[1].usec(), 999999);
    // Marshalling the decoded list gives back the exact input: a count, then seconds and
    // microseconds for each entry.
    EXPECT_EQ(fixture::payload_of(*rl), latency);
}

TEST(EngineMessages, PercentilesRequestAndAnswer)
{
    TVX_MSG_Calculate_RCS_Percentiles ask;
    ask.set_value({"p", {0.5f, 0.95f}});
    // The request is a name and a list of floats; "p" ends at offset 4, so pads 5 to 7 come before
    // the count.
    const Bytes ask_bytes = Builder().u32(1).chars("p").pad(3).u32(2).f32(0.5f).f32(0.95f).bytes();
    fixture::expect_bytes(fixture::payload_of(ask), ask_bytes, {5, 6, 7});

    Builder answer;
    // Each answer entry is a percentile, its value and a count; "gvw" ends at offset 6, which
    // leaves one pad at 7.
    answer.u32(3).chars("gvw").pad(1).u32(2);
    answer.f32(0.5f).f32(120.0f).u32(3);
    answer.f32(0.95f).f32(410.0f).u32(1);
    auto r = received<TVX_MSG_RCS_Percentiles>(answer.bytes());
    ASSERT_TRUE(r);
    EXPECT_EQ(r->value().first, "gvw");
    ASSERT_EQ(r->value().second.size(), 2u);
    EXPECT_EQ(r->value().second[1].first, 0.95f);
    EXPECT_EQ(r->value().second[1].second, (std::pair<ACE_CDR::Float, ACE_CDR::ULong>{410.0f, 1}));
    fixture::expect_bytes(fixture::payload_of(*r), answer.bytes(), {7});
}

TEST(EngineMessages, TwoTextsAndSingleNumbers)
{
    // Both class names decode into the same two-text scalar type; read_as builds the message by
    // name and reads the framed bytes at version 50, and "ab" ending at offset 5 leaves pads at 6
    // and 7.
    for (const char* name : {"msg_ntvd_line", "msg_frontend_connected"}) {
        const Bytes b = Builder().u32(2).chars("ab").pad(2).u32(1).chars("c").bytes();
        auto r = fixture::read_as<TVX_MSG_Scalar_Base<std::pair<std::string, std::string>>>(
            name, fixture::framed(b), 50);
        ASSERT_TRUE(r) << name;
        EXPECT_EQ(r->value(), (std::pair<std::string, std::string>{"ab", "c"}));
        fixture::expect_bytes(fixture::payload_of(*r), b, {6, 7});
    }

    TVX_MSG_Adjust_Clock clock(-1.5f);
    EXPECT_EQ(fixture::payload_of(clock), Builder().f32(-1.5f).bytes());
    // Both names carry a single ULong, so 0x1ff must come back unchanged whichever class the name
    // selects.
    for (const char* name : {"msg_set_log_prio_filter", "msg_fserver_discarded_messages"}) {
        auto r = fixture::read_as<TVX_MSG_Scalar_Base<ACE_CDR::ULong>>(
            name, fixture::framed(Builder().u32(0x1ff).bytes()), 50);
        ASSERT_TRUE(r) << name;
        EXPECT_EQ(r->value(), 0x1ffu);
    }

    // The server names the connection it closed.
    TVX_MSG_TCP_Connection_Closed closed("10.0.0.2:9000");
    EXPECT_EQ(closed.value(), "10.0.0.2:9000");
    // The all-connections message names no connection, so its value is empty.
    EXPECT_EQ(TVX_MSG_TCP_All_Connections_Closed().value(), "");
}

}  // namespace

}  // namespace tvx_msg_engine_test

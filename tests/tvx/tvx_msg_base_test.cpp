/*
 * Tests every message class together: creation by name, cloning, packing round trips at version 50
 * with and without compression, and reading older unframed payloads. A table of Sample entries
 * drives most tests; each entry names a class and knows how to build a non-default instance and
 * compare two payloads. Relaunch is built as its own class but its name is launch's, so the
 * factory, and therefore the receiver, produce a launch message. Later tests cover payload-less
 * messages, single-text payloads, the 16777216 count limit, reads that fail part way and leave the
 * message unchanged, and framed payloads longer than the reader needs.
 */
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <set>
#include <stdexcept>
#include <typeinfo>

#include <ace/Message_Block.h>

#include "msg_fixtures.h"
#include "support/payload_fixture.h"
#include "support/thrown.h"
#include "tvx/transport/tvx_msg_engine.h"
#include "tvx/transport/tvx_msg_fs.h"
#include "tvx/objects/tvx_object_factory.h"
#include "tvx/objects/tvx_text_objects.h"

namespace tvx_msg_base_test {

namespace {

using fixture::Builder;
using fixture::Bytes;

// One message class: its name, a message of it carrying a value other than
// the default, and the comparison of two messages' payloads.
struct Sample {
    // Class name as the factory knows it.
    std::string name;
    // C++ type that make builds, which may differ from what the factory builds for the same name.
    const std::type_info* type;
    // Returns a new, non-default message that the caller owns; every use wraps it in a unique_ptr.
    std::function<TVX_Object*()> make;
    // Compares the payloads of two messages of this class; stamp, name and route are compared
    // elsewhere.
    std::function<bool(const TVX_Object&, const TVX_Object&)> same;
};

// Sample for a message holding one value through set_value; the comparison reads value() through
// the scalar base, so it still works when the other side is a launch message.
template <typename M>
Sample scalar(const typename M::value_type& v)
{
    return {M::static_class_name(), &typeid(M),
            [v] {
                auto* m = new M;
                m->set_value(v);
                return m;
            },
            // Through the template instance: a relaunch message comes back as
            // a launch message.
            [](const TVX_Object& a, const TVX_Object& b) {
                using Base = TVX_MSG_Scalar_Base<typename M::value_type>;
                return dynamic_cast<const Base&>(a).value() == dynamic_cast<const Base&>(b).value();
            }};
}

// Sample for a message with no payload; any two compare equal.
template <typename M>
Sample bare()
{
    return {M::static_class_name(), &typeid(M), [] { return new M; },
            [](const TVX_Object&, const TVX_Object&) { return true; }};
}

// Sample for a message whose payload is in public fields, with its own filling and comparison.
template <typename M>
Sample own(std::function<void(M&)> fill, std::function<bool(const M&, const M&)> same)
{
    return {M::static_class_name(), &typeid(M),
            [fill] {
                auto* m = new M;
                fill(*m);
                return m;
            },
            [same](const TVX_Object& a, const TVX_Object& b) {
                return same(dynamic_cast<const M&>(a), dynamic_cast<const M&>(b));
            }};
}

// Two sections, one with an empty value, for the two configuration messages.
TVX_Conf sample_conf()
{
    TVX_Conf c;
    c.set("global", "site", "bridge=1");
    c.set("lane1", "v", "");
    return c;
}

// A packed plain-text object whose path also contains the line; false is passed for the compress
// flag of the packed-object constructor.
TVX_Packed_Object packed_text(const std::string& line)
{
    TVX_Plain_Text t(line);
    t.set_path("logs/" + line);
    return TVX_Packed_Object(t, false);
}

// Every message class, the relaunch message included.
std::vector<Sample> samples()
{
    using Strings = std::vector<std::string>;
    // Two directory entries, one with zero numbers and one with nonzero ones, shared by the
    // directory and zip listing samples.
    const Filename_Stat_Pair entry{"2011-05-04.xml", {0, 0}}, entry2{"b.zip", {1234, 1304512205}};
    return {
        // file service
        scalar<TVX_MSG_FS_Site_Change>("bridge_a"),
        scalar<TVX_MSG_FS_Site_Changed>("bridge_b"),
        bare<TVX_MSG_FS_Site_Get_List>(),
        scalar<TVX_MSG_FS_Site_List>({"sites", Strings{"a", "", "c"}}),
        scalar<TVX_MSG_FS_Site_Create>({"new", {packed_text("one"), msg_fixture::packed(2)}}),
        scalar<TVX_MSG_FS_Site_Created>("new"),
        scalar<TVX_MSG_FS_Read_Object>("live/cf/x.event"),
        scalar<TVX_MSG_FS_Object>({"live/cf/x.event", {msg_fixture::packed(3)}}),
        scalar<TVX_MSG_FS_Read_Buf>("img/1.jpg"),
        scalar<TVX_MSG_FS_Buf>({"img/1.jpg", std::vector<char>{'\0', '\xff', 'j'}}),
        scalar<TVX_MSG_FS_Write_Object>({"p/q.txt", packed_text("w")}),
        scalar<TVX_MSG_FS_Write_Objects>(
            {{"a", msg_fixture::packed(1)}, {"b", TVX_Packed_Object(packed_text("z"))}}),
        scalar<TVX_MSG_FS_Error>({msg_fixture::packed(4), "cannot write"}),
        bare<TVX_MSG_FS_Read_Tolvex_Conf>(),
        scalar<TVX_MSG_FS_Tolvex_Conf>(sample_conf()),
        bare<TVX_MSG_FS_Read_Rply_Conf>(),
        scalar<TVX_MSG_FS_Rply_Conf>(sample_conf()),
        scalar<TVX_MSG_FS_Backup_File>("conf/weigh.conf"),
        bare<TVX_MSG_FS_Read_Conf_Backups>(),
        scalar<TVX_MSG_FS_Conf_Backups>(Strings{"2011-05-04", "2011-05-05"}),
        scalar<TVX_MSG_FS_Restore_Confs>("2011-05-04"),
        scalar<TVX_MSG_FS_Backup_Confs>("before update"),
        scalar<TVX_MSG_FS_Read_Lines>("usr/lists/live.list"),
        scalar<TVX_MSG_FS_Lines>({"l", Strings{"x", "y"}}),
        scalar<TVX_MSG_FS_Read_Appended_Lines>("log/a.log"),
        scalar<TVX_MSG_FS_Appended_Lines>({"log/a.log", Strings{"new"}}),
        scalar<TVX_MSG_FS_Write_Lines>({"w.txt", Strings{"", "2"}}),
        scalar<TVX_MSG_FS_Append_Lines>({"a.txt", Strings{"3"}}),
        own<TVX_MSG_FS_Insert_XML_Lines>(
            [](TVX_MSG_FS_Insert_XML_Lines& m) {
                m.path = "rp01/cf/9000-00-01.xml";
                m.header = {"<tvd>"};
                m.lines = {"<vehicle/>", "<vehicle/>"};
                m.footer = {"</tvd>"};
            },
            [](const TVX_MSG_FS_Insert_XML_Lines& a, const TVX_MSG_FS_Insert_XML_Lines& b) {
                return a.path == b.path && a.header == b.header && a.lines == b.lines &&
                       a.footer == b.footer;
            }),
        scalar<TVX_MSG_FS_Scan_Dir>({"live/cf", true}),
        own<TVX_MSG_FS_Dir_Contents>(
            [entry, entry2](TVX_MSG_FS_Dir_Contents& m) {
                m.dir = "live";
                m.dirs = {"cf", "cf1"};
                m.files = {entry, entry2};
            },
            [](const TVX_MSG_FS_Dir_Contents& a, const TVX_MSG_FS_Dir_Contents& b) {
                return a.dir == b.dir && a.dirs == b.dirs && a.files == b.files;
            }),
        own<TVX_MSG_FS_ls_R>(
            [](TVX_MSG_FS_ls_R& m) {
                m.first_text = "live";
                m.second_text = "";
                m.third_text = ".*";
                m.flag = true;
            },
            [](const TVX_MSG_FS_ls_R& a, const TVX_MSG_FS_ls_R& b) {
                return a.first_text == b.first_text && a.second_text == b.second_text &&
                       a.third_text == b.third_text && a.flag == b.flag;
            }),
        scalar<TVX_MSG_FS_ls_R_Progress>("12 %"),
        scalar<TVX_MSG_FS_Scan_Zipfile>("live/2011.zip"),
        own<TVX_MSG_FS_Zipfile_Contents>(
            [entry](TVX_MSG_FS_Zipfile_Contents& m) {
                m.zipfile = "live/2011.zip";
                m.entries = {entry};
            },
            [](const TVX_MSG_FS_Zipfile_Contents& a, const TVX_MSG_FS_Zipfile_Contents& b) {
                return a.zipfile == b.zipfile && a.entries == b.entries;
            }),
        scalar<TVX_MSG_FS_Zip_File>("live/2011-05-04"),
        bare<TVX_MSG_FS_Flush_Cache>(),
        scalar<TVX_MSG_FS_Queue_Status>({{3, {"write", 7}}, {1, {"read", 0}}}),
        // engine
        bare<TVX_MSG_Get_Engine_Status>(),
        own<TVX_MSG_Engine_Status>(
            [](TVX_MSG_Engine_Status& m) { m.status = "running"; },
            [](const TVX_MSG_Engine_Status& a, const TVX_MSG_Engine_Status& b) {
                return a.status == b.status;
            }),
        bare<TVX_MSG_Engine_Alive_Mode>(),
        scalar<TVX_MSG_Engine_Allow_Monitoring>("front end"),
        bare<TVX_MSG_Get_Engine_Process_And_Queue_Status>(),
        scalar<TVX_MSG_Engine_Process_Status>({{"weigh", {true, 0.25f}}, {"ad", {false, -1.0f}}}),
        scalar<TVX_MSG_Engine_Queue_Status>({{"in", 4}, {"out", 0}}),
        scalar<TVX_MSG_Engine_Process_And_Queue_Status>({{{"cf", {true, 3.5f}}}, {{"q", 9}}}),
        // master control process
        scalar<TVX_MSG_MCP_Launch_Process>({"engine", true}),
        scalar<TVX_MSG_MCP_Relaunch_Process>({"logger", true}),
        scalar<TVX_MSG_MCP_Process_Launched>("engine"),
        scalar<TVX_MSG_MCP_Kill_Process>("engine"),
        scalar<TVX_MSG_MCP_Process_Killed>("engine"),
        // replay
        scalar<TVX_MSG_Object_Replay_Start>({{"/usr/engine/other.list", "live"}, {false, -3}}),
        bare<TVX_MSG_Object_Replay_Started>(),
        bare<TVX_MSG_Object_Replay_Pause>(),
        bare<TVX_MSG_Object_Replay_Resume>(),
        bare<TVX_MSG_Object_Replay_Step>(),
        bare<TVX_MSG_Object_Replay_Stop>(),
        bare<TVX_MSG_Object_Replay_Stopped>(),
        scalar<TVX_MSG_Object_Replay_Replayed>({{"x.event", true}, {{10, 20}, {0.5f, 30}}}),
        bare<TVX_MSG_Flush_After_Replay>(),
        bare<TVX_MSG_TSplit_Manual_Trigger_On>(),
        bare<TVX_MSG_TSplit_Manual_Trigger_Off>(),
        // connections
        scalar<TVX_MSG_TCP_Connection_Closed>("10.0.0.2:9000"),
        scalar<TVX_MSG_TCP_All_Connections_Closed>("server"),
        bare<TVX_MSG_Test_Connection>(),
        scalar<TVX_MSG_Frontend_Connected>({"host", "user"}),
        scalar<TVX_MSG_FServer_Discarded_Messages>(17),
        // others
        scalar<TVX_MSG_Adjust_Clock>(-0.125f),
        scalar<TVX_MSG_Sleep>(ACE_Time_Value(2, 500)),
        scalar<TVX_MSG_Set_Log_Prio_Filter>(0x1ff),
        scalar<TVX_MSG_NTVD_Line>({"2011-05-04.ntvd", "<vehicle/>"}),
        scalar<TVX_MSG_Zero_Channels>({0, 7, 31}),
        scalar<TVX_MSG_Latency>({Timestamp(1304512205, 250000), Timestamp(1304512206, 999999)}),
        scalar<TVX_MSG_Calculate_RCS_Percentiles>({"gvw", {0.5f, 0.95f}}),
        scalar<TVX_MSG_RCS_Percentiles>({"gvw", {{0.5f, {120.0f, 3}}, {0.95f, {410.0f, 1}}}}),
        scalar<TVX_MSG_SIGHUP>("reload"),
        scalar<TVX_MSG_SIGKILL>("now"),
    };
}

// Compares the stamp by seconds and microseconds, then the name, the route list and the payload.
void expect_same_object(const TVX_Object& got, const TVX_Object& sent, const Sample& s)
{
    EXPECT_EQ(got.timestamp().sec(), sent.timestamp().sec()) << s.name;
    EXPECT_EQ(got.timestamp().usec(), sent.timestamp().usec()) << s.name;
    EXPECT_EQ(got.name(), sent.name()) << s.name;
    EXPECT_EQ(got.string_list(), sent.string_list()) << s.name;
    EXPECT_TRUE(s.same(got, sent)) << s.name;
}

// A message stamped, named and routed as one on its way through a server.
std::unique_ptr<TVX_Object> routed(const Sample& s)
{
    // Sets every header field away from its default, so a lost stamp, path or route shows up in
    // the comparisons.
    std::unique_ptr<TVX_Object> m(s.make());
    m->set_timestamp(Timestamp(1304512205, 250123));
    m->set_path("from/engine");
    // A route mixing an empty entry, a plain address and one marked with "~".
    m->string_list() = {"", "10.0.0.2:9000", "~10.0.0.3:9000"};
    return m;
}

TEST(Messages, FactoryCreatesEveryMessageClassByName)
{
    std::set<std::string> names;
    for (const Sample& s : samples()) {
        std::unique_ptr<TVX_Object> o(tvx_object::factory(s.name));
        names.insert(s.name);
        // The factory's product reports the requested name and version 50.
        EXPECT_EQ(o->class_name(), s.name);
        EXPECT_EQ(o->version(), 50u) << s.name;
        const TVX_Object& made = *o;
        // Relaunch is the one class whose name yields another type.
        const std::type_info& expected =
            *s.type == typeid(TVX_MSG_MCP_Relaunch_Process) ? typeid(TVX_MSG_MCP_Launch_Process)
                                                            : *s.type;
        EXPECT_EQ(typeid(made), expected) << s.name;
    }
    // 77 samples but 76 names, since launch and relaunch share one name.
    EXPECT_EQ(samples().size(), 77u);
    EXPECT_EQ(names.size(), 76u);

    // The greeting of a connection never reaches the factory.
    EXPECT_EQ(thrown_text<std::runtime_error>([] { delete tvx_object::factory("msg_dont_send"); }),
              "tvx_object::factory(), unsupported class: msg_dont_send");
    // The greeting still has a name, even though the factory refuses to build it.
    EXPECT_EQ(TVX_MSG_Dont_Send().class_name(), "msg_dont_send");
    // Relaunch reports launch's name, which is why its copies are rebuilt as launch messages after
    // transit.
    EXPECT_EQ(TVX_MSG_MCP_Relaunch_Process().class_name(), "msg_mcp_launch_process");
}

TEST(Messages, EveryTableNameNowCreatesAnObjectOfThatName)
{
    unsigned messages = 0;
    for (const std::string& name : tvx_object::table_names()) {
        std::unique_ptr<TVX_Object> o;
        ASSERT_NO_THROW(o.reset(tvx_object::factory(name))) << name;
        EXPECT_EQ(o->class_name(), name);
        // create() and clone() must keep the dynamic type of the object they are called on.
        std::unique_ptr<TVX_Object> created(o->create()), copy(o->clone());
        EXPECT_EQ(typeid(*created), typeid(*o)) << name;
        EXPECT_EQ(typeid(*copy), typeid(*o)) << name;
        // Every name starting with msg_ must be a message class.
        if (name.rfind("msg_", 0) == 0) {
            ++messages;
            EXPECT_NE(dynamic_cast<TVX_MSG_Base*>(o.get()), nullptr) << name;
        }
    }
    // Launch and relaunch share one row.
    EXPECT_EQ(messages, 76u);
}

TEST(Messages, ClonesCopyStampNameRouteAndValue)
{
    for (const Sample& s : samples()) {
        std::unique_ptr<TVX_Object> m = routed(s);
        std::unique_ptr<TVX_Object> c(m->clone()), d(tvx_object::factory(s.name));
        // A clone keeps the sample's own type, relaunch included, unlike a rebuild by name.
        EXPECT_EQ(typeid(*c), *s.type) << s.name;
        expect_same_object(*c, *m, s);
        // The sample must differ from the default, or the comparison proves
        // nothing.
        const bool has_payload = fixture::payload_of(*d).size() > 0;
        if (has_payload) {
            EXPECT_FALSE(s.same(*d, *m)) << s.name;
        }
        // create() gives a default object of the same type, equal in payload to the factory's.
        std::unique_ptr<TVX_Object> fresh(m->create());
        EXPECT_EQ(typeid(*fresh), *s.type) << s.name;
        EXPECT_TRUE(s.same(*fresh, *d)) << s.name;
    }
}

TEST(Messages, RoundTripThroughPackingAtVersion50)
{
    for (const bool compress : {false, true})
        for (const Sample& s : samples()) {
            std::unique_ptr<TVX_Object> m = routed(s);
            // The same flag drives both packing and the message block, so the compressed path is
            // checked end to end.
            const TVX_Packed_Object packed(*m, compress);
            EXPECT_EQ(packed.version(), 50u);
            EXPECT_EQ(packed.class_name(), s.name);
            // The block is freed with release() rather than delete, as ACE message blocks are.
            std::unique_ptr<ACE_Message_Block, void (*)(ACE_Message_Block*)> block(
                packed.message_block(compress), [](ACE_Message_Block* b) { b->release(); });
            const TVX_Packed_Object received(block.get());
            std::unique_ptr<TVX_Object> r(received.make_object(false));
            std::unique_ptr<TVX_Object> expected_type(tvx_object::factory(s.name));
            // The expected type is the factory's, so a relaunch is expected back as a launch.
            EXPECT_EQ(typeid(*r), typeid(*expected_type)) << s.name;
            expect_same_object(*r, *m, s);
        }
}

TEST(Messages, RelaunchArrivesAsLaunchWithItsPayload)
{
    TVX_MSG_MCP_Relaunch_Process relaunch;
    relaunch.set_value({"x", true});
    // Packing and unpacking in place, without a message block, gives the launch class with the
    // relaunch value intact.
    std::unique_ptr<TVX_Object> r(TVX_Packed_Object(relaunch, false).make_object(false));
    auto* launch = dynamic_cast<TVX_MSG_MCP_Launch_Process*>(r.get());
    ASSERT_NE(launch, nullptr);
    EXPECT_EQ(launch->value(), (std::pair<std::string, bool>{"x", true}));
}

TEST(Messages, NestedPackedObjectStillUnpacksAfterTransit)
{
    TVX_MSG_FS_Write_Object w;
    w.set_value({"logs/a", packed_text("carried line")});
    auto r = fixture::round_trip(w);
    ASSERT_TRUE(r);
    // The inner packed object survives the outer round trip intact enough to be unpacked again.
    std::unique_ptr<TVX_Object> inner(r->value().second.make_object(false));
    auto* text = dynamic_cast<TVX_Plain_Text*>(inner.get());
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(text->lines(), std::vector<std::string>{"carried line"});
    EXPECT_EQ(text->name(), "logs/carried line");
}

TEST(Messages, PayloadlessMessagesWriteNothingButTheirFrame)
{
    for (const Sample& s : samples()) {
        std::unique_ptr<TVX_Object> m(s.make());
        // Only messages whose payload is empty are checked here.
        if (!dynamic_cast<TVX_MSG_Base*>(m.get()) || fixture::payload_of(*m).size() != 0)
            continue;
        TVX_OutputCDR out;
        m->marshal_framed(out);
        // The frame of an empty payload is its zero length word alone.
        EXPECT_EQ(fixture::bytes_of(out), Builder().u32(0).bytes()) << s.name;
    }
    TVX_MSG_Dont_Send greeting;
    EXPECT_TRUE(fixture::payload_of(greeting).empty());
    // Such a message reads nothing, whatever the version.
    const Bytes next = Builder().u32(9).bytes();
    // Versions below and above the point where frames begin; in each case the 4 following bytes
    // must stay unread.
    for (unsigned version : {22u, 41u, 50u}) {
        TVX_MSG_Flush_After_Replay f;
        TVX_InputCDR in = fixture::input_of(next);
        f.demarshal(in, version, false);
        EXPECT_TRUE(in.good_bit());
        EXPECT_EQ(in.length(), 4u);
    }
}

// Every message whose payload is a single text.
const char* const one_text_names[] = {
    "msg_mcp_process_launched", "msg_mcp_kill_process", "msg_mcp_process_killed",
    "msg_allow_monitoring", "msg_tcp_connection_closed", "msg_all_tcp_connections_closed",
    "msg_fs_site_change", "msg_fs_site_changed", "msg_fs_site_created", "msg_fs_read_object",
    "msg_fs_read_buf", "msg_fs_backup_file", "msg_fs_restore_confs", "msg_fs_backup_confs",
    "msg_fs_zip_file", "msg_fs_read_lines", "msg_fs_read_appended_lines",
    "msg_fs_ls_R_progress", "msg_fs_scan_zipfile", "msg_sighup", "msg_sigkill",
};

TEST(Messages, OneTextPayloads)
{
    // The length 9 counts "live/a b" plus the byte E4, carried as is with no terminator.
    const Bytes payload = Builder().u32(9).chars("live/a b\xe4").bytes();
    for (const char* name : one_text_names) {
        std::unique_ptr<TVX_Object> o(tvx_object::factory(name));
        auto* m = dynamic_cast<TVX_MSG_Scalar_Base<std::string>*>(o.get());
        ASSERT_NE(m, nullptr) << name;
        EXPECT_EQ(m->value(), "");
        // The default empty text goes out as a zero length alone.
        EXPECT_EQ(fixture::payload_of(*m), Builder().u32(0).bytes()) << name;
        m->set_value("live/a b\xe4");
        EXPECT_EQ(fixture::payload_of(*m), payload) << name;

        // A sender of version 41 wrote no length frame; one of 50 did.
        for (unsigned version : {41u, 50u}) {
            auto r = fixture::read_as<TVX_MSG_Scalar_Base<std::string>>(
                name, version < 42 ? payload : fixture::framed(payload), version);
            ASSERT_TRUE(r);
            EXPECT_EQ(r->value(), "live/a b\xe4") << name << " " << version;
        }
    }
}

TEST(Messages, ValueRefChangesWhatIsWritten)
{
    TVX_MSG_Zero_Channels z;
    // value_ref gives write access to the stored value, so changes through it are what gets
    // marshalled.
    z.value_ref().push_back(5);
    EXPECT_EQ(fixture::payload_of(z), Builder().u32(1).u32(5).bytes());
    z.value_ref().clear();
    EXPECT_EQ(fixture::payload_of(z), Builder().u32(0).bytes());

    TVX_MSG_FS_Tolvex_Conf c;
    c.value_ref().set("s", "k", "v");
    auto r = fixture::round_trip(c);
    ASSERT_TRUE(r);
    // A section and key set through value_ref come back after a round trip.
    EXPECT_EQ(r->value().getString("s", "k"), "v");
}

TEST(Messages, DefaultValues)
{
    const TVX_MSG_Sleep sleep;
    EXPECT_EQ(sleep.value(), ACE_Time_Value::zero);
    EXPECT_EQ(TVX_MSG_MCP_Launch_Process().value(), (std::pair<std::string, bool>{"", false}));
    EXPECT_EQ(TVX_MSG_FS_Scan_Dir().value(), (std::pair<std::string, bool>{"", false}));
    // Numbers that nobody set go out as zero, never as stray memory.
    EXPECT_EQ(fixture::payload_of(TVX_MSG_Adjust_Clock()), Builder().f32(0.0f).bytes());
    EXPECT_EQ(fixture::payload_of(TVX_MSG_Set_Log_Prio_Filter()), Builder().u32(0).bytes());
    EXPECT_EQ(fixture::payload_of(TVX_MSG_FServer_Discarded_Messages()), Builder().u32(0).bytes());
    EXPECT_FALSE(TVX_MSG_FS_ls_R().flag);
    EXPECT_TRUE(TVX_MSG_FS_Write_Objects().value().empty());
    // A default error message carries an empty packed object with no class name.
    EXPECT_EQ(TVX_MSG_FS_Error().value().first.class_name(), "");
}

// A leading count of a message's payload set to `count`, behind what comes
// before it, and nothing after.
struct Counted {
    // Message class whose payload is being read.
    const char* name;
    // Bytes that come before the count; empty when the count comes first.
    Bytes before;
};

// For the second group the count follows a leading text, here empty: a zero length alone.
std::vector<Counted> counted_payloads()
{
    const Bytes empty_text = Builder().u32(0).bytes();
    return {
        {"msg_zero_channels", {}},
        {"msg_latency", {}},
        {"msg_fs_conf_backups", {}},
        {"msg_fs_write_objects", {}},
        {"msg_fs_queue_status", {}},
        {"msg_mcp_process_status", {}},
        {"msg_mcp_queue_status", {}},
        {"msg_fs_lines", empty_text},
        {"msg_fs_buf", empty_text},
        {"msg_fs_object", empty_text},
        {"msg_fs_site_create", empty_text},
        {"msg_calculate_rcs_percentiles", empty_text},
        {"msg_rcs_percentiles", empty_text},
        {"msg_fs_dir_contents", empty_text},
        {"msg_fs_zipfile_contents", empty_text},
        {"msg_fs_insert_xml_lines", empty_text},
    };
}

// Reads the payload through demarshal_framed at version 41, below the frame version, so the bytes
// are read as a bare payload. Returns the text of whatever std::exception is thrown.
std::string read_error(const std::string& name, const Bytes& payload)
{
    return thrown_text<std::exception>([&] {
        std::unique_ptr<TVX_Object> o(tvx_object::factory(name));
        TVX_InputCDR in = fixture::input_of(payload);
        o->demarshal_framed(in, 41, false);
    });
}

TEST(Messages, CountsAreLimited)
{
    for (const Counted& c : counted_payloads()) {
        Bytes over = c.before, at_limit = c.before, missing = c.before;
        // 16777217 is one past the limit of 16777216.
        const Bytes above = Builder().u32(16777217).bytes(), limit = Builder().u32(16777216).bytes();
        over.insert(over.end(), above.begin(), above.end());
        at_limit.insert(at_limit.end(), limit.begin(), limit.end());
        // A count past the limit is refused with the runtime error before any element is read.
        EXPECT_EQ(read_error(c.name, over), "Demarshalled length exceeds limit") << c.name;
        // The limit itself is allowed: the elements are simply missing.
        EXPECT_EQ(read_error(c.name, at_limit), "Invalid ACE_Message_Block contents") << c.name;
        // No count at all.
        EXPECT_EQ(read_error(c.name, missing), "Invalid ACE_Message_Block contents") << c.name;
    }
}

TEST(Messages, PayloadEndingEarlyFailsAndLeavesTheMessageAsItWas)
{
    // "msg_fs_lines": path "ab", two lines of which the second is cut short.
    const Bytes cut = Builder().u32(2).chars("ab").pad(2).u32(2).u32(1).chars("x").pad(3)
                          .u32(5).chars("yy").bytes();
    TVX_MSG_FS_Lines lines;
    lines.set_value({"kept", {"kept too"}});
    TVX_InputCDR in = fixture::input_of(cut);
    EXPECT_EQ(thrown_text<std::underflow_error>([&] { lines.demarshal(in, 50, false); }),
              "Invalid ACE_Message_Block contents");
    // The message keeps its old path and lines, so nothing from the partial read is stored.
    EXPECT_EQ(lines.value(), (std::pair<std::string, std::vector<std::string>>{"kept", {"kept too"}}));

    // "msg_fs_ls_R" without its flag.
    const Bytes no_flag = Builder().u32(1).chars("a").pad(3).u32(0).u32(0).bytes();
    TVX_MSG_FS_ls_R ls;
    ls.first_text = "kept";
    TVX_InputCDR in2 = fixture::input_of(no_flag);
    EXPECT_EQ(thrown_text<std::underflow_error>([&] { ls.demarshal(in2, 50, false); }),
              "Invalid ACE_Message_Block contents");
    // The field set before the read survives it.
    EXPECT_EQ(ls.first_text, "kept");

    // "msg_engine_status" whose text runs past the end.
    const Bytes long_text = Builder().u32(10).chars("abc").bytes();
    EXPECT_EQ(read_error("msg_engine_status", long_text), "Invalid ACE_Message_Block contents");
    // A float cut in half.
    EXPECT_EQ(read_error("msg_adjust_clock", Builder().u16(1).bytes()),
              "Invalid ACE_Message_Block contents");

    // Through a packed object: the damaged body fails the unpacking.
    TVX_MSG_Sleep sleep(ACE_Time_Value(1, 2));
    TVX_Packed_Object good(sleep, false);
    TVX_OutputCDR out;
    marshal(out, good);
    Bytes nested = fixture::bytes_of(out);
    // Shorten the body by the last 4 bytes (the microseconds) and its lengths
    // with it.
    nested.resize(nested.size() - 4);
    // After the cut the body is the last buflen - 4 bytes; its length word sits just before it.
    const std::size_t body_at = nested.size() - (good.buflen() - 4);
    // The new length fits in one byte, so only the lowest byte of the little-endian word needs
    // rewriting.
    ASSERT_LT(good.buflen(), 256u);
    nested[body_at - 4] = static_cast<unsigned char>(good.buflen() - 4);
    TVX_InputCDR nin = fixture::input_of(nested);
    TVX_Packed_Object damaged;
    // With the lengths consistent the packed object itself still reads; only unpacking its body
    // fails.
    ASSERT_TRUE(demarshal(nin, damaged, 50));
    EXPECT_EQ(damaged.buflen(), good.buflen() - 4);
    EXPECT_THROW(delete damaged.make_object(false), std::underflow_error);
}

TEST(Messages, LongerFramedPayloadOfANewerSenderIsAccepted)
{
    // "msg_sleep" with four extra bytes inside its frame, then another value.
    const Bytes payload = Builder().u32(12).i32(3).i32(4).u32(0xdeadbeef).u32(77).bytes();
    TVX_InputCDR in = fixture::input_of(payload);
    TVX_MSG_Sleep s;
    s.demarshal_framed(in, 50, false);
    // The reader takes the seconds and microseconds and skips the rest of the frame.
    EXPECT_EQ(s.value(), ACE_Time_Value(3, 4));
    ACE_CDR::ULong after = 0;
    in >> after;
    // The next value is found by the frame length, not by how much the message read.
    EXPECT_EQ(after, 77u);
}

}  // namespace

}  // namespace tvx_msg_base_test

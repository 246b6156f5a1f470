/*
 * Tests the wrapper around an ACE log record: its registration with the object factory, how copies
 * keep their own text, the one-line text form and the wire layout it shares with ACE. They also
 * cover how it handles damaged lengths and what log_record() sends to the process log. A small
 * callback class takes over the thread's ACE log, so the tests can read the wrapped records that
 * log_record() produced. Those records are checked for level, text and a timestamp taken from a
 * unit's file name, or from the clock when the name has no usable time.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include <ace/Log_Msg.h>
#include <ace/Log_Msg_Callback.h>

#include "support/payload_fixture.h"
#include "tvx/transport/tvx_log_record.h"
#include "tvx/objects/tvx_small_objects.h"
#include "tvx/objects/tvx_tvu.h"

namespace tvx_log_record_test {

namespace {

using fixture::Builder;
using fixture::Bytes;

// Builds a wrapped record from its parts, with a process id of zero unless one is given; the line
// table below passes raw numeric types through it.
TVX_ACE_Log_Record make(ACE_UINT32 type, time_t sec, suseconds_t usec, const char* text,
                        long pid = 0)
{
    TVX_ACE_Log_Record r;
    r.record().type(type);
    r.record().pid(pid);
    r.record().time_stamp(ACE_Time_Value(sec, usec));
    r.record().msg_data(text);
    return r;
}

TEST(LogRecord, RegisteredAndCopiedWithItsOwnText)
{
    // The class must be registered under this name, and the factory's product must have the
    // wrapper as its dynamic type.
    std::unique_ptr<TVX_Object> o(tvx_object::factory("ace_log_record"));
    EXPECT_NE(dynamic_cast<TVX_ACE_Log_Record*>(o.get()), nullptr);

    TVX_ACE_Log_Record source = make(LM_ERROR, 1425283507, 250000, "first", 42);
    source.set_path("log");
    const TVX_ACE_Log_Record copy(source);
    std::unique_ptr<TVX_Object> clone(source.clone());
    // The source changes only after both the copy and the clone exist, so the checks below show
    // that each keeps its own text and type.
    source.record().msg_data("changed afterwards");
    source.record().type(LM_INFO);
    for (const TVX_ACE_Log_Record* c :
         {&copy, dynamic_cast<const TVX_ACE_Log_Record*>(clone.get())}) {
        EXPECT_STREQ(c->record().msg_data(), "first");
        EXPECT_EQ(c->record().type(), static_cast<ACE_UINT32>(LM_ERROR));
        EXPECT_EQ(c->record().pid(), 42);
        EXPECT_EQ(c->record().time_stamp(), ACE_Time_Value(1425283507, 250000));
        // name() reports the path given to set_path, and the path is carried into copies and
        // clones.
        EXPECT_EQ(c->name(), "log");
    }

    // Assignment into a default record copies the text as well, not only construction.
    TVX_ACE_Log_Record assigned;
    assigned = copy;
    EXPECT_STREQ(assigned.record().msg_data(), "first");

    // A bare ACE record is wrapped by conversion; its type, process id, stamp and text all come
    // across.
    ACE_Log_Record plain(LM_NOTICE, ACE_Time_Value(5, 6), 7);
    plain.msg_data("from ace");
    const TVX_ACE_Log_Record wrapped(plain);
    EXPECT_EQ(wrapped.record().type(), static_cast<ACE_UINT32>(LM_NOTICE));
    EXPECT_EQ(wrapped.record().pid(), 7);
    EXPECT_EQ(wrapped.record().time_stamp(), ACE_Time_Value(5, 6));
    EXPECT_STREQ(wrapped.record().msg_data(), "from ace");
}

TEST(LogRecord, TextLine)
{
    const struct {
        ACE_UINT32 type;
        time_t sec;
        suseconds_t usec;
        const char* text;
        const char* line;
    } cases[] = {
        {128, 946684800, 0, "abc", "2000.01.01; 00:00:00.000; ERROR; abc"},
        {128, 1425283507, 250000, "x", "2015.03.02; 08:05:07.250; ERROR; x"},
        {8, 946684800, 999999, "", "2000.01.01; 00:00:00.999; INFO; "},
        {1024, 946684800, 1000, "e", "2000.01.01; 00:00:00.001; EMERGENCY; e"},
        {4, 0, 0, "d", "1970.01.01; 00:00:00.000; DEBUG; d"},
        {16, 0, 0, "n", "1970.01.01; 00:00:00.000; NOTICE; n"},
        {32, 0, 0, "w", "1970.01.01; 00:00:00.000; WARNING; w"},
        {256, 0, 0, "c", "1970.01.01; 00:00:00.000; CRITICAL; c"},
        {512, 0, 0, "a", "1970.01.01; 00:00:00.000; ALERT; a"},
        {1, 0, 0, "s", "1970.01.01; 00:00:00.000; SHUTDOWN; s"},
        {2, 0, 0, "t", "1970.01.01; 00:00:00.000; TRACE; t"},
        {64, 0, 0, "u", "1970.01.01; 00:00:00.000; STARTUP; u"},
        // a damaged type beyond ACE's name table
        {0x80000000u, 0, 0, "?", "1970.01.01; 00:00:00.000; 2147483648; ?"},
        {2048, 0, 0, "?", "1970.01.01; 00:00:00.000; 2048; ?"},
        {8, -2, 0, "old", "1969.12.31; 23:59:58.000; INFO; old"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(make(c.type, c.sec, c.usec, c.text).text(), c.line);
}

// Layout traced: the length word 30 counts the 30 bytes after itself (34 in all), and the text
// length 2 includes the terminating zero, unlike plain strings.
TEST(LogRecord, PayloadIsAcesOwnForm)
{
    const TVX_ACE_Log_Record r = make(LM_ERROR, 1425283507, 250000, "x", 42);
    // framed: the 64-bit seconds stay 8-aligned from the stream start
    const Bytes expected = Builder()
                               .u32(30)                    // 0  length word
                               .i32(128).i32(42)           // 4  type, process id
                               .pad(4).u64(1425283507)     // 16 seconds
                               .i32(250000)                // 24 microseconds
                               .u32(2).chars(std::string("x\0", 2))  // 28 text with its zero
                               .bytes();
    TVX_OutputCDR out;
    r.marshal_framed(out);
    // Offsets 12 to 15 are the padding before the seconds, and they are passed as the positions
    // left out of the comparison.
    fixture::expect_bytes(fixture::bytes_of(out), expected, {12, 13, 14, 15});

    // Reading the expected bytes back at version 50 gives the same line and process id, so the
    // writer and the reader agree on the frame.
    auto back = fixture::read_as<TVX_ACE_Log_Record>("ace_log_record", expected, 50);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->text(), "2015.03.02; 08:05:07.250; ERROR; x");
    EXPECT_EQ(back->record().pid(), 42);

    // A full pack and unpack through the fixture keeps the text and the level.
    auto round = fixture::round_trip(make(LM_WARNING, 1, 2, "round trip"));
    ASSERT_TRUE(round);
    EXPECT_STREQ(round->record().msg_data(), "round trip");
    EXPECT_EQ(round->record().type(), static_cast<ACE_UINT32>(LM_WARNING));
}

// Each length is wrong in its own way: all ones and 16777217 exceed the text limit, while 100 and
// 3 exceed the two bytes present (3 by one). Every case must mark the stream bad and keep the
// earlier text.
TEST(LogRecord, DamagedLengthsLeaveTheStreamBadAndTheRecordAlone)
{
    for (uint32_t length : {0xFFFFFFFFu, 16777217u, 100u, 3u}) {
        // No frame here, because demarshal rather than demarshal_framed is called; the seconds at
        // offset 8 are already 8-aligned, so no padding comes before them.
        const Bytes payload = Builder()
                                  .i32(128).i32(1).u64(5).i32(0)
                                  .u32(length).chars(std::string("ab", 2))
                                  .bytes();
        TVX_ACE_Log_Record r = make(LM_INFO, 9, 0, "kept");
        TVX_InputCDR in = fixture::input_of(payload);
        r.demarshal(in, 50, false);
        EXPECT_FALSE(in.good_bit()) << length;
        EXPECT_STREQ(r.record().msg_data(), "kept") << length;
    }
    // Only the type and the process id: the reader runs out before the stamp.
    const Bytes truncated = Builder().i32(128).i32(1).bytes();
    TVX_ACE_Log_Record r;
    TVX_InputCDR in = fixture::input_of(truncated);
    r.demarshal(in, 50, false);
    EXPECT_FALSE(in.good_bit());
}

// Captures what reaches the process log on this thread.
class Capture : public ACE_Log_Msg_Callback {
public:
    // Saves the current flags and callback, installs this object and turns on callback delivery.
    // Standard error is switched off so that captured messages are not also printed.
    Capture()
    {
        ACE_Log_Msg* log = ACE_Log_Msg::instance();
        old_flags_ = log->flags();
        old_callback_ = log->msg_callback(this);
        log->set_flags(ACE_Log_Msg::MSG_CALLBACK);
        log->clr_flags(ACE_Log_Msg::STDERR);
    }
    // Puts back the old callback, then clears every flag before setting the saved ones again, so
    // flags turned on by the constructor do not survive.
    ~Capture() override
    {
        ACE_Log_Msg* log = ACE_Log_Msg::instance();
        log->msg_callback(old_callback_);
        log->clr_flags(~0ul);
        log->set_flags(old_flags_);
    }
    // Each delivered record is kept as a wrapper of its own, built by the converting constructor
    // tested above.
    void log(ACE_Log_Record& record) override
    {
        records.emplace_back(record);
    }
    std::vector<TVX_ACE_Log_Record> records;

private:
    // Flags as they were before capturing began.
    unsigned long old_flags_ = 0;
    // Callback replaced in the constructor and restored in the destructor.
    ACE_Log_Msg_Callback* old_callback_ = nullptr;
};

// log_record joins its two texts with "; " and takes the stamp from the file name.
// 2015-03-02-08-05-07 gives 1425283507 s with no fraction, and a trailing -250 adds 250 ms. Type
// 32 is LM_WARNING.
TEST(LogRecord, UnitMessageStampedWithTheUnitsTime)
{
    Capture capture;
    log_record("2015-03-02-08-05-07.tvu", LM_WARNING, "a", "b");
    log_record("2015-03-02-08-05-07-250.tvu", LM_ERROR, "weigh; tolvex_d; f()", "failed");
    ASSERT_EQ(capture.records.size(), 2u);
    const ACE_Log_Record& first = capture.records[0].record();
    EXPECT_EQ(first.type(), 32u);
    EXPECT_STREQ(first.msg_data(), "a; b");
    EXPECT_EQ(first.time_stamp(), ACE_Time_Value(1425283507, 0));
    EXPECT_EQ(capture.records[1].text(),
              "2015.03.02; 08:05:07.250; ERROR; weigh; tolvex_d; f(); failed");
}

// The unit's data carries the stamp 1425283507.250000, and both messages are logged with that time
// rather than the time of logging.
TEST(LogRecord, MessagesOfAUnitOfWork)
{
    auto* data = new TVX_Offsets;
    data->set_timestamp(Timestamp(1425283507, 250000));
    // The unit is given the raw pointer; the test does not delete it.
    TVX_TVU unit(data);
    unit.add_message(LM_WARNING, "weigh; tolvex_d; process_tvu()", "no axles", false);
    unit.add_message(LM_ERROR, "cf; tolvex_d; process_tvu()", "failed", true);
    // Capturing starts only after the messages were added, so only what log_record sends is
    // counted.
    Capture capture;
    for (const TVU_Message& m : unit.messages())
        log_record(unit.file_name(), m);
    ASSERT_EQ(capture.records.size(), 2u);
    EXPECT_EQ(capture.records[0].text(),
              "2015.03.02; 08:05:07.250; WARNING; weigh; tolvex_d; process_tvu(); no axles");
    EXPECT_EQ(capture.records[1].text(),
              "2015.03.02; 08:05:07.250; ERROR; cf; tolvex_d; process_tvu(); failed");
}

// Names with no time part, an empty name, too few fields or a non-digit field give no time. The
// stamp then falls back to the current time, with two seconds of slack for the run.
TEST(LogRecord, UnitWithoutATimeIsLoggedNow)
{
    Capture capture;
    for (const char* name : {"unit.tvu", "", "2015-03.tvu", "2015-03-02-xx-05-07.tvu"})
        log_record(name, LM_ERROR, "core", "lost before");
    ASSERT_EQ(capture.records.size(), 4u);
    for (const auto& r : capture.records) {
        EXPECT_STREQ(r.record().msg_data(), "core; lost before");
        EXPECT_EQ(r.record().type(), 128u);
        EXPECT_NEAR(Timestamp(r.record().time_stamp()).to_double(), Timestamp::now().to_double(),
                    2.0);
    }
}

}  // namespace

}  // namespace tvx_log_record_test

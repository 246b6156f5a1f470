/*
 * Drives the camera client Camera_MX against a local Http_Test_Server, which serves canned replies
 * and records each request line. The client's text helpers are called directly: line splitting,
 * quoted-value lookup and the libcurl write callback. Each other test builds a Camera_MX from the
 * server's host and a type code, where 0 means the model is read from the /control/ page. It then
 * checks both the events returned and the exact GET lines the server saw. Type codes 1 and 2 read
 * the player page, 3 and 4 the alarm list, and local-time results are fixed either by stated
 * timestamps or by holding a Cam_Zone for a scope.
 */
#include "workers/tvx_camera_mx.h"

#include <gtest/gtest.h>

#include <ace/Log_Msg.h>

#include <cstdlib>
#include <ctime>
#include <sstream>
#include <stdexcept>

#include "support/camera_replies.h"
#include "support/camera_test_env.h"
#include "support/http_test_server.h"
#include "support/thrown.h"

namespace tvx_camera_mx_test {

namespace {

using tvx_test::Http_Test_Server;

// UTC minus local time now, from the C library.
long cam_bias_now()
{
    const std::time_t now = std::time(nullptr);
    // Zero-initialised so every field has a defined value before localtime_r fills it.
    std::tm local{};
    ::localtime_r(&now, &local);
    // tm_gmtoff is seconds east of UTC, so negating it gives what to add to a local second count
    // to reach UTC; one hour east of UTC this returns -3600.
    return -local.tm_gmtoff;
}

// Counts the recorded requests that were GETs, so a test can prove that a call reached the server
// or that it did not.
std::size_t cam_gets(const Http_Test_Server& server)
{
    std::size_t n = 0;
    for (const auto& line : server.requests())
        n += line.rfind("GET ", 0) == 0;
    return n;
}

} // namespace

// Only '\n' cuts, and a '\r' before it stays in the piece. Empty pieces, including the whole of an
// empty input and the tail after a final line feed, come back as the word "empty", so n line feeds
// give n+1 pieces.
TEST(CameraMx, SplitCutsAtLineFeedsKeepingCarriageReturns)
{
    using V = std::vector<std::string>;
    const std::pair<std::string, V> cases[] = {
        {"", {"empty"}},
        {"a\n\nb", {"a", "empty", "b"}},
        {"a\r\nb\n", {"a\r", "b", "empty"}},
        {"\n", {"empty", "empty"}},
    };
    for (const auto& [text, pieces] : cases)
        EXPECT_EQ(Camera_MX::split(text), pieces) << text;
}

// The key is found from `from` on, the character right after it is skipped unread, and blanks,
// tabs and colons may come before the opening quote. Either quote works if it is closed, and an
// '=' after a skipped blank finds nothing.
TEST(CameraMx, QuotedValueVariants)
{
    struct Case {
        std::string text;
        std::size_t from;
        std::string value;
        std::size_t pos;  // left unchanged when nothing is found
    };
    const Case cases[] = {
        {"\"key\": \"v1\"", 0, "v1", 10},
        {"\"key\":\t'v2'", 0, "v2", 10},
        {"key=\"v3\"", 0, "v3", 7},
        {"key='v4'", 0, "v4", 7},
        {"key =\"v5\"", 0, "", 0},   // a blank right after the key, then "="
        {"key:\"v6\"", 0, "v6", 7},  // the colon right after the key is skipped unread
        {"keyX  :: \"v7\"", 0, "v7", 12},
        {"key:\"open", 0, "", 0},
        {"key: ", 0, "", 0},
        {"key", 0, "", 0},
        {"key:\"a\" key:\"b\"", 1, "b", 14},
        {"nothing here", 0, "", 0},
    };
    for (const auto& c : cases) {
        std::size_t pos = c.from;
        EXPECT_EQ(Camera_MX::find_quoted_value(c.text, "key", pos), c.value) << c.text;
        // A hit leaves pos on the value's closing quote: 10 for the eleven-character first case,
        // 14 for the second key of the from-1 case. A miss leaves pos where it started.
        EXPECT_EQ(pos, c.value.empty() ? c.from : c.pos) << c.text;
    }
}

// The return must equal size times count, or libcurl stops the transfer, so the count comes back
// even when nothing could be written.
TEST(CameraMx, WriteCallbackCountsBytesEvenWhenTheStreamFailed)
{
    char bytes[] = "abcdef";
    std::ostringstream good;
    // Two items of three bytes give 6, and the user pointer is the ostream written to.
    EXPECT_EQ(Camera_MX::write_callback(bytes, 2, 3, &good), 6u);
    EXPECT_EQ(good.str(), "abcdef");
    std::ostringstream bad;
    bad.setstate(std::ios::badbit);
    // The byte count is still 6 while the stream in the bad state keeps nothing.
    EXPECT_EQ(Camera_MX::write_callback(bytes, 2, 3, &bad), 6u);
    EXPECT_EQ(bad.str(), "");
}

// A reply naming two models gets the code of the model the client tests first, whatever the order
// in the text, so these rows fix that order. The code read is kept for later calls.
TEST(CameraMx, TypeDetectionOrderAndKeptCode)
{
    struct Case {
        std::string reply;
        int status;
        int32_t code;
    };
    const Case cases[] = {
        {"<title>MOBOTIX M12</title> also MOBOTIX M10", 200, 1},
        {"MOBOTIX M16 MOBOTIX M12", 200, 2},
        {"x MOBOTIX M15 y", 200, 3},
        {"MOBOTIX M16", 200, 4},
        {"401 refused, but it names the MOBOTIX M15", 401, 3},  // error pages are replies
    };
    for (const auto& c : cases) {
        Http_Test_Server server;
        // A full reply with the given status, so the 401 row shows that an error page is still
        // searched for a model.
        server.route("/control/", {c.reply, Http_Test_Server::Mode::Full, c.status});
        Camera_MX camera(server.host(), 0);
        EXPECT_EQ(camera.getType(), c.code) << c.reply;
        EXPECT_EQ(camera.getType(), c.code) << c.reply;
        // Two getType calls but one request: the detected code replaces the 0 passed in.
        EXPECT_EQ(server.requests(), std::vector<std::string>{"GET /control/ HTTP/1.1"});
    }
}

// Codes 1 to 4 given to the constructor are used as they are, an unreadable model is an error each
// time it is asked for, and a code of 0 stops the event calls before any request.
TEST(CameraMx, KnownCodesAskNothingAndUnknownModelsFail)
{
    Http_Test_Server server;
    // The reply names only models that no code stands for.
    server.route("/control/", {"MOBOTIX M1 and MOBOTIX M9"});
    for (int32_t code = 1; code <= 4; ++code) {
        Camera_MX camera(server.host(), code);
        EXPECT_EQ(camera.getType(), code);
    }
    // None of the four cameras with a known code sent a request.
    EXPECT_EQ(cam_gets(server), 0u);
    Camera_MX unknown(server.host(), 0);
    EXPECT_EQ(thrown_text<std::runtime_error>([&] { unknown.getType(); }), "No type identifier found");
    // The code stays 0: the next call asks again.
    EXPECT_EQ(thrown_text<std::runtime_error>([&] { unknown.getType(); }), "No type identifier found");
    // One GET for each failed detection.
    EXPECT_EQ(cam_gets(server), 2u);
    EXPECT_EQ(thrown_text<std::runtime_error>([&] { unknown.getEventList(Timestamp(0, 0), 10); }),
              "Unknown cam type");
    const Camera_MX_Event event(server.host(), 1, 1, "/record/events/001/002/E00000.jpg",
                                Timestamp(0, 0));
    EXPECT_EQ(thrown_text<std::runtime_error>([&] { unknown.getAccurateTime(event); }),
              "Unknown cam type");
    // Neither event call sent a request, so "Unknown cam type" is raised before any fetch.
    EXPECT_EQ(cam_gets(server), 2u);
}

TEST(CameraMx, RefusedConnectionGivesThePerformMessage)
{
    // A host whose connections fail, so curl_easy_perform itself reports the error.
    const tvx_test::Refusing_Port refusing;
    Camera_MX camera(refusing.host(), 0);
    const std::string text = thrown_text<std::runtime_error>([&] { camera.getType(); });
    const std::string head = "curl_easy_perform() failed : ";
    // The message starts with the fixed prefix, and the libcurl text after it is not pinned.
    EXPECT_EQ(text.rfind(head, 0), 0u) << text;
    EXPECT_GT(text.size(), head.size()) << "libcurl's own text follows";
}

TEST(CameraMx, PlayerRequestFormatsTheLocalTimeZeroPadded)
{
    Http_Test_Server server;
    // The start fields are sent zero-padded to two digits (month 01, day 05, hour 03, minute 04,
    // second 09), with the length passed through and a fixed search=Go.
    const std::string target = "/control/player?eventlist&length=7&s_year=2027&s_month=01"
                               "&s_day=05&s_hour=03&s_min=04&s_sec=09&search=Go";
    Cam_Row row;
    // The row's date must fall in the asked year, as the "previous year" case of PlayerRowLimits
    // shows.
    row.date = "2027-01-05";
    server.route(target, {"<html>\n" + cam_row(row) + "\n</html>\n"});
    const Camera_MX camera(server.host(), 2);
    const auto events = camera.getEventList(Timestamp("2027-01-05-03-04-09", "-"), 7);
    ASSERT_EQ(events.size(), 1u);
    // The event is built from the row alone: its number, type 1 even though the camera's code is
    // 2, the camera's host and the .jpg path.
    EXPECT_EQ(events[0].getId(), 123);
    EXPECT_EQ(events[0].getType(), 1);
    EXPECT_EQ(events[0].getAddress(), server.host());
    EXPECT_EQ(events[0].getPath(), cam_path(30));
    // The event time is the row's date and clock, not the asked time.
    EXPECT_EQ(events[0].getTime(), Timestamp("2027-01-05-08-00-01", "-"));
    EXPECT_EQ(server.requests(), std::vector<std::string>{"GET " + target + " HTTP/1.1"});
}

TEST(CameraMx, PlayerRowLimits)
{
    struct Case {
        const char* what;
        Cam_Row row;
        bool read;
    };
    auto with = [](auto change) {
        Cam_Row r;
        change(r);
        return r;
    };
    // Each label names the Cam_Row field it moves and the offset tried. The path may start at 79
    // with a one-character number, but not at 78, and at most at 100. Numbers may be signed and at
    // most nine characters, ".jpg" may lie at most 40 on, and '>' at most 40 after the date.
    const Case cases[] = {
        {"plain", Cam_Row{}, true},
        {"path at 79", with([](Cam_Row& r) { r.id = "1"; r.h = 79; }), true},
        {"path at 78", with([](Cam_Row& r) { r.id = "1"; r.h = 78; }), false},
        {"path at 100", with([](Cam_Row& r) { r.h = 100; }), true},
        {"path at 101", with([](Cam_Row& r) { r.h = 101; }), false},
        {"nine-character number", with([](Cam_Row& r) { r.id = "123456789"; }), true},
        {"ten-character number", with([](Cam_Row& r) { r.id = "1234567890"; }), false},
        {"signed number", with([](Cam_Row& r) { r.id = "-42"; }), true},
        {"not a number", with([](Cam_Row& r) { r.id = "12a"; }), false},
        {"empty number", with([](Cam_Row& r) { r.id = ""; }), false},
        {".jpg 40 after", with([](Cam_Row& r) { r.jpg = 40; }), true},
        {".jpg 41 after", with([](Cam_Row& r) { r.jpg = 41; }), false},
        {"'>' 17 after the date", with([](Cam_Row& r) { r.gt = 17; }), true},
        {"'>' 40 after the date", with([](Cam_Row& r) { r.gt = 40; }), true},
        {"'>' 41 after the date", with([](Cam_Row& r) { r.gt = 41; }), false},
        {"previous year", with([](Cam_Row& r) { r.date = "2025-12-13"; }), false},
    };
    // One server and camera serve all rows, and each row replaces the reply for /control/player.
    Http_Test_Server server;
    const Camera_MX camera(server.host(), 1);
    // The asked year is the plain row's year, so only the "previous year" row falls foul of the
    // year rule.
    const Timestamp asked("2026-12-13-08-00-00", "-");
    for (const auto& c : cases) {
        server.route_path("/control/player", {cam_row(c.row) + "\n"});
        const auto events = camera.getEventList(asked, 10);
        ASSERT_EQ(events.size(), c.read ? 1u : 0u) << c.what;
        if (c.read) {
            // stoi of the row text, so "-42" must come back as -42.
            EXPECT_EQ(events[0].getId(), std::stoi(c.row.id)) << c.what;
            EXPECT_EQ(events[0].getPath(), cam_path(c.row.jpg)) << c.what;
            EXPECT_EQ(events[0].getTime(), Timestamp("2026-12-13-08-00-01", "-")) << c.what;
        }
    }
    // Rows without the marker, or without "(" and ")", are not events.
    std::string unmarked = cam_row(Cam_Row{});
    // Turning the "Show" marker into "Hide" alone drops the row.
    unmarked.replace(unmarked.find("Show"), 4, "Hide");
    std::string unclosed = cam_row(Cam_Row{});
    // Blanking the first ')' alone drops the row.
    unclosed[unclosed.find(')')] = ' ';
    server.route_path("/control/player", {unmarked + "\n" + unclosed});
    EXPECT_TRUE(camera.getEventList(asked, 10).empty());
}

TEST(CameraMx, PlayerListYearRuleRoundTripAndBadTimes)
{
    Http_Test_Server server;
    const Camera_MX camera(server.host(), 1);
    Cam_Row december;
    december.date = "2026-12-31";
    december.time = "23:59:59";
    Cam_Row january;
    january.id = "7";
    january.date = "2027-01-01";
    january.time = "00:00:02";
    server.route_path("/control/player",
                      {cam_row(december) + "\n" + cam_row(january) + "\n" + cam_row(december)});
    // Asked five seconds into January, the client reads only rows of that year, so both December
    // rows are dropped even though they come within the length.
    const auto events = camera.getEventList(Timestamp("2027-01-01-00-00-05", "-"), 10);
    ASSERT_EQ(events.size(), 1u) << "last year's rows are not read in January";
    EXPECT_EQ(events[0].getId(), 7);

    // A clock text the round trip moves lies one hour before its reading.
    const std::pair<std::string, std::string> moved[] = {
        {"24:30:00", "2026-12-13-23-30-00"},
        {"08:60:00", "2026-12-13-08-00-00"},
        {"08:00:60", "2026-12-13-07-01-00"},
    };
    // Each clock reading is normalised and then lies one hour early. "24:30:00" reads as 00:30
    // next day and comes back 23:30 the same day. "08:60:00" reads as 09:00 and comes back 08:00.
    // "08:00:60" reads as 08:01:00 and comes back 07:01:00.
    for (const auto& [clock, expected] : moved) {
        Cam_Row row;
        row.time = clock;
        server.route_path("/control/player", {cam_row(row)});
        const auto got = camera.getEventList(Timestamp("2026-12-13-08-00-00", "-"), 10);
        ASSERT_EQ(got.size(), 1u) << clock;
        EXPECT_EQ(got[0].getTime(), Timestamp(expected, "-")) << clock;
    }

    Cam_Row broken;
    broken.time = "08:0x:01";
    // A good row ahead does not save the call: one unreadable clock throws invalid_argument for
    // the whole list.
    server.route_path("/control/player", {cam_row(Cam_Row{}) + "\n" + cam_row(broken)});
    EXPECT_THROW(camera.getEventList(Timestamp("2026-12-13-08-00-00", "-"), 10),
                 std::invalid_argument);

    // Empty replies and error pages give no events and no error.
    for (const int status : {200, 404, 500}) {
        // The status is served but not treated as an error, and an empty body holds no rows.
        server.route_path("/control/player", {"", Http_Test_Server::Mode::Full, status});
        EXPECT_TRUE(camera.getEventList(Timestamp("2026-12-13-08-00-00", "-"), 10).empty());
    }
    server.route_path("/control/player", {"<html>Unauthorized</html>", Http_Test_Server::Mode::Full, 401});
    EXPECT_TRUE(camera.getEventList(Timestamp("2026-12-13-08-00-00", "-"), 10).empty());
}

TEST(CameraMx, AlarmListSearchStartFollowsTheZone)
{
    // The client converts between local seconds and UTC with the zone's bias in both directions,
    // so the expected values are built from cam_bias_now in each zone.
    for (const char* zone : {"UTC", "Europe/Berlin", "America/New_York"}) {
        const Cam_Zone in(zone);
        const long bias = cam_bias_now();
        const Timestamp asked("2026-12-13-10-00-00", "-");
        // Pairs of length and extra start seconds: 25 adds 2, 9 adds 0 and 10 adds 1, so the extra
        // grows with the length asked.
        const std::pair<unsigned, long> cases[] = {{25, 2}, {9, 0}, {10, 1}};
        for (const auto& [length, after] : cases) {
            Http_Test_Server server;
            const std::string target = "/control/event.jpg?output=alarmlist&length=" +
                                       std::to_string(length) + "&searchbytime_start=" +
                                       std::to_string(asked.sec() + bias + after);
            server.route(target, {"alarmimage=\"00123456\" timestamp=\"1765620000.25\""});
            const Camera_MX camera(server.host(), 4);
            const auto events = camera.getEventList(asked, length);
            ASSERT_EQ(events.size(), 1u) << zone << " " << length;
            // The list time moves back by the bias, and its fraction .25 becomes 250000
            // microseconds.
            EXPECT_EQ(events[0].getTime(), Timestamp(int32_t(1765620000 - bias), 250000)) << zone;
        }
    }
}

TEST(CameraMx, AlarmListEntries)
{
    const Cam_Zone in("UTC");
    Http_Test_Server server;
    // Keys may be quoted or bare and values in either quote, after a colon or '='.
    server.route_path("/control/event.jpg",
                      {"{\"alarmimage\": \"00123456\", \"timestamp\": '1765620000.5'},\n"
                       "alarmimage='0012345'; timestamp='1765620001.5'\n"   // 7 characters
                       "alarmimage='98765432' timestamp='1765620002'\n"     // no fraction
                       "alarmimage=\"98765499\" timestamp:  \"1765620003.000001\"\n"
                       "alarmimage='11122233' timestamp ='1765620004.1'\n"  // ends the list
                       "alarmimage='44455566' timestamp='1765620005.1'\n"});
    // Code 3 reads the alarm list, and each event carries that 3 as its type.
    const Camera_MX camera(server.host(), 3);
    std::vector<Camera_MX_Event> events;
    {
        const Cam_Log log;
        events = camera.getEventList(Timestamp("2026-12-13-10-00-00", "-"), 10);
        // Entries with a seven-character number or without a fraction are logged and skipped, not
        // thrown. The entry with a blank before '=' ends the list, so the entry after it is never
        // read.
        EXPECT_EQ(log.text(), "Event sequence number not 8 characters. 0012345\n"
                              "Malformed event timestamp. 1765620002\n");
    }
    ASSERT_EQ(events.size(), 2u);
    // The last two of the eight characters are dropped and the six left give the number:
    // "00123456" gives 001234, so id 1234 and path /001/234/.
    EXPECT_EQ(events[0].getId(), 1234);
    EXPECT_EQ(events[0].getPath(), "/record/events/001/234/E00000.jpg");
    EXPECT_EQ(events[0].getTime(), Timestamp(1765620000, 500000));
    EXPECT_EQ(events[0].getType(), 3);
    EXPECT_EQ(events[0].getAddress(), server.host());
    EXPECT_EQ(events[1].getId(), 987654);
    EXPECT_EQ(events[1].getPath(), "/record/events/987/654/E00000.jpg");
    // Fraction ".000001" gives 1 microsecond, and ".5" above gives 500000.
    EXPECT_EQ(events[1].getTime(), Timestamp(1765620003, 1));

    // The accurate time of an alarm-list event is its list time, asked of nobody.
    const auto before = cam_gets(server);
    // An alarm-list event already holds its accurate time, so no request is sent.
    EXPECT_EQ(camera.getAccurateTime(events[1]), Timestamp(1765620003, 1));
    EXPECT_EQ(cam_gets(server), before);

    // A non-digit in the number or in the time throws invalid_argument instead of being logged and
    // skipped.
    for (const char* bad : {"alarmimage='0012a456' timestamp='1765620000.5'",
                            "alarmimage='00123456' timestamp='17656x0000.5'"}) {
        server.route_path("/control/event.jpg", {bad});
        EXPECT_THROW(camera.getEventList(Timestamp("2026-12-13-10-00-00", "-"), 10),
                     std::invalid_argument)
            << bad;
    }
}

TEST(CameraMx, AccurateTimeOfPlayerEvents)
{
    Http_Test_Server server;
    const std::string path = "/record/events/001/234/E00000.jpg";
    const Camera_MX_Event event(server.host(), 1, 1234, path, Timestamp("2026-12-13-08-00-01", "-"));
    const Camera_MX camera(server.host(), 2);
    // The event's path is passed unescaped in the query.
    const std::string target = "/control/eventplayer?get_image_info=" + path;

    server.route(target, {"<html>\nTime: 2026-12-13 08:00:00.999\nTime: 2026-12-13 08:00:01.345 CET"
                          "\nTime: 2026-12-13 08:00:01.999\n"});
    // The first "Time:" line whose whole second matches the event's (08:00:01) wins, its three
    // digits give the fraction, and trailing text such as a zone name is ignored.
    EXPECT_EQ(camera.getAccurateTime(event), Timestamp("2026-12-13-08-00-01.345", "-."));
    EXPECT_EQ(server.requests().back(), "GET " + target + " HTTP/1.1");

    // No line with the event's second and a '.' there means not found. A matching second followed
    // by a fraction that is empty, signed, blank-led or holding a non-digit means malformed.
    const std::pair<std::string, std::string> failures[] = {
        {"2026-12-13 08:00:02.345", "Accurate timestamp not found"},
        {"2026-12-13 08:00:01 345", "Accurate timestamp not found"},
        {"", "Accurate timestamp not found"},
        {"2026-12-13 08:00:01.3x5", "Malformed accurate timestamp HTML"},
        {"2026-12-13 08:00:01.", "Malformed accurate timestamp HTML"},
        {"2026-12-13 08:00:01.-99", "Malformed accurate timestamp HTML"},
        {"2026-12-13 08:00:01.+99", "Malformed accurate timestamp HTML"},
        {"2026-12-13 08:00:01. 99", "Malformed accurate timestamp HTML"},
    };
    for (const auto& [page, message] : failures) {
        server.route(target, {page});
        EXPECT_EQ(thrown_text<std::runtime_error>([&] { camera.getAccurateTime(event); }), message)
            << page;
    }
}

TEST(CameraMx, SaveImageWritesTheRawReply)
{
    Http_Test_Server server;
    // Built with an explicit length so the NUL bytes stay in the string.
    const std::string jpeg("\xFF\xD8\xFF\xE0\0\x10JFIF\0\r\n\xFF\xD9", 15);
    server.route("/record/events/001/234/E00000.jpg", {jpeg});
    const Camera_MX_Event event(server.host(), 3, 1234, "/record/events/001/234/E00000.jpg",
                                Timestamp(0, 0));
    std::ostringstream out;
    event.saveImage(out);
    // Written byte for byte, with NUL and CR LF bytes unchanged.
    EXPECT_EQ(out.str(), jpeg);
}

}  // namespace tvx_camera_mx_test

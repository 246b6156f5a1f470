/*
 * Talks HTTP to the network cameras through libcurl, and every request goes through getHtml, which
 * downloads a URL into a stream. getType reads the control page once to learn a model code from 1
 * to 4 and caches it. getEventList and getAccurateTime dispatch on that code: types 1 and 2 use
 * the player page, whose HTML rows are parsed for id, path and time, while types 3 and 4 use the
 * alarm list, whose quoted key values are read. Camera_MX_Event carries address, type, id, path
 * and time, and saveImage fetches its path from the same address. Both dispatchers throw on a
 * client of unknown type, so getType has to succeed first.
 */
#include "workers/tvx_camera_mx.h"

#include <algorithm>
#include <chrono>
#include <limits>
#include <sstream>
#include <stdexcept>
#include <string_view>

#include <ace/Log_Msg.h>

#include "tvx/transport/tvx_curl.h"
#include "utils/convert.h"

namespace {

// Building blocks of camera URLs and paths, and the text that marks an event row in the player
// list.
const std::string camera_mx_http = "http://";
const std::string camera_mx_record_events = "/record/events/";
const std::string camera_mx_row_marker =
    "<td align=center><a title=\"Show event image\" onclick=\"return do_goto";

// A list row's date and clock when they name a calendar time as written: the
// general parse of "yyyy-mm-dd-hh-mm-ss" and its round trip would give the same
// seconds and no correction, at many times the cost.  Anything else (odd
// characters, fields out of range, times beyond the stored seconds) is left to
// the general parse.  Separators are either character, as the caller turns
// every ':' into '-'.
bool camera_mx_plain_stamp(const std::string_view& date, const std::string_view& clock,
                           Timestamp& out)
{
    // The date must be exactly 10 characters and the clock exactly 8.
    if (date.size() != 10 || clock.size() != 8)
        return false;
    unsigned field[6] = {};
    std::size_t f = 0;
    // read adds each digit to the current field and moves to the next field at each separator.
    const auto read = [&field, &f](const std::string_view& text) {
        for (const char c : text) {
            if (c >= '0' && c <= '9')
                field[f] = field[f] * 10 + unsigned(c - '0');
            else if (c == '-' || c == ':')
                ++f;
            else
                return false;
        }
        // The end of each text closes its last field, so the date fills fields 0 to 2 and the
        // clock fills 3 to 5, leaving f at 6.
        ++f;
        return true;
    };
    // Digits and separators alone, at these places only.
    const auto shaped = [](const std::string_view& text, const std::size_t& a, const std::size_t& b) {
        // Fails on a separator anywhere but at a or b, and on any other character at a or b.
        for (std::size_t i = 0; i < text.size(); ++i)
            if ((i == a || i == b) != (text[i] == '-' || text[i] == ':'))
                return false;
        return true;
    };
    // shaped runs first, so read only ever sees two separators per text and never writes past the
    // sixth field.
    if (!shaped(date, 4, 7) || !shaped(clock, 2, 5) || !read(date) || !read(clock))
        return false;
    // The chrono date rejects a month of 13 or a day past the end of its month, leap years
    // included.
    const auto day = std::chrono::year(int(field[0])) / std::chrono::month(field[1]) /
                     std::chrono::day(field[2]);
    if (!day.ok() || field[3] > 23 || field[4] > 59 || field[5] > 59)
        return false;
    const ACE_Time_Value when =
        Convert::make_time(field[0], field[1], field[2], field[3], field[4], field[5]);
    // Times outside the int32_t range of the stored seconds are left to the general parse.
    if (when.sec() < std::numeric_limits<int32_t>::min() ||
        when.sec() > std::numeric_limits<int32_t>::max())
        return false;
    // The microseconds are zero because the row gives whole seconds.
    out = Timestamp(static_cast<int32_t>(when.sec()), 0);
    return true;
}

} // namespace

// Fetched without credentials from the event's own address.
void Camera_MX_Event::saveImage(std::ostream& out) const
{
    Camera_MX::getHtml(camera_mx_http + address_ + path_, "", out);
}

std::size_t Camera_MX::write_callback(char* data, std::size_t size, std::size_t count, void* out)
{
    // The transfer never fails because of the stream: the caller checks it.
    auto& stream = *static_cast<std::ostream*>(out);
    // A stream in a failed state drops the rest of the data, yet the full size is still returned,
    // because curl aborts a transfer when the callback returns a smaller count.
    if (stream.good())
        stream.write(data, static_cast<std::streamsize>(size * count));
    return size * count;
}

void Camera_MX::getHtml(const std::string& url, const std::string& credentials, std::ostream& out)
{
    // The process-wide curl setup must succeed before a handle is made; its failure is reported
    // with the same text as a failed handle.
    if (tvx_curl_global_init() != CURLE_OK)
        throw std::runtime_error("curl_easy_init() failed");
    CURL* curl = curl_easy_init();
    if (!curl)
        throw std::runtime_error("curl_easy_init() failed");
    // Zero-filled, so the error text is empty if curl writes nothing into it.
    char error[CURL_ERROR_SIZE + 1] = {};
    // The && chain stops at the first option that fails; connecting may take at most 5 s and the
    // whole transfer 10 s, and credentials, when given, are sent with basic authentication.
    const bool set =
        curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, 5L) == CURLE_OK &&
        curl_easy_setopt(curl, CURLOPT_TIMEOUT, 10L) == CURLE_OK &&
        curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error) == CURLE_OK &&
        curl_easy_setopt(curl, CURLOPT_URL, url.c_str()) == CURLE_OK &&
        curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &Camera_MX::write_callback) == CURLE_OK &&
        curl_easy_setopt(curl, CURLOPT_WRITEDATA, static_cast<void*>(&out)) == CURLE_OK &&
        (credentials.empty() ||
         (curl_easy_setopt(curl, CURLOPT_USERPWD, credentials.c_str()) == CURLE_OK &&
          curl_easy_setopt(curl, CURLOPT_HTTPAUTH, static_cast<long>(CURLAUTH_BASIC)) == CURLE_OK));
    if (!set) {
        // The handle is cleaned up on every path before a throw.
        curl_easy_cleanup(curl);
        throw std::runtime_error("curl_easy_setopt() failed");
    }
    const CURLcode performed = curl_easy_perform(curl);
    curl_easy_cleanup(curl);
    if (performed != CURLE_OK)
        throw std::runtime_error(std::string("curl_easy_perform() failed : ") + error);
}

std::vector<std::string> Camera_MX::split(const std::string& text)
{
    std::vector<std::string> pieces;
    std::size_t start = 0;
    for (;;) {
        // Splits at each '\n' and turns an empty piece into the word "empty", so "a\n\nb\n" gives
        // "a", "empty", "b", "empty".
        const std::size_t end = text.find('\n', start);
        std::string piece = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
        pieces.push_back(piece.empty() ? "empty" : std::move(piece));
        if (end == std::string::npos)
            return pieces;
        start = end + 1;
    }
}

std::string Camera_MX::find_quoted_value(const std::string& text, const std::string& key,
                                         std::size_t& pos)
{
    // Searching starts at pos; a missing key, a value without an opening quote or a value that is
    // never closed all return an empty string and leave pos unchanged.
    const std::size_t found = text.find(key, pos);
    if (found == std::string::npos)
        return "";
    // The character right after the key (its closing quote or "=") is not read.
    std::size_t i = found + key.size() + 1;
    // Example: in alarmimage="12345678" the '=' is skipped and the quote then opens the value; in
    // "alarmimage": "x" the key's closing quote is skipped, then the ':' and the blank.
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t' || text[i] == ':'))
        ++i;
    if (i >= text.size() || (text[i] != '"' && text[i] != '\''))
        return "";
    // The value closes at the next copy of its opening quote, single or double.
    const std::size_t close = text.find(text[i], i + 1);
    if (close == std::string::npos)
        return "";
    // pos moves to the closing quote, so the next search starts after this value.
    pos = close;
    return text.substr(i + 1, close - i - 1);
}

int32_t Camera_MX::getType()
{
    // A known type is returned without contacting the camera.
    if (type_ != 0)
        return type_;
    std::ostringstream reply;
    getHtml(camera_mx_http + address_ + "/control/", "", reply);
    const std::string text = reply.str();
    // The models are checked in list order and the first one found in the control page gives its
    // position, 1 to 4, as the type; a page that contains none of them throws.
    static const char* const models[] = {"MOBOTIX M10", "MOBOTIX M12", "MOBOTIX M15", "MOBOTIX M16"};
    for (int32_t code = 1; code <= 4; ++code)
        if (text.find(models[code - 1]) != std::string::npos)
            return type_ = code;
    throw std::runtime_error("No type identifier found");
}

std::vector<Camera_MX_Event> Camera_MX::getEventList(const Timestamp& time, const unsigned& length) const
{
    // Types 1 and 2 search the player page and types 3 and 4 the alarm list; type 0, not yet
    // detected, throws.
    if (type_ == 1 || type_ == 2)
        return getEventListPlayer(time, length);
    if (type_ == 3 || type_ == 4)
        return getEventListAlarmlist(time, length);
    throw std::runtime_error("Unknown cam type");
}

std::vector<Camera_MX_Event> Camera_MX::getEventListPlayer(const Timestamp& time,
                                                           const unsigned& length) const
{
    // The search time is sent as separate year, month, day, hour, minute and second fields.
    const std::string url = camera_mx_http + address_ + "/control/player?eventlist" +
                            "&length=" + std::to_string(length) + "&s_year=" + time.year_str() +
                            "&s_month=" + time.month_str() + "&s_day=" + time.day_str() +
                            "&s_hour=" + time.hour_str() + "&s_min=" + time.minute_str() +
                            "&s_sec=" + time.second_str() + "&search=Go";
    std::ostringstream reply;
    getHtml(url, "", reply);
    return parsePlayerList(reply.str(), time);
}

std::vector<Camera_MX_Event> Camera_MX::parsePlayerList(const std::string& reply,
                                                        const Timestamp& time) const
{
    constexpr auto none = std::string_view::npos;
    // Rows are located by the search time's year followed by '-', so a row from another year is
    // skipped.
    const std::string year = time.year_str() + "-";
    std::vector<Camera_MX_Event> events;
    // The rows of split(), read in place: a list holds thousands of them.
    const std::string_view text(reply);
    // At most one event per line: growing the list row by row would move every
    // event read so far a few times over.
    std::size_t lines = 1;
    // Counts the lines so that the events can be reserved once.
    for (std::size_t at = text.find('\n'); at != none; at = text.find('\n', at + 1))
        ++lines;
    events.reserve(lines);
    // Walks the rows as views; the last row ends at the end of the text, and the loop stops after
    // it because start then passes the size.
    for (std::size_t start = 0; start <= text.size();) {
        const std::size_t end = std::min(text.find('\n', start), text.size());
        const std::string_view row = text.substr(start, end - start);
        start = end + 1;
        if (row.find(camera_mx_row_marker) == none)
            continue;
        // The id is the text between the first '(' and the next ')', at most 9 characters; rows
        // where it does not parse as an integer are skipped.
        const std::size_t c = row.find('(');
        const std::size_t d = c == none ? none : row.find(')', c);
        if (d == none || d - c >= 11)
            continue;
        int32_t id = 0;
        try {
            id = Convert::str2int(std::string(row.substr(c + 1, d - c - 1)));
        } catch (const std::invalid_argument&) {
            continue;
        }
        const std::size_t h = row.find(camera_mx_record_events);
        // Rows are skipped unless the path starts between positions 79 and 100 and its ".jpg"
        // follows within 40 characters.
        if (h == none || h < 79 || h > 100)
            continue;
        const std::size_t m = row.find(".jpg", h);
        if (m == none || m > h + 40)
            continue;
        const std::size_t u = row.find(year);
        if (u == none)
            continue;
        // The date is the 10 characters at u, and the clock is the 8 characters after the first
        // '>' found at least 17 characters past u and within 40 of it.
        const std::size_t a = row.find('>', u + 17);
        if (a == none || a - u > 40)
            continue;
        Timestamp when(0, 0);
        // The quick parse handles well-formed stamps; otherwise the date and clock are joined,
        // each ':' turned into '-', parsed, and printed back for comparison.
        if (!camera_mx_plain_stamp(row.substr(u, 10), row.substr(a + 1, 8), when)) {
            std::string stamp(row.substr(u, 10));
            stamp += '-';
            stamp += row.substr(a + 1, 8);
            std::replace(stamp.begin(), stamp.end(), ':', '-');
            when = Timestamp(stamp, "-");
            // The camera's own clock text can name an hour that the round trip
            // moves (a daylight-time change): such rows lie one hour earlier.
            if (when.to_string("-", "-", "-", false, "") != stamp)
                when -= Timestamp(3600, 0);
        }
        // Every player event is stored with type 1, whichever of types 1 and 2 the client has; the
        // path runs from /record/events/ through ".jpg".
        events.emplace_back(address_, 1, id, std::string(row.substr(h, m + 4 - h)), when);
    }
    return events;
}

std::vector<Camera_MX_Event> Camera_MX::getEventListAlarmlist(const Timestamp& time,
                                                              const unsigned& length) const
{
    // The camera searches by UTC epoch seconds.
    const int64_t start = int64_t(time.sec()) + Timestamp::tzbias() + length / 10;
    // length/10 whole seconds are added to the start: 1 s for a list of 10, none for a list of 2.
    const std::string url = camera_mx_http + address_ + "/control/event.jpg?output=alarmlist" +
                            "&length=" + std::to_string(length) +
                            "&searchbytime_start=" + std::to_string(start);
    std::ostringstream reply;
    getHtml(url, "", reply);
    return parseAlarmlist(reply.str());
}

std::vector<Camera_MX_Event> Camera_MX::parseAlarmlist(const std::string& reply) const
{
    std::vector<Camera_MX_Event> events;
    std::size_t pos = 0;
    for (;;) {
        // Each event needs an alarmimage value followed by a timestamp value; the first missing
        // value ends the list.
        const std::string image = find_quoted_value(reply, "alarmimage", pos);
        if (image.empty())
            break;
        const std::string stamp = find_quoted_value(reply, "timestamp", pos);
        if (stamp.empty())
            break;
        // An image number of the wrong length or a timestamp without '.' is logged and skipped;
        // pos has already moved past both values.
        if (image.size() != 8) {
            ACE_ERROR((LM_ERROR, "Event sequence number not 8 characters. %s\n", image.c_str()));
            continue;
        }
        if (stamp.find('.') == std::string::npos) {
            ACE_ERROR((LM_ERROR, "Malformed event timestamp. %s\n", stamp.c_str()));
            continue;
        }
        // The first six of the eight characters give the id and, three by three, the path:
        // "12345678" gives id 123456 and /record/events/123/456/E00000.jpg.
        const auto id = static_cast<int32_t>(Convert::str2unsigned(image.substr(0, 6)));
        const std::string path = camera_mx_record_events + image.substr(0, 3) + "/" +
                                 image.substr(3, 3) + "/E00000.jpg";
        // The camera's seconds, fraction included, are shifted back by the time-zone bias that the
        // request added.
        const Timestamp when(Convert::str2double(stamp) - Timestamp::tzbias());
        events.emplace_back(address_, 3, id, path, when);
    }
    return events;
}

Timestamp Camera_MX::getAccurateTime(const Camera_MX_Event& event) const
{
    // Same dispatch by type as getEventList.
    if (type_ == 1 || type_ == 2)
        return getAccurateTimePlayer(event);
    if (type_ == 3 || type_ == 4)
        return getAccurateTimeAlarmlist(event);
    throw std::runtime_error("Unknown cam type");
}

Timestamp Camera_MX::getAccurateTimePlayer(const Camera_MX_Event& event) const
{
    std::ostringstream reply;
    getHtml(camera_mx_http + event.getAddress() + "/control/eventplayer?get_image_info=" +
                event.getPath(),
            "", reply);
    const Timestamp& time = event.getTime();
    // The line is found by the event's date, its colon-separated time and a '.', which the
    // milliseconds follow.
    const std::string key = time.date("-") + " " + time.time(":") + ".";
    for (const std::string& line : split(reply.str())) {
        const std::size_t at = line.find(key);
        if (at == std::string::npos)
            continue;
        // Digits only: a sign or a blank would pass the integer reader and
        // move the time outside its second.
        const std::string field = line.substr(at + key.size(), 3);
        // Up to three characters after the key are read; anything that is not all digits throws.
        if (field.empty() || field.find_first_not_of("0123456789") != std::string::npos)
            throw std::runtime_error("Malformed accurate timestamp HTML");
        const int milliseconds = Convert::str2int(field);
        // The milliseconds are added as microseconds to the listed whole-second time.
        return time + Timestamp(0, milliseconds * 1000);
    }
    // A reply without the event's time throws, and the caller then keeps the listed time.
    throw std::runtime_error("Accurate timestamp not found");
}

Timestamp Camera_MX::getAccurateTimeAlarmlist(const Camera_MX_Event& event) const
{
    // Alarm-list times already carry a fraction from parseAlarmlist, so the event's time is
    // returned unchanged.
    return event.getTime();
}

#include "tvx/events/tvx_ntvd.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <exception>
#include <map>
#include <memory>
#include <stdexcept>
#include <set>
#include <string_view>
#include <utility>

#include "tvx/events/tvx_event.h"
#include "tvx/store/tvx_fs.h"
#include "tvx/objects/tvx_marshal_demarshal.h"
#include "tvx/objects/tvx_object_factory.h"
#include "tvx/objects/tvx_tvu.h"
#include "utils/convert.h"
#include "utils/parseline.h"
#include "utils/timestamp_transform.h"

TVX_REGISTER_OBJECT(TVX_NTVD)

namespace {

// Older senders carried the record object as its NTVD lines.
constexpr unsigned last_line_version = 21;

constexpr int32_t unset_tz_bias = 86400;

std::string U(const uint64_t& value) { return Convert::unsigned2str(static_cast<unsigned>(value)); }

// Every text form writes lanes one-based; lane -1 writes "0" and reads back.
uint32_t ntvd_lane_number(const int32_t& lane) { return static_cast<uint32_t>(lane) + 1u; }

std::string ntvd_lane_text(const int32_t& lane) { return Convert::unsigned2str(ntvd_lane_number(lane)); }

// The numbers ascending, each plus `add`, with the separator between them,
// appended to `out`.
template <class Numbers>
void append_numbers(std::string& out, const Numbers& numbers, const unsigned& add, const char sep)
{
    bool first = true;
    for (unsigned n : numbers) {
        if (!first)
            out += sep;
        first = false;
        char buf[16];
        out.append(buf, std::to_chars(buf, buf + sizeof buf, n + add).ptr);
    }
}

template <class Numbers>
std::string numbers_text(const Numbers& numbers, const unsigned& add, const char sep)
{
    std::string text;
    append_numbers(text, numbers, add, sep);
    return text;
}

// Event offset: time of the vehicle minus that of its (deciphered) event, to the
// millisecond.  How much of it a line keeps is offset_text's choice.
Timestamp event_offset(const TVX_Vehicle& v, const Timestamp& event)
{
    return v.ts.round_to_msec() - event.round_to_msec();
}

// The offset field: "S.mmm", appended to `out`.  A vehicle after its event
// start keeps the measuring system's seconds of the minute (`seconds`
// appends them); one before it, or one without an event (`whole_seconds`),
// is written as whole seconds rounded down and the milliseconds after them,
// which the reader takes back to the same value.  The no-event time lies in
// May 2030: a vehicle after it would otherwise read back with an event a few
// seconds before itself.
void append_offset(std::string& out, const Timestamp& offset, void (*seconds)(std::string&, const Timestamp&),
                   bool whole_seconds)
{
    const int64_t ms = int64_t{offset.sec()} * 1000 + offset.usec() / 1000;
    const int64_t whole = ms >= 0 ? ms / 1000 : (ms - 999) / 1000;
    if (ms >= 0 && !whole_seconds)
        seconds(out, Timestamp(static_cast<int32_t>(whole), 0));
    else
        out += Convert::int2str(static_cast<int>(whole));
    // The milliseconds after the whole seconds, 0 to 999, as "%03d".
    const auto after = static_cast<int>(ms - whole * 1000);
    out += '.';
    out += static_cast<char>('0' + after / 100);
    out += static_cast<char>('0' + after / 10 % 10);
    out += static_cast<char>('0' + after % 10);
}

bool has_line_break_or_tab(const std::string& text)
{
    return text.find_first_of("\t\r\n") != std::string::npos;
}

std::string vehicle_label(const TVX_Vehicle& v)
{
    return "'" + v.ts.to_string("-", true) + "' lane " + ntvd_lane_text(v.lane);
}

// The figures a line carries.  The texts of NaN and infinity are no numbers
// to any reader, so one of them would make the whole file unreadable.
bool finite_figures(const TVX_Vehicle& v)
{
    bool finite = std::isfinite(v.v) && std::isfinite(v.gvw()) && std::isfinite(v.wheelbase()) &&
                  std::isfinite(v.T) && std::isfinite(v.rcs_sum());
    for (const auto& a : v.axles)
        finite = finite && std::isfinite(a.corrected_weight);
    for (float f : v.spacings)
        finite = finite && std::isfinite(f);
    for (float f : v.strips)
        finite = finite && std::isfinite(f);
    return finite;
}

const std::string unwritable = "std::vector<std::string> TVX_NTVD::object_lines() const: vehicle ";

std::invalid_argument not_finite(const TVX_Vehicle& v)
{
    return std::invalid_argument(unwritable + vehicle_label(v) +
                                 " has a figure that is not a finite number");
}

// The reader takes every field after the weights by its position from the
// axle count, so a line must hold exactly one spacing fewer than axles, and
// its text fields no separator.
void check_writable(const TVX_Vehicle& v)
{
    const std::size_t n = v.axles.size();
    if (n == 0 || v.spacings.size() != n - 1)
        throw std::invalid_argument(unwritable + vehicle_label(v) + " has " + U(n) + " axles and " +
                                    U(v.spacings.size()) + " spacings");
    if (has_line_break_or_tab(v.site) || has_line_break_or_tab(v.axle_groups))
        throw std::invalid_argument(unwritable + vehicle_label(v) +
                                    " has a tab or line break in its site or axle groups");
    if (!finite_figures(v))
        throw not_finite(v);
}

// The texts of `values`, each after a tab, into `texts`, and the sum of the
// numbers a reader takes from those texts, added as the vehicle adds them
// (in float, in order).  A line read and written back then carries the same
// sum, which the sum of the values themselves (more than six digits) would
// not.
template <typename Values, typename Value_Of>
float carried_sum(const Values& values, Value_Of value_of, std::string& texts)
{
    texts.clear();
    float sum = 0;
    for (const auto& item : values) {
        texts += '\t';
        const std::size_t at = texts.size();
        Convert::append_float(texts, value_of(item), 6);
        float carried = 0;
        convert_text::to_float(std::string_view(texts).substr(at), carried);
        sum += carried;
    }
    return sum;
}

// Appends the line, without its line break, to `line`.  The fields go
// straight into it: a year of lines is written on several threads, and a
// string a field would cost each line more than the reader takes for it.
void append_ntvd_line(std::string& line, const TVX_Vehicle& v)
{
    check_writable(v);
    const auto tab = [&line]() -> std::string& { return line += '\t'; };
    const auto put_unsigned = [&tab](const unsigned value) {
        char buf[16];
        tab().append(buf, std::to_chars(buf, buf + sizeof buf, value).ptr);
    };
    const auto put_float = [&tab](const float value) { Convert::append_float(tab(), value, 6); };
    static const std::string dash = "-";
    const Timestamp event = deciphered_event_time(v.event_ts);
    v.ts.append_to(line, dash, true);
    append_offset(tab(), event_offset(v, event), [](std::string& out, const Timestamp& t) { out += t.second_str(); },
                  is_no_event_time(event));
    tab() += v.site;
    append_numbers(tab(), v.trace, 0, ',');
    tab() += Convert::unsigned2hex(v.flags, 8);
    put_unsigned(ntvd_lane_number(v.lane));
    put_float(std::fabs(v.v));
    put_unsigned(static_cast<unsigned>(v.axles.size()));
    put_unsigned(v.subclass);
    tab() += v.axle_groups;
    thread_local std::string weights, spacings;
    const float gvw =
        carried_sum(v.axles, [](const TVX_Axle& a) { return a.corrected_weight; }, weights);
    const float wheelbase = carried_sum(v.spacings, [](float s) { return s; }, spacings);
    if (!std::isfinite(gvw) || !std::isfinite(wheelbase))
        throw not_finite(v);
    put_float(gvw);
    line += weights;
    put_float(wheelbase);
    line += spacings;
    put_float(v.T);
    tab() += '1';
    put_float(v.rcs_sum());
    put_unsigned(static_cast<unsigned>(v.strips.size()));
    for (float s : v.strips)
        put_float(s);
}

std::string ntvd_line(const TVX_Vehicle& v)
{
    std::string line;
    line.reserve(128 + 12 * (2 * v.axles.size() + v.strips.size()));
    append_ntvd_line(line, v);
    return line;
}

std::string veh_line(const TVX_Vehicle& v)
{
    const Timestamp offset = event_offset(v, deciphered_event_time(v.event_ts));
    std::string line = "VEH";
    const auto field = [&line](const std::string& text) {
        line += '\t';
        line += text;
    };
    field(v.ts.to_string("", "", "", true, ""));
    line += '\t';
    append_offset(line, offset, [](std::string& out, const Timestamp& t) { out += Convert::int2str(t.second()); },
                  false);
    field(ntvd_lane_text(v.lane));
    field(Convert::spf("%.1f", static_cast<double>(v.gvw())));
    field(U(v.subclass));
    field(Convert::spf("%.1f", static_cast<double>(std::fabs(v.v))));
    field(Convert::unsigned2hex(v.flags));
    field(U(v.axles.size()));
    for (const auto& a : v.axles)
        field(Convert::spf("%.1f", static_cast<double>(a.corrected_weight)));
    for (float s : v.spacings)
        field(Convert::spf("%.2f", static_cast<double>(s)));
    return line;
}

// --- vehicle XML lines -------------------------------------------------------

// Element text as the parser gives it back: markup characters escaped, and
// carriage returns and texts of whitespace alone as character references (the
// parser would turn the one into a line feed and drop the other).  Other
// texts come out unchanged, so files of plain names stay byte for byte.
std::string xml_text(const std::string& text)
{
    const bool blank = !text.empty() && text.find_first_not_of(" \t\n\r") == std::string::npos;
    if (!blank && text.find_first_of("&<>\r") == std::string::npos)
        return text;
    std::string out;
    out.reserve(text.size() + 16);
    for (char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '\r': out += "&#13;"; break;
        default:
            if (blank)
                out += "&#" + std::to_string(static_cast<int>(c)) + ";";
            else
                out += c;
        }
    }
    return out;
}

class Line {
public:
    Line(const TVX_Vehicle& v, std::string& s) : v_(v), s_(s) {}
    // The text of NaN or infinity is no number to the reader, which would
    // then refuse the whole file.
    std::string number(const char* tag, const float& value) const
    {
        if (!std::isfinite(value))
            throw std::invalid_argument(
                "std::vector<std::string> TVX_NTVD::xml_lines(const std::string&) const: vehicle " +
                vehicle_label(v_) + " has a value in '" + tag + "' that is not a finite number");
        return Convert::float2str(value, 6);
    }

    void open(const char* tag)
    {
        s_ += '<';
        s_ += tag;
        s_ += '>';
    }
    void close(const char* tag)
    {
        s_ += "</";
        s_ += tag;
        s_ += '>';
    }
    void simple(const char* tag, const std::string& value)
    {
        open(tag);
        s_ += value;
        close(tag);
    }
    void simple(const char* tag, const float& value) { simple(tag, number(tag, value)); }
    void simple(const char* tag, const uint64_t& value)
    {
        simple(tag, Convert::unsigned2str(static_cast<unsigned>(value)));
    }
    template <typename Container>
    void items(const char* tag, const char* item, const Container& values)
    {
        open(tag);
        for (const float& value : values)
            simple(item, number(tag, value));
        close(tag);
    }
    void raw(const std::string& text) { s_ += text; }

private:
    const TVX_Vehicle& v_;
    std::string& s_;
};

// Appends the line, without its line break, to `out`.
void append_xml_line(std::string& out, const TVX_Vehicle& v, const std::string& application)
{
    Line l(v, out);
    l.raw("      <vehicle><wim>");
    l.simple("ts", v.ts.to_string("-", true));
    l.simple("ets", deciphered_event_time(v.event_ts).to_string("-", true));
    l.simple("trace", numbers_text(v.trace, 0, ','));
    l.simple("flags", Convert::unsigned2HEX(v.flags, 8));
    l.simple("lane", ntvd_lane_text(v.lane));
    l.simple("v", std::fabs(v.v));
    l.simple("naxles", uint64_t{v.axles.size()});
    l.simple("cls", uint64_t{v.subclass});
    l.simple("cat", uint64_t{v.category});
    l.simple("axgrps", xml_text(v.axle_groups));
    l.simple("gvw", v.gvw());
    l.items("acws", "w", v.axle_weights());
    l.simple("whlbse", v.wheelbase());
    l.items("ads", "d", v.spacings);
    l.simple("T", v.T);
    l.simple("rcs", v.rcs_sum());
    l.simple("nstrps", uint64_t{v.strips.size()});
    l.items("sss", "s", v.strips);
    l.simple("axconfig", xml_text(v.axle_configuration));
    l.simple("prepend", v.prepend);
    l.simple("append", v.append);
    l.open("abws");
    for (const auto& a : v.axles)
        l.simple("w", l.number("abws", a.basic_weight));
    l.close("abws");
    l.items("temps", "T", v.temps);
    l.simple("Tidx", uint64_t{v.Tidx});
    if (v.flags & TVX_Vehicle::FLAG_AXLE_GROUP_OVERLOAD) {
        l.open("aol");
        for (const auto& [group, overload] : v.group_overloads) {
            l.open("axgrp");
            l.simple("list", numbers_text(group, 1, '+'));
            l.simple("max", overload.first);
            l.simple("over", overload.second);
            l.close("axgrp");
        }
        l.close("aol");
    }
    if (v.flags & TVX_Vehicle::FLAG_GVW_OVERLOAD) {
        l.open("vol");
        l.simple("max", v.gvw_overload.first);
        l.simple("over", v.gvw_overload.second);
        l.close("vol");
    }
    l.simple("opmodule", xml_text(v.opmodule));
    l.simple("opapp", xml_text(application));
    if (v.acf != 0)
        l.simple("acf", v.acf);
    if (v.tz_bias() != unset_tz_bias)
        l.simple("tzbias", Convert::int2str(v.tz_bias()));
    if (v.daf != 0)
        l.simple("daf", v.daf);
    l.raw("</wim>");
    for (const auto& extra : v.extra_lines)
        l.raw(extra);
    l.raw("</vehicle>");
}

std::string xml_line(const TVX_Vehicle& v, const std::string& application)
{
    std::string line;
    line.reserve(1024);
    append_xml_line(line, v, application);
    return line;
}

template <typename Line_Of>
std::vector<std::string> one_line_each(const std::vector<TVX_Vehicle>& vehicles, Line_Of line_of)
{
    std::vector<std::string> lines;
    lines.reserve(vehicles.size());
    for (const auto& v : vehicles)
        lines.push_back(line_of(v));
    return lines;
}

// The part of a line from its first digit to its last digit or "."; false
// for a line without a digit.
bool line_core(std::string_view line, std::string_view& core)
{
    const std::size_t first = line.find_first_of("0123456789");
    if (first == std::string_view::npos)
        return false;
    const std::size_t last = line.find_last_of("0123456789.");
    core = line.substr(first, last - first + 1);
    return true;
}

}  // namespace

namespace {

// The fields of the usual vehicle time text, "yyyy-mm-dd-hh-mm-ss-mmm", read
// by their places as text_time splits them; false for any other text.
bool usual_time_fields(std::string_view text, int (&fields)[8], unsigned (&widths)[8])
{
    if (text.size() != 23)
        return false;
    const char* const c = text.data();
    bool other = false;  // a character out of its place
    const auto digit = [c, &other](unsigned i) {
        const int d = c[i] - '0';
        other |= d < 0 || d > 9;
        return d;
    };
    const auto two = [&digit](unsigned i) { return digit(i) * 10 + digit(i + 1); };
    for (unsigned i : {4u, 7u, 10u, 13u, 16u, 19u})
        other |= c[i] != '-';
    fields[0] = two(0) * 100 + two(2);
    for (unsigned k = 1; k < 6; ++k)
        fields[k] = two(3 * k + 2);
    fields[6] = digit(20) * 100 + two(21);
    static constexpr unsigned usual_widths[7] = {4, 2, 2, 2, 2, 2, 3};
    std::copy(std::begin(usual_widths), std::end(usual_widths), widths);
    return !other;
}

// vehicle_text_time on a view.  The usual text of seven fields with a short
// fraction is computed from the fields themselves; every other form goes
// through the Timestamp text constructor, as before.
Timestamp text_time(std::string_view text)
{
    const auto refused = [&text] {
        return std::invalid_argument("Timestamp vehicle_text_time(const std::string&), '" +
                                     std::string(text) + "'");
    };
    // The fields as the Timestamp text constructor splits them (runs of "-"
    // count as one); a field of more than four digits, or not all digits,
    // is -1.
    int fields[8];
    unsigned widths[8];
    unsigned n = usual_time_fields(text, fields, widths) ? 7 : 0;
    for (std::size_t i = n ? text.size() : 0; i < text.size();) {
        if (text[i] == '-') {
            ++i;
            continue;
        }
        const std::size_t start = i;
        int value = 0;
        for (; i < text.size() && text[i] != '-'; ++i) {
            const bool digit = text[i] >= '0' && text[i] <= '9';
            value = digit && value >= 0 && i - start < 4 ? value * 10 + (text[i] - '0') : -1;
        }
        if (n < 8) {
            fields[n] = value;
            widths[n] = static_cast<unsigned>(i - start);
        }
        ++n;
    }
    // The fields that name the calendar time, not its fraction of a second:
    // checked before the constructor computes with them.
    const unsigned calendar = n == 4 ? 3 : std::min(n, 6u);
    for (unsigned i = 0; i < calendar; ++i)
        if (fields[i] < 0)
            throw refused();
    Timestamp t(0, 0);
    int64_t sec = INT64_MAX;
    if (n == 7 && fields[6] >= 0)
        sec = Convert::make_time(static_cast<unsigned>(fields[0]), static_cast<unsigned>(fields[1]),
                                 static_cast<unsigned>(fields[2]), static_cast<unsigned>(fields[3]),
                                 static_cast<unsigned>(fields[4]), static_cast<unsigned>(fields[5]))
                  .sec();
    const bool from_fields = sec >= INT32_MIN && sec <= INT32_MAX;
    if (from_fields) {
        static constexpr int32_t scale[5] = {1000000, 100000, 10000, 1000, 100};
        t = Timestamp(static_cast<int32_t>(sec), fields[6] * scale[widths[6]]);
    } else {
        t = Timestamp(std::string(text), "-");
    }
    bool real;
    if (n == 4) {
        real = fields[0] < 24 && fields[1] < 60 && fields[2] < 60;
    } else if (from_fields) {
        // The time computed from fields each within its range shows them
        // again; a field outside its range is carried into another one.
        using namespace std::chrono;
        real = year_month_day(year(fields[0]) / month(static_cast<unsigned>(fields[1])) /
                              day(static_cast<unsigned>(fields[2])))
                   .ok() &&
               fields[3] < 24 && fields[4] < 60 && fields[5] < 60;
    } else {
        struct tm c;
        Convert::gmtime(t.sec(), c);
        const int shown[6] = {c.tm_year + 1900, c.tm_mon + 1, c.tm_mday,
                              c.tm_hour,        c.tm_min,     c.tm_sec};
        real = true;
        for (unsigned i = 0; i < calendar; ++i)
            real = real && shown[i] == fields[i];
    }
    if (!real)
        throw refused();
    return t;
}

}  // namespace

Timestamp vehicle_text_time(const std::string& text) { return text_time(text); }

namespace {

// Hands each run of text between `sep` characters to `field`, runs of
// separators counting as one (ParseLine's join mode); returns the count.
template <typename Field>
unsigned joined_fields(std::string_view text, char sep, Field field)
{
    unsigned count = 0;
    for (std::size_t i = 0; i < text.size();) {
        if (text[i] == sep) {
            ++i;
            continue;
        }
        const std::size_t start = i;
        while (i < text.size() && text[i] != sep)
            ++i;
        field(count++, text.substr(start, i - start));
    }
    return count;
}

[[noreturn]] void bad_field() { throw std::invalid_argument("NTVD field"); }

unsigned unsigned_of(std::string_view text)
{
    unsigned value;
    if (!convert_text::to_unsigned(text, value))
        bad_field();
    return value;
}

int32_t int_of(std::string_view text)
{
    int32_t value;
    if (!convert_text::to_int32(text, value))
        bad_field();
    return value;
}

float float_of(std::string_view text)
{
    float value;
    if (!convert_text::to_float(text, value))
        bad_field();
    return value;
}

// The tab-separated fields of a line's core, taken in order.  A number field
// is read in the same pass that finds its end.
class Field_Cursor {
public:
    explicit Field_Cursor(std::string_view core)
        : begin_(core.data()), p_(core.data()), end_(core.data() + core.size()), field_(core.data())
    {
    }

    std::string_view text()
    {
        field_ = p_;
        if (at_end_) {
            missing_ = true;
            bad_field();
        }
        // Fields are short: a plain walk beats a library call per field.
        const char* const start = p_;
        const char* stop = p_;
        while (stop != end_ && *stop != '\t')
            ++stop;
        step_over(stop);
        return {start, static_cast<std::size_t>(stop - start)};
    }
    void skip() { text(); }
    unsigned count()
    {
        field_ = p_;
        // A count of up to nine digits cannot pass the limit of to_unsigned.
        uint64_t value = 0;
        const char* stop = p_;
        for (; !at_end_ && stop != end_ && *stop >= '0' && *stop <= '9' && stop - p_ < 9; ++stop)
            value = value * 10 + static_cast<unsigned>(*stop - '0');
        if (stop == p_ || (stop != end_ && *stop != '\t'))
            return unsigned_of(text());
        step_over(stop);
        return static_cast<unsigned>(value);
    }
    float number()
    {
        field_ = p_;
        double value;
        const char* const stop = at_end_ ? nullptr : convert_text::plain_decimal_prefix(p_, end_, value);
        if (!stop || (stop != end_ && *stop != '\t'))
            return float_of(text());
        step_over(stop);
        return static_cast<float>(value);
    }
    // No more fields than this are left: each but the last ends in a tab.
    uint64_t most_left() const { return at_end_ ? 0 : static_cast<uint64_t>(end_ - p_) + 1; }
    bool at_end() const { return at_end_; }
    // The line's fields, and the 1-based place of the one read last.
    std::size_t fields() const { return static_cast<std::size_t>(std::count(begin_, end_, '\t')) + 1; }
    std::size_t place() const { return static_cast<std::size_t>(std::count(begin_, field_, '\t')) + 1; }

    // Why the line did not read, for the reader's error: a count that does
    // not fit the line says so itself; otherwise the field read last, as
    // found or as missing.
    std::string failure(const std::exception& e) const
    {
        if (missing_)
            return "field " + std::to_string(fields() + 1) + " missing, the line ends after field " +
                   std::to_string(fields());
        if (dynamic_cast<const std::out_of_range*>(&e))
            return e.what();
        const char* stop = field_;
        while (stop != end_ && *stop != '\t')
            ++stop;
        std::string found(field_, static_cast<std::size_t>(stop - field_));
        if (found.size() > 40)
            found = found.substr(0, 40) + "...";
        return "field " + std::to_string(place()) + " is '" + found + "'";
    }

private:
    // Past the field that ends at `stop`, the end of the text or a tab.
    void step_over(const char* stop)
    {
        at_end_ = stop == end_;
        p_ = at_end_ ? end_ : stop + 1;
    }

    const char* const begin_;
    const char* p_;
    const char* const end_;
    const char* field_;
    bool at_end_ = false;
    bool missing_ = false;
};

// What a read keeps from line to line: the blank axle every axle is copied
// from, and the last event time with its transform (the vehicles of one
// event follow each other and share it; the transform is a triple-DES
// block).
struct Ntvd_Line_Reader {
    TVX_Axle blank_axle;
    Timestamp event{0, 0};
    Timestamp event_transformed{0, 0};
    bool have_event = false;

    Timestamp transformed(const Timestamp& e)
    {
        if (!have_event || e != event) {
            event_transformed = is_no_event_time(e) ? Timestamp(0, 0) : encrypt_timestamp(e);
            event = e;
            have_event = true;
        }
        return event_transformed;
    }
};

// Fills a new vehicle from the core of one line, field by field, so that no
// field is copied that is not kept.
void read_ntvd_fields(Field_Cursor& f, Ntvd_Line_Reader& reader, TVX_Vehicle& v)
{
    v.ts = text_time(f.text());

    // Seconds, then a number of milliseconds: "3.5" is 3 s and 5 ms.
    Timestamp event = v.ts;
    std::string_view offset[2];
    const auto keep_two = [&offset](unsigned k, std::string_view text) {
        if (k < 2)
            offset[k] = text;
    };
    if (joined_fields(f.text(), '.', keep_two) == 2) {
        const int64_t ms = int_of(offset[1]);
        const int64_t sec = int_of(offset[0]) + ms / 1000;
        if (sec < INT32_MIN || sec > INT32_MAX)
            throw std::out_of_range("field 2, the event offset, is out of range");
        event -= Timestamp(static_cast<int32_t>(sec), static_cast<int32_t>(ms % 1000 * 1000));
    }
    v.event_ts = reader.transformed(event);

    v.site = f.text();
    const std::string_view trace = f.text();
    v.trace.clear();
    if (trace != "sess")
        joined_fields(trace, ',', [&v](unsigned, std::string_view text) { v.trace.insert(unsigned_of(text)); });
    // Commas alone hold no number: the same as an empty field.
    if (v.trace.empty())
        v.trace = {0};

    uint32_t flags;
    if (!convert_text::to_hex32(f.text(), flags))
        bad_field();
    v.flags = flags;
    v.lane = static_cast<int32_t>(f.count() - 1u);
    v.set_velocity(f.number(), 0);
    const uint64_t n = f.count();
    v.subclass = f.count();
    v.axle_groups = f.text();

    // Every later field sits at a place counted from n: the gross weight, n
    // weights, the wheelbase, n - 1 spacings, T, "1", the rcs value and the
    // strip count m, then m strips and nothing more.  A line whose fields do
    // not fit n and m was written from a vehicle whose spacings did not match
    // its axles and would read from the wrong columns.
    if (n == 0 || f.most_left() < 2 * n + 5)
        throw std::out_of_range("field 8 gives " + std::to_string(n) + " axles, which need at least " +
                                std::to_string(2 * n + 15) + " fields; the line has " +
                                std::to_string(f.fields()));
    f.skip();
    v.axles.assign(n, reader.blank_axle);
    for (TVX_Axle& a : v.axles)
        a.corrected_weight = f.number();
    f.skip();
    v.spacings.reserve(n - 1);
    for (uint64_t i = 1; i < n; ++i)
        v.spacings.push_back(f.number());
    v.T = f.number();
    f.skip();
    const float share = f.number() / static_cast<float>(n);
    for (TVX_Axle& a : v.axles)
        a.rcs = share;
    const uint64_t m = f.count();
    const std::size_t strip_count_place = f.place();
    const auto strips_misfit = [&] {
        return std::out_of_range("field " + std::to_string(strip_count_place) + " gives " + std::to_string(m) +
                                 " strips, which need " + std::to_string(2 * n + 15 + m) +
                                 " fields; the line has " + std::to_string(f.fields()));
    };
    if (f.most_left() < m)
        throw strips_misfit();
    v.strips.reserve(m);
    for (uint64_t i = 0; i < m; ++i)
        v.strips.push_back(f.number());
    if (!f.at_end())
        throw strips_misfit();
}

void parse_ntvd_line(std::string_view core, Ntvd_Line_Reader& reader, TVX_Vehicle& v)
{
    Field_Cursor f(core);
    try {
        read_ntvd_fields(f, reader, v);
    } catch (const std::exception& e) {
        throw std::invalid_argument(f.failure(e));
    }
}

}  // namespace

TVX_NTVD::TVX_NTVD(const std::vector<std::string>& lines, std::vector<TVX_Vehicle>& out)
{
    parse_lines(lines, out);
}

bool TVX_NTVD::marshal(ACE_OutputCDR& cdr) const
{
    ::marshal(cdr, vehicles_);
    return ::marshal(cdr, file_);
}

void TVX_NTVD::demarshal(ACE_InputCDR& cdr, const unsigned& version, const bool&)
{
    if (version > last_line_version) {
        ::demarshal(cdr, vehicles_, version);
    } else {
        std::vector<std::string> lines;
        ::demarshal(cdr, lines, version);
        std::vector<TVX_Vehicle> parsed;
        parse_lines(lines, parsed);
        vehicles_ = std::move(parsed);
    }
    ::demarshal(cdr, file_, version);
}

std::string TVX_NTVD::file_name() const
{
    return file_.empty() ? TVX_Object::file_name() : file_;
}

void TVX_NTVD::set_file_name(const std::string& name)
{
    file_ = Convert::strip_extension(name) + "." + static_class_name();
}

std::vector<std::string> TVX_NTVD::object_lines() const
{
    return one_line_each(vehicles_, ntvd_line);
}

void TVX_NTVD::object_lines(const std::vector<std::string>& lines)
{
    parse_lines(lines, vehicles_);
}

std::vector<std::string> TVX_NTVD::veh_lines() const
{
    return one_line_each(vehicles_, veh_line);
}

std::string TVX_NTVD::ntvd_line(const TVX_Vehicle& vehicle)
{
    return ::ntvd_line(vehicle);
}

std::string TVX_NTVD::xml_line(const TVX_Vehicle& vehicle, const std::string& application)
{
    return ::xml_line(vehicle, application);
}

void TVX_NTVD::append_line(std::string& text, const TVX_Vehicle& vehicle, bool xml, const std::string& application)
{
    // A vehicle that cannot be written leaves nothing of its line behind.
    const std::size_t before = text.size();
    try {
        if (xml)
            ::append_xml_line(text, vehicle, application);
        else
            ::append_ntvd_line(text, vehicle);
    } catch (...) {
        text.resize(before);
        throw;
    }
    text += '\n';
}

std::vector<std::string> TVX_NTVD::xml_header(const std::string& site)
{
    // The file reader refuses a file without a site name.
    if (site.empty())
        throw std::invalid_argument(
            "static std::vector<std::string> TVX_NTVD::xml_header(const std::string&), empty "
            "site name");
    return {"<?xml version=\"1.0\" ?>", "<tvd version=\"1\">", "  <site>",
            "    <name>" + xml_text(site) + "</name>", "    <vehicles>"};
}

std::vector<std::string> TVX_NTVD::xml_footer()
{
    return {"    </vehicles>", "  </site>", "</tvd>"};
}

std::vector<std::string> TVX_NTVD::xml_lines(const std::string& application) const
{
    return one_line_each(vehicles_,
                         [&application](const TVX_Vehicle& v) { return xml_line(v, application); });
}

namespace {

// Every line `each` gives (each(line) calls line(view) for them in order)
// read into a vehicle made by `place`.
template <class Each>
void parse_each_line(const Each& each, const std::function<TVX_Vehicle&(const TVX_Vehicle& blank)>& place)
{
    Ntvd_Line_Reader reader;
    std::string_view core;
    // Every vehicle and axle starts as a copy of a blank one made for this
    // read: a new object reads the clock, twice a line.
    const TVX_Vehicle blank;
    std::size_t number = 0;
    each([&](std::string_view line) {
        ++number;
        if (!line_core(line, core))
            return;
        // The caller's failure to make room is its own, not the line's.
        TVX_Vehicle& v = place(blank);
        try {
            parse_ntvd_line(core, reader, v);
        } catch (const std::exception&) {
            // The line's number is the message; why it did not read rides
            // along as the nested exception.
            std::throw_with_nested(file_error("line " + std::to_string(number)));
        }
    });
}

// Appends the vehicles `each` gives lines of, `lines` at the most; all or
// nothing.
template <class Each>
void parse_into(const Each& each, std::size_t lines, std::vector<TVX_Vehicle>& vehicles)
{
    // Each vehicle is built where it will stay; a line that does not read
    // takes back every vehicle this call appended.
    const std::size_t before = vehicles.size();
    vehicles.reserve(before + lines);
    try {
        parse_each_line(each, [&vehicles](const TVX_Vehicle& blank) -> TVX_Vehicle& {
            return vehicles.emplace_back(blank);
        });
    } catch (...) {
        vehicles.erase(vehicles.begin() + static_cast<std::ptrdiff_t>(before), vehicles.end());
        throw;
    }
}

// The `each` of the lines of a list.
auto each_of(const std::vector<std::string>& lines)
{
    return [&lines](const auto& line) {
        for (const std::string& l : lines)
            line(l);
    };
}

// The `each` of the lines of a whole file's text.
auto each_line_of(std::string_view text)
{
    return [text](const auto& line) { for_each_file_line(text, line); };
}

}  // namespace

void TVX_NTVD::parse_lines(const std::vector<std::string>& lines,
                           std::vector<TVX_Vehicle>& vehicles)
{
    parse_into(each_of(lines), lines.size(), vehicles);
}

void TVX_NTVD::parse_lines(const std::vector<std::string>& lines,
                           const std::function<TVX_Vehicle&(const TVX_Vehicle& blank)>& place)
{
    parse_each_line(each_of(lines), place);
}

void TVX_NTVD::parse_text(std::string_view text, std::vector<TVX_Vehicle>& vehicles)
{
    const std::size_t lines = static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')) + 1;
    parse_into(each_line_of(text), lines, vehicles);
}

void TVX_NTVD::parse_text(std::string_view text,
                          const std::function<TVX_Vehicle&(const TVX_Vehicle& blank)>& place)
{
    parse_each_line(each_line_of(text), place);
}

std::size_t TVX_NTVD::text_vehicles(std::string_view text)
{
    std::size_t count = 0;
    std::string_view core;
    for_each_file_line(text, [&](std::string_view line) { count += line_core(line, core); });
    return count;
}

TVX_Vehicle& TVX_NTVD::add(const TVX_Vehicle& vehicle, const TVX_Event* event)
{
    TVX_Vehicle& stored = vehicles_.emplace_back(vehicle);
    if (event) {
        stored.event_ts = event->timestamp().round_to_msec();
        stored.set_tz_bias(event->acq_data.tz_bias());
    }
    return stored;
}

int TVX_NTVD::add_ntvd_by_day(TVX_TVU& unit, const std::vector<const TVX_Vehicle*>& vehicles,
                              const TVX_Event* event)
{
    std::map<std::string, std::unique_ptr<TVX_NTVD>> days;
    for (const TVX_Vehicle* vehicle : vehicles) {
        const std::string day = vehicle->ts.date("-");
        std::unique_ptr<TVX_NTVD>& ntvd = days[day];
        if (!ntvd)
            ntvd = std::make_unique<TVX_NTVD>();
        ntvd->add(*vehicle, event);
        ntvd->set_file_name(day + "-00-00-00-000");
    }
    for (auto& [day, ntvd] : days)
        unit["ntvd"].push_back(ntvd.release());
    return 0;
}

int TVX_NTVD::add_ntvd(TVX_TVU& unit, const std::vector<TVX_Vehicle>& vehicles,
                       const TVX_Event* event, const bool& write_light,
                       const std::function<bool(const TVX_Vehicle&)>& keep)
{
    constexpr unsigned heavy_subclass = 30;
    std::vector<const TVX_Vehicle*> chosen;
    for (const TVX_Vehicle& vehicle : vehicles) {
        if (!write_light && vehicle.subclass < heavy_subclass)
            continue;
        if (keep && !keep(vehicle))
            continue;
        chosen.push_back(&vehicle);
    }
    return add_ntvd_by_day(unit, chosen, event);
}

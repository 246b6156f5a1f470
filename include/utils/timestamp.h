#ifndef TVX_UTILS_TIMESTAMP_H
#define TVX_UTILS_TIMESTAMP_H

#include <cstdint>
#include <string>

#include <ace/Time_Value.h>

class ACE_OutputCDR;
class ACE_InputCDR;

// Local wall-clock time stored as if it were UTC, so that a timestamp taken on
// site prints as the site's clock showed it.  Ordered at millisecond
// resolution: two timestamps within one millisecond are equivalent.
class Timestamp {
public:
    Timestamp();  // Timestamp::now()
    Timestamp(const int32_t& seconds, const int32_t& microseconds)
        : sec_(seconds), usec_(microseconds) {}
    Timestamp(const ACE_Time_Value& tv)
        : sec_(static_cast<int32_t>(tv.sec())), usec_(static_cast<int32_t>(tv.usec())) {}
    explicit Timestamp(const double& seconds);
    Timestamp(const std::string& time, const std::string& separators);

    operator ACE_Time_Value() const { return ACE_Time_Value(sec_, usec_); }
    double to_double() const;

    static Timestamp now();
    // UTC minus local time in seconds, daylight saving included while in force.
    static int32_t tzbias();

    int32_t sec() const { return sec_; }
    int32_t usec() const { return usec_; }

    std::string date(const std::string& sep) const;
    std::string time(const std::string& sep, const bool& with_ms = false,
                     const std::string& msep = "-") const;
    std::string to_string(const std::string& sep, const bool& with_ms) const;
    // to_string(sep, with_ms) appended to `out`: a caller writing many times
    // makes no string for each.
    void append_to(std::string& out, const std::string& sep, const bool& with_ms) const;
    std::string to_string(const std::string& date_sep, const std::string& date_time_sep,
                          const std::string& time_sep, const bool& with_ms,
                          const std::string& msep) const;
    std::string year_str(const bool& two_digits = false) const;
    std::string month_str(const bool& zero_based = false) const;
    std::string day_str() const;
    std::string hour_str() const;
    std::string minute_str() const;
    std::string second_str() const;
    std::string msec_str() const;

    int year() const;
    int month() const;    // 0 to 11
    int day() const;      // 1 to 31
    int weekday() const;  // 0 = Sunday
    int hour() const;
    int minute() const;
    int second() const;
    int32_t msec() const { return usec_ / 1000; }

    // Milliseconds since the epoch after normalising: the ordering key.
    int64_t msec_key() const;
    bool operator<(const Timestamp& other) const { return msec_key() < other.msec_key(); }
    bool operator>(const Timestamp& other) const { return other < *this; }
    bool operator<=(const Timestamp& other) const { return !(other < *this); }
    bool operator>=(const Timestamp& other) const { return !(*this < other); }
    // Exact field equality (not the millisecond equivalence of operator<):
    // an event's time is matched with same_millisecond.
    bool operator==(const Timestamp& other) const
    {
        return sec_ == other.sec_ && usec_ == other.usec_;
    }
    bool operator!=(const Timestamp& other) const { return !(*this == other); }

    Timestamp operator-(const Timestamp& other) const;
    Timestamp& operator-=(const Timestamp& other);
    Timestamp operator+(const Timestamp& other) const;
    Timestamp& operator+=(const Timestamp& other);
    Timestamp round_to_msec() const { return Timestamp(sec_, (usec_ / 1000) * 1000); }

    bool marshal(ACE_OutputCDR& cdr) const;
    bool demarshal(ACE_InputCDR& cdr);
    bool demarshal(ACE_InputCDR& cdr, const unsigned& version);

private:
    struct tm breakdown() const;

    int32_t sec_;
    int32_t usec_;
};

// Whether the two fall in one millisecond, the equivalence operator< orders
// by.  The comparison for a time that can be an event's: a vehicle file
// names its event to the millisecond, while a loaded event keeps its first
// sample's microseconds.
inline bool same_millisecond(const Timestamp& a, const Timestamp& b) { return a.msec_key() == b.msec_key(); }

#endif

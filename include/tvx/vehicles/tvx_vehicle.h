#ifndef TVX_TVX_VEHICLE_H
#define TVX_TVX_VEHICLE_H

// One road vehicle that crossed the bridge, and its axles.  Inside an event an
// axle's time is a sample position of the event's acquired data and its
// velocity is in metres per sample; vehicles read from text files carry
// spacings but neither.

#include <algorithm>
#include <cstddef>
#include <compare>
#include <cstdint>
#include <initializer_list>
#include <iterator>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <boost/container/flat_set.hpp>
#include <boost/container/small_vector.hpp>

#include "tvx/objects/tvx_object.h"
#include "utils/timestamp.h"

class TVX_Vehicle_Classes;
namespace tinyxml2 {
class XMLElement;
}  // namespace tinyxml2

class TVX_Axle final : public TVX_Object_Class<TVX_Axle, TVX_Object> {
public:
    TVX_Axle() = default;
    // The file readers know only the weight and the rcs share.
    TVX_Axle(const float& corrected_weight, const float& rcs)
        : corrected_weight(corrected_weight), rcs(rcs) {}

    static std::string static_class_name() { return "axle"; }
    bool marshal(ACE_OutputCDR& cdr) const override;
    void demarshal(ACE_InputCDR& cdr, const unsigned& version, const bool& partial) override;

    bool operator==(const TVX_Axle& other) const;
    // The sample position at which the axle crossed the reference line.
    float reference_position() const;

    float time = 0;              // samples
    float offset = 0;            // m
    float velocity = 0;          // m per sample
    float basic_weight = 0;      // kN, before correction
    float corrected_weight = 0;  // kN
    float rcs = 0;               // share of the vehicle's rcs value
};

// The zero-based axle indexes of one axle group, which are consecutive:
// [front, back].  Compares equal to the set of the same indexes.
class TVX_Axle_Range {
public:
    class const_iterator {
    public:
        using iterator_category = std::forward_iterator_tag;
        using value_type = unsigned;
        using difference_type = std::ptrdiff_t;
        using pointer = const unsigned*;
        using reference = unsigned;
        const_iterator() = default;
        explicit const_iterator(unsigned at) : at_(at) {}
        unsigned operator*() const { return at_; }
        const_iterator& operator++() { return ++at_, *this; }
        const_iterator operator++(int) { return const_iterator(at_++); }
        bool operator==(const const_iterator&) const = default;

    private:
        unsigned at_ = 0;
    };
    using iterator = const_iterator;
    using value_type = unsigned;
    using size_type = std::size_t;

    TVX_Axle_Range() = default;
    // The indexes from `first` up to, not including, `end`.
    TVX_Axle_Range(const unsigned& first, const unsigned& end) : first_(first), end_(end < first ? first : end) {}

    const_iterator begin() const { return const_iterator(first_); }
    const_iterator end() const { return const_iterator(end_); }
    std::size_t size() const { return end_ - first_; }
    bool empty() const { return first_ == end_; }
    std::size_t count(const unsigned& axle) const { return axle >= first_ && axle < end_; }
    std::set<unsigned> to_set() const { return std::set<unsigned>(begin(), end()); }

    // Empty ranges are equal wherever they lie, as empty sets are.
    friend bool operator==(const TVX_Axle_Range& a, const TVX_Axle_Range& b)
    {
        return a.size() == b.size() && (a.empty() || a.first_ == b.first_);
    }
    friend bool operator==(const TVX_Axle_Range& a, const std::set<unsigned>& b)
    {
        return a.size() == b.size() && (a.empty() || (*b.begin() == a.first_ && *b.rbegin() == a.end_ - 1));
    }

private:
    unsigned first_ = 0, end_ = 0;
};

// Per axle group: the zero-based axle indexes and the sum of their corrected
// weights.  Derived data: a copy starts empty and copy assignment keeps the
// target's own entries, while a move carries them along with their vehicle.
// Room in place for four groups: a car has two, most trucks three or four.
class TVX_Group_Cache : public boost::container::small_vector<std::pair<TVX_Axle_Range, float>, 4> {
public:
    TVX_Group_Cache() = default;
    TVX_Group_Cache(const TVX_Group_Cache&) noexcept : small_vector() {}
    TVX_Group_Cache(TVX_Group_Cache&&) noexcept = default;
    TVX_Group_Cache& operator=(const TVX_Group_Cache&) noexcept { return *this; }
    TVX_Group_Cache& operator=(TVX_Group_Cache&&) noexcept = default;
};

// A short sequence of a vehicle, with room in the vehicle itself for that
// of most vehicles: a site holds millions of vehicles, and a heap block for
// each sequence of each one cost more in malloc and page faults than the
// reading of its values.  A longer one moves to the heap as a vector would.
// It takes and compares with a std::vector of its elements, as the member
// it replaces did.
template <typename T, std::size_t N>
class TVX_Sequence : public boost::container::small_vector<T, N> {
    using Base = boost::container::small_vector<T, N>;

public:
    using Base::Base;
    TVX_Sequence() = default;
    TVX_Sequence(const std::vector<T>& values) : Base(values.begin(), values.end()) {}
    TVX_Sequence& operator=(const std::vector<T>& values)
    {
        this->assign(values.begin(), values.end());
        return *this;
    }
    TVX_Sequence& operator=(std::initializer_list<T> values)
    {
        this->assign(values.begin(), values.end());
        return *this;
    }
    friend bool operator==(const TVX_Sequence& a, const std::vector<T>& b)
    {
        return std::equal(a.begin(), a.end(), b.begin(), b.end());
    }
};

// The stage numbers a vehicle went through, ascending, each once.  Nearly
// every vehicle has one or two ("live", and the stage that changed it),
// kept in the vehicle itself.  It takes and compares with a std::set, as
// the member it replaces did.
class TVX_Trace : public boost::container::small_flat_set<unsigned, 2> {
    using Base = boost::container::small_flat_set<unsigned, 2>;

public:
    using Base::Base;
    TVX_Trace() = default;
    TVX_Trace(const std::set<unsigned>& numbers)
        : Base(boost::container::ordered_unique_range, numbers.begin(), numbers.end())
    {
    }
    TVX_Trace& operator=(const std::set<unsigned>& numbers)
    {
        return *this = TVX_Trace(numbers);
    }
    TVX_Trace& operator=(std::initializer_list<unsigned> numbers)
    {
        return *this = TVX_Trace(numbers);
    }
    friend bool operator==(const TVX_Trace& a, const std::set<unsigned>& b)
    {
        return std::equal(a.begin(), a.end(), b.begin(), b.end());
    }
};

// Capacities from the traffic, 2 to 9 axles a vehicle: the spacings of up to
// seven axles, a few strips, the six temperatures, each 24 bytes or less in
// place.  Axles stay one block of their exact count: at 48 bytes an axle,
// room in place for a truck's axles would cost every car more than the block
// costs a truck.
using TVX_Axles = std::vector<TVX_Axle>;
using TVX_Spacings = TVX_Sequence<float, 6>;
using TVX_Strips = TVX_Sequence<float, 4>;
using TVX_Temps = TVX_Sequence<float, 6>;

// A vehicle's identity wherever vehicles are kept in order or looked up:
// its time to the millisecond, then its lane.
struct TVX_Vehicle_Key {
    int64_t ms = 0;
    int32_t lane = 0;
    auto operator<=>(const TVX_Vehicle_Key&) const = default;
};

class TVX_Vehicle : public TVX_Object_Class<TVX_Vehicle, TVX_Object> {
public:
    // Flag bits of `flags`.
    static constexpr uint32_t FLAG_MP = 0x00000001;
    static constexpr uint32_t FLAG_NEG = 0x00000080;
    static constexpr uint32_t FLAG_RECLASSIFIED = 0x00000200;
    static constexpr uint32_t FLAG_CMP = 0x00000800;
    static constexpr uint32_t FLAG_RCN = 0x00008000;
    static constexpr uint32_t FLAG_CF_CORE = 0x00020000;
    static constexpr uint32_t FLAG_CF_UNDONE = 0x00040000;
    static constexpr uint32_t FLAG_AXLES_EDITED = 0x00080000;
    static constexpr uint32_t FLAG_FIRST_AXLE_CHANGED = 0x00100000;
    static constexpr uint32_t FLAG_USER_CHANGED = 0x00200000;
    static constexpr uint32_t FLAG_AXLE_GROUP_OVERLOAD = 0x00400000;
    static constexpr uint32_t FLAG_GVW_OVERLOAD = 0x00800000;
    static constexpr uint32_t FLAG_M1WEIGH = 0x01000000;
    static constexpr uint32_t FLAG_DISREGARD = 0x02000000;
    // A vehicle an edit took away, written (disregarded too) in a change
    // file so that the stage's older files do not bring it back.
    static constexpr uint32_t FLAG_REMOVED = 0x10000000;
    static constexpr uint32_t FLAG_FIX = 0x20000000;
    static constexpr uint32_t FLAG_G = 0x40000000;
    static constexpr uint32_t FLAG_O = 0x80000000;

    // Answer of axle_group_of for an axle outside every group.
    static constexpr unsigned NO_GROUP = 0x7fffffff;

    TVX_Vehicle();
    // From a "vehicle" element of a vehicle XML file and the file's site
    // name and version; with `transform` the "ets" text is stored through
    // encrypt_timestamp.  A missing or empty required element throws
    // std::runtime_error naming its tag; bad numbers throw the conversion's
    // std::invalid_argument.
    TVX_Vehicle(const tinyxml2::XMLElement& vehicle, const std::string& site,
                const unsigned& version, const bool& transform);

    static std::string static_class_name() { return "vehicle"; }
    bool marshal(ACE_OutputCDR& cdr) const override;
    void demarshal(ACE_InputCDR& cdr, const unsigned& version, const bool& partial) override;
    std::string file_name() const override;
    virtual std::string event_file_name() const;

    TVX_Vehicle_Key key() const { return {ts.msec_key(), lane}; }
    // The order of every vehicle set: by key.
    bool operator<(const TVX_Vehicle& other) const { return key() < other.key(); }
    static bool less(const TVX_Vehicle& a, const TVX_Vehicle& b) { return a < b; }
    // Same lane and equal axles; the time takes no part.
    bool operator==(const TVX_Vehicle& other) const;

    float velocity() const { return v; }
    // A rate of 0 (text files, axle pulses) leaves the axle velocities 0.
    void set_velocity(const float& velocity, const unsigned& rate);
    float gvw() const;
    float rcs_sum() const;
    float wheelbase() const;
    std::vector<float> axle_weights() const;
    void spread_over_axles(const float& value);
    Timestamp event_timestamp() const { return event_ts; }
    int32_t tz_bias() const { return tz_bias_; }
    void set_tz_bias(const int32_t& bias) { tz_bias_ = bias; }

    // One axle count per character of an axle-group string.
    static std::vector<unsigned> axle_group_sizes(const std::string& groups);
    // The axle count of one character of it ('1'..'9', 'A' = 10, ...).
    static unsigned axle_group_size(const char& c);
    // Index of the group of `axle_groups` holding the axle, NO_GROUP if none.
    unsigned axle_group_of(const unsigned& axle) const;

    // Spacings from the axle times and velocities, then class and category.
    void classify(const TVX_Vehicle_Classes& classes);
    void assign_class(const TVX_Vehicle_Classes& classes);
    void assign_category(const TVX_Vehicle_Classes& classes);
    // Rebuilds and returns `group_cache`; axles outside every group are left
    // out.
    const TVX_Group_Cache& group_weights();

    // Cut after the zero-based axle; rate is the event's sampling rate (Hz).
    std::pair<TVX_Vehicle, TVX_Vehicle> split(const unsigned& axle,
                                              const TVX_Vehicle_Classes& classes,
                                              const unsigned& rate) const;
    // `second`'s axles appended to `first`'s.
    static TVX_Vehicle join(const TVX_Vehicle& first, const TVX_Vehicle& second,
                            const TVX_Vehicle_Classes& classes, const unsigned& rate);

    // What every walk over a site's vehicles reads (the list, the open's
    // regrouping, the traffic graph) comes first: a walk over millions of
    // vehicles costs the cache lines it touches in each.
    Timestamp ts{0, 0};
    uint32_t subclass = 140;
    int32_t lane = 139;                 // zero-based
    uint32_t flags = 0;
    float T = -273;                     // deg C, -273 none
    float v = 0;                        // m/s, signed
    uint32_t change_state = 0;          // 0 unchanged, 1 changed, 2 saved; not stored
    TVX_Axles axles;
    std::string axle_groups;
    TVX_Spacings spacings;              // m, one fewer than axles
    TVX_Group_Cache group_cache;        // not stored
    TVX_Trace trace;                    // stage numbers, 0 = "live"
    std::string opapp;
    Timestamp event_ts{0, 0};           // 0 = none
    std::string site = "NONE";
    TVX_Strips strips;
    uint32_t category = 6;
    std::string axle_configuration;
    float prepend = 0;                  // m
    float append = 0;                   // m
    std::string opmodule;
    TVX_Temps temps = TVX_Temps(6, -273.0f);
    uint32_t Tidx = 0;
    // Axle-index set, then (limit, excess) in kN; valid with the group
    // overload flag.
    std::set<std::pair<std::set<unsigned>, std::pair<float, float>>> group_overloads;
    std::pair<float, float> gvw_overload{0.0f, 0.0f};  // (limit, excess), kN
    std::vector<std::string> extra_lines;
    float acf = 0;
    float daf = 0;

private:
    int32_t tz_bias_ = 86400;           // s, 86400 = not set
};

#endif

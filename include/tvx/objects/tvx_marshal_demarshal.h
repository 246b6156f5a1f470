#ifndef TVX_TVX_MARSHAL_DEMARSHAL_H
#define TVX_TVX_MARSHAL_DEMARSHAL_H

// The marshalling conventions of every payload: little-endian CDR, values
// aligned to their size from the first byte of the stream, strings as a 32-bit
// length and raw bytes, containers as a 32-bit count and the elements.
//
// Readers never allocate more than the stream can hold: a count above the
// limit is refused, and a count of fixed-size elements larger than the bytes
// left marks the stream bad instead of allocating.

#include <concepts>
#include <cstdint>
#include <iterator>
#include <map>
#include <set>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include <boost/container/container_fwd.hpp>

#include <ace/CDR_Stream.h>
#include <ace/Time_Value.h>

#include "utils/timestamp.h"

class TVX_Object;

namespace tvx_cdr {

// Longest string or largest container count a reader accepts.
constexpr ACE_CDR::ULong max_length = 16777216u;

[[noreturn]] void throw_length_exceeded();  // "Demarshalled length exceeds limit"
[[noreturn]] void throw_invalid_block();    // "Invalid ACE_Message_Block contents"

// Marks the stream bad without reading, as a read past its end would.
void fail(ACE_InputCDR& cdr);

// Reads a container count: the stream must be good afterwards and the count
// within the limit.
ACE_CDR::ULong read_count(ACE_InputCDR& cdr);

template <typename T>
concept Primitive = std::same_as<T, char> || std::same_as<T, int16_t> ||
                    std::same_as<T, int32_t> || std::same_as<T, uint32_t> ||
                    std::same_as<T, float> || std::same_as<T, double> ||
                    std::same_as<T, uint64_t> || std::same_as<T, int64_t>;

template <typename T>
concept Object = std::derived_from<T, TVX_Object>;

}  // namespace tvx_cdr

// Output stream with the system's settings: little-endian, CDR 1.2,
// memory-copy threshold 256 bytes.  Its buffers come from `buffer_allocator`
// (ACE's default when null) zero-filled, so alignment padding is always 0.
class TVX_OutputCDR : public ACE_OutputCDR {
public:
    explicit TVX_OutputCDR(size_t size = 0, ACE_Allocator* buffer_allocator = nullptr);
};

// Input stream whose offsets count from the first byte of the data.  Data
// that starts on an 8-byte boundary is read in place, without a copy, and must
// outlive the stream; other data is copied to an aligned buffer.
class TVX_InputCDR : public ACE_InputCDR {
public:
    TVX_InputCDR(const char* data, size_t len);
    // Reads the contents of an output stream (which must outlive it).
    explicit TVX_InputCDR(const ACE_OutputCDR& out);
    // Reads a message block like the data above; a chain is copied whole.
    explicit TVX_InputCDR(const ACE_Message_Block* mb);
};

// --- writers ---------------------------------------------------------------

bool marshal(ACE_OutputCDR& cdr, const bool& value);
bool marshal(ACE_OutputCDR& cdr, const char& value);
bool marshal(ACE_OutputCDR& cdr, const int16_t& value);
bool marshal(ACE_OutputCDR& cdr, const int32_t& value);
bool marshal(ACE_OutputCDR& cdr, const uint32_t& value);
bool marshal(ACE_OutputCDR& cdr, const int64_t& value);
bool marshal(ACE_OutputCDR& cdr, const uint64_t& value);
bool marshal(ACE_OutputCDR& cdr, const float& value);
bool marshal(ACE_OutputCDR& cdr, const double& value);
bool marshal(ACE_OutputCDR& cdr, const std::string& value);
bool marshal(ACE_OutputCDR& cdr, const ACE_Time_Value& value);
bool marshal(ACE_OutputCDR& cdr, const Timestamp& value);
bool marshal(ACE_OutputCDR& cdr, const char* value) = delete;  // would bind to bool

template <tvx_cdr::Object T>
bool marshal(ACE_OutputCDR& cdr, const T& value);

template <typename A, typename B>
bool marshal(ACE_OutputCDR& cdr, const std::pair<A, B>& value);
template <typename T>
bool marshal(ACE_OutputCDR& cdr, const std::vector<T>& value);
// The same bytes as a std::vector of the same elements.
template <typename T, std::size_t N, typename A, typename O>
bool marshal(ACE_OutputCDR& cdr, const boost::container::small_vector<T, N, A, O>& value);
template <typename T, typename C>
bool marshal(ACE_OutputCDR& cdr, const std::set<T, C>& value);
template <typename T, typename C>
bool marshal(ACE_OutputCDR& cdr, const std::multiset<T, C>& value);
// The same bytes as a std::set of the same elements.
template <typename T, typename C, typename S>
bool marshal(ACE_OutputCDR& cdr, const boost::container::flat_set<T, C, S>& value);
template <typename K, typename V, typename C>
bool marshal(ACE_OutputCDR& cdr, const std::map<K, V, C>& value);

// --- readers ---------------------------------------------------------------
// The version is the writer's marshalling version; only objects use it.

bool demarshal(ACE_InputCDR& cdr, bool& value, const unsigned& version = 50);
bool demarshal(ACE_InputCDR& cdr, char& value, const unsigned& version = 50);
bool demarshal(ACE_InputCDR& cdr, int16_t& value, const unsigned& version = 50);
bool demarshal(ACE_InputCDR& cdr, int32_t& value, const unsigned& version = 50);
bool demarshal(ACE_InputCDR& cdr, uint32_t& value, const unsigned& version = 50);
bool demarshal(ACE_InputCDR& cdr, int64_t& value, const unsigned& version = 50);
bool demarshal(ACE_InputCDR& cdr, uint64_t& value, const unsigned& version = 50);
bool demarshal(ACE_InputCDR& cdr, float& value, const unsigned& version = 50);
bool demarshal(ACE_InputCDR& cdr, double& value, const unsigned& version = 50);
bool demarshal(ACE_InputCDR& cdr, std::string& value, const unsigned& version = 50);
bool demarshal(ACE_InputCDR& cdr, ACE_Time_Value& value, const unsigned& version = 50);
bool demarshal(ACE_InputCDR& cdr, Timestamp& value, const unsigned& version = 50);

template <tvx_cdr::Object T>
bool demarshal(ACE_InputCDR& cdr, T& value, const unsigned& version = 50);

template <typename A, typename B>
bool demarshal(ACE_InputCDR& cdr, std::pair<A, B>& value, const unsigned& version = 50);
template <typename T>
bool demarshal(ACE_InputCDR& cdr, std::vector<T>& value, const unsigned& version = 50);
template <typename T, std::size_t N, typename A, typename O>
bool demarshal(ACE_InputCDR& cdr, boost::container::small_vector<T, N, A, O>& value,
               const unsigned& version = 50);
template <typename T, typename C>
bool demarshal(ACE_InputCDR& cdr, std::set<T, C>& value, const unsigned& version = 50);
template <typename T, typename C>
bool demarshal(ACE_InputCDR& cdr, std::multiset<T, C>& value, const unsigned& version = 50);
template <typename T, typename C, typename S>
bool demarshal(ACE_InputCDR& cdr, boost::container::flat_set<T, C, S>& value, const unsigned& version = 50);
template <typename K, typename V, typename C>
bool demarshal(ACE_InputCDR& cdr, std::map<K, V, C>& value, const unsigned& version = 50);

// --- template bodies -------------------------------------------------------

namespace tvx_cdr {

template <Primitive T>
bool write_array(ACE_OutputCDR& cdr, const T* data, ACE_CDR::ULong n)
{
    if constexpr (std::same_as<T, char>)
        return cdr.write_char_array(data, n);
    else if constexpr (std::same_as<T, int16_t>)
        return cdr.write_short_array(data, n);
    else if constexpr (std::same_as<T, int32_t>)
        return cdr.write_long_array(data, n);
    else if constexpr (std::same_as<T, uint32_t>)
        return cdr.write_ulong_array(data, n);
    else if constexpr (std::same_as<T, float>)
        return cdr.write_float_array(data, n);
    else if constexpr (std::same_as<T, double>)
        return cdr.write_double_array(data, n);
    else if constexpr (std::same_as<T, int64_t>)
        return cdr.write_longlong_array(data, n);
    else
        return cdr.write_ulonglong_array(data, n);
}

template <Primitive T>
bool read_array(ACE_InputCDR& cdr, T* data, ACE_CDR::ULong n)
{
    if constexpr (std::same_as<T, char>)
        return cdr.read_char_array(data, n);
    else if constexpr (std::same_as<T, int16_t>)
        return cdr.read_short_array(data, n);
    else if constexpr (std::same_as<T, int32_t>)
        return cdr.read_long_array(data, n);
    else if constexpr (std::same_as<T, uint32_t>)
        return cdr.read_ulong_array(data, n);
    else if constexpr (std::same_as<T, float>)
        return cdr.read_float_array(data, n);
    else if constexpr (std::same_as<T, double>)
        return cdr.read_double_array(data, n);
    else if constexpr (std::same_as<T, int64_t>)
        return cdr.read_longlong_array(data, n);
    else
        return cdr.read_ulonglong_array(data, n);
}

// Reads `n` elements into a growing container: a damaged count cannot make
// the reader allocate more than the stream delivers.
template <typename T, typename Add>
void read_elements(ACE_InputCDR& cdr, ACE_CDR::ULong n, const unsigned& version, Add add)
{
    for (ACE_CDR::ULong i = 0; i < n && cdr.good_bit(); ++i) {
        T element{};
        demarshal(cdr, element, version);
        if (!cdr.good_bit())
            break;  // a half-read element is no element
        add(std::move(element));
    }
}

}  // namespace tvx_cdr

template <tvx_cdr::Object T>
bool marshal(ACE_OutputCDR& cdr, const T& value)
{
    return value.marshal_framed(cdr);
}

template <tvx_cdr::Object T>
bool demarshal(ACE_InputCDR& cdr, T& value, const unsigned& version)
{
    value.demarshal_framed(cdr, version, false);
    return cdr.good_bit();
}

template <typename A, typename B>
bool marshal(ACE_OutputCDR& cdr, const std::pair<A, B>& value)
{
    marshal(cdr, value.first);
    return marshal(cdr, value.second);
}

template <typename A, typename B>
bool demarshal(ACE_InputCDR& cdr, std::pair<A, B>& value, const unsigned& version)
{
    demarshal(cdr, value.first, version);
    return demarshal(cdr, value.second, version);
}

namespace tvx_cdr {

// A count and the elements of a vector-like sequence.
template <typename Sequence>
bool write_sequence(ACE_OutputCDR& cdr, const Sequence& value)
{
    using T = typename Sequence::value_type;
    const ACE_CDR::ULong n = static_cast<ACE_CDR::ULong>(value.size());
    cdr << n;
    if constexpr (tvx_cdr::Primitive<T>) {
        // One aligned array write is byte-identical to element-wise writes
        // of equally sized elements.
        if (n > 0)
            tvx_cdr::write_array(cdr, value.data(), n);
    } else if constexpr (std::same_as<T, bool>) {
        for (bool b : value)
            cdr.write_boolean(b);
    } else {
        for (const auto& element : value)
            marshal(cdr, element);
    }
    return cdr.good_bit();
}

template <typename Sequence>
bool read_sequence(ACE_InputCDR& cdr, Sequence& value, const unsigned& version)
{
    using T = typename Sequence::value_type;
    const ACE_CDR::ULong n = tvx_cdr::read_count(cdr);
    if constexpr (tvx_cdr::Primitive<T>) {
        if (static_cast<uint64_t>(n) * sizeof(T) > cdr.length()) {
            tvx_cdr::fail(cdr);
            return false;
        }
        value.resize(n);
        if (n > 0)
            tvx_cdr::read_array(cdr, value.data(), n);
    } else {
        value.clear();
        tvx_cdr::read_elements<T>(cdr, n, version,
                                  [&](T&& e) { value.push_back(std::move(e)); });
    }
    return cdr.good_bit();
}

}  // namespace tvx_cdr

template <typename T>
bool marshal(ACE_OutputCDR& cdr, const std::vector<T>& value)
{
    return tvx_cdr::write_sequence(cdr, value);
}

template <typename T>
bool demarshal(ACE_InputCDR& cdr, std::vector<T>& value, const unsigned& version)
{
    return tvx_cdr::read_sequence(cdr, value, version);
}

template <typename T, std::size_t N, typename A, typename O>
bool marshal(ACE_OutputCDR& cdr, const boost::container::small_vector<T, N, A, O>& value)
{
    return tvx_cdr::write_sequence(cdr, value);
}

template <typename T, std::size_t N, typename A, typename O>
bool demarshal(ACE_InputCDR& cdr, boost::container::small_vector<T, N, A, O>& value,
               const unsigned& version)
{
    return tvx_cdr::read_sequence(cdr, value, version);
}

namespace tvx_cdr {

// A set of any kind: its count, then its elements in order.
template <typename Set>
bool write_set(ACE_OutputCDR& cdr, const Set& value)
{
    cdr << static_cast<ACE_CDR::ULong>(value.size());
    for (const auto& element : value)
        marshal(cdr, element);
    return cdr.good_bit();
}

// The elements are inserted all at once: one by one, a long descending
// stream would move a flat set whole for each element.
template <typename Set>
bool read_set(ACE_InputCDR& cdr, Set& value, const unsigned& version)
{
    using T = typename Set::value_type;
    const ACE_CDR::ULong n = read_count(cdr);
    std::vector<T> elements;
    read_elements<T>(cdr, n, version, [&](T&& e) { elements.push_back(std::move(e)); });
    value.clear();
    value.insert(std::make_move_iterator(elements.begin()), std::make_move_iterator(elements.end()));
    return cdr.good_bit();
}

}  // namespace tvx_cdr

template <typename T, typename C>
bool marshal(ACE_OutputCDR& cdr, const std::set<T, C>& value)
{
    return tvx_cdr::write_set(cdr, value);
}

template <typename T, typename C>
bool demarshal(ACE_InputCDR& cdr, std::set<T, C>& value, const unsigned& version)
{
    return tvx_cdr::read_set(cdr, value, version);
}

template <typename T, typename C>
bool marshal(ACE_OutputCDR& cdr, const std::multiset<T, C>& value)
{
    return tvx_cdr::write_set(cdr, value);
}

template <typename T, typename C>
bool demarshal(ACE_InputCDR& cdr, std::multiset<T, C>& value, const unsigned& version)
{
    return tvx_cdr::read_set(cdr, value, version);
}

template <typename T, typename C, typename S>
bool marshal(ACE_OutputCDR& cdr, const boost::container::flat_set<T, C, S>& value)
{
    return tvx_cdr::write_set(cdr, value);
}

template <typename T, typename C, typename S>
bool demarshal(ACE_InputCDR& cdr, boost::container::flat_set<T, C, S>& value, const unsigned& version)
{
    return tvx_cdr::read_set(cdr, value, version);
}

template <typename K, typename V, typename C>
bool marshal(ACE_OutputCDR& cdr, const std::map<K, V, C>& value)
{
    cdr << static_cast<ACE_CDR::ULong>(value.size());
    for (const auto& [k, v] : value) {
        marshal(cdr, k);
        marshal(cdr, v);
    }
    return cdr.good_bit();
}

template <typename K, typename V, typename C>
bool demarshal(ACE_InputCDR& cdr, std::map<K, V, C>& value, const unsigned& version)
{
    const ACE_CDR::ULong n = tvx_cdr::read_count(cdr);
    value.clear();
    tvx_cdr::read_elements<std::pair<K, V>>(
        cdr, n, version, [&](std::pair<K, V>&& e) { value[std::move(e.first)] = std::move(e.second); });
    return cdr.good_bit();
}

#endif

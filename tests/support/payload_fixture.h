#ifndef TVX_TESTS_SUPPORT_PAYLOAD_FIXTURE_H
#define TVX_TESTS_SUPPORT_PAYLOAD_FIXTURE_H

// Helpers for payload tests: hand-written little-endian byte fixtures (every
// padding byte is spelt out by the test), the bytes an object writes, and
// reading an object back the way a receiver does.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "tvx/objects/tvx_marshal_demarshal.h"
#include "tvx/objects/tvx_object.h"
#include "tvx/objects/tvx_object_factory.h"

namespace fixture {

using Bytes = std::vector<unsigned char>;

// Builds a byte run field by field.  Nothing is aligned implicitly: the
// fixture states its padding with pad().
class Builder {
public:
    Builder& u8(uint8_t v) { bytes_.push_back(v); return *this; }
    Builder& pad(std::size_t n) { bytes_.insert(bytes_.end(), n, 0); return *this; }
    Builder& u16(uint16_t v) { return le(v, 2); }
    Builder& u32(uint32_t v) { return le(v, 4); }
    Builder& i32(int32_t v) { return le(static_cast<uint32_t>(v), 4); }
    Builder& u64(uint64_t v) { return le(v, 8); }
    Builder& f32(float v)
    {
        uint32_t bits;
        std::memcpy(&bits, &v, 4);
        return le(bits, 4);
    }
    Builder& f64(double v)
    {
        uint64_t bits;
        std::memcpy(&bits, &v, 8);
        return le(bits, 8);
    }
    // The raw characters only; the length word is the test's own u32.
    Builder& chars(const std::string& s)
    {
        bytes_.insert(bytes_.end(), s.begin(), s.end());
        return *this;
    }
    std::size_t size() const { return bytes_.size(); }
    const Bytes& bytes() const { return bytes_; }

private:
    Builder& le(uint64_t v, int n)
    {
        for (int i = 0; i < n; ++i)
            bytes_.push_back(static_cast<unsigned char>(v >> (8 * i)));
        return *this;
    }
    Bytes bytes_;
};

inline Bytes bytes_of(const ACE_OutputCDR& out)
{
    Bytes b;
    for (const ACE_Message_Block* mb = out.begin(); mb; mb = mb->cont())
        b.insert(b.end(), mb->rd_ptr(), mb->rd_ptr() + mb->length());
    return b;
}

// The stream may read the bytes in place: they must outlive it.
inline TVX_InputCDR input_of(const Bytes& b)
{
    return TVX_InputCDR(reinterpret_cast<const char*>(b.data()), b.size());
}
TVX_InputCDR input_of(const Bytes&& b) = delete;

// The payload an object writes at the start of a stream.
inline Bytes payload_of(const TVX_Object& o)
{
    TVX_OutputCDR out;
    EXPECT_TRUE(o.marshal(out));
    return bytes_of(out);
}

// Compares written bytes with a fixture, ignoring the positions the fixture
// marks as padding (their content is undefined).
inline void expect_bytes(Bytes written, const Bytes& expected,
                         const std::vector<std::size_t>& padding = {})
{
    ASSERT_EQ(written.size(), expected.size());
    for (std::size_t p : padding)
        written[p] = expected[p];
    EXPECT_EQ(written, expected);
}

// A new object of `name` from the factory, filled from `payload` written by a
// writer of `version` (framed or not by that version), as a receiver reads
// it.  The whole payload must be consumed.
template <typename T>
std::unique_ptr<T> read_as(const std::string& name, const Bytes& payload, unsigned version)
{
    std::unique_ptr<TVX_Object> o(tvx_object::factory(name));
    T* typed = dynamic_cast<T*>(o.get());
    EXPECT_NE(typed, nullptr) << name;
    if (!typed)
        return nullptr;
    TVX_InputCDR in = input_of(payload);
    typed->demarshal_framed(in, version, false);
    EXPECT_TRUE(in.good_bit()) << name;
    EXPECT_EQ(in.length(), 0u) << name << ": payload not fully read";
    o.release();
    return std::unique_ptr<T>(typed);
}

// Length word (version 42 on) before a payload written at offset 0.  Only
// for payloads without 8-byte values: moving those by 4 changes their padding.
inline Bytes framed(const Bytes& payload)
{
    Builder b;
    b.u32(static_cast<uint32_t>(payload.size()));
    Bytes out = b.bytes();
    out.insert(out.end(), payload.begin(), payload.end());
    return out;
}

// The object written framed and read back at version 50 through the factory.
template <typename T>
std::unique_ptr<T> round_trip(const T& source)
{
    TVX_OutputCDR out;
    EXPECT_TRUE(source.marshal_framed(out));
    return read_as<T>(source.class_name(), bytes_of(out), TVX_MARSHAL_VERSION);
}

}  // namespace fixture

#endif

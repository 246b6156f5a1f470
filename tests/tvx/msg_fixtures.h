#ifndef TVX_TESTS_TVX_MSG_FIXTURES_H
#define TVX_TESTS_TVX_MSG_FIXTURES_H

// Comparisons and hand-written nested packed objects for the message tests.

#include <cstring>
#include <memory>
#include <string>

#include "support/payload_fixture.h"
#include "tvx/store/tvx_conf.h"
#include "tvx/objects/tvx_packed_object.h"

// Found by the standard containers' comparisons through argument-dependent
// lookup, so message values holding these compare as a whole.
static inline bool operator==(const TVX_Packed_Object& a, const TVX_Packed_Object& b)
{
    const uint32_t size = a.zbuflen() ? a.zbuflen() : a.buflen();
    return a.class_name() == b.class_name() && a.version() == b.version() &&
           a.file_name() == b.file_name() && a.name() == b.name() &&
           a.zbuflen() == b.zbuflen() && a.buflen() == b.buflen() &&
           (size == 0 || std::memcmp(a.buffer(), b.buffer(), size) == 0);
}

static inline bool operator==(const TVX_Conf& a, const TVX_Conf& b)
{
    return a.contents() == b.contents() && a.unread() == b.unread();
}

namespace msg_fixture {

// The nested form of packed object number k (1 to 9), written at a 4-byte
// boundary: class "obj" + k, version 50, file name "f" + k + ".x", name
// "n" + k + "/a", no compression, a body of four bytes k.  Every field ends on
// a 4-byte boundary, so it holds no padding.
inline void put_packed(fixture::Builder& b, char k)
{
    const std::string d(1, static_cast<char>('0' + k));
    b.u32(4).chars("obj" + d);
    b.u32(50);
    b.u32(4).chars("f" + d + ".x");
    b.u32(4).chars("n" + d + "/a");
    b.u32(0).u32(4);
    for (int i = 0; i < 4; ++i)
        b.u8(static_cast<uint8_t>(k));
}
constexpr std::size_t packed_size = 40;

// Packed object k read from its nested form.
inline TVX_Packed_Object packed(char k)
{
    fixture::Builder b;
    put_packed(b, k);
    TVX_InputCDR in = fixture::input_of(b.bytes());
    TVX_Packed_Object p;
    EXPECT_TRUE(demarshal(in, p, 50));
    EXPECT_EQ(in.length(), 0u);
    return p;
}

// Message M read from its payload as a receiver does: at version 50, behind
// the length frame.
template <typename M>
std::unique_ptr<M> received(const fixture::Bytes& payload)
{
    return fixture::read_as<M>(M::static_class_name(), fixture::framed(payload), 50);
}

}  // namespace msg_fixture

#endif

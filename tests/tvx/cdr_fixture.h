#ifndef TVX_TESTS_TVX_CDR_FIXTURE_H
#define TVX_TESTS_TVX_CDR_FIXTURE_H

// Little-endian CDR bytes written out by hand for payload fixtures: every
// 32-bit value at a 4-aligned offset from the first byte; the padding offsets
// are remembered so that a comparison can ignore what a writer left there.

#include <cstdint>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include <ace/CDR_Stream.h>

#include "tvx/tvx_marshal_demarshal.h"

struct Cdr_Fixture {
    std::vector<unsigned char> bytes;
    std::set<size_t> padding;

    void align4()
    {
        while (bytes.size() % 4) {
            padding.insert(bytes.size());
            bytes.push_back(0xEE);
        }
    }
    Cdr_Fixture& u32(uint32_t v)
    {
        align4();
        for (int i = 0; i < 4; ++i)
            bytes.push_back(static_cast<unsigned char>(v >> (8 * i)));
        return *this;
    }
    Cdr_Fixture& i32(int32_t v) { return u32(static_cast<uint32_t>(v)); }
    Cdr_Fixture& f32(float v)
    {
        uint32_t u;
        std::memcpy(&u, &v, 4);
        return u32(u);
    }
    Cdr_Fixture& str(const std::string& s)
    {
        u32(static_cast<uint32_t>(s.size()));
        bytes.insert(bytes.end(), s.begin(), s.end());
        return *this;
    }
    Cdr_Fixture& floats(const std::vector<float>& v)
    {
        u32(static_cast<uint32_t>(v.size()));
        for (float f : v)
            f32(f);
        return *this;
    }
    // Writes the 32-bit word at a 4-aligned offset (a frame length).
    void patch_u32(size_t at, uint32_t v)
    {
        for (int i = 0; i < 4; ++i)
            bytes[at + i] = static_cast<unsigned char>(v >> (8 * i));
    }

    TVX_InputCDR input() const
    {
        return TVX_InputCDR(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    }
};

// The bytes of an output stream, with the fixture's padding offsets zeroed in
// both so that they compare equal whatever the writer put there.
inline std::vector<unsigned char> written_bytes(const ACE_OutputCDR& out)
{
    std::vector<unsigned char> b;
    for (const ACE_Message_Block* mb = out.begin(); mb; mb = mb->cont())
        b.insert(b.end(), mb->rd_ptr(), mb->rd_ptr() + mb->length());
    return b;
}

inline std::vector<unsigned char> without_padding(std::vector<unsigned char> b,
                                                  const std::set<size_t>& padding)
{
    for (size_t at : padding)
        if (at < b.size())
            b[at] = 0;
    return b;
}

#endif

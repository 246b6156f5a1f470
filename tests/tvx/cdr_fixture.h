#ifndef TVX_TESTS_CDR_FIXTURE_H
#define TVX_TESTS_CDR_FIXTURE_H

// Payloads written out by hand, field by field: little-endian, each value
// aligned to its size counted from the first byte, padding remembered so that
// a writer's output can be compared without it.

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <ace/CDR_Stream.h>

class Cdr_Fixture {
public:
    Cdr_Fixture& u32(uint32_t v)
    {
        align(4);
        for (int i = 0; i < 4; ++i)
            b_.push_back(static_cast<unsigned char>(v >> (8 * i)));
        return *this;
    }
    Cdr_Fixture& i32(int32_t v) { return u32(static_cast<uint32_t>(v)); }
    Cdr_Fixture& f32(float v)
    {
        uint32_t u = 0;
        std::memcpy(&u, &v, 4);
        return u32(u);
    }
    Cdr_Fixture& str(const std::string& s)
    {
        u32(static_cast<uint32_t>(s.size()));
        b_.insert(b_.end(), s.begin(), s.end());
        return *this;
    }
    Cdr_Fixture& boolean(bool v)
    {
        b_.push_back(v ? 1 : 0);
        return *this;
    }
    // Seconds, then microseconds.
    Cdr_Fixture& time(int32_t sec, int32_t usec) { return i32(sec).i32(usec); }

    // A length word to be filled by close_frame with the bytes written after it.
    size_t open_frame()
    {
        u32(0);
        return b_.size();
    }
    Cdr_Fixture& close_frame(size_t start)
    {
        const uint32_t n = static_cast<uint32_t>(b_.size() - start);
        for (int i = 0; i < 4; ++i)
            b_[start - 4 + i] = static_cast<unsigned char>(n >> (8 * i));
        return *this;
    }

    const std::vector<unsigned char>& bytes() const { return b_; }
    const std::vector<size_t>& padding() const { return pad_; }

    // An input stream over a copy of the bytes (aligned, as a received block).
    ACE_InputCDR input() const
    {
        ACE_Message_Block mb(b_.size() + ACE_CDR::MAX_ALIGNMENT);
        ACE_CDR::mb_align(&mb);
        if (!b_.empty())
            std::memcpy(mb.wr_ptr(), b_.data(), b_.size());
        mb.wr_ptr(b_.size());
        return ACE_InputCDR(&mb, ACE_CDR::BYTE_ORDER_LITTLE_ENDIAN, 1, 2);
    }

private:
    void align(size_t n)
    {
        while (b_.size() % n) {
            pad_.push_back(b_.size());
            b_.push_back(0);
        }
    }

    std::vector<unsigned char> b_;
    std::vector<size_t> pad_;
};

// The bytes an output stream holds, with the fixture's padding positions
// zeroed (their content is not defined).
inline std::vector<unsigned char> written_bytes(const ACE_OutputCDR& out, const Cdr_Fixture& like)
{
    std::vector<unsigned char> b;
    for (const ACE_Message_Block* mb = out.begin(); mb; mb = mb->cont())
        b.insert(b.end(), mb->rd_ptr(), mb->rd_ptr() + mb->length());
    for (size_t p : like.padding())
        if (p < b.size())
            b[p] = 0;
    return b;
}

#endif

/*
 * Implements the non-template readers and writers of the CDR conventions and the two stream types
 * they run on. Output streams get their buffers through a zeroing wrapper around the chosen
 * allocator, so the padding the stream skips is written as zeros. Input streams are built over
 * data whose first byte sits on an ACE_CDR::MAX_ALIGNMENT boundary, copying it when needed, so
 * alignment counts from the payload's start. Every length check goes through max_length,
 * read_count and the two throw helpers, and fail() marks a short stream bad without allocating.
 */
#include "tvx/objects/tvx_marshal_demarshal.h"

#include <cstring>
#include <map>
#include <mutex>
#include <new>

#include <ace/Malloc_Base.h>
#include <ace/Malloc_Allocator.h>

namespace tvx_cdr {

void throw_length_exceeded() { throw std::runtime_error("Demarshalled length exceeds limit"); }

void throw_invalid_block() { throw std::underflow_error("Invalid ACE_Message_Block contents"); }

void fail(ACE_InputCDR& cdr)
{
    // Skipping past the end is refused by the stream and clears its good bit.
    cdr.skip_bytes(cdr.length() + 1);
}

// Example: a count of 16777217 read from a good stream is one above max_length and throws, while
// 16777216 is returned.
ACE_CDR::ULong read_count(ACE_InputCDR& cdr)
{
    ACE_CDR::ULong n = 0;
    cdr >> n;
    if (!cdr.good_bit())
        throw_invalid_block();
    if (n > max_length)
        throw_length_exceeded();
    return n;
}

}  // namespace tvx_cdr

namespace {

// Hands out buffers of another allocator filled with zeros.  The stream
// skips its alignment padding without writing it; zeroed buffers make every
// byte of the output depend on the object alone, and no stale heap bytes
// reach files or the network.
class Zeroing_Allocator : public ACE_New_Allocator {
public:
    explicit Zeroing_Allocator(ACE_Allocator* inner) : inner_(inner) {}
    // Only a successful allocation is zeroed; a null result is passed on unchanged.
    void* malloc(size_t n) override
    {
        void* p = inner_->malloc(n);
        if (p)
            std::memset(p, 0, n);
        return p;
    }
    // The calloc forms already fill with `c` and go straight to the inner allocator.
    void* calloc(size_t n, char c) override { return inner_->calloc(n, c); }
    void* calloc(size_t n, size_t size, char c) override { return inner_->calloc(n, size, c); }
    void free(void* p) override { inner_->free(p); }

private:
    ACE_Allocator* inner_;
};

// One zeroing allocator per underlying one, alive for the whole process:
// blocks of a stream may outlive it and are freed through their allocator.
ACE_Allocator* zeroing(ACE_Allocator* inner)
{
    static std::mutex lock;
    // Created with new and never deleted, so wrappers handed out stay valid for blocks freed late
    // in the process.
    static auto* table = new std::map<ACE_Allocator*, Zeroing_Allocator*>;
    // A null allocator and ACE's default therefore share one wrapper.
    if (!inner)
        inner = ACE_Allocator::instance();
    const std::lock_guard<std::mutex> guard(lock);
    // The first lookup for an allocator inserts a null entry, which is then filled once under the
    // lock.
    Zeroing_Allocator*& z = (*table)[inner];
    if (!z)
        z = new Zeroing_Allocator(inner);
    return z;
}

}  // namespace

// Only the buffer allocator is wrapped; 256 is the memory-copy threshold and 1, 2 the CDR version.
TVX_OutputCDR::TVX_OutputCDR(size_t size, ACE_Allocator* buffer_allocator)
    : ACE_OutputCDR(size, ACE_CDR::BYTE_ORDER_LITTLE_ENDIAN, zeroing(buffer_allocator), nullptr,
                    nullptr, 256, 1, 2)
{
}

namespace {

bool aligned(const char* p) { return reinterpret_cast<uintptr_t>(p) % ACE_CDR::MAX_ALIGNMENT == 0; }

// A stream over an owned copy that starts on an aligned address.  ACE's own
// copy keeps the source's offset from alignment, which would count the
// padding from the address instead of from the first byte.
template <typename Fill>
ACE_InputCDR aligned_copy(size_t len, Fill fill)
{
    // MAX_ALIGNMENT spare bytes leave room for `len` bytes after rounding up; with MAX_ALIGNMENT 8
    // and a base 3 past a boundary, start moves 5 bytes and still fits.
    ACE_Message_Block block(len + ACE_CDR::MAX_ALIGNMENT);
    if (!block.base())
        throw std::bad_alloc();
    char* start = ACE_ptr_align_binary(block.base(), ACE_CDR::MAX_ALIGNMENT);
    fill(start);
    // Offset of the aligned start within the block, used as both read and write position so the
    // stream covers exactly `len` bytes.
    const size_t at = static_cast<size_t>(start - block.base());
    // The stream keeps its own reference to the data.
    return ACE_InputCDR(block.data_block()->duplicate(), 0, at, at + len,
                        ACE_CDR::BYTE_ORDER_LITTLE_ENDIAN, 1, 2);
}

ACE_InputCDR input_over(const char* data, size_t len)
{
    if (aligned(data))
        return ACE_InputCDR(data, len, ACE_CDR::BYTE_ORDER_LITTLE_ENDIAN, 1, 2);
    return aligned_copy(len, [&](char* to) { std::memcpy(to, data, len); });
}

ACE_InputCDR input_over(const ACE_Message_Block* mb)
{
    // A single block is read in place when aligned, exactly like raw data.
    if (mb && !mb->cont())
        return input_over(mb->rd_ptr(), mb->length());
    if (!mb)
        return ACE_InputCDR(mb, ACE_CDR::BYTE_ORDER_LITTLE_ENDIAN, 1, 2);
    // A chain is flattened into one aligned buffer of its total length, in chain order.
    return aligned_copy(mb->total_length(), [&](char* to) {
        for (; mb; mb = mb->cont()) {
            std::memcpy(to, mb->rd_ptr(), mb->length());
            to += mb->length();
        }
    });
}

}  // namespace

TVX_InputCDR::TVX_InputCDR(const char* data, size_t len) : ACE_InputCDR(input_over(data, len)) {}

TVX_InputCDR::TVX_InputCDR(const ACE_OutputCDR& out) : ACE_InputCDR(input_over(out.begin())) {}

TVX_InputCDR::TVX_InputCDR(const ACE_Message_Block* mb) : ACE_InputCDR(input_over(mb)) {}

bool marshal(ACE_OutputCDR& cdr, const bool& value)
{
    cdr.write_boolean(value);
    return cdr.good_bit();
}

// Each primitive is written as its fixed-size CDR type; a failed read leaves `value` untouched.
#define TVX_PRIMITIVE_IO(type, cdr_type)                                           \
    bool marshal(ACE_OutputCDR& cdr, const type& value)                           \
    {                                                                             \
        cdr << static_cast<cdr_type>(value);                                      \
        return cdr.good_bit();                                                    \
    }                                                                             \
    bool demarshal(ACE_InputCDR& cdr, type& value, const unsigned&)               \
    {                                                                             \
        cdr_type v{};                                                             \
        if (cdr >> v)                                                             \
            value = static_cast<type>(v);                                         \
        return cdr.good_bit();                                                    \
    }

TVX_PRIMITIVE_IO(int16_t, ACE_CDR::Short)
TVX_PRIMITIVE_IO(int32_t, ACE_CDR::Long)
TVX_PRIMITIVE_IO(uint32_t, ACE_CDR::ULong)
TVX_PRIMITIVE_IO(int64_t, ACE_CDR::LongLong)
TVX_PRIMITIVE_IO(uint64_t, ACE_CDR::ULongLong)
TVX_PRIMITIVE_IO(float, ACE_CDR::Float)
TVX_PRIMITIVE_IO(double, ACE_CDR::Double)
#undef TVX_PRIMITIVE_IO

bool marshal(ACE_OutputCDR& cdr, const char& value)
{
    cdr.write_char(value);
    return cdr.good_bit();
}

bool demarshal(ACE_InputCDR& cdr, char& value, const unsigned&)
{
    cdr.read_char(value);
    return cdr.good_bit();
}

bool demarshal(ACE_InputCDR& cdr, bool& value, const unsigned&)
{
    ACE_CDR::Boolean b = false;
    if (cdr.read_boolean(b))
        value = b;
    return cdr.good_bit();
}

// Length first, then the bytes with no terminator; an empty string writes the length alone.
bool marshal(ACE_OutputCDR& cdr, const std::string& value)
{
    cdr << static_cast<ACE_CDR::ULong>(value.size());
    if (!value.empty())
        cdr.write_char_array(value.data(), static_cast<ACE_CDR::ULong>(value.size()));
    return cdr.good_bit();
}

bool demarshal(ACE_InputCDR& cdr, std::string& value, const unsigned&)
{
    ACE_CDR::ULong n = 0;
    cdr >> n;
    if (!cdr.good_bit())
        return false;
    // A zero length is accepted before any limit check and leaves an empty string.
    if (n == 0) {
        value.clear();
        return true;
    }
    // Too long throws; too long for what remains only marks the stream bad. Example: n = 10 with 4
    // bytes left calls fail() and allocates nothing.
    if (n > tvx_cdr::max_length)
        tvx_cdr::throw_length_exceeded();
    if (n > cdr.length()) {
        tvx_cdr::fail(cdr);
        return false;
    }
    std::string text(n, '\0');
    // `value` changes only when all n bytes were read.
    if (cdr.read_char_array(text.data(), n))
        value = std::move(text);
    return cdr.good_bit();
}

bool marshal(ACE_OutputCDR& cdr, const ACE_Time_Value& value)
{
    // Seconds and microseconds each go as a 32-bit signed value.
    cdr << static_cast<ACE_CDR::Long>(value.sec());
    cdr << static_cast<ACE_CDR::Long>(value.usec());
    return cdr.good_bit();
}

bool demarshal(ACE_InputCDR& cdr, ACE_Time_Value& value, const unsigned&)
{
    ACE_CDR::Long sec = 0, usec = 0;
    cdr >> sec;
    cdr >> usec;
    // Both fields must be read before the value is set.
    if (cdr.good_bit())
        value.set(sec, usec);
    return cdr.good_bit();
}

bool marshal(ACE_OutputCDR& cdr, const Timestamp& value) { return value.marshal(cdr); }

bool demarshal(ACE_InputCDR& cdr, Timestamp& value, const unsigned& version)
{
    return value.demarshal(cdr, version);
}

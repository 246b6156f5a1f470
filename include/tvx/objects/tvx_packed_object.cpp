#include "tvx/objects/tvx_packed_object.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <utility>
#include <vector>

#include <sys/mman.h>
#include <zlib.h>

#include "tvx/objects/tvx_marshal_demarshal.h"
#include "tvx/objects/tvx_object.h"
#include "tvx/objects/tvx_object_factory.h"
#include "utils/error_names.h"

namespace {

const char* const invalid_contents = "Invalid ACE_Message_Block contents";
// A first field of the block form that announces the class name after it.
const char* const zlib_marker = "ZLIB";

[[noreturn]] void throw_invalid(const char* detail = "")
{
    throw std::underflow_error(std::string(invalid_contents) + detail);
}

// The pieces deflated as one stream, into a new buffer of compressBound of
// their length: byte for byte what compress() gives for the pieces laid end
// to end, without laying them end to end first.
uint32_t deflate_pieces(const std::vector<std::pair<const char*, size_t>>& pieces, size_t total,
                        char*& out)
{
    static const char* const where = "void TVX_Packed_Object::compress_buf(char*&)";
    uLong bound = compressBound(static_cast<uLong>(total));
    std::unique_ptr<char[]> z(new char[bound]);
    z_stream zs{};
    if (deflateInit(&zs, Z_DEFAULT_COMPRESSION) != Z_OK)
        throw std::runtime_error(where);
    zs.next_out = reinterpret_cast<Bytef*>(z.get());
    zs.avail_out = static_cast<uInt>(bound);
    int rc = Z_OK;
    for (const auto& [data, length] : pieces) {
        zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data));
        zs.avail_in = static_cast<uInt>(length);
        while (rc == Z_OK && zs.avail_in > 0)
            rc = deflate(&zs, Z_NO_FLUSH);
    }
    if (rc == Z_OK)
        rc = deflate(&zs, Z_FINISH);
    const uLong length = zs.total_out;
    deflateEnd(&zs);
    if (rc != Z_STREAM_END)
        throw std::runtime_error(where);
    out = z.release();
    return static_cast<uint32_t>(length);
}

template <typename T>
void read_field(ACE_InputCDR& cdr, T& value)
{
    if (!demarshal(cdr, value))
        throw_invalid();
}

// Where a compressed body inflates to: its whole declared length at once, so
// nothing is copied as it grows.  Large ones are mapped straight from the
// system: only the pages written become resident (a damaged length costs
// address space, not memory), and all of them go back when done, whatever
// the allocator would keep for itself.
class Packed_Inflate_Target {
public:
    explicit Packed_Inflate_Target(const size_t& size) : size_(size)
    {
        if (size < mapped_from) {
            data_ = new char[size ? size : 1];
            return;
        }
        void* p = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (p == MAP_FAILED)
            throw std::bad_alloc();
        data_ = static_cast<char*>(p);
    }
    ~Packed_Inflate_Target()
    {
        if (size_ < mapped_from)
            delete[] data_;
        else
            ::munmap(data_, size_);
    }
    Packed_Inflate_Target(const Packed_Inflate_Target&) = delete;
    Packed_Inflate_Target& operator=(const Packed_Inflate_Target&) = delete;

    char* data() const { return data_; }

private:
    static constexpr size_t mapped_from = size_t{1} << 20;
    const size_t size_;
    char* data_ = nullptr;
};

// Inflates `in` into `out`, which holds `capacity` bytes; `length` is what
// was written.  The result codes are those of zlib's one-call uncompress.
int inflate_into(const char* in, uint32_t in_size, char* out, uint32_t capacity, size_t& length)
{
    z_stream z{};
    if (inflateInit(&z) != Z_OK)
        return Z_MEM_ERROR;
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in));
    z.avail_in = in_size;
    z.next_out = reinterpret_cast<Bytef*>(out);
    z.avail_out = capacity;
    int rc = Z_OK;
    while (rc == Z_OK)
        rc = inflate(&z, Z_NO_FLUSH);
    length = capacity - z.avail_out;
    inflateEnd(&z);
    if (rc == Z_STREAM_END)
        return Z_OK;
    // Room left for output but no progress: the input ended early.
    if (rc == Z_NEED_DICT || (rc == Z_BUF_ERROR && length < capacity))
        return Z_DATA_ERROR;
    return rc;
}

}  // namespace

TVX_Packed_Object::TVX_Packed_Object(const TVX_Object& object, const bool& compress)
    : class_name_(object.class_name()),
      version_(object.version()),
      file_name_(object.file_name()),
      name_(object.name()),
      strings_(object.string_list())
{
    TVX_OutputCDR out;
    marshal(out, object.timestamp());
    object.marshal_framed(out);
    if (!out.good_bit())
        throw std::bad_alloc();
    buflen_ = static_cast<uint32_t>(out.total_length());
    if (compress) {
        // Compressed straight from the chain: the plain body is never built.
        std::vector<std::pair<const char*, size_t>> pieces;
        for (const ACE_Message_Block* mb = out.begin(); mb; mb = mb->cont())
            pieces.emplace_back(mb->rd_ptr(), mb->length());
        char* z = nullptr;
        zbuflen_ = deflate_pieces(pieces, buflen_, z);
        body_.reset(z);
        return;
    }
    body_.reset(new char[buflen_]);
    // Copy the chain straight into the body: no consolidation copy.
    char* p = body_.get();
    for (const ACE_Message_Block* mb = out.begin(); mb; mb = mb->cont()) {
        std::memcpy(p, mb->rd_ptr(), mb->length());
        p += mb->length();
    }
}

TVX_Packed_Object::TVX_Packed_Object(const ACE_Message_Block* block)
{
    if (!block || block->total_length() < 32)
        throw std::underflow_error("Zero length ACE_Message_Block");
    TVX_InputCDR cdr(block);

    std::string first;
    read_field(cdr, first);
    if (first.empty())
        throw_invalid();
    if (first == zlib_marker)
        read_field(cdr, class_name_);
    else
        class_name_ = first;
    // An empty class name behind the marker could be read but never written
    // back readably.
    if (class_name_.empty())
        throw_invalid();
    read_field(cdr, version_);
    if (version_ == 0)
        throw_invalid();
    read_field(cdr, file_name_);
    if (file_name_.empty())
        throw_invalid();
    read_field(cdr, name_);
    read_field(cdr, priority_);
    // The limits compare against the whole block, not the unread rest.
    read_lengths_and_body(cdr, block->total_length());
    try {
        demarshal(cdr, strings_, version_);
        if (!cdr.good_bit())
            throw_invalid();  // a damaged route stack is not a route stack
    } catch (...) {
        strings_.clear();
        throw;
    }
}

void TVX_Packed_Object::read_lengths_and_body(ACE_InputCDR& cdr, size_t block_length)
{
    // Without a block, the bound is what the stream holds after both lengths.
    const bool nested = block_length == 0;
    uint32_t z = 0, b = 0;
    auto check_z = [&z](size_t room) {
        if (z > room || z > max_body)
            throw_invalid(": zbuflen too large");
    };
    read_field(cdr, z);
    if (!nested)
        check_z(block_length);
    read_field(cdr, b);
    const size_t room = nested ? cdr.length() : block_length;
    if (nested)
        check_z(room);
    // A compressed body may unpack to more than the block holds, but never
    // to more than the body limit.
    if (b > max_body || (z == 0 && b > room))
        throw_invalid(": buflen too large");
    const uint32_t size = z ? z : b;
    std::unique_ptr<char[]> body(size ? new char[size] : nullptr);
    if (size && !cdr.read_char_array(body.get(), size))
        throw_invalid();
    body_ = std::move(body);
    zbuflen_ = z;
    buflen_ = b;
}

TVX_Packed_Object::TVX_Packed_Object(const TVX_Packed_Object& other)
    : class_name_(other.class_name_),
      version_(other.version_),
      file_name_(other.file_name_),
      name_(other.name_),
      priority_(other.priority_),
      zbuflen_(other.zbuflen_),
      buflen_(other.buflen_),
      strings_(other.strings_)
{
    copy_body_from(other);
}

TVX_Packed_Object& TVX_Packed_Object::operator=(const TVX_Packed_Object& other)
{
    if (this != &other) {
        TVX_Packed_Object copy(other);
        *this = std::move(copy);
    }
    return *this;
}

void TVX_Packed_Object::copy_body_from(const TVX_Packed_Object& other)
{
    const uint32_t size = other.body_size();
    if (size && other.body_) {
        body_.reset(new char[size]);
        std::memcpy(body_.get(), other.body_.get(), size);
    }
}

uint32_t TVX_Packed_Object::compress_buf(char*& out) const
{
    return deflate_pieces({{body_.get(), buflen_}}, buflen_, out);
}

ACE_Message_Block* TVX_Packed_Object::message_block(const bool& compress) const
{
    std::unique_ptr<char[]> compressed;
    uint32_t z = zbuflen_;
    const char* bytes = body_.get();
    if (compress && zbuflen_ == 0) {
        char* p = nullptr;
        z = compress_buf(p);
        compressed.reset(p);
        bytes = p;
    }
    const uint32_t size = z ? z : buflen_;

    // Sized so that the stream is one block and needs no consolidation copy.
    size_t estimate = 64 + class_name_.size() + file_name_.size() + name_.size() + size;
    for (const auto& s : strings_)
        estimate += 8 + s.size();
    TVX_OutputCDR out(estimate);
    marshal(out, class_name_);
    marshal(out, version_);
    marshal(out, file_name_);
    marshal(out, name_);
    marshal(out, priority_);
    marshal(out, z);
    marshal(out, buflen_);
    if (size)
        out.write_char_array(bytes, size);
    marshal(out, strings_);
    if (!out.good_bit() || out.consolidate() != 0)
        throw std::bad_alloc();
    return out.begin()->duplicate();
}

TVX_Object* TVX_Packed_Object::make_object(const bool& partial) const
{
    std::unique_ptr<TVX_Object> object(tvx_object::factory(class_name_));
    object->unpack(*this, partial);
    return object.release();
}

bool marshal(ACE_OutputCDR& cdr, const TVX_Packed_Object& packed)
{
    marshal(cdr, packed.class_name_);
    marshal(cdr, packed.version_);
    marshal(cdr, packed.file_name_);
    marshal(cdr, packed.name_);
    marshal(cdr, packed.zbuflen_);
    marshal(cdr, packed.buflen_);
    const uint32_t size = packed.body_size();
    if (size)
        cdr.write_char_array(packed.body_.get(), size);
    return cdr.good_bit();
}

bool demarshal(ACE_InputCDR& cdr, TVX_Packed_Object& packed, const unsigned&)
{
    // The checks of the block form, so that what is read here can also be
    // stored and read back; the target changes only when all of it read.
    TVX_Packed_Object in;
    read_field(cdr, in.class_name_);
    read_field(cdr, in.version_);
    read_field(cdr, in.file_name_);
    // A message without an object carries the empty default; anything else
    // must be complete.
    const bool none = in.class_name_.empty() && in.version_ == 0 && in.file_name_.empty();
    if (!none && (in.class_name_.empty() || in.version_ == 0 || in.file_name_.empty()))
        throw_invalid();
    // The block form would read that class name as its marker.
    if (in.class_name_ == zlib_marker)
        throw_invalid();
    read_field(cdr, in.name_);
    // Bounded by what the stream still holds: a damaged length cannot force
    // a huge allocation.
    in.read_lengths_and_body(cdr, 0);
    // "No object" is all of it empty: a name or a body would be stored and
    // then be refused when read back.
    if (none && (!in.name_.empty() || in.zbuflen_ != 0 || in.buflen_ != 0))
        throw_invalid();
    in.priority_ = packed.priority_;
    in.strings_ = std::move(packed.strings_);
    packed = std::move(in);
    return cdr.good_bit();
}

void TVX_Object::unpack(const TVX_Packed_Object& packed, const bool& partial)
{
    static const std::string signature = "void TVX_Packed_Object::unpack(const TVX_Packed_Object&)";
    const uint32_t buflen = packed.buflen();
    const char* data = packed.buffer();  // new[] storage: aligned for CDR
    std::unique_ptr<Packed_Inflate_Target> plain;
    if (packed.zbuflen()) {
        plain = std::make_unique<Packed_Inflate_Target>(buflen);
        size_t length = 0;
        const int rc = inflate_into(packed.buffer(), packed.zbuflen(), plain->data(), buflen, length);
        if (rc != Z_OK)
            throw std::runtime_error(signature + zlib_error_name(rc));
        if (length != buflen)
            throw std::runtime_error(signature);
        data = plain->data();
    }
    TVX_InputCDR cdr(data, buflen);
    Timestamp ts(0, 0);
    if (!ts.demarshal(cdr))
        throw_invalid();
    demarshal_framed(cdr, packed.version(), partial);
    // A body that ends inside the payload must not pass as a good object.
    if (!cdr.good_bit())
        throw_invalid();
    set_timestamp(Timestamp(static_cast<ACE_Time_Value>(ts)));
    set_path(packed.name());
    set_string_list(packed.string_list());
}

#ifndef TVX_TVX_PACKED_OBJECT_H
#define TVX_TVX_PACKED_OBJECT_H

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class ACE_Message_Block;
class ACE_OutputCDR;
class ACE_InputCDR;
class TVX_Object;

// The transportable form of any object: class name, version, file name and
// name as plain fields, the timestamp and framed payload as one CDR body
// (optionally zlib-compressed), and the string list (the transport's route
// stack).  Its message-block form is also, byte for byte, an object file.
class TVX_Packed_Object {
public:
    // Largest body a reader accepts.
    static constexpr uint32_t max_body = 268435456u;

    TVX_Packed_Object() = default;
    TVX_Packed_Object(const TVX_Object& object, const bool& compress);
    // Reads the message-block form; the block is not taken over.
    explicit TVX_Packed_Object(const ACE_Message_Block* block);
    TVX_Packed_Object(const TVX_Packed_Object& other);
    TVX_Packed_Object(TVX_Packed_Object&& other) noexcept = default;
    TVX_Packed_Object& operator=(const TVX_Packed_Object& other);
    TVX_Packed_Object& operator=(TVX_Packed_Object&& other) noexcept = default;
    virtual ~TVX_Packed_Object() = default;

    virtual std::string class_name() const { return class_name_; }
    virtual unsigned version() const { return version_; }

    // New block holding the message-block form, owned by the caller
    // (release()).  With `compress`, an uncompressed body is written
    // compressed; this object stays as it is.
    ACE_Message_Block* message_block(const bool& compress) const;
    // Compresses the body into a new buffer owned by the caller.
    uint32_t compress_buf(char*& out) const;

    // The object carried, created by the factory and unpacked; owned by the
    // caller.
    TVX_Object* make_object(const bool& partial) const;

    std::string file_name() const { return file_name_; }
    std::string name() const { return name_; }
    void set_name(const std::string& name) { name_ = name; }
    std::vector<std::string> string_list() const { return strings_; }
    std::vector<std::string>& string_list() { return strings_; }
    uint32_t buflen() const { return buflen_; }
    uint32_t zbuflen() const { return zbuflen_; }
    const char* buffer() const { return body_.get(); }
    uint32_t priority() const { return priority_; }

    friend bool marshal(ACE_OutputCDR& cdr, const TVX_Packed_Object& packed);
    friend bool demarshal(ACE_InputCDR& cdr, TVX_Packed_Object& packed, const unsigned& version);

private:
    uint32_t body_size() const { return zbuflen_ ? zbuflen_ : buflen_; }
    void copy_body_from(const TVX_Packed_Object& other);
    // Reads zbuflen, buflen and the body, bounded by the whole block's
    // length, or with 0 (the nested form) by the bytes left after the lengths.
    void read_lengths_and_body(ACE_InputCDR& cdr, size_t block_length);

    std::string class_name_;
    uint32_t version_ = 0;
    std::string file_name_;
    std::string name_;
    uint32_t priority_ = 0;
    std::unique_ptr<char[]> body_;
    uint32_t zbuflen_ = 0;
    uint32_t buflen_ = 0;
    std::vector<std::string> strings_;
};

// The nested form inside message payloads: no priority, no string list.
bool marshal(ACE_OutputCDR& cdr, const TVX_Packed_Object& packed);
bool demarshal(ACE_InputCDR& cdr, TVX_Packed_Object& packed, const unsigned& version = 50);

#endif

#ifndef TVX_TESTS_SUPPORT_INFLATING_FRAME_H
#define TVX_TESTS_SUPPORT_INFLATING_FRAME_H

// A well-formed frame a few hundred kilobytes long whose compressed body
// inflates to a chosen size: a "msg_tcp_connection_closed" carrying `text`,
// its framed payload padded with zeros to the size (the extra fields of a
// newer writer, which a reader skips).  Written field by field; the body is
// deflated a chunk at a time, so building it never holds the inflated size.
// Also stored uncompressed (`plain_frame`): a frame of about that size whose
// object is as small.

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <zlib.h>

namespace inflating {

// Little-endian words and raw characters, as the packed form lays them out.
inline void put_u32(std::string& out, const uint32_t& v)
{
    for (int i = 0; i < 4; ++i)
        out += static_cast<char>(v >> (8 * i));
}

inline void put_text(std::string& out, const std::string& text)
{
    put_u32(out, static_cast<uint32_t>(text.size()));
    out += text;
    out.append((4 - out.size() % 4) % 4, '\0');
}

// Body: timestamp, the payload's length word, the text; zeros follow up
// to `inflated`.
inline std::string body_head(const std::size_t& inflated, const std::string& text)
{
    std::string head;
    put_u32(head, 1700000000);
    put_u32(head, 0);
    put_u32(head, 0);  // the payload's length, set below
    put_u32(head, static_cast<uint32_t>(text.size()));
    head += text;
    if (inflated < head.size())
        throw std::invalid_argument("inflating::frame: too small");
    const std::size_t payload = inflated - 12;
    for (int i = 0; i < 4; ++i)
        head[8 + i] = static_cast<char>(payload >> (8 * i));
    return head;
}

// The frame of a packed body: its length word, the packed object's fields,
// `body` (`zbuflen` 0: stored) and an empty route stack.  `body` is moved in
// place, so that the frame is the only copy.
inline std::string packed_frame(std::string body, const uint32_t& zbuflen, const uint32_t& buflen)
{
    std::string packed;
    packed.append(4, '\0');  // the length word, set below
    put_text(packed, "msg_tcp_connection_closed");
    put_u32(packed, 50);  // version
    put_text(packed, "n1");  // file name
    put_text(packed, "n1");  // name
    put_u32(packed, 0);      // priority
    put_u32(packed, zbuflen);
    put_u32(packed, buflen);
    // The packed object's alignment counts from its own start, after the
    // length word.
    const std::size_t tail = (4 - (packed.size() - 4 + body.size()) % 4) % 4;
    body.reserve(packed.size() + body.size() + tail + 4);
    body.insert(0, packed);
    body.append(tail, '\0');
    put_u32(body, 0);  // no route stack
    const uint32_t length = static_cast<uint32_t>(body.size());
    for (int i = 0; i < 4; ++i)
        body[i] = static_cast<char>(length >> (8 * (3 - i)));
    return body;
}

// The frame, length word first.  `inflated` is at least 64.
inline std::string frame(const std::size_t& inflated, const std::string& text = "inflated")
{
    const std::string head = body_head(inflated, text);
    z_stream z{};
    if (deflateInit(&z, Z_BEST_COMPRESSION) != Z_OK)
        throw std::runtime_error("inflating::frame: deflateInit");
    std::string body;
    std::vector<char> out(1 << 16);
    const std::vector<char> zeros(1 << 20, 0);
    const auto pump = [&](const char* data, const std::size_t& length, const int& flush) {
        z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data));
        z.avail_in = static_cast<uInt>(length);
        int rc = Z_OK;
        do {
            z.next_out = reinterpret_cast<Bytef*>(out.data());
            z.avail_out = static_cast<uInt>(out.size());
            rc = deflate(&z, flush);
            body.append(out.data(), out.size() - z.avail_out);
        } while (z.avail_out == 0 || (flush == Z_FINISH && rc != Z_STREAM_END));
    };
    pump(head.data(), head.size(), Z_NO_FLUSH);
    for (std::size_t left = inflated - head.size(); left > 0;) {
        const std::size_t n = left < zeros.size() ? left : zeros.size();
        pump(zeros.data(), n, Z_NO_FLUSH);
        left -= n;
    }
    pump(nullptr, 0, Z_FINISH);
    deflateEnd(&z);

    const auto zbuflen = static_cast<uint32_t>(body.size());
    return packed_frame(std::move(body), zbuflen, static_cast<uint32_t>(inflated));
}

// The same frame with its body stored: `inflated` bytes of it on the wire.
inline std::string plain_frame(const std::size_t& inflated, const std::string& text = "stored")
{
    std::string body = body_head(inflated, text);
    body.resize(inflated, '\0');
    return packed_frame(std::move(body), 0, static_cast<uint32_t>(inflated));
}

}  // namespace inflating

#endif

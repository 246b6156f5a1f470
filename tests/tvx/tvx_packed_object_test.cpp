/*
 * Tests TVX_Packed_Object, which carries an object as a header plus a body. The header holds class
 * name, version, file name and name; the body holds timestamp and framed payload, zlib-compressed
 * or not. It travels either in an ACE_Message_Block or nested in a CDR stream. Expected bytes are
 * built by hand with put_u32 and put_str, which pins down the layout, the order of the header
 * checks and each error text. Every factory class is round-tripped with and without compression.
 * The block form adds a priority word and a trailing route list that the nested form lacks. Fuzz
 * rounds feed mutated and random bytes to both readers and allow only std::exception to escape.
 */
#include <gtest/gtest.h>

#include "support/thrown.h"

#include <cstring>
#include <memory>
#include <random>
#include <stdexcept>
#include <typeinfo>

#include <ace/Message_Block.h>
#include <zlib.h>

#include "support/payload_fixture.h"
#include "test_objects.h"
#include "tvx/objects/tvx_object_factory.h"
#include "tvx/objects/tvx_packed_object.h"
#include "tvx/objects/tvx_text_objects.h"

namespace tvx_packed_object_test {

namespace {

using Bytes = std::vector<unsigned char>;

// ACE message blocks are reference counted and freed with release(), so the unique_ptr needs this
// deleter instead of delete.
struct BlockDeleter {
    void operator()(ACE_Message_Block* mb) const { mb->release(); }
};
using Block = std::unique_ptr<ACE_Message_Block, BlockDeleter>;

// Follows the cont() chain, so a result spread over several blocks is compared as one byte
// sequence.
Bytes bytes_of(const ACE_Message_Block* mb)
{
    Bytes b;
    for (; mb; mb = mb->cont())
        b.insert(b.end(), mb->rd_ptr(), mb->rd_ptr() + mb->length());
    return b;
}

Block block_of(const Bytes& b)
{
    // The block gets one spare byte; memcpy is skipped for empty input, and wr_ptr is advanced so
    // that length() equals b.size().
    Block mb(new ACE_Message_Block(b.size() + 1));
    if (!b.empty())
        std::memcpy(mb->wr_ptr(), b.data(), b.size());
    mb->wr_ptr(b.size());
    return mb;
}

// Appends the little-endian CDR form of v at a 4-aligned offset.
void put_u32(Bytes& b, uint32_t v)
{
    // Pads with 0xEE so hand-built padding differs from data; tests mask the written padding to
    // 0xEE before comparing.
    while (b.size() % 4)
        b.push_back(0xEE);
    for (int i = 0; i < 4; ++i)
        b.push_back(static_cast<unsigned char>(v >> (8 * i)));
}

void put_str(Bytes& b, const std::string& s)
{
    // Writes the count word and then the chars with no terminator.
    put_u32(b, static_cast<uint32_t>(s.size()));
    b.insert(b.end(), s.begin(), s.end());
}

// A header written out by hand: class name, version, file name, name,
// priority, zbuflen, buflen.
Bytes header(const std::string& cls, uint32_t version, const std::string& file,
             const std::string& name, uint32_t zbuflen, uint32_t buflen)
{
    Bytes b;
    put_str(b, cls);
    put_u32(b, version);
    put_str(b, file);
    put_str(b, name);
    // The priority word, always 0 in these headers.
    put_u32(b, 0);
    put_u32(b, zbuflen);
    put_u32(b, buflen);
    return b;
}

// Bytes to read and the text the reader must fail with ("no exception" when
// it must accept them).
struct Case {
    const char* what;
    Bytes bytes;
    std::string text;
};

// Catches any std::exception, so texts from limit checks and zlib failures can be compared
// alongside the reader's own.
template <typename Fn>
std::string error_text(Fn fn)
{
    return thrown_text<std::exception>(fn);
}

// Payload of one 32-bit value; the file name of the worked layout.
class Test_Offsets_Like : public Test_Bare {
public:
    std::string class_name() const override { return "offsets"; }
    std::string file_name() const override { return "a.offsets"; }
    bool marshal(ACE_OutputCDR& cdr) const override { return ::marshal(cdr, value); }
    uint32_t value = 7;
};

TEST(PackedLayout, MessageBlockFormAsWorkedOut)
{
    Test_Offsets_Like o;
    o.set_timestamp(Timestamp(1274103907, 123000));
    const TVX_Packed_Object p(o, false);
    // Uncompressed, zbuflen stays 0. buflen is 16: 8 timestamp bytes, the 4-byte length word and
    // the 4-byte value.
    EXPECT_EQ(p.zbuflen(), 0u);
    EXPECT_EQ(p.buflen(), 16u);
    Block mb(p.message_block(false));

    // Offsets: the 7-char class name fills 0-10 with padding at 11, and the version takes 12-15.
    // The 9-char file name fills 16-28 with padding 29-31. Name, priority, zbuflen and buflen
    // start at 32, 36, 40 and 44. The body spans 48-63 and the empty list's count takes 64-67.
    Bytes expected = {7, 0, 0, 0, 'o', 'f', 'f', 's', 'e', 't', 's', 0xEE,  // class name
                      50, 0, 0, 0,                                           // version
                      9, 0, 0, 0, 'a', '.', 'o', 'f', 'f', 's', 'e', 't', 's', 0xEE, 0xEE, 0xEE,
                      0, 0, 0, 0,                                            // name
                      0, 0, 0, 0,                                            // priority
                      0, 0, 0, 0,                                            // zbuflen
                      16, 0, 0, 0,                                           // buflen
                      0x63, 0x48, 0xF1, 0x4B, 0x78, 0xE0, 0x01, 0x00,        // timestamp
                      4, 0, 0, 0, 7, 0, 0, 0,                                // framed payload
                      0, 0, 0, 0};                                           // string list
    Bytes got = bytes_of(mb.get());
    ASSERT_EQ(got.size(), expected.size());
    for (size_t i : {11u, 29u, 30u, 31u})
        got[i] = 0xEE;  // padding content is not defined
    EXPECT_EQ(got, expected);
}

// The compressed form: the same header with zbuflen set, and as body the
// zlib stream (default level) of the very body the plain form carries.
TEST(PackedLayout, CompressedFormCarriesTheZlibStreamOfTheBody)
{
    Test_Offsets_Like o;
    o.set_timestamp(Timestamp(1274103907, 123000));
    // The plain body of the test above: timestamp bytes, then the framed payload.
    const Bytes plain_body = {0x63, 0x48, 0xF1, 0x4B, 0x78, 0xE0, 0x01, 0x00,
                              4, 0, 0, 0, 7, 0, 0, 0};
    // compress uses zlib's default level, so its output is the reference stream.
    Bytes z(compressBound(plain_body.size()));
    uLongf zlen = z.size();
    ASSERT_EQ(compress(z.data(), &zlen, plain_body.data(), plain_body.size()), Z_OK);
    z.resize(zlen);

    // The header for this class and file name is 48 bytes, so the zlib stream starts at offset 48.
    Bytes expected = header("offsets", 50, "a.offsets", "", static_cast<uint32_t>(zlen), 16);
    expected.insert(expected.end(), z.begin(), z.end());
    put_u32(expected, 0);

    const TVX_Packed_Object compressed(o, true);
    EXPECT_EQ(compressed.zbuflen(), zlen);
    EXPECT_EQ(compressed.buflen(), 16u);
    const TVX_Packed_Object plain(o, false);
    // Two routes must give the same bytes: a packed object built compressed and written as is, and
    // a plain one compressed only at write time.
    const Block blocks[] = {Block(compressed.message_block(false)), Block(plain.message_block(true))};
    for (const Block& mb : blocks) {
        Bytes got = bytes_of(mb.get());
        ASSERT_EQ(got.size(), expected.size());
        for (size_t i : {11u, 29u, 30u, 31u})
            got[i] = 0xEE;
        // The padding between the stream's end at 48 + zlen and the 4-aligned list count is masked
        // too.
        for (size_t i = 48 + zlen; i % 4; ++i)
            got[i] = 0xEE;
        EXPECT_EQ(got, expected);
    }
}

// A payload spread over many blocks of the stream is compressed as it lies
// in them: the result is the zlib stream of the plain body laid end to end.
TEST(PackedLayout, CompressedFromManyBlocksIsTheStreamOfTheWholeBody)
{
    TVX_Filelist l;
    std::mt19937 rng(11);
    // 300 random lines of 1000 to 5004 chars from six letters make a body of roughly 0.3 to 1.5
    // MB.
    for (int k = 0; k < 300; ++k) {
        std::string line(1000 + rng() % 5000, '\0');
        for (char& c : line)
            c = static_cast<char>('a' + rng() % 6);
        l.lines().push_back(line);
    }
    l.set_timestamp(Timestamp(1274103907, 5000));
    const TVX_Packed_Object plain(l, false);
    Bytes z(compressBound(plain.buflen()));
    uLongf zlen = z.size();
    // plain.buffer() holds the uncompressed body in one piece, so one compress call gives the
    // reference stream.
    ASSERT_EQ(compress(z.data(), &zlen, reinterpret_cast<const Bytef*>(plain.buffer()), plain.buflen()),
              Z_OK);
    const TVX_Packed_Object compressed(l, true);
    EXPECT_EQ(compressed.buflen(), plain.buflen());
    ASSERT_EQ(compressed.zbuflen(), zlen);
    // The compressed bytes must equal the one-shot stream itself, not merely decompress to the
    // same body.
    EXPECT_EQ(Bytes(compressed.buffer(), compressed.buffer() + zlen), Bytes(z.begin(), z.begin() + zlen));
    std::unique_ptr<TVX_Object> back(compressed.make_object(false));
    EXPECT_EQ(static_cast<TVX_Filelist*>(back.get())->lines(), l.lines());
}

TEST(PackedRoundTrip, ObjectThroughBlockAndBack)
{
    for (bool compress : {false, true}) {
        TVX_Filter f;
        f.lines() = {"a=1", "", "b=2"};
        // The file name's extension is replaced by the class's own, so cfg/weigh.txt comes back as
        // cfg/weigh.filter.
        f.set_file_name("cfg/weigh.txt");
        f.set_path("site/conf/weigh.filter");
        f.string_list() = {"route1", "route2"};
        // 1500000 microseconds hold one extra second, so (100, 1500000) reads back as (101,
        // 500000).
        f.set_timestamp(Timestamp(100, 1500000));

        const TVX_Packed_Object p(f, compress);
        EXPECT_EQ(p.zbuflen() != 0, compress);
        Block mb(p.message_block(false));
        // The header fields are available on the packed object before make_object builds anything.
        const TVX_Packed_Object back(mb.get());
        EXPECT_EQ(back.class_name(), "filter");
        EXPECT_EQ(back.version(), 50u);
        EXPECT_EQ(back.file_name(), "cfg/weigh.filter");
        EXPECT_EQ(back.name(), "site/conf/weigh.filter");

        std::unique_ptr<TVX_Object> obj(back.make_object(false));
        auto* r = dynamic_cast<TVX_Filter*>(obj.get());
        ASSERT_NE(r, nullptr);
        EXPECT_EQ(r->lines(), f.lines());
        EXPECT_EQ(r->file_name(), "cfg/weigh.filter");
        EXPECT_EQ(r->name(), "site/conf/weigh.filter");
        EXPECT_EQ(r->string_list(), f.string_list());
        EXPECT_EQ(r->timestamp(), Timestamp(101, 500000));  // normalised
    }
}

// Every class the factory creates survives packing, the block form and
// unpacking, with and without compression, and reads back exactly the
// payload it wrote.
TEST(PackedRoundTrip, EveryFactoryClassComesBackWhole)
{
    for (const std::string& name : tvx_object::table_names()) {
        std::unique_ptr<TVX_Object> o(tvx_object::factory(name));
        o->set_timestamp(Timestamp(1274103907, 123456));
        o->set_path("site/" + name);
        o->string_list() = {"r1", "r2"};
        // The bytes the object's own marshal writes, used to check the round-tripped size and
        // exact consumption below.
        const fixture::Bytes payload = fixture::payload_of(*o);
        for (bool compress : {false, true}) {
            const TVX_Packed_Object p(*o, compress);
            Block mb(p.message_block(false));
            const TVX_Packed_Object back(mb.get());
            EXPECT_EQ(back.class_name(), name);
            EXPECT_EQ(back.version(), 50u) << name;
            EXPECT_EQ(back.file_name(), o->file_name()) << name;

            std::unique_ptr<TVX_Object> r(back.make_object(false));
            const TVX_Object& made = *r;
            // typeid on the referenced objects compares dynamic types, so this shows the factory
            // rebuilt the same class.
            EXPECT_EQ(typeid(made), typeid(*o)) << name;
            EXPECT_EQ(r->timestamp(), o->timestamp()) << name;
            EXPECT_EQ(r->name(), "site/" + name);
            EXPECT_EQ(r->string_list(), o->string_list()) << name;
            EXPECT_EQ(fixture::payload_of(*r).size(), payload.size()) << name;
        }
        // The reader takes exactly what the writer wrote.
        std::unique_ptr<TVX_Object> fresh(tvx_object::factory(name));
        TVX_InputCDR in = fixture::input_of(payload);
        // At the current marshal version, the reader must stop exactly at the payload's end with
        // the stream good.
        fresh->demarshal(in, TVX_MARSHAL_VERSION, false);
        EXPECT_TRUE(in.good_bit()) << name;
        EXPECT_EQ(in.length(), 0u) << name;
    }
}

TEST(PackedRoundTrip, UncompressedBodyStartsWithTimestampAndLength)
{
    TVX_Buf b("xyz", 3);
    b.set_timestamp(Timestamp(5, 6));
    const TVX_Packed_Object p(b, false);
    // 12 bytes: two 32-bit timestamp words and the length word.
    ASSERT_GE(p.buflen(), 12u);
    int32_t words[3];
    std::memcpy(words, p.buffer(), sizeof words);
    EXPECT_EQ(words[0], 5);
    EXPECT_EQ(words[1], 6);
    // The length word counts everything after it in the body, so it equals buflen minus those 12.
    EXPECT_EQ(words[2], static_cast<int32_t>(p.buflen()) - 12);
}

TEST(PackedRoundTrip, CompressedWriteLeavesThePackedObjectUncompressed)
{
    TVX_Filelist l;
    l.lines().assign(200, "2010-05-17-13-45-07-123.event");
    const TVX_Packed_Object p(l, false);
    // Compression happens only in the written block; p itself keeps zbuflen 0.
    Block mb(p.message_block(true));
    EXPECT_EQ(p.zbuflen(), 0u);
    const TVX_Packed_Object back(mb.get());
    EXPECT_NE(back.zbuflen(), 0u);
    EXPECT_EQ(back.buflen(), p.buflen());
    std::unique_ptr<TVX_Object> obj(back.make_object(false));
    EXPECT_EQ(static_cast<TVX_Filelist*>(obj.get())->lines(), l.lines());

    // Copying a compressed packed object keeps its compressed bytes unchanged.
    const TVX_Packed_Object copy(back);
    EXPECT_EQ(copy.zbuflen(), back.zbuflen());
    EXPECT_EQ(0, std::memcmp(copy.buffer(), back.buffer(), back.zbuflen()));
}

TEST(PackedRead, HeaderChecksInOrder)
{
    // Sixteen bytes, the body size that buflen 16 declares in these headers.
    const Bytes body(16, 0);
    auto with_body = [&](Bytes h) {
        h.insert(h.end(), body.begin(), body.end());
        put_u32(h, 0);
        return h;
    };
    // The cases follow the order of the reader's checks, and each breaks one rule while all
    // earlier ones hold. A 31-byte block fails with the same text as a null block.
    const Case cases[] = {
        {"31 bytes", Bytes(31, 0), "Zero length ACE_Message_Block"},
        {"empty class name", with_body(header("", 50, "f.x", "", 0, 16)),
         "Invalid ACE_Message_Block contents"},
        {"version 0", with_body(header("buf", 0, "f.x", "", 0, 16)),
         "Invalid ACE_Message_Block contents"},
        {"empty file name", with_body(header("buf", 50, "", "", 0, 16)),
         "Invalid ACE_Message_Block contents"},
        {"zbuflen beyond block", with_body(header("buf", 50, "f.x", "", 4096, 16)),
         "Invalid ACE_Message_Block contents: zbuflen too large"},
        {"buflen beyond block", with_body(header("buf", 50, "f.x", "", 0, 4096)),
         "Invalid ACE_Message_Block contents: buflen too large"},
        {"compressed buflen beyond limit",
         with_body(header("buf", 50, "f.x", "", 16, 268435457u)),
         "Invalid ACE_Message_Block contents: buflen too large"},
        {"body cut short", [&] {
             // The header is 36 bytes and buflen says 40, but only 20 body bytes follow.
             Bytes h = header("buf", 50, "f.x", "", 0, 40);
             h.insert(h.end(), 20, 0);
             return h;
         }(),
         "Invalid ACE_Message_Block contents"},
        {"list count missing", [&] {
             // Header and full body are present, but the block ends before the list's count word.
             Bytes h = header("buf", 50, "f.x", "", 0, 16);
             h.insert(h.end(), body.begin(), body.end());
             return h;
         }(),
         "Invalid ACE_Message_Block contents"},
        {"name cut short", [] {
             Bytes h;
             put_str(h, "buf");
             put_u32(h, 50);
             put_str(h, "f.x");
             // The name count 40 sits at 20-23, and the block is cut to 40 bytes, leaving only 16
             // name bytes.
             put_u32(h, 40);
             h.resize(40, 'n');
             return h;
         }(),
         "Invalid ACE_Message_Block contents"},
        {"class-name length over limit", [] {
             Bytes h;
             // The limit text comes out although 36 more bytes follow, so the length is refused
             // before any name bytes are needed.
             put_u32(h, 16777217u);
             h.resize(40, 'x');
             return h;
         }(),
         "Demarshalled length exceeds limit"},
    };
    for (const Case& c : cases) {
        Block mb = block_of(c.bytes);
        EXPECT_EQ(error_text([&] { TVX_Packed_Object p(mb.get()); }), c.text) << c.what;
    }
    // A null block takes the same path as a block that is too short.
    EXPECT_EQ(error_text([] { TVX_Packed_Object p(nullptr); }), "Zero length ACE_Message_Block");
}

TEST(PackedRead, AcceptedForms)
{
    // An empty name is fine; a leading "ZLIB" marker is skipped; a compressed
    // body may unpack to more than the block holds.
    Bytes plain = header("buf", 50, "f.x", "", 0, 16);
    plain.insert(plain.end(), 16, 0);
    // A route list of one string, so the list reader is exercised.
    put_u32(plain, 1);
    put_str(plain, "route");
    Bytes marked;
    put_str(marked, "ZLIB");
    Bytes rest = plain;
    // the marked form is the plain form shifted by 8 bytes: alignment is kept
    marked.insert(marked.end(), rest.begin(), rest.end());
    // Both forms read alike; the marker only precedes the header.
    for (const Bytes& b : {plain, marked}) {
        Block mb = block_of(b);
        const TVX_Packed_Object p(mb.get());
        EXPECT_EQ(p.class_name(), "buf");
        EXPECT_EQ(p.name(), "");
        EXPECT_EQ(p.string_list(), std::vector<std::string>{"route"});
    }

    // zbuflen 16 matches the body bytes present while buflen declares 1000000; a compressed buflen
    // is not bounded by the block's size.
    Bytes big = header("buf", 50, "f.x", "", 16, 1000000);
    big.insert(big.end(), 16, 0);
    put_u32(big, 0);
    Block mb = block_of(big);
    const TVX_Packed_Object p(mb.get());
    EXPECT_EQ(p.buflen(), 1000000u);
    EXPECT_EQ(p.zbuflen(), 16u);
}

TEST(PackedRead, BadStringListIsClearedAndRaised)
{
    Bytes b = header("buf", 50, "f.x", "", 0, 16);
    b.insert(b.end(), 16, 0);
    // An oversized count for the route list makes construction throw the limit text.
    put_u32(b, 16777217u);
    Block mb = block_of(b);
    EXPECT_EQ(error_text([&] { TVX_Packed_Object p(mb.get()); }),
              "Demarshalled length exceeds limit");
}

TEST(PackedUnpack, DamagedCompressedBodyFailsAndLeaksNothing)
{
    TVX_Filelist l;
    l.lines().assign(50, "line of text");
    const TVX_Packed_Object p(l, true);
    Block mb(p.message_block(false));
    Bytes b = bytes_of(mb.get());
    // Flip a byte in the middle of the deflate data.
    const size_t body_start = b.size() - 4 - p.zbuflen();
    b[body_start + p.zbuflen() / 2] ^= 0x55;
    Block damaged = block_of(b);
    const TVX_Packed_Object d(damaged.get());
    const std::string text = error_text([&] { delete d.make_object(false); });
    // rfind(..., 0) == 0 tests a prefix: the unpack signature followed by a zlib code name
    // starting with Z_.
    EXPECT_EQ(text.rfind("void TVX_Packed_Object::unpack(const TVX_Packed_Object&)Z_", 0), 0u)
        << text;
}

// Each way a compressed body can fail, built by hand around a known plain
// body: the text names the failure, and no object is kept.
TEST(PackedUnpack, CompressedBodyFailuresCarryTheirTexts)
{
    // Timestamp, framed payload length 8, a list of one string "ab".
    Bytes plain;
    for (uint32_t w : {1u, 0u, 8u, 1u, 2u})
        put_u32(plain, w);
    plain.push_back('a');
    plain.push_back('b');
    Bytes z(compressBound(plain.size()));
    uLongf zlen = z.size();
    ASSERT_EQ(compress(z.data(), &zlen, plain.data(), plain.size()), Z_OK);
    z.resize(zlen);
    // n is 22: five 4-byte words plus 'a' and 'b'.
    const uint32_t n = static_cast<uint32_t>(plain.size());

    auto block = [](const Bytes& body, uint32_t buflen) {
        Bytes b = header("filelist", 50, "f.filelist", "", static_cast<uint32_t>(body.size()), buflen);
        b.insert(b.end(), body.begin(), body.end());
        put_u32(b, 0);
        return b;
    };
    const std::string signature = "void TVX_Packed_Object::unpack(const TVX_Packed_Object&)";
    Bytes bad_header = z;
    // Flipping the first byte breaks the zlib stream header, while flipping the last bit of the
    // final byte breaks its checksum.
    bad_header[0] ^= 0xFF;
    Bytes bad_check = z;
    bad_check.back() ^= 0x01;
    // With buflen one short, zlib runs out of room and gives Z_BUF_ERROR. With one too many, the
    // stream ends early and the text is the signature with no code.
    const Case cases[] = {
        {"intact", block(z, n), "no exception"},
        {"damaged stream header", block(bad_header, n), signature + "Z_DATA_ERROR"},
        {"damaged checksum", block(bad_check, n), signature + "Z_DATA_ERROR"},
        {"stream cut short", block(Bytes(z.begin(), z.begin() + z.size() / 2), n),
         signature + "Z_DATA_ERROR"},
        {"buflen too small for the stream", block(z, n - 1), signature + "Z_BUF_ERROR"},
        {"stream shorter than buflen", block(z, n + 1), signature},
    };
    for (const Case& c : cases) {
        Block mb = block_of(c.bytes);
        const TVX_Packed_Object p(mb.get());
        EXPECT_EQ(error_text([&] { delete p.make_object(false); }), c.text) << c.what;
    }
    // The intact stream unpacks to one line, ab.
    Block mb = block_of(block(z, n));
    std::unique_ptr<TVX_Object> o(TVX_Packed_Object(mb.get()).make_object(false));
    EXPECT_EQ(static_cast<TVX_Filelist*>(o.get())->lines(), std::vector<std::string>{"ab"});
}

TEST(PackedUnpack, TruncatedUncompressedBodyIsAnError)
{
    Bytes b = header("filelist", 50, "f.filelist", "", 0, 16);
    // timestamp, framed length 4, then a list count of 3 with no strings
    for (uint32_t w : {1u, 0u, 4u, 3u})
        put_u32(b, w);
    // The outer route list count, which sits outside the body.
    put_u32(b, 0);
    Block mb = block_of(b);
    const TVX_Packed_Object p(mb.get());
    EXPECT_EQ(error_text([&] { delete p.make_object(false); }),
              "Invalid ACE_Message_Block contents");
}

TEST(PackedNested, NoPriorityNoListAndBoundedLengths)
{
    TVX_Buf buf("\0\1\2", 3);
    buf.string_list() = {"dropped"};
    const TVX_Packed_Object p(buf, false);
    TVX_OutputCDR out;
    // The nested form has no priority and no route list.
    marshal(out, p);
    TVX_InputCDR in(out);
    TVX_Packed_Object r;
    r.string_list() = {"mine"};
    EXPECT_TRUE(demarshal(in, r));
    EXPECT_EQ(r.class_name(), "buf");
    EXPECT_EQ(r.buflen(), p.buflen());
    // The nested read leaves the target's own route list untouched.
    EXPECT_EQ(r.string_list(), std::vector<std::string>{"mine"});
    std::unique_ptr<TVX_Object> o(r.make_object(false));
    EXPECT_EQ(static_cast<TVX_Buf*>(o.get())->bytes(), (std::vector<char>{0, 1, 2}));

    // A length beyond the stream is refused before anything is allocated.
    Bytes h;
    put_str(h, "buf");
    put_u32(h, 50);
    put_str(h, "f.x");
    put_str(h, "");
    put_u32(h, 0);
    // buflen 0xFFFFFFF0 with zbuflen 0, and no body bytes at all.
    put_u32(h, 0xFFFFFFF0u);
    auto in2 = TVX_InputCDR(reinterpret_cast<const char*>(h.data()), h.size());
    TVX_Packed_Object r2;
    EXPECT_EQ(error_text([&] { demarshal(in2, r2); }),
              "Invalid ACE_Message_Block contents: buflen too large");
}

// The nested form has no priority and no list, but its lengths meet the
// block form's limits, measured against the bytes left in the stream.
TEST(PackedNested, LengthChecksOfTheBlockFormApply)
{
    // There is no priority word, so zbuflen follows the name directly; body is the number of zero
    // bytes after the header.
    auto nested = [](uint32_t zbuflen, uint32_t buflen, size_t body) {
        Bytes h;
        put_str(h, "buf");
        put_u32(h, 50);
        put_str(h, "f.x");
        put_str(h, "");
        put_u32(h, zbuflen);
        put_u32(h, buflen);
        h.insert(h.end(), body, 0);
        return h;
    };
    // With 16 bytes left, a zbuflen must fit in them. A compressed buflen may exceed them, up to
    // the limit. A plain buflen must fit in them.
    const Case cases[] = {
        {"zbuflen beyond the stream", nested(17, 1000, 16),
         "Invalid ACE_Message_Block contents: zbuflen too large"},
        {"compressed buflen above the limit", nested(16, 268435457u, 16),
         "Invalid ACE_Message_Block contents: buflen too large"},
        {"plain buflen beyond the stream", nested(0, 17, 16),
         "Invalid ACE_Message_Block contents: buflen too large"},
        {"compressed buflen beyond the stream", nested(16, 1000, 16), "no exception"},
        {"plain body filling the stream", nested(0, 16, 16), "no exception"},
    };
    for (const Case& c : cases) {
        TVX_InputCDR in(reinterpret_cast<const char*>(c.bytes.data()), c.bytes.size());
        TVX_Packed_Object p;
        EXPECT_EQ(error_text([&] { EXPECT_TRUE(demarshal(in, p)); }), c.text) << c.what;
    }
}

// What the block form could not carry is refused when read nested, as the
// block form refuses it: "no object" (the empty default) that carries a
// name or a body, and the class name that the block form reads as its
// compression marker.
TEST(PackedNested, WhatTheBlockFormCannotCarryIsRefused)
{
    auto nested = [](const std::string& cls, uint32_t version, const std::string& file,
                     const std::string& name, uint32_t zbuflen, uint32_t buflen, size_t body) {
        Bytes h;
        put_str(h, cls);
        put_u32(h, version);
        put_str(h, file);
        put_str(h, name);
        put_u32(h, zbuflen);
        put_u32(h, buflen);
        h.insert(h.end(), body, 0);
        return h;
    };
    const char* const invalid = "Invalid ACE_Message_Block contents";
    // An all-empty header with zero lengths reads as no object, and any name or body alongside it
    // is refused. The bare class name ZLIB is refused, but a longer one starting with it is
    // accepted.
    const Case cases[] = {
        {"no object", nested("", 0, "", "", 0, 0, 0), "no exception"},
        {"no object with a name", nested("", 0, "", "name", 0, 0, 0), invalid},
        {"no object with a plain body", nested("", 0, "", "", 0, 4, 4), invalid},
        {"no object with a compressed body", nested("", 0, "", "", 4, 8, 4), invalid},
        {"the marker as class name", nested("ZLIB", 50, "a.ev", "", 0, 4, 4), invalid},
        {"a class name holding the marker", nested("ZLIBdata", 50, "a.ev", "", 0, 4, 4), "no exception"},
    };
    for (const Case& c : cases) {
        TVX_InputCDR in(reinterpret_cast<const char*>(c.bytes.data()), c.bytes.size());
        // The read starts from a real object so a refused read can be seen to change nothing.
        TVX_Packed_Object p(TVX_Buf("x", 1), false);
        const std::string before = p.class_name();
        EXPECT_EQ(error_text([&] { EXPECT_TRUE(demarshal(in, p)); }), c.text) << c.what;
        // Refused, the target is left as it was.
        if (c.text != "no exception") {
            EXPECT_EQ(p.class_name(), before) << c.what;
        }
    }
}

TEST(PackedFuzz, MutatedBlocksNeverCrash)
{
    TVX_Filter f;
    f.lines() = {"x=1", "y=2", "z"};
    f.string_list() = {"r"};
    // Seeds are valid blocks, one plain and one compressed, so mutations land at every stage of
    // the readers.
    std::vector<Bytes> seeds;
    for (bool compress : {false, true}) {
        const TVX_Packed_Object p(f, compress);
        Block mb(p.message_block(false));
        seeds.push_back(bytes_of(mb.get()));
    }
    std::mt19937 rng(99);
    for (int round = 0; round < 4000; ++round) {
        Bytes b = seeds[round % 2];
        // Every fifth round cuts the block to a random shorter length; then one to six bytes are
        // overwritten.
        if (round % 5 == 0)
            b.resize(rng() % b.size());
        for (int k = 0, n = 1 + static_cast<int>(rng() % 6); k < n && !b.empty(); ++k)
            b[rng() % b.size()] = static_cast<unsigned char>(rng());
        Block mb = block_of(b);
        // Only std::exception is caught; any other exception or a crash fails the test.
        try {
            const TVX_Packed_Object p(mb.get());
            delete p.make_object(false);
        } catch (const std::exception&) {
        }
    }
    SUCCEED();
}

// Random bytes, some behind a plausible header, through both readers: only
// ordinary exceptions come out, and whatever is accepted holds no body larger
// than the bytes it came from.
TEST(PackedFuzz, RandomBytesThroughBothReaders)
{
    std::mt19937 rng(7);
    int accepted = 0;
    for (int round = 0; round < 4000; ++round) {
        Bytes b;
        auto noise = [&](size_t n) {
            for (size_t k = 0; k < n; ++k)
                b.push_back(static_cast<unsigned char>(rng()));
        };
        if (round % 2) {
            // A well-formed header and list around a random body.
            const uint32_t z = rng() % 3 ? 0 : rng() % 64, n = rng() % 64;
            b = header("filelist", 50, "f.filelist", "", z, n);
            noise(z ? z : n);
            put_u32(b, 0);
        } else {
            noise(rng() % 96);
        }
        Block mb = block_of(b);
        try {
            const TVX_Packed_Object p(mb.get());
            ++accepted;
            // Nothing accepted may claim a stored body longer than the input bytes.
            EXPECT_LE(p.zbuflen() ? p.zbuflen() : p.buflen(), b.size());
            delete p.make_object(false);
        } catch (const std::exception&) {
        }
        try {
            TVX_InputCDR in(reinterpret_cast<const char*>(b.data()), b.size());
            TVX_Packed_Object nested;
            // The same bytes go through the nested reader; only when it returns true is the result
            // checked and unpacked.
            if (demarshal(in, nested)) {
                EXPECT_LE(nested.zbuflen() ? nested.zbuflen() : nested.buflen(), b.size());
                delete nested.make_object(false);
            }
        } catch (const std::exception&) {
        }
    }
    EXPECT_GT(accepted, 0);  // the header rounds reach the body and list readers
}

}  // namespace

}  // namespace tvx_packed_object_test

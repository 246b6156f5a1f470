/*
 * Checks how file service messages lay out their payloads and read them back, including nested
 * packed objects and configurations read at several versions. Each test builds the expected bytes
 * with Builder and compares them with payload_of through expect_bytes, which also receives the
 * offsets of pad bytes. The same bytes are then decoded with received or, where several class
 * names share one value type, with read_as given the name, framed bytes and a version. The
 * msg_fixture helpers packed and put_packed supply objects picked by an integer, and the offsets
 * treat packed_size as the length of each one. The last test gives an object a declared length
 * larger than the payload and expects a thrown error.
 */
#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>

#include "msg_fixtures.h"
#include "support/payload_fixture.h"
#include "support/thrown.h"
#include "tvx/transport/tvx_msg_fs.h"

namespace tvx_msg_fs_test {

namespace {

using fixture::Builder;
using fixture::Bytes;
using Strings = std::vector<std::string>;
using msg_fixture::packed;
using msg_fixture::put_packed;

using msg_fixture::received;

TEST(FileServiceMessages, PathAndLines)
{
    // "d/x.txt", then three lines "a", "" and "bc".
    Builder b;
    b.u32(7).chars("d/x.txt").pad(1);
    b.u32(3);
    b.u32(1).chars("a").pad(3);
    b.u32(0);
    b.u32(2).chars("bc");
    // "d/x.txt" ends at offset 10 and takes one pad at 11; "a" ends at 20 with pads 21 to 23; the
    // empty line is only a zero length at 24, already aligned; "bc" needs no pad since nothing
    // follows it.
    const std::vector<std::size_t> padding{11, 21, 22, 23};
    const std::pair<std::string, Strings> value{"d/x.txt", {"a", "", "bc"}};

    for (const char* name :
         {"msg_fs_site_list", "msg_fs_lines", "msg_fs_appended_lines", "msg_fs_write_lines",
          "msg_fs_append_lines"}) {
        // All five names share one value type, so the factory builds each one by name and the
        // object must cast to that scalar base; a default object writes only two zero counts.
        std::unique_ptr<TVX_Object> o(tvx_object::factory(name));
        auto* m = dynamic_cast<TVX_MSG_Scalar_Base<std::pair<std::string, Strings>>*>(o.get());
        ASSERT_NE(m, nullptr) << name;
        EXPECT_EQ(fixture::payload_of(*m), Builder().u32(0).u32(0).bytes()) << name;
        m->set_value(value);
        fixture::expect_bytes(fixture::payload_of(*m), b.bytes(), padding);

        auto r = fixture::read_as<TVX_MSG_Scalar_Base<std::pair<std::string, Strings>>>(
            name, fixture::framed(b.bytes()), 50);
        ASSERT_TRUE(r);
        EXPECT_EQ(r->value(), value) << name;
    }

    TVX_MSG_FS_Conf_Backups backups;
    backups.set_value({"2011-05-04", "x"});
    Builder k;
    // A string list is a count followed by each text; the ten-character entry ends at offset 17,
    // so 18 and 19 pad the next length.
    k.u32(2).u32(10).chars("2011-05-04").pad(2).u32(1).chars("x");
    fixture::expect_bytes(fixture::payload_of(backups), k.bytes(), {18, 19});
    auto r = received<TVX_MSG_FS_Conf_Backups>(k.bytes());
    ASSERT_TRUE(r);
    EXPECT_EQ(r->value(), (Strings{"2011-05-04", "x"}));
}

TEST(FileServiceMessages, InsertXmlLinesWritesPathHeaderLinesFooter)
{
    TVX_MSG_FS_Insert_XML_Lines m;
    // A default insert message is four zeros: the path length and the header, line and footer
    // counts.
    EXPECT_EQ(fixture::payload_of(m), Builder().u32(0).u32(0).u32(0).u32(0).bytes());
    m.path = "x.xml";
    m.header = {"<a>"};
    m.lines = {"l1", "l2"};
    m.footer = {"</a>"};
    Builder b;
    b.u32(5).chars("x.xml").pad(3);
    b.u32(1).u32(3).chars("<a>").pad(1);
    b.u32(2).u32(2).chars("l1").pad(2).u32(2).chars("l2").pad(2);
    b.u32(1).u32(4).chars("</a>");
    // Each list is a count followed by its texts: "x.xml" ends at 8 (pads 9 to 11), "<a>" at 22
    // (pad 23), "l1" at 33 (pads 34 and 35), "l2" at 41 (pads 42 and 43), and the footer ends the
    // payload with no pad.
    fixture::expect_bytes(fixture::payload_of(m), b.bytes(), {9, 10, 11, 23, 34, 35, 42, 43});

    auto r = received<TVX_MSG_FS_Insert_XML_Lines>(b.bytes());
    ASSERT_TRUE(r);
    EXPECT_EQ(r->path, "x.xml");
    EXPECT_EQ(r->header, Strings{"<a>"});
    EXPECT_EQ(r->lines, (Strings{"l1", "l2"}));
    EXPECT_EQ(r->footer, Strings{"</a>"});
    // The clone is taken from the decoded message, and its line and footer lists must equal that
    // source.
    std::unique_ptr<TVX_MSG_FS_Insert_XML_Lines> c(
        static_cast<TVX_MSG_FS_Insert_XML_Lines*>(r->clone()));
    EXPECT_EQ(c->lines, r->lines);
    EXPECT_EQ(c->footer, r->footer);
}

TEST(FileServiceMessages, ByteBuffer)
{
    TVX_MSG_FS_Buf m;
    m.set_value({"b", {'\x01', '\xff', 'x'}});
    Builder b;
    // The buffer is a count followed by raw bytes with no alignment, so 0x01, 0xff and the letter
    // pass through unchanged and no pad follows.
    b.u32(1).chars("b").pad(3).u32(3).u8(0x01).u8(0xff).u8('x');
    fixture::expect_bytes(fixture::payload_of(m), b.bytes(), {5, 6, 7});
    auto r = received<TVX_MSG_FS_Buf>(b.bytes());
    ASSERT_TRUE(r);
    EXPECT_EQ(r->value(), m.value());
}

TEST(FileServiceMessages, NestedPackedObjects)
{
    // One object behind a path of three characters.
    TVX_MSG_FS_Write_Object one;
    one.set_value({"p/q", packed(1)});
    Builder w;
    // "p/q" ends at offset 6, so one pad at 7 aligns the packed object that follows.
    w.u32(3).chars("p/q").pad(1);
    put_packed(w, 1);
    fixture::expect_bytes(fixture::payload_of(one), w.bytes(), {7});
    auto r1 = received<TVX_MSG_FS_Write_Object>(w.bytes());
    ASSERT_TRUE(r1);
    EXPECT_EQ(r1->value().first, "p/q");
    EXPECT_EQ(r1->value().second.class_name(), "obj1");
    EXPECT_EQ(r1->value().second.file_name(), "f1.x");
    EXPECT_EQ(r1->value().second.name(), "n1/a");
    EXPECT_TRUE(r1->value().second == packed(1));

    // Three objects added one by one keep their order.
    TVX_MSG_FS_Write_Objects many;
    many.add_object("a", packed(1));
    many.add_object("bb", packed(2));
    many.add_object("ccc", packed(3));
    Builder m;
    m.u32(3);
    m.u32(1).chars("a").pad(3);
    put_packed(m, 1);
    m.u32(2).chars("bb").pad(2);
    put_packed(m, 2);
    m.u32(3).chars("ccc").pad(1);
    put_packed(m, 3);
    const std::size_t p = msg_fixture::packed_size;
    // Each object shifts later pads by one packed_size: pads 9 to 11 follow "a", 18 + p and 19 + p
    // follow "bb", and 27 + 2p follows "ccc"; the fixed pad counts in the builder assume
    // packed_size is a multiple of four.
    fixture::expect_bytes(fixture::payload_of(many), m.bytes(),
                          {9, 10, 11, 18 + p, 19 + p, 27 + 2 * p});
    auto r2 = received<TVX_MSG_FS_Write_Objects>(m.bytes());
    ASSERT_TRUE(r2);
    ASSERT_EQ(r2->value().size(), 3u);
    EXPECT_EQ(r2->value()[2].first, "ccc");
    EXPECT_TRUE(r2->value()[1].second == packed(2));

    // The path, then the objects; the same layout creates a site.
    Builder o;
    o.u32(1).chars("x").pad(3).u32(2);
    put_packed(o, 4);
    put_packed(o, 5);
    // Both names read a path, a count and that many packed objects, and writing the decoded value
    // must give the input bytes again.
    for (const char* name : {"msg_fs_object", "msg_fs_site_create"}) {
        using Value = std::pair<std::string, std::vector<TVX_Packed_Object>>;
        auto r = fixture::read_as<TVX_MSG_Scalar_Base<Value>>(name, fixture::framed(o.bytes()), 50);
        ASSERT_TRUE(r) << name;
        EXPECT_EQ(r->value().first, "x");
        ASSERT_EQ(r->value().second.size(), 2u);
        EXPECT_TRUE(r->value().second[0] == packed(4));
        EXPECT_TRUE(r->value().second[1] == packed(5));
        fixture::expect_bytes(fixture::payload_of(*r), o.bytes(), {5, 6, 7});
    }
}

TEST(FileServiceMessages, ErrorCarriesACompressedObjectThenItsText)
{
    // A compressed body travels as its compressed bytes only.
    Builder b;
    // As the checks below read it, the object is its class name, version 50, file name, an empty
    // name, lengths 5 and 20, then five body bytes; the error text follows after the pads.
    b.u32(3).chars("txt").pad(1);
    b.u32(50);
    b.u32(5).chars("a.txt").pad(3);
    b.u32(0);
    b.u32(5).u32(20);
    b.chars("zzzzz").pad(3);
    b.u32(7).chars("no room");
    // Pads sit at 7 after "txt", at 21 to 23 after "a.txt", and at 41 to 43 after the body bytes
    // at 36 to 40.
    const std::vector<std::size_t> padding{7, 21, 22, 23, 41, 42, 43};

    auto r = received<TVX_MSG_FS_Error>(b.bytes());
    ASSERT_TRUE(r);
    const TVX_Packed_Object& object = r->value().first;
    EXPECT_EQ(object.class_name(), "txt");
    EXPECT_EQ(object.version(), 50u);
    EXPECT_EQ(object.file_name(), "a.txt");
    EXPECT_EQ(object.name(), "");
    EXPECT_EQ(object.zbuflen(), 5u);
    EXPECT_EQ(object.buflen(), 20u);
    EXPECT_EQ(std::string(object.buffer(), 5), "zzzzz");
    EXPECT_EQ(r->value().second, "no room");
    fixture::expect_bytes(fixture::payload_of(*r), b.bytes(), padding);

    // The default: an empty object and an empty text.
    fixture::expect_bytes(fixture::payload_of(TVX_MSG_FS_Error()),
                          Builder().u32(0).u32(0).u32(0).u32(0).u32(0).u32(0).u32(0).bytes());
}

TEST(FileServiceMessages, ConfigurationsTravelFramedWithTheirVersionGates)
{
    // An empty configuration: its unread flag and an empty text.
    TVX_MSG_FS_Tolvex_Conf empty;
    // The leading 8 is the configuration's own length, covering the flag byte, three pads and the
    // zero text length.
    fixture::expect_bytes(fixture::payload_of(empty), Builder().u32(8).u8(1).pad(3).u32(0).bytes(),
                          {5, 6, 7});

    // One entry "s=k=v" as sent by a version-50 writer: the message's frame,
    // then the configuration's own.
    TVX_Conf conf;
    conf.set("s", "k", "v");
    TVX_MSG_FS_Rply_Conf m(conf);
    Builder inner;
    // 13 counts the flag byte, three pads, the text length and the five characters of "s=k=v".
    inner.u32(13).u8(1).pad(3).u32(5).chars("s=k=v");
    fixture::expect_bytes(fixture::payload_of(m), inner.bytes(), {5, 6, 7});

    // Both names are read at three versions passed to read_as: 50 with the bytes framed, 41 and 22
    // unframed.
    for (const char* name : {"msg_fs_tolvex_conf", "msg_fs_rply_conf"}) {
        // Version 50: both frames.
        auto r50 = fixture::read_as<TVX_MSG_Scalar_Base<TVX_Conf>>(
            name, fixture::framed(inner.bytes()), 50);
        ASSERT_TRUE(r50);
        // The entry sent as "s=k=v" is reported by contents() as "s:k=v".
        EXPECT_EQ(r50->value().contents(), Strings{"s:k=v"});
        EXPECT_TRUE(r50->value_ref().unread());

        // Version 41: no frames at all.
        const Bytes v41 = Builder().u8(0).pad(3).u32(5).chars("s=k=v").bytes();
        auto r41 = fixture::read_as<TVX_MSG_Scalar_Base<TVX_Conf>>(name, v41, 41);
        ASSERT_TRUE(r41);
        EXPECT_EQ(r41->value().contents(), Strings{"s:k=v"});
        EXPECT_FALSE(r41->value_ref().unread());

        // Version 22: an older text comes first and is dropped.
        const Bytes v22 =
            Builder().u32(3).chars("old").u8(0).u32(5).chars("s=k=v").bytes();
        auto r22 = fixture::read_as<TVX_MSG_Scalar_Base<TVX_Conf>>(name, v22, 22);
        ASSERT_TRUE(r22);
        EXPECT_EQ(r22->value().contents(), Strings{"s:k=v"});
        EXPECT_FALSE(r22->value_ref().unread());
    }

    // A copy marshals as the original, unread flag included.
    std::unique_ptr<TVX_Object> c(empty.clone());
    EXPECT_EQ(fixture::payload_of(*c), fixture::payload_of(empty));
}

TEST(FileServiceMessages, ScanDirAndItsAnswer)
{
    TVX_MSG_FS_Scan_Dir scan;
    // A scan request is the directory name and one flag byte; the byte needs no pad.
    EXPECT_EQ(fixture::payload_of(scan), Builder().u32(0).u8(0).bytes());
    scan.set_value({"cf", true});
    EXPECT_EQ(fixture::payload_of(scan), Builder().u32(2).chars("cf").u8(1).bytes());
    auto rs = received<TVX_MSG_FS_Scan_Dir>(Builder().u32(2).chars("cf").u8(1).bytes());
    ASSERT_TRUE(rs);
    EXPECT_EQ(rs->value(), (std::pair<std::string, bool>{"cf", true}));

    // No subdirectories and no files: the directory and two zero counts.
    TVX_MSG_FS_Dir_Contents none;
    none.dir = "d";
    const Bytes empty = Builder().u32(1).chars("d").pad(3).u32(0).u32(0).bytes();
    // "d" ends at offset 4, so pads 5 to 7 come before the two zero counts.
    fixture::expect_bytes(fixture::payload_of(none), empty, {5, 6, 7});

    TVX_MSG_FS_Dir_Contents m;
    m.dir = "d";
    m.dirs = {"2011"};
    m.files = {{"a.xml", {0, 0}}, {"b", {1234, 1304512205}}};
    Builder b;
    b.u32(1).chars("d").pad(3);
    b.u32(1).u32(4).chars("2011");
    b.u32(2);
    b.u32(5).chars("a.xml").pad(3).i32(0).i32(0);
    b.u32(1).chars("b").pad(3).i32(1234).i32(1304512205);
    // Each file is a name followed by two signed 32-bit values; pads follow "d" at 5 to 7, "a.xml"
    // at 33 to 35 and "b" at 49 to 51, while "2011" already ends aligned at 19.
    fixture::expect_bytes(fixture::payload_of(m), b.bytes(), {5, 6, 7, 33, 34, 35, 49, 50, 51});
    auto r = received<TVX_MSG_FS_Dir_Contents>(b.bytes());
    ASSERT_TRUE(r);
    EXPECT_EQ(r->dir, "d");
    EXPECT_EQ(r->dirs, Strings{"2011"});
    EXPECT_EQ(r->files, m.files);

    // Negative sizes and times (as a 32-bit peer may send them) pass unchanged.
    const Bytes negative = Builder().u32(0).u32(0).u32(1).u32(1).chars("n").pad(3)
                               .i32(-1).i32(-2).bytes();
    // The bytes hold an empty directory, no subdirectories, and one file "n" whose two values are
    // -1 and -2.
    auto n = received<TVX_MSG_FS_Dir_Contents>(negative);
    ASSERT_TRUE(n);
    ASSERT_EQ(n->files.size(), 1u);
    EXPECT_EQ(n->files[0].second, (std::pair<int32_t, int32_t>{-1, -2}));
}

TEST(FileServiceMessages, RecursiveListingRequestAndZipEntries)
{
    TVX_MSG_FS_ls_R ls;
    ls.first_text = "a";
    ls.second_text = "bb";
    ls.third_text = "ccc";
    ls.flag = true;
    Builder b;
    b.u32(1).chars("a").pad(3).u32(2).chars("bb").pad(2).u32(3).chars("ccc").u8(1);
    fixture::expect_bytes(fixture::payload_of(ls), b.bytes(), {5, 6, 7, 14, 15});
    // The flag byte lands at offset 23, right after "ccc" fills 20 to 22, with no pad before it.
    EXPECT_EQ(fixture::payload_of(ls)[23], 1);
    auto r = received<TVX_MSG_FS_ls_R>(b.bytes());
    ASSERT_TRUE(r);
    EXPECT_EQ(r->first_text, "a");
    EXPECT_EQ(r->second_text, "bb");
    EXPECT_EQ(r->third_text, "ccc");
    EXPECT_TRUE(r->flag);
    // An unset flag goes out as 0.
    EXPECT_EQ(fixture::payload_of(TVX_MSG_FS_ls_R()),
              Builder().u32(0).u32(0).u32(0).u8(0).bytes());

    TVX_MSG_FS_Zipfile_Contents z;
    z.zipfile = "z.zip";
    z.entries = {{"e", {7, 8}}};
    Builder zb;
    // "z.zip" ends at 8 (pads 9 to 11) and entry "e" at 20 (pads 21 to 23) before its two signed
    // values.
    zb.u32(5).chars("z.zip").pad(3).u32(1).u32(1).chars("e").pad(3).i32(7).i32(8);
    fixture::expect_bytes(fixture::payload_of(z), zb.bytes(), {9, 10, 11, 21, 22, 23});
    auto rz = received<TVX_MSG_FS_Zipfile_Contents>(zb.bytes());
    ASSERT_TRUE(rz);
    EXPECT_EQ(rz->zipfile, "z.zip");
    EXPECT_EQ(rz->entries, z.entries);
}

TEST(FileServiceMessages, QueueStatusInKeyOrder)
{
    TVX_MSG_FS_Queue_Status q;
    // The map is keyed by ULong, so key 1 is written before key 2 although it is given second.
    q.set_value({{2, {"b", 5}}, {1, {"aa", 9}}});
    Builder b;
    b.u32(2);
    b.u32(1).u32(2).chars("aa").pad(2).u32(9);
    b.u32(2).u32(1).chars("b").pad(3).u32(5);
    // Key 1's "aa" ends at 13 with pads 14 and 15; key 2's "b" sits at 28 with pads 29 to 31.
    fixture::expect_bytes(fixture::payload_of(q), b.bytes(), {14, 15, 29, 30, 31});
    auto r = received<TVX_MSG_FS_Queue_Status>(b.bytes());
    ASSERT_TRUE(r);
    EXPECT_EQ(r->value(), q.value());

    // A key sent twice keeps the later entry.
    Builder twice;
    // Both entries carry key 1: first "x" with 1, then "y" with 2; decoding into the map leaves a
    // single entry.
    twice.u32(2).u32(1).u32(1).chars("x").pad(3).u32(1).u32(1).u32(1).chars("y").pad(3).u32(2);
    auto t = received<TVX_MSG_FS_Queue_Status>(twice.bytes());
    ASSERT_TRUE(t);
    ASSERT_EQ(t->value().size(), 1u);
    EXPECT_EQ(t->value().at(1), (std::pair<std::string, ACE_CDR::ULong>{"y", 2}));
}

TEST(FileServiceMessages, DamagedNestedObjectLengthsAreRefused)
{
    // An object claiming more body bytes than the payload holds.
    Builder b;
    b.u32(0).u32(1);
    // The path is empty and one object follows; its names and its zero compressed length are
    // readable, but its buflen of 1000 is far more than the four bytes "tiny" left, so the read
    // throws with the buflen text.
    b.u32(4).chars("obj1").u32(50).u32(1).chars("f").pad(3).u32(0).u32(0).u32(1000).chars("tiny");
    EXPECT_EQ(thrown_text<std::exception>([&] { received<TVX_MSG_FS_Object>(b.bytes()); }),
              "Invalid ACE_Message_Block contents: buflen too large");
}

}  // namespace

}  // namespace tvx_msg_fs_test

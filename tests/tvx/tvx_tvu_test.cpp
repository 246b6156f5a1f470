#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>

#include "support/counted_object.h"
#include "support/payload_fixture.h"
#include "support/thrown.h"
#include "tvx/objects/tvx_marshal_demarshal.h"
#include "tvx/objects/tvx_text_objects.h"
#include "tvx/objects/tvx_tvu.h"

namespace tvx_tvu_test {

namespace {

using fixture::Builder;
using fixture::bytes_of;
using fixture::expect_bytes;
using fixture::input_of;

TEST(Tvu, EmptyUnitForm)
{
    TVX_TVU u;
    TVX_OutputCDR out;
    u.marshal(out);
    EXPECT_EQ(bytes_of(out), (std::vector<unsigned char>{0, 0, 0, 0, 0, 0, 0, 0, 0}));

    EXPECT_EQ(u.data(), nullptr);
    TVX_OutputCDR with_data;
    u.marshal(with_data);
    const std::vector<unsigned char> expected = {1, 0, 0, 0, 4, 0, 0, 0, 'd', 'a', 't', 'a',
                                                 0, 0, 0, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(bytes_of(with_data), expected);

    TVX_InputCDR in(with_data);
    TVX_TVU back;
    back.demarshal(in, 50u, false);
    EXPECT_EQ(back.lists().size(), 1u);
    EXPECT_TRUE(back.lists().at("data").empty());
}

// A unit with one object, one empty list and one message, written out field
// by field: lists in name order, each object as class name, framed payload,
// timestamp, name and string list; then the messages and the flag.
TEST(Tvu, MarshalledForm)
{
    Builder b;
    b.u32(2);                             // lists
    b.u32(4).chars("data");               // 4
    b.u32(1);                             // 12: objects
    b.u32(3).chars("buf").pad(1);         // 16: class name
    b.u32(6);                             // 24: payload length
    b.u32(2).chars("ab").pad(2);          // 28: payload: count and bytes
    b.i32(7).i32(8);                      // 36: timestamp
    b.u32(1).chars("n").pad(3);           // 44: name
    b.u32(1).u32(1).chars("r").pad(3);    // 52: string list
    b.u32(4).chars("save");               // 64
    b.u32(0);                             // 72: no objects
    b.u32(1);                             // 76: messages
    b.u32(32);                            // 80: LM_WARNING
    b.u32(1).chars("o").pad(3);           // 84: origin
    b.u32(2).chars("tx");                 // 92: text
    b.u8(1);                              // 98: error flag
    const std::vector<std::size_t> padding = {23, 34, 35, 49, 50, 51, 61, 62, 63, 89, 90, 91};

    TVX_TVU u;
    u["save"];
    auto* buf = new TVX_Buf("ab", 2);
    buf->set_timestamp(Timestamp(7, 8));
    buf->set_path("n");
    buf->string_list() = {"r"};
    u["data"].push_back(buf);
    u.add_message(LM_WARNING, "o", "tx", true);
    TVX_OutputCDR out;
    ASSERT_TRUE(u.marshal(out));
    expect_bytes(bytes_of(out), b.bytes(), padding);

    TVX_InputCDR in = input_of(b.bytes());
    TVX_TVU back;
    back.demarshal(in, 50u, false);
    EXPECT_TRUE(in.good_bit());
    EXPECT_EQ(in.length(), 0u);
    ASSERT_EQ(back.lists().size(), 2u);
    EXPECT_TRUE(back.lists().at("save").empty());
    const auto* got = dynamic_cast<TVX_Buf*>(back.data());
    ASSERT_NE(got, nullptr);
    EXPECT_EQ(got->bytes(), (std::vector<char>{'a', 'b'}));
    EXPECT_EQ(got->timestamp().sec(), 7);
    EXPECT_EQ(got->timestamp().usec(), 8);
    EXPECT_EQ(got->name(), "n");
    EXPECT_EQ(got->string_list(), std::vector<std::string>{"r"});
    ASSERT_EQ(back.messages().size(), 1u);
    EXPECT_EQ(back.messages()[0].first, LM_WARNING);
    EXPECT_EQ(back.messages()[0].second.first, "o");
    EXPECT_EQ(back.messages()[0].second.second, "tx");
    EXPECT_TRUE(back.error());
}

// A unit built around a null object has nothing to write for it.
TEST(Tvu, NullEntriesAreNotWritten)
{
    TVX_TVU around_null(nullptr);
    TVX_OutputCDR out;
    ASSERT_TRUE(around_null.marshal(out));
    Builder b;
    b.u32(1).u32(4).chars("data").u32(0).u32(0).u8(0);
    EXPECT_EQ(bytes_of(out), b.bytes());

    // Beside an object: only the object is counted.
    TVX_TVU mixed;
    mixed["conf"] = {nullptr, new TVX_Buf, nullptr};
    TVX_OutputCDR mixed_out;
    ASSERT_TRUE(mixed.marshal(mixed_out));
    TVX_InputCDR in(mixed_out);
    TVX_TVU back;
    back.demarshal(in, 50u, false);
    EXPECT_TRUE(in.good_bit());
    EXPECT_EQ(in.length(), 0u);
    ASSERT_EQ(back["conf"].size(), 1u);
    EXPECT_NE(dynamic_cast<TVX_Buf*>(back["conf"][0]), nullptr);
}

TEST(Tvu, FileNames)
{
    TVX_TVU u;
    u.set_file_name("a.b.c");
    EXPECT_EQ(u.file_name(), "a.b.tvu");
    u.set_file_name("plain");
    EXPECT_EQ(u.file_name(), "plain.tvu");

    TVX_TXT* dump = new TVX_TXT;
    dump->set_file_name("x.dat");
    dump->set_type("psd");
    u["dump"].push_back(dump);
    u["data"];  // empty data list falls through to "dump"
    EXPECT_EQ(u.file_name(), "x.tvu");

    TVX_TVU bare;
    bare.set_timestamp(Timestamp(1274103907, 5000));
    EXPECT_EQ(bare.file_name(), "2010-05-17-13-45-07-005.tvu");
    EXPECT_TRUE(bare.lists().empty());  // looking did not create lists
}

TEST(Tvu, DeleteObjectsEmptiesOneListAndCreatesAMissingOne)
{
    const int before = Counted::live();
    {
        TVX_TVU u;
        u["conf"] = {new Counted(1), new Counted(2)};
        u["data"] = {new Counted(3)};
        u.delete_objects("conf");
        EXPECT_EQ(Counted::live(), before + 1);
        EXPECT_TRUE(u.lists().at("conf").empty());
        EXPECT_EQ(u.lists().at("data").size(), 1u);
        u.delete_objects("save");
        EXPECT_TRUE(u.lists().at("save").empty());
    }
    EXPECT_EQ(Counted::live(), before);  // the unit owned the rest
}

TEST(Tvu, MessagesAndErrorFlag)
{
    TVX_TVU u;
    u.add_message(LM_ERROR, "core; prog; f()", "bad", true);
    u.add_message(LM_INFO, "core; prog; f()", "fine", false);
    EXPECT_TRUE(u.error());
    ASSERT_EQ(u.messages().size(), 2u);
    EXPECT_EQ(u.messages()[1].second.second, "fine");
    u.clear();
    EXPECT_FALSE(u.error());
    EXPECT_TRUE(u.messages().empty());
}

TEST(Tvu, RoundTripAndCopiesOwnTheirObjects)
{
    TVX_TVU u(new TVX_Buf("abc", 3));
    auto* conf = new TVX_Filter;
    conf->lines() = {"k=v"};
    conf->set_path("conf/weigh.filter");
    conf->string_list() = {"r"};
    conf->set_timestamp(Timestamp(10, 20));
    u["conf"].push_back(conf);
    u.add_message(LM_WARNING, "o", "t", true);

    std::unique_ptr<TVX_TVU> copy(static_cast<TVX_TVU*>(u.clone()));
    TVX_OutputCDR out;
    u.marshal_framed(out);
    u.clear();  // the copy must not care

    TVX_InputCDR in(out);
    TVX_TVU back;
    back.demarshal_framed(in, 50u, false);
    for (TVX_TVU* t : {copy.get(), &back}) {
        ASSERT_EQ((*t)["conf"].size(), 1u);
        const auto* f = static_cast<TVX_Filter*>((*t)["conf"][0]);
        EXPECT_EQ(f->lines(), std::vector<std::string>{"k=v"});
        EXPECT_EQ(f->name(), "conf/weigh.filter");
        EXPECT_EQ(f->string_list(), std::vector<std::string>{"r"});
        EXPECT_EQ(f->timestamp(), Timestamp(10, 20));
        EXPECT_EQ(static_cast<TVX_Buf*>(t->data())->bytes(), (std::vector<char>{'a', 'b', 'c'}));
        EXPECT_TRUE(t->error());
        ASSERT_EQ(t->messages().size(), 1u);
        EXPECT_EQ(t->messages()[0].first, LM_WARNING);
    }
}

TEST(Tvu, OldVersionGates)
{
    // Messages and flag from version 3, object headers from 4, their string
    // lists from 8, length-framed payloads from 42.  Each version on either
    // side of a gate.
    for (unsigned version : {2u, 3u, 4u, 7u, 8u, 41u, 42u, 50u}) {
        Builder b;
        b.u32(1).u32(4).chars("data").u32(1);
        b.u32(3).chars("buf").pad(1);
        if (version >= 42)
            b.u32(5);
        b.u32(1).chars("x");  // payload: one byte
        if (version >= 4)
            b.pad(3).i32(7).i32(8).u32(1).chars("n");
        if (version >= 8)
            b.pad(3).u32(1).u32(1).chars("r");
        if (version >= 3)
            b.pad(3).u32(1).u32(16).u32(1).chars("o").pad(3).u32(1).chars("t").u8(1);
        TVX_InputCDR in = input_of(b.bytes());
        TVX_TVU u;
        u.add_message(LM_INFO, "o", "stale", true);
        u.demarshal(in, version, false);
        EXPECT_TRUE(in.good_bit()) << version;
        EXPECT_EQ(in.length(), 0u) << version;
        ASSERT_EQ(u.messages().size(), version >= 3 ? 1u : 0u) << version;
        if (version >= 3) {
            EXPECT_EQ(u.messages()[0].second.second, "t");
        }
        EXPECT_EQ(u.error(), version >= 3) << version;
        const auto* buf = dynamic_cast<TVX_Buf*>(u.data());
        ASSERT_NE(buf, nullptr) << version;
        EXPECT_EQ(buf->bytes(), std::vector<char>{'x'}) << version;
        EXPECT_EQ(buf->name(), version >= 4 ? "n" : "") << version;
        EXPECT_EQ(buf->string_list(),
                  version >= 8 ? std::vector<std::string>{"r"} : std::vector<std::string>{})
            << version;
    }
}

// `depth` units, each the only "data" object of the one around it.  The
// frame lengths are 0: a reader skips nothing after a payload it read.
fixture::Bytes nested_units(const int& depth)
{
    Builder b;
    for (int i = 1; i < depth; ++i)
        b.u32(1).u32(4).chars("data").u32(1).u32(3).chars("tvu").pad(1).u32(0);
    b.u32(0).u32(0).u8(0);  // the innermost unit: no lists, no messages
    for (int i = 1; i < depth; ++i)
        b.pad(3).i32(0).i32(0).u32(0).u32(0).u32(0).u8(0);  // header, messages, flag
    return b.bytes();
}

TEST(Tvu, NestedUnits)
{
    const auto hundred = nested_units(100);
    TVX_InputCDR in = input_of(hundred);
    TVX_TVU u;
    u.demarshal(in, 50u, false);
    EXPECT_TRUE(in.good_bit());
    EXPECT_EQ(in.length(), 0u);
    int depth = 1;
    for (TVX_TVU* t = &u; (t = dynamic_cast<TVX_TVU*>(t->data()));)
        ++depth;
    EXPECT_EQ(depth, 100);

    // Deeper nesting is refused before it can exhaust the stack, however
    // deep the stream goes.
    for (const int too_deep : {101, 100000}) {
        const auto bytes = nested_units(too_deep);
        TVX_InputCDR deep = input_of(bytes);
        EXPECT_EQ(thrown_text<std::runtime_error>([&] { u.demarshal(deep, 50u, false); }),
                  "TVX_TVU::demarshal(), units nested deeper than 100")
            << too_deep;
    }
}

TEST(Tvu, CountsAreLimited)
{
    TVX_OutputCDR out;
    marshal(out, 0u);
    marshal(out, 16777217u);
    TVX_InputCDR in(out);
    TVX_TVU u;
    EXPECT_EQ(thrown_text<std::runtime_error>([&] { u.demarshal(in, 50u, false); }),
              "Demarshalled length exceeds limit");

    TVX_OutputCDR lists;
    marshal(lists, 16777217u);
    TVX_InputCDR lin(lists);
    EXPECT_EQ(thrown_text<std::runtime_error>([&] { u.demarshal(lin, 50u, false); }),
              "Demarshalled length exceeds limit");

    // The largest count is within the limit; a stream that then runs out
    // is left bad, without a half-read message in the unit.
    TVX_OutputCDR largest;
    marshal(largest, 0u);
    marshal(largest, 16777216u);
    TVX_InputCDR largest_in(largest);
    EXPECT_EQ(thrown_text<std::runtime_error>([&] { u.demarshal(largest_in, 50u, false); }),
              "no exception");
    EXPECT_FALSE(largest_in.good_bit());
    EXPECT_TRUE(u.messages().empty());

    // A stream that ends after the first of two objects fails at the
    // message count; the unit keeps what was complete.
    TVX_OutputCDR cut;
    marshal(cut, 1u);
    marshal(cut, std::string("data"));
    marshal(cut, 2u);
    marshal(cut, std::string("buf"));
    TVX_Buf("z", 1).marshal_framed(cut);
    marshal(cut, Timestamp(1, 2));
    marshal(cut, std::string("first"));
    marshal(cut, std::vector<std::string>{});
    TVX_InputCDR cut_in(cut);
    EXPECT_EQ(thrown_text<std::underflow_error>([&] { u.demarshal(cut_in, 50u, false); }),
              "Invalid ACE_Message_Block contents");
    ASSERT_EQ(u["data"].size(), 1u);
    EXPECT_EQ(u["data"][0]->name(), "first");

    TVX_OutputCDR unknown;
    marshal(unknown, 1u);
    marshal(unknown, std::string("data"));
    marshal(unknown, 1u);
    marshal(unknown, std::string("nope"));
    TVX_InputCDR uin(unknown);
    EXPECT_EQ(thrown_text<std::runtime_error>([&] { u.demarshal(uin, 50u, false); }),
              "tvx_object::factory(), unsupported class: nope");
}

}  // namespace

}  // namespace tvx_tvu_test

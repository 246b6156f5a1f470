/*
 * Checks the factory's class table, the objects it builds, and then the text object classes. The
 * factory is asked for classes by exact name, with and without a vector of lines. Names missing
 * from its table must raise a runtime_error whose text carries the name. For the text classes, the
 * tests cover how the type tag sets the file-name extension, what a clone keeps and what a framed
 * stream carries.
 */
#include <gtest/gtest.h>

#include "support/thrown.h"

#include <memory>
#include <set>
#include <stdexcept>

#include "tvx/store/tvx_conf.h"
#include "tvx/objects/tvx_object_factory.h"
#include "tvx/objects/tvx_text_objects.h"
#include "tvx/vehicles/tvx_vehicle.h"

namespace tvx_object_factory_test {

namespace {

// Only runtime_error texts are compared in this file, so any other exception type escapes and
// fails the test.
template <typename Fn>
std::string error_text(Fn fn)
{
    return thrown_text<std::runtime_error>(fn);
}

TEST(ObjectFactory, TableHoldsTheClassNamesOnce)
{
    const auto& names = tvx_object::table_names();
    // A count of 120 and a set size of 120 together show that no class name is listed twice.
    EXPECT_EQ(names.size(), 120u);
    EXPECT_EQ(std::set<std::string>(names.begin(), names.end()).size(), 120u);
    EXPECT_EQ(names.front(), "ace_log_record");
    EXPECT_EQ(names.back(), "msg_sleep");
}

TEST(ObjectFactory, CreatesRegisteredClassesByExactName)
{
    // Each class is asked for by the same string it reports from class_name(), and every one of
    // them reports version 50.
    for (const char* name : {"buf", "filelist", "filter", "plain_text", "txt"}) {
        std::unique_ptr<TVX_Object> o(tvx_object::factory(name));
        EXPECT_EQ(o->class_name(), name);
        EXPECT_EQ(o->version(), 50u);
    }
    // The vehicle row is checked by its dynamic type rather than by its name.
    std::unique_ptr<TVX_Object> v(tvx_object::factory("vehicle"));
    EXPECT_NE(dynamic_cast<TVX_Vehicle*>(v.get()), nullptr);
}

// Names that differ only by case or by a leading or trailing space miss. The error text appends
// the name exactly as given, so the empty name ends the text with the colon and space.
TEST(ObjectFactory, UnknownNamesAreUnsupported)
{
    // Classes with a class name but no row are refused like unknown names.
    for (const char* name : {"", "Buf", " buf", "Vehicle", " vehicle", "vehicle ", "histogram",
                             "strip_channels", "sop", "triggers", "module_trace_item",
                             "msg_dont_send", "no_such_class"})
        EXPECT_EQ(error_text([&] { delete tvx_object::factory(name); }),
                  std::string("tvx_object::factory(), unsupported class: ") + name);
}

TEST(ObjectFactory, LinesForm)
{
    // The lines are stored as given, surrounding spaces included.
    std::unique_ptr<TVX_Object> f(tvx_object::factory("filter", {" a ", "b"}));
    EXPECT_EQ(f->object_lines(), (std::vector<std::string>{" a ", "b"}));
    // Classes that take no lines are refused with a shorter text, naming the class and the _lines
    // argument, unlike the unsupported-class text below.
    EXPECT_EQ(error_text([] { delete tvx_object::factory("filelist", {"x"}); }),
              "tvx_object::factory(filelist, _lines)");
    EXPECT_EQ(error_text([] { delete tvx_object::factory("vehicle", {"x"}); }),
              "tvx_object::factory(vehicle, _lines)");
    // conf parses its lines: a section header followed by k=v yields v for section global, key k.
    std::unique_ptr<TVX_Object> c(tvx_object::factory("conf", {"[global]", "k=v"}));
    EXPECT_EQ(static_cast<TVX_Conf*>(c.get())->getString("global", "k"), "v");
    EXPECT_EQ(error_text([] { delete tvx_object::factory("nothing", {"x"}); }),
              "tvx_object::factory(), unsupported class: nothing");
}

TEST(ObjectFactory, LineClasses)
{
    // Matching is by exact name, and plain_text and buf are registered classes that still count as
    // non-line classes.
    for (const char* name : {"conf", "ntvd", "filter", "txt", "ts2float"})
        EXPECT_TRUE(tvx_object::is_line_class(name)) << name;
    for (const char* name : {"plain_text", "TXT", "", "buf"})
        EXPECT_FALSE(tvx_object::is_line_class(name)) << name;
}

TEST(TextObjects, TxtTypeAndFileName)
{
    TVX_TXT t;
    EXPECT_EQ(t.type(), "txt");
    t.set_type("rms");
    EXPECT_EQ(t.type(), "rms");
    t.set_type("");
    EXPECT_EQ(t.type(), "txt");
    // A path without an extension gets the type's one: a/b becomes a/b.txt.
    t.set_file_name("a/b");
    EXPECT_EQ(t.file_name(), "a/b.txt");
    // An existing extension is replaced by the current type, so x.dat with type psd gives x.psd.
    t.set_file_name("out/x.dat");
    t.set_type("psd");
    EXPECT_EQ(t.file_name(), "out/x.psd");

    // The tag does not travel.
    t.lines() = {"1", "2"};
    // Lines and file name travel, but the reader keeps its default type, so its file name comes
    // back as out/x.txt.
    TVX_OutputCDR out;
    t.marshal_framed(out);
    TVX_InputCDR in(out);
    TVX_TXT r;
    r.demarshal_framed(in, 50u, false);
    EXPECT_EQ(r.lines(), t.lines());
    EXPECT_EQ(r.type(), "txt");
    EXPECT_EQ(r.file_name(), "out/x.txt");
}

TEST(TextObjects, ClonesKeepWhatTheyShould)
{
    TVX_Plain_Text p("hello");
    p.set_file_name("a.log");
    p.set_timestamp(Timestamp(1, 0));
    p.set_path("n");
    // The plain-text clone copies the lines only; its file name, name and timestamp all differ
    // from the original's.
    std::unique_ptr<TVX_Plain_Text> pc(static_cast<TVX_Plain_Text*>(p.clone()));
    EXPECT_EQ(pc->lines(), std::vector<std::string>{"hello"});
    EXPECT_EQ(p.file_name(), "a.plain_text");
    EXPECT_NE(pc->file_name(), "a.plain_text");
    EXPECT_TRUE(pc->name().empty());
    EXPECT_NE(pc->timestamp(), p.timestamp());

    TVX_Filter f;
    f.lines() = {"x"};
    // Only the last extension is swapped: a.b.txt becomes a.b.filter.
    f.set_file_name("reports/a.b.txt");
    EXPECT_EQ(f.file_name(), "reports/a.b.filter");
    f.set_path("n");
    // Unlike the plain-text clone, a filter clone keeps both file name and name.
    std::unique_ptr<TVX_Filter> fc(static_cast<TVX_Filter*>(f.clone()));
    EXPECT_EQ(fc->file_name(), "reports/a.b.filter");
    EXPECT_EQ(fc->name(), "n");

    TVX_TXT t(std::vector<std::string>{"l"});
    t.set_path("n");
    t.set_type("rms");
    // A TXT clone keeps the type tag but drops the name.
    std::unique_ptr<TVX_TXT> tc(static_cast<TVX_TXT*>(t.clone()));
    EXPECT_EQ(tc->type(), "rms");
    EXPECT_TRUE(tc->name().empty());
}

TEST(TextObjects, EmptyPayloadsAndLineFilling)
{
    TVX_Buf b(nullptr, 0);
    TVX_OutputCDR out;
    // Even an empty buffer marshals to 4 bytes, the size of one 32-bit word.
    b.marshal(out);
    EXPECT_EQ(out.total_length(), 4u);

    TVX_Filter f;
    // object_lines(vector) replaces the lines wholesale, keeping blanks and spaces; an empty
    // vector empties them.
    f.object_lines(std::vector<std::string>{" keep ", ""});
    EXPECT_EQ(f.lines(), (std::vector<std::string>{" keep ", ""}));
    f.object_lines(std::vector<std::string>{});
    EXPECT_TRUE(f.lines().empty());

    TVX_Filelist l;
    // filelist has lines(), yet its object_lines() still throws.
    EXPECT_THROW(l.object_lines(), std::runtime_error);
}

}  // namespace

}  // namespace tvx_object_factory_test

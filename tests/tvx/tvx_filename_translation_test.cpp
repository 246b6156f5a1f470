#include <gtest/gtest.h>

#include <iterator>
#include <stdexcept>

#include "tvx/store/tvx_filename_translation.h"
#include "tvx/store/tvx_fs.h"

namespace tvx_filename_translation_test {

namespace {

const char* const field_error = "std::string& ParseLine::operator[](const unsigned&)";

TEST(TranslationRules, DefaultListIsFilledOnceInOrder)
{
    TVX_FS first(false);
    TVX_FS second(true);
    TVX_FS third(false);
    const auto& rules = TVX_FS::translation_rules();
    ASSERT_EQ(rules.size(), 4u);
    const char* const expected[4][2] = {
        {"^\\d\\d\\d\\d-\\d\\d-\\d\\d-\\d\\d-\\d\\d-\\d\\d-\\d\\d\\d\\.ntvd", "1-2-3.E"},
        {"^\\d\\d\\d\\d-\\d\\d-\\d\\d-\\d\\d-\\d\\d-\\d\\d-\\d\\d\\d\\.xml", "1-2-3.E"},
        {"^\\d\\d\\d\\d-\\d\\d-\\d\\d-\\d\\d-\\d\\d-\\d\\d-\\d\\d\\d\\.acqdata",
         "1-2-3-hh-mm-ss/1-2-3-4-mm-ss/1-2-3-4-5-ss/0"},
        {"^\\d\\d\\d\\d-\\d\\d-\\d\\d-\\d\\d-\\d\\d-\\d\\d.*\\..*", "1-2-3-hh-mm-ss/1-2-3-4-mm-ss/0"},
    };
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(rules[i].regex, expected[i][0]) << i;
        EXPECT_EQ(rules[i].target, expected[i][1]) << i;
    }
}

TEST(TranslationRules, TranslateFollowsTheWorkedTable)
{
    const TVX_FS fs(false);
    const TVX_FS abs(true);
    const std::pair<const char*, const char*> table[] = {
        {"2010-05-17-13-45-07-123.ntvd", "2010-05-17.ntvd"},
        {"2010-05-17-13-45-07-123.xml", "2010-05-17.xml"},
        {"2010-05-17-13-45-07-123.acqdata",
         "2010-05-17-hh-mm-ss/2010-05-17-13-mm-ss/2010-05-17-13-45-ss/"
         "2010-05-17-13-45-07-123.acqdata"},
        {"2010-05-17-13-45-07-123.vehiclephotos",
         "2010-05-17-hh-mm-ss/2010-05-17-13-mm-ss/2010-05-17-13-45-07-123.vehiclephotos"},
        {"2010-05-17.ntvd", "2010-05-17.ntvd"},
        {"weigh.conf", "weigh.conf"},
        // Rules 1 and 2 are not anchored at the end; "E" is the last extension.
        {"2010-05-17-13-45-07-123.ntvd.bak", "2010-05-17.bak"},
        // Without milliseconds only rule 4 applies.
        {"2010-05-17-13-45-07.event",
         "2010-05-17-hh-mm-ss/2010-05-17-13-mm-ss/2010-05-17-13-45-07.event"},
        // A timestamp without an extension matches nothing.
        {"2010-05-17-13-45-07-123", "2010-05-17-13-45-07-123"},
    };
    for (const auto& [name, translated] : table) {
        EXPECT_EQ(fs.translate(name), translated) << name;
        EXPECT_EQ(abs.translate(name), translated) << name;
    }
    // Asked again after other names, in another order: the same.
    for (auto it = std::rbegin(table); it != std::rend(table); ++it)
        EXPECT_EQ(fs.translate(it->first), it->second) << it->first;
}

TEST(TranslationRules, UntranslateCutsAtTheFirstTranslatedTail)
{
    const TVX_FS fs(false);
    EXPECT_EQ(fs.untranslate("D:/sites/s1/events/2010-05-17-hh-mm-ss/2010-05-17-13-mm-ss/"
                             "2010-05-17-13-45-07-123.event"),
              "D:/sites/s1/events/2010-05-17-13-45-07-123.event");
    // A day file name matches no rule: nothing to undo.
    EXPECT_EQ(fs.untranslate("D:/sites/s1/live/cf/2010-05-17.ntvd"),
              "D:/sites/s1/live/cf/2010-05-17.ntvd");
    // A flat path is its own untranslated place.
    EXPECT_EQ(fs.untranslate("/r/s/2010-05-17-13-45-07-123.event"),
              "/r/s/2010-05-17-13-45-07-123.event");
    const std::string tail =
        "2010-05-17-hh-mm-ss/2010-05-17-13-mm-ss/2010-05-17-13-45-07-123.event";
    EXPECT_EQ(fs.untranslate("/a/" + tail + "/b/" + tail), "/a/2010-05-17-13-45-07-123.event");
    // A translated ntvd name is a day file, found inside the full path.
    EXPECT_EQ(fs.untranslate("/r/2010-05-17.ntvd/x/2010-05-17-13-45-07-123.ntvd"),
              "/r/2010-05-17-13-45-07-123.ntvd");
}

TEST(TranslationRule, ParsesRegexAndTemplateAtRunsOfCommas)
{
    const TVX_Filename_Translation_Rule rule("^x,,,1/0,ignored");
    EXPECT_EQ(rule.regex, "^x");
    EXPECT_EQ(rule.target, "1/0");
    try {
        TVX_Filename_Translation_Rule bad("no-template");
        FAIL() << "accepted a rule without template";
    } catch (const std::out_of_range& e) {
        EXPECT_STREQ(e.what(), field_error);
    }
}

TEST(TranslationRule, TemplateCharacters)
{
    TVX_Filename_Translation_Rule rule("^a,12.E-0/hms");
    // Fields split at runs of "-", "." and "/": a, b, c, txt.
    EXPECT_TRUE(rule.applies("a--b.c.txt"));
    EXPECT_EQ(rule.apply("a--b.c.txt"), "ab.txt-a--b.c.txt/hms");

    TVX_Filename_Translation_Rule missing("^a,5");
    try {
        (void)missing.apply("a-b");
        FAIL() << "field 5 of a two-field name";
    } catch (const std::out_of_range& e) {
        EXPECT_STREQ(e.what(), field_error);
    }

    // An empty template and a pattern that does not compile never apply.
    rule.target.clear();
    EXPECT_FALSE(rule.applies("a--b.c.txt"));
    TVX_Filename_Translation_Rule broken("^(a,1");
    EXPECT_FALSE(broken.applies("a"));
}

}  // namespace

}  // namespace tvx_filename_translation_test

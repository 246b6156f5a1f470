/*
 * Checks the configuration key and file name constants as whole tables: key_entries holds pointers
 * to key strings in a fixed order, with the same constant appearing at several places, and
 * file_entries holds the file and directory names. The tests pin their counts, the mix of plain,
 * pattern, format, prefix and letter-set strings, the units after a double underscore, chosen
 * texts and positions, and that formats build strings their patterns accept. Most tests walk
 * distinct_key_strings, so each text is counted once, in order of first appearance.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

// PCRE2 requires the code unit width before its header is included; 8 selects the byte-string API
// that pcre2_compile maps to below.
#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include "tvx/store/tvx_conf_keys.h"
#include "utils/convert.h"

namespace ck = conf_keys;

// Built during static initialisation of this translation unit: the keys must
// already be constructed by then.
const std::string early_site_conf = ck::FILE_CONF_2 + "/" + ck::FILE_SITE_CONF;

namespace conf_keys_test {

namespace {

// Categories for one key string, assigned by kind_of and used to tally and filter in the tests
// below.
enum class Kind { plain, regex, format, prefix, letter_set };

// Strings that only begin a key name; their numbered forms, such as "item_1", are built elsewhere.
const std::set<std::string> prefixes = {"item_", "rule_", "subclass_"};
// Each string holds the distinct non-digit characters of one key family;
// LetterSetsHoldTheLettersOfTheirFamilies checks them against sample members.
const std::set<std::string> letter_sets = {"acefln_", "_adefilntu", "eimt_", "elru_",
                                           "_adelnps", "_adeln", "_adelmnp", "abclsu_"};

// Checks go from most to least specific, so the first match decides: "lane%d_cf%d" is a format,
// "^lane(\\d)_cf(\\d+)$" is a regex, and "acefln_" is a letter set, not plain. A format holding
// "(" would still count as a format.
Kind kind_of(const std::string& s)
{
    if (letter_sets.count(s))
        return Kind::letter_set;
    if (prefixes.count(s))
        return Kind::prefix;
    if (s.find("%d") != std::string::npos)
        return Kind::format;
    // Only these characters mark a pattern; ".", "*" and "?" alone do not, though every shown
    // pattern also has one of these.
    if (s.find_first_of("\\^$()|") != std::string::npos)
        return Kind::regex;
    return Kind::plain;
}

// The unit follows the last double underscore; a pattern may end in "$".
std::string unit_of(const std::string& s)
{
    // rfind takes the last "__", so in "^(...)__m/s$" the unit is "m/s$", trimmed to "m/s" below;
    // a key with no "__" has no unit.
    const auto at = s.rfind("__");
    if (at == std::string::npos)
        return "";
    std::string unit = s.substr(at + 2);
    if (!unit.empty() && unit.back() == '$')
        unit.pop_back();
    return unit;
}

// Removes duplicates by text, not by pointer, and keeps each text where it first appears in
// key_entries.
std::vector<std::string> distinct_key_strings()
{
    std::vector<std::string> out;
    std::set<std::string> seen;
    for (const std::string* p : ck::key_entries)
        if (seen.insert(*p).second)
            out.push_back(*p);
    return out;
}

TEST(ConfKeys, CountsOfEntriesStringsAndConstants)
{
    EXPECT_EQ(ck::key_entries.size(), 774u);
    EXPECT_EQ(ck::file_entries.size(), 34u);

    // The same constant occurs at several entries, so 774 entries collapse to 550 pointers; 550
    // distinct texts as well means pointers and texts correspond one to one.
    std::set<const std::string*> key_constants(ck::key_entries.begin(), ck::key_entries.end());
    EXPECT_EQ(key_constants.size(), 550u);
    EXPECT_EQ(distinct_key_strings().size(), 550u);

    // One constant per distinct string: equal texts never come from two
    // different constants.
    std::map<std::string, const std::string*> constant_of;
    for (const std::string* p : ck::key_entries) {
        // emplace keeps the first pointer seen for a text, so a later entry with equal text but
        // another constant fails the check.
        const auto [it, fresh] = constant_of.emplace(*p, p);
        EXPECT_EQ(it->second, p) << *p;
        (void)fresh;
    }

    std::set<const std::string*> all(key_constants);
    std::set<std::string> file_texts;
    for (const std::string* p : ck::file_entries) {
        all.insert(p);
        file_texts.insert(*p);
    }
    // 34 distinct texts among 34 entries means no file name is repeated.
    EXPECT_EQ(file_texts.size(), 34u);
    // 550 key pointers plus 34 file pointers give 584, so no constant is in both tables.
    EXPECT_EQ(all.size(), 584u);
}

TEST(ConfKeys, KindsOfStrings)
{
    std::map<Kind, int> tally;
    for (const std::string& s : distinct_key_strings())
        ++tally[kind_of(s)];
    // These five counts sum to 550, so every distinct string falls into exactly one kind.
    EXPECT_EQ(tally[Kind::plain], 481);
    EXPECT_EQ(tally[Kind::regex], 44);
    EXPECT_EQ(tally[Kind::format], 14);
    EXPECT_EQ(tally[Kind::prefix], 3);
    EXPECT_EQ(tally[Kind::letter_set], 8);
}

TEST(ConfKeys, UnitsCarriedByTheKeys)
{
    std::map<std::string, int> per_unit;
    std::map<Kind, int> per_kind;
    for (const std::string& s : distinct_key_strings()) {
        const std::string unit = unit_of(s);
        // Strings without a unit are skipped, so these counts cover only the 136 strings that
        // carry one.
        if (unit.empty())
            continue;
        ++per_unit[unit];
        ++per_kind[kind_of(s)];
    }
    const std::map<std::string, int> expected = {
        {"m", 50}, {"s", 22}, {"%", 17}, {"V", 14}, {"kN", 8}, {"Hz", 8}, {"m/s", 7},
        {"ms", 4}, {"ohm", 2}, {"msec", 1}, {"us", 1}, {"C", 1}, {"h", 1}};
    // Unit counts sum to 136, as do the per-kind counts 127, 5 and 4.
    EXPECT_EQ(per_unit, expected);
    EXPECT_EQ(per_kind[Kind::plain], 127);
    EXPECT_EQ(per_kind[Kind::regex], 5);
    EXPECT_EQ(per_kind[Kind::format], 4);
    // Three kinds means no prefix or letter-set string carries a unit.
    EXPECT_EQ(per_kind.size(), 3u);
}

TEST(ConfKeys, NamesFollowTheNamingRule)
{
    const std::pair<const std::string*, const char*> named[] = {
        {&ck::SAMPLING_RATE_HZ, "sampling_rate__Hz"},
        {&ck::RE_LANEN_CFN, "^lane(\\d)_cf(\\d+)$"},
        {&ck::FMT_LANEN_CFN, "lane%d_cf%d"},
        {&ck::ADJUST_W1_PCT, "adjust_W1__%"},
        {&ck::MAX_SPEED_M_PER_S, "max_speed__m/s"},
        {&ck::XL_M, "xL__m"},
        {&ck::GVW_LIMITS_KN, "GVW_limits__kN"},
        {&ck::HOLD_VALUE_ON_DIGITAL_PORT_FOR_MSEC, "hold_value_on_digital_port_for__msec"},
        {&ck::RE_NAME_X, "name_(.*)$"},
        {&ck::RE_N_INVERT, "^\\d+_invert$"},
        {&ck::RE_LANEN_SPEEDN, "^lane\\d_speed\\d+$"},
        {&ck::RE_NNNN_NN_NN_NN_NN_NN_NNN_M_PER_S,
         "^(\\d\\d\\d\\d-\\d\\d-\\d\\d-\\d\\d-\\d\\d-\\d\\d-\\d\\d\\d)__m/s$"},
        {&ck::RE_WN_N, "w(\\d+)(_(\\d+))?"},
        {&ck::RE_SNNN, "s(\\d)(\\d)(\\d)?"},
        {&ck::RE_ANN, "a(\\d)(\\d)?"},
        {&ck::FMT_WEIGHN_N, "weigh%d_%d"},
        {&ck::FMT_CHN_X_M, "ch%d_x__m"},
        {&ck::ITEM_, "item_"},
        {&ck::ACEFLN_, "acefln_"},
        {&ck::SEP_ADEFILNTU, "_adefilntu"},
        {&ck::N, "N"},
        // The five collisions: the later string takes _2.
        {&ck::ENABLED, "enabled"},
        {&ck::ENABLED_2, "ENABLED"},
        {&ck::RE_CHN_FACTOR, "^ch(\\d+)_factor$"},
        {&ck::RE_CHN_FACTOR_2, "ch(\\d+)_factor"},
        {&ck::RE_LANEN_ADMPN, "^lane\\d_admp\\d+$"},
        {&ck::RE_LANEN_ADMPN_2, "lane(\\d+)_admp(\\d+)"},
        {&ck::FILE_CONF, "conf"},
        {&ck::FILE_CONF_2, "/conf"},
        {&ck::FILE_LOG, "log"},
        {&ck::FILE_LOG_2, "/log"},
        {&ck::FILE_UP_CONF_TOLVEX_CONF, "../conf/tolvex.conf"},
        {&ck::FILE_USR_RPLY_RPLY_CONF, "/usr/rply/rply.conf"},
        {&ck::FILE_RCS_TXT, "rcs.txt"},
    };
    // Compares text, not identity; identity is covered by the counts test and
    // LetterCaseMakesDifferentKeys.
    for (const auto& [constant, text] : named)
        EXPECT_EQ(*constant, text);
}

TEST(ConfKeys, LetterCaseMakesDifferentKeys)
{
    // The two keys differ only in letter case, so they are distinct strings and distinct
    // constants.
    EXPECT_NE(ck::ENABLED, ck::ENABLED_2);
    EXPECT_EQ(Convert::lowercase(ck::ENABLED_2), ck::ENABLED);
    EXPECT_NE(&ck::ENABLED, &ck::ENABLED_2);
}

TEST(ConfKeys, EntriesSitAtTheirPlacesInTheFixedOrder)
{
    // First and last entry of every reader's block, and a few between.
    const std::pair<int, const char*> at[] = {
        {1, "global"}, {16, "write_cars"},
        {17, "acquisition"}, {73, "^device(\\d+)$"}, {165, "ping_interval__s"},
        {166, "global"},
        {167, "global"}, {183, "type"},
        {184, "global"}, {186, "clear_digital_channels"},
        {187, "global"}, {227, "acefln_"}, {239, "axle_factor"},
        {240, "global"}, {242, "digital_channels"},
        {243, "global"}, {260, "width__Hz"},
        {261, "global"}, {292, "prefix"},
        {293, "global"}, {314, "sums"},
        {315, "global"}, {322, "spacing(\\d+)__m"},
        {323, "system_location"}, {325, "lon"},
        {326, "bridge"}, {379, "opt_points"},
        {380, "global"}, {403, "use_only_for_MP"},
        {404, "global"}, {435, "use_only_for_MP"},
        {436, "global"}, {467, "slice__s"},
        {468, "global"}, {476, "save_tvu_data"},
        {477, "global"}, {480, "ch(\\d+)_factor"},
        {481, "global"}, {484, "ch(\\d+)_f"},
        {485, "global"}, {490, "max_subintervals"},
        {491, "^item_\\d+$"}, {502, "elru_"},
        {503, "global"}, {528, "REPLAY"}, {529, "ENABLED"}, {552, "^system(\\d)$"},
        {553, "global"}, {600, "xR__m"},
        {601, "global"}, {604, "^contribution_lane(\\d+)$"},
        {605, "global"}, {613, "randomise"},
        {614, "global"}, {638, "condition"},
        {639, "global"}, {646, "x__m"},
        {647, "global"}, {690, "use_max_diff"},
        {691, "classes"}, {717, "upper_GVW_limit__kN"},
        {718, "global"}, {752, "ch%d_role"},
        {753, "name_(.*)$"}, {764, "a(\\d)(\\d)?"},
        {766, "vehicles"}, {774, "type"},
    };
    // Entry numbers count from 1; at() makes a number beyond the table fail with an exception
    // instead of reading past the end.
    for (const auto& [entry, text] : at)
        EXPECT_EQ(*ck::key_entries.at(entry - 1), text) << "entry " << entry;
}

TEST(ConfKeys, AlternationsJoinTheirPatternsWithBars)
{
    EXPECT_EQ(ck::RE_WEIGHN_N_OR_LANEN_SPEEDN_SMPN_OR_LANEN_ADMPN,
              "weigh(\\d+)_(\\d+)|lane(\\d+)_speed(\\d+)_smp(\\d+)|lane(\\d+)_admp(\\d+)");
    EXPECT_EQ(ck::RE_WEIGHN_N_OR_LANEN_SPEEDN_SMPN_OR_LANEN_ADMPN,
              ck::RE_WEIGHN_N + "|" + ck::RE_LANEN_SPEEDN_SMPN + "|" + ck::RE_LANEN_ADMPN_2);
    EXPECT_EQ(ck::RE_WN_N_OR_SNNN_OR_ANN, "w(\\d+)(_(\\d+))?|s(\\d)(\\d)(\\d)?|a(\\d)(\\d)?");
    EXPECT_EQ(ck::RE_WN_N_OR_SNNN_OR_ANN, ck::RE_WN_N + "|" + ck::RE_SNNN + "|" + ck::RE_ANN);
    // Indexes count from 0 here, so these are entries 761 and 765.
    EXPECT_EQ(ck::key_entries[760], &ck::RE_WEIGHN_N_OR_LANEN_SPEEDN_SMPN_OR_LANEN_ADMPN);
    EXPECT_EQ(ck::key_entries[764], &ck::RE_WN_N_OR_SNNN_OR_ANN);

    int alternations = 0;
    for (const std::string& s : distinct_key_strings())
        if (s.find('|') != std::string::npos) {
            ++alternations;
            // Three alternatives give two bars each; a space would become part of a pattern.
            EXPECT_EQ(std::count(s.begin(), s.end(), '|'), 2) << s;
            EXPECT_EQ(s.find(' '), std::string::npos) << s;
        }
    EXPECT_EQ(alternations, 2);
}

TEST(ConfKeys, EveryPatternCompiles)
{
    for (const std::string& s : distinct_key_strings()) {
        if (kind_of(s) != Kind::regex)
            continue;
        int error = 0;
        PCRE2_SIZE offset = 0;
        // Options 0 and no compile context; on failure, offset is where PCRE2 stopped in the
        // pattern.
        pcre2_code* code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(s.data()), s.size(), 0,
                                         &error, &offset, nullptr);
        EXPECT_NE(code, nullptr) << s << " at " << offset;
        pcre2_code_free(code);
    }
}

TEST(ConfKeys, FormatsBuildMembersOfTheirPatternFamilies)
{
    struct Case {
        const std::string* format;
        std::string built;
        std::vector<const std::string*> patterns;
    };
    // Each format is filled with numbers and must match every pattern of its family, including the
    // combined alternation.
    const Case cases[] = {
        {&ck::FMT_LANEN_CFN, Convert::spf(ck::FMT_LANEN_CFN.c_str(), 2, 11), {&ck::RE_LANEN_CFN}},
        {&ck::FMT_LANEN_DCF, Convert::spf(ck::FMT_LANEN_DCF.c_str(), 3), {&ck::RE_LANEN_DCF}},
        {&ck::FMT_DEFAULT_IL_LANEN, Convert::spf(ck::FMT_DEFAULT_IL_LANEN.c_str(), 12),
         {&ck::RE_DEFAULT_IL_LANEN}},
        {&ck::FMT_WEIGHN_N, Convert::spf(ck::FMT_WEIGHN_N.c_str(), 1, 20),
         {&ck::RE_WEIGHN_N, &ck::RE_WEIGHN_N_OR_LANEN_SPEEDN_SMPN_OR_LANEN_ADMPN}},
        {&ck::FMT_LANEN_SPEEDN_SMPN, Convert::spf(ck::FMT_LANEN_SPEEDN_SMPN.c_str(), 1, 2, 3),
         {&ck::RE_LANEN_SPEEDN_SMPN, &ck::RE_WEIGHN_N_OR_LANEN_SPEEDN_SMPN_OR_LANEN_ADMPN}},
        {&ck::FMT_LANEN_ADMPN, Convert::spf(ck::FMT_LANEN_ADMPN.c_str(), 4, 17),
         {&ck::RE_LANEN_ADMPN, &ck::RE_LANEN_ADMPN_2,
          &ck::RE_WEIGHN_N_OR_LANEN_SPEEDN_SMPN_OR_LANEN_ADMPN}},
    };
    for (const Case& c : cases)
        for (const std::string* pattern : c.patterns)
            EXPECT_TRUE(Convert::match(c.built, *pattern)) << c.built << " ~ " << *pattern;

    EXPECT_EQ(cases[0].built, "lane2_cf11");
    // The pattern allows one lane digit and is anchored with "^", so a two-digit lane and a
    // leading letter both fail.
    EXPECT_FALSE(Convert::match("lane12_cf1", ck::RE_LANEN_CFN));
    EXPECT_FALSE(Convert::match("xlane1_cf1", ck::RE_LANEN_CFN));
}

TEST(ConfKeys, LetterSetsHoldTheLettersOfTheirFamilies)
{
    const std::pair<const std::string*, const char*> families[] = {
        {&ck::ACEFLN_, "lane1_cf2"},      {&ck::SEP_ADEFILNTU, "default_il_lane1"},
        {&ck::EIMT_, "item_1"},           {&ck::ELRU_, "rule_1"},
        {&ck::SEP_ADELNPS, "lane1_speed2"},  {&ck::SEP_ADELN, "lane1_ad2"},
        {&ck::SEP_ADELMNP, "lane1_admp2"},   {&ck::ABCLSU_, "subclass_3"},
    };
    for (const auto& [set, member] : families) {
        std::set<char> letters;
        // For "lane1_cf2" this leaves {_, a, c, e, f, l, n}, the letters of "acefln_" in another
        // order; sets ignore order.
        for (const char c : std::string(member))
            if (c < '0' || c > '9')
                letters.insert(c);
        EXPECT_EQ(std::set<char>(set->begin(), set->end()), letters) << *set;
        // Equal sizes mean the constant repeats no letter.
        EXPECT_EQ(set->size(), letters.size()) << *set << " repeats a letter";
    }
}

TEST(ConfKeys, FileAndDirectoryNamesInOrder)
{
    const char* const expected[] = {
        "conf", "nacq", "nafc", "ntvd", "xml", "aux", "jpg", "log", "stat", "ziplist",
        "arclist", "list", "zip", "msg", "../conf", "tolvex.conf", "../conf/tolvex.conf",
        "modules.conf", "site.conf", "vehicle_classes.conf", "strips.conf", "mp_factors.conf",
        "mp_time_factors.conf", "reconstruct.conf", "state_files.conf", "rcs.txt", "../log",
        "logger.log", "../log/logger.log", "default_new_site", "/usr", "/usr/rply/rply.conf",
        "/conf", "/log"};
    // ASSERT stops the test on a size mismatch, so the loop never indexes past either array.
    ASSERT_EQ(std::size(expected), ck::file_entries.size());
    for (std::size_t i = 0; i < ck::file_entries.size(); ++i)
        EXPECT_EQ(*ck::file_entries[i], expected[i]) << "file entry " << i + 1;
}

TEST(ConfKeys, ConstructedBeforeStaticInitialisersThatUseThem)
{
    // Passing shows the constants were built before this file's static initialisers ran.
    EXPECT_EQ(early_site_conf, "/conf/site.conf");
}

} // namespace

}  // namespace conf_keys_test

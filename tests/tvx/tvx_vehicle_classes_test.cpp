/*
 * Checks the vehicle class scheme read from configuration lines: the [classes] settings, the
 * subclass_N sections, and the checks that refuse classes whose keys do not fit together. It also
 * covers classification of axle spacings to the first matching subclass, axle-group strings,
 * reclassification by gross weight, overload checks, and the payload layout exchanged across
 * versions. Schemes are built as lines through conf_of and one_class, and what a read throws is
 * captured as text to compare with bad_scheme. A failed read leaves a cleared scheme holding only
 * the classes stored before the failure.
 */
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <memory>
#include <random>
#include <stdexcept>

#include "support/thrown.h"
#include "tvx/objects/tvx_object_factory.h"
#include "utils/convert.h"
#include "vehicle_fixtures.h"

namespace tvx_vehicle_classes_test {

namespace {

// This is the invalid_argument text for a scheme whose values read but do not fit together, such
// as spacing lists of the wrong length.
const std::string bad_scheme = "TVX_Vehicle_Classes::conf(const TVX_Conf&)";

// The lines of a scheme with one class section, subclass_7.
std::vector<std::string> one_class(const std::vector<std::string>& keys)
{
    // Each section is given a category before the caller's keys.
    std::vector<std::string> lines = {"[subclass_7]", "category=2"};
    lines.insert(lines.end(), keys.begin(), keys.end());
    return lines;
}

// subclass_7 as a consistent three-axle class with one more key.
std::vector<std::string> three_axles_with(const std::string& line)
{
    // Three axles have two spacings, so each limit list holds two values, and the extra line goes
    // last.
    return one_class({"number_of_axles=3", "min_axle_distance__m=1,1", "max_axle_distance__m=2,2",
                      line});
}

// What reading the lines throws as std::invalid_argument, "no exception" when
// they are accepted.
std::string reading(const std::vector<std::string>& lines)
{
    // The scheme is built and dropped inside the lambda, since only whether the constructor throws
    // matters.
    return thrown_text<std::invalid_argument>([&] { TVX_Vehicle_Classes c(conf_of(lines)); });
}

TVX_Vehicle vehicle_of(uint32_t subclass, const std::vector<float>& weights)
{
    TVX_Vehicle v;
    v.subclass = subclass;
    // Each weight becomes an axle with its second member left 0, and the subclass is what
    // reclassify and check_overload look up.
    for (float w : weights)
        v.axles.emplace_back(w, 0.0f);
    return v;
}

// --- reading the file ---------------------------------------------------------

TEST(VehicleClassesConf, EmptyFileGivesDefaults)
{
    TVX_Vehicle_Classes c(conf_of({}));
    // With no [classes] section, the unclassified subclass is 140 and the uncategorised category
    // is 6.
    EXPECT_EQ(c.unclassified_subclass(), 140u);
    EXPECT_EQ(c.category(1), 6u);  // the uncategorised category
    EXPECT_EQ(c.country_code(), "");
    EXPECT_EQ(c.max_axle_distance(), 0.0f);
    EXPECT_EQ(c.min_axle_distance(), 0.0f);
    // The unclassified subclass is only a result, not a class that contains() finds.
    EXPECT_FALSE(c.contains(140));
    EXPECT_EQ(c.find_class(std::vector<float>{}), 140u);
    // Spacing 1.75 joins the first two axles and 1.76 starts a new group, giving a group of two
    // and then a group of one.
    EXPECT_EQ(c.axle_groups_string(std::vector<float>{1.75f, 1.76f}), "21");  // group distance 1.75 m
}

TEST(VehicleClassesConf, ClassesSection)
{
    TVX_Vehicle_Classes c(conf_of({"[classes]", "group_max_distance__m=2.5",
                                   "max_axle_distance__m=12", "min_axle_distance__m=0.8",
                                   "unclassified_vehicle_subclass=99",
                                   "uncategorised_vehicle_category=9", "country_code=de"}));
    // A spacing equal to group_max_distance__m still joins the group, while 2.6 does not.
    EXPECT_EQ(c.axle_groups_string(std::vector<float>{2.5f, 2.6f}), "21");
    EXPECT_EQ(c.max_axle_distance(), 12.0f);
    EXPECT_EQ(c.min_axle_distance(), 0.8f);
    EXPECT_EQ(c.unclassified_subclass(), 99u);
    // With no classes, every spacing falls to the configured unclassified subclass.
    EXPECT_EQ(c.find_class(std::vector<float>{1}), 99u);
    // Subclass 3 has no class, so its category is the uncategorised one.
    EXPECT_EQ(c.category(3), 9u);
    EXPECT_EQ(c.country_code(), "de");
}

TEST(VehicleClassesConf, ClassFields)
{
    // subclass_8 is present because a reclassification target must be a class of the scheme; see
    // ReclassificationTargets.
    const TVX_Vehicle_Classes c(conf_of(
        one_class({"max_GVW__kN=400", "upper_GVW_limit__kN=300", "reclassify_up_to_subclass=8",
                   "lower_GVW_limit__kN=50.5", "reclassify_down_to_subclass=8",
                   "number_of_axles=3", "min_axle_distance__m=1.5,,1", "max_axle_distance__m=4,2",
                   "axle_configuration=1-2", "prepend__m=0.25", "append__m=2",
                   "[subclass_8]", "category=3", "number_of_axles=3",
                   "min_axle_distance__m=1,1", "max_axle_distance__m=9,9"})));
    const TVX_Vehicle_Class& k = c[7];
    EXPECT_EQ(k.subclass(), 7u);
    EXPECT_EQ(k.category(), 2u);
    EXPECT_EQ(k.max_gvw(), 400.0f);
    EXPECT_EQ(k.upper_gvw_limit(), 300.0f);
    EXPECT_EQ(k.reclassify_up_to(), 8u);
    EXPECT_EQ(k.lower_gvw_limit(), 50.5f);
    EXPECT_EQ(k.reclassify_down_to(), 8u);
    EXPECT_EQ(k.number_of_axles(), 3u);
    // min_spacing() is the smallest of 1.5 and 1, and max_spacing() is the largest of 4 and 2.
    EXPECT_EQ(k.min_spacing(), 1.0f);
    EXPECT_EQ(k.max_spacing(), 4.0f);
    EXPECT_EQ(k.axle_configuration(), "1-2");
    EXPECT_EQ(k.prepend(), 0.25f);
    EXPECT_EQ(k.append(), 2.0f);
    // Spacing 1.5 lies in [1.5, 4] and 1.0 lies in [1, 2], with the lower ends included.
    EXPECT_TRUE(k.matches(std::vector<float>{1.5f, 1.0f}));  // a run of separators counts as one
    EXPECT_TRUE(k.tyre_types().empty());

    EXPECT_EQ(c.axle_configuration(7), "1-2");
    EXPECT_EQ(c.prepend(7), 0.25f);
    EXPECT_EQ(c.append(7), 2.0f);
    EXPECT_EQ(c.category(8), 3u);
    // Subclass 9 is not in the scheme, so its descriptive data read as empty and zero rather than
    // throwing.
    EXPECT_EQ(c.axle_configuration(9), "");
    EXPECT_EQ(c.prepend(9), 0.0f);
    EXPECT_EQ(c.append(9), 0.0f);

    // The maximum gross weight counts as exceeded only above 400, not at it.
    EXPECT_FALSE(k.exceeds_max_gvw(400));
    EXPECT_TRUE(k.exceeds_max_gvw(400.5f));
    EXPECT_FALSE(c[8].exceeds_max_gvw(1e9f));  // no limit
}

// A value that is there must convert, optional or not; only the axle-group
// limits and the tyre types are forgiven (see their tests).
TEST(VehicleClassesConf, UnreadableValuesAreRejected)
{
    // 4O ends in a letter O, so none of these values converts.
    for (const std::string key :
         {"max_GVW__kN", "upper_GVW_limit__kN", "reclassify_up_to_subclass",
          "lower_GVW_limit__kN", "reclassify_down_to_subclass", "prepend__m", "append__m",
          "group1_ratio2__%", "category", "number_of_axles"})
        EXPECT_NE(reading(three_axles_with(key + "=4O")), "no exception") << key;
    for (const std::string key :
         {"group_max_distance__m", "max_axle_distance__m", "min_axle_distance__m",
          "unclassified_vehicle_subclass", "uncategorised_vehicle_category"})
        EXPECT_NE(reading({"[classes]", key + "=x"}), "no exception") << key;
    // An empty country code is read as a value and accepted.
    EXPECT_EQ(reading({"[classes]", "country_code=", "group_max_distance__m=2"}),
              "no exception");
}

TEST(VehicleClassesConf, SingleAxleClassReadsNoFurtherKey)
{
    // With one axle there is no spacing, and none of the later keys is read, however malformed.
    const TVX_Vehicle_Classes c(conf_of(one_class(
        {"number_of_axles=1", "min_axle_distance__m=x", "max_axle_distance__m=1,2,3",
         "max_axle_weight__kN=1;2", "tyre_type=9", "axle_configuration=1", "prepend__m=3"})));
    const TVX_Vehicle_Class& k = c[7];
    EXPECT_EQ(k.subclass(), 7u);
    EXPECT_EQ(k.number_of_axles(), 1u);
    // A single-axle class matches only the empty spacing list.
    EXPECT_TRUE(k.matches(std::vector<float>{}));
    EXPECT_FALSE(k.matches(std::vector<float>{1}));
    EXPECT_EQ(k.min_spacing(), 0.0f);
    EXPECT_EQ(k.axle_configuration(), "");
    EXPECT_EQ(k.prepend(), 0.0f);
}

TEST(VehicleClassesConf, SpacingLists)
{
    struct Case {
        std::vector<std::string> keys;
        std::string result;
    };
    // Each list must hold exactly number_of_axles-1 values. Three values for three axles, lists of
    // unequal length, zero axles and empty lists for two axles are all refused.
    const Case cases[] = {
        {{"number_of_axles=3", "min_axle_distance__m=1,1", "max_axle_distance__m=2,2"},
         "no exception"},
        {{"number_of_axles=3", "min_axle_distance__m=1,1,1", "max_axle_distance__m=2,2,2"},
         bad_scheme},
        {{"number_of_axles=3", "min_axle_distance__m=1,1", "max_axle_distance__m=2"}, bad_scheme},
        {{"number_of_axles=0", "min_axle_distance__m=", "max_axle_distance__m="}, bad_scheme},
        {{"number_of_axles=2", "min_axle_distance__m=", "max_axle_distance__m="}, bad_scheme},
    };
    for (const auto& c : cases)
        EXPECT_EQ(reading(one_class(c.keys)), c.result) << c.keys[1];

    // A list of the right length with text that is no number.
    EXPECT_NE(reading(one_class({"number_of_axles=2", "min_axle_distance__m=a",
                                 "max_axle_distance__m=2"})),
              "no exception");
}

TEST(VehicleClassesConf, AxleWeightLimits)
{
    {
        // Groups are split by ';', a group's axles by '+' and counted from 1, and the weight limit
        // follows the comma.
        const TVX_Vehicle_Classes c(conf_of(three_axles_with("max_axle_weight__kN=1+2,180;3,100")));
        // Each 0-based axle set maps to its limit and excess: 100+90=190 is 10 over 180, and 101
        // is 1 over 100.
        const TVX_Vehicle_Class::Group_Overloads expected = {{{0, 1}, {180.0f, 10.0f}},
                                                             {{2}, {100.0f, 1.0f}}};
        EXPECT_EQ(c[7].group_overloads({100, 90, 101}), expected);
    }
    // A group without a limit, or with a third field, is refused.
    EXPECT_EQ(reading(three_axles_with("max_axle_weight__kN=1+2;3,100")), bad_scheme);
    EXPECT_EQ(reading(three_axles_with("max_axle_weight__kN=1+2,180,1")), bad_scheme);
    // Without limits, or with a limit that is no number: accepted, no limits.
    for (const std::string line : {"max_axle_weight__kN=", "max_axle_weight__kN=1+2,heavy",
                                   "max_axle_weight__kN=1+x,180", "axle_configuration=2"}) {
        // Axle x that is no number, or no key at all, also yields no limits, even for weights of
        // 1000.
        const TVX_Vehicle_Classes c(conf_of(three_axles_with(line)));
        EXPECT_TRUE(c[7].group_overloads({1000, 1000, 1000}).empty()) << line;
    }
}

TEST(VehicleClassesConf, TyreTypes)
{
    // The list holds one tyre type per axle.
    EXPECT_EQ(TVX_Vehicle_Classes(conf_of(three_axles_with("tyre_type=1,2,3")))[7].tyre_types(),
              (std::vector<uint32_t>{1, 2, 3}));
    // Types 4 and 0 are refused, as is a list shorter than the axle count.
    for (const std::string line : {"tyre_type=1,2,4", "tyre_type=0,1,1", "tyre_type=1,2"})
        EXPECT_EQ(reading(three_axles_with(line)), bad_scheme) << line;
    // A type that is no number, or no key, leaves the list empty without an error.
    for (const std::string line : {"tyre_type=1,x,1", "category=2"}) {
        const TVX_Vehicle_Classes c(conf_of(three_axles_with(line)));
        EXPECT_TRUE(c[7].tyre_types().empty()) << line;
    }
}

TEST(VehicleClassesConf, GroupRatios)
{
    const TVX_Vehicle_Classes c(conf_of(one_class(
        {"number_of_axles=3", "min_axle_distance__m=1,1", "max_axle_distance__m=2,2",
         "group1_ratio2__%=60", "group3_ratio3__%=45", "group1_ratio1__%=1", "group4_ratio2__%=1",
         "group01_ratio2__%=1"})));
    // Group and ratio numbers are 1-based in the keys and 0-based in the map, so group1_ratio2
    // becomes {0, {1, 60}} and group3_ratio3 becomes {2, {2, 45}}. group1_ratio1, group4_ratio2
    // and group01_ratio2 leave no entry.
    const TVX_Vehicle_Class::Group_Ratios expected = {{0, {{1, 60}}}, {2, {{2, 45}}}};
    EXPECT_EQ(c[7].group_ratios(), expected);
}

TEST(VehicleClassesConf, SectionNamesAndDuplicates)
{
    // subclass_02 is read as subclass 2. subclass_x, my_subclass_3 and subclass_4b are skipped
    // without their unreadable category being read.
    const TVX_Vehicle_Classes c(
        conf_of({"[subclass_02]", "category=7", "number_of_axles=1", "[subclass_2]",
                 "category=8", "number_of_axles=1", "[subclass_x]", "category=x",
                 "[my_subclass_3]", "category=x", "[subclass_4b]", "category=x"}));
    EXPECT_EQ(c.category(2), 8u);  // subclass_2 sorts after subclass_02 and replaces it
    EXPECT_EQ(c[2].subclass(), 2u);
    EXPECT_FALSE(c.contains(3));
    EXPECT_FALSE(c.contains(4));
}

TEST(VehicleClassesConf, ReclassificationTargets)
{
    // Subclasses 1 and 2 have two axles, and subclass 3 has three.
    const std::vector<std::string> base = {
        "[subclass_1]", "category=1", "number_of_axles=2", "min_axle_distance__m=1",
        "max_axle_distance__m=3", "[subclass_2]", "category=1", "number_of_axles=2",
        "min_axle_distance__m=1", "max_axle_distance__m=3", "[subclass_3]", "category=1",
        "number_of_axles=3", "min_axle_distance__m=1,1", "max_axle_distance__m=3,3"};
    const auto with = [&](const std::string& key) {
        auto lines = base;
        lines.insert(lines.begin() + 2, key);  // into subclass_1
        return lines;
    };
    // Target 2 is accepted. Subclass 3 differs from subclass 1 only in its axles and is refused,
    // and targets 4 and 9 are absent.
    EXPECT_EQ(reading(with("reclassify_up_to_subclass=2")), "no exception");
    EXPECT_EQ(reading(with("reclassify_down_to_subclass=2")), "no exception");
    EXPECT_EQ(reading(with("reclassify_up_to_subclass=3")), bad_scheme);
    EXPECT_EQ(reading(with("reclassify_down_to_subclass=3")), bad_scheme);
    EXPECT_EQ(reading(with("reclassify_up_to_subclass=4")), bad_scheme);
    EXPECT_EQ(reading(with("reclassify_down_to_subclass=9")), bad_scheme);
}

TEST(VehicleClassesConf, FailedReadKeepsWhatWasStored)
{
    // c first holds small_scheme, which contains subclass 10.
    TVX_Vehicle_Classes c(conf_of(small_scheme()));
    // subclass_1 is fine, subclass_3 inconsistent, subclass_5 never read.
    const auto lines = std::vector<std::string>{
        "[subclass_1]", "category=1", "number_of_axles=2", "min_axle_distance__m=1",
        "max_axle_distance__m=3", "[subclass_3]", "category=1", "number_of_axles=3",
        "min_axle_distance__m=1", "max_axle_distance__m=3", "[subclass_5]", "category=1",
        "number_of_axles=1"};
    // subclass_3 has three axles but one value in each spacing list, so reading stops there.
    EXPECT_EQ(thrown_text<std::invalid_argument>([&] { c.conf(conf_of(lines)); }), bad_scheme);
    EXPECT_TRUE(c.contains(1));
    ASSERT_TRUE(c.contains(3));
    // The class being read when the check failed stays in the scheme with subclass INVALID.
    EXPECT_EQ(c[3].subclass(), TVX_Vehicle_Class::INVALID);
    EXPECT_EQ(TVX_Vehicle_Class::INVALID, 2147483647u);
    EXPECT_FALSE(c.contains(5));
    EXPECT_FALSE(c.contains(10));  // the earlier scheme is gone
    // Spacing 2 lies in subclass_1's range [1, 3].
    EXPECT_EQ(c.find_class(std::vector<float>{2}), 1u);

    // A missing required key throws the configuration's own error.
    const std::string missing =
        thrown_text<std::invalid_argument>([&] { c.conf(conf_of({"[subclass_4]", "x=1"})); });
    // The error comes from the configuration lookup of a required key of the section, so only the
    // start of its text is compared.
    EXPECT_EQ(missing.rfind("std::string TVX_Conf::getString(", 0), 0u) << missing;
    EXPECT_FALSE(c.contains(4));
    // This failed read also dropped subclass_1, so spacing 2 finds no class and gets the default
    // 140.
    EXPECT_EQ(c.find_class(std::vector<float>{2}), 140u);
}

TEST(VehicleClassesConf, RereadingStartsAfresh)
{
    TVX_Vehicle_Classes c(conf_of(small_scheme()));
    EXPECT_EQ(c.min_axle_distance(), 1.0f);  // derived and kept
    // A new read replaces the derived minimum and clears what the new file lacks, such as the
    // country code.
    c.conf(conf_of({"[subclass_1]", "category=1", "number_of_axles=2", "min_axle_distance__m=1.2",
                    "max_axle_distance__m=3"}));
    EXPECT_EQ(c.min_axle_distance(), 1.2f);
    EXPECT_FALSE(c.contains(10));
    EXPECT_EQ(c.country_code(), "");

    // A class read twice keeps nothing of the first read.
    TVX_Vehicle_Class k(conf_of(one_class({"number_of_axles=2", "min_axle_distance__m=1",
                                           "max_axle_distance__m=3", "axle_configuration=a",
                                           "max_axle_weight__kN=1,10", "group1_ratio2__%=5"})),
                        7);
    // A one-axle re-read keeps none of the first read's axle configuration, weight limits or
    // ratios.
    k.conf(conf_of(one_class({"number_of_axles=1"})), 7);
    EXPECT_EQ(k.number_of_axles(), 1u);
    EXPECT_EQ(k.axle_configuration(), "");
    EXPECT_TRUE(k.group_overloads({100}).empty());
    EXPECT_TRUE(k.group_ratios().empty());
}

TEST(VehicleClassesConf, LookUpBySubclass)
{
    const TVX_Vehicle_Classes c(conf_of(small_scheme()));
    EXPECT_TRUE(c.contains(10));
    EXPECT_EQ(c[10].category(), 1u);
    EXPECT_FALSE(c.contains(11));
    // operator[] throws for an absent subclass rather than creating one, so contains() is the
    // check to make first.
    EXPECT_EQ(thrown_text<std::out_of_range>([&] { c[11]; }),
              "TVX_Vehicle_Class& TVX_Vehicle_Classes::operator[](const unsigned&)");
    EXPECT_EQ(c.country_code(), "at");
}

// --- classification -----------------------------------------------------------

TEST(Classification, FirstMatchingClassInSubclassOrder)
{
    const TVX_Vehicle_Classes c(conf_of(small_scheme()));
    struct Case {
        std::vector<float> spacings;
        unsigned subclass;
    };
    // Range ends are inclusive, so 1.0 and 3.0 still give 10 and 5.0 gives 20, while 0.99 and 5.01
    // fall through to 140. No spacing means one axle, here subclass 5, and NaN matches no limit.
    const Case cases[] = {
        {{2.5f}, 10},   {{3.0f}, 10},  {{1.0f}, 10},        {{3.01f}, 20},
        {{5.0f}, 20},   {{5.01f}, 140}, {{0.99f}, 140},     {{}, 5},
        {{3.0f, 1.5f}, 30}, {{3.0f, 1.8f}, 140}, {{1, 1, 1}, 140}, {{NAN}, 140},
    };
    // A failure names the first spacing, or -1 when there is none.
    for (const auto& k : cases)
        EXPECT_EQ(c.find_class(k.spacings), k.subclass)
            << (k.spacings.empty() ? -1.0f : k.spacings[0]);
}

// The search through the per-count index against the plain walk over every
// class in subclass order, on random overlapping schemes.
TEST(Classification, SearchAgreesWithWalkOverAllClasses)
{
    // The fixed seed makes each run draw the same schemes and spacings.
    std::mt19937 rng(12345);
    std::uniform_real_distribution<float> length(0.5f, 8.0f), width(0.0f, 4.0f);
    for (int scheme = 0; scheme < 20; ++scheme) {
        std::vector<std::string> lines = {"[classes]", "unclassified_vehicle_subclass=777"};
        for (unsigned n = 1; n <= 60; ++n) {
            // Each class has 1 to 6 axles. Each minimum spacing is drawn from [0.5, 8) and its
            // maximum lies up to 4 above it, so classes overlap freely.
            const unsigned axles = 1 + rng() % 6;
            std::string lo, hi;
            for (unsigned i = 1; i < axles; ++i) {
                const float l = length(rng);
                if (i > 1) {
                    lo += ",";
                    hi += ",";
                }
                // Limits are written with six digits, and the walk below uses the classes as read,
                // so it and find_class see the same values.
                lo += Convert::float2str(l, 6);
                hi += Convert::float2str(l + width(rng), 6);
            }
            lines.insert(lines.end(), {"[subclass_" + std::to_string(n) + "]", "category=1",
                                       "number_of_axles=" + std::to_string(axles),
                                       "min_axle_distance__m=" + lo,
                                       "max_axle_distance__m=" + hi});
        }
        const TVX_Vehicle_Classes c(conf_of(lines));
        for (int k = 0; k < 500; ++k) {
            // Each vehicle has 0 to 5 spacings, each a length plus up to 2, so many hit several
            // classes and some hit none.
            std::vector<float> spacings(rng() % 6);
            for (auto& s : spacings)
                s = length(rng) + width(rng) * 0.5f;
            // 777 stands when none of subclasses 1 to 60 matches; otherwise the first match in
            // subclass order is expected.
            unsigned expected = 777;
            for (unsigned n = 1; n <= 60; ++n)
                if (c[n].matches(spacings)) {
                    expected = n;
                    break;
                }
            ASSERT_EQ(c.find_class(spacings), expected);
        }
    }
}

TEST(Classification, AxleGroupsString)
{
    // A default-built scheme groups axles up to 1.75 apart, as the empty file did.
    const TVX_Vehicle_Classes c;
    // 1.2 joins axles 1 and 2 and 5.0 splits them off, then 1.3 and 1.75 join axles 3 to 5, giving
    // groups of 2 and 3.
    EXPECT_EQ(c.axle_groups_string(std::vector<float>{1.2f, 5.0f, 1.3f, 1.75f}), "23");
    // Group sizes above 9 continue as letters: ten spacings are eleven axles (B), nine give ten
    // (A), and eight give nine (9).
    EXPECT_EQ(c.axle_groups_string(std::vector<float>(10, 1.0f)), "B");
    EXPECT_EQ(c.axle_groups_string(std::vector<float>(8, 1.0f)), "9");
    EXPECT_EQ(c.axle_groups_string(std::vector<float>(9, 1.0f)), "A");
    // No spacing is a single axle, which forms one group.
    EXPECT_EQ(c.axle_groups_string(std::vector<float>{}), "1");
    // Spacings of 3 exceed the group distance, so each axle is its own group.
    EXPECT_EQ(c.axle_groups_string(std::vector<float>{3, 3}), "111");
}

TEST(Classification, ExtremeAxleDistancesFromTheClasses)
{
    const auto scheme = [](const std::string& lo1, const std::string& lo2) {
        return conf_of({"[subclass_1]", "category=1", "number_of_axles=3",
                        "min_axle_distance__m=" + lo1, "max_axle_distance__m=4,5",
                        "[subclass_2]", "category=1", "number_of_axles=3",
                        "min_axle_distance__m=" + lo2, "max_axle_distance__m=6,3"});
    };
    // The extremes come from the classes' limits: the smallest minimum, 0.5, and the largest
    // maximum, 6, over both classes.
    TVX_Vehicle_Classes a(scheme("0.5,1.0", "1.2,3.0"));
    EXPECT_EQ(a.min_axle_distance(), 0.5f);
    EXPECT_EQ(a.max_axle_distance(), 6.0f);
    TVX_Vehicle_Classes b(scheme("0,1.0", "1.2,3.0"));
    // A class whose smallest minimum is 0 drops out altogether, so the result is 1.2 from subclass
    // 2, not subclass 1's 1.0.
    EXPECT_EQ(b.min_axle_distance(), 1.2f);
    TVX_Vehicle_Classes singles(conf_of({"[subclass_1]", "category=1", "number_of_axles=1"}));
    // With only one-axle classes there is no spacing, so the minimum stays FLT_MAX and the maximum
    // stays 0.
    EXPECT_EQ(singles.min_axle_distance(), FLT_MAX);
    EXPECT_EQ(singles.max_axle_distance(), 0.0f);
}

TEST(Reclassification, WeightRules)
{
    const auto scheme = conf_of(
        {"[subclass_1]", "category=1", "number_of_axles=2", "min_axle_distance__m=1",
         "max_axle_distance__m=3", "upper_GVW_limit__kN=400", "reclassify_up_to_subclass=2",
         "[subclass_2]", "category=2", "number_of_axles=2", "min_axle_distance__m=1",
         "max_axle_distance__m=3", "lower_GVW_limit__kN=450", "reclassify_down_to_subclass=1",
         "[subclass_3]", "category=3", "number_of_axles=2", "min_axle_distance__m=1",
         "max_axle_distance__m=3", "upper_GVW_limit__kN=100", "reclassify_up_to_subclass=4",
         "lower_GVW_limit__kN=200", "reclassify_down_to_subclass=5", "[subclass_4]",
         "category=4", "number_of_axles=2", "min_axle_distance__m=1",
         "max_axle_distance__m=3", "[subclass_5]", "category=5", "number_of_axles=2",
         "min_axle_distance__m=1", "max_axle_distance__m=3"});
    const TVX_Vehicle_Classes c(scheme);
    struct Case {
        uint32_t subclass;
        std::vector<float> weights;
        unsigned redirections;
        uint32_t final_subclass;
    };
    // Gross weight is the sum of the axle weights. A vehicle goes up above upper_GVW_limit__kN and
    // down below lower_GVW_limit__kN. 420 goes from 1 to 2 (above 400) and back to 1 (below 450),
    // and the loop stops after 8 redirections.
    const Case cases[] = {
        {1, {200, 220}, 8, 1},    // 420 kN: up and down without end
        {1, {200, 200}, 0, 1},    // equal to the upper limit: stays
        {1, {230, 230}, 1, 2},    // up, then within class 2's rule
        {2, {200, 200}, 1, 1},    // down
        {3, {100, 50}, 1, 4},     // both rules apply: up first
        {99, {500}, 0, 99},       // no class
        {4, {1000}, 0, 4},        // no rule
    };
    for (const auto& k : cases) {
        TVX_Vehicle v = vehicle_of(k.subclass, k.weights);
        v.category = 77;
        EXPECT_EQ(c.reclassify(v), k.redirections) << k.subclass;
        EXPECT_EQ(v.subclass, k.final_subclass) << k.subclass;
        // Flag 0x200 is set exactly when at least one redirection happened.
        EXPECT_EQ((v.flags & 0x200) != 0, k.redirections > 0) << k.subclass;
        EXPECT_EQ(v.category, 77u);  // class data is the caller's to take over
    }
}

TEST(OverloadCheck, GrossWeightAndAxleGroups)
{
    const TVX_Vehicle_Classes c(conf_of(
        {"[subclass_1]", "category=1", "number_of_axles=3", "min_axle_distance__m=1,1",
         "max_axle_distance__m=3,3", "max_GVW__kN=400", "max_axle_weight__kN=1+2,180;3,150",
         "[subclass_2]", "category=1", "number_of_axles=3", "min_axle_distance__m=1,1",
         "max_axle_distance__m=3,3", "max_axle_weight__kN=1+2,180;4,10"}));
    {
        // The total is 350 against max_GVW 400, so gvw_overload holds the limit and the total
        // minus it, -50. Groups {0,1} at 190 and {2} at 160 are each 10 over, and the flags become
        // exactly 0x00400000.
        TVX_Vehicle v = vehicle_of(1, {100, 90, 160});
        c.check_overload(v);
        EXPECT_EQ(v.flags, 0x00400000u);  // 350 kN is within the gross limit
        EXPECT_EQ(v.gvw_overload, (std::pair<float, float>(400, -50)));
        const TVX_Vehicle_Class::Group_Overloads expected = {{{0, 1}, {180.0f, 10.0f}},
                                                            {{2}, {150.0f, 10.0f}}};
        EXPECT_EQ(v.group_overloads, expected);
        EXPECT_EQ(c[1].group_sums_over(v.axle_weights()), (std::set<unsigned>{0, 1, 2}));
    }
    {
        TVX_Vehicle v = vehicle_of(1, {100, 80, 250});
        // The earlier 0x201 bits are kept, 430 over 400 adds 0x00800000, and the stale {9} finding
        // is replaced, not merged.
        v.flags = 0x00400201;
        v.group_overloads = {{{9}, {1.0f, 1.0f}}};
        c.check_overload(v);
        EXPECT_EQ(v.flags, 0x00C00201u);
        EXPECT_EQ(v.gvw_overload, (std::pair<float, float>(400, 30)));
        ASSERT_EQ(v.group_overloads.size(), 1u);  // {0,1} carries 180: not over
        EXPECT_EQ(v.group_overloads.begin()->first, (std::set<unsigned>{2}));
        // group_sums_over gives the axles of each group that is over its limit.
        EXPECT_EQ(c[1].group_sums_over(v.axle_weights()), (std::set<unsigned>{2}));
    }
    {
        // A limit on an axle the vehicle lacks voids every group finding.
        TVX_Vehicle v = vehicle_of(2, {150, 150, 150});
        // Subclass 2's second limit names axle 4 of a three-axle vehicle. With no max_GVW, the
        // limit reads 0 and the excess is the whole 450.
        c.check_overload(v);
        EXPECT_EQ(v.flags, 0u);  // no gross-weight limit either
        EXPECT_EQ(v.gvw_overload, (std::pair<float, float>(0, 450)));
        EXPECT_TRUE(v.group_overloads.empty());
        EXPECT_TRUE(c[2].group_sums_over(v.axle_weights()).empty());
    }
    {
        // Without a class the flags go, the old findings stay.
        TVX_Vehicle v = vehicle_of(3, {500});
        // Subclass 3 is not in this scheme, so 0x00C00000 is cleared from 0x00C00001 while
        // gvw_overload and group_overloads keep their old values.
        v.flags = 0x00C00001;
        v.gvw_overload = {1, 2};
        v.group_overloads = {{{0}, {1.0f, 2.0f}}};
        c.check_overload(v);
        EXPECT_EQ(v.flags, 0x1u);
        EXPECT_EQ(v.gvw_overload, (std::pair<float, float>(1, 2)));
        EXPECT_EQ(v.group_overloads.size(), 1u);
    }
}

// --- marshalling -------------------------------------------------------------

// A class with every field set, as the file gives it, and its payload written
// out by hand.
const std::vector<std::string> full_class_lines = {
    "[subclass_7]",         "category=2",
    "max_GVW__kN=400",      "upper_GVW_limit__kN=300",
    "reclassify_up_to_subclass=7", "lower_GVW_limit__kN=50",
    "reclassify_down_to_subclass=7", "number_of_axles=3",
    "min_axle_distance__m=1,1.5", "max_axle_distance__m=3,2",
    "group1_ratio2__%=60",  "group1_ratio3__%=40",
    "group2_ratio2__%=55",  "max_axle_weight__kN=2+3,180;1,100",
    "tyre_type=1,2,2",      "axle_configuration=1-2",
    "prepend__m=0.5",       "append__m=1.5"};

// Writes the class from full_class_lines field by field, as a reader of the given version expects
// it.
void put_full_class(Record& f, unsigned version)
{
    f.u32(7).u32(2);                            // subclass, category
    f.f32(400).f32(300).u32(7).f32(50).u32(7);  // gross-weight data and targets
    f.floats({1, 1.5f}).floats({3, 2});         // spacing limits
    f.u32(2);                                   // group ratios: two groups
    // Group 0 has two (ratio, percent) entries, (1, 60) and (2, 40), then group 1 has (1, 55),
    // both numbers 0-based.
    f.u32(0).u32(2).u32(1).u32(60).u32(2).u32(40);
    f.u32(1).u32(1).u32(1).u32(55);
    f.u32(2);                                   // axle-weight limits, in set order
    // Each limit is the set size, its 0-based axles and the weight. {0} sorts before {1, 2}, so
    // the file's 2+3 group comes second.
    f.u32(1).u32(0).f32(100);
    f.u32(2).u32(1).u32(2).f32(180);
    // A count of 3, then one tyre type per axle.
    f.u32(3).u32(1).u32(2).u32(2);              // tyre types
    if (version < 43)
        return;
    // From version 43 on, axle configuration, prepend and append follow.
    f.str("1-2").f32(0.5f).f32(1.5f);
}

TEST(VehicleClassPayload, LayoutAndVersion42)
{
    const TVX_Vehicle_Class k(conf_of(full_class_lines), 7);
    ASSERT_EQ(k.subclass(), 7u);
    Record expected;
    put_full_class(expected, 50);
    // Marshalled now, the class matches the version-50 layout.
    fixture::expect_bytes(fixture::payload_of(k), expected.bytes(), expected.padding());

    Record old;
    put_full_class(old, 42);
    auto in = fixture::input_of(old.bytes());
    TVX_Vehicle_Class back;
    // A version-42 payload is read to its end, with the later fields left empty and zero.
    back.demarshal(in, 42, false);
    EXPECT_EQ(in.length(), 0u);
    EXPECT_EQ(back.tyre_types(), k.tyre_types());
    EXPECT_EQ(back.group_ratios(), k.group_ratios());
    EXPECT_EQ(back.group_overloads({100, 90, 91}), k.group_overloads({100, 90, 91}));
    EXPECT_EQ(back.max_gvw(), 400.0f);
    EXPECT_EQ(back.axle_configuration(), "");
    EXPECT_EQ(back.prepend(), 0.0f);
    EXPECT_EQ(back.append(), 0.0f);
}

TEST(VehicleClassesPayload, LayoutFallbacksAndVersion42)
{
    const auto build = [](unsigned version, float max_distance, float min_distance) {
        Record f, k;
        put_full_class(k, version);
        // One class keyed by subclass 7, with its payload in a length frame.
        f.u32(1).u32(7).framed(k);  // one class, stored at subclass 7
        f.f32(2.0f);                          // group maximum distance
        f.f32(9.0f).f32(0.75f);               // fallback maximum and minimum spacing
        f.f32(max_distance).f32(min_distance);  // 0: derive
        f.u32(141);                           // unclassified subclass
        f.str("nl");
        if (version > 42)
            f.u32(8);                         // uncategorised category
        return f;
    };
    // Stored distances of 0 are read here, and the fallbacks 9 and 0.75 are what the distances
    // then report.
    const Record record = build(50, 0, 0);
    auto in = fixture::input_of(record.bytes());
    TVX_Vehicle_Classes c;
    c.demarshal(in, 50, false);
    ASSERT_TRUE(in.good_bit());
    EXPECT_EQ(in.length(), 0u);
    EXPECT_EQ(c[7].axle_configuration(), "1-2");
    // 1.5 lies in [1, 3] and 1.75 in [1.5, 2], so class 7 matches. One spacing means two axles,
    // which no class has, so the result is 141.
    EXPECT_EQ(c.find_class(std::vector<float>{1.5f, 1.75f}), 7u);  // the search sees what was read
    EXPECT_EQ(c.find_class(std::vector<float>{1.5f}), 141u);
    // The group distance read, 2.0, joins spacing 2.0 and splits at 2.1, giving 21.
    EXPECT_EQ(c.axle_groups_string(std::vector<float>{2.0f, 2.1f}), "21");
    EXPECT_EQ(c.country_code(), "nl");
    EXPECT_EQ(c.category(1), 8u);
    EXPECT_EQ(c.max_axle_distance(), 9.0f);  // the fallbacks stand in
    EXPECT_EQ(c.min_axle_distance(), 0.75f);

    // Written back, the derived distances are stored with the rest.
    const Record derived = build(50, 9.0f, 0.75f);
    // Marshalled again, the distances now in use, 9 and 0.75, fill the slots that held 0.
    fixture::expect_bytes(fixture::payload_of(c), derived.bytes(), derived.padding());

    // A sender of version 42 leaves the uncategorised category alone; from
    // version 43 on it is sent, with the class's descriptive data.
    for (const unsigned version : {42u, 43u}) {
        // The receiver starts with its own uncategorised category 9, which only a version-43
        // payload replaces.
        TVX_Vehicle_Classes mine(conf_of({"[classes]", "uncategorised_vehicle_category=9"}));
        const Record sent = build(version, 0, 0);
        auto from = fixture::input_of(sent.bytes());
        mine.demarshal(from, version, false);
        EXPECT_EQ(from.length(), 0u);
        EXPECT_EQ(mine.category(1), version > 42 ? 8u : 9u);
        EXPECT_EQ(mine[7].axle_configuration(), version > 42 ? "1-2" : "");
    }
}

TEST(VehicleClassesPayload, RoundTripThroughTheFactory)
{
    // The factory builds each class from its class name, and class_name() gives that name back.
    std::unique_ptr<TVX_Object> o(tvx_object::factory("vehicle_classes"));
    EXPECT_EQ(o->class_name(), "vehicle_classes");
    std::unique_ptr<TVX_Object> k(tvx_object::factory("vehicle_class"));
    EXPECT_EQ(k->class_name(), "vehicle_class");

    TVX_Vehicle_Classes original(conf_of(small_scheme()));
    TVX_OutputCDR out;
    original.marshal_framed(out);
    TVX_InputCDR in(out);
    // The framed payload fills the factory-made object through the TVX_Object interface.
    // Classification, country code and subclass 30's weight limits then agree with the original.
    o->demarshal_framed(in, 50, false);
    EXPECT_EQ(in.length(), 0u);
    auto& back = dynamic_cast<TVX_Vehicle_Classes&>(*o);
    for (const std::vector<float>& s :
         std::vector<std::vector<float>>{{}, {2.5f}, {3.5f}, {3.0f, 1.5f}, {9}})
        EXPECT_EQ(back.find_class(s), original.find_class(s));
    EXPECT_EQ(back.country_code(), "at");
    EXPECT_EQ(back[30].group_overloads({200, 100, 100}),
              original[30].group_overloads({200, 100, 100}));

    // The clone classifies the same way: spacing 2.5 still gives subclass 10.
    std::unique_ptr<TVX_Object> copy(original.clone());
    EXPECT_EQ(dynamic_cast<TVX_Vehicle_Classes&>(*copy).find_class(std::vector<float>{2.5f}), 10u);
}

}  // namespace

}  // namespace tvx_vehicle_classes_test

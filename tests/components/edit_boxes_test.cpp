/*
 * Tests the edit boxes and the ComponentUtils helpers they use. The boxes cover regex text, float
 * and int values, and values in several units. Text is set in one step, and each case checks
 * validity through the red base colour, the value kept after bad text, the timing of OnChange and
 * the help balloon. Unit-bound boxes read the static TDistanceEditBox::displayUnit_, which
 * UnitScope sets for one test and restores.
 */
#include "components/MultiUnitEditBox.h"
#include "components/RegexEditBox.h"
#include "components/TypeEditBox.h"
#include "components/utils.h"

#include "support/ui/ui_harness.h"

#include <gtest/gtest.h>

#include <QTest>

#include <cmath>
#include <stdexcept>
#include <string>
#include <vector>

namespace edit_boxes_test {

namespace {

// Replaces the box's whole text at once, as a paste does (typing would pass
// through the valid texts on the way).
void type(ui::TEdit& box, const std::string& text) { box.SetText(text); }

// Labels belong to the box's parent: boxes of these tests live on this one.
QWidget* owner() {
    // Created once and never deleted, so boxes made on the stack in different tests share a parent
    // that outlives them.
    static QWidget* widget = new QWidget;
    return widget;
}

bool isRed(const QWidget& box) { return box.palette().color(QPalette::Base) == ui::ToQColor(ui::clRed); }

// Sets a display unit for one test and puts the old one back.
struct UnitScope {
    // Saves the static display unit before replacing it; the destructor puts it back even when an
    // assertion ends the test early.
    explicit UnitScope(std::string unit) : saved(TDistanceEditBox::displayUnit_) {
        TDistanceEditBox::displayUnit_ = std::move(unit);
    }
    ~UnitScope() { TDistanceEditBox::displayUnit_ = saved; }
    std::string saved;
};

}  // namespace

TEST(ComponentUtils, ConversionsFormattingAndMatching) {
    using namespace ComponentUtils;
    for (const char* bad : {"", "5,3", "1e", "+", "."}) EXPECT_FALSE(isFloat(bad)) << bad;
    for (const char* good : {"5.", ".5", "-1e3", "+7", "12"}) EXPECT_TRUE(isFloat(good)) << good;
    EXPECT_FLOAT_EQ(str2float("-1e3"), -1000.0f);
    // A 45-digit mantissa overflows a float and gives infinity rather than an exception.
    EXPECT_TRUE(std::isinf(str2float(std::string(45, '9') + ".0")));
    try {
        str2float("5,3");
        ADD_FAILURE();
    } catch (const std::invalid_argument& e) {
        EXPECT_STREQ(e.what(), "float ComponentUtils::str2float(const std::string&)");
    }
    // A lone sign passes isInt and reads as 0.
    EXPECT_TRUE(isInt("-"));
    EXPECT_EQ(str2int("-"), 0);
    EXPECT_EQ(str2int("+7"), 7);
    try {
        str2int("7a");
        ADD_FAILURE();
    } catch (const std::invalid_argument& e) {
        EXPECT_STREQ(e.what(), "int ComponentUtils::str2int(const std::string&)");
    }
    EXPECT_THROW(str2int("2147483648"), std::out_of_range);
    // Written as -2147483647 - 1 because 2147483648 does not fit in an int literal; str2int
    // accepts this minimum.
    EXPECT_EQ(str2int("-2147483648"), -2147483647 - 1);
    EXPECT_EQ(int2str(-42), "-42");
    EXPECT_EQ(float2str(5.3f, 2u), "5.30");

    const struct {
        double value;
        const char* unit;
        const char* text;
    } texts[] = {
        {0, "m", "0"},          {2.5, "m", "2.5"},       {12.345, "km", "12.345"}, {12.3456, "km", "12.346"},
        {5.3, "in", "5\" 1/4"}, {5.95, "in", "6\""},     {0.5, "in", "0\" 1/2"},   {5.1, "in", "5\""},
        {-2.75, "ft", "-2' 9\""}, {3.99, "ft", "3' 11\""}, {1000, "kg", "1000"},   {36, "km/h", "36"},
    };
    // Inch fractions round to the nearest quarter: 5.3 * 4 = 21.2 gives 5" 1/4, and 5.95 * 4 =
    // 23.8 gives 6". Feet show whole inches without rounding up: 3.99 ft is 47.88 in, shown as 3'
    // 11".
    for (const auto& c : texts) EXPECT_EQ(length2str(c.value, c.unit), c.text) << c.value << c.unit;
    EXPECT_THROW(float2str(1.0f, std::string("parsec")), std::invalid_argument);

    EXPECT_DOUBLE_EQ(convertUnits(10, "m/s", "km/h"), 36);
    EXPECT_DOUBLE_EQ(convertUnits(100, "C", "F"), 212);
    EXPECT_DOUBLE_EQ(convertUnits(212, "F", "C"), 100);
    // The "x__km/h" unit converts like km/h.
    EXPECT_DOUBLE_EQ(convertUnits(5, "x__km/h", "m/s"), 5 / 3.6);
    EXPECT_DOUBLE_EQ(convertUnits(9.81, "kN", "t"), 1.0);
    // Identical units pass the value through, even for a unit unknown elsewhere.
    EXPECT_DOUBLE_EQ(convertUnits(7, "parsec", "parsec"), 7);
    try {
        convertUnits(1, "kN", "m");
        ADD_FAILURE();
    } catch (const std::invalid_argument& e) {
        EXPECT_STREQ(e.what(), "Unknown units");
    }

    const std::string decimal = R"(^(-?) ?(\d+)$|^(-?) ?(\d+)[.,](\d+)$)";
    std::vector<std::string> groups{"kept"};
    EXPECT_TRUE(matchGroups("5,3", decimal, groups));
    // Groups are appended to what the vector already holds. Only the groups of the alternative
    // that matched are added, so "5,3" gives the sign, whole and fraction parts of the second
    // alternative.
    EXPECT_EQ(groups, (std::vector<std::string>{"kept", "", "5", "3"}));
    groups.clear();
    EXPECT_TRUE(matchGroups("-5", decimal, groups));
    EXPECT_EQ(groups, (std::vector<std::string>{"-", "5"}));
    EXPECT_FALSE(matchGroups("5e3", decimal, groups));
    // An invalid pattern makes match return false rather than throw.
    EXPECT_FALSE(match("x", "(unclosed"));
}

TEST(RegexEditBox, FiresOnChangeBeforeColouring) {
    TRegexEditBox box(owner());
    box.Regex = "^[a-z]+$";
    std::vector<bool> redAtChange;
    // Records whether the box was red at each notification, to show that OnChange runs before the
    // colour is updated.
    box.OnChange = [&](ui::TObject*) { redAtChange.push_back(isRed(box)); };
    type(box, "7");
    type(box, "ab");
    EXPECT_TRUE(box.isValid());
    EXPECT_FALSE(isRed(box));
    // The second notification still saw the red of the first text.
    EXPECT_EQ(redAtChange, (std::vector<bool>{false, true}));
    type(box, "");
    EXPECT_TRUE(isRed(box));
    box.AllowEmptyText = true;
    EXPECT_TRUE(box.isValid());
    EXPECT_TRUE(box.isEmpty());
}

TEST(TypeEditBox, FloatBoxReadsTypedText) {
    const struct {
        const char* text;
        bool valid;
        float value;  // the value after the text, starting from 9
    } cases[] = {
        {"5,3", true, 5.3f},   {"5.3", true, 5.3f},   {"-0,5", true, -0.5f}, {"- 7", true, -7.0f},
        {"5.", false, 9.0f},   {",5", false, 9.0f},   {"+5", false, 9.0f},   {"5e3", false, 9.0f},
        {"1 000", false, 9.0f}, {"5 ", false, 9.0f},
        // Too long for a float: red and the value kept, never thrown.
        {"1234567890123456789012345678901234567890", false, 9.0f},
    };
    // A new box for each case, so each text is judged from value 9 alone.
    for (const auto& c : cases) {
        TFloatEditBox box(owner());
        box.setValue(9);
        int changes = 0;
        float valueAtChange = 0;
        box.OnChange = [&](ui::TObject*) {
            ++changes;
            valueAtChange = box.getValue();
        };
        type(box, c.text);
        EXPECT_EQ(box.isValid(), c.valid) << c.text;
        EXPECT_EQ(isRed(box), !c.valid) << c.text;
        EXPECT_FLOAT_EQ(box.getValue(), c.value) << c.text;
        EXPECT_GT(changes, 0);
        // The value seen inside OnChange is already the final one, whether updated or kept.
        EXPECT_FLOAT_EQ(valueAtChange, c.value) << "OnChange runs after the value is saved";
    }
}

TEST(TypeEditBox, IntBoxReadsTypedText) {
    const struct {
        const char* text;
        bool valid;
        int value;
    } cases[] = {
        {"- 7", true, -7},     {"-5", true, -5},      {"42", true, 42},         {"7.0", false, 9},
        {"2147483647", true, 2147483647},             {"2147483648", false, 9}, {"-2147483648", false, 9},
        {"99999999999999999999", false, 9},
    };
    // "-2147483648" is red in the box, although str2int above accepts it.
    for (const auto& c : cases) {
        TIntEditBox box(owner());
        box.setValue(9);
        type(box, c.text);
        EXPECT_EQ(isRed(box), !c.valid) << c.text;
        EXPECT_EQ(box.getValue(), c.value) << c.text;
    }
}

TEST(TypeEditBox, EmptyTextLimitsAndUncheckedText) {
    TFloatEditBox box(owner());
    box.setValue(4);
    box.AllowEmptyText = true;
    type(box, "");
    EXPECT_FALSE(isRed(box));
    EXPECT_FLOAT_EQ(box.getValue(), 0);

    TFloatEditBox limited(owner());
    limited.AllowEmptyText = true;
    limited.setLowerLimit(1);
    type(limited, "");
    EXPECT_TRUE(isRed(limited)) << "an empty text is checked as 0";
    type(limited, "1,5");
    EXPECT_FALSE(isRed(limited));
    // setUpperLimit(0) is in force, so 0.5 is above the limit.
    limited.setUpperLimit(0);  // a limit is in force once assigned, whatever its value
    type(limited, "0,5");
    EXPECT_TRUE(isRed(limited));

    TIntEditBox ints(owner());
    ints.setLowerLimit(-3);
    ints.setUpperLimit(3);
    // Both limits are inclusive: -3 and 3 pass, while -4 and 4 turn red.
    for (const auto& [text, red] : {std::pair{"-3", false}, {"3", false}, {"4", true}, {"-4", true}}) {
        type(ints, text);
        EXPECT_EQ(isRed(ints), red) << text;
    }

    TFloatEditBox unchecked(owner());
    unchecked.setValue(6);
    unchecked.CheckValidity = false;
    type(unchecked, "abc");
    EXPECT_FALSE(isRed(unchecked));
    // With checking off, unreadable text is never red and reads as 0.
    EXPECT_FLOAT_EQ(unchecked.getValue(), 0);
}

TEST(TypeEditBox, SetValuePresentsWithoutOnChangeUnlessAsked) {
    TFloatEditBox box(owner());
    // A new float box shows two decimals until Precision changes.
    EXPECT_EQ(box.Text(), "0.00");
    int changes = 0;
    box.OnChange = [&](ui::TObject*) { ++changes; };
    box.setValue(2.5f);
    EXPECT_EQ(box.Text(), "2.50");
    EXPECT_EQ(changes, 0);
    box.OnSetValueCallback = true;
    box.Precision = 1;
    box.setValue(5.3f);
    EXPECT_EQ(box.Text(), "5.3");
    // OnSetValueCallback makes setValue fire OnChange exactly once.
    EXPECT_EQ(changes, 1);
    ASSERT_TRUE(box.OnChange) << "OnChange is attached again";

    TIntEditBox ints(owner());
    ints.setValue(-12);
    EXPECT_EQ(ints.Text(), "-12");
}

TEST(TypeEditBox, BalloonShowsOnlyWithHelpHintOnVisibleBoxes) {
    QWidget form;
    form.resize(200, 100);
    auto* box = new TFloatEditBox(&form);
    auto* ints = new TIntEditBox(&form);
    box->balloon->Delay = 0;
    ints->balloon->Delay = 0;
    form.show();
    type(*box, "x");
    // With Delay 0, a 20 ms wait lets the balloon's timer fire.
    QTest::qWait(20);
    EXPECT_FALSE(box->balloon->Showing()) << "HelpHint is off";

    box->HelpHint = true;
    ints->HelpHint = true;
    type(*box, "y");
    QTest::qWait(20);
    EXPECT_TRUE(box->balloon->Showing());
    EXPECT_EQ(box->balloon->Title, "Example");
    EXPECT_EQ(box->balloon->Description, "5,3 or 4.3");
    type(*box, "1");
    // Valid text hides the balloon at once, without waiting.
    EXPECT_FALSE(box->balloon->Showing());

    type(*ints, "z");
    QTest::qWait(20);
    EXPECT_EQ(ints->balloon->Description, "5 or -3");
    EXPECT_TRUE(ints->balloon->Showing());

    form.hide();
    type(*ints, "w");
    QTest::qWait(20);
    EXPECT_FALSE(ints->balloon->Showing()) << "a hidden parent keeps the balloon away";
}

TEST(MultiUnitEditBox, ConvertsOnTheWayInAndOut) {
    TVelocityEditBox velocity(owner());
    EXPECT_EQ(velocity.EditLabel()->text().toStdString(), "[km/h]");
    EXPECT_EQ(velocity.Text(), "0");
    velocity.setValue(10, "m/s");
    // The box shows km/h, so 10 m/s is displayed as 36.
    EXPECT_EQ(velocity.Text(), "36");
    EXPECT_FLOAT_EQ(velocity.getValue("m/s"), 10);
    EXPECT_FLOAT_EQ(velocity.getValue("km/h"), 36);
    // A unit of another quantity throws std::invalid_argument both ways.
    EXPECT_THROW(velocity.setValue(1, "m"), std::invalid_argument);
    EXPECT_THROW(velocity.getValue("kN"), std::invalid_argument);

    TWeightEditBox weight(owner());
    EXPECT_EQ(weight.EditLabel()->text().toStdString(), "[kg]");
    weight.setValue(9.81f, "kN");
    EXPECT_EQ(weight.Text(), "1000");

    TTemperatureEditBox temperature(owner());
    EXPECT_EQ(temperature.EditLabel()->text(), QString::fromUtf8("[\u00B0C]"));
    temperature.setValue(212, "F");
    EXPECT_EQ(temperature.Text(), "100");

    TDistanceEditBox distance(owner());
    EXPECT_EQ(distance.EditLabel()->text().toStdString(), "[m]");
    int changes = 0;
    distance.OnChange = [&](ui::TObject*) { ++changes; };
    distance.setValue(250, "cm");
    EXPECT_EQ(distance.Text(), "2.5");
    EXPECT_EQ(changes, 0);
    for (const char* text : {"5,3", "5.3"}) {
        type(distance, text);
        EXPECT_FLOAT_EQ(distance.getValue("m"), 5.3f) << text;
    }
    type(distance, "5,");
    EXPECT_TRUE(isRed(distance));
    // Invalid text keeps the last valid value of 5.3 m.
    EXPECT_FLOAT_EQ(distance.getValue("m"), 5.3f);
    type(distance, std::string(45, '9'));
    EXPECT_TRUE(isRed(distance));
    EXPECT_FLOAT_EQ(distance.getValue("m"), 5.3f);
}

TEST(MultiUnitEditBox, ImperialDistances) {
    const struct {
        const char* unit;
        std::string text;
        bool valid;
        float value;  // after the text, starting from 1
    } cases[] = {
        {"in", "5", true, 5},          {"in", "5\"", true, 5},        {"in", "5 3/4", true, 5.75f},
        {"in", "5\" 3/4", true, 5.75f}, {"in", "3/4", true, 0.75f},    {"in", "- 1/2", true, -0.5f},
        {"in", "4/4", false, 1},       {"in", "7/3", false, 1},       {"in", "1/10", false, 1},
        {"in", "5 4/4", false, 1},     {"in", "5.5", false, 1},
        {"ft", "5' 4\"", true, 5.3333333f}, {"ft", "7'-2\"", true, 7.1666667f}, {"ft", "34\"", true, 2.8333333f},
        {"ft", "5", true, 5},          {"ft", "12'", true, 12},       {"ft", "-2' 9\"", true, -2.75f},
        {"ft", "5'12\"", false, 1},    {"ft", "", true, 1},           {"ft", "-", true, 1},
        {"ft", "5 4", false, 1},       {"ft", std::string(45, '9') + "'", false, 1},
    };
    // In inches, the fraction must be proper with denominator 2 or 4, and no decimal point is
    // accepted. In feet, the inch part must stay below 12, and inches alone convert, such as 34" =
    // 2.8333 ft. Empty text or a lone "-" is not red and keeps the value 1.
    for (const auto& c : cases) {
        UnitScope unit(c.unit);
        TDistanceEditBox box(owner());
        box.setValue(1, c.unit);
        type(box, c.text);
        EXPECT_EQ(isRed(box), !c.valid) << c.unit << " " << c.text;
        EXPECT_NEAR(box.getValue(c.unit), c.value, 1e-5) << c.unit << " " << c.text;
    }
    UnitScope unit("ft");
    TDistanceEditBox box(owner());
    EXPECT_EQ(box.EditLabel()->text().toStdString(), "[ft]");
    box.setValue(-2.75f, "ft");
    // -2.75 ft becomes -33 inches, shown as 2 feet and 9 inches with the sign in front.
    EXPECT_EQ(box.Text(), "-2' 9\"");
}

TEST(MultiUnitEditBox, DistanceBalloonTexts) {
    const struct {
        const char* unit;
        const char* description;
    } cases[] = {{"m", "5,3 or 4.3"}, {"in", "5\"3/4 or 1/2\""}, {"ft", "5' 4\" or 7'-2\" or 34\""}};
    // The balloon example text follows the display unit in force when the box is built.
    for (const auto& c : cases) {
        UnitScope unit(c.unit);
        QWidget form;
        auto* box = new TDistanceEditBox(&form);
        box->HelpHint = true;
        box->balloon->Delay = 0;
        form.show();
        type(*box, "x");
        QTest::qWait(20);
        EXPECT_TRUE(box->balloon->Showing()) << c.unit;
        EXPECT_EQ(box->balloon->Description, c.description);
        box->HelpHint = false;
        type(*box, "y");
        EXPECT_FALSE(box->balloon->Showing());
    }
}

}  // namespace edit_boxes_test

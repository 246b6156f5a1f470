/*
 * Typed tests run the same checks on an editable value control and a static value text. They cover
 * floats written through a format picture, integers written plainly, and the decimal separator
 * taken from the shared format settings. Text that is no number raises a conversion error, and
 * such an error thrown inside a change handler ends up as one recorded error message.
 */
#include "components/ValueEdit.h"
#include "components/ValueText.h"

#include "platform/ui/ui_exception.h"
#include "platform/ui/ui_numbers.h"
#include "support/ui/ui_harness.h"

#include <gtest/gtest.h>

#include <QTest>

#include <string>

namespace value_edit_test {

namespace {

template <class Control>
class ValueControl : public ::testing::Test {
protected:
    // The format settings are shared, so the ',' separator set by a test is reset here before the
    // next test runs.
    void TearDown() override { ui::FormatSettings() = ui::TFormatSettings{}; }
    Control control;
};

using Controls = ::testing::Types<TValueEdit, TValueStaticText>;
TYPED_TEST_SUITE(ValueControl, Controls);

TYPED_TEST(ValueControl, WritesThroughThePicture) {
    // A quoted picture prints literally whatever the value, so 2.5 and -7.25 both give "0.000". An
    // empty picture gives plain formatting, 1/3 showing 15 significant digits.
    const struct {
        const char* format;
        long double value;
        const char* text;
    } cases[] = {
        {"0.000", 2.5, "2.500"},      {"'0.000'", 2.5, "0.000"},   {"'0.000'", -7.25, "0.000"},
        {"", 0.1, "0.1"},             {"0.0", 12.34, "12.3"},      {"", 1.0 / 3.0, "0.333333333333333"},
    };
    for (const auto& c : cases) {
        this->control.SetFormat(c.format);
        this->control.SetFloat(c.value);
        EXPECT_EQ(ValueTextOf(this->control), c.text) << c.format;
    }
    // The last case left the picture empty.
    EXPECT_EQ(this->control.Format(), "");
    this->control.SetFormat("0.000");
    this->control.SetInt(-42);  // plainly, whatever the picture
    EXPECT_EQ(ValueTextOf(this->control), "-42");
    EXPECT_EQ(this->control.Int(), -42);

    ui::FormatSettings().DecimalSeparator = ',';
    this->control.SetFloat(2.5);
    EXPECT_EQ(ValueTextOf(this->control), "2,500");
    EXPECT_DOUBLE_EQ(static_cast<double>(this->control.Float()), 2.5);
}

TYPED_TEST(ValueControl, ReadingATextThatIsNoNumberRaises) {
    // "5,3" fails because the separator is back to '.' here.
    for (const char* text : {"abc", "", "1.5x", "5,3"}) {
        ShowValueText(this->control, text);
        EXPECT_THROW(this->control.Float(), ui::EConvertError) << text;
        EXPECT_THROW(this->control.Int(), ui::EConvertError) << text;
    }
    ShowValueText(this->control, "17");
    EXPECT_EQ(this->control.Int(), 17);
    EXPECT_DOUBLE_EQ(static_cast<double>(this->control.Float()), 17.0);
}

TEST(ValueEdit, ConversionErrorInAHandlerReachesTheErrorReport) {
    ui_test::ScopedRecording recording;
    TValueEdit edit;
    long double read = 0;
    edit.OnChange = [&](ui::TObject* sender) { read = static_cast<TValueEdit*>(sender)->Float(); };
    // Each typed character fires OnChange, so read holds the value of the full text "2.5".
    QTest::keyClicks(&edit, "2.5");
    EXPECT_DOUBLE_EQ(static_cast<double>(read), 2.5);
    EXPECT_TRUE(recording->messages.empty());
    // The text becomes "2.5a", so Float throws inside the handler.
    QTest::keyClicks(&edit, "a");
    ASSERT_EQ(recording->messages.size(), 1u);
    EXPECT_EQ(recording->messages[0].text, "'2.5a' is not a valid floating point value");
}

}  // namespace

}  // namespace value_edit_test

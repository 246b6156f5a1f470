/*
 * Implements the unit-aware edit boxes: each class keeps its number in one display unit shared by
 * all its instances, converts values with ComponentUtils::convertUnits and shows them with
 * length2str. Change runs validateChange before the base Change, so a valid text is parsed by the
 * overridden saveValue and stored before the base Change runs. Decimal units use the base decimal
 * pattern; a distance shown in inches or feet has its own patterns with fractions and feet-inch
 * pairs.
 */
#include "components/MultiUnitEditBox.h"

#include "components/TypeEditBox.h"
#include "components/utils.h"

#include <cmath>
#include <stdexcept>
#include <vector>

// Each display unit is a class-wide setting: changing it affects every box of that class on its
// next setValue, getValue, presentValue or presentLabel.
std::string TDistanceEditBox::displayUnit_ = "m";
std::string TVelocityEditBox::displayUnit_ = "km/h";
std::string TWeightEditBox::displayUnit_ = "kg";
std::string TTemperatureEditBox::displayUnit_ = "C";

namespace {

bool negative(const std::string& sign) { return !sign.empty() && sign[0] == '-'; }

// Digits of a matched group as a number; empty when it does not fit.
std::optional<float> digitsOf(const std::string& digits) {
    // The digits are parsed with ".0" appended, as decimalOf does, and a non-finite result is
    // rejected like an out-of-range one, so an oversized number gives empty instead of throwing.
    try {
        const float v = ComponentUtils::str2float(digits + ".0");
        if (std::isfinite(v)) return v;
    } catch (const std::out_of_range&) {
    }
    return std::nullopt;
}

bool isDecimalUnit(const std::string& unit) {
    return unit == "cm" || unit == "m" || unit == "km" || unit == "mile";
}

constexpr double feetPerInch = 0.083333333333333333336;

}  // namespace

TMultiUnitEditBox::TMultiUnitEditBox(QWidget* owner)
    : ui::TLabeledEdit(owner), balloon(EditBoxDetail::makeBalloon(this)) {}

bool TMultiUnitEditBox::isEmpty() const { return text().isEmpty(); }

void TMultiUnitEditBox::Change() {
    EditBoxDetail::validateChange(*this);
    ui::TLabeledEdit::Change();
}

void TMultiUnitEditBox::presentText(const std::string& text) {
    EditBoxDetail::presentText(*this, text, OnSetValueCallback);
}

// The value is stored already converted to the display unit; getIn converts back from it.
void TMultiUnitEditBox::setIn(float v, const std::string& unit, const std::string& displayUnit) {
    value = static_cast<float>(ComponentUtils::convertUnits(v, unit, displayUnit));
    presentValue(displayUnit);
}

float TMultiUnitEditBox::getIn(const std::string& unit, const std::string& displayUnit) const {
    return static_cast<float>(ComponentUtils::convertUnits(value, displayUnit, unit));
}

void TMultiUnitEditBox::presentValue(const std::string& unit) {
    presentText(ComponentUtils::length2str(value, unit));
}

bool TMultiUnitEditBox::isValid() {
    if (!CheckValidity) return true;
    if (AllowEmptyText && isEmpty()) return true;
    std::vector<std::string> groups;
    return ComponentUtils::matchGroups(Text(), pattern, groups) && EditBoxDetail::decimalOf(groups);
}

void TMultiUnitEditBox::saveValue() {
    std::vector<std::string> groups;
    if (!ComponentUtils::matchGroups(Text(), pattern, groups) || groups.size() < 2) return;
    if (const auto v = EditBoxDetail::decimalOf(groups)) value = *v;
}

void TMultiUnitEditBox::showHelpHint(bool show) {
    EditBoxDetail::showBalloon(*this, *balloon, show, HelpHint, "5,3 or 4.3");
}

// ---------------------------------------------------------------------------

TDistanceEditBox::TDistanceEditBox(QWidget* owner) : TMultiUnitEditBox(owner) {
    // The virtual calls resolve to this class here, so a new box shows its unit and 0 in that
    // unit.
    presentLabel();
    presentValue(displayUnit_);
}

void TDistanceEditBox::presentLabel() { EditLabel()->setText(QString::fromStdString("[" + displayUnit_ + "]")); }

bool TDistanceEditBox::isValid() {
    const std::string& unit = displayUnit_;
    if (isDecimalUnit(unit)) return TMultiUnitEditBox::isValid();
    // A distance unit that is neither decimal nor inches or feet accepts any text, and saveValue
    // then leaves the value as it is.
    if (unit != "in" && unit != "ft") return true;
    if (!CheckValidity || (AllowEmptyText && isEmpty())) return true;
    std::vector<std::string> g;
    if (!ComponentUtils::matchGroups(Text(), unit == "in" ? inchPattern : footPattern, g)) return false;
    // A number too long for its type is invalid, never thrown.
    for (std::size_t i = 1; i < g.size(); ++i) {
        // The foot pattern's second alternative captures the quote, e.g. 34" gives the group 34",
        // so it is stripped before the digits are checked.
        std::string digits = g[i];
        if (!digits.empty() && digits.back() == '"') digits.pop_back();
        if (!digits.empty() && !digitsOf(digits)) return false;
    }
    // With a fraction, the numerator must be below the denominator: 5" 3/4 gives groups 5, 3, 4
    // and passes because 3 < 4, while 3/2 fails.
    if (unit == "in" && (g.size() == 3 || g.size() == 4))
        return ComponentUtils::str2int(g[g.size() - 2]) < ComponentUtils::str2int(g[g.size() - 1]);
    // The inch part of feet and inches must be below 12, so 7'-11" passes and 7'-12" fails; the
    // loop above has already shown it fits a float.
    if (unit == "ft" && g.size() == 3) return *digitsOf(g[2]) < 12;
    return true;
}

void TDistanceEditBox::saveValue() {
    const std::string& unit = displayUnit_;
    if (isDecimalUnit(unit)) return TMultiUnitEditBox::saveValue();
    if (unit != "in" && unit != "ft") return;
    std::vector<std::string> g;
    if (!ComponentUtils::matchGroups(Text(), unit == "in" ? inchPattern : footPattern, g) || g.size() < 2) return;
    std::optional<double> result;
    if (unit == "in") {
        const auto whole = digitsOf(g[1]);
        if (g.size() == 2) {
            result = whole;
        } else if (g.size() == 3) {
            // A fraction alone, e.g. 1/2: g[1] is the numerator, so 1 / 2 gives 0.5 inch.
            const auto den = digitsOf(g[2]);
            if (whole && den) result = *whole / *den;
        } else {
            // Whole inches and a fraction: 5" 3/4 gives 5 + 3/4 = 5.75.
            const auto num = digitsOf(g[2]), den = digitsOf(g[3]);
            if (whole && num && den) result = *whole + *num / *den;
        }
    } else if (g.size() == 2) {
        std::string number = g[1];
        // A trailing quote marks inches: 34" becomes 34 / 12 ≈ 2.833 feet; without it the number
        // is feet.
        const bool inches = number.size() >= 2 && number.back() == '"';
        if (inches) number.pop_back();
        if (const auto v = digitsOf(number)) result = inches ? *v * feetPerInch : *v;
    } else {
        const auto feet = digitsOf(g[1]), inches = digitsOf(g[2]);
        // Feet and inches: 7'-2" gives 7 + 2/12 ≈ 7.167 feet.
        if (feet && inches) result = *feet + *inches * feetPerInch;
    }
    // g[0] is the sign group; a result that overflows a float leaves the value unchanged.
    if (result && std::isfinite(static_cast<float>(*result)))
        value = static_cast<float>(negative(g[0]) ? -*result : *result);
}

void TDistanceEditBox::showHelpHint(bool show) {
    const std::string& unit = displayUnit_;
    const std::string description = unit == "in"   ? "5\"3/4 or 1/2\""
                                    : unit == "ft" ? "5' 4\" or 7'-2\" or 34\""
                                                   : "5,3 or 4.3";
    EditBoxDetail::showBalloon(*this, *balloon, show, HelpHint, description);
}

// ---------------------------------------------------------------------------

TVelocityEditBox::TVelocityEditBox(QWidget* owner) : TMultiUnitEditBox(owner) {
    presentLabel();
    presentValue(displayUnit_);
}

void TVelocityEditBox::presentLabel() { EditLabel()->setText(QString::fromStdString("[" + displayUnit_ + "]")); }

TWeightEditBox::TWeightEditBox(QWidget* owner) : TMultiUnitEditBox(owner) {
    presentLabel();
    presentValue(displayUnit_);
}

void TWeightEditBox::presentLabel() { EditLabel()->setText(QString::fromStdString("[" + displayUnit_ + "]")); }

TTemperatureEditBox::TTemperatureEditBox(QWidget* owner) : TMultiUnitEditBox(owner) {
    presentLabel();
    presentValue(displayUnit_);
}

void TTemperatureEditBox::presentLabel() {
    // Only temperature puts a degree sign before the unit, e.g. "[°C]".
    EditLabel()->setText(QString::fromStdString("[\u00B0" + displayUnit_ + "]"));
}

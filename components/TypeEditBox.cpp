/*
 * Implements the numeric edit boxes and their shared helpers. Each change reaches Change, which
 * runs validateChange before the base Change; a valid text is parsed by tryParse and stored, an
 * invalid one leaves the stored value and shows the balloon. setValue stores a number and writes
 * it back as text through presentText, which may detach OnChange meanwhile.
 */
#include "components/TypeEditBox.h"

#include "components/utils.h"

#include <cmath>
#include <stdexcept>

namespace EditBoxDetail {

std::optional<float> decimalOf(const std::vector<std::string>& groups) {
    // Fewer than two groups count as zero.
    if (groups.size() < 2) return 0.0f;
    float result;
    try {
        result = ComponentUtils::str2float(groups[1] + ".0");
        // Integer and fraction digits are parsed apart: groups "-", "4", "3" give 4.0 + 0.3, then
        // -4.3 below.
        if (groups.size() >= 3) result += ComponentUtils::str2float("0." + groups[2]);
    } catch (const std::out_of_range&) {
        return std::nullopt;
    }
    // Non-finite sums are rejected as well as thrown range errors.
    if (!std::isfinite(result)) return std::nullopt;
    return !groups[0].empty() && groups[0][0] == '-' ? -result : result;
}

void presentText(ui::TEdit& box, const std::string& text, bool withOnChange) {
    // OnChange is copied first so it can be put back after SetText.
    auto onChange = box.OnChange;
    if (!withOnChange) box.OnChange = nullptr;
    try {
        box.SetText(text);
    } catch (...) {
        // The handler is restored on both paths, so an exception from SetText cannot leave the box
        // without OnChange.
        box.OnChange = onChange;
        throw;
    }
    box.OnChange = onChange;
}

void showBalloon(QWidget& box, ui::TBalloonHint& balloon, bool show, bool helpHint,
                 const std::string& description) {
    bool allVisible = true;
    for (const QWidget* w = &box; w; w = w->parentWidget()) allVisible = allVisible && w->isVisible();
    if (show && helpHint && allVisible) {
        balloon.Description = description;
        balloon.ShowHint(box.mapToGlobal(QPoint(box.width(), box.height())));
    } else {
        balloon.HideHint();
    }
}

ui::TBalloonHint* makeBalloon(QObject* owner) {
    auto* balloon = new ui::TBalloonHint(owner);
    balloon->Title = "Example";
    balloon->HideAfter = 4000;
    balloon->Delay = 2000;
    return balloon;
}

}  // namespace EditBoxDetail

// The balloon is created with this box as its owner.
TTypeEditBox::TTypeEditBox(QWidget* owner) : ui::TLabeledEdit(owner), balloon(EditBoxDetail::makeBalloon(this)) {}

bool TTypeEditBox::isEmpty() const { return text().isEmpty(); }

void TTypeEditBox::Change() {
    EditBoxDetail::validateChange(*this);
    ui::TLabeledEdit::Change();
}

bool TTypeEditBox::textPasses(const std::string& pattern) const {
    return ComponentUtils::match(Text(), pattern) || (AllowEmptyText && isEmpty());
}

// ---------------------------------------------------------------------------

TFloatEditBox::TFloatEditBox(QWidget* owner) : TTypeEditBox(owner) { presentValue(); }

void TFloatEditBox::setValue(float v) {
    value = v;
    presentValue();
}

void TFloatEditBox::setUpperLimit(float limit) {
    upperLimit_ = limit;
    hasUpperLimit = true;
}

void TFloatEditBox::setLowerLimit(float limit) {
    lowerLimit_ = limit;
    hasLowerLimit = true;
}

std::optional<float> TFloatEditBox::tryParse() const {
    std::vector<std::string> groups;
    // No match gives 0, not empty; isValid therefore checks the pattern first.
    if (!ComponentUtils::matchGroups(Text(), pattern, groups)) return 0.0f;
    return EditBoxDetail::decimalOf(groups);
}

float TFloatEditBox::parseValue() const { return tryParse().value_or(value); }

bool TFloatEditBox::isValid() {
    // With CheckValidity off every text is valid, so Change then saves whatever tryParse gives, 0
    // for a text that does not match.
    if (!CheckValidity) return true;
    // An allowed empty text passes here and then parses as 0, so it is checked against the limits
    // as 0: a lower limit of 1 makes it invalid.
    if (!textPasses(pattern)) return false;
    const auto parsed = tryParse();
    if (!parsed) return false;
    const float v = *parsed;
    if (hasUpperLimit && v > upperLimit_) return false;
    if (hasLowerLimit && v < lowerLimit_) return false;
    return true;
}

void TFloatEditBox::presentValue() { presentText(ComponentUtils::float2str(value, Precision)); }

void TFloatEditBox::saveValue() {
    // An overflowing number leaves the stored value unchanged.
    if (const auto parsed = tryParse()) value = *parsed;
}

void TFloatEditBox::showHelpHint(bool show) {
    EditBoxDetail::showBalloon(*this, *balloon, show, HelpHint, "5,3 or 4.3");
}

// ---------------------------------------------------------------------------

TIntEditBox::TIntEditBox(QWidget* owner) : TTypeEditBox(owner) { presentValue(); }

void TIntEditBox::setValue(int v) {
    value = v;
    presentValue();
}

void TIntEditBox::setUpperLimit(int limit) {
    upperLimit_ = limit;
    hasUpperLimit = true;
}

void TIntEditBox::setLowerLimit(int limit) {
    lowerLimit_ = limit;
    hasLowerLimit = true;
}

std::optional<int> TIntEditBox::tryParse() const {
    std::vector<std::string> groups;
    // Only a match of exactly two groups, sign and digits, is parsed; anything else gives 0.
    if (!ComponentUtils::matchGroups(Text(), pattern, groups) || groups.size() != 2) return 0;
    try {
        const int digits = ComponentUtils::str2int(groups[1]);
        // An out_of_range from str2int makes the result empty, so isValid rejects the text and
        // saveValue keeps the old value.
        return !groups[0].empty() && groups[0][0] == '-' ? -digits : digits;
    } catch (const std::out_of_range&) {
        return std::nullopt;
    }
}

int TIntEditBox::parseValue() const { return tryParse().value_or(value); }

bool TIntEditBox::isValid() {
    if (!CheckValidity) return true;
    if (!textPasses(pattern)) return false;
    const auto parsed = tryParse();
    if (!parsed) return false;
    if (hasUpperLimit && *parsed > upperLimit_) return false;
    if (hasLowerLimit && *parsed < lowerLimit_) return false;
    return true;
}

void TIntEditBox::presentValue() { presentText(ComponentUtils::int2str(value)); }

void TIntEditBox::saveValue() {
    if (const auto parsed = tryParse()) value = *parsed;
}

void TIntEditBox::showHelpHint(bool show) {
    EditBoxDetail::showBalloon(*this, *balloon, show, HelpHint, "5 or -3");
}

/*
 * Declares the unit-aware edit boxes: TMultiUnitEditBox holds the patterns, flags, balloon and
 * stored value, and each subclass supplies a static display unit that its setValue and getValue
 * pass to setIn and getIn. The protected value is kept in the display unit, so a caller's unit
 * matters only at the conversion.
 */
#pragma once
// Labeled edits for a physical quantity shown in one display unit per class:
// callers hand values in and read them back in any unit of the quantity.
// Distances in inches or feet are typed and shown with fractions of an inch
// or as feet and inches.

#include "platform/ui/ui_forms.h"
#include "platform/ui/ui_stdctrls.h"

#include <string>

class TMultiUnitEditBox : public ui::TLabeledEdit {
public:
    explicit TMultiUnitEditBox(QWidget* owner = nullptr);

    // Group 0 is read as the sign, group 1 as the integer digits and group 2, when present, as the
    // fraction after "." or ",".
    std::string pattern = R"(^(-?) ?(\d+)$|^(-?) ?(\d+)[.,](\d+)$)";
    // Three forms: whole inches with an optional quote, whole inches followed by a one-digit
    // fraction like 3/4, or such a fraction alone.
    std::string inchPattern = R"re(^(-?) ?(\d+)"?$|^(-?) ?(\d+)"? (\d)\/([1-9])$|^(-?) ?(\d)\/([1-9])$)re";
    // Three forms: feet with an optional apostrophe, inches ending in a quote, or feet and inches
    // joined by a space, a dash or nothing.
    std::string footPattern = R"re(^(-?) ?(\d+)'?$|^(-?) ?(\d+")?$|^(-?) ?(\d+)'[ -]?(\d+)"?$)re";
    // Created by makeBalloon with this box as its owner.
    ui::TBalloonHint* balloon;
    bool HelpHint = false;
    bool AllowEmptyText = false;
    // When false, every text is valid.
    bool CheckValidity = true;
    // When false, OnChange is detached while presentText sets the text.
    bool OnSetValueCallback = false;

    // Both throw std::invalid_argument "Unknown units" for another quantity.
    virtual void setValue(float v, const std::string& unit) = 0;
    virtual float getValue(const std::string& unit) = 0;
    virtual bool isValid();
    virtual void presentValue(const std::string& unit);
    virtual void saveValue();
    virtual void showHelpHint(bool show);
    virtual void presentLabel() = 0;
    bool isEmpty() const;

protected:
    void Change() override;
    void setIn(float v, const std::string& unit, const std::string& displayUnit);
    float getIn(const std::string& unit, const std::string& displayUnit) const;
    void presentText(const std::string& text);
    float value = 0;
};

class TDistanceEditBox : public TMultiUnitEditBox {
public:
    static std::string displayUnit_;
    explicit TDistanceEditBox(QWidget* owner = nullptr);
    void setValue(float v, const std::string& unit) override { setIn(v, unit, displayUnit_); }
    float getValue(const std::string& unit) override { return getIn(unit, displayUnit_); }
    bool isValid() override;
    void saveValue() override;
    void showHelpHint(bool show) override;
    void presentLabel() override;
};

class TVelocityEditBox : public TMultiUnitEditBox {
public:
    static std::string displayUnit_;
    explicit TVelocityEditBox(QWidget* owner = nullptr);
    void setValue(float v, const std::string& unit) override { setIn(v, unit, displayUnit_); }
    float getValue(const std::string& unit) override { return getIn(unit, displayUnit_); }
    void presentLabel() override;
};

class TWeightEditBox : public TMultiUnitEditBox {
public:
    static std::string displayUnit_;
    explicit TWeightEditBox(QWidget* owner = nullptr);
    void setValue(float v, const std::string& unit) override { setIn(v, unit, displayUnit_); }
    float getValue(const std::string& unit) override { return getIn(unit, displayUnit_); }
    void presentLabel() override;
};

class TTemperatureEditBox : public TMultiUnitEditBox {
public:
    static std::string displayUnit_;
    explicit TTemperatureEditBox(QWidget* owner = nullptr);
    void setValue(float v, const std::string& unit) override { setIn(v, unit, displayUnit_); }
    float getValue(const std::string& unit) override { return getIn(unit, displayUnit_); }
    void presentLabel() override;
};

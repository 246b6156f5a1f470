#pragma once
// Labeled edits for numbers: they validate while the user types, keep the
// last valid number, check optional limits and can show an example of valid
// input in a balloon.  Invalid text turns the box red; it is never thrown.

#include "platform/ui/ui_forms.h"
#include "platform/ui/ui_stdctrls.h"

#include <optional>
#include <string>
#include <vector>

namespace EditBoxDetail {
// The number of a match of "^(-?) ?(\d+)$|^(-?) ?(\d+)[.,](\d+)$": the integer
// and fraction digits are converted apart, so "," and "." both separate
// decimals.  Empty when the number does not fit a float.
std::optional<float> decimalOf(const std::vector<std::string>& groups);
// Sets the text; OnChange stays detached meanwhile unless `withOnChange`.
// Validation still runs through Change.
void presentText(ui::TEdit& box, const std::string& text, bool withOnChange);
// A typed box's change: when valid, the value is saved, the box takes the
// window colour and the balloon goes; otherwise red and the balloon.
template <class Box>
void validateChange(Box& box) {
    if (box.isValid()) {
        box.saveValue();
        box.SetColor(ui::clWindow);
        box.showHelpHint(false);
    } else {
        box.SetColor(ui::clRed);
        box.showHelpHint(true);
    }
}
// Shows the balloon at the box's bottom-right corner when `show`, `helpHint`
// and every control up the parent chain is visible; hides it otherwise.
void showBalloon(QWidget& box, ui::TBalloonHint& balloon, bool show, bool helpHint,
                 const std::string& description);
// The balloon every box owns: "Example", shown after 2 s, hidden after 4 s.
ui::TBalloonHint* makeBalloon(QObject* owner);
}  // namespace EditBoxDetail

class TTypeEditBox : public ui::TLabeledEdit {
public:
    explicit TTypeEditBox(QWidget* owner = nullptr);

    bool AllowEmptyText = false;
    bool CheckValidity = true;
    bool HelpHint = false;
    ui::TBalloonHint* balloon;
    bool OnSetValueCallback = false;

    virtual bool isValid() = 0;
    virtual void presentValue() = 0;
    virtual void saveValue() = 0;
    virtual void showHelpHint(bool show) = 0;
    bool isEmpty() const;

protected:
    bool hasUpperLimit = false;
    bool hasLowerLimit = false;
    void Change() override;
    void presentText(const std::string& text) { EditBoxDetail::presentText(*this, text, OnSetValueCallback); }
    // Whether the text is checked and, then, whether it matches `pattern`
    // (or is an allowed empty text).
    bool textPasses(const std::string& pattern) const;
};

class TFloatEditBox : public TTypeEditBox {
public:
    explicit TFloatEditBox(QWidget* owner = nullptr);
    std::string pattern = R"(^(-?) ?(\d+)$|^(-?) ?(\d+)[.,](\d+)$)";
    unsigned Precision = 2;

    void setValue(float v);
    float getValue() const { return value; }
    float UpperLimit() const { return upperLimit_; }
    float LowerLimit() const { return lowerLimit_; }
    void setUpperLimit(float limit);
    void setLowerLimit(float limit);

    bool isValid() override;
    void presentValue() override;
    void saveValue() override;
    void showHelpHint(bool show) override;
    // The number the text stands for, 0 without a match; the value kept
    // when the number does not fit.
    float parseValue() const;

private:
    std::optional<float> tryParse() const;
    float value = 0;
    float upperLimit_ = 0;
    float lowerLimit_ = 0;
};

class TIntEditBox : public TTypeEditBox {
public:
    explicit TIntEditBox(QWidget* owner = nullptr);
    std::string pattern = R"(^(-?) ?(\d+)$)";

    void setValue(int v);
    int getValue() const { return value; }
    int UpperLimit() const { return upperLimit_; }
    int LowerLimit() const { return lowerLimit_; }
    void setUpperLimit(int limit);
    void setLowerLimit(int limit);

    bool isValid() override;
    void presentValue() override;
    void saveValue() override;
    void showHelpHint(bool show) override;
    int parseValue() const;

private:
    std::optional<int> tryParse() const;
    int value = 0;
    int upperLimit_ = 0;
    int lowerLimit_ = 0;
};

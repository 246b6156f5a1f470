#pragma once
// A control that shows a number formatted by a picture string and reads it
// back: the value edit box and the value text share it.

#include "platform/ui/ui_numbers.h"
#include "platform/ui/ui_stdctrls.h"

#include <string>

// The text a value control shows: an edit box's text, a static text's caption.
inline std::string ValueTextOf(const ui::TEdit& edit) { return edit.Text(); }
inline std::string ValueTextOf(const ui::TLabel& label) { return label.Caption(); }
inline void ShowValueText(ui::TEdit& edit, const std::string& text) { edit.SetText(text); }
inline void ShowValueText(ui::TLabel& label, const std::string& text) { label.SetCaption(text); }

template <class Base>
class TValueControl : public Base {
public:
    using Base::Base;

    // FormatFloat picture of Float; empty shows the general form.
    std::string Format() const { return FFormat; }
    void SetFormat(const std::string& format) { FFormat = format; }

    // Reading raises ui::EConvertError for a text that is not a number.
    int Int() const { return ui::StrToInt(ValueTextOf(*this)); }
    void SetInt(int value) { ShowValueText(*this, ui::IntToStr(value)); }
    long double Float() const { return ui::StrToFloat(ValueTextOf(*this)); }
    void SetFloat(long double value) { ShowValueText(*this, ui::FormatFloat(FFormat, value)); }

protected:
    std::string FFormat;
};

#pragma once
// A static text that shows a number through a picture and reads it back.

#include "platform/ui/ui_stdctrls.h"

#include <string>

class TValueStaticText : public ui::TStaticText {
public:
    explicit TValueStaticText(QWidget* parent = nullptr) : ui::TStaticText(parent) {}

    // FormatFloat picture of Float; empty shows the general form.
    std::string Format() const { return FFormat; }
    void SetFormat(const std::string& format) { FFormat = format; }

    // Reading raises ui::EConvertError for a caption that is not a number.
    int Int() const;
    void SetInt(int value);
    long double Float() const;
    void SetFloat(long double value);

protected:
    std::string FFormat;
};

#pragma once
// An edit box that shows a number through a picture and reads it back.

#include "platform/ui/ui_stdctrls.h"

#include <string>

class TValueEdit : public ui::TEdit {
public:
    explicit TValueEdit(QWidget* parent = nullptr) : ui::TEdit(parent) {}

    // FormatFloat picture of Float; empty shows the general form.
    std::string Format() const { return FFormat; }
    void SetFormat(const std::string& format) { FFormat = format; }

    // Reading raises ui::EConvertError for a text that is not a number.
    int Int() const;
    void SetInt(int value);
    long double Float() const;
    void SetFloat(long double value);

protected:
    std::string FFormat;
};

/*
 * Treats the caption as a number: ints are written plainly, floats through FFormat, and both are
 * parsed back from the caption.
 */
#include "components/ValueText.h"

#include "platform/ui/ui_numbers.h"

int TValueStaticText::Int() const { return ui::StrToInt(Caption()); }

void TValueStaticText::SetInt(int value) { SetCaption(ui::IntToStr(value)); }

long double TValueStaticText::Float() const { return ui::StrToFloat(Caption()); }

void TValueStaticText::SetFloat(long double value) { SetCaption(ui::FormatFloat(FFormat, value)); }

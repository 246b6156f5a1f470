/*
 * Treats the edit's text as a number: ints are written plainly, floats through FFormat, and both
 * are parsed back from the text.
 */
#include "components/ValueEdit.h"

#include "platform/ui/ui_numbers.h"

int TValueEdit::Int() const { return ui::StrToInt(Text()); }

void TValueEdit::SetInt(int value) { SetText(ui::IntToStr(value)); }

long double TValueEdit::Float() const { return ui::StrToFloat(Text()); }

void TValueEdit::SetFloat(long double value) { SetText(ui::FormatFloat(FFormat, value)); }

#pragma once
// A static text that shows a number through a picture and reads it back.

#include "components/ValueControl.h"

class TValueStaticText : public TValueControl<ui::TStaticText> {
public:
    explicit TValueStaticText(QWidget* parent = nullptr) : TValueControl(parent) {}
};

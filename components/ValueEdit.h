#pragma once
// An edit box that shows a number through a picture and reads it back.

#include "components/ValueControl.h"

class TValueEdit : public TValueControl<ui::TEdit> {
public:
    explicit TValueEdit(QWidget* parent = nullptr) : TValueControl(parent) {}
};

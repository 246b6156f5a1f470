#pragma once
// A labeled edit that checks its text against a regular expression.

#include "platform/ui/ui_stdctrls.h"

#include <string>

class TRegexEditBox : public ui::TLabeledEdit {
public:
    explicit TRegexEditBox(QWidget* owner = nullptr);
    std::string Regex = "^.*$";
    bool AllowEmptyText = false;
    bool isValid() const;
    bool isEmpty() const;

protected:
    void Change() override;
};

/*
 * Implements a labeled edit that turns red while its text fails Regex, after the base Change has
 * run.
 */
#include "components/RegexEditBox.h"

#include "components/utils.h"

TRegexEditBox::TRegexEditBox(QWidget* owner) : ui::TLabeledEdit(owner) {}

bool TRegexEditBox::isValid() const {
    return ComponentUtils::match(Text(), Regex) || (AllowEmptyText && isEmpty());
}

bool TRegexEditBox::isEmpty() const { return text().isEmpty(); }

void TRegexEditBox::Change() {
    ui::TLabeledEdit::Change();
    SetColor(isValid() ? ui::clWindow : ui::clRed);
}

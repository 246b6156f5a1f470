#pragma once
// The list from which the user picks the vehicle files to read.

#include "platform/ui/ui_dialogs.h"

#include "platform/ui/ui_forms.h"

#include <string>
#include <vector>

class TfrmSelectData : public ui::TDialogForm {
public:
    explicit TfrmSelectData(QWidget* owner = nullptr);

    // The texts of the selected rows, in list order.
    std::vector<std::string> selected_items() const;

    ui::TListBox* listData;

protected:
    void showEvent(QShowEvent* event) override;
};

// The program's file selection, made by the entry after the stage dialogue.
extern TfrmSelectData* frmSelectData;

/*
 * Builds a dialogue holding one sorted, multi-select list and returns the texts of the rows the
 * user has chosen. The list fills the dialogue body, and it takes focus whenever the program
 * itself shows the dialogue.
 */
#include "src/tolvex_d_select_ntvd.h"

#include <QShowEvent>
#include <QVBoxLayout>

TfrmSelectData* frmSelectData = nullptr;

TfrmSelectData::TfrmSelectData(QWidget* owner) : TDialogForm(owner) {
    setObjectName("frmSelectData");
    SetCaption("Select data");
    resize(164, 360);
    setMinimumWidth(125);
    auto* outer = Body();
    listData = new ui::TListBox(this);
    listData->setObjectName("listData");
    // Rows are kept in sorted order, so selected_items returns them sorted rather than in the
    // order they were added.
    listData->Sorted = true;
    listData->SetMultiSelect(true);
    // Stretch factor 1 gives the list all the spare height of the body.
    outer->addWidget(listData, 1);
}

void TfrmSelectData::showEvent(QShowEvent* event) {
    TDialogForm::showEvent(event);
    // The days are what the user picks: the keys go to them, not to OK.
    if (!event->spontaneous()) listData->setFocus();
}

std::vector<std::string> TfrmSelectData::selected_items() const {
    std::vector<std::string> items;
    for (int i = 0; i < listData->ItemCount(); ++i)
        if (listData->Selected(i)) items.push_back(listData->Item(i));
    return items;
}

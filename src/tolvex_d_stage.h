#pragma once
// The stage dialogue: which stage to read, which to write into, and how.

#include "platform/ui/ui_dialogs.h"

#include "platform/ui/ui_forms.h"

#include <set>
#include <string>

class TfrmStage : public ui::TDialogForm {
public:
    explicit TfrmStage(QWidget* owner = nullptr);

    // Fills the lists from the site's stages before a showing; with
    // `keep_selection` the stages chosen last stay chosen while both are
    // still offered (an output New added, while New would add it again).
    void fill_stages(const std::set<unsigned>& stages, bool keep_selection, bool xml_default);
    // Throw std::runtime_error for a text that names no stage.
    unsigned input_stage() const;
    unsigned output_stage() const;
    bool read_input() const { return radioInputData->ItemIndex() == 0; }
    bool selected_files() const { return radioSelectData->ItemIndex() == 0; }
    bool xml_data() const { return radioReadXML->ItemIndex() == 0; }
    bool autocal_data() const { return chkAutoCal->Checked(); }

    void btnNewClick(ui::TObject* Sender);
    void lbInpClick(ui::TObject* Sender);
    void chkAutoCalClick(ui::TObject* Sender);

    ui::TGroupBox* gbInput;
    ui::TListBox* lbInp;
    ui::TGroupBox* gbOutput;
    ui::TListBox* lbOut;
    ui::TButton* btnNew;
    ui::TRadioGroup* radioReadXML;
    ui::TRadioGroup* radioInputData;
    ui::TRadioGroup* radioSelectData;
    ui::TRadioGroup* radioChain;
    ui::TCheckBox* chkAutoCal;
    ui::TRadioGroup* radioRCS;

private:
    // The name New adds: the stage after the last output.
    std::string next_output() const;
    // The output New added in this showing; empty when none.
    std::string newOutput_;
};

// The program's stage dialogue, made by the entry after the main window.
extern TfrmStage* frmStage;

#include "src/tolvex_d_stage.h"

#include "src/tolvex_d_main.h"

#include "utils/convert.h"

#include <QHBoxLayout>
#include <QSizePolicy>
#include <QVBoxLayout>

#include <stdexcept>
#include <string>

TfrmStage* frmStage = nullptr;

namespace {

ui::TRadioGroup* radio_group(QWidget* parent, const char* name, const char* caption,
                             std::initializer_list<const char*> items, int index) {
    auto* group = new ui::TRadioGroup(parent);
    group->setObjectName(name);
    group->SetCaption(caption);
    for (const char* item : items) group->AddItem(item);
    group->SetItemIndex(index);
    return group;
}

// The number of a stage text holding "rp" and digits; false for any other.
bool rp_number(const std::string& text, unsigned& number) {
    const auto at = text.find("rp");
    if (at == std::string::npos) return false;
    std::string digits;
    for (auto i = at + 2; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) digits += text[i];
    if (digits.empty()) return false;
    try {
        number = Convert::str2unsigned(digits);
    } catch (const std::exception&) {
        return false;
    }
    return true;
}

// The row showing `text`; -1 when none does.
int row_of(const ui::TListBox& list, const std::string& text) {
    for (int row = 0; row < list.ItemCount(); ++row)
        if (list.Item(row) == text) return row;
    return -1;
}

}  // namespace

TfrmStage::TfrmStage(QWidget* owner) : TDialogForm(owner) {
    FixedBorder = true;
    setObjectName("frmStage");
    SetCaption("Stage");
    auto* outer = Body();

    auto list_group = [&](const char* groupName, const char* caption, const char* listName,
                          ui::TListBox*& list) {
        auto* group = new ui::TGroupBox(this);
        group->setObjectName(groupName);
        group->SetCaption(caption);
        auto* layout = new QVBoxLayout(group);
        list = new ui::TListBox(group);
        list->setObjectName(listName);
        // The lists take what height the dialogue has to spare, a few rows
        // at least: their own wish for height would take it off the screen.
        list->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Ignored);
        list->setMinimumHeight(5 * list->fontMetrics().height() + 2 * list->frameWidth());
        list->OnClick = [this](ui::TObject* s) { lbInpClick(s); };
        layout->addWidget(list);
        outer->addWidget(group, 1);
        return group;
    };
    gbInput = list_group("gbInput", "Input", "lbInp", lbInp);
    gbOutput = list_group("gbOutput", "Output", "lbOut", lbOut);
    btnNew = new ui::TButton(gbOutput);
    btnNew->setObjectName("btnNew");
    btnNew->SetCaption("&New");
    btnNew->setEnabled(false);
    btnNew->OnClick = [this](ui::TObject* s) { btnNewClick(s); };
    gbOutput->layout()->addWidget(btnNew);

    // The four choices of one row each stand two by two: one above the other
    // the dialogue would not fit a 768-pixel screen.
    const auto pair = [&](ui::TRadioGroup* a, ui::TRadioGroup* b) {
        auto* row = new QHBoxLayout;
        row->addWidget(a);
        row->addWidget(b);
        outer->addLayout(row);
    };
    radioReadXML = radio_group(this, "radioReadXML", "Data type", {"XML", "NTVD"}, 1);
    radioInputData = radio_group(this, "radioInputData", "Read data from", {"Input", "Output"}, 1);
    radioSelectData = radio_group(this, "radioSelectData", "Data selection", {"Selected", "All"}, 1);
    radioChain = radio_group(this, "radioChain", "Data Directory", {"cf", "cf1", "cf2"}, 0);
    pair(radioReadXML, radioInputData);
    pair(radioSelectData, radioChain);
    for (ui::TRadioGroup* group : {radioReadXML, radioInputData, radioSelectData}) group->SetColumns(2);
    radioChain->SetColumns(3);
    chkAutoCal = new ui::TCheckBox(this);
    chkAutoCal->setObjectName("chkAutoCal");
    chkAutoCal->SetCaption("Autocal data");
    chkAutoCal->OnClick = [this](ui::TObject* s) { chkAutoCalClick(s); };
    outer->addWidget(chkAutoCal);
    outer->addWidget(radioRCS = radio_group(this, "radioRCS", "RCS display",
                                            {"Relative (mean)", "Relative (median)", "Absolute", "2013 legacy data"}, 0));
}

void TfrmStage::fill_stages(const std::set<unsigned>& stages, bool keep_selection, bool xml_default) {
    // The stages chosen last, by name: a row may name another stage once
    // stages came or went.
    const auto chosen = [](const ui::TListBox& list) {
        const int row = list.ItemCount() > 0 ? list.ItemIndex() : -1;
        return row >= 0 ? list.Item(row) : std::string();
    };
    const std::string previousInput = chosen(*lbInp);
    const std::string previousOutput = chosen(*lbOut);
    const bool previousNew = !previousOutput.empty() && previousOutput == newOutput_;
    newOutput_.clear();
    lbInp->ClearItems();
    lbOut->ClearItems();
    for (auto it = stages.begin(); it != stages.end(); ++it) {
        lbInp->AddItem(TfrmMain::stage_dir(*it, true));
        // "live", when there, is the first stage: never an output.
        if (it != stages.begin()) lbOut->AddItem(TfrmMain::stage_dir(*it, true));
    }
    if (lbOut->ItemCount() > 0) {
        btnNew->setEnabled(true);
    } else {
        btnNewClick(btnNew);
        btnNew->setEnabled(false);
    }
    lbOut->SetItemIndex(lbOut->ItemCount() - 1);
    lbInp->SetItemIndex(lbInp->ItemCount() > 0 ? 0 : -1);
    if (keep_selection && !previousInput.empty() && !previousOutput.empty()) {
        const int input = row_of(*lbInp, previousInput);
        int output = row_of(*lbOut, previousOutput);
        // A new stage holds nothing until something is saved into it, so it
        // is no directory yet: offered again, as New offers it, when it is
        // still the stage New would add.
        if (input >= 0 && output < 0 && previousNew && btnNew->isEnabled() && next_output() == previousOutput) {
            btnNewClick(btnNew);
            output = lbOut->ItemCount() - 1;
        }
        if (input >= 0 && output >= 0) {
            lbInp->SetItemIndex(input);
            lbOut->SetItemIndex(output);
            return;
        }
    }
    radioReadXML->SetItemIndex(xml_default ? 0 : 1);
}

std::string TfrmStage::next_output() const {
    // The stage after the last output, whatever its number: a search among
    // the first hundred would offer an existing stage again after rp99.
    unsigned last = 0;
    if (lbOut->ItemCount() > 0) {
        unsigned number = 0;
        if (rp_number(lbOut->Item(lbOut->ItemCount() - 1), number)) last = number;
    }
    return TfrmMain::stage_dir(last + 1, true);
}

void TfrmStage::btnNewClick(ui::TObject*) {
    newOutput_ = next_output();
    lbOut->AddItem(newOutput_);
    lbOut->SetItemIndex(lbOut->ItemCount() - 1);
    lbInp->SetItemIndex(lbInp->ItemCount() - 1);
    btnNew->setEnabled(false);
}

void TfrmStage::lbInpClick(ui::TObject* Sender) {
    const int i = lbInp->ItemIndex();
    const int o = lbOut->ItemIndex();
    if (o >= i) return;
    const bool fromInput = Sender == lbInp;
    // Row i of the output list is the stage after input row i; when it does
    // not exist the input follows the output instead.
    if (fromInput && lbOut->ItemCount() > 1 && o != lbOut->ItemCount() - 1 && i < lbOut->ItemCount())
        lbOut->SetItemIndex(i);
    else
        lbInp->SetItemIndex(o);
}

void TfrmStage::chkAutoCalClick(ui::TObject*) {
    const int index = radioChain->ItemIndex();
    const char* prefix = chkAutoCal->Checked() ? "a" : "";
    const char* names[] = {"cf", "cf1", "cf2"};
    for (int k = 0; k < radioChain->ItemCount(); ++k)
        radioChain->Button(k)->setText(QString::fromStdString(std::string(prefix) + names[k]));
    radioChain->SetItemIndex(index);
}

unsigned TfrmStage::input_stage() const {
    const int row = lbInp->ItemIndex();
    if (row < 0) throw std::out_of_range("List index out of bounds (-1)");
    const std::string text = lbInp->Item(row);
    if (text == "live") return 0;
    unsigned number = 0;
    if (!rp_number(text, number)) throw std::runtime_error("Illegal input stage");
    return number;
}

unsigned TfrmStage::output_stage() const {
    const int row = lbOut->ItemIndex();
    unsigned number = 0;
    if (row < 0 || !rp_number(lbOut->Item(row), number)) throw std::runtime_error("Illegal output stage");
    return number;
}

#pragma once
// The stage dialogue answered as a user answers it: rows picked by their
// texts, the radio groups set, OK pressed.

#include "src/tolvex_d_stage.h"

#include <string>
#include <vector>

namespace tolvex_d_test {

inline std::vector<std::string> items(const ui::TListBox& list) {
    std::vector<std::string> out;
    for (int i = 0; i < list.ItemCount(); ++i) out.push_back(list.Item(i));
    return out;
}

// Selects the row showing `text`, or none.
inline void select_text(ui::TListBox& list, const std::string& text) {
    for (int i = 0; i < list.ItemCount(); ++i)
        if (list.Item(i) == text) return list.SetItemIndex(i);
    list.SetItemIndex(-1);
}

struct StageChoice {
    std::string input = "live";
    std::string output = "rp01";
    bool xml = false;
    bool readInput = false;
    bool selected = false;
    int chain = 0;  // cf, cf1, cf2
    bool autocal = false;
    int rcs = 0;    // mean, median, absolute, legacy
};

inline void answer_stage(TfrmStage& f, const StageChoice& choice) {
    select_text(*f.lbInp, choice.input);
    select_text(*f.lbOut, choice.output);
    f.radioReadXML->SetItemIndex(choice.xml ? 0 : 1);
    f.radioInputData->SetItemIndex(choice.readInput ? 0 : 1);
    f.radioSelectData->SetItemIndex(choice.selected ? 0 : 1);
    f.radioChain->SetItemIndex(choice.chain);
    f.chkAutoCal->SetChecked(choice.autocal);
    f.radioRCS->SetItemIndex(choice.rcs);
    f.tbOK->click();
}

}  // namespace tolvex_d_test

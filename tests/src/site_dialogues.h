#pragma once
// The two dialogues Site|Open shows, made on a window as the program makes
// them: separate windows, reached through the program's globals.

#include "src/tolvex_d_main.h"
#include "src/tolvex_d_select_ntvd.h"
#include "src/tolvex_d_stage.h"

#include <memory>

namespace tolvex_d_test {

// The caller clears the globals again before the dialogues go.
inline void make_site_dialogues(TfrmMain& form, std::unique_ptr<TfrmStage>& stage,
                                std::unique_ptr<TfrmSelectData>& select) {
    stage = std::make_unique<TfrmStage>(&form);
    stage->setWindowFlag(Qt::Window);
    frmStage = stage.get();
    select = std::make_unique<TfrmSelectData>(&form);
    select->setWindowFlag(Qt::Window);
    frmSelectData = select.get();
}

}  // namespace tolvex_d_test

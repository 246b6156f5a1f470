#include "src/tolvex_d.h"

#include "src/tolvex_d_about.h"
#include "src/tolvex_d_main.h"
#include "src/tolvex_d_platform.h"
#include "src/tolvex_d_select_ntvd.h"
#include "src/tolvex_d_stage.h"

#include "platform/ui/ui_application.h"
#include "platform/ui/ui_help.h"
#include "utils/convert.h"

#include <ace/Init_ACE.h>
#include <ace/Log_Msg.h>

#include <QApplication>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

// ACE lives from before the first form to after the last.
class AceScope {
public:
    AceScope() {
        ACE::init();
        ACE_LOG_MSG->priority_mask(0x7FE, ACE_Log_Msg::PROCESS);
        ACE_LOG_MSG->clr_flags(ACE_Log_Msg::STDERR);
    }
    ~AceScope() { ACE::fini(); }
    AceScope(const AceScope&) = delete;
    AceScope& operator=(const AceScope&) = delete;
};

}  // namespace

int tolvex_d_main(int argc, char** argv) {
    const AceScope ace;
    // In-process callers (the tests) bring their own application object.
    std::optional<ui::TApplication> own;
    if (!QApplication::instance()) own.emplace(argc, argv);
    QApplication::setApplicationName("Tolvex-D");
    // Beside the program, not below the current directory.
    ui::SetHelpFile(Convert::dirname(Convert::to_slashes(tolvex_d::ExeName()), true) + "/../help/tolvex_d.chm");

    std::vector<std::string> arguments;
    for (int i = 1; i < argc; ++i) arguments.emplace_back(argv[i]);
    try {
        // In the order the program has always made them; each lives until the end.
        auto frmMain = std::make_unique<TfrmMain>(nullptr, arguments);
        auto stage = std::make_unique<TfrmStage>(frmMain.get());
        stage->setWindowFlag(Qt::Window);
        frmStage = stage.get();
        auto selectData = std::make_unique<TfrmSelectData>(frmMain.get());
        selectData->setWindowFlag(Qt::Window);
        frmSelectData = selectData.get();
        auto about = std::make_unique<TfrmAbout>(frmMain.get());
        about->setWindowFlag(Qt::Window);
        frmAbout = about.get();
        frmMain->show();
        QApplication::exec();
        frmAbout = nullptr;
        frmSelectData = nullptr;
        frmStage = nullptr;
    } catch (...) {
        ui::HandleException();
    }
    return 0;
}

// Every dialogue of the program opens whole on a 1,366 x 768 screen, in a
// desktop font larger than the harness's, its buttons inside it.
#include "src/tolvex_d_about.h"
#include "src/tolvex_d_http_get_progress.h"
#include "src/tolvex_d_options.h"
#include "src/tolvex_d_select_ntvd.h"
#include "src/tolvex_d_stage.h"

#include "frames/tolvex_f_fft_filter.h"
#include "frames/tolvex_f_xygraphchannelselection.h"
#include "support/ui/ui_harness.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QFont>

#include <functional>
#include <memory>

namespace tolvex_d_dialog_sizes_test {

namespace {

// What a 768-pixel screen leaves a window below its title bar and above a panel.
constexpr int kScreenWidth = 1366;
constexpr int kClientHeight = 768 - 64;

TEST(Dialogues, EveryOneFitsA1366By768ScreenWithItsButtonsReachable) {
    const QFont saved = QApplication::font();
    QFont desktop(ui_test::kFontFamily);
    desktop.setPixelSize(13);
    QApplication::setFont(desktop);
    const std::vector<std::pair<const char*, std::function<std::unique_ptr<QWidget>()>>> dialogues = {
        {"Stage", [] { return std::make_unique<TfrmStage>(); }},
        {"Select data", [] { return std::make_unique<TfrmSelectData>(); }},
        {"Options", [] { return std::make_unique<TfrmOptions>(); }},
        {"About", [] { return std::make_unique<TfrmAbout>(); }},
        {"Download", [] { return std::make_unique<THttpGetProgressForm>(); }},
        {"FFT filter", [] { return std::make_unique<TframeFFTFilter>(); }},
        {"Channel selection", [] { return std::make_unique<TfrmXYGraphChannelSelection>(); }},
    };
    for (const auto& [name, make] : dialogues) {
        SCOPED_TRACE(name);
        const std::unique_ptr<QWidget> dialogue = make();
        const QSize hint = dialogue->sizeHint().expandedTo(dialogue->minimumSize());
        EXPECT_LE(hint.width(), kScreenWidth);
        EXPECT_LE(hint.height(), kClientHeight);
        // Shown at the size it opens with, every button lies inside the window.
        dialogue->show();
        ui_test::ProcessEvents();
        EXPECT_LE(dialogue->height(), kClientHeight);
        for (QAbstractButton* button : dialogue->findChildren<QAbstractButton*>()) {
            if (!button->isVisibleTo(dialogue.get())) continue;
            const QRect box(button->mapTo(dialogue.get(), QPoint(0, 0)), button->size());
            EXPECT_TRUE(dialogue->rect().contains(box)) << button->text().toStdString();
        }
        dialogue->hide();
    }
    QApplication::setFont(saved);
}

}  // namespace

}  // namespace tolvex_d_dialog_sizes_test

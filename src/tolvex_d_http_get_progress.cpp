/*
 * Builds a small fixed-size window with a caption label and a progress bar without text, and maps
 * 64-bit byte counts onto the bar's int range. setProgress stores the position and maximum and
 * redraws through show_bar, which the constructor also calls once so the bar starts from the
 * defaults.
 */
#include "src/tolvex_d_http_get_progress.h"

#include "platform/ui/ui_dialogs.h"

#include <algorithm>

THttpGetProgressForm::THttpGetProgressForm(QWidget* owner) : ui::TForm(owner) {
    setObjectName("HttpGetProgressForm");
    SetCaption("Downloading...");
    setFixedSize(271, 83);
    Label1 = new ui::TLabel(this);
    Label1->setObjectName("Label1");
    Label1->setGeometry(8, 8, 255, 17);
    ProgressBar1 = new QProgressBar(this);
    ProgressBar1->setObjectName("ProgressBar1");
    ProgressBar1->setGeometry(8, 40, 255, 20);
    ProgressBar1->setTextVisible(false);
    show_bar();
    // Its whole frame centred on the available area, as the dialogues are.
    ui::PlaceWindow(*this, size());
}

void THttpGetProgressForm::setText(const std::string& text) { Label1->SetCaption(text); }

void THttpGetProgressForm::setProgress(std::int64_t position, std::int64_t maximum) {
    if (maximum != 0)
        maximum_ = maximum;
    position_ = position;
    show_bar();
}

void THttpGetProgressForm::show_bar() {
    // The bar counts in int: sizes beyond it are shown scaled.
    const std::int64_t scale = std::max<std::int64_t>(1, maximum_ / 1000000000 + 1);
    ProgressBar1->setMaximum(int(std::max<std::int64_t>(1, maximum_ / scale)));
    ProgressBar1->setValue(int(std::clamp<std::int64_t>(position_, 0, maximum_) / scale));
}

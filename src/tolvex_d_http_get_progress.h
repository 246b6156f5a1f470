#pragma once
// The download's progress window, fed from the main window's messages.

#include "platform/ui/ui_forms.h"

#include <QProgressBar>

#include <cstdint>
#include <string>

class THttpGetProgressForm : public ui::TForm {
public:
    explicit THttpGetProgressForm(QWidget* owner = nullptr);

    void setText(const std::string& text);
    // A maximum of 0 keeps the one set before.
    void setProgress(std::int64_t position, std::int64_t maximum);
    std::int64_t Position() const { return position_; }
    std::int64_t Max() const { return maximum_; }

    ui::TLabel* Label1;
    QProgressBar* ProgressBar1;
    // Bytes received so far.
    std::int64_t Tag = 0;

private:
    void show_bar();
    std::int64_t position_ = 0;
    std::int64_t maximum_ = 100;
};

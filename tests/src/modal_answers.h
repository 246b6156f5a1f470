#pragma once
// Answers the modal showings of the program's own dialogues in turn: each
// prepared step runs once its form is shown.  A form shown when no step for
// it is due is cancelled and recorded, so a test never waits on a dialogue.

#include "platform/ui/ui_forms.h"

#include <QTimer>

#include <deque>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace tolvex_d_test {

class ModalAnswers {
public:
    explicit ModalAnswers(std::vector<ui::TForm*> forms) : forms_(std::move(forms)) {
        timer_.callOnTimeout([this] { poll(); });
        timer_.start(5);
    }

    // The next showing of `form` runs `act`, which must end the showing.
    void then(ui::TForm* form, std::function<void()> act) { steps_.push_back({form, std::move(act)}); }
    bool all_answered() const { return steps_.empty(); }
    // Object names of the forms shown unexpectedly.
    std::vector<std::string> unexpected;

private:
    void poll() {
        for (auto* form : forms_) {
            if (!form->isVisible()) continue;
            if (!steps_.empty() && steps_.front().first == form) {
                auto act = std::move(steps_.front().second);
                steps_.pop_front();
                act();
            } else {
                unexpected.push_back(form->objectName().toStdString());
                form->SetModalResult(ui::mrCancel);
            }
            return;
        }
    }

    std::vector<ui::TForm*> forms_;
    std::deque<std::pair<ui::TForm*, std::function<void()>>> steps_;
    QTimer timer_;
};

}  // namespace tolvex_d_test

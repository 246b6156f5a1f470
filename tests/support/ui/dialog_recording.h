#pragma once
// Answers the colour dialogue and the folder browser of the forms under
// test, recording what they were shown.

#include "platform/ui/ui_dialogs.h"

#include <deque>
#include <optional>
#include <string>
#include <vector>

namespace tolvex_d_test {

class RecordingDialogs : public ui::TDialogServices {
public:
    // Each answer confirms with its value; nullopt or no answer cancels.
    std::deque<std::optional<ui::TColor>> colors;
    std::deque<std::optional<std::string>> directories;
    std::vector<std::string> directoryCaptions;
    std::vector<std::string> startDirectories;
    std::vector<std::vector<std::string>> customColorsShown;

    bool ChooseColor(ui::TColor& color, std::vector<std::string>& customColors) override {
        customColorsShown.push_back(customColors);
        return answer(colors, color);
    }

    bool SelectDirectory(const std::string& caption, std::string& directory) override {
        directoryCaptions.push_back(caption);
        startDirectories.push_back(directory);
        return answer(directories, directory);
    }

private:
    // The next prepared answer into `value`; false when it cancels.
    template <class T>
    static bool answer(std::deque<std::optional<T>>& answers, T& value) {
        if (answers.empty()) return false;
        const auto next = answers.front();
        answers.pop_front();
        if (!next) return false;
        value = *next;
        return true;
    }
};

// Installs fresh recording dialogues for its lifetime.
class ScopedDialogs {
public:
    ScopedDialogs() {
        auto services = std::make_unique<RecordingDialogs>();
        dialogs_ = services.get();
        previous_ = ui::SetDialogServices(std::move(services));
    }
    ~ScopedDialogs() { ui::SetDialogServices(std::move(previous_)); }
    ScopedDialogs(const ScopedDialogs&) = delete;
    ScopedDialogs& operator=(const ScopedDialogs&) = delete;
    RecordingDialogs* operator->() { return dialogs_; }

private:
    RecordingDialogs* dialogs_;
    std::unique_ptr<ui::TDialogServices> previous_;
};

}  // namespace tolvex_d_test

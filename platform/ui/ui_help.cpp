#include "platform/ui/ui_help.h"

#include "platform/ui/ui_forms.h"
#include "platform/ui/ui_services.h"
#include "utils/convert.h"

#include <filesystem>
#include <system_error>

namespace ui {

namespace {
std::string& help_file() {
    static std::string file;
    return file;
}
}  // namespace

void SetHelpFile(const std::string& file) {
    help_file() = Convert::to_slashes(file);
}

const std::string& HelpFile() { return help_file(); }

std::string HelpPage(const std::string& file, int context) {
    std::string folder = Convert::to_slashes(file);
    const auto slash = folder.rfind('/');
    const auto dot = folder.rfind('.');
    if (dot != std::string::npos && (slash == std::string::npos || dot > slash)) folder.erase(dot);
    return folder + "/" + std::to_string(context) + ".html";
}

bool HelpContext(int context) {
    const std::string page = HelpPage(HelpFile(), context);
    std::error_code error;
    if (!std::filesystem::is_regular_file(page, error) || !Services().OpenWithViewer(page)) {
        ErrorBox("Cannot open the help page '" + page + "'", "Error");
        return false;
    }
    return true;
}

}  // namespace ui

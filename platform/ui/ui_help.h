#pragma once
// The application's help, in place of HTML Help: a help file name
// "<dir>/<name>.chm" stands for the folder "<dir>/<name>/" of HTML pages,
// one page "<context>.html" per help context, opened in the desktop's
// viewer, or in a window of the program's own where the desktop cannot.

#include <string>

namespace ui {

// The help file as the program names it; "\" may separate its parts.
void SetHelpFile(const std::string& file);
const std::string& HelpFile();

// The page of a help context of a help file.
std::string HelpPage(const std::string& file, int context);

// Opens the page of the context of the application's help file in the
// desktop's viewer, or in the program's help window when the desktop cannot;
// a page that is not there gives an error message naming it.  True when the
// page is shown.
bool HelpContext(int context);

// Closes the program's help window, if one is open.
void CloseHelp();

}  // namespace ui

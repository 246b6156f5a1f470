#pragma once
// The services a form asks of the desktop: message boxes, the beep, the
// input query, the save dialogue and opening a file with the system's
// viewer.  The Qt implementation is the default; tests install their own.

#include <memory>
#include <string>

namespace ui {

enum TMsgDlgType { mtWarning, mtError, mtInformation, mtConfirmation, mtCustom };

using TMsgDlgButtons = unsigned;
inline constexpr TMsgDlgButtons mbOK = 1;
inline constexpr TMsgDlgButtons mbCancel = 2;
inline constexpr TMsgDlgButtons mbYes = 4;
inline constexpr TMsgDlgButtons mbNo = 8;

using TModalResult = int;
inline constexpr TModalResult mrNone = 0;
inline constexpr TModalResult mrOk = 1;
inline constexpr TModalResult mrCancel = 2;
inline constexpr TModalResult mrAbort = 3;
inline constexpr TModalResult mrRetry = 4;
inline constexpr TModalResult mrIgnore = 5;
inline constexpr TModalResult mrYes = 6;
inline constexpr TModalResult mrNo = 7;

struct TSaveRequest {
    std::string Title;
    std::string DefaultExt;  // without the dot, added when the name has none
    std::string Filter;      // "Description|*.ext|Description|*.ext"
    std::string FileName;    // preset name
};

class TUiServices {
public:
    virtual ~TUiServices() = default;
    // Returns the modal result of the button pressed.
    virtual TModalResult MessageBox(const std::string& text, const std::string& caption,
                                    TMsgDlgType type, TMsgDlgButtons buttons) = 0;
    virtual void Beep() = 0;
    // Shows value for editing; true and the edited value when confirmed.
    virtual bool InputQuery(const std::string& caption, const std::string& prompt,
                            std::string& value) = 0;
    // True and the chosen path when confirmed.
    virtual bool SaveDialog(const TSaveRequest& request, std::string& fileName) = 0;
    virtual bool OpenWithViewer(const std::string& path) = 0;
};

class QtUiServices : public TUiServices {
public:
    TModalResult MessageBox(const std::string& text, const std::string& caption, TMsgDlgType type,
                            TMsgDlgButtons buttons) override;
    void Beep() override;
    bool InputQuery(const std::string& caption, const std::string& prompt,
                    std::string& value) override;
    bool SaveDialog(const TSaveRequest& request, std::string& fileName) override;
    bool OpenWithViewer(const std::string& path) override;
};

// The services in force (the Qt ones unless replaced).
TUiServices& Services();
// Installs services and returns the ones replaced (null for the default).
std::unique_ptr<TUiServices> SetServices(std::unique_ptr<TUiServices> services);

}  // namespace ui

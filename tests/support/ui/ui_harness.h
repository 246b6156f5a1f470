#pragma once
// Test harness of the user-interface test programs: the application object
// is made once by the programs' main(); the fixed font keeps text extents
// the same on every machine; the recording services stand in for the
// desktop's message boxes and dialogues.

#include "platform/ui/ui_color.h"
#include "platform/ui/ui_services.h"

#include <QImage>
#include <QLabel>
#include <QList>
#include <QSplitter>
#include <QScrollBar>
#include <QWidget>

#include <deque>
#include <memory>
#include <string>
#include <vector>

namespace ui_test {

// Family and pixel size of the application font of every UI test.
inline constexpr const char* kFontFamily = "DejaVu Sans";
inline constexpr int kFontPixels = 11;

// The widget as shown, one 32-bit pixel per screen pixel.  With the
// environment variable TVX_UI_SCREENSHOTS naming a directory, every grab is
// also saved there as a PNG.
QImage Grab(QWidget& widget);
ui::TColor PixelAt(const QImage& image, int x, int y);
// Lets queued events (repaints, timers due now) run.
void ProcessEvents();
// The window made the active one, as the user's click on its title bar
// makes it: false where the display activates no windows.
bool Activate(QWidget& window);
// A key pressed and released as the keyboard sends it: to the widget that
// has the focus (none: nothing happens).
void KeyToFocus(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier);
// A left click at `at` (the middle by default) of a control, as the mouse
// gives it.
void Click(QWidget& control, QPoint at = QPoint(-1, -1));
// The middle of a scroll bar's handle, where a click moves nothing.
QPoint HandleOf(const QScrollBar& bar);
// Tab pressed until `control` has the focus, as often as there are
// controls in its window at most: false when it never does.
bool TabTo(QWidget& control);
// Each label shows its text whole: not empty, at least as wide as its text,
// and inside the contents of `within`.
void ExpectWhole(QWidget& within, const QList<QLabel*>& labels);
// The splitter's first bar dragged by the mouse `by` pixels along the
// splitter (right or down for a positive `by`).
void DragSplitter(QSplitter& splitter, int by);

struct ShownMessage {
    std::string text;
    std::string caption;
    ui::TMsgDlgType type;
    ui::TMsgDlgButtons buttons;
};

// Records what would have been shown and gives prepared answers: a message
// box answers from `answers` (mrOk when empty), an input query and a save
// dialogue from `inputs` (cancelled when empty).
class RecordingServices : public ui::TUiServices {
public:
    std::vector<ShownMessage> messages;
    std::deque<ui::TModalResult> answers;
    std::vector<std::string> queries;  // input prompts and save-dialogue titles
    std::vector<ui::TSaveRequest> saveRequests;
    std::deque<std::string> inputs;
    std::vector<std::string> opened;
    // False: the desktop has no viewer, and the program shows help itself.
    bool viewerShows = true;
    int beeps = 0;

    ui::TModalResult MessageBox(const std::string& text, const std::string& caption,
                                ui::TMsgDlgType type, ui::TMsgDlgButtons buttons) override;
    void Beep() override { ++beeps; }
    bool InputQuery(const std::string& caption, const std::string& prompt, std::string& value) override;
    bool SaveDialog(const ui::TSaveRequest& request, std::string& fileName) override;
    bool OpenWithViewer(const std::string& path) override;
};

// The texts of the recorded messages, in the order they were shown.
std::vector<std::string> texts(const RecordingServices& services);

// Installs fresh recording services for its lifetime.
class ScopedRecording {
public:
    ScopedRecording();
    ~ScopedRecording();
    ScopedRecording(const ScopedRecording&) = delete;
    ScopedRecording& operator=(const ScopedRecording&) = delete;
    RecordingServices& operator*() { return *services_; }
    RecordingServices* operator->() { return services_; }

private:
    RecordingServices* services_;
    std::unique_ptr<ui::TUiServices> previous_;
};

}  // namespace ui_test

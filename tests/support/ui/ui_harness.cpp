/*
 * Implements the harness that the UI test programs call: screen grabs and pixel reads, event
 * pumping, mouse and keyboard input simulated through QTest, and services that record each message
 * box or dialogue and answer from queued values. Each input helper ends with ProcessEvents, so a
 * test can check the result on the next line. ScopedRecording swaps its recording services in
 * through ui::SetServices and puts the previous ones back when it is destroyed.
 */
#include "support/ui/ui_harness.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCoreApplication>
#include <QStyle>
#include <QStyleOptionSlider>
#include <QTest>
#include <QDir>

namespace ui_test {

QImage Grab(QWidget& widget) {
    // RGB32 gives PixelAt one fixed format to read, whatever format grab() returns.
    QImage image = widget.grab().toImage().convertToFormat(QImage::Format_RGB32);
    // With TVX_UI_SCREENSHOTS set every grab is kept there for a look.
    const QString dir = qEnvironmentVariable("TVX_UI_SCREENSHOTS");
    if (!dir.isEmpty()) {
        // The counter is shared across the whole run, so two grabs never write the same file name,
        // even within one test; outside a test the name falls back to "grab".
        static int count = 0;
        const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
        const QString name = test ? QString("%1.%2").arg(test->test_suite_name(), test->name()) : "grab";
        QDir().mkpath(dir);
        image.save(QDir(dir).filePath(QString("%1_%2.png").arg(name).arg(++count)));
    }
    return image;
}

void ExpectWhole(QWidget& within, const QList<QLabel*>& labels) {
    // contentsRect leaves out the frame's margins, and mapTo gives each label's corner in the
    // coordinates of `within`, so both rectangles are compared in the same space.
    const QRect inside = within.contentsRect();
    for (const QLabel* label : labels) {
        const std::string text = label->text().toStdString();
        EXPECT_FALSE(text.empty()) << label->objectName().toStdString();
        EXPECT_GE(label->width(), label->sizeHint().width()) << text;
        EXPECT_TRUE(inside.contains(QRect(label->mapTo(&within, QPoint(0, 0)), label->size()))) << text;
    }
}

ui::TColor PixelAt(const QImage& image, int x, int y) { return ui::FromQRgb(image.pixel(x, y)); }

void ProcessEvents() {
    // Posted events are delivered first, then the remaining pending events are processed.
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
}

void DragSplitter(QSplitter& splitter, int by) {
    // In QSplitter, handle 0 is always hidden, so handle 1 is the first bar a user can drag,
    // between widgets 0 and 1.
    QWidget* bar = splitter.handle(1);
    const QPoint from = bar->rect().center();
    const QPoint to = from + (splitter.orientation() == Qt::Horizontal ? QPoint(by, 0) : QPoint(0, by));
    QTest::mousePress(bar, Qt::LeftButton, {}, from);
    QTest::mouseMove(bar, to);
    QTest::mouseRelease(bar, Qt::LeftButton, {}, to);
    ProcessEvents();
}

bool Activate(QWidget& window) {
    window.show();
    window.raise();
    window.activateWindow();
    // Sets the active window directly as well as asking for it, and the return value reports
    // whether activation actually took effect.
    QApplication::setActiveWindow(&window);
    ProcessEvents();
    return QApplication::activeWindow() == &window;
}

void KeyToFocus(Qt::Key key, Qt::KeyboardModifiers modifiers) {
    if (QWidget* focus = QApplication::focusWidget()) QTest::keyClick(focus, key, modifiers);
    ProcessEvents();
}

void Click(QWidget& control, QPoint at) {
    // QPoint(-1, -1) is the default argument and stands for the centre of the control.
    QTest::mouseClick(&control, Qt::LeftButton, Qt::NoModifier, at == QPoint(-1, -1) ? control.rect().center() : at);
    ProcessEvents();
}

QPoint HandleOf(const QScrollBar& bar) {
    // Fills the style option the way a scroll bar describes itself when painted, so that
    // subControlRect returns the slider rectangle that is drawn on screen.
    QStyleOptionSlider option;
    option.initFrom(&bar);
    option.subControls = QStyle::SC_All;
    option.orientation = bar.orientation();
    if (bar.orientation() == Qt::Horizontal) option.state |= QStyle::State_Horizontal;
    option.minimum = bar.minimum();
    option.maximum = bar.maximum();
    option.sliderPosition = bar.sliderPosition();
    option.sliderValue = bar.value();
    option.singleStep = bar.singleStep();
    option.pageStep = bar.pageStep();
    option.upsideDown = bar.invertedAppearance();
    return bar.style()->subControlRect(QStyle::CC_ScrollBar, &option, QStyle::SC_ScrollBarSlider, &bar).center();
}

bool TabTo(QWidget& control) {
    // The window's widget count plus one bounds the loop, so a control that never takes focus ends
    // in false instead of an endless loop.
    const int most = static_cast<int>(control.window()->findChildren<QWidget*>().size()) + 1;
    for (int i = 0; i < most && QApplication::focusWidget() != &control; ++i) KeyToFocus(Qt::Key_Tab);
    return QApplication::focusWidget() == &control;
}

ui::TModalResult RecordingServices::MessageBox(const std::string& text, const std::string& caption,
                                               ui::TMsgDlgType type, ui::TMsgDlgButtons buttons) {
    // The message is recorded before it is answered, so the default mrOk answers are recorded too.
    messages.push_back({text, caption, type, buttons});
    if (answers.empty()) return ui::mrOk;
    const ui::TModalResult answer = answers.front();
    answers.pop_front();
    return answer;
}

bool RecordingServices::InputQuery(const std::string&, const std::string& prompt, std::string& value) {
    queries.push_back(prompt);
    if (inputs.empty()) return false;
    value = inputs.front();
    inputs.pop_front();
    return true;
}

bool RecordingServices::SaveDialog(const ui::TSaveRequest& request, std::string& fileName) {
    // InputQuery and SaveDialog share the `queries` and `inputs` lists, so answers are consumed in
    // the order of calls across both.
    queries.push_back(request.Title);
    saveRequests.push_back(request);
    if (inputs.empty()) return false;
    fileName = inputs.front();
    inputs.pop_front();
    return true;
}

bool RecordingServices::OpenWithViewer(const std::string& path) {
    opened.push_back(path);
    return viewerShows;
}

std::vector<std::string> texts(const RecordingServices& services) {
    std::vector<std::string> out;
    for (const auto& m : services.messages) out.push_back(m.text);
    return out;
}

ScopedRecording::ScopedRecording() {
    // The raw pointer is taken before ownership moves to ui; nested scopes must end in reverse
    // order to restore the right services.
    auto services = std::make_unique<RecordingServices>();
    services_ = services.get();
    previous_ = ui::SetServices(std::move(services));
}

ScopedRecording::~ScopedRecording() { ui::SetServices(std::move(previous_)); }

}  // namespace ui_test

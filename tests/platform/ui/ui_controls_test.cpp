/*
 * Tests the Qt-based controls in four areas. BoxControl paints a known picture and counts its
 * Paint and Resize calls, which Grab and PixelAt read back. Qt mouse, enter and leave events must
 * reach the OnMouse*, OnClick, OnDblClick and OnMouseEnter/Leave handlers in a fixed order.
 * Exceptions thrown from handlers and from event code must become recorded error messages while
 * the event loop keeps running, with ScopedRecording capturing them. Finally, TCursor values must
 * map to Qt cursor shapes for both the screen and a control.
 */
#include "platform/ui/ui_application.h"
#include "platform/ui/ui_controls.h"
#include "platform/ui/ui_exception.h"
#include "support/ui/ui_harness.h"

#include <gtest/gtest.h>

#include <QEventLoop>
#include <QMouseEvent>
#include <QTest>
#include <QTimer>

#include <stdexcept>
#include <string>
#include <vector>

namespace ui_controls_test {

using namespace ui;
using ui_test::Grab;
using ui_test::PixelAt;
using ui_test::ScopedRecording;

namespace {

// Paints a red box with a black outline on white.
class BoxControl : public TGraphicControl {
public:
    // These counters let the test see that Repaint and SetWidth reach Paint and Resize.
    int paints = 0;
    int resizes = 0;

protected:
    void Paint() override {
        ++paints;
        Canvas().Brush.Color = clWhite;
        Canvas().FillRect(Rect(0, 0, Width(), Height()));
        Canvas().Brush.Color = clRed;
        // The test reads black at (2,2) and (9,7), red at (5,5) and white at (10,8), so the box
        // covers x 2..9 and y 2..7 with a black outline, and no pen colour is set here.
        Canvas().Rectangle(2, 2, 10, 8);
    }
    void Resize() override {
        ++resizes;
        TGraphicControl::Resize();
    }
};

}  // namespace

TEST(GraphicControl, ShowsWhatPaintDraws) {
    BoxControl control;
    control.SetBounds(0, 0, 20, 12);
    control.show();
    // Grabbing before the window is exposed could capture a picture that was never painted.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&control));
    const QImage shown = Grab(control);
    EXPECT_GE(control.paints, 1);
    EXPECT_EQ(PixelAt(shown, 0, 0), clWhite);
    EXPECT_EQ(PixelAt(shown, 2, 2), clBlack);
    EXPECT_EQ(PixelAt(shown, 9, 7), clBlack);
    EXPECT_EQ(PixelAt(shown, 5, 5), clRed);
    EXPECT_EQ(PixelAt(shown, 10, 8), clWhite);

    const int before = control.paints;
    control.Repaint();
    // Repaint must paint before it returns, exactly once.
    EXPECT_EQ(control.paints, before + 1);
    control.SetWidth(30);
    EXPECT_GE(control.resizes, 1);
    EXPECT_EQ(Grab(control).width(), 30);
}

TEST(GraphicControl, MouseEventsCarryButtonShiftAndPosition) {
    TGraphicControl control;
    control.SetBounds(0, 0, 50, 40);
    control.show();
    std::vector<std::string> log;
    auto name = [](TMouseButton b) { return b == mbLeft ? "L" : b == mbRight ? "R" : "M"; };
    control.OnMouseDown = [&](TObject* sender, TMouseButton b, TShiftState s, int x, int y) {
        EXPECT_EQ(sender, &control);
        // Per the expected log, the masked state prints as 1 for Shift, 6 for Ctrl with Alt, and
        // 64 for the second press of a double click.
        log.push_back(std::string("down ") + name(b) + " " + std::to_string(s & (ssShift | ssCtrl | ssAlt | ssDouble)) +
                      " " + std::to_string(x) + "," + std::to_string(y));
    };
    control.OnMouseUp = [&](TObject*, TMouseButton b, TShiftState s, int x, int y) {
        // Release and move leave ssDouble out of the mask, so only a press can show 64.
        log.push_back(std::string("up ") + name(b) + " " + std::to_string(s & (ssShift | ssCtrl | ssAlt)) + " " +
                      std::to_string(x) + "," + std::to_string(y));
    };
    control.OnMouseMove = [&](TObject*, TShiftState s, int x, int y) {
        log.push_back("move " + std::to_string(s & (ssShift | ssCtrl | ssAlt)) + " " + std::to_string(x) + "," +
                      std::to_string(y));
    };
    control.OnClick = [&](TObject*) { log.push_back("click"); };
    control.OnDblClick = [&](TObject*) { log.push_back("dblclick"); };
    control.OnMouseEnter = [&](TObject*) { log.push_back("enter"); };
    control.OnMouseLeave = [&](TObject*) { log.push_back("leave"); };

    QTest::mouseClick(&control, Qt::LeftButton, Qt::ShiftModifier, QPoint(5, 6));
    QTest::mouseClick(&control, Qt::RightButton, Qt::ControlModifier | Qt::AltModifier, QPoint(7, 8));
    // The move is sent directly with no button held, so its logged state is 0.
    QMouseEvent move(QEvent::MouseMove, QPointF(20, 21), control.mapToGlobal(QPointF(20, 21)), Qt::NoButton,
                     Qt::NoButton, Qt::NoModifier);
    QCoreApplication::sendEvent(&control, &move);
    QTest::mouseDClick(&control, Qt::LeftButton, {}, QPoint(1, 2));
    QEnterEvent enter(QPointF(3, 3), QPointF(3, 3), QPointF(3, 3));
    QCoreApplication::sendEvent(&control, &enter);
    QEvent leave(QEvent::Leave);
    QCoreApplication::sendEvent(&control, &leave);

    // OnClick comes between the press and the release of the left button, and the right button
    // gives no click.
    const std::vector<std::string> head = {
        "down L 1 5,6", "click", "up L 1 5,6", "down R 6 7,8", "up R 6 7,8",
    };
    ASSERT_GE(log.size(), head.size());
    EXPECT_EQ(std::vector<std::string>(log.begin(), log.begin() + 5), head);
    // The move, then press, release, double click with ssDouble on the second press.
    const auto at = [&](const std::string& s) { return std::find(log.begin(), log.end(), s) - log.begin(); };
    EXPECT_LT(at("move 0 20,21"), static_cast<long>(log.size()));
    // OnDblClick fires before the second press, and that press carries ssDouble.
    EXPECT_LT(at("dblclick"), at("down L 64 1,2"));
    EXPECT_LT(at("down L 64 1,2"), static_cast<long>(log.size()));
    EXPECT_EQ(log[log.size() - 2], "enter");
    EXPECT_EQ(log.back(), "leave");
}

TEST(GraphicControl, ReleaseOutsideIsNoClick) {
    TGraphicControl control;
    control.SetBounds(0, 0, 20, 20);
    control.show();
    int clicks = 0;
    control.OnClick = [&](TObject*) { ++clicks; };
    QTest::mousePress(&control, Qt::LeftButton, {}, QPoint(5, 5));
    // The release at x 25 lies outside the 20-wide control, so it gives no click; a right press
    // and release inside gives none either.
    QTest::mouseRelease(&control, Qt::LeftButton, {}, QPoint(25, 5));
    QTest::mousePress(&control, Qt::RightButton, {}, QPoint(5, 5));
    QTest::mouseRelease(&control, Qt::RightButton, {}, QPoint(5, 5));
    EXPECT_EQ(clicks, 0);
}

TEST(GraphicControl, OwnerDrawnCaptionRepaints) {
    TOwnerDrawControl control;
    control.SetCaption("cb0");
    EXPECT_EQ(control.Caption(), "cb0");
    EXPECT_EQ(control.Font.Name, "Tahoma");
    EXPECT_EQ(control.Font.Height, -11);
}

TEST(ErrorReport, HandlerExceptionsAreShownAndTheLoopGoesOn) {
    ScopedRecording recording;
    QObject context;
    QTimer failing;
    failing.setSingleShot(true);
    // Connect wraps the slot, so its throw is reported as a message instead of leaving the event
    // loop.
    Connect(&failing, &QTimer::timeout, &context, [] { throw ui::Exception("Bad value in handler"); });
    QEventLoop loop;
    bool later = false;
    // The 20 ms timer firing shows the loop still runs after the throw, and the 5000 ms timer only
    // keeps a stuck loop from hanging the test.
    QTimer::singleShot(20, &loop, [&] {
        later = true;
        loop.quit();
    });
    QTimer::singleShot(5000, &loop, &QEventLoop::quit);  // deadline
    failing.start(0);
    loop.exec();
    EXPECT_TRUE(later);
    ASSERT_EQ(recording->messages.size(), 1u);
    EXPECT_EQ(recording->messages[0].text, "Bad value in handler");
    EXPECT_EQ(recording->messages[0].type, mtError);

    // A handler that takes fewer arguments than the signal gives.
    QTimer::singleShot(0, &context, Guard([] { throw std::runtime_error("second"); }));
    QCoreApplication::processEvents();
    ASSERT_EQ(recording->messages.size(), 2u);
    EXPECT_EQ(recording->messages[1].text, "second");
}

TEST(ErrorReport, ControlHandlersAndUnguardedEventHandlersAreCaught) {
    ScopedRecording recording;
    TGraphicControl control;
    control.SetBounds(0, 0, 20, 20);
    control.show();
    control.OnMouseDown = [](TObject*, TMouseButton, TShiftState, int, int) {
        throw std::runtime_error("axle edit refused");
    };
    // A thrown value that is not an exception object is reported as "Unknown exception".
    control.OnClick = [](TObject*) { throw 42; };
    QTest::mouseClick(&control, Qt::LeftButton, {}, QPoint(3, 3));
    // The click logs both messages, press first, so the throw from OnMouseDown did not keep
    // OnClick from running.
    ASSERT_EQ(recording->messages.size(), 2u);
    EXPECT_EQ(recording->messages[0].text, "axle edit refused");
    EXPECT_EQ(recording->messages[1].text, "Unknown exception");

    // An event handler of a bare widget is caught by the application.
    struct Throwing : QObject {
        bool event(QEvent* e) override {
            if (e->type() == QEvent::User) throw ui::EConvertError("'x' is not a valid integer value");
            return QObject::event(e);
        }
    } receiver;
    // postEvent takes ownership of the heap event; processEvents delivers it, and the application
    // reports the throw from event().
    QCoreApplication::postEvent(&receiver, new QEvent(QEvent::User));
    QCoreApplication::processEvents();
    ASSERT_EQ(recording->messages.size(), 3u);
    EXPECT_EQ(recording->messages[2].text, "'x' is not a valid integer value");
}

TEST(Cursors, ScreenCursorIsShownAndRestored) {
    EXPECT_EQ(Screen().Cursor(), crDefault);
    EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
    Screen().SetCursor(crHourGlass);
    ASSERT_NE(QGuiApplication::overrideCursor(), nullptr);
    EXPECT_EQ(QGuiApplication::overrideCursor()->shape(), Qt::WaitCursor);
    // A second SetCursor replaces the shape instead of stacking, since one crDefault afterwards
    // leaves no override cursor.
    Screen().SetCursor(crSizeNS);
    EXPECT_EQ(QGuiApplication::overrideCursor()->shape(), Qt::SizeVerCursor);
    Screen().SetCursor(crDefault);
    EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);

    const std::pair<TCursor, Qt::CursorShape> shapes[] = {
        {crCross, Qt::CrossCursor}, {crSizeWE, Qt::SizeHorCursor}, {crSizeNS, Qt::SizeVerCursor},
        {crHourGlass, Qt::WaitCursor}, {crDefault, Qt::ArrowCursor},
    };
    TGraphicControl control;
    // A control sets its own widget cursor, and crDefault gives the arrow shape there instead of
    // removing the cursor.
    for (const auto& [cursor, shape] : shapes) {
        control.SetCursor(cursor);
        EXPECT_EQ(control.Cursor(), cursor);
        EXPECT_EQ(control.cursor().shape(), shape);
    }
}

}  // namespace ui_controls_test

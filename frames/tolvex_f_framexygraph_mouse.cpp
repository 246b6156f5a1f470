// Mouse paths of the signal view: the cross-hair, measuring, the right-button
// zoom and the two drags that edit axles.

#include "frames/tolvex_f_framexygraph.h"

#include "components/CursorGuard.h"
#include "utils/convert.h"

#include <QClipboard>
#include <QGuiApplication>

#include <cmath>
#include <cstdio>

namespace {

// Marks a TPLInfo coordinate that is absent, so the line is drawn on one axis only.
constexpr int none = TPLInfo::none;

void toClipboard(const std::string& Text)
{
    QGuiApplication::clipboard()->setText(QString::fromStdString(Text));
}

// Prints Value with Digits significant digits.
std::string sig(double Value, int Digits)
{
    char text[64];
    std::snprintf(text, sizeof text, "%.*g", Digits, Value);
    return text;
}

}  // namespace

// Axle drags are allowed only when the frame is not read-only and the view name ends in "weigh"
// plus at most one digit, such as "weigh" or "weigh2".
bool TframeXYGraph::dragsHere() const
{
    return !readOnly && Convert::match(cboxView->Text(), "weigh(\\d?)$");
}

// Measures from the anchor line's x to PX. Returns "" when either end falls before sample 0 or the
// right end's time is not later than the left end's.
std::string TframeXYGraph::measurementText(int PX)
{
    const int p0 = cursorLines.empty() ? PX : cursorLines[0].x;
    const int left = std::min(p0, PX), right = std::max(p0, PX);
    const double xl = std::trunc(XY->PixelToX(left)), xr = std::trunc(XY->PixelToX(right));
    if (xl < 0 || xr < 0)
        return "";
    const Timestamp tL = shownData->timestamp(static_cast<std::size_t>(xl));
    const Timestamp tR = shownData->timestamp(static_cast<std::size_t>(xr));
    if (!(tL < tR))
        return "";
    const Timestamp dt = tR - tL;
    const long n = static_cast<long>(xr - xl);
    // Dx is positive when the pointer is left of the anchor and negative when it is right of it.
    const double s = p0 >= PX ? 1 : -1;
    const int y0 = cursorLines.empty() ? 0 : cursorLines[0].y;
    // Dy is the height between the anchor and the free point, always zero or more.
    const int yNow = cursorLines.size() > 2 ? cursorLines[2].y : y0;
    const double dy = XY->PixelToY(std::min(y0, yNow)) - XY->PixelToY(std::max(y0, yNow));
    // Whole seconds: a span of a minute or more must not fold back to its
    // seconds within the minute.
    const double seconds = dt.sec() + dt.usec() * 1e-6;
    std::string text;
    // One Dx per speed channel present, up to 16 of them: speed times elapsed seconds.
    for (unsigned k = 0; k < 16; ++k)
        if (workingEvent->speed.has(k))
            text += "Dx" + std::to_string(k + 1) + ": " + sig(workingEvent->speed.speed(k) * seconds * s, 3) +
                    "m,   ";
    char dtText[64];
    // Dt has at least two digits of seconds and three of milliseconds: 1 s and 5 ms print as
    // "01.005s".
    std::snprintf(dtText, sizeof dtText, "%.2u.%.3lis", static_cast<unsigned>(dt.sec()),
                  static_cast<long>(dt.msec()));
    // The rate is shownRate() over the sample count: 1000 over 500 samples prints "2Hz".
    text += "Dy: " + sig(dy, 3) + ",   Dt: " + dtText + " / " +
            (n != 0 ? sig(static_cast<double>(shownRate()) / static_cast<double>(n), 3) : std::string("-.---")) +
            "Hz / " + std::to_string(n) + " samples";
    return text;
}

void TframeXYGraph::XYMouseDown(ui::TObject*, ui::TMouseButton Button, ui::TShiftState Shift, int X, int Y)
{
    // No press is taken while measuring, so the click that ends a measurement is handled in
    // XYMouseUp alone.
    if (!hasData() || measuring || (Button != ui::mbLeft && Button != ui::mbRight))
        return;
    if (btnLive->Down())
        return reportMessage("TframeXYGraph::XYMouseDown()", "Cannot drag in live mode");
    eraseCrossSection();
    buttonDown = true;
    downButton = Button == ui::mbLeft ? 0 : 1;
    if (btnAxleMode->isVisible() && dragsHere())
        cursorGuard = std::make_shared<CursorGuard>(Button == ui::mbLeft ? ui::crSizeNS : ui::crSizeWE);
    downX = lastDragX = X;
    downY = lastDragY = Y;
    downShift = Shift;
    dragging = false;
    dragBase.reset();
    // dragBase snapshots the vehicle at the press; weightDrag scales from this snapshot.
    if (selectedVehicle)
        dragBase = *selectedVehicle;
    eraseCursorLines();
    // A single anchor item, flagged false, starts the cursor lines.
    const std::vector<TPLInfo> start{{false, X, Y}};
    drawCursorLines(&start);
}

void TframeXYGraph::XYMouseMove(ui::TObject*, ui::TShiftState, int X, int Y)
{
    if (!hasData())
        return;
    const double x = XY->PixelToX(X), y = XY->PixelToY(Y);
    if (btnXS->Tag == 1 && !measuring) {
        eraseCrossSection();
        drawCrossSection(x);
        if (x >= 0 && x < shownData->samples())
            crossSectionIndex = static_cast<int>(std::trunc(x));
    }
    // Any movement with the button down turns the press into a drag, so the release will not start
    // a measurement.
    if (buttonDown && (X != downX || Y != downY))
        dragging = true;
    if (dragging) {
        // In views without axle editing the drag ends at once and nothing is edited.
        if (!dragsHere()) {
            dragging = false;
            return;
        }
        // A repeated position is skipped so the same edit is not applied twice.
        if (X == lastDragX && Y == lastDragY)
            return;
        lastDragX = X;
        lastDragY = Y;
        // The left button moves axles along time; the right button scales their weights.
        if (downButton == 0)
            moveDrag(x);
        else
            weightDrag(y);
        return;
    }
    std::vector<TPLInfo> items = eraseCursorLines();
    // Items are the anchor, then two points. The left button draws a free line to the pointer; the
    // right draws a line along one axis only, chosen by the larger offset: 30 pixels across and 10
    // down give a horizontal span.
    if (measuring && !items.empty()) {
        if (items.size() < 3) {
            items.resize(1);
            if (downButton == 0) {
                items.push_back({true, items[0].x, items[0].y});
                items.push_back({true, items[0].x, items[0].y});
            } else {
                items.push_back({true, none, none});
                items.push_back({true, none, none});
            }
        }
        if (downButton == 0) {
            items[2] = {true, X, Y};
        } else if (std::abs(X - items[0].x) > std::abs(Y - items[0].y)) {
            items[1] = {true, items[0].x, none};
            items[2] = {true, X, none};
        } else {
            items[1] = {true, none, items[0].y};
            items[2] = {true, none, Y};
        }
        drawCursorLines(&items);
        if (downButton == 0) {
            measureText = measurementText(X);
            showInfo(measureText);
        }
        return;
    }
    const std::vector<TPLInfo> cross{{true, X, Y}};
    drawCursorLines(&cross);
}

// A release without motion starts measuring, and the next release, coming from the next click,
// ends it; a release after a drag just ends the drag.
void TframeXYGraph::XYMouseUp(ui::TObject*, ui::TMouseButton Button, ui::TShiftState, int, int)
{
    cursorGuard.reset();
    if (!hasData())
        return;
    const char* origin = "TframeXYGraph::XYMouseUp()";
    if (dragging) {
        dragging = false;
        buttonDown = false;
        return;
    }
    if (buttonDown) {
        buttonDown = false;
        measuring = true;
        return;
    }
    if (!measuring)
        return;
    const int button = Button == ui::mbLeft ? 0 : 1;
    // A different button leaves the measurement running.
    if (button != downButton)
        return reportMessage(origin, "Changed dragging button during drag");
    measuring = false;
    // The last measurement text is copied to the clipboard on every ending, before the zoom below.
    toClipboard(measureText);
    std::vector<TPLInfo> items = eraseCursorLines();
    // Only a right-button measurement with all three items zooms.
    if (button == 0 || items.size() < 3)
        return;
    const TPLInfo& a = items[0];
    const TPLInfo& b = items[2];
    // Absent coordinates of the end point take the anchor's.
    const int bx = b.x != none ? b.x : a.x, by = b.y != none ? b.y : a.y;
    const double y1 = XY->PixelToY(a.y), y2 = XY->PixelToY(by);
    const double x1 = XY->PixelToX(a.x), x2 = XY->PixelToX(bx);
    const double top = std::max(y1, y2), bottom = std::min(y1, y2);
    const double right = std::max(x1, x2), left = std::min(x1, x2);
    if (top == bottom && right == left)
        return;
    // A horizontal span zooms in time, with at least 16 samples: from sample 100 to 180 it shows
    // 80 samples from 100.
    if (b.x != none) {
        if (right - left < 16)
            return reportMessage(origin, "Cannot zoom to less than 16 samples");
        viewWidth = static_cast<unsigned>(right - left);
        updateScrollBars(false, static_cast<unsigned>(std::max(0.0, left)));
        redraw();
        return;
    }
    // A vertical span zooms the value axis instead, to no less than 0.001.
    if (top - bottom < 0.001)
        return reportMessage(origin, "Cannot zoom to less than 0.001V");
    XY->SetYMax(top);
    XY->SetYMin(bottom);
    redraw();
}

// Copies "index;delta" pairs, themselves joined by ';', for each cross-section range while
// cross-sections are on; otherwise copies an empty text.
void TframeXYGraph::XSClick(ui::TObject*)
{
    std::string text;
    if (btnXS->Tag == 1) {
        for (const auto& [index, range] : crossSectionRanges) {
            // Appended piece by piece: GCC 12 warns falsely on "literal" + temporary here.
            if (!text.empty()) text += ';';
            text += std::to_string(index);
            text += ';';
            text += sig(range.first - range.second, 6);
        }
    }
    toClipboard(text);
}

// Chooses the axles a drag acts on from the modifiers held at the press: neither or both move just
// the grabbed axle, Shift alone moves it and every later axle, Ctrl alone moves its whole axle
// group. With Shift on axle 1 of 4, axles 1, 2 and 3 move.
std::vector<std::size_t> TframeXYGraph::dragAxles(const TVX_Vehicle& Vehicle, std::size_t Axle) const
{
    const bool shift = (downShift & ui::ssShift) != 0, ctrl = (downShift & ui::ssCtrl) != 0;
    std::vector<std::size_t> axles;
    for (std::size_t a = 0; a < Vehicle.axles.size(); ++a) {
        const bool take = shift == ctrl ? a == Axle
                          : shift       ? a >= Axle
                                        : Vehicle.axle_group_of(static_cast<unsigned>(a)) ==
                                              Vehicle.axle_group_of(static_cast<unsigned>(Axle));
        if (take)
            axles.push_back(a);
    }
    return axles;
}

// Edits a copy first: the chosen axles shift by the distance that puts the grabbed axle at X, and
// a failed spacing check returns with the vehicle untouched.
void TframeXYGraph::moveDrag(double X)
{
    const char* origin = "TframeXYGraph::XYMouseMove()";
    if (!editable(origin))
        return;
    const auto ref = selectionRef();
    const std::size_t e = ref->axle;
    if (!firstAxleAllowed(origin, e, "First axle movement not allowed (see options)"))
        return;
    TVX_Vehicle copy = *selectedVehicle;
    const float dx = static_cast<float>(X - copy.axles[e].reference_position());
    for (std::size_t a : dragAxles(copy, e))
        copy.axles[a].time += dx;
    if (!spacingOk(copy, origin))
        return;
    copy.flags |= TVX_Vehicle::FLAG_AXLES_EDITED;
    if (e == 0)
        copy.flags |= TVX_Vehicle::FLAG_FIRST_AXLE_CHANGED;
    *selectedVehicle = std::move(copy);
    offerUndo();
    // Alt held at the press is passed on to the reweigh request.
    reweighRequest(false, (downShift & ui::ssAlt) != 0);
    fillViewList(true);
    selectViewData();
    createChannelBoxes();
    redraw();
    rerunReadOut();
}

// Scales the chosen axles' basic weights from the snapshot taken at the press by the current value
// over the value at the press, so successive moves do not compound: pressed at 2.0 and now at 3.0,
// a weight of 1000 becomes 1500.
void TframeXYGraph::weightDrag(double Y)
{
    const char* origin = "TframeXYGraph::XYMouseMove()";
    const auto ref = selectionRef();
    const double y0 = XY->PixelToY(downY);
    const double ratio = Y / y0;
    // A drag from the zero line has no ratio: it would write infinite or
    // undefined weights.
    if (!hasData() || !ref || !dragBase || downY == 0 || !std::isfinite(ratio) ||
        dragBase->axles.size() != selectedVehicle->axles.size())
        return reportMessage(origin, "No data");
    TVX_Vehicle copy = *selectedVehicle;
    for (std::size_t a : dragAxles(copy, ref->axle))
        copy.axles[a].basic_weight = static_cast<float>(dragBase->axles[a].basic_weight * ratio);
    // An edited vehicle loses FLAG_NEG.
    copy.flags = (copy.flags | TVX_Vehicle::FLAG_AXLES_EDITED) & ~TVX_Vehicle::FLAG_NEG;
    *selectedVehicle = std::move(copy);
    offerUndo();
    diagnosticsRequest();
    createChannelBoxes();
    redraw();
    rerunReadOut();
}

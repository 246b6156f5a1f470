#include "components/XYMultiGraph.h"

#include "components/GraphGuard.h"
#include "platform/ui/ui_exception.h"

#include <QImage>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <limits>
#include <string>
#include <utility>

namespace {

const ui::TColor kColorCycle[8] = {ui::clGreen, ui::clBlue,   ui::clRed,  ui::clFuchsia,
                                   ui::clAqua,  ui::clPurple, ui::clTeal, ui::clYellow};

// Far enough outside any image that a line towards it crosses the visible
// part as the unclamped line would, near enough that drawing the invisible
// rest of a line towards a wild sample costs little.
constexpr double kPixelLimit = 32767;

int RoundPixel(double v)
{
    if (std::isnan(v))
        return 0;
    return static_cast<int>(std::nearbyint(std::clamp(v, -kPixelLimit, kPixelLimit)));
}

// Holds a picture's canvas pen, pen position and change notice while the
// reduced graphs are drawn on it, and gives the notice once at the end.
class DirectDrawing
{
public:
    explicit DirectDrawing(ui::TBitmap& Picture)
        : FPicture(Picture), FPen(Picture.Canvas().Pen), FPenPos(Picture.Canvas().PenPos()),
          FOnChange(std::exchange(Picture.OnChange, nullptr))
    {
        Picture.Canvas().Pen = ui::TPen();
    }
    ~DirectDrawing()
    {
        FPicture.Canvas().Pen = FPen;
        FPicture.Canvas().SetPenPos(FPenPos);
        FPicture.OnChange = std::move(FOnChange);
        if (FPicture.OnChange)
            FPicture.OnChange();
    }
    DirectDrawing(const DirectDrawing&) = delete;
    DirectDrawing& operator=(const DirectDrawing&) = delete;

private:
    ui::TBitmap& FPicture;
    ui::TPen FPen;
    ui::TPoint FPenPos;
    std::function<void()> FOnChange;
};

}  // namespace

TXYMultiGraph::TXYMultiGraph(QWidget* AOwner) : TFrameImage(AOwner)
{
    try {
        for (int id = 0; id < MaxGraphs; ++id) {
            FColor[static_cast<std::size_t>(id)] = kColorCycle[id % 8];
            FWidth[static_cast<std::size_t>(id)] = 1;
        }
        SetFXFactor();
        SetFYFactor();
        SetCursor(ui::crCross);
        setMouseTracking(true);
    } catch (const std::exception& e) {
        LogError("TXYMultiGraph.Create", e.what(), 3, false, "DEFAULT");
        // A graph that could not be built must not be drawn on; the logger
        // normally ends the program itself at this severity.
        std::exit(3);
    }
}

TXYMultiGraph::~TXYMultiGraph() = default;

// ---------------------------------------------------------------- scale

void TXYMultiGraph::SetFXFactor()
{
    FDX = FXMax - FXMin;
    FIntScrollJump = static_cast<std::uint32_t>(
        std::nearbyint(static_cast<double>(ImageWidth()) * FScrollPercent / 100.0));
    FXFactor = FDX == 0 ? 1.0 : (static_cast<double>(ImageWidth()) - 1.0) / FDX;
}

void TXYMultiGraph::SetFYFactor()
{
    const double dy = FYMax - FYMin;
    FYFactor = dy == 0 ? 1.0 : (static_cast<double>(ImageHeight()) - 1.0) / dy;
}

void TXYMultiGraph::FireXScale()
{
    if (OnXScaleChange)
        OnXScaleChange(this);
}

void TXYMultiGraph::FireYScale()
{
    if (OnYScaleChange)
        OnYScaleChange(this);
}

void TXYMultiGraph::SetXMin(double Value)
{
    LogGuarded("TXYMultiGraph.SetXMin", [&] {
        FXMin = Value;
        SetFXFactor();
        FireXScale();
    });
}

void TXYMultiGraph::SetXMax(double Value)
{
    LogGuarded("TXYMultiGraph.SetXMax", [&] {
        FXMax = Value;
        SetFXFactor();
        FireXScale();
    });
}

void TXYMultiGraph::SetYMin(double Value)
{
    LogGuarded("TXYMultiGraph.SetYMin", [&] {
        FYMin = Value;
        SetFYFactor();
        FireYScale();
    });
}

void TXYMultiGraph::SetYMax(double Value)
{
    LogGuarded("TXYMultiGraph.SetYMax", [&] {
        FYMax = Value;
        SetFYFactor();
        FireYScale();
    });
}

void TXYMultiGraph::SetGraphType(TGraphType Value)
{
    LogGuarded("TXYMultiGraph.SetGraphType", [&] {
        if (FUpdating || Value == FGraphType)
            return;
        FGraphType = Value;
        Repaint();
    });
}

void TXYMultiGraph::SetReductionType(TReductionType Value)
{
    LogGuarded("TXYMultiGraph.SetReductionType", [&] {
        if (FUpdating || Value == FReductionType)
            return;
        FReductionType = Value;
        Repaint();
    });
}

void TXYMultiGraph::SetScrollPercent(std::uint8_t Value)
{
    LogGuarded("TXYMultiGraph.SetScrollPercent", [&] {
        FScrollPercent = Value;
        SetFXFactor();
    });
}

void TXYMultiGraph::SetNGraphs(int Value)
{
    LogGuarded("TXYMultiGraph.SetNGraphs", [&] {
        const int n = std::clamp(Value, 1, MaxGraphs);
        FNGraphs = n - 1;
        if (n != Value)
            throw ui::Exception("NGraphs " + std::to_string(Value) + " is outside 1 to " +
                                std::to_string(MaxGraphs) + ", " + std::to_string(n) + " used");
    });
}

void TXYMultiGraph::Resize()
{
    TFrameImage::ResizeImage();
    LogGuarded("TXYMultiGraph.Resize", [&] {
        SetFXFactor();
        SetFYFactor();
        DrawAxis();
    });
    // The owner redraws on this, so the factors must be the new ones.
    ui::TGraphicControl::Resize();
}

// ---------------------------------------------------------------- conversions

int TXYMultiGraph::XPix(double X) const
{
    return RoundPixel((X - FXMin) * FXFactor);
}

int TXYMultiGraph::YPix(double Y) const
{
    return RoundPixel((FYMax - Y) * FYFactor);
}

int TXYMultiGraph::Column(double X) const
{
    return std::clamp(XPix(X), 0, std::max(static_cast<int>(ImageWidth()) - 1, 0));
}

int TXYMultiGraph::XToPixel(double X)
{
    return LogGuardedValue("TXYMultiGraph.XToPixel", 0, [&] { return XPix(X); });
}

int TXYMultiGraph::YToPixel(double Y)
{
    return LogGuardedValue("TXYMultiGraph.YToPixel", 0, [&] { return YPix(Y); });
}

double TXYMultiGraph::PixelToX(int imgX)
{
    return LogGuardedValue("TXYMultiGraph.PixelToX", 0.0, [&] {
        return (imgX - static_cast<double>(LeftMargin())) / FXFactor + FXMin;
    });
}

double TXYMultiGraph::PixelToY(int imgY)
{
    return LogGuardedValue("TXYMultiGraph.PixelToY", 0.0, [&] {
        return FYMax - (imgY - static_cast<double>(TopMargin())) / FYFactor;
    });
}

int TXYMultiGraph::DXToDPixel(double DX)
{
    return LogGuardedValue("TXYMultiGraph.DXToDPixel", 0, [&] { return RoundPixel(DX * FXFactor); });
}

int TXYMultiGraph::DYToDPixel(double DY)
{
    return LogGuardedValue("TXYMultiGraph.DYToDPixel", 0, [&] { return RoundPixel(DY * FYFactor); });
}

double TXYMultiGraph::DPixelToDX(int DimgX)
{
    return LogGuardedValue("TXYMultiGraph.DPixelToDX", 0.0, [&] { return DimgX / FXFactor; });
}

double TXYMultiGraph::DPixelToDY(int DimgY)
{
    return LogGuardedValue("TXYMultiGraph.DPixelToDY", 0.0, [&] { return DimgY / FYFactor; });
}

// ---------------------------------------------------------------- per graph

void TXYMultiGraph::CheckID(int ID, int Limit) const
{
    if (ID < 0 || ID >= Limit)
        throw ui::Exception("ID is greater than number of graphs");
}

ui::TColor TXYMultiGraph::GetLineColor(int ID)
{
    return LogGuardedValue("TXYMultiGraph.GetLineColor", ui::clBlack, [&] {
        CheckID(ID, MaxGraphs);
        return FColor[static_cast<std::size_t>(ID)];
    });
}

void TXYMultiGraph::SetLineColor(ui::TColor Value, int ID)
{
    LogGuarded("TXYMultiGraph.SetLineColor", [&] {
        CheckID(ID, MaxGraphs);
        FColor[static_cast<std::size_t>(ID)] = Value;
        if (ID == FLastID)
            FLastID = -1;  // the canvas still holds the old pen
    });
}

int TXYMultiGraph::GetLineWidth(int ID)
{
    return LogGuardedValue("TXYMultiGraph.GetLineWidth", 0, [&] {
        CheckID(ID, MaxGraphs);
        return FWidth[static_cast<std::size_t>(ID)];
    });
}

void TXYMultiGraph::SetLineWidth(int Value, int ID)
{
    LogGuarded("TXYMultiGraph.SetLineWidth", [&] {
        CheckID(ID, MaxGraphs);
        FWidth[static_cast<std::size_t>(ID)] = Value;
        if (ID == FLastID)
            FLastID = -1;
    });
}

double TXYMultiGraph::LastX(int ID)
{
    return LogGuardedValue("TXYMultiGraph.LastX", 0.0, [&] {
        CheckID(ID, MaxGraphs);
        return FLastX[static_cast<std::size_t>(ID)];
    });
}

double TXYMultiGraph::LastY(int ID)
{
    return LogGuardedValue("TXYMultiGraph.LastY", 0.0, [&] {
        CheckID(ID, MaxGraphs);
        return FLastY[static_cast<std::size_t>(ID)];
    });
}

void TXYMultiGraph::SelectPen(ui::TCanvas& Canvas, int ID)
{
    Canvas.Pen.Color = FColor[static_cast<std::size_t>(ID)];
    Canvas.Pen.Width = FWidth[static_cast<std::size_t>(ID)];
}

// ---------------------------------------------------------------- drawing

void TXYMultiGraph::PutPixel(double X, double Y, int ID)
{
    LogGuarded("TXYMultiGraph.PutPixel", [&] { Draw(Op::Pixel, X, Y, ID); });
}

void TXYMultiGraph::MoveTo(double X, double Y, int ID)
{
    LogGuarded("TXYMultiGraph.MoveTo", [&] { Draw(Op::Move, X, Y, ID); });
}

void TXYMultiGraph::LineTo(double X, double Y, int ID)
{
    LogGuarded("TXYMultiGraph.LineTo", [&] { Draw(Op::Line, X, Y, ID); });
}

void TXYMultiGraph::Draw(Op Operation, double X, double Y, int ID)
{
    if (FGraphType != gtFixed)
        CheckBound(X);
    const int px = XPix(X);
    const int py = YPix(Y);
    CheckID(ID, FNGraphs + 1);
    const auto id = static_cast<std::size_t>(ID);
    if (FReductionType == rtSimple) {
        // Pen-up moves are not kept: a reduced graph is one connected line.
        FX[id].push_back(X);
        FY[id].push_back(Y);
        return;
    }
    ui::TCanvas& c = Canvas();
    // A pixel also leaves the graph's pen selected, since FLastID says so.
    if (ID != FLastID)
        SelectPen(c, ID);
    switch (Operation) {
    case Op::Pixel:
        c.SetPixel(px, py, FColor[id]);
        c.MoveTo(px, py);
        break;
    case Op::Move:
        c.MoveTo(px, py);
        break;
    case Op::Line:
        if (ID != FLastID)
            c.MoveTo(XPix(FLastX[id]), YPix(FLastY[id]));
        c.LineTo(px, py);
        break;
    }
    FLastX[id] = X;
    FLastY[id] = Y;
    FLastID = static_cast<std::int16_t>(ID);
}

void TXYMultiGraph::DrawRun(double X0, double DX, const float* Y, std::size_t N, int ID)
{
    LogGuarded("TXYMultiGraph.DrawRun", [&] {
        CheckID(ID, FNGraphs + 1);
        if (N == 0)
            return;
        if (FReductionType == rtSimple && FGraphType == gtFixed && ImageWidth() > 0) {
            ReduceRunByColumn(
                X0, DX, Y, N,
                [&](std::size_t i) { return Column(X0 + static_cast<double>(i) * DX); },
                FX[static_cast<std::size_t>(ID)], FY[static_cast<std::size_t>(ID)]);
            return;
        }
        // A moving range is followed point by point, as the caller would.
        Draw(Op::Move, X0, Y[0], ID);
        for (std::size_t i = 1; i < N; ++i)
            Draw(Op::Line, X0 + static_cast<double>(i) * DX, Y[i], ID);
    });
}

void TXYMultiGraph::MovePenToGraph0()
{
    Canvas().MoveTo(XPix(FLastX[0]), YPix(FLastY[0]));
}

std::uint64_t TXYMultiGraph::StepRangeRight(double X, double Step)
{
    if (!(Step > 0) || !std::isfinite(Step) || !std::isfinite(X))
        return 0;
    std::uint64_t steps = 0;
    // A point far ahead is reached in one jump instead of millions of steps.
    const double ahead = (X - FXMax) / Step;
    if (ahead > 1024) {
        const double jump = std::floor(ahead) - 1;
        FXMin += jump * Step;
        FXMax = FXMin + FDX;
        steps += static_cast<std::uint64_t>(jump);
    }
    while (X > FXMax) {
        const double next = FXMin + Step;
        if (next == FXMin)
            break;  // the step is lost in the magnitude of XMin
        FXMin = next;
        FXMax = FXMin + FDX;
        ++steps;
    }
    return steps;
}

void TXYMultiGraph::CheckBound(double X)
{
    LogGuarded("TfrmCtrl.CheckBound", [&] {
        if (!(X > FXMax))
            return;
        switch (FGraphType) {
        case gtSweep:
            if (StepRangeRight(X, FDX) > 0) {
                Clear();
                MovePenToGraph0();
            }
            break;
        case gtScroll: {
            const std::uint64_t steps = StepRangeRight(X, FScrollPercent * FDX / 100.0);
            FJumps = static_cast<std::uint32_t>(
                std::min<std::uint64_t>(FJumps + steps, std::numeric_limits<std::uint32_t>::max()));
            if (steps == 0 || (FUpdating && FReductionType == rtSimple))
                break;  // a reduced pass scrolls the picture once, at its end
            Scroll();
            MovePenToGraph0();
            break;
        }
        case gtFollow: {
            FXMin = X - 0.25 * FDX;
            FXMax = FXMin + FDX;
            Clear();
            MovePenToGraph0();
            ui::TCanvas& c = Canvas();
            c.SetPixel(c.PenPos().x, c.PenPos().y, c.Pen.Color);
            break;
        }
        case gtFixed:
            break;
        }
    });
}

void TXYMultiGraph::Scroll()
{
    const auto width = static_cast<std::uint64_t>(ImageWidth());
    const std::uint64_t shift = std::uint64_t{FJumps} * FIntScrollJump;
    if (shift < width) {
        const int w = static_cast<int>(width);
        const int h = static_cast<int>(ImageHeight());
        const int s = static_cast<int>(shift);
        ui::TBitmap strip(w - s, h);
        strip.Canvas().CopyRect(ui::Rect(0, 0, w - s, h), Canvas(), ui::Rect(s, 0, w, h));
        TFrameImage::Clear();
        Canvas().Draw(0, 0, strip);
    } else {
        TFrameImage::Clear();
    }
    DrawAxis();
    FJumps = 0;
    FireXScale();
}

void TXYMultiGraph::Clear()
{
    LogGuarded("TXYMultiGraph.Clear", [&] {
        TFrameImage::Clear();
        DrawAxis();
    });
}

void TXYMultiGraph::DrawAxis()
{
    LogGuarded("TXYMultiGraph.DrawAxis", [&] {
        if (!FDrawXAxis && !FDrawYAxis)
            return;
        ui::TCanvas& c = Canvas();
        const ui::TPen pen = c.Pen;
        c.Pen.Color = ui::clGray;
        c.Pen.Width = 1;
        c.Pen.Style = ui::psSolid;
        c.Pen.Mode = ui::pmCopy;
        if (FDrawXAxis) {
            const int y = YPix(0);
            c.MoveTo(0, y);
            c.LineTo(static_cast<int>(ImageWidth()), y);
        }
        if (FDrawYAxis) {
            const int x = XPix(0);
            c.MoveTo(x, 0);
            c.LineTo(x, static_cast<int>(ImageHeight()));
        }
        c.Pen = pen;
    });
}

// ---------------------------------------------------------------- passes

void TXYMultiGraph::BeginUpdate(long double, long double)
{
    LogGuarded("TXYMultiGraph.BeginUpdate", [&] {
        TFrameImage::BeginUpdate();
        FUpdating = true;
        FDeferredAutoScale = false;
        if (FReductionType == rtSimple) {
            for (std::size_t id = 0; id < MaxGraphs; ++id) {
                FX[id].clear();
                FY[id].clear();
                if (static_cast<int>(id) <= FNGraphs) {
                    if (FReduction[id])
                        FReduction[id]->Reset();
                    else
                        FReduction[id] = std::make_unique<TSimpleReduction>();
                    FX[id].reserve(1024);
                    FY[id].reserve(1024);
                } else {
                    FReduction[id].reset();
                    FX[id].shrink_to_fit();
                    FY[id].shrink_to_fit();
                }
            }
        }
        if (FGraphType == gtScroll)
            FJumps = 0;
    });
}

void TXYMultiGraph::EndUpdate()
{
    LogGuarded("TXYMultiGraph.EndUpdate", [&] {
        FUpdating = false;
        if (FGraphType == gtScroll && FJumps > 0)
            Scroll();
        if (FReductionType == rtSimple)
            DrawReduced();
    });
    TFrameImage::EndUpdate();
}

void TXYMultiGraph::DrawReduced()
{
    LogGuarded("TXYMultiGraph.EndReduction", [&] {
        const int w = static_cast<int>(ImageWidth());
        const int h = static_cast<int>(ImageHeight());
        const auto graphs = static_cast<std::size_t>(FNGraphs) + 1;
        // Every point goes to the bin of the pixel column it is drawn in, so
        // a peak stays in its own column and no two bins share one.
        for (std::size_t id = 0; id < graphs; ++id) {
            if (!FReduction[id])
                FReduction[id] = std::make_unique<TSimpleReduction>();
            // A graph without points still forgets the last pass's extremes,
            // which would otherwise take part in the scaling.
            TSimpleReduction& r = *FReduction[id];
            r.Reset();
            r.Init(FXMin, FXMax, w);
            const std::vector<double>& xs = FX[id];
            const std::vector<double>& ys = FY[id];
            for (std::size_t k = 0; k < xs.size(); ++k)
                r.AddToBin(Column(xs[k]), xs[k], ys[k]);
        }
        // The scaling asked for in this pass uses the points of this pass.
        if (FDeferredAutoScale) {
            FDeferredAutoScale = false;
            ScaleYFromReductions();
        }
        auto drawAll = [&](ui::TBitmap& picture) {
            picture.Image().fill(Qt::white);
            for (std::size_t id = 0; id < graphs; ++id)
                if (!FX[id].empty())
                    DrawReducedGraph(picture, static_cast<int>(id));
        };
        ui::TBitmap& image = Graphic();
        if (Canvas().CopyMode == ui::cmSrcCopy && image.Width() == w && image.Height() == h) {
            // The picture of the pass would replace the image wholly, so it
            // is drawn there straight away, saving a fill and a copy of the
            // whole image.  The graphs' pens start from the defaults, as on a
            // picture of their own, and the image's users find the canvas as
            // they left it, told of the change once.
            DirectDrawing direct(image);
            drawAll(image);
        } else {
            // Kept between passes: a fresh picture of this size costs more in
            // page faults than the drawing itself.
            ui::TBitmap& picture = FReducedPicture;
            if (picture.Width() != w || picture.Height() != h)
                picture.SetSize(w, h);
            drawAll(picture);
            Canvas().Draw(0, 0, picture);
        }
        // The image canvas's pen was never set for these graphs.
        FLastID = -1;
        DrawAxis();
    });
}

void TXYMultiGraph::DrawReducedGraph(ui::TBitmap& Picture, int ID)
{
    TSimpleReduction& r = *FReduction[static_cast<std::size_t>(ID)];
    ui::TCanvas& c = Picture.Canvas();
    SelectPen(c, ID);
    long double x = 0;
    long double y = 0;
    r.StartRead();
    if (FWidth[static_cast<std::size_t>(ID)] > 1) {
        std::vector<ui::TPoint> line;
        while (r.Read(x, y))
            line.push_back({XPix(static_cast<double>(x)), YPix(static_cast<double>(y))});
        c.Polyline(line);
        return;
    }
    // A thin polyline through first, max, min and last covers exactly the
    // rows between the column's extremes, so that span is filled directly
    // and only the joints between columns are drawn as lines: the same
    // pixels for a fraction of the cost, plus the line's own end pixel.
    QImage& image = Picture.Image();
    uchar* const bits = image.bits();
    const qsizetype stride = image.bytesPerLine();
    const std::uint32_t rgb = ui::ToQRgb(FColor[static_cast<std::size_t>(ID)]);
    bool joined = false;
    ui::TPoint end;
    // The rows filled in the column of `end`; none when it lies outside.
    int endTop = 0;
    int endBottom = -1;
    while (r.Read(x, y)) {
        const int px = XPix(static_cast<double>(x));
        int rows[4];
        rows[0] = YPix(static_cast<double>(y));
        for (int k = 1; k < 4; ++k) {
            r.Read(x, y);
            rows[k] = YPix(static_cast<double>(y));
        }
        int top = 0;
        int bottom = -1;
        if (px >= 0 && px < image.width()) {
            top = std::max(*std::min_element(rows, rows + 4), 0);
            bottom = std::min(*std::max_element(rows, rows + 4), image.height() - 1);
            for (int row = top; row <= bottom; ++row)
                reinterpret_cast<std::uint32_t*>(bits + row * stride)[px] = rgb;
        }
        // A joint to the next column plots only in the two columns, between
        // its end rows; where both columns' spans hold those rows already, as
        // in nearly every joint of a dense signal, it would add no pixel.
        if (joined) {
            const int low = std::max(std::min(end.y, rows[0]), 0);
            const int high = std::min(std::max(end.y, rows[0]), image.height() - 1);
            const bool covered = px == end.x + 1 && low >= std::max(top, endTop) &&
                                 high <= std::min(bottom, endBottom);
            if (!covered) {
                c.MoveTo(end.x, end.y);
                c.LineTo(px, rows[0]);
            }
        }
        end = {px, rows[3]};
        endTop = top;
        endBottom = bottom;
        joined = true;
    }
}

void TXYMultiGraph::AutoScaleY()
{
    LogGuarded("TXYMultiGraph.AutoScaleY", [&] {
        if (!FUpdating || FReductionType != rtSimple)
            throw ui::Exception(
                "You can only use \"AutoScaleY\" while updating and if reduction is on");
        // The first request waits for the pass's points; a second one scales
        // at once from what the reductions hold.
        if (!FDeferredAutoScale)
            FDeferredAutoScale = true;
        else
            ScaleYFromReductions();
    });
}

void TXYMultiGraph::ScaleYFromReductions()
{
    long double lo = 2147483647.0L;
    long double hi = -2147483647.0L;
    for (std::size_t id = 0; id <= static_cast<std::size_t>(FNGraphs); ++id) {
        if (!FReduction[id])
            continue;
        lo = std::min(lo, FReduction[id]->YMin());
        hi = std::max(hi, FReduction[id]->YMax());
    }
    if (lo == 2147483647.0L)
        lo = 0;
    if (hi == -2147483647.0L)
        hi = 0;
    if (hi != lo) {
        SetYMax(static_cast<double>(hi));
        SetYMin(static_cast<double>(lo));
        Clear();
    } else {
        SetYMax(static_cast<double>(hi) + 0.01);
        SetYMin(static_cast<double>(lo) - 0.01);
    }
    FireYScale();
}

// ---------------------------------------------------------------- mouse

void TXYMultiGraph::MouseEnter()
{
    TFrameImage::MouseEnter();
    FCoordsValid = true;
    if (OnCoordsValid)
        OnCoordsValid(this);
}

void TXYMultiGraph::MouseLeave()
{
    TFrameImage::MouseLeave();
    FCoordsValid = false;
    if (OnCoordsInvalid)
        OnCoordsInvalid(this);
}

void TXYMultiGraph::MouseMove(ui::TShiftState Shift, int X, int Y)
{
    TFrameImage::MouseMove(Shift, X, Y);
    try {
        if (!FCoordsValid)
            return;
        FCoordsX = PixelToX(X);
        FCoordsY = PixelToY(Y);
        if (OnCoordsChange)
            OnCoordsChange(this, FCoordsX, FCoordsY);
    } catch (...) {
        // The conversions log their own failures; a handler's is dropped here.
    }
}

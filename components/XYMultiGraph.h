#ifndef TVX_COMPONENTS_XY_MULTI_GRAPH_H
#define TVX_COMPONENTS_XY_MULTI_GRAPH_H

#include "components/FrameImage.h"
#include "components/SimpleReduction.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

enum TGraphType { gtFixed, gtSweep, gtScroll, gtFollow };
enum TReductionType { rtNone, rtSimple };

using TXYMultiGraphScaleChangeEvent = std::function<void(ui::TObject* Sender)>;
using TXYMultiGraphCoordsChangeEvent = std::function<void(ui::TObject* Sender, double X, double Y)>;
using TXYMultiGraphCoordsValidityChangeEvent = std::function<void(ui::TObject* Sender)>;

// Up to 1024 polylines ("graphs", numbered from 0) in one linear x/y system
// on a frame image.  With reduction on, a drawing pass only collects points
// and draws at most four a pixel column and graph at EndUpdate, so signals
// of millions of samples redraw at the speed of reading them.
class TXYMultiGraph : public TFrameImage
{
public:
    static constexpr int MaxGraphs = 1024;

    explicit TXYMultiGraph(QWidget* AOwner = nullptr);
    ~TXYMultiGraph() override;

    void PutPixel(double X, double Y, int ID);
    void MoveTo(double X, double Y, int ID);
    void LineTo(double X, double Y, int ID);
    // The samples x_i = X0 + i * DX, y_i = Y[i] as one stroke: the same as a
    // MoveTo to the first and a LineTo to each further one.  In a reduced pass
    // of a fixed graph each pixel column's samples are reduced straight from
    // the floats, which then need not outlive the call.
    void DrawRun(double X0, double DX, const float* Y, std::size_t N, int ID);

    // The arguments are not used: the reduction always spans the view's x
    // range at the end of the pass.
    void BeginUpdate(long double KnowXMin = 0, long double KnowXMax = 0);
    void EndUpdate();
    // Clears the image and draws the axes.
    void Clear();
    void DrawAxis();
    void AutoScaleY();

    ui::TColor GetLineColor(int ID);
    void SetLineColor(ui::TColor Value, int ID);
    int GetLineWidth(int ID);
    void SetLineWidth(int Value, int ID);
    double LastX(int ID);
    double LastY(int ID);

    double XMin() const { return FXMin; }
    double XMax() const { return FXMax; }
    double YMin() const { return FYMin; }
    double YMax() const { return FYMax; }
    void SetXMin(double Value);
    void SetXMax(double Value);
    void SetYMin(double Value);
    void SetYMax(double Value);
    double XFactor() const { return FXFactor; }
    double YFactor() const { return FYFactor; }

    TGraphType GraphType() const { return FGraphType; }
    void SetGraphType(TGraphType Value);
    TReductionType ReductionType() const { return FReductionType; }
    void SetReductionType(TReductionType Value);
    std::uint8_t ScrollPercent() const { return FScrollPercent; }
    void SetScrollPercent(std::uint8_t Value);
    int GetNGraphs() const { return FNGraphs + 1; }
    // Clamped to 1 ... 1024, with a log entry when it had to be.
    void SetNGraphs(int Value);
    bool DrawXAxis() const { return FDrawXAxis; }
    bool DrawYAxis() const { return FDrawYAxis; }
    void SetDrawXAxis(bool Value) { FDrawXAxis = Value; }
    void SetDrawYAxis(bool Value) { FDrawYAxis = Value; }
    bool Updating() const { return FUpdating; }

    // Image pixels from data values, rounded to nearest, ties to even.
    int XToPixel(double X);
    int YToPixel(double Y);
    // Data values from control pixels (mouse positions): the margins are removed.
    double PixelToX(int imgX);
    double PixelToY(int imgY);
    int DXToDPixel(double DX);
    int DYToDPixel(double DY);
    double DPixelToDX(int DimgX);
    double DPixelToDY(int DimgY);

    double CoordsX() const { return FCoordsX; }
    double CoordsY() const { return FCoordsY; }
    bool CoordsValid() const { return FCoordsValid; }

    TXYMultiGraphScaleChangeEvent OnXScaleChange;
    TXYMultiGraphScaleChangeEvent OnYScaleChange;
    TXYMultiGraphCoordsChangeEvent OnCoordsChange;
    TXYMultiGraphCoordsValidityChangeEvent OnCoordsValid;
    TXYMultiGraphCoordsValidityChangeEvent OnCoordsInvalid;

protected:
    void Resize() override;
    void MouseEnter() override;
    void MouseLeave() override;
    void MouseMove(ui::TShiftState Shift, int X, int Y) override;

private:
    enum class Op { Pixel, Move, Line };

    void Draw(Op Operation, double X, double Y, int ID);
    void CheckID(int ID, int Limit) const;
    void SelectPen(ui::TCanvas& Canvas, int ID);
    int XPix(double X) const;
    int YPix(double Y) const;
    // The pixel column of X, clamped to the image: a reduced point's bin.
    int Column(double X) const;
    void SetFXFactor();
    void SetFYFactor();
    void CheckBound(double X);
    std::uint64_t StepRangeRight(double X, double Step);
    void MovePenToGraph0();
    void Scroll();
    void DrawReduced();
    void DrawReducedGraph(ui::TBitmap& Picture, int ID);
    void ScaleYFromReductions();
    void FireXScale();
    void FireYScale();

    TGraphType FGraphType = gtFixed;
    TReductionType FReductionType = rtNone;
    std::uint8_t FScrollPercent = 25;
    std::uint32_t FIntScrollJump = 0;
    std::uint32_t FJumps = 0;
    // Points collected in a reduced pass; emptied, not freed, by BeginUpdate.
    std::array<std::vector<double>, MaxGraphs> FX;
    std::array<std::vector<double>, MaxGraphs> FY;
    double FXMin = 0;
    double FXMax = 1;
    double FYMin = 0;
    double FYMax = 1;
    double FXFactor = 1;
    double FYFactor = 1;
    std::array<double, MaxGraphs> FLastX{};
    std::array<double, MaxGraphs> FLastY{};
    std::int16_t FLastID = -1;
    double FDX = 1;
    double FCoordsX = 0;
    double FCoordsY = 0;
    bool FCoordsValid = false;
    bool FDrawXAxis = false;
    bool FDrawYAxis = false;
    bool FUpdating = false;
    bool FDeferredAutoScale = false;
    int FNGraphs = 0;
    std::array<std::unique_ptr<TSimpleReduction>, MaxGraphs> FReduction;
    std::array<ui::TColor, MaxGraphs> FColor{};
    std::array<int, MaxGraphs> FWidth{};
    // The picture the reduced pass draws on before it replaces the image.
    ui::TBitmap FReducedPicture;
};

#endif

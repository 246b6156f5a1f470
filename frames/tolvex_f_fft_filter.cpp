#include "frames/tolvex_f_fft_filter.h"

#include "components/SimpleReduction.h"
#include "platform/ui/ui_numbers.h"

#include <QBoxLayout>
#include <QFontDatabase>

#include <algorithm>
#include <cmath>
#include <exception>
#include <tuple>

namespace {

constexpr float kLogFloor = 0.00001f;

// Sets both limits so that the range never turns over on the way, whatever
// the graph showed before.
void setYRange(TXYMultiGraph& Graph, double Low, double High)
{
    if (Low < Graph.YMax()) {
        Graph.SetYMin(Low);
        Graph.SetYMax(High);
    } else {
        Graph.SetYMax(High);
        Graph.SetYMin(Low);
    }
}

// {minimum, maximum}; the vector is not empty.
std::pair<float, float> extremes(const std::vector<float>& V)
{
    float mx = 0;
    float mn = 0;
    FloatExtremes(V.data(), V.size(), mx, mn);
    return {mn, mx};
}

double roundHalfUp(double Value)
{
    return std::floor(Value + 0.5);
}

}  // namespace

TframeFFTFilter::TframeFFTFilter(QWidget* AOwner) : ui::TForm(AOwner)
{
    setObjectName("frameFFTFilter");
    SetCaption("FFT and Filter");
    SetSizeToolWin();
    SetMinSize(474, 300);
    resize(600, 460);
    KeyPreview = true;

    Splitter1 = new ui::TSplitter(Qt::Vertical, this);
    Splitter1->setObjectName("Splitter1");
    XYSignals = ui::Named<TXYMultiGraph>(Splitter1, "XYSignals");
    XYSpectrum = ui::Named<TXYMultiGraph>(Splitter1, "XYSpectrum");
    Splitter1->AddPane(XYSignals);
    Splitter1->AddPane(XYSpectrum);
    Splitter1->setSizes({300, 130});
    ui::ApplyHint(XYSignals, "|Original and filtered signal");
    ui::ApplyHint(XYSpectrum, "|Click: Left..zoom in, Right..zoom out, Middle..set filter");

    Panel1 = ui::Named<ui::TPanel>(this, "Panel1");
    auto* row = new QHBoxLayout;
    row->setContentsMargins(4, 0, 4, 0);
    static_cast<QBoxLayout*>(Panel1->layout())->addLayout(row);
    chkLog = ui::Named<ui::TCheckBox>(Panel1, "chkLog");
    chkLog->SetCaption("Log scale");
    lblResolution = ui::Named<ui::TStaticText>(Panel1, "lblResolution");
    lblResolution->SetCaption("Res.: 1/4 Hz");
    radioLowPass = ui::Named<ui::TRadioButton>(Panel1, "radioLowPass");
    radioLowPass->SetCaption("LP");
    radioLowPass->SetChecked(true);
    radioLowPass->SetHint("|Low Pass Filter");
    radioHighPass = ui::Named<ui::TRadioButton>(Panel1, "radioHighPass");
    radioHighPass->SetCaption("HP");
    radioHighPass->SetHint("|High Pass Filter");
    StaticText1 = ui::Named<ui::TStaticText>(Panel1, "StaticText1");
    StaticText1->SetCaption("[Hz]:");
    edtLPF = ui::Named<TValueEdit>(Panel1, "edtLPF");
    edtLPF->SetFormat("0.000");
    edtLPF->setText("0");
    edtLPF->SetHint("|Cutoff frequency");
    edtLPF->setFixedWidth(70);
    updownF = ui::Named<ui::TUpDown>(Panel1, "updownF");
    updownF->Tag = 1;
    lblXYGraphPosition = ui::Named<ui::TStaticText>(Panel1, "lblXYGraphPosition");
    lblXYGraphPosition->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    lblXYGraphPosition->hide();
    for (QWidget* w : std::initializer_list<QWidget*>{chkLog, lblResolution, radioLowPass, radioHighPass,
                                                      StaticText1, edtLPF, updownF})
        row->addWidget(w);
    row->addStretch(1);
    row->addWidget(lblXYGraphPosition);

    statusbarHints = ui::Named<ui::TStatusBar>(this, "statusbarHints");
    btnOk = ui::Named<ui::TButton>(this, "btnOk");
    btnOk->ModalResult = ui::mrOk;
    btnOk->hide();
    btnCancel = ui::Named<ui::TButton>(this, "btnCancel");
    btnCancel->ModalResult = ui::mrCancel;
    btnCancel->hide();

    auto* all = new QVBoxLayout(this);
    all->setContentsMargins(0, 0, 0, 0);
    all->setSpacing(0);
    all->addWidget(Splitter1, 1);
    all->addWidget(Panel1);
    all->addWidget(statusbarHints);

    XYSignals->SetNGraphs(3);
    XYSignals->SetLineColor(0xFF0000, 0);
    XYSignals->SetLineColor(0x008000, 1);
    XYSignals->SetLineColor(0x0000FF, 2);
    // Hundreds of thousands of samples and bins: drawn through the per-pixel
    // reduction.
    XYSignals->SetReductionType(rtSimple);
    XYSpectrum->SetReductionType(rtSimple);
    XYSpectrum->SetLineColor(0xFF0000, 0);
    XYSpectrum->SetXMin(0);
    XYSpectrum->SetXMax(20);

    edtLPF->OnChange = [this](ui::TObject* s) { edtLPFChange(s); };
    radioLowPass->OnClick = [this](ui::TObject* s) { edtLPFChange(s); };
    radioHighPass->OnClick = [this](ui::TObject* s) { edtLPFChange(s); };
    updownF->OnClick = [this](ui::TObject* s, ui::TUDBtnType b) { updownFClick(s, b); };
    chkLog->OnClick = [this](ui::TObject* s) { chkLogClick(s); };
    XYSpectrum->OnMouseUp = [this](ui::TObject* s, ui::TMouseButton b, ui::TShiftState sh, int x, int y) {
        XYSpectrumMouseUp(s, b, sh, x, y);
    };
    XYSignals->OnCoordsChange = [this](ui::TObject* s, double x, double y) { XYSignalsCoordsChange(s, x, y); };
    XYSignals->OnCoordsValid = [this](ui::TObject* s) { XYSignalsCoordsValid(s); };
    XYSignals->OnCoordsInvalid = [this](ui::TObject* s) { XYSignalsCoordsInvalid(s); };
    XYSpectrum->OnCoordsChange = [this](ui::TObject* s, double x, double y) { XYSpectrumCoordsChange(s, x, y); };
    XYSpectrum->OnCoordsValid = [this](ui::TObject* s) { XYSpectrumCoordsValid(s); };
    XYSpectrum->OnCoordsInvalid = [this](ui::TObject* s) { XYSpectrumCoordsInvalid(s); };
    OnKeyUp = [this](ui::TObject* s, int& key, ui::TShiftState sh) { FormKeyUp(s, key, sh); };
    // A graph's picture is cleared whenever its size changes, by the form or
    // by the splitter, so each new size is drawn again; the splitter's own
    // move needs nothing more.
    XYSignals->OnResize = [this](ui::TObject* s) { FormResize(s); };
    XYSpectrum->OnResize = [this](ui::TObject* s) { FormResize(s); };
}

void TframeFFTFilter::filterAt(double Cutoff)
{
    filterFft.fft(signal, samplingRate, 0.0f, 0, 0);
    if (radioLowPass->Checked())
        filterFft.low_pass(static_cast<float>(Cutoff), 0.0f, 0.0f);
    else
        filterFft.high_pass(static_cast<float>(Cutoff));
    filtered = filterFft.ifft_in_place();
    // The difference and the signals' range change with the signal and the
    // filter only: zooms and new sizes draw what is kept here.
    const std::size_t n = signal.size();
    if (filtered.size() != n)
        return;
    difference.resize(n);
    float filteredHigh = 0;
    float filteredLow = 0;
    float differenceHigh = 0;
    float differenceLow = 0;
    DifferenceExtremes(signal.data(), filtered.data(), difference.data(), n, filteredHigh, filteredLow,
                       differenceHigh, differenceLow);
    signalsLow = std::min(std::min(signalLow, filteredLow), differenceLow);
    signalsHigh = std::max(std::max(signalHigh, filteredHigh), differenceHigh);
}

void TframeFFTFilter::setSignal(const std::vector<float>& Signal, std::uint32_t SamplingRate)
{
    const double cutoff = static_cast<double>(edtLPF->Float());
    // The spectrum's transform first: a signal it refuses leaves the form
    // as it was.
    TVX_FFT_Filter spectrum;
    spectrum.fft(Signal, SamplingRate, 0.0f, 0, 1);
    spectrumFft = std::move(spectrum);
    magnitudes = spectrumFft.psd();
    std::tie(magnitudeLow, magnitudeHigh) = extremes(magnitudes);
    signal = Signal;
    samplingRate = SamplingRate;

    std::tie(signalLow, signalHigh) = extremes(signal);
    XYSignals->SetXMin(0);
    XYSignals->SetXMax(static_cast<double>(signal.size()) / samplingRate);
    setYRange(*XYSignals, signalLow, signalHigh);

    filterAt(cutoff);
    stepsPerHz = 1.0 / static_cast<double>(filterFft.resolution());
    if (stepsPerHz != 1) {
        lblResolution->SetCaption("Res.: 1/" + ui::FloatToStr(stepsPerHz) + " Hz");
        // Under a second of signal gives less than one step a hertz; a step
        // of a whole hertz keeps the divisions by the tag finite.
        updownF->Tag = std::max(1, static_cast<int>(std::trunc(stepsPerHz)));
    } else {
        lblResolution->SetCaption("Res.: 1 Hz");
        updownF->Tag = 1;
    }
    btnOk->setEnabled(true);
}

void TframeFFTFilter::edtLPFChange(ui::TObject*)
{
    if (signal.empty() || edtLPF->Text().empty())
        return;
    double cutoff = 0;
    try {
        cutoff = static_cast<double>(edtLPF->Float());
    } catch (const std::exception&) {
        edtLPF->SetColor(ui::clRed);
        btnOk->setEnabled(false);
        return;
    }
    edtLPF->SetColor(ui::clWindow);
    btnOk->setEnabled(true);
    filterAt(cutoff);
    // The spectrum is the signal's, whatever the cut-off: only the filtered
    // signal changes.
    drawSignals();
}

void TframeFFTFilter::redraw()
{
    drawSignals();
    drawSpectrum();
}

bool TframeFFTFilter::drawable() const
{
    return !signal.empty() && filtered.size() == signal.size();
}

void TframeFFTFilter::drawSignals()
{
    if (!drawable())
        return;
    const std::size_t n = signal.size();
    setYRange(*XYSignals, signalsLow, signalsHigh);
    // The reduced pass clears the graph itself: its picture replaces the
    // whole image, axes included, so a Clear first would only fill it twice.
    XYSignals->BeginUpdate(0, 0);
    const double dt = 1.0 / samplingRate;
    XYSignals->DrawRun(0, dt, signal.data(), n, 0);
    XYSignals->DrawRun(0, dt, filtered.data(), n, 1);
    XYSignals->DrawRun(0, dt, difference.data(), n, 2);
    XYSignals->EndUpdate();
}

void TframeFFTFilter::drawSpectrum()
{
    if (!drawable())
        return;
    const std::vector<float>& p = magnitudes;
    const float pMin = magnitudeLow;
    const float pMax = magnitudeHigh;
    if (chkLog->Checked()) {
        // A spectrum without a value above the floor has no upper limit of
        // its own: the floor's decade is shown.
        if (pMax > kLogFloor)
            setYRange(*XYSpectrum, std::log10(std::max(kLogFloor, pMin)), std::log10(pMax));
        else
            setYRange(*XYSpectrum, -5, 0);
    } else {
        setYRange(*XYSpectrum, 0, pMax);
    }
    if (keepSpectrumBox && !keepSpectrumBox->Checked())
        XYSpectrum->Clear();
    // Bins past the right edge cannot show: the line ends where it leaves
    // the picture, between the last bin inside and the first one outside.
    const bool log = chkLog->Checked();
    auto value = [&](std::size_t i) { return log ? std::log10(std::max(p[i], kLogFloor)) : p[i]; };
    const double xMax = XYSpectrum->XMax();
    const double inside = std::floor(std::max(xMax, 0.0) * stepsPerHz);
    const std::size_t last = inside < static_cast<double>(p.size() - 1) ? static_cast<std::size_t>(inside)
                                                                        : p.size() - 1;
    shown.resize(last + 1);
    for (std::size_t i = 1; i <= last; ++i)
        shown[i] = value(i);
    XYSpectrum->BeginUpdate(0, 0);
    XYSpectrum->MoveTo(0, 0, 0);
    XYSpectrum->DrawRun(1 / stepsPerHz, 1 / stepsPerHz, shown.data() + 1, last, 0);
    const double xLast = static_cast<double>(last) / stepsPerHz;
    if (last + 1 < p.size() && xMax > xLast) {
        const double xNext = static_cast<double>(last + 1) / stepsPerHz;
        const double yLast = last == 0 ? 0.0 : shown[last];
        XYSpectrum->LineTo(xMax, yLast + (value(last + 1) - yLast) * (xMax - xLast) / (xNext - xLast), 0);
    }
    XYSpectrum->EndUpdate();
}

void TframeFFTFilter::updownFClick(ui::TObject*, ui::TUDBtnType Button)
{
    double cutoff = 0;
    try {
        cutoff = static_cast<double>(edtLPF->Float());
    } catch (const std::exception&) {
        return;  // the edit is red already and shows why
    }
    const double step = 1.0 / steps();
    edtLPF->SetFloat(Button == ui::btNext ? cutoff + step : cutoff - step);
}

void TframeFFTFilter::chkLogClick(ui::TObject*)
{
    XYSpectrum->Clear();
    drawSpectrum();
}

void TframeFFTFilter::XYSpectrumMouseUp(ui::TObject*, ui::TMouseButton Button, ui::TShiftState, int X, int)
{
    if (Button == ui::mbLeft || Button == ui::mbRight) {
        XYSpectrum->SetXMax(Button == ui::mbLeft ? XYSpectrum->XMax() / 2 : XYSpectrum->XMax() * 2);
    } else {
        if (signal.empty())
            return;
        const double f = XYSpectrum->PixelToX(X);
        // A new cut-off filters and draws the signals as it is set.
        edtLPF->SetFloat(roundHalfUp(f * steps()) / steps());
    }
    XYSpectrum->Clear();
    drawSpectrum();
}

void TframeFFTFilter::showPosition(double X, double Y)
{
    lblXYGraphPosition->SetCaption(ui::FormatFloat("###0.00", X) + ", " + ui::FormatFloat("+0.000;-0.000", Y));
}

void TframeFFTFilter::XYSignalsCoordsChange(ui::TObject*, double X, double Y)
{
    showPosition(X, Y);
}

void TframeFFTFilter::XYSignalsCoordsValid(ui::TObject*)
{
    lblXYGraphPosition->show();
}

void TframeFFTFilter::XYSignalsCoordsInvalid(ui::TObject*)
{
    lblXYGraphPosition->hide();
}

void TframeFFTFilter::XYSpectrumCoordsChange(ui::TObject*, double X, double Y)
{
    showPosition(roundHalfUp(X * steps()) / steps(), Y);
}

void TframeFFTFilter::XYSpectrumCoordsValid(ui::TObject*)
{
    lblXYGraphPosition->show();
}

void TframeFFTFilter::XYSpectrumCoordsInvalid(ui::TObject*)
{
    lblXYGraphPosition->hide();
}

void TframeFFTFilter::FormKeyUp(ui::TObject*, int& Key, ui::TShiftState)
{
    if (Key == ui::VK_ESCAPE)
        close();
}

void TframeFFTFilter::FormResize(ui::TObject* Sender)
{
    // Each graph reports its own new size: only its picture was cleared.
    if (Sender == XYSignals)
        drawSignals();
    else if (Sender == XYSpectrum)
        drawSpectrum();
    else
        redraw();
}

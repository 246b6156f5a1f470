#ifndef TVX_FRAMES_TOLVEX_F_FFT_FILTER_H
#define TVX_FRAMES_TOLVEX_F_FFT_FILTER_H

// A signal, the same signal low- or high-pass filtered in the frequency
// domain, their difference and the signal's spectrum, so that a cut-off
// frequency can be judged before a filtered signal is trusted.

#include "components/ValueEdit.h"
#include "components/XYMultiGraph.h"
#include "platform/ui/ui_forms.h"
#include "platform/ui/ui_stdctrls.h"
#include "tvx/signals/tvx_fft_filter.h"

#include <cstdint>
#include <vector>

class TframeFFTFilter : public ui::TForm
{
public:
    explicit TframeFFTFilter(QWidget* AOwner = nullptr);

    // Throws the transform's std::runtime_error for fewer than two samples
    // or a rate of 0, before anything is drawn.
    void setSignal(const std::vector<float>& Signal, std::uint32_t SamplingRate);
    void redraw();

    void edtLPFChange(ui::TObject* Sender);
    void updownFClick(ui::TObject* Sender, ui::TUDBtnType Button);
    void chkLogClick(ui::TObject* Sender);
    void XYSpectrumMouseUp(ui::TObject* Sender, ui::TMouseButton Button, ui::TShiftState Shift, int X, int Y);
    void XYSignalsCoordsChange(ui::TObject* Sender, double X, double Y);
    void XYSignalsCoordsValid(ui::TObject* Sender);
    void XYSignalsCoordsInvalid(ui::TObject* Sender);
    void XYSpectrumCoordsChange(ui::TObject* Sender, double X, double Y);
    void XYSpectrumCoordsValid(ui::TObject* Sender);
    void XYSpectrumCoordsInvalid(ui::TObject* Sender);
    void FormKeyUp(ui::TObject* Sender, int& Key, ui::TShiftState Shift);
    void FormResize(ui::TObject* Sender);

    TXYMultiGraph* XYSignals;
    ui::TSplitter* Splitter1;
    TXYMultiGraph* XYSpectrum;
    ui::TPanel* Panel1;
    ui::TCheckBox* chkLog;
    ui::TStaticText* lblResolution;
    ui::TRadioButton* radioLowPass;
    ui::TRadioButton* radioHighPass;
    ui::TStaticText* StaticText1;
    TValueEdit* edtLPF;
    ui::TUpDown* updownF;
    ui::TStaticText* lblXYGraphPosition;
    ui::TStatusBar* statusbarHints;
    ui::TButton* btnOk;
    ui::TButton* btnCancel;

    // When set and not checked, redraw clears the spectrum first.
    ui::TCheckBox* keepSpectrumBox = nullptr;
    // Handed its transform back as `filtered` after each filtering: it then
    // keeps only the resolution.
    TVX_FFT_Filter filterFft;
    TVX_FFT_Filter spectrumFft;
    std::vector<float> signal;
    std::vector<float> filtered;
    std::uint32_t samplingRate = 0;
    double stepsPerHz = 1;

private:
    // Made once a signal: every redraw (cut-off edits, zooms, resizes)
    // reads them instead of passing over the whole signal and spectrum.
    float signalLow = 0;
    float signalHigh = 0;
    std::vector<float> magnitudes;  // spectrumFft.psd()
    float magnitudeLow = 0;
    float magnitudeHigh = 0;
    // Made at each filtering: signal minus filtered, and the range of all
    // three curves.
    std::vector<float> difference;
    float signalsLow = 0;
    float signalsHigh = 0;
    // Kept between redraws so that each one reuses the memory.
    std::vector<float> shown;

    // Transforms `signal` afresh, filters at the cut-off and transforms back
    // into `filtered`.
    void filterAt(double Cutoff);
    // The cut-off steps per hertz; never below 1.
    int steps() const { return updownF->Tag; }
    void showPosition(double X, double Y);
    // A signal is set and filtered.
    bool drawable() const;
    void drawSignals();
    void drawSpectrum();
};

#endif

// The FFT form's redraw work for what a user does with it: each interaction
// is a round trip that leaves the form as it found it, paints included, and
// runs in turns on the form
//   as it is (now_ms): a graph draws again only when its picture changed (a
//     resize redraws the graph resized, zooms and the log switch the
//     spectrum, a new cut-off the signals);
//   as it was (before_ms): the same form with its handlers wired as they
//     were, every one of them drawing both graphs (a form resize, which
//     resizes both graphs, draws each twice; a cut-off picked on the
//     spectrum too).
// The old redraw also made the difference signal again each time; the
// reference leaves that out, so it understates the old cost a little.
// Each at three signal lengths.
#include <benchmark/benchmark.h>

#include "fft_form.h"
#include "in_turns.h"

#include <QCoreApplication>

#include <chrono>
#include <cmath>
#include <cstddef>
#include <memory>
#include <vector>

namespace {

constexpr int kWidth = 900;
constexpr int kHeight = 500;
constexpr double kCutoff = 5;

// The form's handlers as they were before redraws were narrowed to the
// graph whose picture changed; its own come back when this goes.
class WiredAsBefore {
public:
    explicit WiredAsBefore(TframeFFTFilter& f)
        : f_(f),
          signalsResize_(f.XYSignals->OnResize),
          spectrumResize_(f.XYSpectrum->OnResize),
          cutoffChange_(f.edtLPF->OnChange),
          logClick_(f.chkLog->OnClick),
          spectrumUp_(f.XYSpectrum->OnMouseUp)
    {
        const auto both = [&f](ui::TObject*) { f.redraw(); };
        f.XYSignals->OnResize = both;
        f.XYSpectrum->OnResize = both;
        // The form's own filtering and signal drawing, then the spectrum:
        // the form draws it alone when told the spectrum graph has resized.
        f.edtLPF->OnChange = [&f](ui::TObject* s) {
            f.edtLPFChange(s);
            f.FormResize(f.XYSpectrum);
        };
        f.chkLog->OnClick = [&f](ui::TObject*) {
            f.XYSpectrum->Clear();
            f.redraw();
        };
        f.XYSpectrum->OnMouseUp = [&f](ui::TObject*, ui::TMouseButton b, ui::TShiftState, int x, int) {
            TXYMultiGraph& g = *f.XYSpectrum;
            if (b == ui::mbLeft || b == ui::mbRight) {
                g.SetXMax(b == ui::mbLeft ? g.XMax() / 2 : g.XMax() * 2);
            } else {
                const double steps = f.updownF->Tag;
                f.edtLPF->SetFloat(std::floor(g.PixelToX(x) * steps + 0.5) / steps);
            }
            g.Clear();
            f.redraw();
        };
    }
    ~WiredAsBefore()
    {
        f_.XYSignals->OnResize = signalsResize_;
        f_.XYSpectrum->OnResize = spectrumResize_;
        f_.edtLPF->OnChange = cutoffChange_;
        f_.chkLog->OnClick = logClick_;
        f_.XYSpectrum->OnMouseUp = spectrumUp_;
    }
    WiredAsBefore(const WiredAsBefore&) = delete;
    WiredAsBefore& operator=(const WiredAsBefore&) = delete;

private:
    TframeFFTFilter& f_;
    ui::TNotifyEvent signalsResize_;
    ui::TNotifyEvent spectrumResize_;
    ui::TNotifyEvent cutoffChange_;
    ui::TNotifyEvent logClick_;
    ui::TMouseEvent spectrumUp_;
};

// The shared form on a signal of n samples, filtered at kCutoff and drawn,
// at its size, linear, showing the spectrum to 20 Hz.
TframeFFTFilter& formOn(std::size_t n)
{
    TframeFFTFilter& f = fftBenchForm();
    showLaidOut(f, kWidth, kHeight);
    f.chkLog->SetChecked(false);
    f.XYSpectrum->SetXMax(20);
    f.edtLPF->setText(QString::number(kCutoff));
    f.setSignal(fftBenchSum(n), kFftRate);
    f.redraw();
    QCoreApplication::processEvents();
    return f;
}

void clickSpectrum(TframeFFTFilter& f, ui::TMouseButton button, double hertz)
{
    f.XYSpectrum->OnMouseUp(f.XYSpectrum, button, 0, f.XYSpectrum->XToPixel(hertz), f.XYSpectrum->height() / 2);
}

// The window dragged a little smaller and back.
void resize(TframeFFTFilter& f)
{
    showLaidOut(f, kWidth - 40, kHeight - 30);
    showLaidOut(f, kWidth, kHeight);
}

// Left click zooms in, right click out.
void zoom(TframeFFTFilter& f)
{
    clickSpectrum(f, ui::mbLeft, 5);
    clickSpectrum(f, ui::mbRight, 5);
}

void logScale(TframeFFTFilter& f)
{
    f.chkLog->click();
    f.chkLog->click();
}

// The up/down buttons beside the cut-off.
void cutoffStep(TframeFFTFilter& f)
{
    f.updownF->OnClick(f.updownF, ui::btNext);
    f.updownF->OnClick(f.updownF, ui::btPrev);
}

// A middle click sets the cut-off where it falls on the spectrum.
void cutoffPick(TframeFFTFilter& f)
{
    clickSpectrum(f, ui::mbMiddle, kCutoff + 1);
    clickSpectrum(f, ui::mbMiddle, kCutoff);
}

// The interaction on the form as it is against the form as it was.
void BM_Redraw(benchmark::State& state, void (*interaction)(TframeFFTFilter&))
{
    const auto n = static_cast<std::size_t>(state.range(0));
    TframeFFTFilter& f = formOn(n);
    const auto timed = [&f, interaction](bool asBefore) {
        const std::unique_ptr<WiredAsBefore> wiring = asBefore ? std::make_unique<WiredAsBefore>(f) : nullptr;
        const auto start = std::chrono::steady_clock::now();
        interaction(f);
        QCoreApplication::processEvents();
        return ms_since(start);
    };
    in_turns(state, {"now_ms", "before_ms", "now_to_before"}, [&] { return timed(false); }, [&] { return timed(true); });
    // Every round trip must end where it began, or the turns differ; a
    // cut-off picked by pixel comes back to within a pixel's hertz.
    if (f.filtered.size() != n || f.width() != kWidth || f.XYSpectrum->XMax() != 20 || f.chkLog->Checked() ||
        std::abs(static_cast<double>(f.edtLPF->Float()) - kCutoff) > 0.1)
        state.SkipWithError("the interaction did not come back to the form it started from");
}

void sizes(benchmark::internal::Benchmark* b)
{
    b->Arg(30000)->Arg(100000)->Arg(300000)->UseManualTime()->Iterations(40)->Unit(benchmark::kMillisecond);
}

BENCHMARK_CAPTURE(BM_Redraw, resize, resize)->Apply(sizes);
BENCHMARK_CAPTURE(BM_Redraw, zoom, zoom)->Apply(sizes);
BENCHMARK_CAPTURE(BM_Redraw, log_scale, logScale)->Apply(sizes);
BENCHMARK_CAPTURE(BM_Redraw, cutoff_step, cutoffStep)->Apply(sizes);
BENCHMARK_CAPTURE(BM_Redraw, cutoff_pick, cutoffPick)->Apply(sizes);

}  // namespace

BENCHMARK_MAIN();

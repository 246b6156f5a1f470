/*
 * Drives the FFT and filter form through its public widgets and fields, and checks what the form
 * shows and computes. The checks cover its captions, the resolution and cut-off step it takes from
 * the padded signal length, and the scaled spectrum against a direct DFT sum. They also cover the
 * low and high pass split, bad cut-off text, mouse clicks on the spectrum, and that pictures drawn
 * step by step equal a full redraw. sines builds the test signals, dftMagnitude is the reference
 * spectrum, and topmost reads where a graph's line lies in its rendered image. The spectrum,
 * filtered signal and axis limits all follow from setSignal, so most tests call it before redraw
 * or any check.
 */
#include "frames/tolvex_f_fft_filter.h"

#include "support/ui/ui_harness.h"

#include <gtest/gtest.h>

#include <QTest>
#include <QTimer>

#include <cmath>
#include <complex>
#include <functional>
#include <utility>
#include <set>
#include <string>
#include <vector>

namespace fft_filter_test {

namespace {

using ui_test::PixelAt;

// One sine component: its frequency in hertz and its peak amplitude.
struct Sine
{
    double hz;
    double amplitude;
};

// Samples n points at the given rate of the sum of parts, each amplitude·sin(2π·hz·i/rate), summed
// in double and narrowed to float per sample; for n = 1024 at 256 Hz a 5 Hz part repeats every
// 51.2 samples.
std::vector<float> sines(std::size_t n, unsigned rate, const std::vector<Sine>& parts)
{
    std::vector<float> s(n);
    for (std::size_t i = 0; i < n; ++i) {
        double v = 0;
        for (const Sine& p : parts)
            v += p.amplitude * std::sin(2 * M_PI * p.hz * static_cast<double>(i) / rate);
        s[i] = static_cast<float>(v);
    }
    return s;
}

// |X_k| * 2 / N of the signal padded with zeros to N and windowed by w, by
// the plain sum: the scaled magnitude spectrum the form shows.
double dftMagnitude(const std::vector<float>& s, std::size_t N, std::size_t k, bool triangular)
{
    std::complex<double> sum = 0;
    const double h = static_cast<double>(N) / 2;
    for (std::size_t i = 0; i < s.size(); ++i) {
        // Triangular weight over the padded length N, not over s.size(): 0 at i = 0 and 1 at i =
        // N/2; for 1000 samples in N = 1024 the last sample, i = 999, weighs 1 - 487/512 = 25/512.
        const double w = triangular ? 1 - std::fabs((static_cast<double>(i) - h) / h) : 1;
        // k·i is reduced mod N before the angle is formed, so the angle stays below 2π and keeps
        // its precision; samples past s.size() are the zero padding and add nothing to the sum.
        sum += s[i] * w * std::polar(1.0, -2 * M_PI * static_cast<double>(k * i % N) / static_cast<double>(N));
    }
    // Doubled and divided by N so that a sine on a bin reads as its amplitude: an unwindowed
    // amplitude-1 sine gives |X_k| = N/2, and 2·(N/2)/N = 1.
    return std::abs(sum) * 2 / static_cast<double>(N);
}

// The topmost pixel of a column in the graph's colour; -1 when none.
int topmost(TXYMultiGraph& g, int x, ui::TColor colour)
{
    // Converted to RGB32 so PixelAt compares in one pixel format; the scan starts at row 0, the
    // top, so the first hit is the line's highest point in that column.
    const QImage image = g.Graphic().Image().convertToFormat(QImage::Format_RGB32);
    for (int y = 0; y < image.height(); ++y)
        if (PixelAt(image, x, y) == colour)
            return y;
    return -1;
}

TEST(FFTFilterForm, StartsWithItsCaptionsHintsAndGraphs)
{
    TframeFFTFilter form;
    EXPECT_EQ(form.windowTitle().toStdString(), "FFT and Filter");
    EXPECT_GE(form.minimumWidth(), 474);
    EXPECT_TRUE(form.windowFlags() & Qt::Tool);
    EXPECT_EQ(form.lblResolution->Caption(), "Res.: 1/4 Hz");
    EXPECT_EQ(form.radioLowPass->text().toStdString(), "LP");
    EXPECT_TRUE(form.radioLowPass->Checked());
    EXPECT_EQ(form.radioHighPass->text().toStdString(), "HP");
    EXPECT_EQ(form.chkLog->text().toStdString(), "Log scale");
    EXPECT_EQ(form.StaticText1->Caption(), "[Hz]:");
    EXPECT_EQ(form.edtLPF->Text(), "0");
    EXPECT_EQ(form.edtLPF->Format(), "0.000");
    EXPECT_EQ(form.updownF->Tag, 1);
    EXPECT_EQ(ui::LongHintOf(form.XYSignals), "Original and filtered signal");
    EXPECT_EQ(ui::LongHintOf(form.XYSpectrum), "Click: Left..zoom in, Right..zoom out, Middle..set filter");
    EXPECT_EQ(ui::LongHintOf(form.radioLowPass), "Low Pass Filter");
    EXPECT_EQ(ui::LongHintOf(form.radioHighPass), "High Pass Filter");
    EXPECT_EQ(ui::LongHintOf(form.edtLPF), "Cutoff frequency");
    // The position read-out and the Ok and Cancel buttons start hidden; the read-out is shown only
    // between the Valid and Invalid coordinate callbacks.
    EXPECT_TRUE(form.lblXYGraphPosition->isHidden());
    EXPECT_TRUE(form.btnOk->isHidden());
    EXPECT_TRUE(form.btnCancel->isHidden());
    // Three signal graphs: the original, the filtered signal and, as the reduction test draws
    // them, their difference.
    ASSERT_EQ(form.XYSignals->GetNGraphs(), 3);
    EXPECT_EQ(form.XYSignals->GetLineColor(0), 0xFF0000);
    EXPECT_EQ(form.XYSignals->GetLineColor(1), 0x008000);
    EXPECT_EQ(form.XYSignals->GetLineColor(2), 0x0000FF);
    EXPECT_EQ(form.XYSpectrum->GetLineColor(0), 0xFF0000);
    EXPECT_EQ(form.XYSpectrum->XMin(), 0);
    EXPECT_EQ(form.XYSpectrum->XMax(), 20);
}

TEST(FFTFilterForm, ResolutionAndCutOffStepsFollowThePaddedLength)
{
    struct Case
    {
        std::size_t samples;
        unsigned rate;
        std::string label;
        int tag;
        std::string up;  // the cut-off after one step up from 0
    };
    // The bin width is the rate over the padded length: 1000 samples at 512 Hz pad to 1024, which
    // is 2 s, so the bins are 1/2 Hz, Tag is 2 steps per hertz and one step up reads 0.500.
    const Case cases[] = {
        {1000, 512, "Res.: 1/2 Hz", 2, "0.500"},
        {512, 512, "Res.: 1 Hz", 1, "1.000"},
        {2048, 512, "Res.: 1/4 Hz", 4, "0.250"},
        // Under a second: half a step a hertz still steps by a whole hertz.
        {200, 512, "Res.: 1/0.5 Hz", 1, "1.000"},
    };
    for (const Case& c : cases) {
        TframeFFTFilter form;
        form.setSignal(sines(c.samples, c.rate, {{10, 1}}), c.rate);
        EXPECT_EQ(form.lblResolution->Caption(), c.label) << c.samples;
        EXPECT_EQ(form.updownF->Tag, c.tag) << c.samples;
        EXPECT_TRUE(form.btnOk->isEnabled());
        // The signal graph's x axis spans the unpadded duration, samples/rate, such as 1000/512 s.
        EXPECT_EQ(form.XYSignals->XMax(), static_cast<double>(c.samples) / c.rate);
        // One click on the up button moves the cut-off from 0 by 1/Tag Hz, and the down click
        // returns it to 0.000.
        QTest::mouseClick(form.updownF->UpButton(), Qt::LeftButton);
        EXPECT_EQ(form.edtLPF->Text(), c.up) << c.samples;
        QTest::mouseClick(form.updownF->DownButton(), Qt::LeftButton);
        EXPECT_EQ(form.edtLPF->Text(), "0.000") << c.samples;
    }
}

TEST(FFTFilterForm, SpectrumPeaksAtTheSignalsFrequencies)
{
    // 1024 samples at 256 Hz: no padding, bins of 0.25 Hz, 5 and 12 Hz on bins.
    const unsigned rate = 256;
    const std::vector<float> s = sines(1024, rate, {{5, 2}, {12, 1}});
    TframeFFTFilter form;
    form.XYSpectrum->resize(402, 152);
    form.setSignal(s, rate);
    form.redraw();
    // psd() gives the scaled magnitude per bin as dftMagnitude defines it; bins 20 and 48 are 5
    // and 12 Hz, and bins 8 and 70 (2 and 17.5 Hz) hold no sine, so they check the empty bins.
    const std::vector<float> p = form.spectrumFft.psd();
    for (std::size_t k : {std::size_t{8}, std::size_t{20}, std::size_t{48}, std::size_t{70}})
        EXPECT_NEAR(p[k], dftMagnitude(s, 1024, k, false), 1e-3) << k;
    EXPECT_NEAR(p[20], 2, 1e-3);
    EXPECT_NEAR(p[48], 1, 1e-3);
    // The y axis is fitted to the largest bin, 2, with its floor at 0.
    EXPECT_NEAR(form.XYSpectrum->YMax(), 2, 1e-3);
    EXPECT_EQ(form.XYSpectrum->YMin(), 0);

    TXYMultiGraph& g = *form.XYSpectrum;
    // The line colour the form gives spectrum graph 0; the line's top must sit at the peak heights
    // at 5 and 12 Hz, and on the zero line at 8.5 Hz, between the peaks.
    const ui::TColor blue = 0xFF0000;
    EXPECT_NEAR(topmost(g, g.XToPixel(5), blue), g.YToPixel(2), 1);
    EXPECT_NEAR(topmost(g, g.XToPixel(12), blue), g.YToPixel(1), 1);
    EXPECT_NEAR(topmost(g, g.XToPixel(8.5), blue), g.YToPixel(0), 1);
}

TEST(FFTFilterForm, TheSpectrumLineLeavesThePictureAtItsRightEdge)
{
    // 1 Hz bins; a 3 Hz sine peaks at bin 3 while bin 2 is empty. At 0 ... 2.5 Hz
    // the line towards the peak crosses the edge half way up.
    TframeFFTFilter form;
    TXYMultiGraph& g = *form.XYSpectrum;
    g.resize(402, 152);
    g.SetXMax(2.5);
    form.setSignal(sines(512, 512, {{3, 1}}), 512);
    form.redraw();
    ASSERT_NEAR(g.YMax(), 1, 1e-3);
    // Straight-line interpolation between bin 2 (0) and bin 3 (1) gives 0.5 at 2.5 Hz, so the line
    // is drawn up to the edge rather than stopping at the last bin inside it; at 1.5 Hz both
    // neighbouring bins are empty.
    EXPECT_NEAR(topmost(g, g.XToPixel(2.5), 0xFF0000), g.YToPixel(0.5), 1);
    EXPECT_NEAR(topmost(g, g.XToPixel(1.5), 0xFF0000), g.YToPixel(0), 1);
}

TEST(FFTFilterForm, APaddedSignalsSpectrumIsTriangularWindowedAndItsFilterIsNot)
{
    const unsigned rate = 512;
    const std::vector<float> s = sines(1000, rate, {{32, 1}, {3, 0.5}});
    TframeFFTFilter form;
    form.setSignal(s, rate);
    const std::vector<float> p = form.spectrumFft.psd();
    // 1000 samples pad to 1024, giving 1024/2 + 1 = 513 bins from 0 to 256 Hz; at 0.5 Hz per bin,
    // 3 Hz is bin 6 and 32 Hz is bin 64, while 40, 65 and 200 check the leakage and the empty
    // bins.
    ASSERT_EQ(p.size(), 513u);
    for (std::size_t k : {std::size_t{6}, std::size_t{40}, std::size_t{64}, std::size_t{65}, std::size_t{200}})
        EXPECT_NEAR(p[k], dftMagnitude(s, 1024, k, true), 2e-3) << k;
    // The filter transform pads without a window: its inverse gives the signal back.
    form.radioHighPass->SetChecked(true);
    // A high pass at -1 Hz passes every bin, so the filtered signal must come back equal to the
    // input; a window on the filter transform would scale its samples and fail this.
    form.edtLPF->SetText("-1");
    // filtered holds the 1000 original samples, not the 1024 padded ones.
    ASSERT_EQ(form.filtered.size(), s.size());
    for (std::size_t i = 0; i < s.size(); i += 37)
        EXPECT_NEAR(form.filtered[i], s[i], 1e-4) << i;
}

TEST(FFTFilterForm, LowAndHighPassSplitTheSignalAtTheSameCutOff)
{
    const unsigned rate = 256;
    const std::vector<float> low = sines(1024, rate, {{5, 2}});
    const std::vector<float> high = sines(1024, rate, {{40, 1}});
    std::vector<float> s(low.size());
    for (std::size_t i = 0; i < s.size(); ++i)
        s[i] = low[i] + high[i];
    TframeFFTFilter form;
    form.setSignal(s, rate);
    // 5 Hz and 40 Hz lie on either side of 20 and each sits on a 0.25 Hz bin, so low pass returns
    // the 5 Hz part and high pass the 40 Hz part, each within 1e-3.
    form.edtLPF->SetText("20");
    auto expectNear = [](const std::vector<float>& a, const std::vector<float>& b, const char* what) {
        ASSERT_EQ(a.size(), b.size()) << what;
        for (std::size_t i = 0; i < a.size(); ++i)
            ASSERT_NEAR(a[i], b[i], 1e-3) << what << " at " << i;
    };
    expectNear(form.filtered, low, "low pass");
    form.radioHighPass->SetChecked(true);
    // Switching to high pass keeps the cut-off text and filters again with it.
    EXPECT_EQ(form.edtLPF->Text(), "20");
    expectNear(form.filtered, high, "high pass");
}

TEST(FFTFilterForm, ABadCutOffTurnsTheEditRedAndKeepsTheFilter)
{
    const std::vector<float> s = sines(1024, 256, {{5, 2}, {40, 1}});
    TframeFFTFilter form;
    form.setSignal(s, 256);
    form.edtLPF->SetText("20");
    const std::vector<float> before = form.filtered;
    QTest::keyClicks(form.edtLPF, "abc");  // appended: "20abc"
    EXPECT_EQ(form.edtLPF->palette().color(QPalette::Base), QColor(Qt::red));
    EXPECT_FALSE(form.btnOk->isEnabled());
    // An unparsable cut-off leaves the last filtered signal as it was and keeps Ok disabled until
    // a valid value arrives.
    EXPECT_EQ(form.filtered, before);
    form.edtLPF->SetText("50");
    EXPECT_NE(form.edtLPF->palette().color(QPalette::Base), QColor(Qt::red));
    EXPECT_TRUE(form.btnOk->isEnabled());
    EXPECT_NE(form.filtered, before);
    // An empty text waits for more typing and changes nothing.
    const std::vector<float> at50 = form.filtered;
    form.edtLPF->SetText("");
    EXPECT_EQ(form.filtered, at50);
}

TEST(FFTFilterForm, SpectrumClicksZoomAndSetTheCutOff)
{
    TframeFFTFilter form;
    // Shown at a fixed size with events processed, so the spectrum graph has real pixel dimensions
    // for the mouse positions below.
    form.resize(600, 460);
    form.show();
    ui_test::ProcessEvents();
    form.setSignal(sines(2048, 512, {{3, 1}}), 512);
    form.redraw();
    // 2048 samples at 512 Hz are 4 s long, which gives quarter-hertz steps.
    ASSERT_EQ(form.updownF->Tag, 4);
    TXYMultiGraph* g = form.XYSpectrum;
    const QPoint middle(g->width() / 2, g->height() / 2);
    QTest::mouseClick(g, Qt::LeftButton, {}, middle);
    QTest::mouseClick(g, Qt::LeftButton, {}, middle);
    // Each left click halves the x range from its default 0 to 20, going 20 → 10 → 5; a right
    // click doubles it back to 10.
    EXPECT_EQ(g->XMax(), 5);
    QTest::mouseClick(g, Qt::RightButton, {}, middle);
    EXPECT_EQ(g->XMax(), 10);

    // The pixel nearest 3.26 Hz, rounded to the quarter-hertz step.
    int best = 0;
    for (int x = 0; x < g->width(); ++x)
        if (std::fabs(g->PixelToX(x) - 3.26) < std::fabs(g->PixelToX(best) - 3.26))
            best = x;
    // The click must land within 0.02 Hz of 3.26, or the rounding below could pick a different
    // quarter step.
    ASSERT_NEAR(g->PixelToX(best), 3.26, 0.02);
    const std::vector<float> before = form.filtered;
    QTest::mouseClick(g, Qt::MiddleButton, {}, QPoint(best, middle.y()));
    // 3.26 rounds to the nearest multiple of the 0.25 step, which is 3.25.
    EXPECT_EQ(form.edtLPF->Text(), "3.250");
    EXPECT_NE(form.filtered, before);  // the 3 Hz sine passes the low pass now

    // The read-out over the spectrum is rounded to the same step.
    form.XYSpectrumCoordsValid(g);
    EXPECT_FALSE(form.lblXYGraphPosition->isHidden());
    form.XYSpectrumCoordsChange(g, 3.26, 0.5);
    EXPECT_EQ(form.lblXYGraphPosition->Caption(), "3.25, +0.500");
    // Over the signals graph, x shows two decimals (1.234 → 1.23) and is not snapped to the
    // frequency step; y is signed with three decimals.
    form.XYSignalsCoordsChange(form.XYSignals, 1.234, -0.5);
    EXPECT_EQ(form.lblXYGraphPosition->Caption(), "1.23, -0.500");
    form.XYSpectrumCoordsInvalid(g);
    EXPECT_TRUE(form.lblXYGraphPosition->isHidden());
}

TEST(FFTFilterForm, ResizesZoomsAndCutOffClicksLeaveThePicturesAFullRedrawGives)
{
    TframeFFTFilter form;
    form.resize(600, 460);
    form.show();
    ui_test::ProcessEvents();
    form.setSignal(sines(4096, 512, {{3, 1}, {40, 0.3}}), 512);
    form.redraw();
    TXYMultiGraph* g = form.XYSpectrum;
    // Both graphs' images in one pixel format, so the picture left by an update can be compared
    // with the one from redraw().
    const auto pictures = [&] {
        return std::pair{form.XYSignals->Graphic().Image().convertToFormat(QImage::Format_RGB32),
                         g->Graphic().Image().convertToFormat(QImage::Format_RGB32)};
    };
    const std::string cutoff = form.edtLPF->Text();
    // Each step changes the size, zoom, cut-off or scale, which may redraw only part of a picture;
    // after each, the picture as left must equal a full redraw.
    const std::vector<std::pair<const char*, std::function<void()>>> steps{
        {"wider form", [&] { form.resize(700, 500); }},
        {"zoom in", [&] { QTest::mouseClick(g, Qt::LeftButton, {}, QPoint(g->width() / 2, 5)); }},
        {"cut-off click", [&] { QTest::mouseClick(g, Qt::MiddleButton, {}, QPoint(g->width() / 3, 5)); }},
        {"log scale", [&] { QTest::mouseClick(form.chkLog, Qt::LeftButton); }},
        {"narrower form", [&] { form.resize(500, 400); }},
        {"zoom out", [&] { QTest::mouseClick(g, Qt::RightButton, {}, QPoint(g->width() / 2, 5)); }},
    };
    for (const auto& [what, step] : steps) {
        SCOPED_TRACE(what);
        step();
        ui_test::ProcessEvents();
        const auto drawn = pictures();
        form.redraw();
        const auto full = pictures();
        EXPECT_EQ(drawn.first, full.first);
        EXPECT_EQ(drawn.second, full.second);
    }
    EXPECT_NE(form.edtLPF->Text(), cutoff);  // the cut-off click took
}

TEST(FFTFilterForm, LogScaleFloorsSmallValuesAtMinusFive)
{
    TframeFFTFilter form;
    form.XYSpectrum->resize(402, 152);
    form.setSignal(sines(1024, 256, {{5, 1}}), 256);
    form.chkLog->SetChecked(true);
    TXYMultiGraph& g = *form.XYSpectrum;
    EXPECT_NEAR(g.YMax(), 0, 1e-3);  // log10 of the 5 Hz peak of 1
    EXPECT_EQ(g.YMin(), -5);         // the empty bins lie below the floor
    // The empty bin at 10 Hz is drawn on the -5 floor, so the line's top there is exactly the
    // bottom of the axis.
    EXPECT_EQ(topmost(g, g.XToPixel(10), 0xFF0000), g.YToPixel(-5));
    EXPECT_NEAR(topmost(g, g.XToPixel(5), 0xFF0000), g.YToPixel(0), 1);

    // A silent signal has no upper limit of its own: -5 ... 0.
    TframeFFTFilter silent;
    silent.chkLog->SetChecked(true);
    silent.setSignal(std::vector<float>(512, 0.0f), 512);
    silent.redraw();
    EXPECT_EQ(silent.XYSpectrum->YMin(), -5);
    EXPECT_EQ(silent.XYSpectrum->YMax(), 0);
}

TEST(FFTFilterForm, YLimitsNeverTurnOverWhileTheyAreSet)
{
    TframeFFTFilter form;
    std::vector<std::string> turned;
    // Records every moment, during any y scale change, at which the lower limit stands above the
    // upper one.
    form.XYSignals->OnYScaleChange = [&](ui::TObject*) {
        if (form.XYSignals->YMin() > form.XYSignals->YMax())
            turned.push_back(std::to_string(form.XYSignals->YMin()) + ">" +
                             std::to_string(form.XYSignals->YMax()));
    };
    // Offsets of +100, then -100, then 50 move the whole range past its old limits, so whichever
    // limit is set first could for a moment cross the other.
    for (float offset : {100.0f, -100.0f, 50.0f}) {
        std::vector<float> s = sines(512, 512, {{4, 1}});
        for (float& v : s)
            v += offset;
        form.setSignal(s, 512);  // the signal's own range, up and down by far
        // The y range is the signal's own, offset ±1 for the unit sine, within 0.05.
        EXPECT_NEAR(form.XYSignals->YMin(), offset - 1, 0.05);
        EXPECT_NEAR(form.XYSignals->YMax(), offset + 1, 0.05);
    }
    EXPECT_EQ(turned, std::vector<std::string>{});
}

TEST(FFTFilterForm, RefusesTooShortASignalAndStaysAsItWas)
{
    TframeFFTFilter form;
    // Empty input, a single sample and a zero rate each throw, and none of them changes the form.
    for (const std::vector<float>& s : {std::vector<float>{}, std::vector<float>{1.0f}})
        EXPECT_THROW(form.setSignal(s, 512), std::runtime_error);
    EXPECT_THROW(form.setSignal({1, 2, 3}, 0), std::runtime_error);
    EXPECT_TRUE(form.signal.empty());
    form.redraw();  // nothing to draw, nothing thrown
    // The label keeps its initial text, which shows no signal was taken.
    EXPECT_EQ(form.lblResolution->Caption(), "Res.: 1/4 Hz");
}

TEST(FFTFilterForm, SignalGraphsThroughTheReductionLookAsEveryPointDrawn)
{
    const unsigned rate = 512;
    // 20000 samples, far more than the graph has pixels, so the form draws a reduced set of
    // points; every 97th sample is raised by 2, making spikes one sample wide.
    std::vector<float> s = sines(20000, rate, {{2, 3}, {60, 1}});
    for (std::size_t i = 0; i < s.size(); i += 97)
        s[i] += 2;  // spikes that a reduction must keep
    TframeFFTFilter form;
    form.XYSignals->resize(302, 122);
    form.setSignal(s, rate);
    form.edtLPF->SetText("10");
    TXYMultiGraph& shown = *form.XYSignals;

    // A second graph drawn with every point and given the shown graph's size, colours and limits;
    // its width and height are set 2 more than the shown image, so the image sizes match as
    // asserted below.
    TXYMultiGraph every;
    every.SetWidth(shown.ImageWidth() + 2);
    every.SetHeight(shown.ImageHeight() + 2);
    every.SetNGraphs(3);
    for (int id = 0; id < 3; ++id)
        every.SetLineColor(shown.GetLineColor(id), id);
    every.SetXMin(shown.XMin());
    every.SetXMax(shown.XMax());
    every.SetYMin(shown.YMin());
    every.SetYMax(shown.YMax());
    every.Clear();
    every.BeginUpdate(0, 0);
    std::set<std::string> ends;
    for (int id = 0; id < 3; ++id) {
        for (std::size_t i = 0; i < s.size(); ++i) {
            // Graph 0 is the signal, graph 1 the filtered signal and graph 2 their difference, in
            // the shown graph's colours.
            const float v = id == 0 ? s[i] : id == 1 ? form.filtered[i] : s[i] - form.filtered[i];
            const double x = static_cast<double>(i) / rate;
            if (i == 0)
                every.MoveTo(x, v, id);
            else
                every.LineTo(x, v, id);
            // The pixel of each line's last point is collected, since only there may the two
            // pictures differ.
            if (i + 1 == s.size())
                ends.insert(std::to_string(every.XToPixel(x)) + "," + std::to_string(every.YToPixel(v)));
        }
    }
    every.EndUpdate();
    const QImage a = shown.Graphic().Image().convertToFormat(QImage::Format_RGB32);
    const QImage b = every.Graphic().Image().convertToFormat(QImage::Format_RGB32);
    ASSERT_EQ(a.size(), b.size());
    int coloured = 0;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x) {
            coloured += PixelAt(a, x, y) != ui::clWhite;
            // Any other differing pixel means the reduction dropped something a full draw shows,
            // such as a spike.
            if (a.pixel(x, y) != b.pixel(x, y)) {
                EXPECT_TRUE(ends.count(std::to_string(x) + "," + std::to_string(y))) << x << "," << y;
            }
        }
    // More coloured pixels than one row's width, so the comparison did not pass on an empty
    // picture.
    EXPECT_GT(coloured, a.width());
}

TEST(FFTFilterForm, EscapeClosesTheModalForm)
{
    TframeFFTFilter form;
    form.setSignal(sines(512, 512, {{4, 1}}), 512);
    // Queued with delay 0, so it runs once the event loop started by ShowModal is processing
    // events.
    QTimer::singleShot(0, &form, [&form] { QTest::keyClick(&form, Qt::Key_Escape); });
    // Escape closes the form with the cancel result and hides it.
    EXPECT_EQ(form.ShowModal(), ui::mrCancel);
    EXPECT_FALSE(form.isVisible());
}

}  // namespace

}  // namespace fft_filter_test

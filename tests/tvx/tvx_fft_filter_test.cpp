/*
 * Tests a real FFT filter and the spectra built from it. fft pads data whose length is not a power
 * of two up to the next one and holds packed coefficients: index 0 is the DC term, index 1 the
 * Nyquist term, and from index 2 on come the real and imaginary parts of bin i/2. The filters,
 * convolve and psd work on these, and ifft trims the result back to the input length. TVX_Spectrum
 * sums magnitude spectra with a count and averages them, and TVX_PSD keys spectra by channel for
 * its text table and payload. Errors are thrown with the function's signature as their text, which
 * the tests compare exactly.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <stdexcept>

#include "support/payload_fixture.h"
#include "support/thrown.h"
#include "tvx/signals/tvx_fft_filter.h"
#include "tvx/objects/tvx_marshal_demarshal.h"
#include "tvx/objects/tvx_object_factory.h"
#include "tvx/signals/tvx_spectrum.h"

namespace tvx_fft_filter_test {

namespace {

// Gives dc plus amplitude times sin(2π·hz·i/rate), that is, hz cycles per rate samples.
std::vector<float> sine(size_t n, double rate, double hz, double amplitude, double dc = 0)
{
    std::vector<float> v(n);
    for (size_t i = 0; i < n; ++i)
        v[i] = static_cast<float>(dc + amplitude * std::sin(2 * M_PI * hz * i / rate));
    return v;
}

TEST(FftFilter, ExtensionResolutionAndRoundTrip)
{
    TVX_FFT_Filter f;
    // 1000 samples are padded to 1024, so the resolution is 500/1024 ≈ 0.488 Hz, there are 1024/2
    // + 1 = 513 bins, and Nyquist is 500/2 = 250 Hz.
    const auto data = sine(1000, 500, 20, 3, 1);
    f.fft(data, 500, 0.0f, 0, 0);
    EXPECT_EQ(f.coefficients().size(), 1024u);
    EXPECT_FLOAT_EQ(f.resolution(), 500.0f / 1024);
    EXPECT_EQ(f.bin_count(), 513u);
    EXPECT_FLOAT_EQ(f.nyquist(), 250.0f);
    // The inverse comes back at the original 1000 samples, with the padding cut off.
    const auto back = f.ifft();
    ASSERT_EQ(back.size(), 1000u);
    for (size_t i = 0; i < back.size(); ++i)
        EXPECT_NEAR(back[i], data[i], 1e-4) << i;

    // A sinusoid on bin k shows its amplitude there; DC is twice the mean.
    TVX_FFT_Filter g;
    // At 1024 samples and 1024 Hz each bin is 1 Hz wide, so 64 Hz falls exactly on bin 64 and
    // shows its amplitude 2.5 there, while the offset 1 shows as 2 at DC.
    g.fft(sine(1024, 1024, 64, 2.5, 1.0), 1024, 0.0f, 0, 0);
    const auto p = g.psd();
    EXPECT_NEAR(p[64], 2.5f, 1e-4);
    EXPECT_NEAR(p[0], 2.0f, 1e-4);
}

TEST(FftFilter, FillWindowOnlyWhenExtended)
{
    const std::vector<float> ones1000(1000, 1.0f), ones512(512, 1.0f);
    TVX_FFT_Filter a, b, c;
    // The fifth argument's window is applied only when the data had to be padded, the fourth in
    // every case; over 1024 values the triangle is 0 at the start and 1 at index 512.
    a.fft(ones1000, 100, 1.0f, 0, 1);  // triangle over all 1024 values
    b.fft(ones512, 100, 1.0f, 0, 1);   // not extended: no window
    c.fft(ones512, 100, 1.0f, 1, 0);   // asked-for window
    EXPECT_NEAR(a.ifft()[0], 0.0f, 1e-5);
    EXPECT_NEAR(a.ifft()[512], 1.0f, 1e-4);
    // 512 is already a power of two, so the fill window is skipped and the ones come back
    // unchanged.
    EXPECT_NEAR(b.ifft()[0], 1.0f, 1e-4);
    EXPECT_NEAR(c.ifft()[0], 0.0f, 1e-5);
}

TEST(FftFilter, Windows)
{
    // Eight ones, not extended: ifft gives back the window itself.  h = 4,
    // x = (i - 4) / 4.
    struct Case {
        TVX_FFT_Filter::Window code;
        std::vector<float> factors;
    };
    // Worked at i = 1, where x = -0.75: the triangle gives 1 - 0.75 = 0.25, the cosine window
    // gives (1 - cos(π/4)) / 2 ≈ 0.1464, and the parabola gives 1 - 0.5625 = 0.4375.
    const Case cases[] = {
        {1, {0, 0.25f, 0.5f, 0.75f, 1, 0.75f, 0.5f, 0.25f}},              // 1 - |x|
        {2, {0, 0.1464466f, 0.5f, 0.8535534f, 1, 0.8535534f, 0.5f, 0.1464466f}},  // (1 - cos) / 2
        {3, {0, 0.4375f, 0.75f, 0.9375f, 1, 0.9375f, 0.75f, 0.4375f}},    // 1 - x^2
        {7, {1, 1, 1, 1, 1, 1, 1, 1}},                                    // unknown: unchanged
    };
    for (const Case& c : cases) {
        TVX_FFT_Filter f;
        f.fft(std::vector<float>(8, 1.0f), 8, 0.0f, c.code, 0);
        const auto back = f.ifft();
        ASSERT_EQ(back.size(), 8u);
        for (size_t i = 0; i < 8; ++i)
            EXPECT_NEAR(back[i], c.factors[i], 1e-5) << "window " << c.code << " at " << i;
    }
}

TEST(FftFilter, AFailedFftKeepsWhatWasHeld)
{
    // Four samples at 4 Hz give a resolution of 1, the value the failed calls must leave in place.
    TVX_FFT_Filter f;
    f.fft({1, 2, 3, 4}, 4, 0.0f, 0, 0);
    const auto held = f.coefficients();
    // Too few samples and a zero rate both throw before anything held is changed.
    EXPECT_THROW(f.fft({5}, 4, 0.0f, 0, 0), std::runtime_error);
    EXPECT_THROW(f.fft({5, 6}, 0, 0.0f, 0, 0), std::runtime_error);
    EXPECT_EQ(f.coefficients(), held);
    EXPECT_EQ(f.resolution(), 1.0f);
    EXPECT_EQ(f.ifft().size(), 4u);
}

TEST(FftFilter, Gains)
{
    // bins: resolution 1 Hz, Nyquist 512 Hz
    struct Case {
        const char* what;
        std::function<void(TVX_FFT_Filter&)> filter;
        std::vector<std::pair<size_t, float>> gains;  // bin -> expected gain
    };
    // The tapered case expects gains falling in equal steps from 1 at bin 6 to the floor 0.2 at
    // bin 14: 0.6 at the cut-off 10 and 0.4 at bin 12. With width 0 the floor 0.5 plays no part
    // and the cut-off bin itself gets 0. high_pass zeroes bins at and below its cut-off, so -1
    // keeps DC. notch (0, 5) zeroes bins 3 and 5 but keeps 0 and 6, while a lower end of -1 takes
    // DC as well.
    const Case cases[] = {
        {"hard low pass", [](TVX_FFT_Filter& f) { f.low_pass(10, 0, 0.5f); }, {{9, 1}, {10, 0}, {0, 1}}},
        {"tapered low pass", [](TVX_FFT_Filter& f) { f.low_pass(10, 4, 0.2f); },
         {{6, 1}, {10, 0.6f}, {12, 0.2f + 0.8f * 0.5f * 0.5f}, {14, 0.2f + 0.8f * 0.5f * 0}, {15, 0.2f}}},
        {"high pass at 0", [](TVX_FFT_Filter& f) { f.high_pass(0); }, {{0, 0}, {1, 1}}},
        {"high pass below 0", [](TVX_FFT_Filter& f) { f.high_pass(-1); }, {{0, 1}}},
        {"notch (0, 5)", [](TVX_FFT_Filter& f) { f.notch({0, 5}); }, {{0, 1}, {3, 0}, {5, 0}, {6, 1}, {512, 1}}},
        {"notch (-1, 5)", [](TVX_FFT_Filter& f) { f.notch({-1, 5}); }, {{0, 0}}},
        {"notch to Nyquist", [](TVX_FFT_Filter& f) { f.notch({100, 512}); }, {{512, 0}, {99, 1}}},
    };
    for (const Case& c : cases) {
        TVX_FFT_Filter plain, filtered;
        std::vector<float> flat(1024, 0.0f);
        for (size_t i = 0; i < flat.size(); ++i)
            flat[i] = static_cast<float>(std::cos(0.3 * i) + 1.0);  // energy in every bin
        plain.fft(flat, 1024, 0.0f, 0, 0);
        filtered.fft(flat, 1024, 0.0f, 0, 0);
        c.filter(filtered);
        const auto& a = plain.coefficients();
        const auto& b = filtered.coefficients();
        for (const auto& [bin, gain] : c.gains) {
            // Bin 0 is coefficient 0 and the Nyquist bin 512 is coefficient 1; any other bin is
            // checked at its real part, index 2 × bin.
            const size_t i = bin == 0 ? 0 : bin == 512 ? 1 : 2 * bin;
            // A zero here would make the ratio meaningless, so each tested bin must carry energy.
            ASSERT_NE(a[i], 0.0f) << c.what << " bin " << bin;
            EXPECT_NEAR(b[i] / a[i], gain, 1e-5) << c.what << " bin " << bin;
        }
    }
}

// Low and high pass against a gain worked out bin by bin, at the bin
// frequency f = i * resolution / 2 in float: every coefficient equal to the
// bit, with cut-offs on bins, between bins and beyond both ends.
TEST(FftFilter, StepFiltersMatchTheGainOfEveryBin)
{
    // 3000 samples pad to 4096; at rate 7 Nyquist is 3.5 Hz, so cut-offs such as 5 and 100.3 lie
    // beyond it.
    for (const unsigned rate : {1000u, 512u, 7u}) {
        std::vector<float> data(3000);
        for (size_t i = 0; i < data.size(); ++i)
            data[i] = static_cast<float>(std::sin(0.37 * i) + 0.01 * i);
        TVX_FFT_Filter plain;
        plain.fft(data, rate, 0.0f, 0, 0);
        const std::vector<float>& a = plain.coefficients();
        const float res = plain.resolution();
        const float nyquist = plain.nyquist();
        for (const float cutoff : {-1.0f, 0.0f, res * 0.5f, res, 3 * res, 3.5f * res, 5.0f, 100.3f,
                                   nyquist - res, nyquist, nyquist + 1}) {
            for (const bool low : {true, false}) {
                // Each case filters its own copy of the unfiltered coefficients, so the cases
                // never stack.
                TVX_FFT_Filter f = plain;
                if (low)
                    f.low_pass(cutoff, 0.0f, 0.3f);
                else
                    f.high_pass(cutoff);
                // A cut-off exactly on a bin's frequency removes that bin for both filters.
                auto passes = [&](float freq) { return low ? freq < cutoff : freq > cutoff; };
                std::vector<float> want(a);
                // Coefficient 0 is DC at 0 Hz, and coefficient 1 is the Nyquist term.
                want[0] *= passes(0.0f) ? 1.0f : 0.0f;
                want[1] *= passes(nyquist) ? 1.0f : 0.0f;
                for (size_t i = 2; i < want.size(); i += 2) {
                    const float g = passes(static_cast<float>(i) * res * 0.5f) ? 1.0f : 0.0f;
                    // Both parts of a bin get the same gain.
                    want[i] *= g;
                    want[i + 1] *= g;
                }
                EXPECT_EQ(f.coefficients(), want) << (low ? "LP " : "HP ") << cutoff << " at " << rate;
            }
        }
    }
}

// The in-place inverse gives what the copying one gives, to the bit, and
// leaves the filter as before any fft() but for its resolution.
TEST(FftFilter, IfftInPlaceEqualsTheCopyingIfft)
{
    struct Case {
        const char* what;
        size_t n;
        std::function<void(TVX_FFT_Filter&)> filter;
    };
    const Case cases[] = {
        {"two samples", 2, [](TVX_FFT_Filter&) {}},
        {"power of two", 1024, [](TVX_FFT_Filter&) {}},
        {"extended", 1000, [](TVX_FFT_Filter&) {}},
        {"extended, low pass", 3001, [](TVX_FFT_Filter& f) { f.low_pass(40, 0, 0); }},
        {"extended, high pass", 777, [](TVX_FFT_Filter& f) { f.high_pass(12.5f); }},
    };
    for (const Case& c : cases) {
        TVX_FFT_Filter f;
        f.fft(sine(c.n, 500, 20, 3, 1), 500, 0.0f, 0, 0);
        c.filter(f);
        // The resolution is saved to show it survives the in-place inverse.
        const float resolution = f.resolution();
        const std::vector<float> copied = f.ifft();
        const std::vector<float> in_place = f.ifft_in_place();
        ASSERT_EQ(in_place.size(), c.n) << c.what;
        // memcmp demands the same bits, not just close values.
        EXPECT_EQ(std::memcmp(in_place.data(), copied.data(), c.n * sizeof(float)), 0) << c.what;
        // After the in-place inverse nothing is held: both inverses give empty vectors and psd
        // throws, as on a fresh filter.
        EXPECT_TRUE(f.coefficients().empty()) << c.what;
        EXPECT_TRUE(f.ifft().empty()) << c.what;
        EXPECT_TRUE(f.ifft_in_place().empty()) << c.what;
        EXPECT_THROW(f.psd(), std::runtime_error) << c.what;
        EXPECT_EQ(f.resolution(), resolution) << c.what;
    }
}

// Every magnitude is the float root of re * re + im * im, to the bit, at
// every length (the vector loop's tail included) and at the ends of the
// float range.
TEST(FftFilter, PsdIsTheRootOfEveryBinsSquares)
{
    const float inf = std::numeric_limits<float>::infinity();
    for (const size_t n : {2u, 4u, 8u, 16u, 32u, 4096u}) {
        std::vector<float> data(n);
        for (size_t i = 0; i < n; ++i)
            data[i] = static_cast<float>(std::sin(1.3 * i) * std::pow(10.0, static_cast<double>(i % 7) * 6 - 20));
        TVX_FFT_Filter f;
        f.fft(data, 64, 0.0f, 0, 0);
        const std::vector<float>& c = f.coefficients();
        std::vector<float> want(n / 2 + 1);
        // The DC and Nyquist terms are single real values, so each magnitude is just the absolute
        // value.
        want[0] = std::fabs(c[0]);
        want[n / 2] = std::fabs(c[1]);
        for (size_t k = 1; k < n / 2; ++k) {
            want[k] = std::sqrt(c[2 * k] * c[2 * k] + c[2 * k + 1] * c[2 * k + 1]);
        }
        const std::vector<float> p = f.psd();
        ASSERT_EQ(p.size(), want.size()) << n;
        EXPECT_EQ(std::memcmp(p.data(), want.data(), want.size() * sizeof(float)), 0) << n;
    }
    // Squares past the float range give an infinite magnitude, not a NaN.
    TVX_FFT_Filter big;
    // 3e38 squared is far past the float maximum of about 3.4e38.
    big.fft({3e38f, -3e38f, 3e38f, -3e38f, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}, 16, 0.0f, 0, 0);
    const std::vector<float> p = big.psd();
    EXPECT_TRUE(std::find(p.begin(), p.end(), inf) != p.end());
    EXPECT_TRUE(std::none_of(p.begin(), p.end(), [](float v) { return std::isnan(v); }));
}

TEST(FftFilter, ConvolveGivesTheCircularConvolution)
{
    std::vector<float> x(16, 0.0f);
    x[3] = 1.0f;
    x[10] = 2.0f;
    TVX_FFT_Filter f;
    f.fft(x, 16, 0.0f, 0, 0);
    // Lag +1 weights the sample before and lag -1 the one after, wrapping around the 16 samples:
    // y[3] = 0.5 and y[4] = 0.25 × x[3] = 0.25.
    f.convolve({0.5f, 0.25f, 0.25f});  // lag 0, +1, -1
    const auto y = f.ifft();
    std::vector<float> expected(16, 0.0f);
    for (size_t i = 0; i < 16; ++i)
        expected[i] = 0.5f * x[i] + 0.25f * x[(i + 15) % 16] + 0.25f * x[(i + 1) % 16];
    for (size_t i = 0; i < 16; ++i)
        EXPECT_NEAR(y[i], expected[i], 1e-5) << i;
}

TEST(FftFilter, Errors)
{
    // A fresh filter holds nothing, so every call that needs coefficients throws, while ifft gives
    // an empty vector and nyquist gives 0.
    TVX_FFT_Filter f;
    const std::string fft_text =
        "void TVX_FFT_Filter::fft(const std::vector<ACE_CDR::Float>&, const ACE_CDR::ULong&)";
    // Empty and one-sample data fail with the same text as a zero rate.
    for (const auto& data : {std::vector<float>{}, std::vector<float>{1.0f}})
        EXPECT_EQ(thrown_text<std::runtime_error>([&] { f.fft(data, 100, 0, 0, 0); }), fft_text);
    EXPECT_EQ(thrown_text<std::runtime_error>([&] { f.fft({1, 2}, 0, 0, 0, 0); }), fft_text);
    EXPECT_EQ(thrown_text<std::runtime_error>([&] { f.psd(); }),
              "std::vector<ACE_CDR::Float> TVX_FFT_Filter::psd() const");
    EXPECT_EQ(thrown_text<std::runtime_error>([&] { f.low_pass(1, 0, 0); }),
              "void TVX_FFT_Filter::low_pass(const ACE_CDR::Float&)");
    EXPECT_EQ(thrown_text<std::runtime_error>([&] { f.high_pass(1); }),
              "void TVX_FFT_Filter::high_pass(const ACE_CDR::Float&)");
    EXPECT_EQ(thrown_text<std::runtime_error>([&] { f.notch({1, 2}); }),
              "void TVX_FFT_Filter::notch(const std::pair<ACE_CDR::Float, ACE_CDR::Float>&)");
    EXPECT_EQ(thrown_text<std::runtime_error>([&] { f.convolve({1}); }),
              "void TVX_FFT_Filter::convolve(const std::vector<ACE_CDR::Float>& _respns)");
    EXPECT_TRUE(f.ifft().empty());
    EXPECT_EQ(f.nyquist(), 0.0f);
}

TEST(Spectrum, AccumulatingAndAveraging)
{
    TVX_FFT_Filter a, b, other;
    // 64 samples at 64 Hz put 4 Hz on bin 4 with amplitudes 1 and 3, whose average is 2.
    a.fft(sine(64, 64, 4, 1), 64, 0, 0, 0);
    b.fft(sine(64, 64, 4, 3), 64, 0, 0, 0);
    other.fft(sine(128, 64, 4, 3), 64, 0, 0, 0);
    TVX_Spectrum s;
    // With the add flag true, an empty spectrum takes the first psd as it is.
    s.psd(a, true);  // empty: takes it
    EXPECT_EQ(s.count(), 1u);
    s.psd(b, true);
    EXPECT_EQ(s.count(), 2u);
    EXPECT_NEAR(s.average()[4], 2.0f, 1e-4);
    // other has 128 samples and so 65 bins against 33; adding a spectrum of another length throws
    // invalid_argument.
    EXPECT_EQ(thrown_text<std::invalid_argument>([&] { s.psd(other, true); }),
              "void TVX_Spectrum::psd(const TVX_FFT_Filter&, const bool& _add)");
    TVX_Spectrum t;
    // Taking s and then adding it gives a count of 2 + 2 = 4, while the average at bin 4 stays 2.
    t.psd(s, false);
    t.psd(s, true);
    EXPECT_EQ(t.count(), 4u);
    EXPECT_NEAR(t.average()[4], 2.0f, 1e-4);
    TVX_Spectrum u;
    u.psd(other, false);
    EXPECT_EQ(thrown_text<std::invalid_argument>([&] { t.psd(u, true); }),
              "void TVX_Spectrum::psd(const TVX_Spectrum&, const bool& _add)");
}

TEST(Psd, TextTableAndPayload)
{
    TVX_PSD p;
    // An empty PSD gives no table, not even a header.
    EXPECT_TRUE(p.text_lines(0, 1000, false, {}).empty());
    TVX_FFT_Filter a, b;
    // Four samples at 4 Hz give 3 bins 1 Hz apart; eight at 4 Hz give 5 bins 0.5 Hz apart.
    a.fft({1, 1, 1, 1}, 4, 0, 0, 0);      // resolution 1 Hz, 3 bins
    b.fft({1, 0, 1, 0, 1, 0, 1, 0}, 4, 0, 0, 0);  // 5 bins, 0.5 Hz
    p.spectra[0].psd(a, false);
    p.spectra[2].psd(b, false);
    p.spectra[3].psd(a, false);
    // The rows follow channel 0's spectrum: of its 3 bins the DC one is skipped, leaving 2 rows
    // under the header. A column is named Ch with the channel number plus one, unless the map
    // gives it a name.
    const auto lines = p.text_lines(0, 10, true, {{2, "west"}});
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0], "f [Hz]\tCh 1\twest\tCh 4");
    EXPECT_EQ(lines[1].substr(0, 2), "1\t");
    // The longer column's extra bins never appear; a shorter one would be
    // an empty cell.
    p.spectra[2] = TVX_Spectrum();
    const auto short_lines = p.text_lines(0, 10, false, {});
    // After clearing, channel 2 is an empty column: four ones give a DC average of 2 for channels
    // 0 and 3, with an empty cell between them.
    EXPECT_EQ(short_lines[1], "0\t2\t\t2");

    // A channel with no spectrum throws with the accessor's signature.
    EXPECT_EQ(thrown_text<std::runtime_error>([&] { p.psd(9); }),
              "const TVX_Spectrum& TVX_PSD::psd(const unsigned&) const");
    EXPECT_EQ(p.channels(), (std::set<unsigned>{0, 2, 3}));

    TVX_OutputCDR out;
    p.marshal_framed(out);
    TVX_InputCDR in(out);
    // The factory builds the object from its class name "psd", and the frame is read back into it.
    std::unique_ptr<TVX_Object> o(tvx_object::factory("psd"));
    o->demarshal_framed(in, 50u, false);
    auto* r = static_cast<TVX_PSD*>(o.get());
    EXPECT_EQ(r->psd(3).values(), p.psd(3).values());
    EXPECT_EQ(r->psd(3).resolution(), 1.0f);
}

using fixture::Builder;
using fixture::Bytes;

Bytes spectrum_payload(const std::vector<float>& values, uint32_t count, float resolution)
{
    Builder b;
    // The values' count, each value as a float, then the spectrum's count and resolution.
    b.u32(static_cast<uint32_t>(values.size()));
    for (float v : values)
        b.f32(v);
    return b.u32(count).f32(resolution).bytes();
}

Bytes joined(std::initializer_list<Bytes> pieces)
{
    Bytes out;
    for (const Bytes& piece : pieces)
        out.insert(out.end(), piece.begin(), piece.end());
    return out;
}

// What reading a payload that starts with a count above the limit throws.
std::string oversize_count_text(TVX_Object& o)
{
    // 16777217, one above the limit, is the payload's first count.
    const Bytes oversize = Builder().u32(16777217u).bytes();
    TVX_InputCDR in = fixture::input_of(oversize);
    return thrown_text<std::runtime_error>([&] { o.demarshal(in, 50u, false); });
}

// A spectrum as a receiver reads it from the payload.
TVX_Spectrum spectrum_of(const std::vector<float>& values, uint32_t count, float resolution)
{
    // Wraps the payload in its frame and reads it as class "spectrum" at version 50.
    return *fixture::read_as<TVX_Spectrum>(
        "spectrum", fixture::framed(spectrum_payload(values, count, resolution)), 50);
}

TEST(Spectrum, AverageDividesOnlyAboveOne)
{
    struct Case {
        uint32_t count;
        std::vector<float> average;
    };
    // Counts 0 and 1 leave the sums as they are; a count of 3 divides each one, so 3, 6 and 1.5
    // become 1, 2 and 0.5.
    const Case cases[] = {
        {0, {3, 6, 1.5f}},
        {1, {3, 6, 1.5f}},
        {3, {1, 2, 0.5f}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(spectrum_of({3, 6, 1.5f}, c.count, 2.0f).average(), c.average) << c.count;
}

TEST(Spectrum, PayloadLayout)
{
    // values (1.5, 2), count 3, resolution 0.5
    const Bytes payload = Builder()
                              .u32(2).f32(1.5f).f32(2.0f)
                              .u32(3).f32(0.5f)
                              .bytes();
    const auto s = fixture::read_as<TVX_Spectrum>("spectrum", fixture::framed(payload), 50);
    ASSERT_TRUE(s);
    EXPECT_EQ(s->values(), (std::vector<float>{1.5f, 2.0f}));
    EXPECT_EQ(s->count(), 3u);
    EXPECT_EQ(s->resolution(), 0.5f);
    // Writing the spectrum back must give the same bytes.
    fixture::expect_bytes(fixture::payload_of(*s), payload);
    TVX_Spectrum t;
    EXPECT_EQ(oversize_count_text(t), "Demarshalled length exceeds limit");
}

TEST(Psd, PayloadLayout)
{
    // 16 bytes: the value count, one value, the count and the resolution, four bytes each; b has
    // one value more, so it takes 20 bytes.
    const Bytes a = spectrum_payload({1.0f}, 1, 0.25f);           // 16 bytes
    const Bytes b = spectrum_payload({2.0f, 4.0f}, 2, 0.25f);     // 20 bytes
    // two entries: channel 0 with a, channel 5 with b, each behind its length
    const Bytes payload = joined({Builder().u32(2).u32(0).u32(16).bytes(), a,
                                  Builder().u32(5).u32(20).bytes(), b});

    // The reader takes each entry's channel number and length word before the spectrum.
    const auto p = fixture::read_as<TVX_PSD>("psd", fixture::framed(payload), 50);
    ASSERT_TRUE(p);
    EXPECT_EQ(p->channels(), (std::set<unsigned>{0, 5}));
    EXPECT_EQ(p->psd(5).values(), (std::vector<float>{2.0f, 4.0f}));
    EXPECT_EQ(p->psd(5).count(), 2u);
    // Writing the PSD again must reproduce the same entry count, keys, lengths and spectra.
    fixture::expect_bytes(fixture::payload_of(*p), payload);

    // A channel that comes twice ends with the later spectrum.
    const Bytes twice = joined({Builder().u32(2).u32(5).u32(16).bytes(), a,
                                Builder().u32(5).u32(20).bytes(), b});
    // The entry count still says 2, but both entries are channel 5, so one channel remains,
    // holding b's values.
    const auto q = fixture::read_as<TVX_PSD>("psd", fixture::framed(twice), 50);
    ASSERT_TRUE(q);
    EXPECT_EQ(q->channels(), std::set<unsigned>{5});
    EXPECT_EQ(q->psd(5).values(), (std::vector<float>{2.0f, 4.0f}));
    TVX_PSD r;
    EXPECT_EQ(oversize_count_text(r), "Demarshalled length exceeds limit");
}

TEST(Psd, TableRowsBetweenTheFrequencies)
{
    TVX_PSD p;
    p.spectra[0] = spectrum_of({4, 2, 1, 0.5f}, 2, 0.5f);  // averages 2, 1, 0.5, 0.25
    p.spectra[5] = spectrum_of({3, 7}, 1, 0.25f);          // its own resolution is not used
    p.spectra[9] = spectrum_of({1, 1.0f / 3, 0, 0}, 1, 0.5f);
    struct Case {
        const char* what;
        float min, max;
        bool skip_dc;
        std::vector<std::string> lines;
    };
    // Rows step by channel 0's resolution of 0.5 Hz and run over its four bins; channel 5 has only
    // two values, so from 1 Hz on its cell is empty. The third case shows that the maximum itself,
    // 0.5, is still included. Values print with six significant digits, so 1/3 shows as 0.333333.
    const Case cases[] = {
        {"all rows; the shorter column ends in empty cells", 0, 100, false,
         {"f [Hz]\tCh 1\teast\tCh 10", "0\t2\t3\t1", "0.5\t1\t7\t0.333333", "1\t0.5\t\t0",
          "1.5\t0.25\t\t0"}},
        {"from the minimum; the first row above the maximum ends it", 0.4f, 1.2f, false,
         {"f [Hz]\tCh 1\teast\tCh 10", "0.5\t1\t7\t0.333333", "1\t0.5\t\t0"}},
        {"without the DC row", 0, 0.5f, true, {"f [Hz]\tCh 1\teast\tCh 10", "0.5\t1\t7\t0.333333"}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(p.text_lines(c.min, c.max, c.skip_dc, {{5, "east"}}), c.lines) << c.what;
}

}  // namespace

}  // namespace tvx_fft_filter_test

#ifndef TVX_TVX_FFT_FILTER_H
#define TVX_TVX_FFT_FILTER_H

#include <cstdint>
#include <utility>
#include <vector>

#include <ace/CDR_Base.h>

// The scaled real FFT of one channel, extended to a power of two, with
// filters that act on the held transform.  A plain value; never stored.
//
// Call fft() first, then any filters, then ifft() or psd().
class TVX_FFT_Filter {
public:
    // Window codes: 0 none, 1 triangular (Bartlett), 2 Hann, 3 Welch; any
    // other value leaves the samples as they are.
    using Window = int32_t;

    // The data (at least two samples) extended to a power of two with
    // `fill`, windowed, scaled by 2/N and transformed.  `fill_window` is
    // used only when the data was extended and `window` is 0.
    void fft(const std::vector<ACE_CDR::Float>& data, const ACE_CDR::ULong& rate,
             const ACE_CDR::Float& fill, const Window& window, const Window& fill_window);
    // The filtered signal, as long as the input to fft().
    std::vector<ACE_CDR::Float> ifft() const;
    // ifft() without copying the transform: it is turned back in its own
    // memory and handed over, so the filter holds none afterwards (as before
    // fft(), but for resolution()).
    std::vector<ACE_CDR::Float> ifft_in_place();
    // Magnitudes of bins 0 .. N/2.
    std::vector<ACE_CDR::Float> psd() const;

    // Gain 1 below the cut-off and 0 above; with a width, a straight taper
    // from 1 at cutoff - width to `floor` at cutoff + width.
    void low_pass(const ACE_CDR::Float& cutoff, const ACE_CDR::Float& width,
                  const ACE_CDR::Float& floor);
    void high_pass(const ACE_CDR::Float& cutoff);
    void notch(const std::pair<ACE_CDR::Float, ACE_CDR::Float>& band);
    // Multiplies the transform by that of the response (odd length, in
    // wrap-around order): ifft() then gives the circular convolution.
    void convolve(const std::vector<ACE_CDR::Float>& _respns);

    ACE_CDR::Float resolution() const { return resolution_; }
    ACE_CDR::ULong bin_count() const { return static_cast<ACE_CDR::ULong>(coefficients_.size() / 2 + 1); }
    ACE_CDR::Float nyquist() const;
    const std::vector<ACE_CDR::Float>& coefficients() const { return coefficients_; }

private:
    // Multiplies each bin (both parts) by gain(frequency).
    template <typename Gain>
    void apply(Gain gain);
    // The same for a gain of 1 where pass(frequency) holds and 0 elsewhere,
    // pass changing at most once as the frequency rises.
    template <typename Pass>
    void apply_step(Pass pass);

    std::vector<ACE_CDR::Float> coefficients_;
    ACE_CDR::Float resolution_ = 0.0f;
    ACE_CDR::ULong length_ = 0;
};

#endif

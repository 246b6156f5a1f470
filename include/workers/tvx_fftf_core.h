#ifndef TVX_WORKERS_TVX_FFTF_CORE_H
#define TVX_WORKERS_TVX_FFTF_CORE_H

#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "tvx/signals/tvx_acq_data.h"
#include "tvx/store/tvx_conf.h"
#include "tvx/signals/tvx_spectrum.h"
#include "workers/tvx_core_base.h"

// The FFT filter core "fftf".  In filter mode it cleans analogue channels in
// the frequency domain (low-pass, high-pass, notch and a soft-edged low-pass,
// always in that order): events in place, and the continuous stream of
// acquired-data blocks over a window of two blocks, each unit getting back
// the block that ends half a block behind its input.  In PSD mode it averages
// the magnitude spectra of events, optionally over fixed-length pieces and
// with summed channel groups, and hands the table on in the unit's "save"
// list.
class TVX_Fftf_Core : public TVX_Core_Base {
public:
    using TVX_Core_Base::TVX_Core_Base;
    using TVX_Core_Base::process_tvu;

    // 0 loaded, -1 refused (the message is in the unit; the core is then
    // unloaded).  Never touches the held stream block.
    int load_conf(const TVX_Conf& conf);
    // The filter chain on the selected usable channels of `block`, in place
    // or into appended channels; returns 0.
    int filter(TVX_ACQ_Data& block);
    // The stream filter on the unit's "acqdata" block; returns 0.
    int process_acqdata();
    // The PSD of the unit's event into the window, and the table when one is
    // due; 0, or -1 after a sum group named a channel without a spectrum.
    int do_psd();

    bool loaded() const { return loaded_; }
    // The stream block held for the next unit, or null.
    const TVX_ACQ_Data* previous_block() const { return previous_.get(); }
    size_t psd_window_size() const { return psd_window_.size(); }

private:
    int process_tvu() override;

    // Whether channel i (0-based) of `block` is chosen and usable.
    bool selected(const TVX_ACQ_Data& block, const size_t& i) const;
    // The level a channel is extended with: the offset in force at its last
    // sample, else its mean.
    static float level(const TVX_ACQ_Analogue_Data& channel);
    // The table of the window's average, or the -1 of an invalid sum group.
    int write_psd_table(const TVX_ACQ_Data& acq, const float& resolution, const unsigned& pieces);

    std::unique_ptr<TVX_ACQ_Data> previous_;
    // The stream filter's two-block window, kept between units only so that
    // its memory is reused.
    TVX_ACQ_Data window_;
    std::set<unsigned> channels_;
    bool add_filtered_channels_ = false;
    bool lpf_on_ = false;
    float lpf_cutoff_ = 0.0f;
    bool hpf_on_ = false;
    float hpf_cutoff_ = 0.0f;
    bool notch_on_ = false;
    std::pair<float, float> notch_band_{0.0f, 0.0f};
    bool daf_on_ = false;
    float daf_cutoff_ = 0.0f;
    float daf_width_ = 0.0f;
    bool loaded_ = false;
    bool psd_mode_ = false;
    std::vector<TVX_PSD> psd_window_;
    uint32_t average_points_ = 1;
    bool moving_average_ = false;
    float max_frequency_ = 0.0f;
    float min_frequency_ = 0.0f;
    uint32_t chop_seconds_ = 0;
    bool rms_mode_ = false;
    std::vector<std::set<unsigned>> sums_;
};

#endif

#include "workers/tvx_fftf_core.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <limits>
#include <map>
#include <stdexcept>

#include "tvx/vehicles/tvx_acf_algorithms.h"
#include "tvx/store/tvx_conf_keys.h"
#include "tvx/events/tvx_event.h"
#include "tvx/signals/tvx_fft_filter.h"
#include "tvx/objects/tvx_text_objects.h"
#include "utils/convert.h"
#include "utils/parseline.h"
#include "utils/vectorutils.h"
#include "workers/tvx_core_factory.h"

TVX_REGISTER_CORE("fftf", TVX_Fftf_Core)

namespace {

const std::string fftf_m_load_conf = "TVX_Fftf_Core::load_conf()";
const std::string fftf_m_process_tvu = "TVX_Fftf_Core::process_tvu()";
const std::string fftf_m_do_psd = "TVX_Fftf_Core::do_psd()";

// A filter value of section:key: a number, NaN refused (an infinite one
// is taken).  Throws Missing_Value.
float fftf_number(const std::string& text, const std::string& section, const std::string& key)
{
    try {
        const float value = Convert::str2float(text);
        if (!std::isnan(value))
            return value;
    } catch (const std::invalid_argument&) {
    }
    throw tvx_core::Missing_Value(section, key);
}

float fftf_number(const TVX_Conf& conf, const std::string& section, const std::string& key)
{
    return fftf_number(tvx_core::required<std::string>(conf, section, key), section, key);
}

// One group of "psd:sums": at least two 1-based channel numbers of decimal
// digits between single commas, stored 0-based.  Channel 0 does not exist
// and would wrap round to the largest index; it is refused with the rest.
bool fftf_sum_group(const std::string& text, std::set<unsigned>& group)
{
    std::vector<std::string> fields;
    std::string::size_type start = 0;
    for (;;) {
        const std::string::size_type comma = text.find(',', start);
        fields.push_back(text.substr(start, comma - start));
        if (comma == std::string::npos)
            break;
        start = comma + 1;
    }
    if (fields.size() < 2)
        return false;
    for (const std::string& field : fields) {
        if (field.empty() || field.find_first_not_of("0123456789") != std::string::npos)
            return false;
        unsigned number = 0;
        try {
            number = Convert::str2unsigned(field);
        } catch (const std::exception&) {
            return false;
        }
        if (number == 0)
            return false;
        group.insert(number - 1);
    }
    return true;
}

// `values` times `scale`.
std::vector<float> fftf_scaled(const float* first, const float* last, const float& scale)
{
    std::vector<float> out(first, last);
    if (scale != 1.0f)
        for (float& v : out)
            v *= scale;
    return out;
}

}  // namespace

int TVX_Fftf_Core::load_conf(const TVX_Conf& conf)
{
    using namespace conf_keys;
    loaded_ = false;

    // The defaulted getters: an absent or unreadable value is its default.
    try {
        channels_ = conf.getUnsignedSet(GLOBAL, CHANNELS);
    } catch (const std::invalid_argument&) {
        channels_.clear();
    }
    psd_mode_ = conf.getBool(GLOBAL, PSD_MODE, false);

    if (psd_mode_) {
        average_points_ = conf.getUnsigned(PSD, AVERAGE_POINTS, 1u);
        max_frequency_ = conf.getFloat(PSD, MAX_FREQUENCY_HZ, std::numeric_limits<float>::max());
        min_frequency_ = conf.getFloat(PSD, MIN_FREQUENCY_HZ, 0.0f);
        moving_average_ = conf.getBool(PSD, MOVING_AVERAGE, false);
        sums_.clear();
        if (conf.has(PSD, SUMS)) {
            for (const std::string& text : conf.getStringVector(PSD, SUMS, "; ")) {
                std::set<unsigned> group;
                if (!fftf_sum_group(text, group)) {
                    sums_.clear();
                    message(LM_ERROR, fftf_m_load_conf, tvx_core::missing_value(PSD, SUMS), true);
                    return -1;
                }
                sums_.push_back(std::move(group));
            }
        }
        chop_seconds_ = conf.getUnsigned(PSD, CHOP_SIGNAL_S, 0u);
        rms_mode_ = conf.getBool(PSD, RMS_MODE, false);
    } else {
        std::vector<std::string> filters;
        try {
            filters = conf.getStringVector(GLOBAL, FILTERS);
        } catch (const std::invalid_argument&) {
        }
        add_filtered_channels_ = conf.getBool(GLOBAL, ADD_FILTERED_CHANNELS, false);
        lpf_on_ = hpf_on_ = notch_on_ = daf_on_ = false;
        try {
            for (const std::string& f : filters) {
                if (f == LPF) {
                    lpf_cutoff_ = fftf_number(conf, LPF, CUTOFF_FREQUENCY_HZ);
                    lpf_on_ = true;
                } else if (f == HPF) {
                    hpf_cutoff_ = fftf_number(conf, HPF, CUTOFF_FREQUENCY_HZ);
                    hpf_on_ = true;
                } else if (f == NOTCH) {
                    const ParseLine band(tvx_core::required<std::string>(conf, NOTCH, INTERVAL_HZ));
                    if (band.size() < 2)
                        throw tvx_core::Missing_Value(NOTCH, INTERVAL_HZ);
                    notch_band_ = {fftf_number(band[0], NOTCH, INTERVAL_HZ), fftf_number(band[1], NOTCH, INTERVAL_HZ)};
                    notch_on_ = true;
                } else if (f == DAF) {
                    daf_cutoff_ = fftf_number(conf, DAF, CUTOFF_FREQUENCY_HZ);
                    daf_width_ = fftf_number(conf, DAF, WIDTH_HZ);
                    daf_on_ = true;
                }
            }
        } catch (const tvx_core::Missing_Value& e) {
            message(LM_ERROR, fftf_m_load_conf, e.text(), true);
            return -1;
        }
    }

    psd_window_.clear();
    loaded_ = true;
    return 0;
}

bool TVX_Fftf_Core::selected(const TVX_ACQ_Data& block, const size_t& i) const
{
    if (!channels_.empty() && channels_.count(static_cast<unsigned>(i + 1)) == 0)
        return false;
    return block.analogue_channel(i).usable(false);
}

float TVX_Fftf_Core::level(const TVX_ACQ_Analogue_Data& channel)
{
    return channel.has_offsets() ? channel.value_in_map(static_cast<unsigned>(channel.size() - 1))
                                 : vector_mean(channel.values());
}

int TVX_Fftf_Core::filter(TVX_ACQ_Data& block)
{
    const size_t n = block.analogue_count();
    for (size_t i = 0; i < n; ++i) {
        if (!selected(block, i))
            continue;
        // The level only fills a channel out to a power of two: a channel
        // of that length is spared the pass for its mean.
        const TVX_ACQ_Analogue_Data& channel = block.analogue_channel(i);
        const size_t length = channel.size();
        const float fill = (length & (length - 1)) == 0 ? 0.0f : level(channel);
        TVX_FFT_Filter transform;
        transform.fft(channel.values(), block.sampling_rate(), fill, 0, 0);
        std::string chain;
        if (lpf_on_) {
            transform.low_pass(lpf_cutoff_, 0.0f, 0.0f);
            chain = "lpf(" + Convert::float2str(lpf_cutoff_, 6) + ") <- " + chain;
        }
        if (hpf_on_) {
            transform.high_pass(hpf_cutoff_);
            chain = "hpf(" + Convert::float2str(hpf_cutoff_, 6) + ") <- " + chain;
            block.analogue_channel(i).offsets().clear();
        }
        if (notch_on_) {
            transform.notch(notch_band_);
            chain = "notch(" + Convert::float2str(notch_band_.first, 6) + "," +
                    Convert::float2str(notch_band_.second, 6) + ") <- " + chain;
        }
        if (daf_on_) {
            transform.low_pass(daf_cutoff_, daf_width_, 0.0f);
            chain = "daf(" + Convert::float2str(daf_cutoff_, 6) + "," + Convert::float2str(daf_width_, 6) +
                    ") <- " + chain;
        }
        // Appending may move the channels: both are looked up afterwards.
        const size_t target = add_filtered_channels_ ? block.add_analogue_channels(1) : i;
        const TVX_ACQ_Analogue_Data& source = block.analogue_channel(i);
        TVX_ACQ_Analogue_Data& out = block.analogue_channel(target);
        out.v(transform.ifft_in_place());
        out.set_label(chain + source.label());
        if (add_filtered_channels_)
            out.set_name(source.name() + "'");
    }
    return 0;
}

int TVX_Fftf_Core::process_acqdata()
{
    TVX_ACQ_Data* block = data_as<TVX_ACQ_Data>();
    if (!block)
        return 0;
    const int32_t number = block->block_number();
    if (previous_ &&
        (number == 0 || !block->compatible(*previous_, true) || previous_->block_number() >= number))
        previous_.reset();

    TVU_Vector& data = (*tvu())["data"];
    if (!previous_) {
        // The first block of a run only fills the window: it is taken over,
        // and the unit goes on without data.
        data.erase(data.begin());
        tvu()->delete_objects("data");
        previous_.reset(block);
        return 0;
    }

    // The window holds the previous block and this one.  The held part is
    // cut back to this block before filtering, so that the held block never
    // grows, whatever the blocks' lengths and even when the filter throws.
    const size_t held = previous_->samples();
    const size_t added = block->samples();
    *previous_ += *block;
    const int32_t out_number = number - 1;
    // The input block leaves the list before the rest is deleted: its
    // sample memory is the output's (see below).
    std::unique_ptr<TVX_ACQ_Data> input(block);
    data.erase(data.begin());
    tvu()->delete_objects("data");
    // Assigned into the kept window, whose memory serves every unit alike;
    // the route stack, which assignment leaves, is the held block's as in a
    // copy.
    window_ = *previous_;
    window_.set_string_list(previous_->string_list());
    *previous_ -= held;
    filter(window_);

    // From the middle of the previous block to the middle of this one, so
    // that consecutive outputs join without gap or overlap.
    const size_t first = held / 2;
    const size_t end = held + added / 2;
    // The output is made in the input block's memory, of the same size in a
    // steady stream: fresh memory for every block would cost a page fault
    // for every page of it once the heap has handed the freed input back.
    if (end > first) {
        window_.slice_into(first, end - 1, *input);
        input->set_block_number(out_number);
        (*tvu())["data"].push_back(input.release());
    }
    return 0;
}

int TVX_Fftf_Core::do_psd()
{
    TVX_Event* event = data_as<TVX_Event>();
    if (!event)
        return 0;
    const TVX_ACQ_Data& acq = event->acq_data;
    const uint32_t rate = acq.sampling_rate();

    TVX_PSD p;
    p.set_timestamp(acq.timestamp(0, false));
    const float scale =
        rms_mode_ && rate != 0 ? static_cast<float>(std::sqrt(static_cast<double>(acq.samples()) / rate))
                               : 1.0f;
    float resolution = 1.0f;
    unsigned pieces = 1;
    TVX_FFT_Filter transform;
    for (size_t i = 0; i < acq.analogue_count(); ++i) {
        if (!selected(acq, i))
            continue;
        const float fill = level(acq.analogue_channel(i)) * scale;
        const std::vector<float>& raw = acq.analogue_channel(i).values();
        const size_t n = raw.size();
        TVX_Spectrum& spectrum = p.spectra[static_cast<ACE_CDR::ULong>(i)];
        if (chop_seconds_ == 0) {
            if (scale == 1.0f)
                transform.fft(raw, rate, fill, 0, 0);
            else
                transform.fft(fftf_scaled(raw.data(), raw.data() + n, scale), rate, fill, 0, 0);
            spectrum.psd(transform, true);
        } else {
            // At least one sample long, so that a rate of 0 reaches the
            // transform's own refusal instead of an endless loop.
            const size_t length = std::max<size_t>(static_cast<size_t>(rate) * chop_seconds_, 1);
            pieces = 0;
            for (size_t first = 0; first < n; first += length) {
                const size_t last = std::min(first + length, n);
                if (last - first < length && first > 0)
                    break;
                transform.fft(fftf_scaled(raw.data() + first, raw.data() + last, scale), rate, fill, 0, 0);
                spectrum.psd(transform, true);
                ++pieces;
            }
        }
        resolution = transform.resolution();
    }

    psd_window_.push_back(std::move(p));
    if (psd_window_.size() < average_points_)
        return 0;
    // A failed average would fail the same way on every later event while
    // the window grew without end: it starts again after the report.
    int result = 0;
    try {
        result = write_psd_table(acq, resolution, pieces);
    } catch (...) {
        psd_window_.clear();
        throw;
    }
    if (result != 0)
        psd_window_.clear();
    else if (moving_average_)
        psd_window_.erase(psd_window_.begin());
    else
        psd_window_.clear();
    return result;
}

int TVX_Fftf_Core::write_psd_table(const TVX_ACQ_Data& acq, const float& resolution, const unsigned& pieces)
{
    TVX_PSD q;
    std::map<unsigned, std::string> names;
    for (const TVX_PSD& p : psd_window_)
        for (const auto& [c, spectrum] : p.spectra) {
            q.spectra[c].psd(spectrum, true);
            names[c] = acq.analogue_channel(c).name();
        }

    for (const std::set<unsigned>& group : sums_) {
        // Every member is checked before the group's own spectrum exists:
        // it takes a fresh index after every spectrum present (also when
        // the channels present leave gaps), which a member may name.
        for (const unsigned& c : group)
            if (!q.has_channel(c)) {
                message(LM_ERROR, fftf_m_do_psd,
                        "Invalid channel " + Convert::unsigned2str(c) + " in '" + conf_keys::PSD + ":" +
                            conf_keys::SUMS + "'",
                        true);
                return -1;
            }
        const unsigned sum = q.spectra.empty() ? 0u : q.spectra.rbegin()->first + 1;
        std::vector<std::string> members;
        for (const unsigned& c : group) {
            q.spectra[sum].psd(q.spectra.at(c), true);
            members.push_back(names[c]);
        }
        names[sum] = join(members, ",");
    }

    auto* table = new TVX_TXT(q.text_lines(min_frequency_, max_frequency_, false, names));
    const double seconds = std::min(1.0 / static_cast<double>(resolution), 4294967295.0);
    const std::string stem = (moving_average_ ? "ma" : "av") + std::string("-") +
                             Convert::unsigned2str(static_cast<unsigned>(seconds), 3) + "-" +
                             Convert::unsigned2str(average_points_ * pieces, 3) + "/" +
                             psd_window_.front().timestamp().to_string("-", true);
    table->set_file_name(stem);
    table->set_type("psd");
    (*tvu())["save"].push_back(table);
    return 0;
}

int TVX_Fftf_Core::process_tvu()
{
    if (!begin_unit([this](const TVX_Conf& c) { load_conf(c); }, [this] { return loaded_; },
                    fftf_m_process_tvu))
        return 0;
    if (data_as<TVX_ACQ_Data>()) {
        if (psd_mode_) {
            message(LM_ERROR, fftf_m_process_tvu, "Cannot use PSD mode on acqdata (need an event)", true);
            return 0;
        }
        return process_acqdata();
    }
    if (auto* event = data_as<TVX_Event>())
        return psd_mode_ ? do_psd() : filter(event->acq_data);
    return 0;
}

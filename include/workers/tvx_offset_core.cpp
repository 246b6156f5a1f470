#include "workers/tvx_offset_core.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "tvx/store/tvx_conf_keys.h"
#include "workers/tvx_core_factory.h"

TVX_REGISTER_CORE("offset", TVX_Offset_Core)

namespace {

const std::string offset_m_load_conf = "TVX_Offset_Core::load_conf()";
const std::string offset_m_process_tvu = "TVX_Offset_Core::process_tvu()";

}  // namespace

int TVX_Offset_Core::load_conf(const TVX_Conf& conf)
{
    using namespace conf_keys;
    using tvx_core::value_or;
    conf_.reset();

    // Each key is read aside and checked before anything is taken, so that
    // a refused file leaves the previous values (hold among them) alone.
    try {
        if (value_or(conf, GLOBAL, NACQ_MODE, false, &TVX_Conf::getBool)) {
            nacq_ = true;
            max_delta_ = std::numeric_limits<float>::max();
            subinterval_length_ = 0.1f;
            max_subintervals_ = 1;
        } else {
            // An infinite delta (every stretch is flat) is taken.
            const float delta = tvx_core::required(conf, GLOBAL, MAX_DELTA_V, &TVX_Conf::getFloat);
            const float length = value_or(conf, GLOBAL, SUBINTERVAL_LENGTH_S, 1.0f, &TVX_Conf::getFloat);
            // Zero, negative or NaN lengths give no subintervals at all.
            if (!(length > 0.0f))
                throw tvx_core::Missing_Value(GLOBAL, SUBINTERVAL_LENGTH_S);
            const unsigned most = value_or(conf, GLOBAL, MAX_SUBINTERVALS, 2147483647u, &TVX_Conf::getUnsigned);
            const bool hold = value_or(conf, GLOBAL, HOLD, false, &TVX_Conf::getBool);
            nacq_ = false;
            max_delta_ = delta;
            subinterval_length_ = length;
            max_subintervals_ = most;
            hold_ = hold;
        }
    } catch (const tvx_core::Missing_Value& e) {
        message(LM_ERROR, offset_m_load_conf, e.text(), true);
        return -1;
    }
    conf_ = std::make_unique<TVX_Conf>(conf);
    return 0;
}

int TVX_Offset_Core::compute_offsets(TVX_ACQ_Data& block)
{
    const uint32_t rate = block.sampling_rate();
    const uint32_t samples = block.samples();
    const long double length = subinterval_length_;

    // A subinterval shorter than one sample (a rate of 0 included) has no
    // bounds: such a block has no subinterval, and only hold applies.
    uint64_t n = 0;
    if (rate * length >= 1.0L) {
        const long double count = static_cast<long double>(samples) / rate / length;
        n = static_cast<uint64_t>(std::min(count, static_cast<long double>(samples)));
    }
    const uint64_t limit = std::min<uint64_t>(n, max_subintervals_);

    for (size_t p = 0; p < block.analogue_count(); ++p) {
        TVX_ACQ_Analogue_Data& channel = block.analogue_channel(p);
        const unsigned index = static_cast<unsigned>(p);
        if (!channel.usable(false)) {
            last_offsets_.erase(index);
            continue;
        }
        bool found = false;
        for (uint64_t i = 0; i < limit; ++i) {
            const auto first = static_cast<uint64_t>(rate * (i * length));
            const auto end = static_cast<uint64_t>(rate * ((i + 1) * length));
            // Rounding may leave a bound one sample off the block.
            if (end <= first || end > channel.size())
                continue;
            const TVX_ACQ_Analogue_Data::Statistics s = channel.statistics(first, end - 1);
            if (s.max - s.min > max_delta_)
                continue;
            channel.offsets()[static_cast<unsigned>(first)] = s.avg;
            last_offsets_[index] = s.avg;
            found = true;
        }
        if (!found && hold_) {
            const auto held = last_offsets_.find(index);
            if (held != last_offsets_.end())
                channel.offsets()[0] = held->second;
        }
    }
    return 0;
}

int TVX_Offset_Core::process_tvu()
{
    if (!begin_unit([this](const TVX_Conf& c) { load_conf(c); }, [this] { return conf_ != nullptr; },
                    offset_m_process_tvu))
        return 0;
    if (TVX_ACQ_Data* block = acq_data())
        compute_offsets(*block);
    return 0;
}

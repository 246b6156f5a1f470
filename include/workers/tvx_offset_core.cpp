#include "workers/tvx_offset_core.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <limits>
#include <stdexcept>

#include "tvx/store/tvx_conf_keys.h"
#include "tvx/events/tvx_event.h"
#include "workers/tvx_core_factory.h"

TVX_REGISTER_CORE("offset", TVX_Offset_Core)

namespace {

const std::string offset_m_load_conf = "TVX_Offset_Core::load_conf()";
const std::string offset_m_process_tvu = "TVX_Offset_Core::process_tvu()";

}  // namespace

TVX_Offset_Core::TVX_Offset_Core(const std::string& name, const std::string& program)
    : TVX_Core_Base(name, program)
{
}

TVX_Offset_Core::~TVX_Offset_Core() = default;

std::set<std::string> TVX_Offset_Core::conf_files(const std::string& name)
{
    return {tvx_core::conf_file(name)};
}

int TVX_Offset_Core::load_conf(const TVX_Conf& conf)
{
    using namespace conf_keys;
    conf_clone.reset();

    // Each key is read aside and checked before anything is taken, so that
    // a refused file leaves the previous values (hold among them) alone.
    const std::string* key = &NACQ_MODE;
    try {
        const bool nacq = tvx_core::value_or(conf, GLOBAL, NACQ_MODE, false, &TVX_Conf::getBool);
        if (nacq) {
            nacq_flag = true;
            max_delta = std::numeric_limits<float>::max();
            subinterval_length = 0.1f;
            max_subintervals = 1;
        } else {
            key = &MAX_DELTA_V;
            const float delta = conf.getFloat(GLOBAL, MAX_DELTA_V);
            if (std::isnan(delta))
                throw std::invalid_argument(MAX_DELTA_V);
            key = &SUBINTERVAL_LENGTH_S;
            const float length = tvx_core::value_or(conf, GLOBAL, SUBINTERVAL_LENGTH_S, 1.0f, &TVX_Conf::getFloat);
            // Zero, negative or NaN lengths give no subintervals at all.
            if (!(length > 0.0f))
                throw std::invalid_argument(SUBINTERVAL_LENGTH_S);
            key = &MAX_SUBINTERVALS;
            const unsigned most = tvx_core::value_or(conf, GLOBAL, MAX_SUBINTERVALS, 2147483647u, &TVX_Conf::getUnsigned);
            key = &HOLD;
            const bool hold = tvx_core::value_or(conf, GLOBAL, HOLD, false, &TVX_Conf::getBool);
            nacq_flag = false;
            max_delta = delta;
            subinterval_length = length;
            max_subintervals = most;
            hold_flag = hold;
        }
    } catch (const std::exception&) {
        message(LM_ERROR, offset_m_load_conf, tvx_core::missing_value(conf_keys::GLOBAL, *key), true);
        return -1;
    }
    conf_clone = std::make_unique<TVX_Conf>(conf);
    return 0;
}

int TVX_Offset_Core::compute_offsets(TVX_ACQ_Data& block)
{
    const uint32_t rate = block.sampling_rate();
    const uint32_t samples = block.samples();
    const long double length = subinterval_length;

    // A subinterval shorter than one sample (a rate of 0 included) has no
    // bounds: such a block has no subinterval, and only hold applies.
    uint64_t n = 0;
    if (rate * length >= 1.0L) {
        const long double count = static_cast<long double>(samples) / rate / length;
        n = static_cast<uint64_t>(std::min(count, static_cast<long double>(samples)));
    }
    const uint64_t limit = std::min<uint64_t>(n, max_subintervals);

    for (size_t p = 0; p < block.analogue_count(); ++p) {
        TVX_ACQ_Analogue_Data& channel = block.analogue_channel(p);
        const unsigned index = static_cast<unsigned>(p);
        if (!channel.usable(false)) {
            last_offsets.erase(index);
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
            if (s.max - s.min > max_delta)
                continue;
            channel.offsets()[static_cast<unsigned>(first)] = s.avg;
            last_offsets[index] = s.avg;
            found = true;
        }
        if (!found && hold_flag) {
            const auto held = last_offsets.find(index);
            if (held != last_offsets.end())
                channel.offsets()[0] = held->second;
        }
    }
    return 0;
}

int TVX_Offset_Core::process_tvu()
{
    if (flush_requested())
        return 0;
    for (const TVX_Conf* c : own_confs())
        load_conf(*c);
    if (!tvu()->data())
        return 0;
    if (!conf_clone)
        return conf_not_loaded(offset_m_process_tvu);
    if (auto* block = data_as<TVX_ACQ_Data>())
        compute_offsets(*block);
    else if (auto* event = data_as<TVX_Event>())
        compute_offsets(event->acq_data);
    return 0;
}

/*
 * Runs the "math" core: each configuration section names one operation on the analogue channels of
 * the current unit's block, and the operations run in turn on what the earlier ones left.
 * process_tvu copies the configuration and calls process_event, which hands each section to
 * run_section; run_section reads and checks that section's keys and then calls invert, multiply,
 * relabel, rms, sum or write_stats. Every operation gets the block through block(). The statistics
 * and root-mean-square lines are added as text objects under "append_lines". After all sections,
 * save_table can put the whole block as a text table under "save".
 */
#include "workers/tvx_math_core.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <exception>
#include <stdexcept>

#include "tvx/store/tvx_conf_keys.h"
#include "tvx/events/tvx_event.h"
#include "tvx/objects/tvx_text_objects.h"
#include "utils/convert.h"
#include "utils/parseline.h"
#include "utils/timestamp.h"
#include "utils/vectorutils.h"
#include "workers/tvx_core_factory.h"

// Registers this core with the core factory under the name "math".
TVX_REGISTER_CORE("math", TVX_Math_Core)

namespace {

// Method names used as the source of error messages.
const std::string math_m_process_tvu = "TVX_Math_Core::process_tvu()";
const std::string math_m_process_event = "TVX_Math_Core::process_event()";
const std::string math_m_invert = "TVX_Math_Core::invert()";
const std::string math_m_multiply = "TVX_Math_Core::multiply()";
const std::string math_m_relabel = "TVX_Math_Core::relabel()";
const std::string math_m_write_stats = "TVX_Math_Core::write_stats()";

// Key of the unit's list that collects the statistics and rms lines.
const std::string math_append_lines = "append_lines";

// The number captured by `pattern` (one group) in `key`, or false.
bool math_key_number(const std::string& key, const std::string& pattern, std::string& number)
{
    // Only the first captured group is used, and a match without groups counts as no match, so
    // `number` is left unchanged whenever false is returned.
    std::vector<std::string> groups;
    if (!Convert::match_groups(key, pattern, groups) || groups.empty())
        return false;
    number = groups.front();
    return true;
}

// yyyy-mm-ddThh:mm:ss.mmmZ, or yyyy,mm,dd,hh,mm,ss,mmm.
std::string math_time_text(const Timestamp& t, const bool& iso)
{
    // The ISO form carries milliseconds after "." and a trailing "Z"; the other form separates
    // every field with commas, so spreadsheets split it into columns.
    if (iso)
        return t.to_string("-", "T", ":", true, ".") + "Z";
    return t.date(",") + "," + t.time(",", true, ",");
}

// The statistics modes in the order a section asks them.
const std::vector<const std::string*> math_stats_modes = {
    &conf_keys::INVALID_CHANNELS, &conf_keys::MAXMINAVG, &conf_keys::OFFSET, &conf_keys::DELTA,
    &conf_keys::LENGTH,
};

}  // namespace

// A pending flush skips the unit altogether and returns before any configuration is taken.
int TVX_Math_Core::process_tvu()
{
    if (flush_requested())
        return 0;
    // Each of the core's own configurations is copied over the previous one, so when there are
    // several, the last one wins.
    for (const TVX_Conf* c : own_confs())
        conf_ = std::make_unique<TVX_Conf>(*c);
    if (!conf_)
        return conf_not_loaded(math_m_process_tvu);
    // A unit without data is not an error: there is nothing to compute, so 0 is returned.
    if (!tvu()->data())
        return 0;
    return process_event();
}

TVX_ACQ_Data* TVX_Math_Core::block(const std::string& method)
{
    // Called before any unit: nothing to work on, nowhere to report.
    if (!tvu())
        return nullptr;
    // Any data that gives no acquisition block, such as data of another class, is reported as
    // "Invalid data" under the caller's method name.
    if (TVX_ACQ_Data* acq = acq_data())
        return acq;
    message(LM_ERROR, method, "Invalid data", true);
    return nullptr;
}

// process_event can be called directly without process_tvu, so both the unit and the configuration
// are checked again here.
int TVX_Math_Core::process_event()
{
    if (!tvu())
        return 0;
    if (!conf_)
        return conf_not_loaded(math_m_process_tvu);
    // A sorted set: byte-wise order, so 10_x runs before 2_x and "global"
    // after every numbered section.
    for (const std::string& section : conf_->sections())
        if (run_section(section) < 0)
            return -1;
    // The table is written only after every section has run, so it shows the channels as the last
    // operation left them.
    return save_table();
}

// Returns 0 for a finished or refused section and -1 only when an operation fails, so a bad key
// stops just its own section and the later sections still run.
int TVX_Math_Core::run_section(const std::string& section)
{
    using namespace conf_keys;
    // A key present with text that does not convert refuses the section;
    // the defaulted getters would take the default for it.
    using tvx_core::value_or;
    const TVX_Conf& conf = *conf_;
    // Reports the key as missing or unreadable and returns 0, so the section counts as skipped
    // rather than failed.
    auto refuse = [&](const std::string& key) {
        message(LM_ERROR, math_m_process_event, tvx_core::missing_value(section, key), true);
        return 0;
    };

    if (Convert::match(section, RE_N_INVERT)) {
        std::vector<unsigned> channels;
        try {
            // Channel numbers may be separated by commas, tabs or spaces. A configured 0 wraps to
            // the largest unsigned value after the "- 1", and invert then skips it as beyond the
            // channel count.
            const ParseLine fields(conf.getString(section, CHANNELS), ",\t ", 0, true, false, false);
            for (unsigned i = 0; i < fields.size(); ++i)
                channels.push_back(fields.getUnsigned(i) - 1);
        } catch (const std::exception&) {
            return refuse(CHANNELS);
        }
        return invert(channels);
    }

    if (Convert::match(section, RE_N_MULTIPLY)) {
        std::map<unsigned, float> factors;
        std::string number;
        for (const std::string& key : conf.keys(section)) {
            // Only keys matching the per-channel factor pattern are used, and the number the
            // pattern captures is the 1-based channel.
            if (!math_key_number(key, RE_CHN_FACTOR, number))
                continue;
            try {
                factors[Convert::str2unsigned(number) - 1] = conf.getFloat(section, key);
            } catch (const std::exception&) {
                // An unreadable factor is reported and left out; the loop carries on with the
                // section's other factor keys.
                refuse(key);
            }
        }
        bool remove_offset = true;
        try {
            remove_offset = value_or(conf, section, REMOVE_OFFSET, true);
        } catch (const tvx_core::Missing_Value& bad) {
            return refuse(bad.key);
        }
        return multiply(factors, remove_offset);
    }

    if (Convert::match(section, RE_N_MULTIPLY_ALL)) {
        float factor = 0.0f;
        bool remove_offset = true;
        try {
            factor = conf.getFloat(section, FACTOR);
        } catch (const std::exception&) {
            return refuse(FACTOR);
        }
        try {
            remove_offset = value_or(conf, section, REMOVE_OFFSET, true);
        } catch (const tvx_core::Missing_Value& bad) {
            return refuse(bad.key);
        }
        // Channels 1 to 64, whatever the block holds.
        std::map<unsigned, float> factors;
        // Multiply stops at the first index past the block's channel count, so the unused entries
        // above it cost nothing.
        for (unsigned i = 0; i < 64; ++i)
            factors[i] = factor;
        return multiply(factors, remove_offset);
    }

    if (Convert::match(section, RE_N_RELABEL)) {
        std::map<unsigned, std::string> names;
        std::string number;
        for (const std::string& key : conf.keys(section)) {
            // The captured key number is the 1-based channel, and the key's value becomes that
            // channel's name.
            if (!math_key_number(key, RE_CHN_LABEL, number))
                continue;
            // A number beyond unsigned names no channel.
            try {
                names[Convert::str2unsigned(number) - 1] = conf.getString(section, key);
            } catch (const std::exception&) {
            }
        }
        bool clear_all = false;
        try {
            clear_all = value_or(conf, section, CLEAR_ALL, false);
        } catch (const tvx_core::Missing_Value& bad) {
            return refuse(bad.key);
        }
        return relabel(names, clear_all);
    }

    if (Convert::match(section, RE_N_RMS))
        return rms();

    if (Convert::match(section, RE_N_SUM)) {
        // The keys' text order: sum1, sum10, sum2.
        std::vector<std::vector<int>> lists;
        std::string number;
        for (const std::string& key : conf.keys(section)) {
            if (!math_key_number(key, RE_SUMN, number))
                continue;
            try {
                // A sum key whose value is not an integer list is dropped without a message, and
                // the other lists still run.
                lists.push_back(conf.getIntVector(section, key));
            } catch (const std::exception&) {
            }
        }
        bool remove_offset = true;
        bool mean = false;
        try {
            remove_offset = value_or(conf, section, REMOVE_OFFSET, true);
            mean = value_or(conf, section, MEAN, false);
        } catch (const tvx_core::Missing_Value& bad) {
            return refuse(bad.key);
        }
        return sum(lists, remove_offset, mean);
    }

    if (Convert::match(section, RE_N_WRITE_STATS)) {
        bool iso = false, heavy = false, remove_offset = false, daily = true;
        float slice = 0.0f;
        std::vector<const std::string*> modes;
        try {
            iso = value_or(conf, section, ISO_TIMESTAMP, false);
            heavy = value_or(conf, section, HEAVY_AND_NON_MP, false);
            remove_offset = value_or(conf, section, REMOVE_OFFSET, false);
            daily = value_or(conf, section, DAILY, true);
            // The float getter is passed explicitly because the default here is a float; NaN is
            // refused below because it would neither slice nor fall back to the whole block.
            slice = value_or(conf, section, SLICE_S, 0.0f, &TVX_Conf::getFloat);
            if (std::isnan(slice))
                throw tvx_core::Missing_Value(section, SLICE_S);
            // Modes are collected in math_stats_modes order, so the lines come out in that order
            // whatever the key order in the file.
            for (const std::string* mode : math_stats_modes)
                if (value_or(conf, section, *mode, false))
                    modes.push_back(mode);
        } catch (const tvx_core::Missing_Value& bad) {
            return refuse(bad.key);
        }
        // A negative slice is clamped to 0, which write_stats treats as unsliced, so the whole
        // block is measured.
        slice = std::max(slice, 0.0f);
        // The first failing mode stops the rest of this section and makes the whole run return -1.
        for (const std::string* mode : modes)
            if (write_stats(*mode, iso, heavy, remove_offset, daily, slice) < 0)
                return -1;
        return 0;
    }

    // The "global" section holds only table settings, which save_table reads after the loop.
    if (section == GLOBAL)
        return 0;

    // An unknown section is reported but returns 0, so it does not stop the sections after it.
    message(LM_ERROR, math_m_process_tvu, "Invalid section '" + section + "' in conf", true);
    return 0;
}

// Reads the table settings from "global". A missing or false save flag means no table and returns
// 0; any refused key returns -1.
int TVX_Math_Core::save_table()
{
    using namespace conf_keys;
    using tvx_core::value_or;
    const TVX_Conf& conf = *conf_;
    auto refuse = [&](const std::string& key) {
        message(LM_ERROR, math_m_process_event, tvx_core::missing_value(GLOBAL, key), true);
        return -1;
    };
    try {
        if (!value_or(conf, GLOBAL, SAVE_TSV, false))
            return 0;
    } catch (const tvx_core::Missing_Value& bad) {
        return refuse(bad.key);
    }
    TVX_ACQ_Data* acq = block(math_m_process_tvu);
    if (!acq)
        return -1;
    unsigned downsample = 1;
    bool space_scale = false;
    try {
        // Every output row is built from `downsample` samples, so a value of 1 keeps every sample.
        downsample = value_or(conf, GLOBAL, TSV_DOWNSAMPLE, 1u);
        // Rows of no samples have no mean.
        if (downsample == 0)
            throw tvx_core::Missing_Value(GLOBAL, TSV_DOWNSAMPLE);
        space_scale = value_or(conf, GLOBAL, TSV_SPACE_SCALE, false);
    } catch (const tvx_core::Missing_Value& bad) {
        return refuse(bad.key);
    }

    float scale = 1.0f;
    if (space_scale) {
        // The space scale requires the unit's data to be an event whose detected vehicles list has
        // exactly one entry, whose speed is used.
        const TVX_Event* event = data_as<TVX_Event>();
        if (!event) {
            message(LM_ERROR, math_m_process_tvu, "Need an event to generate space scale", true);
            return -1;
        }
        if (event->detected_vehicles.size() != 1) {
            message(LM_ERROR, math_m_process_tvu, "Need exactly one vehicle to generate space scale", true);
            return -1;
        }
        // Seconds times metres per second: the time column becomes metres.
        scale = std::fabs(event->detected_vehicles.front().v);
    }
    // The released text object is owned by the unit's "save" list from then on, and it keeps the
    // unit's file name.
    auto text = std::make_unique<TVX_TXT>(acq->text_lines(0, false, false, false, true, true, downsample, scale));
    text->set_file_name(tvu()->file_name());
    (*tvu())["save"].push_back(text.release());
    return 0;
}

int TVX_Math_Core::invert(const std::vector<unsigned>& channels)
{
    TVX_ACQ_Data* acq = block(math_m_invert);
    if (!acq)
        return -1;
    // One buffer for every channel, swapped in: each channel's old samples
    // become the next one's buffer.
    std::vector<float> out;
    // Indices at or beyond the channel count are skipped, so the list can hold channels the block
    // lacks.
    for (const unsigned& c : channels) {
        if (c >= acq->analogue_count())
            continue;
        TVX_ACQ_Analogue_Data& channel = acq->analogue_channel(c);
        // Mirroring about o gives 2o - x: with an offset of 1, a sample of 3 becomes -1, and the
        // offset itself is left where it is.
        const float o = channel.value_in_map(0);
        const std::vector<float>& in = channel.values();
        out.resize(in.size());
        for (size_t i = 0; i < in.size(); ++i)
            out[i] = (in[i] - o) * -1.0f + o;
        channel.swap_samples(out);
        // The "-" goes in front of the existing label, so inverting a channel twice gives "--"
        // followed by the label.
        std::string label = "-";
        label += channel.label();
        channel.set_label(label);
    }
    return 0;
}

int TVX_Math_Core::multiply(const std::map<unsigned, float>& factors, const bool& remove_offset)
{
    TVX_ACQ_Data* acq = block(math_m_multiply);
    if (!acq)
        return -1;
    std::vector<float> out;
    // The map is ordered by channel index, and c is 0-based.
    for (const auto& [c, f] : factors) {
        if (c >= acq->analogue_count())
            break;  // the map is ordered: no later index names a channel
        TVX_ACQ_Analogue_Data& channel = acq->analogue_channel(c);
        const std::vector<float>& in = channel.values();
        out.resize(in.size());
        // Example with offset 2 and factor 3: a sample of 5 becomes (5 - 2) * 3 = 9, and the
        // offsets are cleared because the samples now sit about zero. Without remove_offset the
        // sample becomes 15 and the offset becomes 6, so the samples and offsets stay consistent.
        if (remove_offset) {
            const float o = channel.value_in_map(0);
            for (size_t i = 0; i < in.size(); ++i)
                out[i] = (in[i] - o) * f;
            channel.offsets().clear();
        } else {
            for (size_t i = 0; i < in.size(); ++i)
                out[i] = in[i] * f;
            for (auto& entry : channel.offsets())
                entry.second *= f;
        }
        channel.swap_samples(out);
    }
    return 0;
}

int TVX_Math_Core::relabel(const std::map<unsigned, std::string>& names, const bool& clear_all)
{
    TVX_ACQ_Data* acq = block(math_m_relabel);
    if (!acq)
        return -1;
    // Only existing channels are visited, so names for indices beyond the block are ignored.
    for (size_t i = 0; i < acq->analogue_count(); ++i) {
        TVX_ACQ_Analogue_Data& channel = acq->analogue_channel(i);
        // Clearing comes first, so a channel given a name keeps it and every other channel ends
        // with an empty name.
        if (clear_all)
            channel.set_name(std::string());
        const auto it = names.find(static_cast<unsigned>(i));
        if (it != names.end())
            channel.set_name(it->second);
    }
    return 0;
}

int TVX_Math_Core::rms()
{
    TVX_ACQ_Data* acq = block(math_m_write_stats);
    if (!acq)
        return -1;
    // Every channel is measured over the block's sample count n, not over its own length.
    const size_t n = acq->samples();
    std::vector<float> values;
    values.reserve(acq->analogue_count());
    for (size_t c = 0; c < acq->analogue_count(); ++c) {
        const std::vector<float>& s = acq->analogue_channel(c).values();
        // An empty block gives 0 for every channel rather than dividing by zero.
        if (n == 0) {
            values.push_back(0.0f);
            continue;
        }
        if (s.size() < n)
            throw std::out_of_range("int TVX_Math_Core::rms()");
        // The squares are summed in double. Example: samples 3 and 4 give sqrt((9 + 16) / 2),
        // about 3.54.
        double squares = 0.0;
        for (size_t i = 0; i < n; ++i)
            squares += static_cast<double>(s[i]) * s[i];
        values.push_back(static_cast<float>(std::sqrt(squares / static_cast<double>(n))));
    }
    // The line is the unit's ISO timestamp, the channel count, then one value per channel, all
    // separated by tabs.
    const std::string line = math_time_text(tvu()->data()->timestamp(), true) + "\t" +
                             Convert::unsigned2str(static_cast<unsigned>(acq->analogue_count())) + "\t" +
                             join(values, "\t");
    auto text = std::make_unique<TVX_TXT>(line);
    text->set_file_name("rms");
    (*tvu())[math_append_lines].push_back(text.release());
    return 0;
}

int TVX_Math_Core::sum(const std::vector<std::vector<int>>& lists, const bool& remove_offset, const bool& mean)
{
    TVX_ACQ_Data* acq = block(math_m_multiply);
    if (!acq)
        return -1;
    // The channel count is read before any sum channel is added, so a list can name only channels
    // that existed when sum began.
    const size_t count = acq->analogue_count();
    const size_t n = acq->samples();
    // Every list is checked before any channel is added, so an invalid channel returns -1 with the
    // block unchanged.
    for (const std::vector<int>& list : lists)
        for (const int& e : list) {
            // The absolute value is taken in 64 bits, so negating the smallest int cannot
            // overflow.
            const int64_t k = e < 0 ? -static_cast<int64_t>(e) : e;
            if (k < 1 || k > static_cast<int64_t>(count)) {
                message(LM_ERROR, math_m_multiply, "Invalid channel " + Convert::int2str(e), true);
                return -1;
            }
            // A component shorter than the block would leave the new channel
            // half made.
            if (acq->analogue_channel(static_cast<size_t>(k - 1)).size() < n)
                throw std::out_of_range("int TVX_Math_Core::sum()");
        }

    for (const std::vector<int>& list : lists) {
        const size_t c = acq->add_analogue_channels(1);
        std::vector<float> acc(n, 0.0f);
        std::string name;
        bool has_offset = false;
        float offset = 0.0f;
        for (size_t j = 0; j < list.size(); ++j) {
            const int e = list[j];
            // k is the 0-based channel and sign is the sign of the configured entry.
            const size_t k = static_cast<size_t>(e < 0 ? -static_cast<int64_t>(e) : e) - 1;
            const float sign = e < 0 ? -1.0f : 1.0f;
            const TVX_ACQ_Analogue_Data& part = acq->analogue_channel(k);
            // Builds the name from the parts: the list {1, -3} over channels named A and C gives
            // "A-C", and {-1, 2} gives "-A+B".
            if (j > 0 || e < 0)
                name += e < 0 ? "-" : "+";
            name += part.name();
            const float o = part.value_in_map(0);
            const float* x = part.values().data();
            // With remove_offset each part is taken about its own offset at sample 0, and the new
            // channel gets no offset. Otherwise the parts' offsets are summed with the same signs.
            if (remove_offset) {
                for (size_t i = 0; i < n; ++i)
                    acc[i] = acc[i] + sign * (x[i] - o);
            } else {
                for (size_t i = 0; i < n; ++i)
                    acc[i] = acc[i] + sign * x[i];
                offset = sign * o + offset;
                has_offset = true;
            }
        }
        if (mean && !list.empty()) {
            // The offset entry scales with the samples, or every later
            // consumer would subtract the sum's offset from the mean.
            const double factor = 1.0 / static_cast<double>(list.size());
            for (float& s : acc)
                s = static_cast<float>(s * factor);
            offset = static_cast<float>(offset * factor);
        }
        // The new channel is looked up again by its index because it was added before the parts
        // were read.
        TVX_ACQ_Analogue_Data& channel = acq->analogue_channel(c);
        channel.swap_samples(acc);
        channel.offsets().clear();
        // An empty list leaves acc all zero with no offset, and the channel's name is then empty.
        if (has_offset)
            channel.set_offset(0, offset);
        channel.set_name(name);
    }
    return 0;
}

int TVX_Math_Core::write_stats(const std::string& mode, const bool& iso_timestamp, const bool& heavy_and_non_MP,
                               const bool& remove_offset, const bool& daily, const float& slice)
{
    using namespace conf_keys;
    TVX_ACQ_Data* acq = block(math_m_write_stats);
    if (!acq)
        return -1;
    // With this option set, an event that has any weighed vehicle with subclass below 30 or with
    // flag bit 0 set writes nothing and returns 0.
    if (heavy_and_non_MP)
        if (const TVX_Event* event = data_as<TVX_Event>())
            for (const TVX_Vehicle& v : event->weighed_vehicles)
                if (v.subclass < 30 || (v.flags & 0x1u))
                    return 0;

    const uint32_t rate = acq->sampling_rate();
    const size_t n = acq->samples();
    const bool sliced = slice > 0.0f;
    // The last sample of the measured part; a part reaching the block's end
    // measures nothing that a whole block would not, so no line is written.
    size_t last = 0;
    if (sliced) {
        // Example: at a rate of 1000 and a slice of 0.5 s, k is 500, so a block of 500 samples or
        // fewer writes nothing and a longer one measures samples 0 to 500.
        const double k = std::trunc(static_cast<double>(rate) * static_cast<double>(slice));
        if (k >= static_cast<double>(n))
            return 0;
        last = static_cast<size_t>(k);
    }

    // Only these three modes produce per-channel values; invalid_channels and length still record
    // invalid channels in the loop below.
    const bool per_channel = mode == MAXMINAVG || mode == DELTA || mode == OFFSET;
    std::vector<float> values;
    std::vector<unsigned> invalid;
    float best_span = 0.0f;
    size_t best = 0;
    for (size_t m = 0; m < acq->analogue_count(); ++m) {
        TVX_ACQ_Analogue_Data& channel = acq->analogue_channel(m);
        // Invalid channels are recorded 1-based for every mode, since they also choose the file's
        // "OK_" or "NO_" prefix.
        if (!channel.invalid_intervals().empty())
            invalid.push_back(static_cast<unsigned>(m + 1));
        if (!per_channel)
            continue;
        TVX_ACQ_Analogue_Data part;
        TVX_ACQ_Analogue_Data* measured = &channel;
        // An empty channel is measured whole, because size() - 1 would wrap around.
        if (sliced && !channel.empty()) {
            // A channel shorter than the block gives what it has.
            part = channel.slice(0, std::min(last, channel.size() - 1));
            measured = &part;
        }
        const bool usable = measured->usable(false);
        if (mode == MAXMINAVG) {
            if (usable) {
                // With remove_offset each value is taken about the measured part's own offset at
                // sample 0.
                const float o = remove_offset ? measured->value_in_map(0) : 0.0f;
                values.push_back(measured->max() - o);
                values.push_back(measured->min() - o);
                values.push_back(measured->avg() - o);
            } else {
                values.insert(values.end(), 3, 0.0f);
            }
        } else if (mode == DELTA) {
            const float d = usable ? measured->max() - measured->min() : 0.0f;
            values.push_back(d);
            // A strictly greater test keeps the lowest channel on ties. When no span is above 0,
            // the reported channel is 1 with a span of 0.
            if (d > best_span) {
                best_span = d;
                best = m;
            }
        } else {
            values.push_back(measured->value_in_map(0));
        }
    }
    // Six temperatures and the "Ub" voltage follow the channel values on every per-channel line.
    if (per_channel) {
        const TVX_Temp_And_Volt& tv = acq->temp_and_volt();
        for (const char* t : {"T1", "T2", "T3", "T4", "T5", "Ti"})
            values.push_back(tv.temp(t));
        values.push_back(tv.volt("Ub"));
    }

    const Timestamp time = tvu()->data()->timestamp();
    // The invalid_channels file needs no prefix because its lines already list the channels.
    const std::string prefix = mode == INVALID_CHANNELS ? "" : invalid.empty() ? "OK_" : "NO_";
    std::string day;
    // With daily set, the file name gets "_" and the unit's date with dashes, which starts a new
    // file each day.
    if (daily) {
        day = "_";
        day += time.date("-");
    }

    std::string line;
    if (mode == INVALID_CHANNELS) {
        // A block with no invalid channel writes no invalid_channels line.
        if (invalid.empty())
            return 0;
        line = math_time_text(time, iso_timestamp) + "\t" + join(invalid, "\t");
    } else if (mode == LENGTH) {
        // A block without samples has no last sample, one without a rate no
        // duration.
        if (n == 0 || rate == 0)
            return 0;
        if (sliced && static_cast<double>(rate) * slice > static_cast<double>(n))
            return 0;
        // A sliced line starts at the unit's time shifted by the slice. The middle field is the
        // block's duration n / rate (2000 samples at 1000 give 2), and the last field is the time
        // of the final sample.
        const Timestamp start = sliced ? time + Timestamp(static_cast<double>(slice)) : time;
        line = math_time_text(start, iso_timestamp) + "\t" +
               Convert::float2str(static_cast<float>(static_cast<double>(n) / rate), 6) + "\t" +
               math_time_text(acq->timestamp(n - 1), iso_timestamp);
    } else {
        line = math_time_text(time, iso_timestamp) + "\t" +
               Convert::unsigned2str(static_cast<unsigned>(acq->analogue_count()));
        // The delta line adds the 1-based channel with the largest span and that span before the
        // per-channel values.
        if (mode == DELTA)
            line += "\t" + Convert::unsigned2str(static_cast<unsigned>(best + 1)) + "\t" +
                    Convert::float2str(best_span, 6);
        line += '\t';
        line += join(values, "\t");
    }

    // Ownership of the line passes to the unit's "append_lines" list, and its file name is the
    // prefix, the mode and the day.
    auto text = std::make_unique<TVX_TXT>(line);
    text->set_file_name(prefix + mode + day);
    (*tvu())[math_append_lines].push_back(text.release());
    return 0;
}

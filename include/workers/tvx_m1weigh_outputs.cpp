// The outputs of the weighing core "m1weigh" beside the weights: its
// diagnostic channels, distribution files and text lines.
#include "workers/tvx_m1weigh_core.h"

#include <sstream>

#include "tvx/events/tvx_event.h"
#include "tvx/objects/tvx_text_objects.h"
#include "utils/convert.h"

// --- diagnostics and distribution outputs -----------------------------------

float* TVX_M1Weigh_Core::diag_sample(const size_t& index, const size_t& i)
{
    // A null result means there are no diagnostics, the channel index is past the last channel, or
    // the sample index is past the channel's end. Callers test for null before writing.
    if (!diags_ || index >= diags_->analogue_count())
        return nullptr;
    TVX_ACQ_Analogue_Data& channel = diags_->analogue_channel(index);
    return i < channel.size() ? &channel[i] : nullptr;
}

void TVX_M1Weigh_Core::add_interval_channels(const size_t& K, const bool& local_trend)
{
    const size_t m = groups_.size();
    const unsigned n_strips = strips();
    // Appends one block of m + 3 channels per strip: signal, sum and difference, then one
    // contribution channel per group. diag_base_ is the index of the first, and funcs and
    // weigh_vehicles compute the same offsets.
    diag_base_ = diags_->add_analogue_channels(n_strips * (m + 3));
    const std::string k = std::to_string(K);
    for (unsigned j = 0; j < n_strips; ++j) {
        // Appended, not "literal" + text: GCC 12's release build warns of a
        // stringop overflow it imagines in the inlined insert.
        const std::string s1 = n_strips == 1 ? "" : std::string(".").append(std::to_string(j + 1));
        const std::string s2 = n_strips == 1 ? "" : ", strip " + std::to_string(j + 1);
        const size_t base = diag_base_ + (m + 3) * j;
        const auto set = [&](const size_t& offset, const std::string& name,
                             const std::string& label) {
            diags_->analogue_channel(base + offset).set_name(k + s1 + name);
            diags_->analogue_channel(base + offset).set_label(label);
        };
        set(0, local_trend ? "sig'" : "sig",
            "Signal for interval " + k + s2 + (local_trend ? " without local linear trend" : ""));
        set(1, "sum", "Sum of ILs for interval " + k + s2);
        set(2, "diff", "Difference between sum of ILs and signal for interval " + k + s2);
        for (size_t g = 0; g < m; ++g) {
            // A single axle is named "ax", a group of several "gr".
            const bool single = groups_[g].size() < 2;
            const std::string n = std::to_string(g + 1);
            set(3 + g, (single ? "ax" : "gr") + n,
                "Contribution of " + std::string(single ? "axle" : "group") + " " + n +
                    " for interval " + k + s2);
        }
    }
}

void TVX_M1Weigh_Core::distribution_outputs(const Intrvl<float>& interval,
                                            const std::set<int32_t>& lanes,
                                            const std::set<size_t>& vehicles)
{
    const TVX_ACQ_Data& data = event_->acq_data;
    // One missing or unusable channel cancels every output of the interval.
    for (const unsigned c : channels_)
        if (c >= data.analogue_count() || !data.analogue_channel(c).usable(true))
            return;

    // Mean absolute level per channel over the interval's samples.
    const size_t first = static_cast<size_t>(interval.l());
    const float end = interval.r() - 1.0f;
    const size_t last = end < 0.0f ? 0 : static_cast<size_t>(end);
    const double rate = rate_;
    const double duration = (static_cast<double>(interval.r()) - interval.l()) / rate;
    std::map<ACE_CDR::ULong, ACE_CDR::Float> levels;
    for (const unsigned c : channels_) {
        const TVX_ACQ_Analogue_Data& channel = data.analogue_channel(c);
        const double offset = channel.value_in_map(0);
        double integral = 0.0;
        for (size_t i = first; i < last && i + 1 < channel.size(); ++i)
            integral += (std::fabs(channel[i] - offset) + std::fabs(channel[i + 1] - offset)) / 2.0 / rate;
        // A zero-length interval gives level 0.
        levels[c] = static_cast<float>(duration > 0.0 ? integral / duration : 0.0);
    }

    // Distribution objects are made only when the interval holds one lane, keyed by that lane.
    // Saved copies are named after the time of the interval's first sample, or after the event's
    // time when the data has no time entries.
    if (lanes.size() == 1) {
        const ACE_CDR::ULong lane = static_cast<ACE_CDR::ULong>(*lanes.begin());
        TVX_Distributions dists;
        dists.distributions[lane].shares = levels;
        if (write_dists_) {
            const Timestamp time = data.has_time_entries() ? data.timestamp(first) : event_->timestamp();
            auto* saved = new TVX_Distributions(dists);
            saved->set_file_name(time.to_string("-", true) + "." + TVX_Distributions::static_class_name());
            (*tvu())["save"].push_back(saved);
        }
        if (write_average_dists_) {
            auto* average = new TVX_Distributions(dists);
            average->set_file_name("average." + TVX_Distributions::static_class_name());
            (*tvu())["add_to_average"].push_back(average);
        }
    }
    // One text line per vehicle: time, number of lanes minus 1, 1-based lane, the sum of all
    // levels, then each level in ascending channel order. In a one-lane interval, a copy also goes
    // to the lane's own file.
    if (!write_dists_txt_)
        return;
    double sum = 0.0;
    std::ostringstream values;
    for (const auto& [c, level] : levels) {
        sum += level;
        values << "\t" << level;
    }
    for (const size_t i : vehicles) {
        const TVX_Vehicle& vehicle = event_->weighed_vehicles[i];
        const std::string time = iso_timestamp_ ? vehicle.ts.to_string("-", "T", ":", true, ".") + "Z"
                                                : vehicle.ts.to_string(",", ",", ",", true, ",");
        const std::string line = time + "\t" + std::to_string(lanes.size() - 1) + "\t" +
                                 std::to_string(int64_t{vehicle.lane} + 1) + "\t" +
                                 Convert::double2str(sum, 6) + values.str();
        auto* text = new TVX_TXT(line);
        text->set_file_name("dists");
        (*tvu())["append_lines"].push_back(text);
        if (lanes.size() == 1) {
            auto* lane_text = static_cast<TVX_TXT*>(text->clone());
            lane_text->set_file_name("dists_lane" + std::to_string(int64_t{vehicle.lane} + 1));
            (*tvu())["append_lines"].push_back(lane_text);
        }
    }
}

// Copies the diagnostics into the event under diag_name, replacing any entry of that name. Nothing
// is stored when diagnostics were not made.
void TVX_M1Weigh_Core::keep_diags(TVX_Event& event, const std::string& diag_name) const
{
    if (diags_)
        event.diag_data[diag_name] = *diags_;
}

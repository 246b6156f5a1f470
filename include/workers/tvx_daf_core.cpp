/*
 * The "daf" core analyses events holding a heavy vehicle: it takes the first of the event's
 * "weigh", "weigh1" or "weigh2" diagnostic blocks, cuts its "on" channel into intervals,
 * low-passes "sig" into a static and a dynamic part and gives each interval the ratio of the
 * signal's peak to the static peak. The cutoff is either configured or fitted by the objective
 * chisq, which reads measured_, model_, rate_, intervals_ and used_intervals_ as process_event
 * sets them just before. process_tvu loads both configurations first. Results leave as
 * tab-separated lines in TXT objects under "append_lines" and as a diagnostics block stored in the
 * event.
 */
#include "workers/tvx_daf_core.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <exception>
#include <limits>
#include <stdexcept>
#include <utility>

#include "math/Powell.h"
#include "tvx/store/tvx_conf_keys.h"
#include "tvx/events/tvx_event.h"
#include "tvx/signals/tvx_fft_filter.h"
#include "tvx/objects/tvx_text_objects.h"
#include "tvx/vehicles/tvx_vehicle.h"
#include "utils/convert.h"
#include "workers/tvx_core_factory.h"

namespace {

// Origins of this file's messages; process_tvu and load_vehicle_classes write theirs inline.
const std::string daf_m_load_conf = "TVX_DAF_Core::load_conf()";
const std::string daf_m_process_event = "TVX_DAF_Core::process_event()";

// Vehicles of this subclass and above are heavy: only events with one are
// analysed.
constexpr unsigned daf_heavy_subclass = 40;
// A fitted cutoff above this is taken as a failed fit.
constexpr float daf_max_fitted_cutoff = 50.0f;
// R of the golden-section search: each step keeps R of the bracket, and C = 1 - R places the new
// inner point.
constexpr double daf_golden_ratio = 0.61803399;
// The search stops once the bracket is no wider than this fraction of |x1| + |x2|.
constexpr double daf_golden_tolerance = 3e-8;

// Every number in the result lines is formatted here, with 6 passed as float2str's precision.
std::string daf_float(const float& value) { return Convert::float2str(value, 6); }

// The weighing core's diagnostic channel, or null.
const TVX_ACQ_Analogue_Data* daf_analogue(const TVX_ACQ_Data& block, const std::string& name)
{
    // An absent channel surfaces as out_of_range from a(); it becomes null here so that the caller
    // can name the channel in its message.
    try {
        return &block.a(name);
    } catch (const std::out_of_range&) {
        return nullptr;
    }
}

const TVX_ACQ_Digital_Data* daf_digital(const TVX_ACQ_Data& block, const std::string& name)
{
    // Digital channels are tested first instead of caught.
    return block.has_digital(name) ? &block.d(name) : nullptr;
}

// One vehicle found inside an interval.
struct Daf_Record {
    // Index into the event's weighed_vehicles, which process_event never resizes.
    size_t vehicle;     // in the event's weighed list
    // Zero-based index into intervals_; the sum channel names add 1 to it.
    unsigned interval;
};

// Per used interval: its peaks and its result lines.
struct Daf_Interval_Result {
    unsigned interval = 0;
    // Peak of the measured signal over the slice minus the baseline x, the lower of the static
    // part's two end values.
    float a_sig = 0.0f;
    // Peak of the static part over the slice minus the same baseline; a zero makes both factors 0.
    float a_sta = 0.0f;
    // Result lines of every record of this interval, in sorted record order.
    std::vector<std::string> lines;
};

// A NaN peak sorts first instead of breaking the order.
float daf_sort_key(const float& value)
{
    // Example: peaks NaN, 3 and 5 rank as -infinity, 3 and 5, so a NaN interval is picked as
    // largest only when no other is present.
    return std::isnan(value) ? -std::numeric_limits<float>::infinity() : value;
}

}  // namespace

std::set<std::string> TVX_DAF_Core::conf_files(const std::string& name)
{
    // The factor's set for "daf" instances; the vehicle-classes file here is the one process_tvu
    // reads through confs_named.
    return {tvx_core::conf_file(name), conf_keys::FILE_VEHICLE_CLASSES_CONF};
}

// --- configuration ------------------------------------------------------------

int TVX_DAF_Core::load_conf(const TVX_Conf& conf)
{
    using namespace conf_keys;
    // Read aside first: a refused number of fitted variables changes nothing.
    const bool short_name = conf.getBool(GLOBAL, SHORT_NAME, true);
    // All of these are read with defaults before any member is written, so the refusal just below
    // leaves the previous settings whole.
    const bool optimise = conf.getBool(DAF, OPTIMISE, false);
    const unsigned optimised_variables = conf.getUnsigned(DAF, OPTIMISED_VARIABLES, 0u);
    const float chisqr_ftol = conf.getFloat(DAF, CHISQR_FTOL, 0.01f);
    const float linmin_ftol = conf.getFloat(DAF, LINMIN_FTOL, 0.01f);
    // The count is checked only with optimisation on: 0 is a grid, 1 a golden-section search, 2 or
    // 3 a Powell fit, so anything above 3 is refused.
    if (optimise && optimised_variables > 3) {
        message(LM_ERROR, daf_m_load_conf,
                tvx_core::missing_value(DAF, OPTIMISED_VARIABLES), true);
        return -1;
    }
    // From here on these settings stay taken even when a later step refuses the file.
    short_name_ = short_name;
    optimise_ = optimise;
    optimised_variables_ = optimised_variables;
    chisqr_ftol_ = chisqr_ftol;
    linmin_ftol_ = linmin_ftol;

    // With optimisation the key names the upper end of the search; without it, the cutoff used as
    // it is.
    const std::string& cutoff_key = optimise_ ? UPPER_CUTOFF_FREQUENCY_HZ : CUTOFF_FREQUENCY_HZ;
    try {
        // No default: an absent or unreadable value throws invalid_argument, and cutoff_ then
        // keeps its old value.
        cutoff_ = conf.getFloat(DAF, cutoff_key);
    } catch (const std::invalid_argument&) {
        // Not the missing-value text, and an out-of-range (infinite) cutoff
        // is taken: hence the getter itself.
        message(LM_ERROR, daf_m_load_conf, "Missing parameter '" + DAF + ":" + cutoff_key + "'", true);
        // Both timestamp flags are cleared on this refusal, so time_text falls back to the dashed
        // form until a later file is taken.
        use_commas_for_timestamp_ = false;
        iso_timestamp_ = false;
        return -1;
    }

    // Width and height default to 0; without optimisation they shape the filter as given, the grid
    // and golden-section searches use 0 for both, and the Powell fit starts from them.
    width_ = conf.getFloat(DAF, WIDTH_HZ, 0.0f);
    height_ = conf.getFloat(DAF, HEIGHT, 0.0f);
    use_commas_for_timestamp_ = conf.getBool(GLOBAL, USE_COMMAS_FOR_TIMESTAMP, false);
    iso_timestamp_ = conf.getBool(GLOBAL, ISO_TIMESTAMP, true);
    // ISO defaults to on, so asking for commas also needs ISO turned off; both on is refused and
    // clears both.
    if (use_commas_for_timestamp_ && iso_timestamp_) {
        message(LM_ERROR, daf_m_load_conf, "Incompatible timestamp options in conf", true);
        use_commas_for_timestamp_ = false;
        iso_timestamp_ = false;
        return -1;
    }

    clear_unused_events_ = conf.getBool(GLOBAL, CLEAR_UNUSED_EVENTS, false);
    allow_negative_weights_ = conf.getBool(GLOBAL, ALLOW_NEGATIVE_WEIGHTS, true);
    allow_incomplete_weigh_signals_ = conf.getBool(GLOBAL, ALLOW_INCOMPLETE_WEIGH_SIGNALS, false);
    // Above 0 skips events with more weighed vehicles; 0 writes every interval's lines; -1 and -2
    // keep the interval with the largest signal or static peak; below -2 no lines are selected.
    max_vehicles_ = conf.getInt(GLOBAL, MAX_VEHICLES, 0);
    return 0;
}

// The classes are cleared first: process_tvu refuses events while vehicle_classes_conf_ is null,
// so a refused file stops the analysis instead of leaving the old classes in use. With the method
// given, read_vehicle_classes adds its own error message on failure.
int TVX_DAF_Core::load_vehicle_classes(const TVX_Conf& conf)
{
    // A refused file leaves the core without classes until a good one comes.
    vehicle_classes_conf_.reset();
    auto classes = read_vehicle_classes(conf, "TVX_DAF_Core::load_vehicle_classes()");
    if (!classes)
        return -1;
    vehicle_classes_ = std::move(*classes);
    // A copy of the accepted conf; its presence is what process_tvu tests before each event.
    vehicle_classes_conf_ = std::make_unique<TVX_Conf>(conf);
    return 0;
}

// --- unit of work -------------------------------------------------------------

int TVX_DAF_Core::process_tvu()
{
    // The replay-flush message is returned at once, before any conf is read.
    if (flush_requested())
        return 0;
    // The two loads touch nothing of each other's, so their order does not
    // matter; an instance named vehicle_classes takes its file as its own
    // configuration only.
    const std::string own = tvx_core::conf_file(name());
    for (const TVX_Conf* c : own_confs())
        load_conf(*c);
    if (own != conf_keys::FILE_VEHICLE_CLASSES_CONF)
        for (const TVX_Conf* c : confs_named(conf_keys::FILE_VEHICLE_CLASSES_CONF))
            load_vehicle_classes(*c);
    // Result files are named by the time of the last unit that carried
    // configuration, any module's.
    if (!conf_list().empty())
        run_stamp_ = Timestamp::now().to_string("-", "-", "-", false, "");
    if (!tvu()->data())
        return 0;
    // The analysis knows only events; anything else passes untouched.
    if (!data_as<TVX_Event>())
        return 0;
    // Checked per event; the event passes on unchanged with an error message each time.
    if (!vehicle_classes_conf_) {
        message(LM_ERROR, "TVX_DAF_Core::process_tvu()",
                "'" + conf_keys::FILE_VEHICLE_CLASSES_CONF + "' not loaded", true);
        return 0;
    }
    // INT_MAX marks an event skipped by process_event; events without a heavy vehicle or with a
    // rejected fit are deleted inside it whatever clear_unused_events says.
    if (process_event() == INT_MAX && clear_unused_events_)
        tvu()->delete_objects("data");
    return 0;
}

// --- objective ----------------------------------------------------------------

std::vector<float> TVX_DAF_Core::low_passed(const float& f, const float& w, const float& h)
{
    // The weighing signal rests at 0 outside the crossings: pad with 0,
    // no window.
    TVX_FFT_Filter filter;
    filter.fft(measured_, rate_, 0.0f, 0, 0);
    filter.low_pass(f, w, h);
    // The frequency step of this transform, kept for the grid search and for the optimisation
    // lines.
    resolution_ = filter.resolution();
    return filter.ifft_in_place();
}

float TVX_DAF_Core::chisq(const float& f, const float& w, const float& h)
{
    // Counts objective evaluations; process_event resets it per event.
    ++evaluations_;
    const std::vector<float> filtered = low_passed(f, w, h);
    double sum = 0.0;
    // Only samples present in both the filtered signal and the model count.
    const size_t n = std::min(filtered.size(), model_.size());
    // Squared differences summed in double over the used intervals only, from the truncated left
    // end up to but not including the right end: an interval [10.0, 12.5] adds samples 10, 11 and
    // 12.
    for (const unsigned k : used_intervals_) {
        const Intrvl<float> interval = intervals_[k];
        const size_t first = static_cast<size_t>(interval.l());
        for (size_t i = first; i < n && static_cast<float>(i) < interval.r(); ++i) {
            const double d = static_cast<double>(filtered[i]) - model_[i];
            sum += d * d;
        }
    }
    return static_cast<float>(sum);
}

// With 2 or 3 fitted variables the entries are cutoff, width and height taken as magnitudes, an
// absent one 0; otherwise only p[0] counts, as given, and an empty p means cutoff 0.
float TVX_DAF_Core::funcs(const std::vector<float>& p, const int& /*index*/)
{
    const auto at = [&](const size_t& i) { return i < p.size() ? std::fabs(p[i]) : 0.0f; };
    if (optimise_ && optimised_variables_ == 2)
        return chisq(at(0), at(1), 0.0f);
    if (optimise_ && optimised_variables_ == 3)
        return chisq(at(0), at(1), at(2));
    return chisq(p.empty() ? 0.0f : p[0], 0.0f, 0.0f);
}

float TVX_DAF_Core::chisq_at(const float& cutoff)
{
    // Records the cutoff under test before the cutoff-only chisq.
    frequency_under_test_ = cutoff;
    return chisq(cutoff, 0.0f, 0.0f);
}

// Example with upper 20: b = 12.36, and since 20 - 12.36 is less than 12.36 - 0 the inner points
// are x1 = 7.64 and x2 = 12.36; the ends 0 and 20 are never evaluated.
float TVX_DAF_Core::golden_section(const float& upper)
{
    // Bracket (0, R * upper, upper); the inner points divide the larger part
    // in the golden ratio, and every step keeps the better one.
    const double r = daf_golden_ratio;
    const double c = 1.0 - r;
    const double a = 0.0, b = r * upper, e = upper;
    double x0 = a, x3 = e, x1, x2;
    if (std::fabs(e - b) > std::fabs(b - a)) {
        x1 = b;
        x2 = b + c * (e - b);
    } else {
        x2 = b;
        x1 = b - c * (b - a);
    }
    float f1 = chisq_at(static_cast<float>(x1));
    float f2 = chisq_at(static_cast<float>(x2));
    // The bracket shrinks by R each step, so the test ends within a few
    // dozen steps; the count only guards against non-finite ends.
    const auto wide = [&] {
        return std::fabs(x3 - x0) > daf_golden_tolerance * (std::fabs(x1) + std::fabs(x2));
    };
    for (int step = 0; step < 1000 && wide(); ++step) {
        // A lower f2 puts the minimum right of x1, so the left end moves to x1 and the new point
        // goes between x2 and x3; otherwise the mirror step on the left.
        if (f2 < f1) {
            x0 = x1;
            x1 = x2;
            x2 = r * x2 + c * x3;
            f1 = f2;
            f2 = chisq_at(static_cast<float>(x2));
        } else {
            x3 = x2;
            x2 = x1;
            x1 = r * x1 + c * x0;
            f2 = f1;
            f1 = chisq_at(static_cast<float>(x1));
        }
    }
    // The better of the two last inner points.
    return static_cast<float>(f1 < f2 ? x1 : x2);
}

std::string TVX_DAF_Core::time_text(const Timestamp& time) const
{
    // The comma form wins if both flags were set, which load_conf refuses.
    if (use_commas_for_timestamp_)
        return time.to_string(",", ",", ",", true, ",");
    if (iso_timestamp_)
        return time.to_string("-", "T", ":", true, ".") + "Z";
    return time.to_string("-", "-", "-", true, "-");
}

// --- analysis -----------------------------------------------------------------

int TVX_DAF_Core::process_event()
{
    // process_tvu calls this only after data_as<TVX_Event>() gave an event.
    TVX_Event& event = *data_as<TVX_Event>();
    std::vector<TVX_Vehicle>& vehicles = event.weighed_vehicles;

    const TVX_ACQ_Data* weigh = nullptr;
    // The first of these blocks present in the event is used.
    for (const char* block : {"weigh", "weigh1", "weigh2"}) {
        const auto it = event.diag_data.find(block);
        if (it != event.diag_data.end()) {
            weigh = &it->second;
            break;
        }
    }
    // Messages here carry no error flag; INT_MAX tells process_tvu the event was skipped.
    if (!weigh || vehicles.empty()) {
        message(LM_ERROR, daf_m_process_event,
                "No 'weigh/weigh1/weigh2' diagnostics (fast_replay=true?) and/or weighed vehicles in "
                "event, cannot proceed",
                false);
        return INT_MAX;
    }
    if (max_vehicles_ > 0 && vehicles.size() > static_cast<size_t>(max_vehicles_)) {
        message(LM_INFO, daf_m_process_event,
                "More than " + std::to_string(max_vehicles_) + " vehicle in event, skipping", false);
        return INT_MAX;
    }
    const auto any = [&](const auto& test) { return std::any_of(vehicles.begin(), vehicles.end(), test); };
    // Exactly one strip per vehicle: the result lines write strips.front().
    if (any([](const TVX_Vehicle& v) { return v.strips.size() != 1; })) {
        message(LM_INFO, daf_m_process_event, "Need exactly one strip in event, skipping", false);
        return INT_MAX;
    }
    if (!allow_negative_weights_ &&
        any([](const TVX_Vehicle& v) { return (v.flags & TVX_Vehicle::FLAG_NEG) != 0; })) {
        message(LM_INFO, daf_m_process_event, "Negative axle loads in event, skipping", false);
        return INT_MAX;
    }
    if (!allow_incomplete_weigh_signals_ &&
        any([](const TVX_Vehicle& v) { return (v.flags & TVX_Vehicle::FLAG_M1WEIGH) != 0; })) {
        message(LM_INFO, daf_m_process_event, "Incomplete weigh signal in event, skipping", false);
        return INT_MAX;
    }
    const auto missing = [&](const std::string& channel, const std::string& kind) {
        message(LM_ERROR, daf_m_process_event,
                "No '" + channel + "' " + kind + " channel in 'weigh' diagnostics, cannot proceed", false);
        return INT_MAX;
    };
    const TVX_ACQ_Digital_Data* on = daf_digital(*weigh, "on");
    if (!on)
        return missing("on", "digital");
    const TVX_ACQ_Digital_Data* ax = daf_digital(*weigh, "ax");
    if (!ax)
        return missing("ax", "digital");
    const TVX_ACQ_Analogue_Data* sig = daf_analogue(*weigh, "sig");
    if (!sig)
        return missing("sig", "analogue");
    const uint32_t length = weigh->samples();
    intervals_ = on->intervals();
    // An empty block clips the intervals to [0, 0].
    intervals_.clip(Intrvl<float>(0.0f, length == 0 ? 0.0f : static_cast<float>(length - 1)));

    // Vehicles by their first axle's reference position.
    used_intervals_.clear();
    std::vector<Daf_Record> records;
    bool heavy = false;
    // A vehicle is recorded for every interval whose closed range holds its first axle's reference
    // position; vehicles without axles are never recorded and so get no factor.
    for (unsigned k = 0; k < intervals_.size(); ++k) {
        const Intrvl<float> interval = intervals_[k];
        for (size_t i = 0; i < vehicles.size(); ++i) {
            const TVX_Vehicle& v = vehicles[i];
            if (v.axles.empty() || !interval.contains_closed(v.axles.front().reference_position()))
                continue;
            used_intervals_.insert(k);
            records.push_back({i, k});
            heavy = heavy || v.subclass >= daf_heavy_subclass;
        }
    }
    // Without a heavy recorded vehicle the event's data is deleted and 0 returned, so
    // clear_unused_events does not decide here.
    if (!heavy) {
        tvu()->delete_objects("data");
        return 0;
    }
    // Intervals that hold a vehicle flagged negative; each of their lines shows 1, others 0.
    std::set<unsigned> negative_intervals;
    for (const Daf_Record& r : records)
        if (vehicles[r.vehicle].flags & TVX_Vehicle::FLAG_NEG)
            negative_intervals.insert(r.interval);

    // The model: the weighing core numbers its interval channels from 1,
    // with the number in front.
    std::vector<float> model(length, 0.0f);
    for (const unsigned k : used_intervals_) {
        // Interval 0 is looked for as "sum1", then as "1sum"; a used interval with neither ends
        // the event.
        const std::string number = std::to_string(k + 1);
        const TVX_ACQ_Analogue_Data* sum = daf_analogue(*weigh, "sum" + number);
        if (!sum)
            sum = daf_analogue(*weigh, number + "sum");
        if (!sum)
            return missing("sum" + number, "analogue");
        const std::vector<float>& values = sum->values();
        // Summed over the shorter of channel and block, the rest of the model staying 0.
        for (size_t i = 0; i < std::min(values.size(), model.size()); ++i)
            model[i] += values[i];
    }

    // A block of the weigh block's rate, length and timestamps that collects sig, the model as
    // "sum", on and ax, and later sta and dyn.
    diags_ = std::make_unique<TVX_ACQ_Data>(weigh->sampling_rate(), 0, 0, length,
                                            TVX_ACQ_Data::no_block_number);
    diags_->set_timestamps(weigh->timestamps());
    {
        const size_t c = diags_->add_analogue_channels(2);
        diags_->analogue_channel(c) = *sig;
        diags_->analogue_channel(c + 1).v(model);
        diags_->analogue_channel(c + 1).set_name("sum");
        const size_t d = diags_->add_digital_channels(2);
        diags_->digital_channel(d) = *on;
        diags_->digital_channel(d + 1) = *ax;
    }
    // These four feed chisq for the rest of this event.
    measured_ = sig->samples();
    model_ = std::move(model);
    rate_ = weigh->sampling_rate();
    evaluations_ = 0;

    // Low-pass parameters.
    float f = cutoff_, w = width_, h = height_;
    if (optimise_) {
        // Grid search: the evaluation at cutoff 0 runs one transform only to set resolution_, the
        // grid's step.
        if (optimised_variables_ == 0) {
            // A grid of every multiple of the resolution up to F; an empty
            // grid keeps F.
            funcs({0.0f}, -1);
            const float step = resolution_;
            float best = std::numeric_limits<float>::infinity();
            // Example: resolution 0.5 and cutoff 2 try 0.5, 1, 1.5 and 2; with <= a tie keeps the
            // higher frequency. A zero step or a cutoff below one step leaves F as configured.
            for (unsigned i = 1; step > 0.0f && static_cast<float>(i) * step <= cutoff_; ++i) {
                const float trial = static_cast<float>(i) * step;
                const float c = chisq_at(trial);
                if (c <= best) {
                    best = c;
                    f = trial;
                }
            }
            w = h = 0.0f;
        } else if (optimised_variables_ == 1) {
            // Golden-section search between 0 and the configured upper cutoff.
            f = golden_section(cutoff_);
            w = h = 0.0f;
        } else {
            // Powell fit of 2 or 3 variables from the configured values, with unit vectors as the
            // start directions.
            std::vector<float> p = {cutoff_, width_};
            if (optimised_variables_ == 3)
                p.push_back(height_);
            std::vector<std::vector<float>> xi(p.size(), std::vector<float>(p.size(), 0.0f));
            for (size_t i = 0; i < p.size(); ++i)
                xi[i][i] = 1.0f;
            int iterations = 0;
            float chi = 0.0f;
            Powell<TVX_DAF_Core>().powell(this, p, xi, chisqr_ftol_, linmin_ftol_, iterations, chi,
                                          false);
            // A fitted cutoff above 50 drops the event's data and writes nothing.
            if (std::fabs(p[0]) > daf_max_fitted_cutoff) {
                message(LM_NOTICE, daf_m_process_event,
                        "Frequency " + daf_float(std::fabs(p[0])) + " too high, skipping", false);
                tvu()->delete_objects("data");
                return 0;
            }
            // Magnitudes, as funcs reads the parameters.
            f = std::fabs(p[0]);
            w = std::fabs(p[1]);
            if (optimised_variables_ == 3)
                h = std::fabs(p[2]);
        }
    }

    // Peaks of the three signals over a slice.
    const auto slice_of = [&](const unsigned& k) {
        // Interval bounds truncated to sample indexes; peak takes both ends inclusive and gives
        // -infinity for an empty slice.
        const Intrvl<float> interval = intervals_[k];
        return std::make_pair(static_cast<size_t>(interval.l()), static_cast<size_t>(interval.r()));
    };
    const auto peak = [](const std::vector<float>& s, const std::pair<size_t, size_t>& slice) {
        float m = -std::numeric_limits<float>::infinity();
        for (size_t i = slice.first; i <= slice.second && i < s.size(); ++i)
            m = std::max(m, s[i]);
        return m;
    };

    // Records in vehicle order: time, then lane, so that two vehicles of one
    // time both keep their lines.
    std::stable_sort(records.begin(), records.end(), [&](const Daf_Record& a, const Daf_Record& b) {
        const TVX_Vehicle& va = vehicles[a.vehicle];
        const TVX_Vehicle& vb = vehicles[b.vehicle];
        // Only operator< of the timestamps is used: when neither is less, the lane decides.
        if (va.ts < vb.ts || vb.ts < va.ts)
            return va.ts < vb.ts;
        return va.lane < vb.lane;
    });
    // Two halves, so that the result line can put the speed between them: head holds the masked MP
    // flag bit, 1 for a negative interval, axle count, lane from 1 and subclass; tail holds gvw,
    // rcs_sum and the first strip.
    const auto vehicle_fields = [&](const Daf_Record& r) {
        const TVX_Vehicle& v = vehicles[r.vehicle];
        return std::make_pair(
            std::to_string(v.flags & TVX_Vehicle::FLAG_MP) + "\t" +
                std::to_string(negative_intervals.count(r.interval)) + "\t" + std::to_string(v.axles.size()) +
                "\t" + std::to_string(v.lane + 1) + "\t" + std::to_string(v.subclass),
            daf_float(v.gvw()) + "\t" + daf_float(v.rcs_sum()) + "\t" + daf_float(v.strips.front()));
    };
    // One line per record in sorted order, so index j of records is also the index of its line
    // when the factor is appended below.
    std::vector<std::string> opt_lines;
    if (optimise_)
        for (const Daf_Record& r : records) {
            const auto [head, tail] = vehicle_fields(r);
            // resolution_ here is that of the last objective evaluation.
            opt_lines.push_back(time_text(vehicles[r.vehicle].ts) + "\t" + head + "\t" + tail + "\t" +
                                daf_float(peak(measured_, slice_of(r.interval))) + "\t" + daf_float(f) +
                                "\t" + daf_float(w) + "\t" + daf_float(h) + "\t" + daf_float(resolution_));
        }

    // The static and the dynamic part.
    std::vector<float> sta = low_passed(f, w, h);
    // Padded or cut to the block length; dyn is the remainder, so sta + dyn equals the measured
    // signal sample by sample.
    sta.resize(length, 0.0f);
    std::vector<float> dyn(length);
    for (size_t i = 0; i < length; ++i)
        dyn[i] = (i < measured_.size() ? measured_[i] : 0.0f) - sta[i];
    {
        const size_t c = diags_->add_analogue_channels(2);
        diags_->analogue_channel(c).v(sta);
        diags_->analogue_channel(c).set_name("sta");
        diags_->analogue_channel(c + 1).v(dyn);
        diags_->analogue_channel(c + 1).set_name("dyn");
    }

    // The factor per interval, and the lines of its vehicles.
    std::vector<Daf_Interval_Result> results;
    const std::string event_time = time_text(event.timestamp());
    for (const unsigned k : used_intervals_) {
        const auto slice = slice_of(k);
        // A slice outside the signal is refused like the channel's own slice.
        if (slice.second >= length || slice.first > slice.second)
            throw std::out_of_range("TVX_DAF_Core::process_event()");
        Daf_Interval_Result result;
        result.interval = k;
        // Example: static ends 1.0 and 1.2, static peak 11, signal peak 13 and dynamic peak 2.5
        // give x = 1, a_sta = 10, a_sig = 12, daf = 1.2 and daf2 = 1.25.
        const float x = std::min(sta[slice.first], sta[slice.second]);
        result.a_sta = peak(sta, slice) - x;
        result.a_sig = peak(measured_, slice) - x;
        const float a_dyn = peak(dyn, slice);
        const float daf = result.a_sta == 0.0f ? 0.0f : result.a_sig / result.a_sta;
        const float daf2 = result.a_sta == 0.0f ? 0.0f : a_dyn / result.a_sta + 1.0f;
        for (size_t j = 0; j < records.size(); ++j) {
            const Daf_Record& r = records[j];
            if (r.interval != k)
                continue;
            TVX_Vehicle& v = vehicles[r.vehicle];
            // The factor is also written into the event's vehicle.
            v.daf = daf;
            const auto [head, tail] = vehicle_fields(r);
            result.lines.push_back(event_time + "\t" + time_text(v.ts) + "\t" + head + "\t" + daf_float(v.v) +
                                   "\t" + tail + "\t" + daf_float(result.a_sig) + "\t" +
                                   daf_float(result.a_sta) + "\t" + daf_float(daf) + "\t" +
                                   daf_float(a_dyn) + "\t" + daf_float(daf2) + "\t" + daf_float(x));
            if (optimise_) {
                // The factor ends the opt line of the same record.
                opt_lines[j] += '\t';
                opt_lines[j] += daf_float(daf);
            }
        }
        results.push_back(std::move(result));
    }

    // Output selection.
    std::vector<std::string> lines;
    const auto take = [&](const Daf_Interval_Result& r) {
        lines.insert(lines.end(), r.lines.begin(), r.lines.end());
    };
    // -1 ranks intervals by a_sig, -2 by a_sta; with >= a tie goes to the later interval.
    if (max_vehicles_ == -1 || max_vehicles_ == -2) {
        // The largest peak; of equal ones the later interval.
        const Daf_Interval_Result* best = nullptr;
        for (const Daf_Interval_Result& r : results) {
            const float key = daf_sort_key(max_vehicles_ == -1 ? r.a_sig : r.a_sta);
            if (!best || key >= daf_sort_key(max_vehicles_ == -1 ? best->a_sig : best->a_sta))
                best = &r;
        }
        if (best)
            take(*best);
    } else if (max_vehicles_ >= 0) {
        // Every interval in ascending a_sig, so the largest comes last.
        std::vector<const Daf_Interval_Result*> order;
        for (const Daf_Interval_Result& r : results)
            order.push_back(&r);
        std::stable_sort(order.begin(), order.end(), [](const auto* a, const auto* b) {
            return daf_sort_key(a->a_sig) < daf_sort_key(b->a_sig);
        });
        for (const auto* r : order)
            take(*r);
    }

    // run_stamp_ is set by process_tvu on each unit that carries any conf object; with short_name
    // on the file names get no suffix.
    const std::string stamp = short_name_ ? "" : "_" + run_stamp_;
    if (!opt_lines.empty()) {
        // The unit takes the TXT objects; opt lines exist only with optimisation and at least one
        // record.
        auto* opt = new TVX_TXT(opt_lines);
        opt->set_file_name("opt" + stamp);
        (*tvu())["append_lines"].push_back(opt);
    }
    // The daf file is added even when no line was selected.
    auto* daf = new TVX_TXT(lines);
    daf->set_file_name(std::string("daf") + (optimise_ ? "_opt" : "") + stamp);
    (*tvu())["append_lines"].push_back(daf);

    // Replaces any earlier block under the module name, the instance name up to its last ":".
    event.diag_data[name()] = *diags_;
    return 0;
}

// Registers the "daf" type with this class's constructor and conf_files.
TVX_REGISTER_CORE("daf", TVX_DAF_Core)

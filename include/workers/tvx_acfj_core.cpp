/*
 * Learns a calibration factor from the first-axle loads of selected vehicles and divides later
 * axle weights by it. Each ratio of first-axle load to the expected load goes into a time window
 * kept in process-wide state under one mutex. Once the window holds enough ratios over a long
 * enough span, a three-coefficient polynomial fit gives a factor at the newest time. That factor
 * joins a factor series, which is flattened into arrays for interpolation. process_tvu loads state
 * paths, series, classes, filter and its own section, in that order, then runs by mode. Mode 0
 * collects and corrects events, mode 1 only collects and outputs the factors, and mode 2 only
 * corrects.
 */
#include "workers/tvx_acfj_core.h"

#include <cmath>
#include <exception>
#include <string>
#include <vector>

#include <ace/Guard_T.h>

#include "math/LUdcmp.h"
#include "tvx/store/tvx_conf_keys.h"
#include "tvx/events/tvx_event.h"
#include "tvx/events/tvx_ntvd.h"
#include "tvx/objects/tvx_packed_object.h"
#include "tvx/vehicles/tvx_vehicle.h"
#include "utils/convert.h"
#include "utils/vectorutils.h"
#include "workers/tvx_core_factory.h"

namespace {

const std::string acfj_load_conf = "TVX_ACFJ_Core::load_conf()";

// Vehicles with a subclass at or above this count as heavy in correct(). One heavy vehicle is
// enough for a batch to be written, and with write_cars 0 only these vehicles are written.
constexpr unsigned acfj_heavy_subclass = 30;
// The reclassify result that correct() reports as a reclassification loop.
constexpr unsigned acfj_reclassify_limit = 8;
// Written to change_state of each vehicle whose weights correct() divides.
constexpr uint32_t acfj_corrected_state = 2147483647u;

// The key under which the state-files conf names the window file. A series in the conf list must
// also carry this as its file name to replace the window. The key is built once, on first use.
const std::string& acfj_state_key()
{
    static const std::string key = "state." + TVX_TS2Float::static_class_name();
    return key;
}

const std::string& acfj_factor_key()
{
    static const std::string key = "acf." + TVX_TS2Float::static_class_name();
    return key;
}

// Time span of a series in seconds, newest minus oldest.
double acfj_span(const TVX_TS2Float::Series& series)
{
    // Needs a non-empty series. Both callers make sure of that: one checks the size first, the
    // other has just inserted.
    return series.rbegin()->first.to_double() - series.begin()->first.to_double();
}

// The series stored under `path`, empty when there is no path or no file,
// and the warning for the lines that did not read (empty when all did).
struct Acfj_Read {
    TVX_TS2Float series;
    std::string skipped;
};

Acfj_Read acfj_read_series(const TVX_FS& fs, const std::string& path)
{
    Acfj_Read out;
    if (path.empty() || !fs.exists(path))
        return out;
    // The file store keeps the series as text lines whatever the file is
    // called; reading by the name's extension would take any other name for
    // a packed object and lose the state on every restart.
    std::vector<std::string> lines;
    try {
        lines = fs.read_lines(path);
    } catch (const std::exception&) {
        // A file that exists but does not read throws instead of coming back empty, so the caller
        // keeps what it already holds.
        throw TVX_ACFJ_Core::unreadable_state(path);
    }
    // One bad line must not cost the good ones: the next save rewrites the
    // file from what was read.
    size_t bad = 0, first_bad = 0;
    for (size_t i = 0; i < lines.size(); ++i) {
        try {
            const auto [when, value] = TVX_TS2Float::parse_line(lines[i]);
            out.series.series()[when] = value;
        } catch (const std::exception&) {
            if (bad++ == 0)
                first_bad = i + 1;
        }
    }
    // Not a series at all: the state held so far is worth more.
    if (bad > 0 && out.series.series().empty())
        throw TVX_ACFJ_Core::unreadable_state(path);
    if (bad > 0)
        out.skipped = "Cannot read line " + std::to_string(first_bad) + " of ACF state file '" + path +
                      "', " + std::to_string(bad) + " of " + std::to_string(lines.size()) +
                      " lines skipped";
    // A file with no lines comes back as an empty series without a warning.
    return out;
}

}  // namespace

// Shared by every instance in the process. The members below that reach this state take
// state_mutex_ first. fit_factor and rebuild_factor_table run only inside those members.
ACE_Thread_Mutex TVX_ACFJ_Core::state_mutex_;
std::string TVX_ACFJ_Core::state_file_;
std::string TVX_ACFJ_Core::factor_file_;
TVX_TS2Float TVX_ACFJ_Core::window_;
TVX_TS2Float TVX_ACFJ_Core::factors_;
// factor_times_ and factor_values_ are factors_ laid out as parallel arrays in time order. They
// are rebuilt after every change to factors_, so factor_at can interpolate without walking the
// map.
std::vector<double> TVX_ACFJ_Core::factor_times_;
std::vector<float> TVX_ACFJ_Core::factor_values_;

TVX_ACFJ_Core::~TVX_ACFJ_Core() = default;

std::set<std::string> TVX_ACFJ_Core::conf_files(const std::string& name)
{
    // Lists the core's own conf, the filter named after the part of the name before a colon, and
    // the vehicle classes conf.
    return {tvx_core::conf_file(name),
            Convert::before_colon(name) + "." + TVX_Filter::static_class_name(),
            conf_keys::FILE_VEHICLE_CLASSES_CONF};
}

// --- configuration ------------------------------------------------------------

int TVX_ACFJ_Core::load_conf(const TVX_Conf& conf)
{
    using namespace conf_keys;
    // Because conf_ is reset just below, a refusal leaves the core without a section. process_tvu
    // then reports an error instead of processing vehicles.
    const auto refuse = [this](const std::string& text) {
        message(LM_NOTICE, acfj_load_conf, text, true);
        return -1;
    };
    conf_.reset();

    // correct() reads this value. 2 writes every batch, 0 writes only heavy vehicles, and any
    // other value writes the whole batch only when it holds a heavy vehicle.
    write_cars_ = conf.getUnsigned(GLOBAL, WRITE_CARS, 2u);
    use_filter_ = conf.getBool(GLOBAL, USE_FILTER, false);
    // filter_ is already loaded at this point, because process_tvu reads the filter before the own
    // sections.
    if (use_filter_ && !filter_.lines().empty())
        message(LM_NOTICE, acfj_load_conf,
                "Using filter, some vehicles may not be wrtten to NTVD files!", false);
    mode_ = conf.getUnsigned(GLOBAL, MODE, 0u);
    if (mode_ > 2)
        return refuse("Mode can only be 0..2");
    // Runs again on every load of a section with the key set, not only the first.
    if (mode_ == 0 && conf.getBool(GLOBAL, CLEAR_STATE, false))
        clear_state();
    include_MP_ = conf.getBool(GLOBAL, INCLUDE_MP, false);
    include_lanes_.clear();
    try {
        include_lanes_ = conf.getUnsignedSet(GLOBAL, INCLUDE_LANES);
    } catch (const std::exception&) {
        // A list that does not convert admits every lane.
    }
    include_negative_ = conf.getBool(GLOBAL, INCLUDE_NEGATIVE, false);

    // Both values are hours. collect() turns them into seconds, so the default 6 becomes 21600 s.
    interval_ = conf.getFloat(GLOBAL, INTERVAL, 6.0f);
    if (!(interval_ >= 1.0f && interval_ <= 12.0f))
        return refuse("interval needs to be between 1 and 12 hours");
    max_gap_ = conf.getFloat(GLOBAL, MAX_GAP, 6.0f);
    if (!(max_gap_ >= 1.0f))
        return refuse("max_gap needs to at least 1 hour");
    number_of_vehicles_ = conf.getUnsigned(GLOBAL, NUMBER_OF_VEHICLES, 300u);
    if (number_of_vehicles_ < 10)
        return refuse("number_of_vehicles needs to be at least 10");

    select_configurations_.clear();
    select_groups_.clear();
    select_subclasses_.clear();
    try {
        select_configurations_ = conf.getStringSet(GLOBAL, SELECT_CONFIGURATIONS);
    } catch (const std::exception&) {
    }
    try {
        select_groups_ = conf.getStringSet(GLOBAL, SELECT_GROUPS);
    } catch (const std::exception&) {
    }
    try {
        select_subclasses_ = conf.getUnsignedSet(GLOBAL, SELECT_SUBCLASSES);
    } catch (const std::exception&) {
    }
    // Each non-empty set adds 1. If both groups and subclasses are given, the sum is 2 and the
    // section is refused; if none is given, the sum is 0.
    if (!select_configurations_.empty() + !select_groups_.empty() + !select_subclasses_.empty() != 1)
        return refuse(
            "Need to specify exactly one of select_configurations, select_groups and "
            "select_subclasses");
    if (!select_configurations_.empty()) {
        if (!vehicle_classes_conf_)
            return refuse("Need vehicle_classes.conf for select_configurations");
        // Turns configurations into subclasses. Each section matching the subclass pattern yields
        // the number after its prefix. That number is kept when the loaded classes know it and its
        // axle configuration is listed.
        for (const std::string& section : vehicle_classes_conf_->sections()) {
            if (!Convert::match(section, RE_SUBCLASS_N))
                continue;
            const unsigned subclass = Convert::str2unsigned(section.substr(SUBCLASS_.size()));
            if (vehicle_classes_.contains(subclass) &&
                select_configurations_.count(vehicle_classes_.axle_configuration(subclass)))
                select_subclasses_.insert(subclass);
        }
        // An empty set would admit every subclass: the job would learn from
        // all traffic, cars included.
        if (select_subclasses_.empty())
            return refuse("No vehicle class matches select_configurations");
    }

    expected_W1_ = conf.getFloat(GLOBAL, EXPECTED_W1_KN, 67.11f);
    // 0, a negative or a non-finite load would put inf or NaN into every
    // ratio, factor and corrected weight.
    if (!(expected_W1_ > 0.0f) || !std::isfinite(expected_W1_))
        return refuse("expected_W1__kN needs to be above 0");

    // Stored only after every check passes. Mode 0 copies it into each event.
    conf_ = std::make_unique<TVX_Conf>(conf);
    return 0;
}

int TVX_ACFJ_Core::load_vehicle_classes(const TVX_Conf& conf)
{
    // Without a saved classes conf the classes count as not loaded.
    vehicle_classes_conf_.reset();
    auto classes = read_vehicle_classes(conf, "TVX_ACFJ_Core::load_vehicle_classes()");
    // On failure the previous classes stay, but the saved conf is gone, so process_tvu refuses to
    // process.
    if (!classes)
        return -1;
    vehicle_classes_ = std::move(*classes);
    vehicle_classes_conf_ = std::make_unique<TVX_Conf>(conf);
    return 0;
}

// --- process-wide state -------------------------------------------------------

void TVX_ACFJ_Core::add_ratio(const Timestamp& time, const float& ratio, const unsigned& min_count,
                              const double& interval_s, const double& max_gap_s, const bool& no_save)
{
    ACE_Guard<ACE_Thread_Mutex> guard(state_mutex_);
    // no_save is true outside mode 0, so modes 1 and 2 learn in memory only and need no paths.
    if (!no_save && (state_file_.empty() || factor_file_.empty()))
        throw file_error("TVX_ACFJ_Core::add_ratio(): no state file known");
    // A ratio that is not a number (a weight beyond float's range, say)
    // tells nothing, would spoil every fit of the window and be saved as
    // text the job cannot read back.
    if (!std::isfinite(ratio))
        return;
    TVX_TS2Float::Series& ratios = window_.series();
    // Starts afresh after a pause. With max_gap 6 h, a newest ratio at 10:00 and a new one at
    // 17:00 differ by 7 h, so the window is cleared.
    if (!ratios.empty() && time.to_double() - ratios.rbegin()->first.to_double() > max_gap_s)
        ratios.clear();
    // Drops the oldest ratios while the window holds more than min_count and spans more than
    // interval_s. A ratio with an existing time replaces the old one.
    while (ratios.size() > min_count && acfj_span(ratios) > interval_s)
        ratios.erase(ratios.begin());
    ratios[time] = ratio;
    const TVX_FS fs(false);
    if (!no_save)
        fs.write_packed_object(state_file_, window_, false);
    // A factor comes only from a window of more than min_count ratios spanning more than
    // interval_s.
    if (ratios.size() <= min_count || !(acfj_span(ratios) > interval_s))
        return;
    // A failed fit adds no point: a factor of 0 would turn the interpolated
    // divisor towards 0 and multiply the weights.
    const float factor = static_cast<float>(fit_factor());
    if (!std::isfinite(factor))
        return;
    factors_.series()[time] = factor;
    rebuild_factor_table();
    if (!no_save)
        fs.write_packed_object(factor_file_, factors_, false);
}

long double TVX_ACFJ_Core::fit_factor()
{
    const TVX_TS2Float::Series& ratios = window_.series();
    // Times are taken relative to the oldest ratio, which keeps the fit's x values small. The fit
    // is then evaluated at the newest time.
    const double t0 = ratios.begin()->first.to_double();
    std::vector<double> x, y;
    x.reserve(ratios.size());
    y.reserve(ratios.size());
    for (const auto& [when, ratio] : ratios) {
        x.push_back(when.to_double() - t0);
        y.push_back(ratio);
    }
    std::vector<double> coefficients(3, 0.0);
    // A fit that fails returns NaN, and add_ratio drops it.
    if (polyfit(x, y, coefficients) != 0)
        return std::nanl("");
    return polyval(x.back(), coefficients);
}

void TVX_ACFJ_Core::rebuild_factor_table()
{
    // Runs only under state_mutex_ held by the caller.
    const TVX_TS2Float::Series& series = factors_.series();
    factor_times_.resize(series.size());
    factor_values_.resize(series.size());
    size_t i = 0;
    for (const auto& [when, factor] : series) {
        factor_times_[i] = when.to_double();
        factor_values_[i] = factor;
        ++i;
    }
}

long double TVX_ACFJ_Core::factor_at(const Timestamp& time)
{
    ACE_Guard<ACE_Thread_Mutex> guard(state_mutex_);
    const double t = time.to_double();
    // No factor yet, or a time before the first factor, gives 0, which correct() takes as "leave
    // the vehicle unchanged". After the last factor, the last value holds.
    if (factor_times_.empty() || t < factor_times_.front())
        return 0.0L;
    // The grid checks are skipped: the times come from the ordered keys of the factor map and are
    // taken whole into both arrays.
    return vu::interpolation_on_grid(t, factor_times_, factor_values_);
}

std::vector<std::string> TVX_ACFJ_Core::set_state_files(const std::string& state_path,
                                                        const std::string& factor_path)
{
    ACE_Guard<ACE_Thread_Mutex> guard(state_mutex_);
    // Both files read before anything changes: a file that exists but does
    // not read must not cost the state learned so far.
    const TVX_FS fs(false);
    // If either read throws, nothing below runs and all state stays. An empty path or a missing
    // file gives an empty series, which does replace the state.
    Acfj_Read new_window = acfj_read_series(fs, state_path);
    Acfj_Read new_factors = acfj_read_series(fs, factor_path);
    state_file_ = state_path;
    factor_file_ = factor_path;
    window_ = new_window.series;
    factors_ = new_factors.series;
    rebuild_factor_table();
    std::vector<std::string> skipped;
    for (const Acfj_Read* read : {&new_window, &new_factors})
        if (!read->skipped.empty())
            skipped.push_back(read->skipped);
    return skipped;
}

void TVX_ACFJ_Core::take_series(const TVX_TS2Float& series)
{
    ACE_Guard<ACE_Thread_Mutex> guard(state_mutex_);
    // Only series named by the two keys are taken; any other name is ignored.
    const std::string file = series.file_name();
    // What is not finite would be saved as text no reader takes back.
    const auto not_finite = [](const auto& entry) { return !std::isfinite(entry.second); };
    if (file == acfj_state_key()) {
        window_ = series;
        std::erase_if(window_.series(), not_finite);
    } else if (file == acfj_factor_key()) {
        factors_ = series;
        std::erase_if(factors_.series(), not_finite);
        rebuild_factor_table();
    }
}

void TVX_ACFJ_Core::clear_state()
{
    ACE_Guard<ACE_Thread_Mutex> guard(state_mutex_);
    // The paths stay, so later saves go to the same files again.
    window_.series().clear();
    factors_.series().clear();
    rebuild_factor_table();
    const TVX_FS fs(false);
    if (!state_file_.empty())
        fs.remove(state_file_);
    if (!factor_file_.empty())
        fs.remove(factor_file_);
}

TVX_TS2Float* TVX_ACFJ_Core::copy_factors()
{
    ACE_Guard<ACE_Thread_Mutex> guard(state_mutex_);
    // The caller owns the new copy; process_collect hands it to the unit's data.
    return new TVX_TS2Float(factors_);
}

TVX_TS2Float::Series TVX_ACFJ_Core::copy_window()
{
    ACE_Guard<ACE_Thread_Mutex> guard(state_mutex_);
    return window_.series();
}

// --- unit of work -------------------------------------------------------------

int TVX_ACFJ_Core::process_tvu()
{
    using namespace conf_keys;
    if (flush_requested())
        return 0;
    const std::string n = name();
    // A conf naming files for this instance switches both paths and reloads state from them.
    // Warnings about skipped lines are passed on as messages.
    for (const TVX_Conf* c : confs_named(FILE_STATE_FILES_CONF)) {
        try {
            const std::string state_path = c->getString(n, acfj_state_key());
            const std::string factor_path = c->getString(n, acfj_factor_key());
            for (const std::string& skipped : set_state_files(state_path, factor_path))
                message(LM_WARNING, "TVX_ACFJ_Core::set_state_files()", skipped, false);
        } catch (const unreadable_state& e) {
            message(LM_WARNING, "TVX_ACFJ_Core::set_state_files()",
                    "Cannot read ACF state file '" + e.path() + "', keeping previous state", false);
        } catch (const std::exception&) {
            // No section or key for this instance: the paths stay as they are.
        }
    }
    const TVU_Vector& confs = conf_list();
    // Series in the conf list come after the files, so they override state just read from disk.
    for (const TVX_Object* object : confs) {
        if (!object || object->class_name() != TVX_TS2Float::static_class_name())
            continue;
        try {
            if (const auto* series = dynamic_cast<const TVX_TS2Float*>(object))
                take_series(*series);
        } catch (const std::exception&) {
        }
    }
    // Classes and filter are independent of each other.
    for (const TVX_Conf* c : confs_named(FILE_VEHICLE_CLASSES_CONF))
        load_vehicle_classes(*c);
    for (const TVX_Object* object : confs)
        if (const auto* f = conf_as<TVX_Filter>(object, n + "." + TVX_Filter::static_class_name()))
            filter_ = *f;
    // The own section comes last: select_configurations needs the classes, and the filter notice
    // needs the filter.
    for (const TVX_Conf* c : own_confs())
        load_conf(*c);

    const TVX_Object* data = tvu()->data();
    // Only events and vehicle-pointer lists are processed; other data passes through untouched.
    if (!data || (data->class_name() != TVX_Event::static_class_name() &&
                  data->class_name() != TVX_Vehicle_Ptrs::static_class_name()))
        return 0;
    if (!conf_ || !vehicle_classes_conf_) {
        message(LM_ERROR, "TVX_ACFJ_Core::process_tvu()", "Conf or vehicle classes not loaded", true);
        return 0;
    }
    if (mode_ == 0)
        return process_event();
    if (mode_ == 1)
        return process_collect();
    return process_correct();
}

int TVX_ACFJ_Core::process_event()
{
    TVX_Event* event = data_as<TVX_Event>();
    if (!event)
        return 0;
    // The event carries a copy of the section under this core's name.
    event->confs[name()] = *conf_;
    std::vector<TVX_Vehicle*> vehicles;
    vehicles.reserve(event->weighed_vehicles.size());
    for (TVX_Vehicle& vehicle : event->weighed_vehicles)
        vehicles.push_back(&vehicle);
    collect(vehicles);
    // Collecting first lets this batch's ratios update the factors before the same vehicles are
    // corrected.
    correct(vehicles);
    return 0;
}

int TVX_ACFJ_Core::process_collect()
{
    const TVX_Vehicle_Ptrs* ptrs = data_as<TVX_Vehicle_Ptrs>();
    if (!ptrs)
        return 0;
    collect(ptrs->vehicles);
    // In mode 1 the unit's contents are replaced by a copy of the factor series.
    tvu()->clear();
    (*tvu())["data"].push_back(copy_factors());
    return 0;
}

int TVX_ACFJ_Core::process_correct()
{
    const TVX_Vehicle_Ptrs* ptrs = data_as<TVX_Vehicle_Ptrs>();
    if (!ptrs)
        return 0;
    return correct(ptrs->vehicles);
}

int TVX_ACFJ_Core::collect(std::vector<TVX_Vehicle*> vehicles)
{
    for (const TVX_Vehicle* v : vehicles) {
        if (((v->flags & TVX_Vehicle::FLAG_NEG) && !include_negative_) ||
            ((v->flags & TVX_Vehicle::FLAG_MP) && !include_MP_))
            continue;
        if (!include_lanes_.empty() && !include_lanes_.count(static_cast<unsigned>(v->lane)))
            continue;
        if (!select_subclasses_.empty() && !select_subclasses_.count(v->subclass))
            continue;
        if (!select_groups_.empty() && !select_groups_.count(v->axle_groups))
            continue;
        // Without axles there is no first-axle load to learn from.
        if (v->axles.empty())
            continue;
        // Multiplying by the applied factor undoes an earlier correction, with 0 taken as 1. A
        // corrected first axle of 70.47 kN with acf 0 gives a ratio of 70.47 / 67.11 ≈ 1.05.
        const double applied = v->acf == 0.0f ? 1.0 : v->acf;
        const float ratio =
            static_cast<float>(v->axles[0].corrected_weight * applied / expected_W1_);
        add_ratio(v->ts, ratio, number_of_vehicles_, interval_ * 3600.0, max_gap_ * 3600.0,
                  mode_ != 0);
    }
    return 0;
}

int TVX_ACFJ_Core::correct(std::vector<TVX_Vehicle*> vehicles)
{
    const std::string n = name();
    bool heavy = false, limit = false;
    for (TVX_Vehicle* v : vehicles) {
        const long double a = factor_at(v->ts);
        const long double applied = v->acf == 0.0f ? 1.0L : v->acf;
        // With a factor of 1.05 and acf 0, r is 1.05, and an axle of 70 kN becomes 66.67 kN.
        const float r = static_cast<float>(a / applied);
        v->opmodule = n;
        // Counted before the zero check, so a vehicle left uncorrected can still make the batch
        // heavy.
        if (v->subclass >= acfj_heavy_subclass)
            heavy = true;
        // No factor for this time: the weights, class, acf and change_state stay, but opmodule is
        // still set.
        if (r == 0.0f)
            continue;
        for (TVX_Axle& axle : v->axles)
            axle.corrected_weight /= r;
        limit = vehicle_classes_.reclassify(*v) == acfj_reclassify_limit;
        vehicle_classes_.check_overload(*v);
        v->acf = r;
        v->change_state = acfj_corrected_state;
    }
    if (heavy || write_cars_ == 2) {
        std::vector<const TVX_Vehicle*> written;
        for (const TVX_Vehicle* v : vehicles) {
            if (write_cars_ == 0 && v->subclass < acfj_heavy_subclass)
                continue;
            // The filter is matched against the vehicle's date and time joined with dashes.
            if (use_filter_ && !filter_.matches(v->ts.date("-") + "-" + v->ts.time("-", false)))
                continue;
            written.push_back(v);
        }
        TVX_NTVD::add_ntvd_by_day(*tvu(), written, nullptr);
    }
    if (limit)
        message(LM_NOTICE, "TVX_ACFJ_Core::process_event()",
                "Reclassification inifinite loop, check configuration file!", false);
    return 0;
}

// Registers the core under "acfj", so the factory can create it by that name.
TVX_REGISTER_CORE("acfj", TVX_ACFJ_Core)

/*
 * Calibrates the weighed vehicles of each event and passes them on as NTVD objects. process_tvu
 * first refreshes the vehicle classes, the filter copy, the core's conf and the
 * automatic-calibration state from the confs in the unit. For events it then runs process_event,
 * which applies lane or subclass factors through calibrate and optionally divides by the automatic
 * factor. It may also drop vehicles outside the filter windows before add_ntvd. load_conf must see
 * filter_ already copied, because it reads its lines for notices and for the filter windows.
 */
#include "workers/tvx_cf_core.h"

#include <exception>
#include <regex>
#include <stdexcept>

#include "tvx/store/tvx_conf_keys.h"
#include "tvx/events/tvx_event.h"
#include "tvx/events/tvx_ntvd.h"
#include "tvx/vehicles/tvx_vehicle.h"
#include "utils/convert.h"
#include "utils/parseline.h"
#include "workers/tvx_core_factory.h"

namespace {

const std::string cf_m_load_conf = "TVX_CF_Core::load_conf()";
const std::string cf_m_process_event = "TVX_CF_Core::process_event()";
// The automatic-calibration notices keep the origin the measuring system
// gives them.
const std::string m_acf_conf = "TVX_AF_Core::load_conf()";

// Subclasses from 30 upward count as heavy; one heavy vehicle makes process_event hand the event's
// vehicles to add_ntvd even when write_cars_ is not 2.
constexpr unsigned heavy_subclass = 30;
// A reclassify result equal to this value is reported as a reclassification loop.
constexpr unsigned reclassify_limit = 8;

// Ordered to the microsecond (Timestamp's own order stops at milliseconds).
bool not_after(const Timestamp& a, const Timestamp& b)
{
    // Ends are inclusive: 10 s 500 us against 10 s 500 us gives true, against 10 s 499 us false.
    return a.sec() < b.sec() || (a.sec() == b.sec() && a.usec() <= b.usec());
}

bool known_temperature(const std::string& name)
{
    // Accepts exactly the six names process_event reads: "Ti" and "T1" to "T5".
    return name == "Ti" || (name.size() == 2 && name[0] == 'T' && name[1] >= '1' && name[1] <= '5');
}

}  // namespace

TVX_CF_Core::~TVX_CF_Core() = default;

std::set<std::string> TVX_CF_Core::conf_files(const std::string& name)
{
    // Three files: the core's own conf, its filter object, and the shared vehicle-classes conf.
    const std::string n = Convert::before_colon(name);
    return {n + "." + conf_keys::FILE_CONF, n + "." + TVX_Filter::static_class_name(),
            conf_keys::FILE_VEHICLE_CLASSES_CONF};
}

// --- configuration ------------------------------------------------------------

int TVX_CF_Core::load_conf(const TVX_Conf& conf)
{
    using namespace conf_keys;
    // Always from empty tables: pairs left by a failed load would come
    // first and scale the weights with stale factors.
    conf_.reset();
    lane_default_cfs_.clear();
    lane_subclass_cfs_.clear();

    // A refused name returns -1 after the tables and conf_ were cleared, so the core counts as
    // unconfigured until a later good load.
    use_temperature_ = conf.getString(GLOBAL, USE_TEMPERATURE, "Ti");
    if (!known_temperature(use_temperature_)) {
        message(LM_ERROR, cf_m_load_conf, "Illegal temperature name '" + use_temperature_ + "' in conf",
                true);
        return -1;
    }
    allow_negative_weights_ = conf.getBool(GLOBAL, ALLOW_NEGATIVE_WEIGHTS, false);
    write_cars_ = conf.getUnsigned(GLOBAL, WRITE_CARS, 2u);
    use_filter_ = conf.getUnsigned(GLOBAL, USE_FILTER, 0u);
    filter_fuzziness_ = conf.getFloat(GLOBAL, FILTER_FUZZINESS_S, 0.5f);
    // The notices depend on filter_, which process_tvu copies from the unit before calling
    // load_conf.
    if (use_filter_ != 0 && !filter_.object_lines().empty()) {
        message(LM_NOTICE, cf_m_load_conf,
                "Using filter, some vehicles may not be wrtten to NTVD files!", false);
        if (use_filter_ >= 2)
            message(LM_NOTICE, cf_m_load_conf,
                    "Using filter, some vehicles will be deleted from weighed and/or detected "
                    "vehicles!",
                    false);
    }

    for (const std::string& section : conf.sections()) {
        try {
            std::vector<std::string> groups;
            // The first group of the section name is the one-based lane, stored zero-based, so
            // lane 1 becomes key 0. A later section for the same lane replaces the earlier
            // factors.
            if (Convert::match_groups(section, RE_LANEN_DCF, groups) && !groups.empty()) {
                const uint32_t lane = Convert::str2unsigned(groups[0]) - 1u;
                lane_default_cfs_.insert_or_assign(lane, TVX_CF(conf, section));
            } else if (Convert::match(section, RE_LANEN_CFN)) {
                // The first field of the section name is the one-based lane. Each section appends
                // one pair, and calibrate takes the first pair whose set holds the subclass, so
                // section order decides overlaps.
                const ParseLine fields(section, ACEFLN_, 0u, true, false, false);
                const uint32_t lane = fields.getUnsigned(0) - 1u;
                // Required: the defaulted set reader would take a missing key
                // as no subclass at all.
                conf.getString(section, SUBCLASSES);
                const std::set<unsigned> subclasses = conf.getUnsignedSet(section, SUBCLASSES);
                lane_subclass_cfs_[lane].emplace_back(TVX_CF(conf, section), subclasses);
            }
        } catch (const std::exception&) {
            message(LM_ERROR, cf_m_load_conf, "Problems in section '" + section + "' of conf", true);
            return -1;
        }
    }

    // A bad filter line only disables filtering: with no entries, passes_filter lets every vehicle
    // through.
    try {
        load_filter(filter_fuzziness_);
    } catch (const std::exception&) {
        message(LM_NOTICE, cf_m_load_conf, "Problems in *.filter file. Will not filter vehicles", false);
        filter_entries_.clear();
    }

    acf_enabled_ = conf.getBool(GLOBAL, ACF_ENABLED, false);
    // The algorithm is rebuilt only while automatic calibration is enabled.
    if (acf_enabled_) {
        acf_mode_ = conf.getUnsigned(GLOBAL, ACF_MODE, 0u);
        if (acf_mode_ > 1) {
            message(LM_NOTICE, m_acf_conf, "ACF mode can only be 0 or 1, defaulting to 0", false);
            acf_mode_ = 0;
        }
        // Reset first, so an unknown algorithm number leaves no algorithm, and every step that
        // tests acf_ is then skipped.
        acf_.reset();
        const unsigned algorithm = conf.getUnsigned(GLOBAL, ACF_ALGORITHM, 0u);
        if (algorithm == 1)
            acf_ = std::make_unique<TVX_ACF1>();
        else if (algorithm == 2)
            acf_ = std::make_unique<TVX_ACF2>();
        else
            message(LM_NOTICE, m_acf_conf, "ACF algorithm can only be 1 or 2, disabling ACF", false);
    }
    // Reached only when every step above succeeded; the copy marks the core configured and is
    // stored into each event.
    conf_ = std::make_unique<TVX_Conf>(conf);
    return 0;
}

int TVX_CF_Core::load_vehicle_classes(const TVX_Conf& conf)
{
    // Read aside, so that a failure keeps the classes in use.
    auto classes = read_vehicle_classes(conf, "TVX_CF_Core::load_vehicle_classes()");
    // The classes are read into a separate object first, so a failure keeps the classes already in
    // use.
    if (!classes)
        return -1;
    vehicle_classes_ = std::move(*classes);
    return 0;
}

void TVX_CF_Core::load_filter(const float& fuzziness)
{
    std::vector<std::pair<uint32_t, std::pair<Timestamp, Timestamp>>> entries;
    // Each window spans `half` either side of its entry time, both ends included by passes_filter.
    const Timestamp half(static_cast<double>(fuzziness));
    for (const std::string& line : filter_.object_lines()) {
        if (line.empty())
            continue;
        // A line is a time whose parts are split at "-", optionally followed by a one-based lane.
        // Without a lane, the entry matches any lane. A throw here leaves filter_entries_
        // unchanged.
        const ParseLine fields(line, ",", 0u, false, false, false);
        const Timestamp time(fields[0], "-");
        const uint32_t lane = fields.size() >= 2 ? Convert::str2unsigned(fields[1]) - 1u : any_lane;
        entries.emplace_back(lane, std::make_pair(time - half, time + half));
    }
    filter_entries_ = std::move(entries);
}

bool TVX_CF_Core::passes_filter(const uint32_t& lane, const Timestamp& time) const
{
    // The first entry of the vehicle's lane or of any lane whose window holds the time admits it.
    for (const auto& [entry_lane, window] : filter_entries_)
        if ((entry_lane == any_lane || entry_lane == lane) && not_after(window.first, time) &&
            not_after(time, window.second))
            return true;
    // With entries present and none matching, the vehicle is refused; with no entries at all,
    // every vehicle passes.
    return filter_entries_.empty();
}

// --- unit of work -------------------------------------------------------------

int TVX_CF_Core::process_tvu()
{
    using namespace conf_keys;
    // The end-of-replay message returns before any conf is loaded.
    if (flush_requested())
        return 0;
    const std::string n = name();
    // Classes and filter are independent of each other.
    for (const TVX_Conf* c : confs_named(FILE_VEHICLE_CLASSES_CONF))
        load_vehicle_classes(*c);
    for (const TVX_Object* object : conf_list())
        if (const auto* f = conf_as<TVX_Filter>(object, n + "." + TVX_Filter::static_class_name()))
            filter_ = *f;
    const std::vector<const TVX_Conf*> own = own_confs();
    for (const TVX_Conf* c : own)
        load_conf(*c);
    // Each state conf contributes the values of all keys in the core's section, handed to the
    // algorithm as one text.
    for (const TVX_Conf* c : confs_named(FILE_STATE_FILES_CONF)) {
        try {
            std::vector<std::string> paths;
            for (const std::string& key : c->keys(n))
                paths.push_back(c->getString(n, key));
            if (acf_)
                acf_->load_state(TVX_TXT(paths));
        } catch (const std::exception&) {
            // The state is optional: without it the algorithm starts afresh.
        }
    }
    // Configured after load_conf, which may just have replaced acf_.
    if (acf_)
        for (const TVX_Conf* c : own)
            acf_->conf(*c, *tvu());

    TVX_Object* data = tvu()->data();
    // Confs are loaded from any unit, but only events are processed.
    if (!data || data->class_name() != TVX_Event::static_class_name())
        return 0;
    // Reports the missing conf and returns 0, so the unit goes on.
    if (!conf_)
        return conf_not_loaded("TVX_CF_Core::process_tvu()");
    return process_event();
}

// --- event processing ---------------------------------------------------------

bool TVX_CF_Core::calibrate(TVX_Vehicle& vehicle, bool& missing_temperature, bool& limit_reached,
                            bool& heavy)
{
    const uint32_t lane = static_cast<uint32_t>(vehicle.lane);
    const TVX_CF* factors = nullptr;
    bool by_subclass = false;
    // Subclass sets are searched first; lane defaults apply only when none of the lane's sets
    // holds the subclass.
    if (const auto pairs = lane_subclass_cfs_.find(lane); pairs != lane_subclass_cfs_.end())
        for (const auto& [cf, subclasses] : pairs->second)
            if (subclasses.count(vehicle.subclass)) {
                factors = &cf;
                by_subclass = true;
                break;
            }
    if (!factors) {
        const auto it = lane_default_cfs_.find(lane);
        if (it == lane_default_cfs_.end()) {
            message(LM_NOTICE, cf_m_process_event,
                    "Missing CF for lane " + std::to_string(lane) + ", skipping vehicle", false);
            return false;
        }
        factors = &it->second;
    }
    // When apply returns true, the vehicle gets the core flag and the missing-temperature notice
    // is raised for the event.
    if (factors->apply(vehicle)) {
        vehicle.flags |= TVX_Vehicle::FLAG_CF_CORE;
        missing_temperature = true;
    }
    // Assigned rather than combined, so the last vehicle calibrated decides the loop notice of
    // this pass.
    limit_reached = vehicle_classes_.reclassify(vehicle) == reclassify_limit;
    // Tested after reclassification and only for subclass factors; the incoming subclass is
    // checked separately in process_event.
    if (by_subclass && vehicle.subclass >= heavy_subclass)
        heavy = true;
    return true;
}

int TVX_CF_Core::process_event()
{
    // process_tvu checked the class name, so the cast finds an event.
    TVX_Event& event = *data_as<TVX_Event>();
    const std::string n = name();
    event.confs[n] = *conf_;

    const TVX_Temp_And_Volt& readings = event.acq_data.temp_and_volt();
    // tidx is the position of the configured name in the list below: "T2" gives 2, the default
    // "Ti" gives 0.
    const float T = readings.temp(use_temperature_);
    const std::vector<std::string> temperature_names = {"Ti", "T1", "T2", "T3", "T4", "T5"};
    std::vector<float> temps;
    uint32_t tidx = 0;
    for (size_t i = 0; i < temperature_names.size(); ++i) {
        temps.push_back(readings.temp(temperature_names[i]));
        if (temperature_names[i] == use_temperature_)
            tidx = static_cast<uint32_t>(i);
    }

    bool missing_temperature = false, limit_reached = false, heavy = false;
    std::vector<TVX_Vehicle>& weighed = event.weighed_vehicles;
    for (TVX_Vehicle& vehicle : weighed) {
        vehicle.opmodule = n;
        vehicle.T = T;
        vehicle.temps = temps;
        vehicle.Tidx = tidx;
        // The subclass as received, before any reclassification.
        if (vehicle.subclass >= heavy_subclass)
            heavy = true;
        // Without permission, a negatively flagged vehicle keeps its axles at zero corrected
        // weight and skips calibration, the overload check and per-vehicle automatic calibration.
        if ((vehicle.flags & TVX_Vehicle::FLAG_NEG) && !allow_negative_weights_) {
            for (TVX_Axle& axle : vehicle.axles)
                axle.corrected_weight = 0.0f;
            continue;
        }
        if (!calibrate(vehicle, missing_temperature, limit_reached, heavy))
            continue;
        vehicle_classes_.check_overload(vehicle);
        // Zeroed so that in mode 0 only a value set by process for this vehicle counts.
        vehicle.acf = 0.0f;
        if (acf_enabled_ && acf_ && acf_mode_ == 0) {
            try {
                acf_->process(vehicle);
            } catch (const std::exception& e) {
                message(LM_NOTICE, cf_m_process_event,
                        "ACF error for vehicle " + vehicle.ts.to_string("-", true) + ": " + e.what(),
                        false);
            }
        }
    }

    if (acf_enabled_ && acf_) {
        for (TVX_Vehicle& vehicle : weighed) {
            // Mode 0 divides the algorithm's factor by the vehicle's value, or takes the factor
            // alone when that value is 0: factor 1.02 with acf 0 gives b 1.02, and each weight is
            // divided by 1.02. Mode 1 uses the vehicle's value directly.
            const float b = acf_mode_ == 0
                                ? static_cast<float>(static_cast<double>(acf_->factor()) /
                                                     (vehicle.acf == 0.0f ? 1.0 : vehicle.acf))
                                : vehicle.acf;
            // A zero divisor leaves the vehicle as it is.
            if (b == 0.0f)
                continue;
            for (TVX_Axle& axle : vehicle.axles)
                axle.corrected_weight /= b;
            // Weights changed, so the class and the overload check are redone on the divided
            // weights.
            limit_reached = vehicle_classes_.reclassify(vehicle) == reclassify_limit;
            vehicle_classes_.check_overload(vehicle);
            vehicle.acf = b;
            vehicle.change_state = 2147483647u;
        }
    }

    if (use_filter_ >= 2) {
        std::vector<TVX_Vehicle> kept_weighed, kept_detected;
        // Each detected vehicle is the partner of at most one weighed
        // vehicle, matched by time and lane: two vehicles of one millisecond
        // in two lanes keep their own partners.
        std::vector<bool> taken(event.detected_vehicles.size(), false);
        // Each kept weighed vehicle takes the first untaken detected vehicle with the same time
        // and lane.
        for (const TVX_Vehicle& vehicle : weighed) {
            if (!passes_filter(static_cast<uint32_t>(vehicle.lane), vehicle.ts))
                continue;
            kept_weighed.push_back(vehicle);
            for (size_t d = 0; d < event.detected_vehicles.size(); ++d) {
                const TVX_Vehicle& partner = event.detected_vehicles[d];
                if (!taken[d] && partner.ts == vehicle.ts && partner.lane == vehicle.lane) {
                    taken[d] = true;
                    kept_detected.push_back(partner);
                    break;
                }
            }
        }
        // Lists change only when something was dropped. Detected vehicles are replaced only in
        // mode 3, and then only by the partners of kept vehicles.
        if (kept_weighed.size() < weighed.size()) {
            message(LM_NOTICE, cf_m_process_event,
                    "Discarded " + std::to_string(weighed.size() - kept_weighed.size()) +
                        " vehicles due to filter",
                    false);
            weighed = std::move(kept_weighed);
            if (use_filter_ == 3)
                event.detected_vehicles = std::move(kept_detected);
        }
    }

    // write_cars_ 0 passes false for write_light, and a nonzero filter mode makes the NTVD keep
    // only passing vehicles, even in mode 1.
    if (heavy || write_cars_ == 2)
        add_ntvd(*tvu(), weighed, &event, write_cars_ != 0, use_filter_ != 0 ? this : nullptr);
    if (missing_temperature)
        message(LM_INFO, cf_m_process_event, "Missing temperature, compensation not performed", false);
    if (limit_reached)
        message(LM_NOTICE, cf_m_process_event,
                "Reclassification inifinite loop, check configuration files!", false);
    return 0;
}

int TVX_CF_Core::add_ntvd(TVX_TVU& unit, const std::vector<TVX_Vehicle>& vehicles,
                          const TVX_Event* event, const bool& write_light,
                          const TVX_CF_Core* filter)
{
    if (!filter)
        return TVX_NTVD::add_ntvd(unit, vehicles, event, write_light);
    // The predicate holds the core pointer, so the core must outlive the call.
    return TVX_NTVD::add_ntvd(unit, vehicles, event, write_light, [filter](const TVX_Vehicle& v) {
        return filter->passes_filter(static_cast<uint32_t>(v.lane), v.ts);
    });
}

TVX_REGISTER_CORE("cf", TVX_CF_Core)

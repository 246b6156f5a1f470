/*
 * Corrects the vehicles detected in an event against configured lists of known axle spacings, and
 * can write a tab-separated table of what changed. load_conf reads the limits and lists and keeps
 * a copy of the conf only when every required value was read; that copy is what marks the core
 * configured. load_vehicle_classes builds the classes that corrected vehicles are classified
 * against. process_tvu loads both confs for the unit and passes events to process_event, which
 * runs fix_speed on each vehicle and then fix_axle_spacings on the result. Both pick the closest
 * known list through best_spacing_match, and table_line with the file-local helpers builds the
 * diagnostic rows.
 */
#include "workers/tvx_fix_spacings_core.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <exception>

#include "tvx/store/tvx_conf_keys.h"
#include "tvx/events/tvx_event.h"
#include "tvx/objects/tvx_text_objects.h"
#include "utils/convert.h"
#include "utils/float_view.h"
#include "workers/tvx_core_factory.h"

namespace {

namespace ck = conf_keys;

// Method names used as the source of this core's messages.
const std::string fix_spacings_load_method = "TVX_Fix_Spacings_Core::load_conf()";
const std::string fix_spacings_tvu_method = "TVX_Fix_Spacings_Core::process_tvu()";
const std::string fix_spacings_event_method = "TVX_Fix_Spacings_Core::process_event()";

// This core's text has never had the closing quote; the measuring
// system's log filters match it as it is.
std::string fix_spacings_missing(const std::string& section, const std::string& key)
{
    return "Missing or invalid value '" + section + ":" + key + " in conf";
}

// One spacing group of the table: 7 tab-led fields, or more when the
// vehicle has more than 7 spacings.
void fix_spacings_group(std::string& line, Float_View values)
{
    // Every group starts with a tab, which separates it from the field before it on the line.
    line += "\t";
    for (size_t i = 0; i < values.size(); ++i) {
        if (i)
            line += '\t';
        line += Convert::float2str(values[i], 6);
    }
    // Pads the group to 7 tab-led fields, and an empty group counts as one empty field. With 3
    // values the text is "\tv1\tv2\tv3" and fields 3 to 6 add 4 tabs; with no values, 6 tabs
    // follow the leading one; with more than 7 values nothing is added.
    for (size_t fields = values.empty() ? 1 : values.size(); fields < 7; ++fields)
        line += "\t";
}

// (after - before) / before, 0 where before is 0: a change from nothing
// has no ratio, and "inf" would only mislead the reader of the table.
float fix_spacings_change(const float& before, const float& after)
{
    // Example: before 2.0 and after 2.5 give 0.25; before 0 gives 0 whatever after is.
    return before == 0.0f ? 0.0f : (after - before) / before;
}

std::string fix_spacings_header()
{
    // Five leading columns, then 7 columns each for original, calculated and change, named A2 to
    // A8. This matches the 7-field padding of fix_spacings_group.
    std::string header = "vehicle\ttimestamp\tv_orig\tv_calc\tv_chng";
    for (const char* suffix : {"_orig", "_calc", "_chng"})
        for (unsigned n = 2; n <= 8; ++n)
            header += "\tA" + Convert::unsigned2str(n) + suffix;
    return header;
}

}  // namespace


TVX_Fix_Spacings_Core::~TVX_Fix_Spacings_Core() = default;

std::set<std::string> TVX_Fix_Spacings_Core::conf_files(const std::string& name)
{
    // The unit must supply both files for load_unit_confs to call the two loaders.
    return {tvx_core::conf_file(name), conf_keys::FILE_VEHICLE_CLASSES_CONF};
}

int TVX_Fix_Spacings_Core::load_conf(const TVX_Conf& c)
{
    // Cleared first, so that any early return below leaves the core unconfigured, because
    // configured() tests conf_.
    conf_.reset();
    spacings_.clear();

    spacing_correction_enabled_ = c.getBool(ck::GLOBAL, ck::SPACING_CORRECTION_ENABLED, false);
    if (spacing_correction_enabled_) {
        try {
            // Without a default, getFloat throws when the value is missing or invalid; the catch
            // turns that into the error message.
            max_spacing_correction_ = c.getFloat(ck::GLOBAL, ck::MAX_SPACING_CORRECTION_M);
        } catch (const std::exception&) {
            message(LM_ERROR, fix_spacings_load_method, fix_spacings_missing(ck::GLOBAL, ck::MAX_SPACING_CORRECTION_M),
                    true);
            // Returns 0 even on this error; conf_ stays null, so process_tvu later reports "Conf
            // or vehicle classes not loaded".
            return 0;
        }
    }
    speed_correction_enabled_ = c.getBool(ck::GLOBAL, ck::SPEED_CORRECTION_ENABLED, false);
    if (speed_correction_enabled_) {
        try {
            // The conf gives a percentage and the core keeps a fraction: 5 becomes 0.05.
            max_speed_correction_ = c.getFloat(ck::GLOBAL, ck::MAX_SPEED_CORRECTION_PCT) * 0.01f;
        } catch (const std::exception&) {
            message(LM_ERROR, fix_spacings_load_method, fix_spacings_missing(ck::GLOBAL, ck::MAX_SPEED_CORRECTION_PCT),
                    true);
            return 0;
        }
    }

    // Only keys that match the spacing pattern count; any other key of the section is skipped.
    for (const std::string& key : c.keys(ck::SPACINGS)) {
        std::vector<std::string> groups;
        if (!Convert::match_groups(key, ck::RE_SPACINGN_M, groups) || groups.empty())
            continue;
        try {
            // N only orders the lists; spacing0__m wraps to the last entry.
            const uint32_t index = Convert::str2unsigned(groups[0]) - 1u;
            // A second key with the same number replaces the list stored under that index.
            spacings_[index] = c.getFloatVector(ck::SPACINGS, key);
        } catch (const std::exception&) {
            // No partial set of lists survives a bad entry.
            spacings_.clear();
            message(LM_ERROR, fix_spacings_load_method, fix_spacings_missing(ck::SPACINGS, key), true);
            return 0;
        }
    }

    write_diags_ = c.getBool(ck::GLOBAL, ck::WRITE_DIAGS, false);
    // Made last, so its presence means every value above was read.
    conf_ = std::make_unique<TVX_Conf>(c);
    return 0;
}

int TVX_Fix_Spacings_Core::load_vehicle_classes(const TVX_Conf& c)
{
    // A null result means the classes did not build, and process_tvu then refuses the unit.
    vehicle_classes_ = read_vehicle_classes(c);
    return vehicle_classes_ ? 0 : -1;
}

int TVX_Fix_Spacings_Core::process_tvu()
{
    // A false return leaves nothing to do for this unit. The loaders' results are dropped;
    // failures show only through messages and through the two pointers checked next.
    if (!load_unit_confs([this](const TVX_Conf& c) { load_conf(c); },
                         [this](const TVX_Conf& c) { load_vehicle_classes(c); }))
        return 0;
    if (!conf_ || !vehicle_classes_) {
        message(LM_ERROR, fix_spacings_tvu_method, "Conf or vehicle classes not loaded", true);
        return 0;
    }
    // Data that is not an event passes through unchanged.
    if (data_as<TVX_Event>())
        process_event();
    return 0;
}

std::pair<float, std::vector<float>> TVX_Fix_Spacings_Core::best_spacing_match(const TVX_Vehicle& vehicle) const
{
    // Keyed by the summed deviation: a later list of the same sum replaces
    // an earlier one, so the higher entry wins a tie.
    std::map<float, std::pair<float, const std::vector<float>*>> candidates;
    const TVX_Spacings& own = vehicle.spacings;
    // Only lists with the same number of spacings as the vehicle are compared. Example: known
    // {3.0, 1.4} against own {3.2, 1.3} gives deviations 0.2 and 0.1, so largest 0.2 and sum 0.3.
    for (const auto& [index, known] : spacings_) {
        if (known.size() != own.size())
            continue;
        float largest = 0.0f;
        float sum = 0.0f;
        for (size_t i = 0; i < known.size(); ++i) {
            const float deviation = std::fabs(known[i] - own[i]);
            largest = std::max(largest, deviation);
            sum += deviation;
        }
        // A NaN key would break the map's ordering; such a list matches
        // nothing anyway.
        if (std::isnan(sum))
            continue;
        candidates[sum] = {largest, &known};
    }
    if (candidates.empty())
        return {0.0f, {}};
    // The first map entry has the smallest summed deviation.
    const auto& best = candidates.begin()->second;
    return {best.first, *best.second};
}

std::pair<bool, TVX_Vehicle> TVX_Fix_Spacings_Core::fix_speed(const TVX_Vehicle& vehicle, const unsigned& rate) const
{
    const std::vector<float> known = best_spacing_match(vehicle).second;
    // Without a rate the axle velocities would become 0 and every spacing
    // with them.
    if (known.empty() || rate == 0)
        return {false, TVX_Vehicle()};
    float known_sum = 0.0f;
    for (const float& s : known)
        known_sum += s;
    float own_sum = 0.0f;
    for (const float& s : vehicle.spacings)
        own_sum += s;
    // Example: known spacings adding up to 4.2 against own ones adding up to 4.0 give a factor of
    // 1.05, which a limit of 0.1 accepts.
    const float factor = known_sum / own_sum;
    // Written so that a factor without meaning (spacings adding up to 0)
    // is refused too.
    if (!(std::fabs(factor - 1.0f) <= max_speed_correction_))
        return {false, TVX_Vehicle()};
    TVX_Vehicle fixed(vehicle);
    // The speed is scaled by the factor through the sampling rate, and classify then reclassifies
    // the copy with the loaded classes.
    fixed.set_velocity(vehicle.velocity() * factor, rate);
    fixed.classify(*vehicle_classes_);
    return {true, fixed};
}

std::pair<bool, TVX_Vehicle> TVX_Fix_Spacings_Core::fix_axle_spacings(const TVX_Vehicle& vehicle) const
{
    const auto [deviation, known] = best_spacing_match(vehicle);
    // The largest single deviation, not the sum, is held against the metre limit.
    if (known.empty() || deviation > max_spacing_correction_)
        return {false, TVX_Vehicle()};
    // One known spacing per pair of neighbouring axles, or the walk below
    // would read past the list.
    if (vehicle.axles.size() != known.size() + 1)
        return {false, TVX_Vehicle()};

    TVX_Vehicle fixed(vehicle);
    TVX_Axles& axles = fixed.axles;
    for (size_t i = 0; i + 1 < axles.size(); ++i) {
        // The mean of the two axles' speeds in metres per sample, so known[i] / per_sample is the
        // gap in samples. Example: 2.0 m at 0.1 m per sample puts the rear axle 20 samples behind
        // the front one.
        const float per_sample = std::fabs((axles[i].velocity + axles[i + 1].velocity) * 0.5f);
        // A standing pair would put the rear axle at infinity.
        if (!(per_sample > 0.0f) || !std::isfinite(per_sample))
            return {false, TVX_Vehicle()};
        axles[i + 1].time = axles[i].time + known[i] / per_sample;
    }
    // Subtracting the mean shift keeps the axles' average time where it was. Example: times 100
    // and 118 become 100 and 120, so moved is 2 and shift is 1, giving 99 and 119.
    double moved = 0.0;
    for (size_t i = 0; i < axles.size(); ++i)
        moved += static_cast<double>(axles[i].time) - vehicle.axles[i].time;
    const double shift = moved / static_cast<double>(axles.size());
    for (TVX_Axle& axle : axles)
        axle.time = static_cast<float>(axle.time - shift);

    // The known list becomes the vehicle's spacings, and class and category are assigned again
    // from them.
    fixed.spacings = known;
    fixed.assign_class(*vehicle_classes_);
    fixed.assign_category(*vehicle_classes_);
    return {true, fixed};
}

std::string TVX_Fix_Spacings_Core::table_line(const TVX_Vehicle& before, const TVX_Vehicle& after)
{
    // Absolute values, so the direction of travel does not show in the table.
    const float v_orig = std::fabs(before.velocity());
    const float v_calc = std::fabs(after.velocity());
    std::string line = Convert::float2str(v_orig, 6) + "\t" + Convert::float2str(v_calc, 6) + "\t" +
                       Convert::float2str(fix_spacings_change(v_orig, v_calc), 6);
    // Changes exist only for spacing positions that both vehicles have.
    std::vector<float> changes(std::min(before.spacings.size(), after.spacings.size()));
    for (size_t i = 0; i < changes.size(); ++i)
        changes[i] = fix_spacings_change(before.spacings[i], after.spacings[i]);
    fix_spacings_group(line, before.spacings);
    fix_spacings_group(line, after.spacings);
    fix_spacings_group(line, changes);
    return line;
}

int TVX_Fix_Spacings_Core::process_event()
{
    TVX_Event& event = *data_as<TVX_Event>();
    // The table is always built, but it is only handed on when write_diags_ is set.
    std::string table = fix_spacings_header();
    unsigned number = 0;
    for (TVX_Vehicle& vehicle : event.detected_vehicles) {
        // The speed fix's result feeds the spacing fix, and the untouched vehicle supplies the
        // "orig" columns.
        TVX_Vehicle working(vehicle);
        const std::string time = vehicle.ts.to_string("-", true);
        if (speed_correction_enabled_) {
            auto [fixed, result] = fix_speed(working, event.acq_data.sampling_rate());
            if (fixed) {
                working = std::move(result);
                message(LM_INFO, fix_spacings_event_method, "Vehicle " + time + " had speed fixed", false);
            }
        }
        if (spacing_correction_enabled_) {
            auto [fixed, result] = fix_axle_spacings(working);
            if (fixed) {
                working = std::move(result);
                message(LM_INFO, fix_spacings_event_method, "Vehicle " + time + " had axle spacings fixed", false);
            }
        }
        // Vehicles are numbered from 1 in the table.
        ++number;
        table += '\n';
        table += Convert::unsigned2str(number);
        table += '\t';
        table += vehicle.ts.time("", true, ".");
        table += '\t';
        table += table_line(vehicle, working);
        // The vehicle is replaced even when neither fix applied; it then receives an equal copy.
        vehicle = std::move(working);
    }
    if (write_diags_) {
        // The table goes into the unit's "save" list.
        auto* text = new TVX_TXT(table);
        // The text keeps the unit's name up to its extension.
        text->set_file_name(tvu()->file_name());
        (*tvu())["save"].push_back(text);
    }
    return 0;
}

TVX_REGISTER_CORE("fix_spacings", TVX_Fix_Spacings_Core)

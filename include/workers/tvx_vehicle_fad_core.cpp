#include "workers/tvx_vehicle_fad_core.h"

#include <limits>

#include "tvx/tvx_conf_keys.h"
#include "tvx/tvx_event.h"
#include "utils/convert.h"
#include "utils/parseline.h"
#include "workers/tvx_axle_detection.h"
#include "workers/tvx_core_factory.h"

namespace {

namespace ck = conf_keys;
using axle_detection::classes_file;
using axle_detection::missing;

const std::string load_method = "TVX_Vehicle_Fad_Core::load_conf()";
const std::string tvu_method = "TVX_Vehicle_Fad_Core::process_tvu()";
constexpr float largest = std::numeric_limits<float>::max();

}  // namespace

TVX_Vehicle_Fad_Core::TVX_Vehicle_Fad_Core(const std::string& name, const std::string& program)
    : TVX_Core_Base(name, program)
{
}

TVX_Vehicle_Fad_Core::~TVX_Vehicle_Fad_Core() = default;

std::set<std::string> TVX_Vehicle_Fad_Core::conf_files(const std::string& name)
{
    return {tvx_core::conf_file(name), classes_file};
}

int TVX_Vehicle_Fad_Core::refuse(const std::string& text)
{
    message(LM_ERROR, load_method, text, true);
    return -1;
}

int TVX_Vehicle_Fad_Core::load_conf(const TVX_Conf& c)
{
    conf.reset();
    parameters.clear();

    max_axles = c.getUnsigned(ck::GLOBAL, ck::MAX_AXLES, 12u);
    carriage_mode = c.getBool(ck::GLOBAL, ck::CARRIAGE_MODE, false);
    force_split_after_axle = c.getUnsigned(ck::GLOBAL, ck::FORCE_SPLIT_AFTER_AXLE, 0u);
    split_single_axle = c.getBool(ck::GLOBAL, ck::SPLIT_SINGLE_AXLE, false);
    // Whole metres: "2.5" is not a valid value and reads as the default.
    split_single_axle_distance =
        static_cast<float>(c.getUnsigned(ck::GLOBAL, ck::SPLIT_SINGLE_AXLE_DISTANCE_M, 0u));
    if (split_single_axle && !(split_single_axle_distance > 0))
        return refuse(missing(ck::GLOBAL, ck::SPLIT_SINGLE_AXLE_DISTANCE_M));
    no_diags = c.getBool(ck::GLOBAL, ck::NO_DIAGS, false);
    vote_width = 5;

    delete_duplicates = c.getBool(ck::DELETE_DUPLICATES, ck::ENABLED, false);
    if (delete_duplicates) {
        for (const std::string& key : c.keys(ck::DELETE_DUPLICATES)) {
            std::vector<std::string> groups;
            if (!Convert::match_groups(key, ck::RE_LANEN, groups) || groups.empty())
                continue;
            std::set<unsigned> lanes;
            try {
                for (const unsigned& lane : c.getUnsignedSet(ck::DELETE_DUPLICATES, key))
                    lanes.insert(lane - 1);
            } catch (...) {
                // A bad list must not leave load_conf as an exception.
                return refuse(missing(ck::DELETE_DUPLICATES, key));
            }
            duplicate_lanes[Convert::str2unsigned(groups[0]) - 1] = lanes;
        }
        max_difference = c.getUnsigned(ck::DELETE_DUPLICATES, ck::MAX_DIFFERENCE_MS, 0u);
        unclassified_only = c.getBool(ck::DELETE_DUPLICATES, ck::UNCLASSIFIED_ONLY, true);
    }

    for (const std::string& section : c.sections()) {
        if (!Convert::match(section, ck::RE_LANEN_ADMPN))
            continue;
        const ParseLine fields(section, ck::_ADELMNP, 0, true, false, false);
        TVX_Vehicle_Fad_Core_Parameters p;
        p.lane = fields.getUnsigned(0) - 1;
        p.admp = fields.getUnsigned(1) - 1;
        if (load_admp(c, section, p) != 0)
            return -1;
        parameters[p.lane].push_back(p);
    }
    conf.reset(new TVX_Conf(c));
    return 0;
}

int TVX_Vehicle_Fad_Core::load_admp(const TVX_Conf& c, const std::string& s, TVX_Vehicle_Fad_Core_Parameters& p)
{
    // Each required key is read in its own step, so that the message names it.
    const auto required = [&](const std::string& key, auto read) {
        try {
            read();
            return true;
        } catch (...) {
            refuse(missing(s, key));
            return false;
        }
    };

    if (!required(ck::CH, [&] {
            for (const unsigned& number : c.getUnsignedVector(s, ck::CH)) {
                p.ch.push_back(number - 1);
                p.channel_factors[number - 1] = 1.0f;
            }
        }))
        return -1;
    if (c.has(s, ck::CHANNEL_FACTORS)) {
        try {
            const ParseLine entries(c.getString(s, ck::CHANNEL_FACTORS), "; ", 0, true, false, false);
            for (unsigned i = 0; i < entries.size(); ++i) {
                const ParseLine entry(entries[i], ", ", 0, true, false, false);
                if (entry.size() < 2)
                    throw std::invalid_argument("channel_factors");
                p.channel_factors[entry.getUnsigned(0) - 1] = entry.getFloat(1);
            }
        } catch (...) {
            return refuse("Invalid value '" + s + ":" + ck::CHANNEL_FACTORS + "' in conf");
        }
    }
    p.autoshift = c.getBool(s, ck::AUTOSHIFT, false);
    p.comparison_factor = c.getFloat(s, ck::COMPARISON_FACTOR, 1.0f);
    if (!required(ck::X_M, [&] { p.x = c.getFloat(s, ck::X_M); }))
        return -1;
    p.correction = c.getFloat(s, ck::CORRECTION_M, 0.0f);
    p.trigger_above = c.getFloat(s, ck::TRIGGER_ABOVE_V, largest);
    p.trigger_below = c.getFloat(s, ck::TRIGGER_BELOW_V, -largest);
    if (p.trigger_above == largest && p.trigger_below == -largest)
        return refuse("Missing or invalid value '" + s + ":" + ck::TRIGGER_ABOVE_V + "' or '" + s + ":" +
                      ck::TRIGGER_BELOW_V + "' in conf'");

    // The averages are defined for half-windows of 0 or more only.
    const auto length = [&](const std::string& key, float& field) {
        return required(key, [&] {
            field = c.getFloat(s, key);
            if (!(field >= 0))
                throw std::invalid_argument(key);
        });
    };
    if (!length(ck::AVERAGE1_M, p.average1) || !length(ck::AVERAGE2_M, p.average2))
        return -1;
    const auto at_most = [&](const std::string& key, const unsigned& limit, unsigned& field) {
        field = c.getUnsigned(s, key, 0u);
        if (field > limit) {
            refuse(missing(s, key));
            return false;
        }
        return true;
    };
    if (!at_most(ck::AVERAGE1_TYPE, 3, p.average1_type) || !at_most(ck::AVERAGE2_TYPE, 3, p.average2_type) ||
        !at_most(ck::DIFFERENCE_TYPE, 1, p.difference_type))
        return -1;
    if (p.average1_type == 2)
        p.sg1_order = c.getUnsigned(s, ck::SG1_ORDER, 2u);
    if (p.average2_type == 2)
        p.sg2_order = c.getUnsigned(s, ck::SG2_ORDER, 2u);

    const auto percent = [&](const std::string& key, float& field) {
        return required(key, [&] { field = static_cast<float>(double(c.getFloat(s, key)) * 0.01); });
    };
    const auto whole = [&](const std::string& key, unsigned& field) {
        return required(key, [&] { field = c.getUnsigned(s, key); });
    };
    p.qmm_enabled = c.getBool(s, ck::QMM_ENABLED, false);
    if (p.qmm_enabled) {
        if (!percent(ck::QMM_MIN_VALUE_PCT, p.qmm_min_value) || !percent(ck::QMM_DELTA_PCT, p.qmm_delta))
            return -1;
    } else if (!whole(ck::ATS_CUTOFF, p.ats_cutoff) || !whole(ck::ATS_START_PCT, p.ats_start) ||
               !whole(ck::ATS_STEP_PCT, p.ats_step) || !whole(ck::ATS_STOP_PCT, p.ats_stop)) {
        return -1;
    }
    p.use_max_diff = c.getBool(s, ck::USE_MAX_DIFF, false);
    p.tpt_enabled = c.getBool(s, ck::TPT_ENABLED, false);
    if (p.tpt_enabled) {
        unsigned threshold = 0;
        if (!whole(ck::TPT_THRESHOLD_PCT, threshold))
            return -1;
        p.tpt_threshold = static_cast<float>(threshold);
    }
    p.subtract_envelope_enabled = c.getBool(s, ck::SUBTRACT_ENVELOPE_ENABLED, false);
    if (p.subtract_envelope_enabled) {
        if (!required(ck::SUBTRACT_ENVELOPE_BELOW_PCT,
                      [&] { p.subtract_envelope_below = c.getFloat(s, ck::SUBTRACT_ENVELOPE_BELOW_PCT) * 0.01f; }) ||
            !required(ck::SUBTRACT_ENVELOPE_SPLIT_M,
                      [&] { p.subtract_envelope_split = c.getFloat(s, ck::SUBTRACT_ENVELOPE_SPLIT_M); }))
            return -1;
    }
    p.subtract_global_linear_trend_enabled = c.getBool(s, ck::SUBTRACT_GLOBAL_LINEAR_TREND_ENABLED, false);
    if (p.subtract_global_linear_trend_enabled &&
        !required(ck::SUBTRACT_GLOBAL_LINEAR_TREND_S,
                  [&] { p.subtract_global_linear_trend = c.getFloat(s, ck::SUBTRACT_GLOBAL_LINEAR_TREND_S); }))
        return -1;
    return 0;
}

int TVX_Vehicle_Fad_Core::load_vehicle_classes(const TVX_Conf& c)
{
    vehicle_classes = axle_detection::load_classes(c);
    return vehicle_classes ? 0 : -1;
}

int TVX_Vehicle_Fad_Core::process_tvu()
{
    if (flush_requested())
        return 0;
    const std::string own_conf = tvx_core::conf_file(name());
    for (const TVX_Object* object : (*tvu())["conf"])
        if (const TVX_Conf* c = conf_as<TVX_Conf>(object, own_conf))
            load_conf(*c);
    for (const TVX_Object* object : (*tvu())["conf"])
        if (const TVX_Conf* c = conf_as<TVX_Conf>(object, classes_file))
            load_vehicle_classes(*c);
    if (tvu()->error() || !data_as<TVX_Event>())
        return 0;
    if (!conf)
        return conf_not_loaded(tvu_method);
    if (!vehicle_classes)
        message(LM_ERROR, tvu_method, "Vehicle classes not loaded", true);
    return 0;
}

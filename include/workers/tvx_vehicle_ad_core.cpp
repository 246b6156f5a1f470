/*
 * Builds an event's axles and vehicles from dedicated axle detectors, one per lane. load_conf
 * reads the global axle limit and one record per lane-and-detector section, keeping each section
 * name beside its record, and keeps a copy of the conf only when every record is complete.
 * load_vehicle_classes must also succeed before process_event runs. process_event first checks
 * every record's channel against the event before changing it, then clears earlier results. It
 * then appends one shifted pulse channel per record and feeds it to the shared vehicle builder,
 * and finally groups and sorts the vehicles of all records together.
 */
#include "workers/tvx_vehicle_ad_core.h"

#include <cstddef>
#include <exception>

#include "tvx/events/tvx_axle_pulses.h"
#include "tvx/store/tvx_conf_keys.h"
#include "tvx/events/tvx_event.h"
#include "utils/convert.h"
#include "utils/parseline.h"
#include "workers/tvx_axle_detection.h"
#include "workers/tvx_core_factory.h"

namespace {

namespace ck = conf_keys;

const std::string ad_load_method = "TVX_Vehicle_Ad_Core::load_conf()";
const std::string ad_tvu_method = "TVX_Vehicle_Ad_Core::process_tvu()";
const std::string ad_event_method = "TVX_Vehicle_Ad_Core::process_event()";
using axle_detection::axle_channels;
using tvx_core::missing_value;

}  // namespace


TVX_Vehicle_Ad_Core::~TVX_Vehicle_Ad_Core() = default;

std::set<std::string> TVX_Vehicle_Ad_Core::conf_files(const std::string& name)
{
    return {tvx_core::conf_file(name), conf_keys::FILE_VEHICLE_CLASSES_CONF};
}

int TVX_Vehicle_Ad_Core::load_conf(const TVX_Conf& c)
{
    // Dropped first, so any early return below leaves configured() false, while parameters_ and
    // sections_ keep the records read before the failing section.
    conf_.reset();
    max_axles_ = c.getUnsigned(ck::GLOBAL, ck::MAX_AXLES, 12u);
    parameters_.clear();
    sections_.clear();
    for (const std::string& section : c.sections()) {
        if (!Convert::match(section, ck::RE_LANEN_ADN))
            continue;
        const ParseLine fields(section, ck::SEP_ADELN, 0, true, false, false);
        TVX_Vehicle_Ad_Core_Parameters p;
        p.lane = fields.getUnsigned(0) - 1;
        const unsigned detector = fields.getUnsigned(1);
        // Only detector 1 of a lane is accepted, so every stored record has ad 0.
        if (detector != 1) {
            message(LM_INFO, ad_load_method,
                    "More than one AD per lane not implemented, ignoring section '" + section + "'", false);
            continue;
        }
        p.ad = detector - 1;
        try {
            p.x = c.getFloat(section, ck::X_M);
        } catch (const std::exception&) {
            message(LM_ERROR, ad_load_method, missing_value(section, ck::X_M), true);
            return 0;
        }
        p.correction = c.getFloat(section, ck::CORRECTION_M, 0.0f);
        try {
            p.ch = c.getUnsigned(section, ck::CH) - 1;
        } catch (const std::exception&) {
            message(LM_ERROR, ad_load_method, missing_value(section, ck::CH), true);
            return 0;
        }
        p.tube_length = c.getFloat(section, ck::TUBE_LENGTH_M, 0.0f);
        parameters_.push_back(p);
        sections_.push_back(section);
    }
    // Kept for clear_results in process_event, which dereferences it.
    conf_.reset(new TVX_Conf(c));
    return 0;
}

int TVX_Vehicle_Ad_Core::load_vehicle_classes(const TVX_Conf& c)
{
    vehicle_classes_ = read_vehicle_classes(c);
    return vehicle_classes_ ? 0 : -1;
}

int TVX_Vehicle_Ad_Core::process_tvu()
{
    return axle_detection::process_unit(*this, ad_tvu_method);
}

int TVX_Vehicle_Ad_Core::process_event()
{
    TVX_Event& event = *data_as<TVX_Event>();
    TVX_ACQ_Data& data = event.acq_data;

    // A detector channel that will not exist must refuse the event before
    // anything in it changes: the caller keeps the event it gave.
    size_t kept = 0;
    for (size_t i = 0; i < data.digital_count(); ++i)
        if (!Convert::match(data.digital_channel(i).name(), axle_channels))
            ++kept;
    // Record i reads its channel after i + 1 channels have been appended, so its valid indexes run
    // up to kept + i: with 3 kept channels the first record may use 0 to 3, the second 0 to 4.
    for (size_t i = 0; i < parameters_.size(); ++i)
        if (parameters_[i].ch >= kept + i + 1) {
            message(LM_ERROR, ad_event_method, missing_value(sections_[i], ck::CH), true);
            return 0;
        }

    axle_detection::clear_results(event, name(), *conf_, "axle_ad");

    size_t pulses = 0;
    for (const TVX_Vehicle_Ad_Core_Parameters& p : parameters_) {
        // Tube travel in samples: tube_length / 340 times the sampling rate, so 3.4 m at 1000 Hz
        // moves pulses 10 samples earlier.
        const float delay =
            static_cast<float>(p.tube_length * (1.0L / 340) * static_cast<long double>(data.sampling_rate()));
        const size_t n = data.add_digital_channels(1);
        const std::string id = Convert::unsigned2str(p.lane + 1) + Convert::unsigned2str(p.ad + 1);
        TVX_ACQ_Digital_Data& channel = data.digital_channel(n);
        channel.set_name("axle" + id);
        channel.set_description("axle" + id + "(" + Convert::unsigned2str(static_cast<unsigned>(n + 1)) + ")");

        // A copy, so inserting into the new channel never alters the pulses being read, even when
        // p.ch is the channel just appended.
        const Intervals<float> detected = data.digital_channel(p.ch).intervals();
        Intervals<float>& shifted = data.digital_channel(n).intervals();
        for (size_t k = 0; k < detected.size(); ++k) {
            const float l = detected[k].l() - delay;
            // Each pulse becomes a two-sample interval from its shifted left end; right ends are
            // not used.
            shifted.insert(Intrvl<float>(l, l + 2));
        }
        // A detector without pulses still leaves its empty channel in the event but builds no
        // vehicles.
        if (detected.empty())
            continue;
        pulses += detected.size();

        auto [vehicles, texts] = ad_build_vehicles(event, static_cast<unsigned>(n), p.lane, p.x, p.correction,
                                                   *vehicle_classes_, max_axles_, false, false, 0.0f);
        for (const AD_Message& text : texts)
            message(text.first, ad_event_method, text.second, false);
        event.detected_vehicles.insert(event.detected_vehicles.end(), vehicles.begin(), vehicles.end());
    }

    // The total pulse count of all records goes with the vehicles; a non-null text from
    // sort_or_refuse is logged with the error flag set.
    ad_group_by_time(event.detected_vehicles);
    if (const char* text = axle_detection::sort_or_refuse(event.detected_vehicles, pulses))
        message(LM_INFO, ad_event_method, text, true);
    return 0;
}

TVX_REGISTER_CORE("vehicle_ad", TVX_Vehicle_Ad_Core)

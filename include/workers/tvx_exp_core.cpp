/*
 * The "exp" core applies one configured mode to each unit. Depending on the mode it downsamples an
 * event, exports acquisition tables or temperature and voltage lines, exports weighed vehicles,
 * caps the vehicle count, overrides lane or vehicle speeds, splits axles, sends UDP data, sets
 * temperature, or gathers weigh amplitudes. process_tvu reloads the core's own conf and the
 * vehicle classes conf on every unit, then dispatches on what the unit carries. A flush writes the
 * amplitude lists, raw acquisition data goes to UDP sending, and events go to run_mode_on_event.
 * load_conf sets mode_ and mode_ready_, and every mode handler is skipped while mode_ready_ is
 * false. Weigh-amplitude mode accumulates amplitude_map_ and amplitude_sequence_ across events
 * until a flush writes them out.
 */
#include "workers/tvx_exp_core.h"

#include <exception>
#include <stdexcept>

#include "tvx/store/tvx_conf_keys.h"
#include "tvx/events/tvx_event.h"
#include "tvx/events/tvx_ntvd.h"
#include "tvx/store/tvx_fs.h"
#include "tvx/objects/tvx_text_objects.h"
#include "utils/convert.h"
#include "utils/vectorutils.h"
#include "workers/tvx_core_factory.h"

TVX_REGISTER_CORE("exp", TVX_Exp_Core)

namespace {

const std::string exp_m_load_conf = "TVX_Exp_Core::load_conf()";
// Base directory in the store for the weigh-amplitude files; file_prefix_ is appended directly, so
// an empty prefix leaves the bare file names.
const std::string exp_weigh_dir = "/usr/weigh_amplitude/";

// The lines of one weigh-amplitude page around its rows.
std::vector<std::string> exp_page(const std::vector<std::string>& rows)
{
    std::vector<std::string> lines = {
        "<!DOCTYPE HTML PUBLIC -//IETF//DTD HTML//EN><HTML><HEAD><Title>Weigh amplitude</Title>"
        "</HEAD><BODY><h1>Weigh Amplitude</h1>",
        "<table cellpadding=5 cellspacing=0 border=1>",
        "<tr><th>Amplitude</th><th>Event</th></tr>",
    };
    // The rows sit between the three header lines and the closing line, so a page is never empty
    // even without rows.
    lines.insert(lines.end(), rows.begin(), rows.end());
    lines.push_back("</table></BODY></HTML>");
    return lines;
}

// Rewrites a file of the store; an empty list leaves an empty file, which
// the store's line writer would not write at all.
void exp_rewrite(const TVX_FS& fs, const std::string& path, const std::vector<std::string>& lines)
{
    if (!lines.empty()) {
        fs.write_lines(path, lines);
        return;
    }
    // An empty result from check_dir is treated as failure to provide the directory.
    if (fs.check_dir(path, true).empty())
        throw file_error("TVX_Exp_Core::write_amplitude_lists() cannot create directory for '" + path + "'");
    // Opening and committing without writing anything leaves an empty file at the full path,
    // replacing the previous list.
    TVX_Atomic_File file(fs.full_path(path));
    if (!file.open() || !file.commit())
        throw file_error("TVX_Exp_Core::write_amplitude_lists() cannot write '" + path + "'");
}

}  // namespace

// UDP sending is closed on destruction whatever the mode was.
TVX_Exp_Core::~TVX_Exp_Core() { close_udp(); }

std::set<std::string> TVX_Exp_Core::conf_files(const std::string& name)
{
    return {tvx_core::conf_file(name), conf_keys::FILE_VEHICLE_CLASSES_CONF};
}

// Every message of this core is logged at LM_ERROR; the error flag is passed through unchanged.
void TVX_Exp_Core::message_from(const std::string& method, const std::string& text, const bool& error)
{
    message(LM_ERROR, method, text, error);
}

int TVX_Exp_Core::refuse(const std::string& section, const std::string& key)
{
    // Clearing mode_ready_ makes run_mode_on_event and the flush and UDP paths do nothing until a
    // later load succeeds.
    message_from(exp_m_load_conf, tvx_core::missing_value(section, key), true);
    mode_ready_ = false;
    return -1;
}

int TVX_Exp_Core::load_conf(const TVX_Conf& conf)
{
    using namespace conf_keys;
    std::string mode;
    try {
        mode = tvx_core::required<std::string>(conf, GLOBAL, MODE);
    } catch (const tvx_core::Missing_Value& missing) {
        message_from(exp_m_load_conf, missing.text(), true);
        // A missing mode returns before mode_ and mode_ready_ are touched, so the previously
        // loaded mode stays in force.
        return -1;
    }
    mode_ = mode;
    // Set before the section is read; a value that fails to convert turns it off again through
    // refuse.
    mode_ready_ = true;
    return load_mode_section(conf) ? 0 : -1;
}

bool TVX_Exp_Core::load_mode_section(const TVX_Conf& conf)
{
    using namespace conf_keys;
    const std::string& m = mode_;
    // Every value is read aside and taken only when all of them convert.
    std::string key = MODE;
    try {
        if (m == DOWNSAMPLE) {
            key = DOWNSAMPLE_BY;
            const unsigned by = tvx_core::value_or(conf, m, DOWNSAMPLE_BY, 1u, &TVX_Conf::getUnsigned);
            // A factor of 0 would fail on every event.
            if (by == 0)
                throw std::invalid_argument(DOWNSAMPLE_BY);
            downsample_factor_ = by;
        } else if (m == EXTRACT_ACQDATA) {
            key = IGNORE_OFFSETS;
            const bool ignore = tvx_core::value_or(conf, m, IGNORE_OFFSETS, false, &TVX_Conf::getBool);
            key = INCLUDE_DIGITAL_CHANNELS;
            const bool digital = tvx_core::value_or(conf, m, INCLUDE_DIGITAL_CHANNELS, false, &TVX_Conf::getBool);
            ignore_offsets_ = ignore;
            include_digital_channels_ = digital;
            // Fixed table layout for extract_acqdata: two axle columns, axle flags, no unusable
            // channels, no header and every row.
            table_axle_columns_ = 2;
            table_with_unusable_channels_ = false;
            table_with_axle_flags_ = true;
            table_header_ = false;
            table_row_step_ = 1;
        } else if (m == EXTRACT_TEMP_AND_VOLT) {
            key = ISO_TIMESTAMP;
            iso_timestamp_ = tvx_core::value_or(conf, m, ISO_TIMESTAMP, false, &TVX_Conf::getBool);
        } else if (m == FIX_LANE_SPEED) {
            // Collected in a local map and assigned only after the loop, so a bad key leaves the
            // earlier lane speeds in place; keys not matching the pattern are skipped.
            std::map<uint32_t, float> speeds;
            for (const std::string& k : conf.keys(m)) {
                std::vector<std::string> groups;
                if (!Convert::match_groups(k, RE_LANEN_M_PER_S, groups))
                    continue;
                key = k;
                const unsigned lane = Convert::str2unsigned(groups.at(0));
                // Lane numbers count from 1; lane 0 has no index.
                if (lane == 0)
                    throw std::invalid_argument(k);
                // A key whose lane group reads 3 stores its speed at index 2.
                speeds[lane - 1] = conf.getFloat(m, k);
            }
            lane_speeds_ = speeds;
        } else if (m == FIX_VEHICLE_SPEED) {
            std::map<Timestamp, float> speeds;
            for (const std::string& k : conf.keys(m)) {
                std::vector<std::string> groups;
                if (!Convert::match_groups(k, RE_NNNN_NN_NN_NN_NN_NN_NNN_M_PER_S, groups))
                    continue;
                key = k;
                // The first captured group is parsed as a timestamp with "-" separators; vehicles
                // are later matched on this exact value.
                const Timestamp time(groups.at(0), "-");
                speeds[time] = conf.getFloat(m, k);
            }
            vehicle_speeds_ = speeds;
        } else if (m == WEIGH_AMPLITUDE) {
            key = CHANNELS;
            const std::vector<unsigned> numbers = conf.getUnsignedVector(m, CHANNELS);
            std::set<uint32_t> set;
            for (const unsigned& n : numbers) {
                // Channel numbers count from 1.
                if (n == 0)
                    throw std::invalid_argument(CHANNELS);
                // Channels listed as 1 and 3 become indices 0 and 2; the set drops duplicates and
                // iterates in ascending order.
                set.insert(n - 1);
            }
            channel_set_ = set;
            // Reloading this mode discards amplitudes gathered so far.
            amplitude_map_.clear();
            amplitude_sequence_.clear();
            file_prefix_ = conf.has(m, PREFIX) ? conf.getString(m, PREFIX) + "_" : std::string();
        } else if (m == MAX_VEHICLES) {
            key = COUNT;
            max_vehicles_ = tvx_core::value_or(conf, m, COUNT, 0u, &TVX_Conf::getUnsigned);
        } else if (m == SEND_UDP_DATA) {
            // These two sections report their own result, which becomes the result of the load.
            return load_udp_section(conf);
        } else if (m == SPLIT_EXACT_AXLE) {
            return load_split_section(conf);
        } else if (m == SET_TEMP) {
            load_set_temp_section(conf);
        } else if (m == EXTRACT_VEHICLES || m == DISABLED) {
            // Nothing to read.
        } else {
            message_from(exp_m_load_conf, "Invalid mode '" + m + "' in conf", true);
            return false;
        }
    } catch (const std::exception&) {
        refuse(m, key);
        return false;
    }
    return true;
}

int TVX_Exp_Core::load_vehicle_classes(const TVX_Conf& conf)
{
    // Silent: only split_exact_axle needs the classes, and says so there.
    vehicle_classes_ = read_vehicle_classes(conf);
    // Failure gives -1 without a message.
    return vehicle_classes_ ? 0 : -1;
}

TVX_Event* TVX_Exp_Core::event() { return data_as<TVX_Event>(); }

int TVX_Exp_Core::process_tvu()
{
    // The mode and the classes do not read each other, so their order
    // does not matter; a module named like the classes file has no conf.
    if (tvx_core::conf_file(name()) != conf_keys::FILE_VEHICLE_CLASSES_CONF)
        for (const TVX_Conf* c : own_confs())
            load_conf(*c);
    // The classes are reloaded on every unit, whatever the mode.
    for (const TVX_Conf* c : confs_named(conf_keys::FILE_VEHICLE_CLASSES_CONF))
        load_vehicle_classes(*c);
    const TVX_Object* data = tvu()->data();
    if (!data)
        return 0;
    if (flush_requested())
        return mode_ == conf_keys::WEIGH_AMPLITUDE && mode_ready_ ? write_amplitude_lists() : 0;
    const std::string cls = data->class_name();
    if (cls == TVX_ACQ_Data::static_class_name())
        return mode_ == conf_keys::SEND_UDP_DATA && mode_ready_ ? send_UDP_data() : 0;
    if (cls == TVX_Event::static_class_name())
        return run_mode_on_event();
    return 0;
}

int TVX_Exp_Core::run_mode_on_event()
{
    using namespace conf_keys;
    // When not ready, the event passes on unchanged.
    if (!mode_ready_)
        return 0;
    const std::string& m = mode_;
    if (m == DOWNSAMPLE)
        return downsample();
    if (m == EXTRACT_ACQDATA)
        return extract_acqdata();
    if (m == EXTRACT_TEMP_AND_VOLT)
        return extract_temp_and_volt();
    if (m == EXTRACT_VEHICLES)
        return extract_vehicles();
    if (m == MAX_VEHICLES)
        return max_vehicles();
    if (m == FIX_LANE_SPEED)
        return fix_lane_speed();
    if (m == FIX_VEHICLE_SPEED)
        return fix_vehicle_speed();
    if (m == WEIGH_AMPLITUDE)
        return write_max_ch_list();
    if (m == SPLIT_EXACT_AXLE)
        return split_exact_axle();
    if (m == SEND_UDP_DATA)
        return send_UDP_data();
    if (m == SET_TEMP)
        return set_temp();
    return 0;
}

int TVX_Exp_Core::downsample()
{
    TVX_Event& e = *event();
    // The event's acquisition data is replaced by the downsampled one, using the factor that
    // load_mode_section checked to be nonzero.
    e.acq_data = e.acq_data.downsample(downsample_factor_);
    return 0;
}

int TVX_Exp_Core::extract_acqdata()
{
    const TVX_Event& e = *event();
    auto txt = std::make_unique<TVX_TXT>(e.acq_data.text_lines(
        table_axle_columns_, table_with_unusable_channels_, table_with_axle_flags_, ignore_offsets_,
        include_digital_channels_, table_header_, table_row_step_, 1.0f));
    txt->set_file_name(Convert::strip_extension(tvu()->file_name()));
    (*tvu())["save"].push_back(txt.release());
    return 0;
}

int TVX_Exp_Core::extract_temp_and_volt()
{
    const TVX_Event& e = *event();
    const Timestamp t = e.timestamp();
    // Built piece by piece: GCC 12 warns falsely on chains of + here.
    std::string line;
    // ISO form: date with "-", a T, time with ":" and "." before the fraction, then Z; otherwise
    // every field is separated by commas.
    if (iso_timestamp_) {
        line = t.date("-");
        line += 'T';
        line += t.time(":", true, ".");
        line += 'Z';
    } else {
        line = t.date(",");
        line += ',';
        line += t.time(",", true, ",");
    }
    const TVX_Temp_And_Volt& tv = e.acq_data.temp_and_volt();
    // Six temperatures and then the supply voltage follow, each tab-separated with 6 digits, and
    // one line per event is appended to temp_and_volt.txt.
    for (const char* name : {"T1", "T2", "T3", "T4", "T5", "Ti"}) {
        line += '\t';
        line += Convert::float2str(tv.temp(name), 6);
    }
    line += '\t';
    line += Convert::float2str(tv.volt("Ub"), 6);
    auto txt = std::make_unique<TVX_TXT>(line);
    txt->set_file_name("temp_and_volt.txt");
    (*tvu())["append_lines"].push_back(txt.release());
    return 0;
}

int TVX_Exp_Core::extract_vehicles()
{
    const TVX_Event& e = *event();
    // The result of add_ntvd is returned as the unit's result.
    return TVX_NTVD::add_ntvd(*tvu(), e.weighed_vehicles, &e, true);
}

int TVX_Exp_Core::max_vehicles()
{
    TVX_Event& e = *event();
    // Only strictly more vehicles clear both lists: with a cap of 3, four detected vehicles are
    // dropped and three are kept. With the default cap of 0, any event with vehicles is emptied.
    if (e.detected_vehicles.size() > max_vehicles_) {
        e.detected_vehicles.clear();
        e.weighed_vehicles.clear();
    }
    return 0;
}

int TVX_Exp_Core::fix_lane_speed()
{
    TVX_Event& e = *event();
    // Each configured lane gets its speed as a single measurement; unconfigured lanes keep their
    // measured speeds.
    for (const auto& [lane, speed] : lane_speeds_)
        e.speed[lane] = TVX_Speed::Lane(speed, TVX_Speed::Measurements{speed});
    return 0;
}

int TVX_Exp_Core::fix_vehicle_speed()
{
    TVX_Event& e = *event();
    const uint32_t rate = e.acq_data.sampling_rate();
    // Only vehicles whose timestamp equals a configured key get a new velocity, computed with the
    // event's sampling rate.
    for (TVX_Vehicle& vehicle : e.detected_vehicles) {
        const auto found = vehicle_speeds_.find(vehicle.ts);
        if (found != vehicle_speeds_.end())
            vehicle.set_velocity(found->second, rate);
    }
    return 0;
}

TVX_Exp_Core::Max_Ch_Record TVX_Exp_Core::max_ch_record(const TVX_ACQ_Data& block) const
{
    Max_Ch_Record record;
    // The channels' samples are read in place, not copied.  Subtracting one
    // offset keeps the order of the samples, so the largest corrected
    // sample is the largest sample corrected; the sum adds what a corrected
    // copy of each channel, added element by element, would add.
    std::vector<float> sum(block.samples(), 0.0f);
    for (const uint32_t& c : channel_set_) {
        const TVX_ACQ_Analogue_Data& channel = block.analogue_channel(c);
        // An unusable channel records a maximum of 0 but adds nothing to the sum or to the usable
        // count.
        if (!channel.usable(true)) {
            record.maxima.push_back(0.0f);
            continue;
        }
        const std::vector<float>& s = channel.values();
        // value_in_map(0) is subtracted as the channel's offset.
        const float offset = channel.value_in_map(0);
        float top = s[0];
        for (const float& v : s)
            top = v > top ? v : top;
        record.maxima.push_back(top - offset);
        // The sum is trimmed to the shortest usable channel.
        if (s.size() < sum.size())
            sum.resize(s.size());
        float* __restrict into = sum.data();
        const float* __restrict from = s.data();
        for (size_t i = 0, n = sum.size(); i < n; ++i)
            into[i] += from[i] - offset;
        ++record.usable;
    }
    if (record.usable > 0)
        record.amplitude = vector_max(sum) / static_cast<float>(record.usable);
    return record;
}

int TVX_Exp_Core::write_max_ch_list()
{
    const TVX_Event& e = *event();
    const Max_Ch_Record record = max_ch_record(e.acq_data);
    // The line holds the event file name, the largest channel maximum, then every channel maximum
    // in ascending channel order, separated by tabs.
    const std::string line = e.file_name() + "\t" + Convert::float2str(vector_max(record.maxima), 6) + "\t" +
                             join(record.maxima, "\t");
    const TVX_FS fs(false);
    fs.append_line(exp_weigh_dir + file_prefix_ + "max_ch.list", line);
    // An event with no usable channel still gets its max_ch line but stays out of the amplitude
    // lists.
    if (record.usable > 0) {
        // An amplitude already recorded keeps its first event in the map.
        amplitude_map_.insert({record.amplitude, e.name()});
        amplitude_sequence_.emplace_back(record.amplitude, e.name());
    }
    return 0;
}

int TVX_Exp_Core::write_amplitude_lists()
{
    const TVX_FS fs(false);
    auto list_line = [](const float& amplitude, const std::string& event) {
        return Convert::float2str(amplitude, 6) + "\t" + event;
    };
    auto page_row = [&fs](const float& amplitude, const std::string& event) {
        // The link points at the event's directory joined with the store-translated base name,
        // made absolute by full_path.
        const std::string place = Convert::dirname(event, true) + "/" + fs.translate(Convert::basename(event));
        return "<tr><td>" + Convert::float2str(amplitude, 6) + "</td><td><a href=file://" +
               fs.full_path(place) + ">" + event + "</a></td></tr>";
    };
    std::vector<std::string> by_amplitude, by_amplitude_rows, by_event, by_event_rows;
    // Reverse iteration lists the map from the largest amplitude down; amplitude_sequence_ keeps
    // arrival order, duplicates included.
    for (auto it = amplitude_map_.rbegin(); it != amplitude_map_.rend(); ++it) {
        by_amplitude.push_back(list_line(it->first, it->second));
        by_amplitude_rows.push_back(page_row(it->first, it->second));
    }
    for (const auto& [amplitude, event] : amplitude_sequence_) {
        by_event.push_back(list_line(amplitude, event));
        by_event_rows.push_back(page_row(amplitude, event));
    }
    const std::string dir = exp_weigh_dir + file_prefix_;
    // All four files are rewritten on each flush; empty lists still replace the old .list files
    // with empty ones.
    exp_rewrite(fs, dir + "sorted_by_amplitude.list", by_amplitude);
    exp_rewrite(fs, dir + "sorted_by_amplitude.html", exp_page(by_amplitude_rows));
    exp_rewrite(fs, dir + "sorted_by_event.list", by_event);
    exp_rewrite(fs, dir + "sorted_by_event.html", exp_page(by_event_rows));
    return 0;
}

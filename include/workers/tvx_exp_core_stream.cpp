// The export core's modes that need more than a few lines: the UDP sample
// stream, the exact-axle split and the temperature table.

#include <cerrno>
#include <cstring>
#include <exception>
#include <stdexcept>

#include "tvx/store/tvx_conf_keys.h"
#include "tvx/events/tvx_event.h"
#include "tvx/store/tvx_fs.h"
#include "tvx/vehicles/tvx_reconstruct.h"
#include "utils/convert.h"
#include "utils/parseline.h"
#include "utils/vectorutils.h"
#include "workers/tvx_exp_core.h"

namespace {

// Method names that head the messages of the load, send, split and set-temperature paths.
const std::string exp_stream_m_load_conf = "TVX_Exp_Core::load_conf()";
const std::string exp_stream_m_send = "TVX_Exp_Core::send_UDP_data()";
const std::string exp_stream_m_split = "TVX_Exp_Core::split_exact_axle()";
const std::string exp_stream_m_set_temp = "TVX_Exp_Core::set_temp()";

// The one message for every way the host value can be refused in load_udp_section.
const std::string exp_host_refused =
    "Missing or invalid value for '" + conf_keys::SEND_UDP_DATA + ":" + conf_keys::HOST + "' in conf";
// Reported both when a split value does not convert and when the converted values fail the
// validity check.
const std::string exp_split_refused =
    "Missing or invalid values for '" + conf_keys::SPLIT_EXACT_AXLE + ":" + conf_keys::ID + "' in conf";

// The datagram's marker.
constexpr uint32_t exp_udp_marker = 65244;

// Little-endian on the wire, whatever the host's order.
void exp_put_le32(char* at, const uint32_t& v)
{
    // Lowest byte first: 0x01020304 goes out as the bytes 04 03 02 01.
    at[0] = static_cast<char>(v & 0xFFu);
    at[1] = static_cast<char>((v >> 8) & 0xFFu);
    at[2] = static_cast<char>((v >> 16) & 0xFFu);
    at[3] = static_cast<char>((v >> 24) & 0xFFu);
}

// The float's bit pattern is copied with memcpy rather than cast through a pointer, then written
// as four little-endian bytes.
void exp_put_float(char* at, const float& f)
{
    uint32_t bits;
    std::memcpy(&bits, &f, sizeof bits);
    exp_put_le32(at, bits);
}

// An absent or unreadable spacing list becomes empty, and split_exact_axle then fills in its
// default limits.
std::vector<float> exp_spacing_list(const TVX_Conf& conf, const std::string& key)
{
    try {
        return conf.getFloatVector(conf_keys::SPLIT_EXACT_AXLE, key);
    } catch (const std::exception&) {
        return {};
    }
}

}  // namespace

// --- send_udp_data ------------------------------------------------------------

void TVX_Exp_Core::close_udp()
{
    // Only an open socket is closed; the flag is cleared in any case, so calling this twice is
    // harmless.
    if (udp_open_)
        udp_socket_.close();
    udp_open_ = false;
}

bool TVX_Exp_Core::load_udp_section(const TVX_Conf& conf)
{
    // Whatever the new value, the socket of an earlier load goes: every
    // load would otherwise hold one more descriptor.
    close_udp();
    // Each refusal reports the same message and clears mode_ready_, so send_UDP_data is skipped
    // until a later load succeeds.
    auto refused = [this] {
        message_from(exp_stream_m_load_conf, exp_host_refused, true);
        mode_ready_ = false;
        return false;
    };
    if (!conf.has(conf_keys::SEND_UDP_DATA, conf_keys::HOST))
        return refused();
    const std::string host = conf.getString(conf_keys::SEND_UDP_DATA, conf_keys::HOST);
    // The host value must split at ':' into exactly two fields, a non-empty host and a port, such
    // as "name:5000".
    const ParseLine fields(host, ":", 0, false, false, false);
    if (fields.size() != 2 || fields[0].empty())
        return refused();
    unsigned port = 0;
    try {
        // A port that is not an unsigned number throws here and is refused.
        port = fields.getUnsigned(1);
    } catch (const std::exception&) {
        return refused();
    }
    ACE_INET_Addr destination;
    // The range check comes before the narrowing to u_short, which would otherwise wrap 70000 to
    // 4464; set() fails when the host does not resolve as IPv4.
    if (port > 65535 || destination.set(static_cast<u_short>(port), fields[0].c_str(), 1, AF_INET) != 0)
        return refused();
    // The destination is kept even if the socket then fails to open.
    udp_destination_ = destination;
    if (udp_socket_.open(ACE_Addr::sap_any, AF_INET) == -1) {
        // The stream then reports every datagram it cannot send.
        message_from(exp_stream_m_load_conf, "Cannot open DGRAM, will not send UDP data", true);
        return true;
    }
    udp_open_ = true;
    return true;
}

int TVX_Exp_Core::send_UDP_data()
{
    // Prefers a unit that is itself an acqdata block and falls back to the event's block; with
    // neither, nothing is sent.
    const TVX_ACQ_Data* block = data_as<TVX_ACQ_Data>();
    if (!block) {
        const TVX_Event* e = event();
        if (!e)
            return 0;
        block = &e->acq_data;
    }
    const uint32_t rate = block->sampling_rate();
    const uint32_t samples = block->samples();
    const size_t n = block->analogue_count();
    // A channel shorter than the block is refused before anything is sent.
    for (size_t j = 0; j < n; ++j)
        if (block->analogue_channel(j).size() < samples)
            throw std::out_of_range(exp_stream_m_send);
    // Every block counts as holding exactly `rate` samples.
    const uint32_t base = static_cast<uint32_t>(block->block_number()) * rate;
    // Sample i of block b is stamped (b * rate + i) / rate: at 1000 Hz, sample 10 of block 3 is
    // tick 3010, sent as 3.01 s.
    const double period = 1.0 / static_cast<double>(rate);
    // One buffer for the whole stream: no allocation per sample.
    datagram_.resize(8 + 4 * n);
    // Layout: bytes 0-3 marker, 4-7 time, 8 + 4j channel j; three channels give a 20-byte
    // datagram.
    char* const bytes = datagram_.data();
    // The marker is written once, since it never changes and the buffer is reused.
    exp_put_le32(bytes, exp_udp_marker);
    for (uint32_t i = 0; i < samples; ++i) {
        const uint32_t tick = base + i;
        exp_put_float(bytes + 4, static_cast<float>(period * static_cast<double>(tick)));
        for (size_t j = 0; j < n; ++j)
            exp_put_float(bytes + 8 + 4 * j, block->analogue_channel(j).values()[i]);
        // A failed or short send is reported as a warning carrying errno, and the loop goes on
        // with the next sample.
        const ssize_t sent = udp_socket_.send(bytes, datagram_.size(), udp_destination_, 0);
        if (sent != static_cast<ssize_t>(datagram_.size()))
            message_from(exp_stream_m_send, "Could not send UDP data: " + Convert::int2str(errno), false);
    }
    return 0;
}

// --- split_exact_axle ---------------------------------------------------------

bool TVX_Exp_Core::load_split_section(const TVX_Conf& conf)
{
    using namespace conf_keys;
    // Read into locals first, so that a getter that throws leaves the earlier split values
    // untouched.
    std::string grp;
    unsigned id = 0, count = 0;
    float distance = 0.0f;
    try {
        grp = conf.getString(SPLIT_EXACT_AXLE, GRP, std::string());
        id = tvx_core::value_or(conf, conf_keys::SPLIT_EXACT_AXLE, ID, 0u, &TVX_Conf::getUnsigned);
        count = tvx_core::value_or(conf, conf_keys::SPLIT_EXACT_AXLE, COUNT, 0u, &TVX_Conf::getUnsigned);
        distance = tvx_core::value_or(conf, conf_keys::SPLIT_EXACT_AXLE, DISTANCE_M, 0.0f, &TVX_Conf::getFloat);
    } catch (const std::exception&) {
        message_from(exp_stream_m_load_conf, exp_split_refused, true);
        mode_ready_ = false;
        return false;
    }
    axle_group_string_ = grp;
    split_axle_ = id;
    split_count_ = count;
    split_distance_ = distance;
    min_spacings_ = exp_spacing_list(conf, MIN_AXLE_DISTANCE_M);
    max_spacings_ = exp_spacing_list(conf, MAX_AXLE_DISTANCE_M);
    // Both spacing lists empty passes the length test, and split_exact_axle then derives both from
    // the distance and the class set.
    split_valid_ = distance > 0.0f && !grp.empty() && id != 0 && (count == 2 || count == 3) &&
                   min_spacings_.size() == max_spacings_.size();
    if (!split_valid_) {
        message_from(exp_stream_m_load_conf, exp_split_refused, true);
        return false;
    }
    return true;
}

int TVX_Exp_Core::split_exact_axle()
{
    // Assumes the unit is an event.
    TVX_Event& e = *event();
    if (!vehicle_classes_) {
        // Nothing can be classified without them: the detected vehicles
        // stay as they are, and weighing must run again.
        message_from(exp_stream_m_split, "Missoing '" + conf_keys::FILE_VEHICLE_CLASSES_CONF + "'", true);
        e.weighed_vehicles.clear();
        return 0;
    }
    // The weighed list is emptied on every path, including an invalid split.
    e.weighed_vehicles.clear();
    if (!split_valid_)
        return 0;

    const float d = split_distance_;
    unsigned axles = 0;
    // The axle count is the sum of the group sizes, and there is one spacing fewer: sizes 1 and 2
    // give 3 axles and 2 spacings.
    for (const unsigned& size : TVX_Vehicle::axle_group_sizes(axle_group_string_))
        axles += size;
    const size_t m = axles > 0 ? axles - 1 : 0;
    // Default limits: each maximum is the class set's largest axle distance; each minimum is d/2 +
    // 0.01 for a two-way split or d + 0.01 for three, e.g. 0.61 for d = 1.2 split in two.
    const std::vector<float> maxima =
        max_spacings_.empty() ? std::vector<float>(m, vehicle_classes_->max_axle_distance()) : max_spacings_;
    const std::vector<float> minima =
        min_spacings_.empty() ? std::vector<float>(m, split_count_ == 2 ? 0.5f * d + 0.01f : d + 0.01f)
                              : min_spacings_;

    // For a two-way split of axle 2, the rule reads "-2,<-d/2>;2,<d>"; a three-way split adds a
    // third term for axle id + 1 and uses -d in the first term.
    const std::string id = Convert::unsigned2str(split_axle_);
    std::string rule;
    if (split_count_ == 2)
        rule = "-" + id + "," + Convert::float2str(-0.5f * d, 6) + ";" + id + "," + Convert::float2str(d, 6);
    else
        rule = "-" + id + "," + Convert::float2str(-d, 6) + ";" + id + "," + Convert::float2str(d, 6) + ";" +
               Convert::unsigned2str(split_axle_ + 1) + "," + Convert::float2str(d, 6);
    // A one-item rule set, built in memory and holding the rule and the comma-joined spacing
    // limits, is handed to TVX_Reconstruct.
    TVX_Conf rules;
    const std::string item = conf_keys::ITEM_ + "1";
    rules.set(item, conf_keys::RULE_ + "1", rule);
    rules.set(item, conf_keys::MIN_AXLE_DISTANCE_M, join(minima, ","));
    rules.set(item, conf_keys::MAX_AXLE_DISTANCE_M, join(maxima, ","));
    const TVX_Reconstruct reconstruct(rules);

    const uint32_t rate = e.acq_data.sampling_rate();
    std::vector<TVX_Vehicle> out;
    out.reserve(e.detected_vehicles.size());
    for (const TVX_Vehicle& vehicle : e.detected_vehicles) {
        // Only vehicles with exactly the configured group string and one limit per spacing are
        // candidates.
        bool inside = vehicle.axle_groups == axle_group_string_ && vehicle.spacings.size() == minima.size() &&
                      vehicle.spacings.size() == maxima.size();
        for (size_t i = 0; inside && i < vehicle.spacings.size(); ++i)
            inside = !(vehicle.spacings[i] < minima[i]) && !(vehicle.spacings[i] > maxima[i]);
        if (!inside) {
            out.push_back(vehicle);
            continue;
        }
        // The first reconstructed vehicle replaces the original, which is kept when reconstruction
        // yields none; the vehicles keep their order.
        const TVX_Reconstruct::Result result = reconstruct.reconstruct(vehicle, *vehicle_classes_, rate, false);
        out.push_back(result.first.empty() ? vehicle : result.first.front());
    }
    e.detected_vehicles = std::move(out);
    return 0;
}

// --- set_temp -----------------------------------------------------------------

void TVX_Exp_Core::load_set_temp_section(const TVX_Conf& conf)
{
    // Any error while reading the file leaves an empty table and is reported, not rethrown, so
    // set_temp later only warns.
    try {
        load_table_file(conf.getString(conf_keys::SET_TEMP, conf_keys::FILENAME));
    } catch (const std::exception& error) {
        table_times_.clear();
        table_columns_.clear();
        message_from(exp_stream_m_load_conf,
                     std::string("Illegal or missing filename or contents thereof: ") + error.what(), true);
    }
}

void TVX_Exp_Core::load_table_file(const std::string& filename)
{
    table_times_.clear();
    table_columns_.clear();
    std::vector<double> times;
    std::vector<std::vector<double>> columns;
    size_t field_count = 0;
    {
        // Rows are built in locals and moved into the members only at the end.
        const std::vector<std::string> lines = TVX_FS(false).read_lines(filename);
        for (size_t row = 0; row < lines.size(); ++row) {
            const std::string& line = lines[row];
            try {
                const ParseLine fields(line, ",", 0, false, false, false);
                // The first line's field count, whether or not it later proves to be a header,
                // binds every following row.
                if (field_count == 0)
                    field_count = fields.size();
                else if (fields.size() != field_count)
                    throw std::runtime_error("Inconsistent number of fields in line '" + line + "' in file '" +
                                             filename + "'");
                // Checked on every row: a first line of too many fields is
                // dropped as a header, but its count stays in force.
                if (field_count < 2 || field_count > 6)
                    throw std::runtime_error("Illegal number of fields in line '" + line + "' in file '" +
                                             filename + "'");
                // One column per temperature: 4 fields give 3 columns.
                if (columns.empty())
                    columns.assign(field_count - 1, {});
                // A row is taken whole or not at all.
                const double t = Timestamp(fields[0], "-T:Z ").to_double();
                // Values are converted before anything is stored, so a failing field leaves the
                // whole row out.
                std::vector<double> values;
                for (unsigned c = 1; c < fields.size(); ++c)
                    values.push_back(Convert::str2float(fields[c]));
                // Interpolation needs strictly rising times: refused here
                // rather than at every event.
                if (!times.empty() && !(t > times.back()))
                    throw std::runtime_error("Times do not increase in line '" + line + "' in file '" + filename +
                                             "'");
                // Reached only after every check on the row has passed.
                times.push_back(t);
                for (size_t c = 0; c < values.size(); ++c)
                    columns[c].push_back(values[c]);
            } catch (const std::exception&) {
                // A first line that does not read is a header.
                if (row != 0)
                    throw;
            }
        }
    }
    // A file holding only a header yields neither times nor columns.
    if (times.empty())
        columns.clear();
    table_times_ = std::move(times);
    table_columns_ = std::move(columns);
}

int TVX_Exp_Core::set_temp()
{
    TVX_Event& e = *event();
    // Without a table the temperatures stay as they are and only a warning is given.
    if (table_times_.empty()) {
        message_from(exp_stream_m_set_temp, "Could not set temperature - no temperature data loaded", false);
        return 0;
    }
    // The whole block takes the table's value at the time of its first sample.
    const double t = e.acq_data.timestamp(0).to_double();
    // Works on a copy and assigns it back, so readings other than T1 ... Tk are kept.
    TVX_Temp_And_Volt readings = e.acq_data.temp_and_volt();
    for (size_t c = 0; c < table_columns_.size(); ++c) {
        std::string name = "T";
        name += std::to_string(c + 1);
        // Column c becomes reading "T" + (c + 1), interpolated over the table's times at t.
        readings.set(name, static_cast<float>(vu::irregular_interpolation(t, table_times_, table_columns_[c])));
    }
    e.acq_data.temp_and_volt() = readings;
    return 0;
}

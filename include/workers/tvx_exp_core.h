#ifndef TVX_WORKERS_TVX_EXP_CORE_H
#define TVX_WORKERS_TVX_EXP_CORE_H

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <ace/INET_Addr.h>
#include <ace/SOCK_Dgram.h>

#include "tvx/store/tvx_conf.h"
#include "tvx/vehicles/tvx_vehicle_classes.h"
#include "utils/timestamp.h"
#include "workers/tvx_core_base.h"

class TVX_ACQ_Data;
class TVX_Event;

// The export core "exp": one small job per unit, chosen by [global] mode.
// It exports data out of events (sample tables, temperature lines, per-day
// vehicle files, weigh-amplitude lists and pages), corrects events in place
// (downsampling, fixed speeds, dropping the vehicles of crowded events),
// streams samples over UDP, splits merged axles and sets temperatures from
// a table.  Without configuration, and in mode "disabled" or any unknown
// mode, every unit passes untouched; it never answers "Conf not loaded".
class TVX_Exp_Core : public TVX_Core_Base {
public:
    using Amplitude_Map = std::map<float, std::string>;
    using Amplitude_Sequence = std::vector<std::pair<float, std::string>>;

    using TVX_Core_Base::TVX_Core_Base;
    ~TVX_Exp_Core() override;

    using TVX_Core_Base::process_tvu;

    static std::set<std::string> conf_files(const std::string& name);

    // 0, or -1 after a reported configuration error.  A value that does not
    // convert stops the mode's operation until a configuration loads
    // without error.
    int load_conf(const TVX_Conf& conf);
    // 0, or -1 when the classes cannot be built (the core then has none).
    int load_vehicle_classes(const TVX_Conf& conf);

    // The mode operations, on the current unit's data object; each returns 0.
    int downsample();
    int extract_acqdata();
    int extract_temp_and_volt();
    int extract_vehicles();
    int max_vehicles();
    int fix_lane_speed();
    int fix_vehicle_speed();
    int write_max_ch_list();
    int write_amplitude_lists();
    // One datagram per sample of the block (an "acqdata" object or the
    // event's): little-endian int32 marker 65244, float32 time, one raw
    // float32 per analogue channel.
    int send_UDP_data();
    // Splits the configured axle of the detected vehicles of the configured
    // axle-group string whose spacings lie within the limits; empties the
    // weighed list.
    int split_exact_axle();
    // Sets T1 ... Tk of the block from the table at its first sample's time.
    int set_temp();
    // Reads the temperature table from a site file: time, then 1 to 5
    // temperatures per row; a first line that does not read is a header.
    // Throws (std::runtime_error, and the store's and parsers' errors) on a
    // bad file, leaving no table.
    void load_table_file(const std::string& filename);

    // What one event adds to the weigh-amplitude records: per channel of the
    // channel set the largest offset-corrected sample (0 for an unusable
    // channel), and the peak of the mean corrected signal of the usable
    // channels (valid when `usable` is not 0).
    struct Max_Ch_Record {
        std::vector<float> maxima;
        float amplitude = 0.0f;
        unsigned usable = 0;
    };
    Max_Ch_Record max_ch_record(const TVX_ACQ_Data& block) const;

    const std::string& mode() const { return mode_; }
    bool has_vehicle_classes() const { return vehicle_classes_ != nullptr; }
    const Amplitude_Map& amplitude_map() const { return amplitude_map_; }
    const Amplitude_Sequence& amplitude_sequence() const { return amplitude_sequence_; }
    const std::map<uint32_t, float>& lane_speeds() const { return lane_speeds_; }
    const std::map<Timestamp, float>& vehicle_speeds() const { return vehicle_speeds_; }
    bool udp_open() const { return udp_open_; }
    const std::vector<double>& table_times() const { return table_times_; }
    const std::vector<std::vector<double>>& table_columns() const { return table_columns_; }

private:
    int process_tvu() override;
    int run_mode_on_event();
    TVX_Event* event();
    // Reads the section of the mode just set; false after a reported error.
    bool load_mode_section(const TVX_Conf& conf);
    // Reports the value as missing or invalid and stops the operation.
    int refuse(const std::string& section, const std::string& key);
    void message_from(const std::string& method, const std::string& text, const bool& error);
    // The sections of the modes that need more than a few lines; false
    // after a reported error.
    bool load_udp_section(const TVX_Conf& conf);
    bool load_split_section(const TVX_Conf& conf);
    void load_set_temp_section(const TVX_Conf& conf);
    void close_udp();

    std::unique_ptr<TVX_Vehicle_Classes> vehicle_classes_;
    std::string mode_ = "undefined";
    // False after a configuration error that leaves the mode's parameters
    // unusable; the mode's operation is then skipped.
    bool mode_ready_ = true;
    std::set<uint32_t> channel_set_;
    Amplitude_Map amplitude_map_;
    Amplitude_Sequence amplitude_sequence_;
    std::map<uint32_t, float> lane_speeds_;
    std::map<Timestamp, float> vehicle_speeds_;
    std::string file_prefix_;
    bool iso_timestamp_ = false;
    uint32_t table_axle_columns_ = 2;
    bool table_with_unusable_channels_ = false;
    bool table_with_axle_flags_ = true;
    bool table_header_ = false;
    bool ignore_offsets_ = false;
    bool include_digital_channels_ = false;
    uint32_t table_row_step_ = 1;
    uint32_t max_vehicles_ = 0;
    uint32_t downsample_factor_ = 1;
    uint32_t split_count_ = 0;
    std::string axle_group_string_;
    uint32_t split_axle_ = 0;
    std::vector<float> min_spacings_;
    std::vector<float> max_spacings_;
    float split_distance_ = 0.0f;
    // The split's values passed their check; else only the weighed list is
    // emptied.
    bool split_valid_ = false;
    ACE_SOCK_Dgram udp_socket_;
    bool udp_open_ = false;
    ACE_INET_Addr udp_destination_;
    // The datagram being sent, reused for every sample.
    std::vector<char> datagram_;
    std::vector<double> table_times_;
    std::vector<std::vector<double>> table_columns_;
};

#endif

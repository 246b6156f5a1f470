#ifndef TVX_WORKERS_TVX_ACFJ_CORE_H
#define TVX_WORKERS_TVX_ACFJ_CORE_H

#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <ace/Thread_Mutex.h>

#include "tvx/store/tvx_conf.h"
#include "tvx/store/tvx_fs.h"
#include "tvx/objects/tvx_small_objects.h"
#include "tvx/objects/tvx_text_objects.h"
#include "tvx/vehicles/tvx_vehicle_classes.h"
#include "utils/timestamp.h"
#include "workers/tvx_core_base.h"

class TVX_Vehicle;

// Vehicles handed to a core in place: the pointers are not owned, and whoever
// puts the object into a unit keeps the vehicles alive until the unit has
// been processed.  An in-process object only: it is never marshalled or
// stored, so the object factory does not know it.
class TVX_Vehicle_Ptrs : public TVX_Object_Class<TVX_Vehicle_Ptrs, TVX_Object> {
public:
    static std::string static_class_name() { return "vehicle_ptrs"; }
    // Pointers mean nothing outside this process: nothing is written.
    bool marshal(ACE_OutputCDR&) const override { return false; }
    void demarshal(ACE_InputCDR&, const unsigned&, const bool&) override {}

    std::vector<TVX_Vehicle*> vehicles;
    std::string text;
};

// The automatic calibration job "acfj": learns a calibration drift from the
// first-axle loads of chosen vehicles (a window of load ratios, a quadratic
// fit through it, a series of factors over time) and rescales the weights of
// vehicles with it, handing them on as one NTVD object per day.  Mode 0
// collects and corrects the weighed vehicles of events and keeps the
// window and the series in the site's state files; mode 1 collects from
// vehicle pointers and returns the series; mode 2 corrects vehicle pointers.
//
// The window and the series belong to the process: every acfj core shares
// them, under one non-recursive mutex.
class TVX_ACFJ_Core : public TVX_Core_Base {
public:
    // A state file that exists but cannot be read as a series.
    class unreadable_state : public file_error {
    public:
        explicit unreadable_state(const std::string& path)
            : file_error("Cannot read " + path), path_(path)
        {
        }
        const std::string& path() const { return path_; }

    private:
        std::string path_;
    };

    using TVX_Core_Base::TVX_Core_Base;
    ~TVX_ACFJ_Core() override;

    using TVX_Core_Base::process_tvu;

    static std::set<std::string> conf_files(const std::string& name);

    // 0 configured, -1 refused (the message is in the unit).
    int load_conf(const TVX_Conf& conf);
    // 0, or -1 with the classes unusable until a later load succeeds.
    int load_vehicle_classes(const TVX_Conf& conf);

    bool configured() const { return conf_ != nullptr; }
    bool classes_loaded() const { return vehicle_classes_conf_ != nullptr; }
    uint32_t write_cars() const { return write_cars_; }
    uint32_t mode() const { return mode_; }
    bool use_filter() const { return use_filter_; }
    bool include_MP() const { return include_MP_; }
    const std::set<unsigned>& include_lanes() const { return include_lanes_; }
    bool include_negative() const { return include_negative_; }
    float interval() const { return interval_; }
    float max_gap() const { return max_gap_; }
    uint32_t number_of_vehicles() const { return number_of_vehicles_; }
    const std::set<std::string>& select_configurations() const { return select_configurations_; }
    const std::set<std::string>& select_groups() const { return select_groups_; }
    const std::set<unsigned>& select_subclasses() const { return select_subclasses_; }
    float expected_W1() const { return expected_W1_; }

    // --- process-wide state; every operation holds the state mutex ---------

    // Adds one vehicle's ratio to the window and, once the window holds more
    // than min_count ratios spanning more than interval_s, a factor point at
    // `time`.  Unless no_save, both state files follow the change; without
    // known state files file_error is thrown before anything changes.  A
    // ratio that is not finite is ignored.
    static void add_ratio(const Timestamp& time, const float& ratio, const unsigned& min_count,
                          const double& interval_s, const double& max_gap_s, const bool& no_save);
    // The factor for `time`: 0 before the first factor point, linear between
    // points, the last value after the last one.
    static long double factor_at(const Timestamp& time);
    // Takes the paths (relative to the site) and reloads the window and the
    // series from them; a missing file gives an empty part.  Lines that do
    // not read are skipped, one warning text a file naming the first; a file
    // with no line that reads throws unreadable_state and changes nothing.
    static std::vector<std::string> set_state_files(const std::string& state_path,
                                                    const std::string& factor_path);
    // A series named "state.ts2float" replaces the window, one named
    // "acf.ts2float" the factors; others are ignored.
    static void take_series(const TVX_TS2Float& series);
    // Empties the state and removes both files; the paths stay.
    static void clear_state();
    // A new series (owned by the caller) holding the factors' entries.
    static TVX_TS2Float* copy_factors();
    // A copy of the window's entries, for inspection.
    static TVX_TS2Float::Series copy_window();

private:
    int process_tvu() override;
    int process_event();
    int process_collect();
    int process_correct();
    int collect(std::vector<TVX_Vehicle*> vehicles);
    int correct(std::vector<TVX_Vehicle*> vehicles);

    // With the mutex held: the quadratic fit through the window evaluated at
    // its newest entry; not finite when the fit cannot be made.
    static long double fit_factor();
    static void rebuild_factor_table();

    uint32_t write_cars_ = 2;
    std::unique_ptr<TVX_Conf> conf_;
    std::unique_ptr<TVX_Conf> vehicle_classes_conf_;
    TVX_Vehicle_Classes vehicle_classes_;
    uint32_t mode_ = 0;
    TVX_Filter filter_;
    bool use_filter_ = false;
    bool include_MP_ = false;
    std::set<unsigned> include_lanes_;
    bool include_negative_ = false;
    float interval_ = 6.0f;
    float max_gap_ = 6.0f;
    uint32_t number_of_vehicles_ = 300;
    std::set<std::string> select_configurations_;
    std::set<std::string> select_groups_;
    std::set<unsigned> select_subclasses_;
    float expected_W1_ = 67.11f;

    static ACE_Thread_Mutex state_mutex_;
    static std::string state_file_;
    static std::string factor_file_;
    static TVX_TS2Float window_;
    static TVX_TS2Float factors_;
    static std::vector<double> factor_times_;
    static std::vector<float> factor_values_;
};

#endif

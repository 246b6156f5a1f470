#ifndef TVX_TVX_CF_H
#define TVX_TVX_CF_H

// Calibration factors of one lane (or of some subclasses of it): turn the
// basic axle weights of the weighing cores into corrected axle weights, with
// optional compensation of speed, temperature and time of day, a shift of
// weight between the first axle group and the rest, and per-axle factors.

#include <map>
#include <string>
#include <vector>

#include "tvx/objects/tvx_object.h"

class TVX_Conf;
class TVX_Vehicle;

class TVX_CF : public TVX_Object_Class<TVX_CF, TVX_Object> {
public:
    TVX_CF() = default;
    // The defaults, then conf(conf, section); its exceptions pass through.
    TVX_CF(const TVX_Conf& conf, const std::string& section);
    ~TVX_CF() override = default;

    static std::string static_class_name() { return "cf"; }
    // The time-of-day compensation does not travel: a received object keeps
    // its own.
    bool marshal(ACE_OutputCDR& cdr) const override;
    void demarshal(ACE_InputCDR& cdr, const unsigned& version, const bool& partial) override;

    // Reads the section, the temperature compensation from "global" unless
    // the section has its own switch, the time-of-day compensation from
    // "global" only.  A table whose lists differ in length throws
    // std::runtime_error "TVX_CF::conf(const TVX_Conf&, const std::string&";
    // abscissae that do not rise throw std::invalid_argument
    // "vu::irregular_interpolation()"; a table value that is not finite, a
    // compensation factor not above 0 or a non-finite "cf" throws
    // std::invalid_argument naming "section:key".  On any exception the
    // object keeps what it held before.
    void conf(const TVX_Conf& conf, const std::string& section);

    // Sets every axle's corrected weight, then the W1 adjustments and the
    // axle factors.  True when temperature compensation is on and the vehicle
    // has no temperature.  A W1 speed table that yields no usable factor
    // throws, and the vehicle is left as it was.
    bool apply(TVX_Vehicle& vehicle) const;

    float factor = 1.0f;
    bool speed_comp_enabled = false;
    std::vector<float> speed_comp_speeds;          // m/s
    std::vector<float> speed_comp_factors;
    bool temp_comp_enabled = false;
    std::vector<float> temp_comp_temperatures;     // deg C
    std::vector<float> temp_comp_factors;
    bool tod_comp_enabled = false;
    std::vector<float> tod_comp_hours;             // hour of the day
    std::vector<float> tod_comp_factors;
    bool adjust_W1 = false;
    float adjust_W1_percent = 0.0f;                // %
    bool adjust_W1_across_all_axles = false;
    bool adjust_W1_speed_comp_enabled = false;
    std::vector<float> adjust_W1_speed_comp_speeds;  // m/s
    std::vector<float> adjust_W1_speed_comp_factors;
    std::map<unsigned, float> axle_factors;        // 0-based axle -> factor
};

#endif

#ifndef TVX_WORKERS_TVX_ACF_BASE_H
#define TVX_WORKERS_TVX_ACF_BASE_H

#include <set>
#include <string>
#include <vector>

class TVX_Conf;
class TVX_Object;
class TVX_TVU;
class TVX_TXT;
class TVX_Vehicle;

// An automatic calibration-factor algorithm as the calibration-factor core
// drives it.  The algorithms keep one process-wide state each; objects only
// forward to it, so every object of one algorithm drives the same state.
class TVX_ACF_Base {
public:
    virtual ~TVX_ACF_Base() = default;

    virtual void reset() = 0;
    // Name prefixes of the state and result files.
    virtual std::set<std::string> state_files() = 0;
    // Reads the algorithm's section; problems become notices in the unit.
    virtual void conf(const TVX_Conf& conf, TVX_TVU& unit) = 0;
    virtual void load_state(const TVX_TXT& paths) = 0;
    // Waits for the algorithm's lock; the value is not used.
    virtual void set_value(const float& value) = 0;
    // Feeds vehicles to the algorithm (not changed, not owned); throws when
    // its section was not loaded.
    virtual void process(const std::vector<TVX_Vehicle*>& vehicles) = 0;
    virtual void process(TVX_Vehicle& vehicle);
    virtual float factor() = 0;
    // Empties the factor list and removes the state and result files; the
    // value is not used.
    virtual void clear_files(const float& value) = 0;
};

// The module functions of one algorithm.
struct TVX_ACF_Functions {
    void (*reset)();
    std::set<std::string> (*state_files)();
    void (*conf)(const TVX_Conf*);
    void (*load_state)(const TVX_Object&);
    void (*sync)();
    void (*process)(const std::vector<TVX_Vehicle*>&);
    float (*factor)();
    void (*clear)();
    const char* conf_origin;  // of the notice for a section that does not read
};

// Forwards every operation to the module functions of one algorithm.
class TVX_ACF_Forwarding : public TVX_ACF_Base {
public:
    using TVX_ACF_Base::process;
    void reset() override;
    std::set<std::string> state_files() override;
    // The algorithms throw for a bad section; here that is a notice, so
    // that a broken section never fails a re-weigh.
    void conf(const TVX_Conf& conf, TVX_TVU& unit) override;
    void load_state(const TVX_TXT& paths) override;
    void set_value(const float& value) override;
    void process(const std::vector<TVX_Vehicle*>& vehicles) override;
    float factor() override;
    void clear_files(const float& value) override;

protected:
    // Starts the algorithm from a clean state.
    explicit TVX_ACF_Forwarding(const TVX_ACF_Functions& functions);

private:
    const TVX_ACF_Functions& f_;
};

// ACF1: one configured axle layout against a fixed reference weight.
class TVX_ACF1 : public TVX_ACF_Forwarding {
public:
    TVX_ACF1();
};

// ACF2: vehicles selected by axle groups, distances and weight shares.
class TVX_ACF2 : public TVX_ACF_Forwarding {
public:
    TVX_ACF2();
};

#endif

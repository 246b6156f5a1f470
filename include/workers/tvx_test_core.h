#ifndef TVX_WORKERS_TVX_TEST_CORE_H
#define TVX_WORKERS_TVX_TEST_CORE_H

#include <random>
#include <string>

#include "tvx/store/tvx_conf.h"
#include "workers/tvx_core_base.h"

// The core "test": injects faults into a processing chain so that the
// measuring system's supervision can be exercised.  With configured
// probabilities it announces in the process-wide log, then causes, a real
// access violation, a real division by zero, the end of its process (exit
// code 3) or a module that never returns; it can also delay every unit that
// carries data, swallow the data of every unit and clear the named
// acquired-data blocks of events.  It adds no messages to the unit and needs
// no configuration to run.
class TVX_Test_Core : public TVX_Core_Base {
public:
    using TVX_Core_Base::TVX_Core_Base;
    using TVX_Core_Base::process_tvu;

    // Reads section "global" with defaults (a value that does not convert
    // reads as its default); with "randomise" it seeds the draws with the
    // current time.  Returns 0.
    int load_conf(const TVX_Conf& conf);

private:
    int process_tvu() override;
    // A draw of 0 to 99 is below `percent`; no draw for 0.
    bool happens(const unsigned& percent);
    void announce(const char* what);

    float delay_ = 0;
    unsigned access_violation_ = 0;
    unsigned division_by_zero_ = 0;
    unsigned suicide_ = 0;
    unsigned timeout_ = 0;
    bool black_hole_ = false;
    bool clear_all_diags_ = false;
    std::minstd_rand random_;
};

#endif

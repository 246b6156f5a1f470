#ifndef TVX_WORKERS_TVX_CCLEAR_CORE_H
#define TVX_WORKERS_TVX_CCLEAR_CORE_H

#include <string>
#include <vector>

#include "tvx/signals/tvx_acq_data.h"
#include "tvx/store/tvx_conf.h"
#include "workers/tvx_core_base.h"

// The channel-clearing core "cclear": silences broken sensors.  Chosen
// analogue channels lose their samples and chosen digital channels their
// pulses, while every channel stays in place with its names, so that the
// channel numbers later configurations count on do not move.
class TVX_CClear_Core : public TVX_Core_Base {
public:
    using TVX_Core_Base::TVX_Core_Base;
    using TVX_Core_Base::process_tvu;

    // 0 taken, -1 when a list is invalid (the message is in the unit).  The
    // lists are replaced key by key, analogue first, so a failure on the
    // digital key keeps the new analogue list; either way a core that was
    // loaded stays loaded.
    int load_conf(const TVX_Conf& conf);
    // Clears the selected channels of the unit's event or block; returns 0.
    int clear_channels();

    bool loaded() const { return loaded_; }
    // Zero-based positions, in configured order.
    const std::vector<unsigned>& analogue_channels() const { return analogue_; }
    const std::vector<unsigned>& digital_channels() const { return digital_; }

private:
    int process_tvu() override;
    void clear_block(TVX_ACQ_Data& block) const;

    bool loaded_ = false;
    std::vector<unsigned> analogue_;
    std::vector<unsigned> digital_;
};

#endif

#ifndef TVX_WORKERS_TVX_CSPLIT_CORE_H
#define TVX_WORKERS_TVX_CSPLIT_CORE_H

#include <string>
#include <vector>

#include "tvx/signals/tvx_acq_data.h"
#include "tvx/store/tvx_conf.h"
#include "workers/tvx_core_base.h"

// The channel-splitting core "csplit": trims a stream down to the channels a
// recorder or an export needs.  The unit's block (or event) is replaced by a
// new one holding copies of the selected channels, packed to the front in
// the order of the selection; an event comes back rebuilt from that block
// alone.
class TVX_CSplit_Core : public TVX_Core_Base {
public:
    using TVX_Core_Base::TVX_Core_Base;
    using TVX_Core_Base::process_tvu;

    // 0 taken, -1 refused (the message is in the unit).  Both selections are
    // replaced together or not at all, so a refused reload keeps the
    // channels of the last good configuration flowing.
    int load_conf(const TVX_Conf& conf);
    // Replaces the unit's event or block by its selected channels; data of
    // any other class is left alone.  Returns 0.
    int split_channels();

    bool configured() const { return configured_; }
    // Zero-based positions, in configured order.
    const std::vector<unsigned>& analogue_channels() const { return analogue_; }
    const std::vector<unsigned>& digital_channels() const { return digital_; }

private:
    int process_tvu() override;

    bool configured_ = false;
    std::vector<unsigned> analogue_;
    std::vector<unsigned> digital_;
};

#endif

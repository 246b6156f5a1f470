#ifndef TVX_WORKERS_TVX_OFFSET_CORE_H
#define TVX_WORKERS_TVX_OFFSET_CORE_H

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "tvx/signals/tvx_acq_data.h"
#include "tvx/store/tvx_conf.h"
#include "workers/tvx_core_base.h"

// The offset-removal core "offset": finds the stretches in which each
// analogue channel of a block is flat and writes their means into the
// channel's offset map, the zero level that every later consumer subtracts.
// It keeps the last offset found per channel, so that with "hold" a channel
// that never settles in a block still gets one.
class TVX_Offset_Core : public TVX_Core_Base {
public:
    using TVX_Core_Base::TVX_Core_Base;
    using TVX_Core_Base::process_tvu;

    // 0 taken, -1 refused (the message is in the unit; the core is then
    // unconfigured).
    int load_conf(const TVX_Conf& conf);
    // Writes the offsets of every usable analogue channel of `block`;
    // returns 0.
    int compute_offsets(TVX_ACQ_Data& block);

    bool configured() const { return conf_ != nullptr; }
    const std::map<unsigned, float>& held_offsets() const { return last_offsets_; }

private:
    int process_tvu() override;

    std::unique_ptr<TVX_Conf> conf_;
    float max_delta_ = 0.0f;
    float subinterval_length_ = 1.0f;
    uint32_t max_subintervals_ = 2147483647u;
    bool nacq_ = false;
    bool hold_ = false;
    std::map<unsigned, float> last_offsets_;
};

#endif

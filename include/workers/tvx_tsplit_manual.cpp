// Manual mode of the "tsplit" core: an operator's switch, received by the
// UDP listener, decides which blocks become an event.

#include <memory>
#include <string>

#include "tvx/events/tvx_event.h"
#include "workers/tvx_tsplit_core.h"
#include "workers/tvx_tsplit_manual_mode_udp_interface.h"

int TVX_TSplit_Core::process_acqdata_manual_mode()
{
    static const std::string method = "TVX_TSplit_Core::process_acqdata_manual_mode()";
    const TVX_ACQ_Data* d = data_as<TVX_ACQ_Data>();
    if (!d)
        return 0;
    // Read once per block: a switch on and off again between two blocks is
    // not seen.
    const bool on = manual_interface_ && manual_interface_->trigger_on();
    if (on && !manual_state_)
        message(LM_INFO, method, "Manual trigger ON", false);
    else if (!on && manual_state_)
        message(LM_INFO, method, "Manual trigger OFF", false);
    manual_state_ = on;

    // A block sent again neither joins twice nor restarts the buffer.
    const bool repeat = repeats_buffered(*d);
    if (on) {
        if (!repeat)
            collect(*d);
        tvu()->delete_objects("data");
        return 0;
    }
    if (buffer_ && !repeat &&
        static_cast<uint32_t>(d->block_number()) <= static_cast<uint32_t>(buffer_->block_number()))
        buffer_.reset();
    tvu()->delete_objects("data");
    if (!buffer_)
        return 0;
    auto event = std::make_unique<TVX_Event>();
    event->acq_data = std::move(*buffer_);
    buffer_.reset();
    event->confs[name()] = *conf_;
    emit(event.release());
    return 0;
}

/*
 * Registers the "csplit" core and carries a unit through it: process_tvu feeds each of the unit's
 * own conf objects to load_conf, answers "Conf not loaded" until a selection pair has been taken,
 * and then passes a unit with data to split_channels. The accepted lists stay in the core, so
 * later units without configuration are split by the last accepted pair.
 */
#include "workers/tvx_csplit_core.h"

#include <memory>

#include "tvx/store/tvx_conf_keys.h"
#include "tvx/events/tvx_event.h"
#include "workers/tvx_channel_selection.h"
#include "workers/tvx_core_factory.h"

TVX_REGISTER_CORE("csplit", TVX_CSplit_Core)

namespace {

const std::string csplit_m_load_conf = "TVX_CSplit_Core::load_conf()";
const std::string csplit_m_process_tvu = "TVX_CSplit_Core::process_tvu()";

}  // namespace

int TVX_CSplit_Core::load_conf(const TVX_Conf& conf)
{
    // Both lists or neither: a refused reload must not leave the stream
    // without the channels of the last good configuration.
    std::string refusal;
    // The digital list is read only when the analogue one was taken; either failure leaves its
    // text in refusal and digital empty.
    auto analogue = tvx_core::conf_channel_selection(conf, conf_keys::ANALOGUE_CHANNELS, refusal);
    auto digital = analogue ? tvx_core::conf_channel_selection(conf, conf_keys::DIGITAL_CHANNELS, refusal)
                            : std::nullopt;
    if (!digital) {
        message(LM_ERROR, csplit_m_load_conf, refusal, true);
        return -1;
    }
    analogue_ = std::move(*analogue);
    digital_ = std::move(*digital);
    configured_ = true;
    return 0;
}

int TVX_CSplit_Core::split_channels()
{
    // The new object is built before the old data is deleted, so a selection that throws leaves
    // the unit's data in place.
    std::unique_ptr<TVX_Object> result;
    if (const auto* event = data_as<TVX_Event>()) {
        // Nothing of the event but the kept channels survives.
        auto rebuilt = std::make_unique<TVX_Event>();
        rebuilt->acq_data = event->acq_data.select_channels(analogue_, digital_);
        result = std::move(rebuilt);
    } else if (const auto* block = data_as<TVX_ACQ_Data>()) {
        result = std::make_unique<TVX_ACQ_Data>(block->select_channels(analogue_, digital_));
    } else {
        return 0;
    }
    tvu()->delete_objects("data");
    (*tvu())["data"].push_back(result.release());
    return 0;
}

int TVX_CSplit_Core::process_tvu()
{
    if (flush_requested())
        return 0;
    for (const TVX_Conf* c : own_confs())
        load_conf(*c);
    // Checked before the data test, so an unconfigured core also answers a unit without data.
    if (!configured_)
        return conf_not_loaded(csplit_m_process_tvu);
    return tvu()->data() ? split_channels() : 0;
}

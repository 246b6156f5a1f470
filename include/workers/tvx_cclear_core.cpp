/*
 * Clears configured analogue and digital channels in the acquisition data of each unit the core is
 * given. process_tvu skips the end-of-replay message and reloads both lists from every conf of the
 * core's own file in the unit. It reports a missing conf while no load has ever succeeded, and
 * clears only when the unit carries data.
 */
#include "workers/tvx_cclear_core.h"

#include <utility>

#include "tvx/store/tvx_conf_keys.h"
#include "workers/tvx_channel_selection.h"
#include "workers/tvx_core_factory.h"

TVX_REGISTER_CORE("cclear", TVX_CClear_Core)

namespace {

const std::string cclear_m_load_conf = "TVX_CClear_Core::load_conf()";
const std::string cclear_m_process_tvu = "TVX_CClear_Core::process_tvu()";

}  // namespace

int TVX_CClear_Core::load_conf(const TVX_Conf& conf)
{
    // Key by key: a refused digital list leaves the new analogue one.
    const std::pair<const std::string*, std::vector<unsigned>*> keys[] = {
        {&conf_keys::CLEAR_ANALOGUE_CHANNELS, &analogue_},
        {&conf_keys::CLEAR_DIGITAL_CHANNELS, &digital_},
    };
    for (const auto& [key, list] : keys) {
        // The list is emptied before parsing, so a refused key leaves it empty rather than holding
        // the earlier selection.
        list->clear();
        std::string refusal;
        auto positions = tvx_core::conf_channel_selection(conf, *key, refusal);
        if (!positions) {
            message(LM_ERROR, cclear_m_load_conf, refusal, true);
            return -1;
        }
        *list = std::move(*positions);
    }
    loaded_ = true;
    return 0;
}

void TVX_CClear_Core::clear_block(TVX_ACQ_Data& block) const
{
    // Positions beyond the block (a written 0 among them) name no channel.
    for (const unsigned& p : analogue_)
        if (p < block.analogue_count())
            block.analogue_channel(p).clear();
    for (const unsigned& p : digital_)
        if (p < block.digital_count())
            block.digital_channel(p).clear();
}

int TVX_CClear_Core::clear_channels()
{
    // acq_data yields a bare block or the block inside an event; any other data gives null and
    // nothing is cleared.
    if (TVX_ACQ_Data* block = acq_data())
        clear_block(*block);
    return 0;
}

int TVX_CClear_Core::process_tvu()
{
    if (flush_requested())
        return 0;
    for (const TVX_Conf* c : own_confs())
        load_conf(*c);
    // loaded_ is never reset, so after one good load a later refused conf still lets clearing go
    // on with whatever lists it left.
    if (!loaded_)
        return conf_not_loaded(cclear_m_process_tvu);
    return tvu()->data() ? clear_channels() : 0;
}

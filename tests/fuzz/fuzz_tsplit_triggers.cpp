// The "tsplit" core's trigger definitions, read from its configuration file:
// a bad file is refused with the one documented error and leaves the core
// unconfigured; a good one evaluates, and writes and reads back the same.
// A configured core then takes a stream of blocks (with blocks sent again
// and restarts, at a rate the input picks) and a stored event: every cut
// lies inside what it was given and every error comes with a message.

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "fuzz_common.h"
#include "tvx/signals/tvx_acq_data.h"
#include "tvx/store/tvx_conf.h"
#include "tvx/events/tvx_event.h"
#include "tvx/objects/tvx_tvu.h"
#include "workers/tvx_tsplit_core.h"
#include "workers/tvx_tsplit_triggers.h"

namespace {

constexpr uint32_t tsplit_block_samples = 64;

// Stream block `position`: channel 1 rises over the middle of every third
// block, channel 2 is quiet; one second per block at rate 64.
TVX_ACQ_Data* tsplit_block(const uint32_t& rate, const size_t& position, const int32_t& number)
{
    auto* block = new TVX_ACQ_Data(rate, 4, 0, tsplit_block_samples, number);
    for (size_t c = 0; c < 4; ++c) {
        TVX_ACQ_Analogue_Data& ch = block->analogue_channel(c);
        for (size_t i = 0; i < tsplit_block_samples; ++i)
            ch[i] = c == 0 && position % 3 == 1 && i > 20 && i < 40 ? 2.0f : static_cast<float>(i % 5) * 0.01f;
        ch.set_offset(0, 0.0f);
    }
    block->set_timestamp(0, Timestamp(1765620000, 0) + Timestamp(static_cast<double>(position)), 0);
    return block;
}

void tsplit_check_unit(const TVX_TSplit_Core& core, TVX_TVU& unit, const uint64_t& fed)
{
    if (unit.error() && unit.messages().empty())
        fuzz::finding("error flag without a message");
    for (const TVX_Object* o : unit["data"])
        if (const auto* e = dynamic_cast<const TVX_Event*>(o))
            if (e->acq_data.samples() == 0 || e->acq_data.samples() > fed)
                fuzz::finding("an event beyond the samples given");
    if (core.buffered_samples() > fed)
        fuzz::finding("more buffered than given");
}

// Blocks in an order the input picks: the next one, the same one again, or
// the next one with the numbering started over; then one stored event.
void tsplit_stream(TVX_TSplit_Core& core, const size_t& h)
{
    const uint32_t rate = (h >> 40) % 4 == 0 ? 4000000000u : 64u;
    size_t position = 0;
    int32_t number = 0;
    uint64_t fed = 0;
    for (unsigned k = 0; k < 8; ++k) {
        const unsigned choice = (h >> (2 * k)) % 4;
        if (k > 0 && choice == 2) {
            // the same block again
        } else if (k > 0 && choice == 3) {
            ++position;
            number = 0;
        } else if (k > 0) {
            ++position;
            ++number;
        }
        TVX_TVU unit(tsplit_block(rate, position, number));
        fed += tsplit_block_samples;
        try {
            core.process_tvu(&unit);
        } catch (const std::exception&) {
            fuzz::finding("a block of the stream threw");
        }
        tsplit_check_unit(core, unit, fed);
    }
    std::unique_ptr<TVX_ACQ_Data> stored(tsplit_block(rate, 1, 5));
    TVX_TVU unit(new TVX_Event(*stored));
    // A chop length below one sample is refused by throwing.
    if (fuzz::refused_or_ran([&] { core.process_tvu(&unit); }))
        tsplit_check_unit(core, unit, fed);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    TVX_Conf conf;
    if (!fuzz::refused_or_ran([&] { conf.object_lines(fuzz::lines_of(data, size)); }))
        return 0;

    TVX_Triggers triggers;
    bool accepted = true;
    try {
        triggers.load_conf(conf);
    } catch (const std::invalid_argument& e) {
        if (std::strncmp(e.what(), "Invalid key or value '", 22) != 0)
            fuzz::finding("trigger definitions refused with another text");
        accepted = false;
    }
    // At most one entry per key of the file.
    if (triggers.above().size() + triggers.below().size() + triggers.conditions().size() >
        conf.keys("trigger_above__V").size() + conf.keys("trigger_below__V").size() +
            conf.keys("conditions").size())
        fuzz::finding("more definitions than keys");

    // The core refuses the same file as a whole.
    TVX_TSplit_Core core("tsplit", "fuzz");
    TVX_TVU unit;
    unit["conf"];
    auto* copy = static_cast<TVX_Conf*>(conf.clone());
    copy->set_path("tsplit.conf");
    unit["conf"].push_back(copy);
    core.process_tvu(&unit);
    if (!accepted && core.configured())
        fuzz::finding("core configured from refused trigger definitions");
    if (!core.configured() && unit.messages().size() != 1)
        fuzz::finding("refused configuration without exactly one message");
    if (!accepted)
        return 0;

    const TVX_ACQ_Data block = fuzz::sawtooth_block(512);
    TVX_Triggers::Channel_Sets channels, conds;
    std::set<unsigned> invalid, drifted;
    const Intervals<unsigned> result = triggers.evaluate(block, &channels, &conds, &invalid, &drifted, false);
    if (!result.empty() && result.r() >= 64)
        fuzz::finding("triggered samples beyond the block");

    TVX_OutputCDR out;
    if (!triggers.marshal(out))
        fuzz::finding("writer failed on accepted definitions");
    const std::string bytes = fuzz::bytes_of(out);
    TVX_InputCDR in(bytes.data(), bytes.size());
    TVX_Triggers back;
    back.demarshal(in, TVX_MARSHAL_VERSION, false);
    if (back.above() != triggers.above() || back.below() != triggers.below() ||
        back.conditions() != triggers.conditions())
        fuzz::finding("trigger definitions changed on their way round");
    if (core.configured())
        tsplit_stream(core, std::hash<std::string_view>()(
                                std::string_view(reinterpret_cast<const char*>(data), size)));
    return 0;
}

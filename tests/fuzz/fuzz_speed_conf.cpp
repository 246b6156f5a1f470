// The "speed" core's configuration file: every input is either taken or
// refused with an error message that leaves the core unconfigured; loading
// the same file again gives the same outcome and the same sets.

#include <string>
#include <vector>

#include "fuzz_common.h"
#include "tvx/store/tvx_conf.h"
#include "tvx/objects/tvx_tvu.h"
#include "workers/tvx_speed_core.h"

namespace {

struct Speed_Outcome {
    bool configured;
    bool error;
    std::vector<std::string> texts;
    size_t sets;
};

Speed_Outcome speed_load(TVX_Speed_Core& core, const TVX_Conf& conf)
{
    TVX_TVU unit;
    auto* copy = static_cast<TVX_Conf*>(conf.clone());
    copy->set_path("speed.conf");
    unit["conf"].push_back(copy);
    core.process_tvu(&unit);
    Speed_Outcome out{core.configured(), unit.error(), {}, 0};
    for (const auto& m : unit.messages())
        out.texts.push_back(m.second.second);
    for (const auto& [lane, sets] : core.params())
        out.sets += sets.size();
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    TVX_Conf conf;
    if (!fuzz::refused_or_ran([&] { conf.object_lines(fuzz::lines_of(data, size)); }))
        return 0;
    TVX_Speed_Core core("speed", "fuzz");
    const Speed_Outcome first = speed_load(core, conf);
    if (!first.configured && (!first.error || first.texts.empty()))
        fuzz::finding("refused configuration without an error message");
    if (!first.configured && first.sets != 0)
        fuzz::finding("refused configuration left sets");
    const Speed_Outcome again = speed_load(core, conf);
    if (again.configured != first.configured || again.error != first.error || again.texts != first.texts ||
        again.sets != first.sets)
        fuzz::finding("the same configuration loaded differently twice");
    return 0;
}

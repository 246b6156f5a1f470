#ifndef TVX_WORKERS_TVX_TSPLIT_TRIGGERS_H
#define TVX_WORKERS_TVX_TSPLIT_TRIGGERS_H

#include <map>
#include <set>
#include <string>
#include <vector>

#include "tvx/signals/tvx_acq_data.h"
#include "tvx/store/tvx_conf.h"
#include "tvx/objects/tvx_object.h"
#include "utils/intervals.h"

// The trigger definitions of the "tsplit" core: thresholds in volts above and
// below each analogue channel's offset (0-based channel indexes), and
// numbered conditions, each a list of channels that must trigger at once.
// Embedded in the core; not created through the object factory.
class TVX_Triggers : public TVX_Object_Class<TVX_Triggers, TVX_Object> {
public:
    using Channel_Sets = std::map<unsigned, Intervals<unsigned>>;

    TVX_Triggers() = default;
    ~TVX_Triggers() override = default;

    static std::string static_class_name() { return "triggers"; }
    // Counts, then (channel, threshold) pairs for above and below; then the
    // conditions as (number, channel list).
    bool marshal(ACE_OutputCDR& cdr) const override;
    void demarshal(ACE_InputCDR& cdr, const unsigned& version, const bool& partial) override;

    const std::map<unsigned, float>& above() const { return above_; }
    const std::map<unsigned, float>& below() const { return below_; }
    const std::map<unsigned, std::vector<unsigned>>& conditions() const { return conditions_; }
    void clear();

    // Replaces the definitions from [trigger_above__V], [trigger_below__V]
    // and [conditions].  A bad key or value throws std::invalid_argument
    // "Invalid key or value '<section>:<key>=<value>"; the maps then hold
    // what was read before it.
    void load_conf(const TVX_Conf& conf);

    // The sample intervals (ends inclusive) in which some condition holds.
    // Channels that cannot be evaluated go to `invalid`, channels whose
    // offset drifted past their threshold to `drifted`.  `channels` and
    // `conds` are written only when some channel triggered.
    Intervals<unsigned> evaluate(const TVX_ACQ_Data& data, Channel_Sets* channels, Channel_Sets* conds,
                                 std::set<unsigned>* invalid, std::set<unsigned>* drifted,
                                 const bool& ignore_drift) const;

private:
    std::map<unsigned, float> above_;
    std::map<unsigned, float> below_;
    std::map<unsigned, std::vector<unsigned>> conditions_;
};

#endif

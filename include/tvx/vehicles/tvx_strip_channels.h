#ifndef TVX_TVX_STRIP_CHANNELS_H
#define TVX_TVX_STRIP_CHANNELS_H

#include <map>
#include <set>
#include <vector>

#include "tvx/objects/tvx_object.h"

class TVX_Conf;

// The channels of one strip: channel index (from 0) -> percentage.
using TVX_Single_Strip_Channels = std::map<unsigned, unsigned>;

// Which acquisition channels read each strip of the bridge, and each
// strip's share in a lane, from the site's strips configuration.  Not
// creatable through the object factory.
class TVX_Strip_Channels : public TVX_Object_Class<TVX_Strip_Channels, TVX_Object> {
public:
    static std::string static_class_name() { return "strip_channels"; }
    // The most strips a configuration may declare.
    static constexpr unsigned max_strips = 1024;
    bool marshal(ACE_OutputCDR& cdr) const override;
    void demarshal(ACE_InputCDR& cdr, const unsigned& version, const bool& partial) override;

    // Replaces both tables from section "global"; a channel number 0 is
    // refused (std::invalid_argument) rather than wrapped.
    void load_conf(const TVX_Conf& conf);
    // Every channel named by any strip.
    std::set<unsigned> channels() const;
    // One strip holding the given channels at 100 percent each; no
    // contributions.
    void reset(const std::set<unsigned>& channels);

    std::vector<TVX_Single_Strip_Channels> strips;
    // lane index (from 0) -> one percentage per strip, summing to 100
    std::map<unsigned, std::vector<unsigned> > contributions;
};

#endif

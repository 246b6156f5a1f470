/*
 * Fills the strip-to-channel table and the per-lane strip contributions from the global
 * configuration section, marshals both, and can collapse them to a single strip. `load_conf` turns
 * the file's one-based channel and lane numbers into zero-based indexes. It keeps only
 * contribution rows that have one value per strip summing to 100. `reset` and `demarshal` replace
 * the strip table as a whole.
 */
#include "tvx/vehicles/tvx_strip_channels.h"

#include <cstdint>
#include <numeric>
#include <stdexcept>

#include "tvx/store/tvx_conf.h"
#include "tvx/store/tvx_conf_keys.h"
#include "tvx/objects/tvx_marshal_demarshal.h"
#include "utils/convert.h"
#include "utils/parseline.h"

bool TVX_Strip_Channels::marshal(ACE_OutputCDR& cdr) const
{
    ::marshal(cdr, strips);
    return ::marshal(cdr, contributions);
}

void TVX_Strip_Channels::demarshal(ACE_InputCDR& cdr, const unsigned& version, const bool&)
{
    // A channel repeated within a strip keeps its first percentage.
    const uint32_t n = tvx_cdr::read_count(cdr);
    strips.clear();
    // The `good_bit` checks end both loops once the stream fails, so a truncated record leaves
    // fewer strips or entries rather than looping on a damaged count.
    for (uint32_t s = 0; s < n && cdr.good_bit(); ++s) {
        TVX_Single_Strip_Channels strip;
        const uint32_t pairs = tvx_cdr::read_count(cdr);
        for (uint32_t p = 0; p < pairs && cdr.good_bit(); ++p) {
            std::pair<uint32_t, uint32_t> entry;
            ::demarshal(cdr, entry, version);
            strip.insert(entry);
        }
        strips.push_back(std::move(strip));
    }
    ::demarshal(cdr, contributions, version);
}

void TVX_Strip_Channels::load_conf(const TVX_Conf& conf)
{
    const unsigned n = conf.getUnsigned(conf_keys::GLOBAL, conf_keys::NUMBER_OF_STRIPS);
    // A damaged count must not become a huge allocation.
    if (n > max_strips)
        throw std::invalid_argument("TVX_Strip_Channels::load_conf(): " + conf_keys::GLOBAL + ":" +
                                    conf_keys::NUMBER_OF_STRIPS + " = " +
                                    Convert::unsigned2str(n, 0) + " is above " +
                                    Convert::unsigned2str(max_strips, 0));
    strips.clear();
    contributions.clear();
    strips.resize(n);
    // Strips are numbered from 1 in the key names: with n = 2, `channels_strip1` and
    // `channels_strip2` fill `strips[0]` and `strips[1]`.
    for (unsigned k = 1; k <= n; ++k) {
        const auto items =
            conf.getStringVector(conf_keys::GLOBAL, "channels_strip" + Convert::unsigned2str(k, 0));
        for (const auto& item : items) {
            const ParseLine fields(item, "%", 0u, true, false, false);
            // An item is either a bare channel or percentage%channel: "7" gives channel index 6 at
            // 100 percent, and "40%3" gives index 2 at 40 percent.
            const unsigned percentage = fields.size() == 1 ? 100u : fields.getUnsigned(0);
            const unsigned channel = fields.getUnsigned(fields.size() == 1 ? 0 : 1);
            // Channels are numbered from 1 in the file; 0 would wrap to an
            // index far beyond any channel.
            if (channel == 0)
                throw std::invalid_argument("TVX_Strip_Channels::load_conf(): channel 0 in '" +
                                            item + "'");
            // `emplace` leaves an existing entry alone, so a channel listed twice in one strip
            // keeps its first percentage.
            strips[k - 1].emplace(channel - 1, percentage);
        }
    }
    for (const auto& key : conf.keys(conf_keys::GLOBAL)) {
        std::vector<std::string> groups;
        // Keys that do not match the contribution pattern, or match it without a captured group,
        // are not contribution lines.
        if (!Convert::match_groups(key, conf_keys::RE_CONTRIBUTION_LANEN, groups) || groups.empty())
            continue;
        const unsigned lane = Convert::str2unsigned(groups[0]);
        // Lanes 1 .. n + 1 are taken (the wrap skips lane 0), as stored
        // configurations expect.
        if (lane - 1 > n)
            continue;
        const auto values = conf.getUnsignedVector(conf_keys::GLOBAL, key);
        // Summed in 64 bits: huge values must not wrap round to 100.
        if (values.size() == n && std::accumulate(values.begin(), values.end(), uint64_t{0}) == 100u)
            contributions[lane - 1] = values;
    }
}

std::set<unsigned> TVX_Strip_Channels::channels() const
{
    std::set<unsigned> all;
    for (const auto& strip : strips)
        for (const auto& entry : strip)
            all.insert(entry.first);
    return all;
}

void TVX_Strip_Channels::reset(const std::set<unsigned>& channels)
{
    TVX_Single_Strip_Channels strip;
    for (const unsigned c : channels)
        strip.emplace(c, 100u);
    // `assign` discards every previous strip, which leaves exactly one.
    strips.assign(1, strip);
    contributions.clear();
}

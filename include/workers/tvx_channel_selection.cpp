/*
 * Turns a channel-list value from configuration into zero-based positions. conf_channel_selection
 * reads the [global] key, treats a missing key as "none" and converts the parse exception into a
 * refusal text.
 */
#include "workers/tvx_channel_selection.h"

#include <exception>

#include "tvx/store/tvx_conf_keys.h"
#include "utils/parseline.h"

namespace tvx_core {

std::vector<unsigned> channel_selection(const std::string& text)
{
    // Reaches beyond any block the measuring system records.
    constexpr unsigned all_channels = 1024;
    std::vector<unsigned> positions;
    if (text == "all") {
        positions.reserve(all_channels);
        for (unsigned p = 0; p < all_channels; ++p)
            positions.push_back(p);
    } else if (text != "none") {
        // For example, "3,1,3" gives 2, 0, 2.
        positions = ParseLine(text, ",", 0, true, false, false).getUnsignedVector();
        // Unsigned wrap-around on purpose: 0 names no channel.
        for (unsigned& p : positions)
            p -= 1u;
    }
    return positions;
}

std::optional<std::vector<unsigned>> conf_channel_selection(const TVX_Conf& conf, const std::string& key,
                                                            std::string& refusal)
{
    using conf_keys::GLOBAL;
    // A missing key yields an empty selection, not a refusal.
    const std::string text = conf.has(GLOBAL, key) ? conf.getString(GLOBAL, key) : "none";
    try {
        return channel_selection(text);
    } catch (const std::exception&) {
        refusal = "Invalid value '" + GLOBAL + ":" + key + "=" + text + "' in conf";
        return std::nullopt;
    }
}

}  // namespace tvx_core

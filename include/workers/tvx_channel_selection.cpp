#include "workers/tvx_channel_selection.h"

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
        positions = ParseLine(text, ",", 0, true, false, false).getUnsignedVector();
        // Unsigned wrap-around on purpose: 0 names no channel.
        for (unsigned& p : positions)
            p -= 1u;
    }
    return positions;
}

}  // namespace tvx_core

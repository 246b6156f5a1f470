#ifndef TVX_WORKERS_TVX_CHANNEL_SELECTION_H
#define TVX_WORKERS_TVX_CHANNEL_SELECTION_H

#include <optional>
#include <string>
#include <vector>

#include "tvx/store/tvx_conf.h"

namespace tvx_core {

// The zero-based channel positions that a channel-list value of a core's
// configuration names: "all" gives 0 to 1023, "none" nothing, any other text
// is a list of one-based numbers split at commas (a run of commas counts as
// one), kept in its order with its duplicates.  A written 0 becomes the
// largest unsigned value, which matches no channel.  Both words are compared
// exactly.  A field that is not decimal digits only (no sign, no blank)
// throws std::invalid_argument.
std::vector<unsigned> channel_selection(const std::string& text);

// The positions that [global] `key` of `conf` names, a missing key counting
// as "none"; nothing when its text is no channel list, with `refusal` set to
// the unit message that says so.
std::optional<std::vector<unsigned>> conf_channel_selection(const TVX_Conf& conf, const std::string& key,
                                                            std::string& refusal);

}  // namespace tvx_core

#endif

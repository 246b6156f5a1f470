#include "workers/tvx_m1il_core.h"

#include "workers/tvx_core_factory.h"

std::set<std::string> TVX_M1Il_Core::conf_files(const std::string&) { return {}; }

int TVX_M1Il_Core::process_tvu()
{
    if (flush_requested())
        return 0;
    // Reported as an error, yet without the error flag: the unit itself is
    // not at fault.
    message(LM_ERROR, "TVX_M1Il_Core::process_tvu()",
            "Core 'm1il' is supported only up to version v5.16.7, use use core 'kmil' instead.",
            false);
    return 0;
}

TVX_REGISTER_CORE("m1il", TVX_M1Il_Core)

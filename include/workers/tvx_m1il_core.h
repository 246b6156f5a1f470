#ifndef TVX_WORKERS_TVX_M1IL_CORE_H
#define TVX_WORKERS_TVX_M1IL_CORE_H

#include <set>
#include <string>

#include "workers/tvx_core_base.h"

// The retired influence-line core "m1il": it still answers, so that an old
// module configuration names the core that replaced it.  It reads no
// configuration and touches no data.
class TVX_M1Il_Core : public TVX_Core_Base {
public:
    using TVX_Core_Base::TVX_Core_Base;
    using TVX_Core_Base::process_tvu;

    // Always empty.
    static std::set<std::string> conf_files(const std::string& name);

private:
    int process_tvu() override;
};

#endif

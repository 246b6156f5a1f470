#include "workers/tvx_gpsrecv_core.h"

#include "workers/tvx_core_factory.h"

TVX_REGISTER_CORE("gpsrecv", TVX_GPSrecv_Core)

int TVX_GPSrecv_Core::load_conf(const TVX_Conf&) { return 0; }

int TVX_GPSrecv_Core::process_tvu()
{
    if (flush_requested())
        return 0;
    for (const TVX_Conf* c : own_confs())
        load_conf(*c);
    if (tvu()->data() && !configured())
        return conf_not_loaded("TVX_GPSrecv_Core::process_tvu()");
    return 0;
}

/*
 * Registers the core "gpsrecv", whose per-unit step loads a conf that stores nothing, so it never
 * counts as configured.
 */
#include "workers/tvx_gpsrecv_core.h"

#include "workers/tvx_core_factory.h"

TVX_REGISTER_CORE("gpsrecv", TVX_GPSrecv_Core)

int TVX_GPSrecv_Core::load_conf(const TVX_Conf&) { return 0; }

int TVX_GPSrecv_Core::process_tvu()
{
    begin_unit([this](const TVX_Conf& c) { load_conf(c); }, [this] { return configured(); },
               "TVX_GPSrecv_Core::process_tvu()");
    return 0;
}

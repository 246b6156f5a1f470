#ifndef TVX_WORKERS_TVX_GPSRECV_CORE_H
#define TVX_WORKERS_TVX_GPSRECV_CORE_H

#include <memory>
#include <string>

#include "tvx/store/tvx_conf.h"
#include "tvx/signals/tvx_gps.h"
#include "workers/tvx_core_base.h"

// The GPS reception core "gpsrecv".  Sites still list it in their chains, so
// the factory must yield it, but it receives nothing: it accepts its
// configuration file without taking anything from it and so stays
// unconfigured, answering every unit that carries data with "Conf not
// loaded".
class TVX_GPSrecv_Core : public TVX_Core_Base {
public:
    using TVX_Core_Base::TVX_Core_Base;
    using TVX_Core_Base::process_tvu;

    // Accepts the file and stores nothing; returns 0.
    int load_conf(const TVX_Conf& conf);

    bool configured() const { return conf_ != nullptr; }
    const TVX_GPS_Location& last_location() const { return location_; }

private:
    int process_tvu() override;

    TVX_GPS_Location location_;
    // Nothing sets it: the core never counts as configured.
    std::unique_ptr<TVX_Conf> conf_;
};

#endif

#ifndef TVX_WORKERS_TVX_GPSRECV_CORE_H
#define TVX_WORKERS_TVX_GPSRECV_CORE_H

#include <memory>
#include <set>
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
    TVX_GPSrecv_Core(const std::string& name, const std::string& program);
    ~TVX_GPSrecv_Core() override;

    using TVX_Core_Base::process_tvu;

    static std::set<std::string> conf_files(const std::string& name);

    // Accepts the file and stores nothing; returns 0.
    int load_conf(const TVX_Conf& conf);

    bool configured() const { return configuration != nullptr; }
    const TVX_GPS_Location& last_location() const { return location; }

private:
    int process_tvu() override;

    TVX_GPS_Location location;
    // Nothing sets it: the core never counts as configured.
    std::unique_ptr<TVX_Conf> configuration;
};

#endif

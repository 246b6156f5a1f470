#ifndef TVX_WORKERS_TVX_ACQ_CTU_WORKER_H
#define TVX_WORKERS_TVX_ACQ_CTU_WORKER_H

#include <set>
#include <string>

// The acquisition module "acq_ctu".  Its worker is not part of this program;
// only the configuration files it reads are known here, for the pattern that
// selects a site's configuration files.
class TVX_ACQ_CTU_Worker {
public:
    TVX_ACQ_CTU_Worker() = delete;

    // A core's default set: { name up to its last ":" + ".conf" }
    static std::set<std::string> conf_files(const std::string& name);
};

#endif

/*
 * Registers the module "acq_ctu" with the configuration-file set of the core base.
 */
#include "workers/tvx_acq_ctu_worker.h"

#include "workers/tvx_core_factory.h"

std::set<std::string> TVX_ACQ_CTU_Worker::conf_files(const std::string& name)
{
    return TVX_Core_Base::conf_files(name);
}

TVX_REGISTER_MODULE("acq_ctu", TVX_ACQ_CTU_Worker)

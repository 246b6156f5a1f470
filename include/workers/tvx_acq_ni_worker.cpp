/*
 * Registers the module "acq_ni" with the core base's configuration-file set.
 */
#include "workers/tvx_acq_ni_worker.h"

#include "workers/tvx_core_factory.h"

std::set<std::string> TVX_ACQ_NI_Worker::conf_files(const std::string& name)
{
    return TVX_Core_Base::conf_files(name);
}

TVX_REGISTER_MODULE("acq_ni", TVX_ACQ_NI_Worker)

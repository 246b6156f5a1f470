// A configuration as the wire carries it.

#include "fuzz_common.h"
#include "tvx/store/tvx_conf.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzz::framed_payload<TVX_Conf>(data, size);
    return 0;
}

// An acquired-data block's framed payload.

#include "fuzz_common.h"
#include "tvx/signals/tvx_acq_data.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzz::framed_payload<TVX_ACQ_Data>(data, size);
    return 0;
}

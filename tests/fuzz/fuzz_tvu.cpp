// A unit of work's framed payload.

#include "fuzz_common.h"
#include "tvx/objects/tvx_tvu.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzz::framed_payload<TVX_TVU>(data, size);
    return 0;
}

// An event's framed payload.

#include "fuzz_common.h"
#include "tvx/events/tvx_event.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // The first byte picks the read version; only current-version reads go round.
    fuzz::framed_payload<TVX_Event>(data, size);
    return 0;
}

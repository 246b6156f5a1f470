// A configuration file's lines: what reads must write and read back the same.

#include "fuzz_common.h"
#include "tvx/store/tvx_conf.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    TVX_Conf first;
    if (!fuzz::refused_or_ran([&] { first.object_lines(fuzz::lines_of(data, size)); }))
        return 0;
    TVX_Conf second;
    second.object_lines(first.object_lines());
    if (second.contents() != first.contents() || second.object_lines() != first.object_lines())
        fuzz::finding("configuration file changed on its way round");
    return 0;
}

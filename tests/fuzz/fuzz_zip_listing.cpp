// Zip archives as the store lists them.

#include "fuzz_common.h"
#include "tvx/store/tvx_fs.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const fuzz::Scratch_File file(data, size, ".zip");
    fuzz::refused_or_ran([&] { (void)TVX_FS(true).scan_zipfile(file.path()); });
    return 0;
}

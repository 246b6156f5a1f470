// Vehicle XML files as the store reads them.

#include "fuzz_common.h"
#include "tvx/store/tvx_fs.h"
#include "tvx/vehicles/tvx_vehicle.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const fuzz::Scratch_File file(data, size, ".xml");
    fuzz::refused_or_ran([&] { (void)TVX_FS(true).read_xml_vehicles(file.path(), false); });
    return 0;
}

// NTVD vehicle lines: what reads writes lines that read back to themselves.

#include <vector>

#include "fuzz_common.h"
#include "tvx/tvx_ntvd.h"
#include "tvx/tvx_vehicle.h"

namespace {

std::vector<std::string> written(const std::vector<TVX_Vehicle>& vehicles)
{
    TVX_NTVD r;
    for (const auto& v : vehicles)
        r.add(v);
    return r.object_lines();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::vector<TVX_Vehicle> vehicles;
    if (!fuzz::refused_or_ran([&] { TVX_NTVD::parse_lines(fuzz::lines_of(data, size), vehicles); }))
        return 0;
    // An empty trace, or commas alone, reads as {0}: no vehicle is read
    // without one, or it would not read back as it was written.
    for (const auto& v : vehicles)
        if (v.trace.empty())
            fuzz::finding("NTVD vehicle read without a trace");
    std::vector<std::string> once;
    if (!fuzz::refused_or_ran([&] { once = written(vehicles); }))
        return 0;  // a vehicle no line can carry is refused by the writer
    std::vector<TVX_Vehicle> back;
    TVX_NTVD::parse_lines(once, back);
    if (written(back) != once)
        fuzz::finding("NTVD lines changed on their way round");
    return 0;
}

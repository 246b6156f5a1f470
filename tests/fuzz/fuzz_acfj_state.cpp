// The "acfj" core's state file, read back after a restart under whatever
// name state_files.conf gives it: a file is either refused (the state held
// before stays) or its readable lines are taken, and what the job then
// saves reads back whole, as the same series, after the next restart.

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "fuzz_common.h"
#include "tvx/store/tvx_fs.h"
#include "tvx/objects/tvx_small_objects.h"
#include "workers/tvx_acfj_core.h"

namespace {

// The site with the folder the state files are named in, made once.
std::string fuzz_acfj_site()
{
    static const std::string site = [] {
        const std::string s = fuzz::scratch_site();
        std::filesystem::create_directories(s + "acfj");
        return s;
    }();
    return site;
}

std::vector<std::string> fuzz_acfj_lines(const TVX_TS2Float::Series& series)
{
    TVX_TS2Float s;
    s.series() = series;
    return s.object_lines();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    static const char* const names[] = {"acfj/state.ts2float", "acfj/state.dat", "acfj/acf"};
    static const std::string factors = "acfj/factors.ts2float";
    const std::string site = fuzz_acfj_site();
    const std::string name = names[data[0] % 3];
    std::filesystem::remove(site + factors);
    std::ofstream(site + name, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(data + 1), static_cast<std::streamsize>(size - 1));

    TVX_ACFJ_Core::set_state_files("", "");
    try {
        TVX_ACFJ_Core::set_state_files(name, factors);
    } catch (const TVX_ACFJ_Core::unreadable_state&) {
        if (!TVX_ACFJ_Core::copy_window().empty())
            fuzz::finding("a refused state file changed the state");
        return 0;
    }
    // The job's own save: one more ratio, never enough for a factor point.
    const Timestamp later(2145916800, 0);
    TVX_ACFJ_Core::add_ratio(later, 1.0f, 1000000u, 1e18, 1e18, false);
    const TVX_TS2Float::Series window = TVX_ACFJ_Core::copy_window();
    TVX_ACFJ_Core::set_state_files("", "");
    try {
        if (!TVX_ACFJ_Core::set_state_files(name, factors).empty())
            fuzz::finding("a line the job wrote does not read back");
    } catch (const TVX_ACFJ_Core::unreadable_state&) {
        fuzz::finding("a written state does not read back");
    }
    if (fuzz_acfj_lines(TVX_ACFJ_Core::copy_window()) != fuzz_acfj_lines(window))
        fuzz::finding("the state read back is not the state written");
    TVX_ACFJ_Core::set_state_files("", "");
    return 0;
}

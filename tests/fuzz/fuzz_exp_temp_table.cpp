// The export core's temperature table, a file of the site: every input is
// either taken whole (rising times, one value per row in every column) or
// refused with one message and no table, and events then either get their
// temperatures or the no-table message.

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "fuzz_common.h"
#include "tvx/store/tvx_conf.h"
#include "tvx/events/tvx_event.h"
#include "tvx/store/tvx_fs.h"
#include "tvx/objects/tvx_tvu.h"
#include "workers/tvx_exp_core.h"

namespace {

// The table's file in a site below the system's temporary directory.
std::string fuzz_exp_site_file()
{
    static const std::string file = [] {
        const std::string site = fuzz::scratch_site();
        std::filesystem::create_directories(site + "conf");
        return site + "conf/temps.csv";
    }();
    return file;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string file = fuzz_exp_site_file();
    std::ofstream(file, std::ios::binary | std::ios::trunc).write(reinterpret_cast<const char*>(data),
                                                                   static_cast<std::streamsize>(size));
    TVX_Exp_Core core("exp", "fuzz");
    TVX_TVU unit;
    auto* conf = new TVX_Conf;
    conf->object_lines({"[global]", "mode=set_temp", "[set_temp]", "filename=conf/temps.csv"});
    conf->set_path("exp.conf");
    unit["conf"].push_back(conf);
    core.process_tvu(&unit);

    const auto& times = core.table_times();
    const auto& columns = core.table_columns();
    if (unit.messages().size() > 1)
        fuzz::finding("more than one message for one table");
    if (!unit.messages().empty() && (!times.empty() || !columns.empty()))
        fuzz::finding("refused table left rows behind");
    if (unit.messages().empty() != !unit.error())
        fuzz::finding("message and error flag disagree");
    if (!times.empty() && (columns.empty() || columns.size() > 5))
        fuzz::finding("table without columns, or with too many");
    for (const auto& column : columns)
        if (column.size() != times.size())
            fuzz::finding("column and times of different lengths");
    for (size_t i = 1; i < times.size(); ++i)
        if (!(times[i] > times[i - 1]))
            fuzz::finding("table times not rising");

    TVX_ACQ_Data block(512, 0, 0, 4, 1);
    block.set_timestamp(0, Timestamp(1700000000, 0), 0);
    TVX_TVU event_unit(new TVX_Event(block));
    try {
        core.process_tvu(&event_unit);
    } catch (...) {
        fuzz::finding("an event failed on a table that loaded");
    }
    if (times.empty() != (event_unit.messages().size() == 1))
        fuzz::finding("event without temperatures and without the no-table message");
    return 0;
}

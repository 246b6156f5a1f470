#ifndef TVX_BENCH_SITE_CACHE_H
#define TVX_BENCH_SITE_CACHE_H
// The busy site the loading benchmarks open: day files of 10,000 vehicles
// for a year (TVX_BENCH_SITE_DAYS and TVX_BENCH_SITE_VEHICLES set a smaller
// site), in NTVD and in XML; and the same NTVD days with late vehicles, every
// ninth vehicle of a day taken from its place and appended at the end of its
// file (one break in time order a file, the same vehicles).  Written once
// into a cache folder (TVX_BENCH_CACHE, else the temporary directory) and
// reused by later runs and by every program that includes this.
// TVX_BENCH_TRAFFIC=demo: the demo site's mix of vehicles (vehicle_day.h),
// in a cache folder of its own.  TVX_BENCH_EVENTS=few: only every 30th
// vehicle names an event, as on a recorded site; the others carry the
// no-event time, which the copied days shift by whole days, so that each
// day's vehicles without an event name one time of their own (a site made
// by copying day files under new dates), in a cache folder of its own.

#include "src/tolvex_d_loader.h"
#include "tvx/events/tvx_ntvd.h"
#include "utils/timestamp.h"
#include "vehicle_day.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

namespace site_bench {

inline unsigned env_unsigned(const char* name, unsigned fallback)
{
    const char* text = std::getenv(name);
    return text && std::atoi(text) > 0 ? static_cast<unsigned>(std::atoi(text)) : fallback;
}

using Dealt = std::vector<std::vector<std::string>>;

class Site_Cache {
public:
    Site_Cache()
        : days_(env_unsigned("TVX_BENCH_SITE_DAYS", 365)), per_day_(env_unsigned("TVX_BENCH_SITE_VEHICLES", 10000))
    {
        const char* root = std::getenv("TVX_BENCH_CACHE");
        const char* mix = std::getenv("TVX_BENCH_TRAFFIC");
        const char* events = std::getenv("TVX_BENCH_EVENTS");
        traffic_ = mix && std::string(mix) == "demo" ? Traffic::demo : Traffic::heavy;
        few_events_ = events && std::string(events) == "few";
        dir_ = (root ? std::filesystem::path(root) : std::filesystem::temp_directory_path()) /
               ("tvx_bench_site_load_" + std::to_string(days_) + "x" + std::to_string(per_day_) +
                (traffic_ == Traffic::demo ? "_demo" : "") + (few_events_ ? "_few_events" : ""));
        if (!std::filesystem::exists(dir_ + "/complete"))
            write();
        if (!std::filesystem::exists(dir_ + "/complete_late"))
            write_late();
        for (const bool xml : {false, true}) {
            names_[xml] = {};
            bytes_[xml] = 0;
            for (const auto& entry : std::filesystem::directory_iterator(dir(xml))) {
                names_[xml].push_back(entry.path().filename().string());
                bytes_[xml] += entry.file_size();
            }
            // Day files: the names' order is the days'.
            std::sort(names_[xml].begin(), names_[xml].end());
        }
    }

    // `late`: the NTVD days with late vehicles (named as the NTVD days).
    std::string dir(bool xml, bool late = false) const
    {
        return dir_ + (late ? "/ntvd_late" : xml ? "/xml" : "/ntvd");
    }
    // The day files' names, first day first.
    const std::vector<std::string>& names(bool xml) const { return names_[xml]; }
    Dealt dealt(bool xml, unsigned tasks, bool late = false) const
    {
        return deal_vehicle_files(names_[xml], dir(xml, late), true, tasks);
    }
    unsigned days() const { return days_; }
    unsigned per_day() const { return per_day_; }
    std::size_t vehicles() const { return static_cast<std::size_t>(days_) * per_day_; }
    double bytes(bool xml) const { return static_cast<double>(bytes_[xml]); }

private:
    static constexpr int32_t first_ = 1262304000;  // 2010-01-01
    Traffic traffic_;
    bool few_events_ = false;

    // The first day, made through the library's writers.
    TVX_NTVD first_day() const
    {
        TVX_NTVD day;
        std::size_t i = 0;
        for (auto& v : make_day(per_day_, first_, traffic_)) {
            if (few_events_ && i++ % 30 != 0)
                v.event_ts = Timestamp(0, 0);
            day.add(v);
        }
        return day;
    }

    static std::string joined(const std::vector<std::string>& lines)
    {
        std::string text;
        for (const auto& line : lines)
            text += line + "\n";
        return text;
    }

    // Every day into `to`: the first day's text with the date put in.
    void write_days(const std::string& text, const std::string& to, const std::string& ext) const
    {
        const std::string first_date = Timestamp(first_, 0).date("-");
        for (unsigned d = 0; d < days_; ++d) {
            const std::string date = Timestamp(first_ + static_cast<int32_t>(d) * 86400, 0).date("-");
            std::string day = text;
            for (auto at = day.find(first_date); at != std::string::npos; at = day.find(first_date, at + 1))
                day.replace(at, date.size(), date);
            std::ofstream(to + "/" + date + "." + ext, std::ios::binary) << day;
        }
    }

    // One day made through the library's writers, the other days its text
    // with the date put in: writing a year takes seconds.
    void write() const
    {
        std::filesystem::remove_all(dir_);
        std::filesystem::create_directories(dir(false));
        std::filesystem::create_directories(dir(true));
        const TVX_NTVD day = first_day();
        std::vector<std::string> xml = TVX_NTVD::xml_header("Bridge A");
        for (auto& line : day.xml_lines("D"))
            xml.push_back(std::move(line));
        for (auto& line : TVX_NTVD::xml_footer())
            xml.push_back(std::move(line));
        write_days(joined(day.object_lines()), dir(false), "ntvd");
        write_days(joined(xml), dir(true), "xml");
        std::ofstream(dir_ + "/complete") << "written\n";
    }

    // The NTVD days with every ninth vehicle moved to the end of the file.
    void write_late() const
    {
        std::filesystem::remove_all(dir(false, true));
        std::filesystem::create_directories(dir(false, true));
        const std::vector<std::string> lines = first_day().object_lines();
        std::vector<std::string> late;
        for (std::size_t i = 0; i < lines.size(); ++i)
            if (i % 9 != 8)
                late.push_back(lines[i]);
        for (std::size_t i = 8; i < lines.size(); i += 9)
            late.push_back(lines[i]);
        write_days(joined(late), dir(false, true), "ntvd");
        std::ofstream(dir_ + "/complete_late") << "written\n";
    }

    unsigned days_;
    unsigned per_day_;
    std::string dir_;
    std::vector<std::string> names_[2];
    std::uintmax_t bytes_[2] = {0, 0};
};

inline const Site_Cache& cache()
{
    static const Site_Cache c;
    return c;
}

}  // namespace site_bench

#endif

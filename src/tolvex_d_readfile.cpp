/*
 * Turns a failed file into one line of the error list and counts how much of it did not read. A
 * task's files go either to counted_ or to files_, as counts() decides when each is added. svc
 * counts the vehicles of the first kind and reads the second, each file on its own so that one
 * failure leaves the rest loaded.
 */
#include "src/tolvex_d_readfile.h"

#include "tvx/store/tvx_fs.h"
#include "tvx/events/tvx_ntvd.h"

#include <tinyxml2.h>

#include <utility>

std::string tolvex_d_file_error(const std::string& path, std::string reason, const std::string& tally) {
    // "Cannot read <path>" and "<path> is not a valid ..." after the line's
    // own "'<path>'" named the file twice.
    if (!path.empty() && reason.starts_with(path + " is ")) reason.erase(0, path.size() + 4);
    // Each later mention of the path goes, with one space next to it, the one before first:
    // "Cannot read /s/a.ntvd" becomes "Cannot read". An empty path is skipped because find would
    // match it at 0 forever.
    if (!path.empty())
        for (std::size_t at; (at = reason.find(path)) != std::string::npos;) {
            std::size_t from = at, to = at + path.size();
            if (from > 0 && reason[from - 1] == ' ')
                --from;
            else if (to < reason.size() && reason[to] == ' ')
                ++to;
            reason.erase(from, to - from);
        }
    // No ";": the Log splits its records' texts at them and would show the
    // reason alone.
    std::string text = reason;
    // With reason "Cannot read" and tally "2 of 9 lines did not read", the line is "'/s/a.ntvd':
    // (Cannot read - 2 of 9 lines did not read - the file was not loaded)".
    if (!tally.empty()) text += (text.empty() ? "" : " - ") + tally;
    text += (text.empty() ? "" : " - ") + std::string("the file was not loaded");
    return "'" + path + "': (" + text + ")";
}

std::string tolvex_d_ntvd_tally(std::string_view text) {
    std::size_t lines = 0, bad = 0;
    std::vector<TVX_Vehicle> scratch;
    // Each line is parsed alone into a cleared scratch vector. M adds up text_vehicles for every
    // line, failed ones included.
    for_each_file_line(text, [&](std::string_view line) {
        scratch.clear();
        try {
            TVX_NTVD::parse_text(line, scratch);
        } catch (const std::exception&) {
            ++bad;
        }
        lines += TVX_NTVD::text_vehicles(line);
    });
    // Empty when nothing failed, so the error line gets no tally.
    if (bad == 0) return {};
    return std::to_string(bad) + " of " + std::to_string(lines) + " lines did not read";
}

std::string tolvex_d_xml_tally(const std::string& path) {
    std::size_t vehicles = 0, bad = 0;
    try {
        TVX_FS(true).read_xml_frame(
            path, [&](const tinyxml2::XMLElement& element, const std::string& site, const unsigned& version) {
                ++vehicles;
                try {
                    // Each vehicle is built only to see whether it throws, then dropped.
                    const TVX_Vehicle vehicle(element, site, version, true);
                    static_cast<void>(vehicle);
                } catch (...) {
                    ++bad;
                }
            });
    } catch (const std::exception&) {
        return {};
    }
    if (bad == 0) return {};
    return std::to_string(bad) + " of " + std::to_string(vehicles) + " vehicles did not read";
}

Tolvex_D_ReadFile::Tolvex_D_ReadFile(bool xml, Tolvex_D_Reader reader) : xml_(xml), reader_(std::move(reader)) {}

Tolvex_D_ReadFile::~Tolvex_D_ReadFile() = default;

void Tolvex_D_ReadFile::add_file(const std::string& path, std::size_t rank) {
    // The task's mode when the file is added picks the list.
    if (counts())
        counted_.push_back({path, rank, 0, {}});
    else
        files_.emplace_back(path, rank);
}

std::vector<std::string> Tolvex_D_ReadFile::errors() const {
    if (!counts()) return errors_;
    std::vector<std::string> errors;
    for (const Tolvex_D_Counted_File& file : counted_)
        if (!file.error.empty()) errors.push_back(file.error);
    return errors;
}

int Tolvex_D_ReadFile::svc() {
    const TVX_FS fs(true);
    std::string text;  // its storage kept from file to file
    for (Tolvex_D_Counted_File& file : counted_)
        file.error = tolvex_d_try_file(file.path, [&] {
            fs.read_text(file.path, text);
            file.vehicles = TVX_NTVD::text_vehicles(text);
        });
    for (const auto& [path, rank] : files_) {
        std::string error = tolvex_d_try_file(
            path, [&] { read_.emplace_back(rank, reader_ ? reader_(path) : fs.read_xml_vehicles(path, true)); },
            [&] { return reader_ ? std::string() : tolvex_d_xml_tally(path); });
        if (!error.empty()) errors_.push_back(std::move(error));
    }
    return 0;
}

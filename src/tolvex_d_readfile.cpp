#include "src/tolvex_d_readfile.h"

#include "tvx/tvx_fs.h"
#include "tvx/tvx_ntvd.h"

#include <exception>
#include <utility>

Tolvex_D_ReadFile::Tolvex_D_ReadFile(bool xml, Tolvex_D_Reader reader) : xml_(xml), reader_(std::move(reader)) {}

Tolvex_D_ReadFile::~Tolvex_D_ReadFile() = default;

void Tolvex_D_ReadFile::add_file(const std::string& path, std::size_t rank) {
    files_.emplace_back(path, rank);
}

namespace {

// The NTVD parser builds each vehicle where the file's vector keeps it,
// from the file's bytes read into `text`.
std::vector<TVX_Vehicle> read_vehicle_file(const std::string& path, bool xml, const Tolvex_D_Reader& reader,
                                           std::string& text) {
    if (reader) return reader(path);
    const TVX_FS fs(true);
    if (xml) return fs.read_xml_vehicles(path, true);
    std::vector<TVX_Vehicle> vehicles;
    fs.read_text(path, text);
    TVX_NTVD::parse_text(text, vehicles);
    return vehicles;
}

}  // namespace

int Tolvex_D_ReadFile::svc() {
    for (const auto& [path, rank] : files_) {
        std::string reason;
        try {
            read_.emplace_back(rank, read_vehicle_file(path, xml_, reader_, text_));
            continue;
        } catch (const std::exception& e) {
            reason = e.what();
        } catch (...) {
            // A file that fails in any way must not end the load of the others.
        }
        errors_.push_back("'" + path + "'" + (reason.empty() ? "" : ": (" + reason + ")"));
    }
    return 0;
}

#include "src/tolvex_d_readfile.h"

#include "tvx/tvx_fs.h"
#include "tvx/tvx_ntvd.h"

#include <exception>
#include <utility>

Tolvex_D_ReadFile::Tolvex_D_ReadFile(Tolvex_D_Load_Set& set, bool xml, Tolvex_D_Reader reader)
    : set_(&set), xml_(xml), reader_(std::move(reader)) {}

Tolvex_D_ReadFile::~Tolvex_D_ReadFile() = default;

void Tolvex_D_ReadFile::add_file(const std::string& path, std::size_t rank) {
    files_.emplace_back(path, rank);
}

std::vector<TVX_Vehicle> Tolvex_D_ReadFile::read(const std::string& path) const {
    if (reader_) return reader_(path);
    const TVX_FS fs(true);
    if (xml_) return fs.read_xml_vehicles(path, true);
    std::vector<TVX_Vehicle> vehicles;
    TVX_NTVD::parse_lines(fs.read_lines(path), vehicles);
    return vehicles;
}

void Tolvex_D_ReadFile::merge(std::vector<TVX_Vehicle>& vehicles, std::size_t rank) {
    // One lock per file: the parsing above ran without it.
    const ACE_Guard<ACE_Thread_Mutex> guard(set_->mutex);
    auto& set = set_->vehicles;
    for (auto& v : vehicles) {
        auto it = set.lower_bound(v);
        if (it == set.end() || v < it->first) {
            set.emplace_hint(it, std::move(v), rank);
        } else if (it->second > rank) {
            auto node = set.extract(it++);
            node.key() = std::move(v);
            node.mapped() = rank;
            set.insert(it, std::move(node));
        }
    }
}

int Tolvex_D_ReadFile::svc() {
    for (const auto& [path, rank] : files_) {
        std::string reason;
        try {
            auto vehicles = read(path);
            merge(vehicles, rank);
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

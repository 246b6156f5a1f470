#include "src/tolvex_d_readfile.h"

#include "tvx/tvx_fs.h"
#include "tvx/tvx_ntvd.h"

#include <algorithm>
#include <exception>
#include <iterator>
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

namespace {

using Key = Tolvex_D_Load_Set::Key;

Key key_of(const TVX_Vehicle& v) { return {v.ts.msec_key(), v.lane}; }

// The vehicles in key order, each key once (the first of the file): as the
// XML reader gives them already, and as most NTVD files are written.
void in_key_order(std::vector<TVX_Vehicle>& vehicles) {
    bool ordered = true;
    for (std::size_t i = 1; ordered && i < vehicles.size(); ++i) ordered = vehicles[i - 1] < vehicles[i];
    if (ordered) return;
    std::vector<std::size_t> order(vehicles.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::stable_sort(order.begin(), order.end(),
                     [&](std::size_t a, std::size_t b) { return vehicles[a] < vehicles[b]; });
    std::vector<TVX_Vehicle> sorted;
    sorted.reserve(order.size());
    for (std::size_t i : order)
        if (sorted.empty() || sorted.back() < vehicles[i]) sorted.push_back(std::move(vehicles[i]));
    vehicles = std::move(sorted);
}

// True when a file merged before, dealt before `rank`, holds the key: the
// vehicle the set holds for it is then that file's (or an earlier one's).
bool held_by_earlier(const std::vector<Tolvex_D_Load_Set::Merged>& merged, const Key& key, std::size_t rank) {
    for (const auto& file : merged)
        if (file.rank < rank && !file.keys.empty() && !(key < file.keys.front()) && !(file.keys.back() < key) &&
            std::binary_search(file.keys.begin(), file.keys.end(), key))
            return true;
    return false;
}

}  // namespace

void Tolvex_D_ReadFile::merge(std::vector<TVX_Vehicle>& vehicles, std::vector<Key> keys, std::size_t rank) {
    // One lock per file: the parsing above ran without it.
    const ACE_Guard<ACE_Thread_Mutex> guard(set_->mutex);
    auto& set = set_->vehicles;
    // The vehicles come in key order and a day file's times are a range of
    // their own: each one's place is mostly right after the last one's,
    // found without a search.
    auto at = set.end();
    for (std::size_t i = 0; i < vehicles.size(); ++i) {
        TVX_Vehicle& v = vehicles[i];
        if (!((at == set.end() || v < *at) && (at == set.begin() || *std::prev(at) < v))) at = set.lower_bound(v);
        if (at == set.end() || v < *at) {
            set.emplace_hint(at, std::move(v));
        } else if (held_by_earlier(set_->merged, keys[i], rank)) {
            ++at;
        } else {
            auto node = set.extract(at++);
            node.value() = std::move(v);
            set.insert(at, std::move(node));
        }
    }
    set_->merged.push_back({rank, std::move(keys)});
}

int Tolvex_D_ReadFile::svc() {
    for (const auto& [path, rank] : files_) {
        std::string reason;
        try {
            auto vehicles = read(path);
            in_key_order(vehicles);
            std::vector<Key> keys;
            keys.reserve(vehicles.size());
            for (const auto& v : vehicles) keys.push_back(key_of(v));
            merge(vehicles, std::move(keys), rank);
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

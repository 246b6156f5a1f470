#include "src/tolvex_d_readfile.h"

#include "tvx/tvx_fs.h"
#include "tvx/tvx_ntvd.h"

#include <algorithm>
#include <exception>
#include <functional>
#include <iterator>
#include <set>
#include <utility>

Tolvex_D_ReadFile::Tolvex_D_ReadFile(Tolvex_D_Load_Set& set, bool xml, Tolvex_D_Reader reader)
    : set_(&set), xml_(xml), reader_(std::move(reader)) {}

Tolvex_D_ReadFile::~Tolvex_D_ReadFile() = default;

void Tolvex_D_ReadFile::add_file(const std::string& path, std::size_t rank) {
    files_.emplace_back(path, rank);
}

namespace {

using Key = Tolvex_D_Load_Set::Key;

Key key_of(const TVX_Vehicle& v) { return {v.ts.msec_key(), v.lane}; }

// A file's vehicles in set nodes, in key order, each key once.
struct File_Nodes {
    std::vector<Key> keys;
    std::vector<Tolvex_D_Load_Set::Node> nodes;
};

// The first of the file is kept of each key.  The XML reader gives them in
// key order already, as most NTVD files are written; the others are put in
// order by their nodes, without moving a vehicle again.
File_Nodes in_key_order(File_Nodes file) {
    auto& keys = file.keys;
    if (std::adjacent_find(keys.begin(), keys.end(), std::greater_equal<>()) == keys.end()) return file;
    std::vector<std::size_t> order(keys.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return keys[a] < keys[b]; });
    File_Nodes sorted;
    sorted.keys.reserve(order.size());
    sorted.nodes.reserve(order.size());
    for (std::size_t i : order)
        if (sorted.keys.empty() || sorted.keys.back() < keys[i]) {
            sorted.keys.push_back(keys[i]);
            sorted.nodes.push_back(std::move(file.nodes[i]));
        }
    return sorted;
}

// The vehicles are put into set nodes before the lock is taken, so that the
// merge under it allocates and moves nothing and only links them in.  A
// node is made by putting a vehicle into an empty set and taking it out:
// the NTVD parser builds each vehicle in its node, the other readers' are
// moved in.
File_Nodes read_nodes(const std::string& path, bool xml, const Tolvex_D_Reader& reader) {
    File_Nodes file;
    std::set<TVX_Vehicle> one;
    const auto node_of = [&one](auto&& v) { return one.extract(one.insert(std::forward<decltype(v)>(v)).first); };
    // Each key is taken while its vehicle is still in the cache.
    const auto add_key = [&file] { file.keys.push_back(key_of(file.nodes[file.keys.size()].value())); };
    const auto into_nodes = [&](std::vector<TVX_Vehicle> vehicles) {
        file.nodes.reserve(vehicles.size());
        file.keys.reserve(vehicles.size());
        for (auto& v : vehicles) {
            file.nodes.push_back(node_of(std::move(v)));
            add_key();
        }
    };
    const TVX_FS fs(true);
    if (reader) {
        into_nodes(reader(path));
    } else if (xml) {
        into_nodes(fs.read_xml_vehicles(path, true));
    } else {
        const auto lines = fs.read_lines(path);
        file.keys.reserve(lines.size());
        // The nodes, one a line, are made together before the parse, of a
        // vehicle that holds no memory of its own: they lie in one run of
        // memory with no part of a vehicle between them, so the merge walks
        // them in address order, and once the list has taken the vehicles
        // out their pages go back whole.  A vehicle is filled after it is
        // placed: its key is taken when the next one is placed, the last
        // one's after the parse.
        TVX_Vehicle bare;
        bare.temps = {};
        file.nodes.reserve(lines.size());
        while (file.nodes.size() < lines.size()) file.nodes.push_back(node_of(bare));
        std::size_t placed = 0;
        TVX_NTVD::parse_lines(lines, [&](const TVX_Vehicle& blank) -> TVX_Vehicle& {
            if (placed > 0) add_key();
            TVX_Vehicle& v = file.nodes[placed++].value();
            v = blank;
            return v;
        });
        if (placed > 0) add_key();
        file.nodes.resize(placed);
    }
    return in_key_order(std::move(file));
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

void Tolvex_D_ReadFile::merge(std::vector<Tolvex_D_Load_Set::Node>& nodes, std::vector<Key> keys, std::size_t rank) {
    // One lock per file: the parsing above ran without it.
    const ACE_Guard<ACE_Thread_Mutex> guard(set_->mutex);
    auto& set = set_->vehicles;
    // The vehicles come in key order and a day file's times are a range of
    // their own: each one's place is mostly where the last one went, before
    // the same vehicle of the set, found by the keys alone.
    auto at = set.end();
    Key atKey;
    const auto move_to = [&](std::set<TVX_Vehicle>::iterator place) {
        at = place;
        if (at != set.end()) atKey = key_of(*at);
    };
    for (std::size_t i = 0; i < nodes.size(); ++i) {
        // The nodes were written a whole file ago: the coming ones' links
        // (just before the vehicle in the node) and keys are asked for early,
        // as the lock is held meanwhile.
        if (i + 8 < nodes.size()) {
            const char* ahead = reinterpret_cast<const char*>(&nodes[i + 8].value());
            __builtin_prefetch(ahead - 32, 1);
            __builtin_prefetch(ahead);
        }
        const Key& key = keys[i];
        // Past the first vehicle all before `at` are less than this one.
        if (i == 0 || (at != set.end() && atKey < key)) move_to(set.lower_bound(nodes[i].value()));
        if (at == set.end() || key < atKey) {
            set.insert(at, std::move(nodes[i]));
        } else if (held_by_earlier(set_->merged, key, rank)) {
            move_to(std::next(at));
        } else {
            const auto next = std::next(at);
            auto replaced = set.extract(at);
            set.insert(next, std::move(nodes[i]));
            // Freed with `nodes`, after the lock.
            nodes[i] = std::move(replaced);
            move_to(next);
        }
    }
    set_->merged.push_back({rank, std::move(keys)});
}

int Tolvex_D_ReadFile::svc() {
    for (const auto& [path, rank] : files_) {
        std::string reason;
        try {
            auto file = read_nodes(path, xml_, reader_);
            merge(file.nodes, std::move(file.keys), rank);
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

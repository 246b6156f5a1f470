#pragma once
// A program tree with one site "S" whose conf directory holds the files a
// caller names, and the window made on it, with the site current or not.
// Free of the test framework: the benchmarks build their sites with it too.

#include "src/tolvex_d_main.h"

#include "tests/src/program_tree.h"
#include "tvx/store/tvx_conf_store.h"
#include "tvx/store/tvx_fs.h"

#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace tolvex_d_test {

using Files = std::vector<std::pair<std::string, std::string>>;

struct SiteTree {
    explicit SiteTree(const Files& files = {}) {
        std::filesystem::create_directories(dir("conf"));
        for (const auto& [name, text] : files) ProgramTree::write(dir("conf/" + name), text);
    }
    ~SiteTree() {
        conf_store::clear();
        TVX_FS::set_site("");
    }
    SiteTree(const SiteTree&) = delete;
    SiteTree& operator=(const SiteTree&) = delete;
    // The window made on the tree as the program starts it: no site open.
    std::unique_ptr<TfrmMain> unopened_window() const {
        return std::make_unique<TfrmMain>(nullptr, std::vector<std::string>{tree.sites()});
    }
    // The window made on the tree, with the site current in the file store.
    std::unique_ptr<TfrmMain> window() const {
        auto form = unopened_window();
        TVX_FS::set_site("S");
        return form;
    }
    // A path in the site's tree.
    std::string dir(const std::string& relative) const { return tree.sites() + "/S/" + relative; }
    ProgramTree tree;
};

}  // namespace tolvex_d_test

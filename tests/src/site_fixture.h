#pragma once
// The site of site_tree.h with the class pictures a test asks for, and what
// the window's traffic graph draws.

#include "src/tolvex_d_main.h"

#include "components/tolvex_d_traffic_graph.h"

#include "tests/src/program_tree.h"
#include "tests/src/site_tree.h"
#include "tvx/store/tvx_conf_store.h"
#include "tvx/store/tvx_fs.h"

#include <gtest/gtest.h>

#include <QImage>

#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace tolvex_d_test {

// The vehicles the window's traffic graph draws, each once.
inline std::set<const TVX_Vehicle*> drawn(const TfrmMain& form) {
    std::set<const TVX_Vehicle*> out;
    for (const auto& entry : form.trafficGraph->pickList()) out.insert(entry.second);
    return out;
}

struct Site : SiteTree {
    using SiteTree::SiteTree;
    void picture(const std::string& dir) const {
        std::filesystem::create_directories(tree.root + "/img/" + dir);
        QImage image(40, 20, QImage::Format_RGB32);
        image.fill(Qt::white);
        // A silhouette: an all-background picture holds nothing to show.
        for (int x = 5; x < 35; ++x)
            for (int y = 5; y < 19; ++y) image.setPixel(x, y, qRgb(0, 0, 0));
        ASSERT_TRUE(image.save(QString::fromStdString(tree.root + "/img/" + dir + "/20.png")));
    }
};

inline void reload(TfrmMain& form) { form.MenuItem("mnuSiteReloadConf")->Click(); }

}  // namespace tolvex_d_test

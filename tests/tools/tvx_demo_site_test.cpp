// The demo site generator, run as the program it is, and its site read back
// with the library.

#include "tvx/tvx_conf.h"
#include "tvx/tvx_fs.h"
#include "tvx/tvx_ntvd.h"
#include "tvx/tvx_vehicle_classes.h"

#include <gtest/gtest.h>

#include <QImage>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>

namespace {

namespace fs = std::filesystem;

std::string temp_dir() {
    std::string pattern = (fs::temp_directory_path() / "tvx_demo_XXXXXX").string();
    return mkdtemp(pattern.data());
}

int run_tool(const std::string& root, const std::string& seed, const std::string& size) {
    const std::string command = std::string(TVX_DEMO_SITE_TOOL) + " '" + root + "/sites' '" + root +
                                "/img' " + seed + " " + size + " >/dev/null 2>&1";
    return std::system(command.c_str());
}

// Every file below the root by its relative path, with its bytes.
std::map<std::string, std::string> tree_of(const std::string& root) {
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(root))
        if (entry.is_regular_file()) {
            std::ifstream in(entry.path(), std::ios::binary);
            files[fs::relative(entry.path(), root).string()] = {std::istreambuf_iterator<char>(in),
                                                                std::istreambuf_iterator<char>()};
        }
    return files;
}

class DemoSite : public ::testing::Test {
protected:
    void SetUp() override {
        first = temp_dir();
        second = temp_dir();
        ASSERT_EQ(run_tool(first, "5", "0.05"), 0);
        ASSERT_EQ(run_tool(second, "5", "0.05"), 0);
    }
    void TearDown() override {
        fs::remove_all(first);
        fs::remove_all(second);
    }
    std::string first, second;
};

TEST_F(DemoSite, SameSeedAndSizeWriteTheSameBytes) {
    const auto a = tree_of(first);
    EXPECT_EQ(a, tree_of(second));
    const std::string other = temp_dir();
    ASSERT_EQ(run_tool(other, "6", "0.05"), 0);
    EXPECT_NE(a, tree_of(other));
    fs::remove_all(other);
}

TEST_F(DemoSite, DayFilesReadBackAsTheSameVehiclesInBothFormats) {
    const std::string site = first + "/sites/Demo_Bridge";
    const TVX_FS store(true);
    TVX_Conf conf;
    conf.read_from_file(site + "/conf/vehicle_classes.conf", true);
    ASSERT_FALSE(conf.unread());
    const TVX_Vehicle_Classes classes(conf);
    EXPECT_EQ(classes.country_code(), "xx");

    std::size_t days = 0;
    for (const auto& stage : {"live", "rp01"})
        for (const auto& entry : fs::directory_iterator(site + "/" + stage + "/cf")) {
            if (entry.path().extension() != ".xml") continue;
            ++days;
            const auto xml = store.read_xml_vehicles(entry.path().string(), false);
            std::vector<TVX_Vehicle> ntvd;
            auto ntvdPath = entry.path();
            ntvdPath.replace_extension(".ntvd");
            TVX_NTVD::parse_lines(store.read_lines(ntvdPath.string()), ntvd);
            ASSERT_EQ(xml.size(), ntvd.size()) << entry.path();
            ASSERT_GE(xml.size(), 24u);
            std::set<unsigned> subclasses, lanes;
            for (std::size_t i = 0; i < xml.size(); ++i) {
                EXPECT_EQ(xml[i].ts.sec(), ntvd[i].ts.sec());
                EXPECT_EQ(xml[i].ts.usec() / 1000, ntvd[i].ts.usec() / 1000);
                EXPECT_TRUE(xml[i] == ntvd[i]) << i;
                EXPECT_EQ(xml[i].subclass, ntvd[i].subclass);
                EXPECT_EQ(xml[i].spacings.size() + 1, xml[i].axles.size());
                if (i > 0) {
                    EXPECT_FALSE(xml[i] < xml[i - 1]);  // in time order
                }
                subclasses.insert(xml[i].subclass);
                lanes.insert(static_cast<unsigned>(xml[i].lane));
                // Every vehicle falls into a class of the site's own scheme.
                EXPECT_NE(xml[i].subclass, 99u) << i;
            }
            EXPECT_EQ(lanes, (std::set<unsigned>{0, 1}));
            EXPECT_GE(subclasses.size(), 2u);
        }
    EXPECT_EQ(days, 2u);  // one live day and the reprocessed one at this size
}

TEST_F(DemoSite, ClassPicturesStandInTheCountrysFolder) {
    const std::string dir = first + "/img/xx";
    for (const char* name : {"11", "12", "20", "41", "42", "43", "44", "45"}) {
        QImage image;
        ASSERT_TRUE(image.load(QString::fromStdString(dir + "/" + name + ".png"))) << name;
        // Wheels stand as black pixels on the bottom row.
        int wheels = 0;
        for (int x = 0; x < image.width(); ++x)
            if (qGray(image.pixel(x, image.height() - 1)) == 0) ++wheels;
        EXPECT_GE(wheels, 2) << name;
    }
}

TEST(DemoSiteTool, RefusesBadArguments) {
    const std::string root = temp_dir();
    EXPECT_NE(run_tool(root, "x", "1"), 0);
    EXPECT_NE(run_tool(root, "1", "0"), 0);
    EXPECT_NE(std::system((std::string(TVX_DEMO_SITE_TOOL) + " >/dev/null 2>&1").c_str()), 0);
    fs::remove_all(root);
}

}  // namespace

// The site loader's parallel read: dealing, precedence of the file dealt
// first, and one error line per failed file.
#include "src/tolvex_d_loader.h"

#include "tests/src/program_tree.h"
#include "tvx/tvx_fs.h"
#include "tvx/tvx_ntvd.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace {

using tolvex_d_test::ProgramTree;

TVX_Vehicle vehicle(int32_t sec, int32_t usec, int32_t lane, float spacing) {
    TVX_Vehicle v;
    v.ts = Timestamp(sec, usec);
    v.lane = lane;
    v.site = "S";
    v.v = 20.0f;
    v.spacings = {spacing};
    v.axles = {{30.0f, 0.0f}, {40.0f, 0.0f}};
    return v;
}

// A data directory of its own.
struct DataDir {
    DataDir() {
        std::filesystem::create_directories(tree.root + "/cf");
        dir = tree.root + "/cf";
    }
    void write(const std::string& name, const std::vector<TVX_Vehicle>& vehicles) const {
        TVX_NTVD ntvd;
        for (const auto& v : vehicles) ntvd.add(v);
        std::vector<std::string> lines;
        if (name.ends_with(".xml")) {
            lines = TVX_NTVD::xml_header("S");
            for (const auto& line : ntvd.xml_lines("test")) lines.push_back(line);
            for (const auto& line : TVX_NTVD::xml_footer()) lines.push_back(line);
        } else {
            lines = ntvd.object_lines();
        }
        TVX_FS(true).write_lines(dir + "/" + name, lines);
    }
    std::vector<std::string> names() const {
        std::vector<std::string> out;
        for (const auto& e : std::filesystem::directory_iterator(dir)) out.push_back(e.path().filename().string());
        return out;
    }
    ProgramTree tree;
    std::string dir;
};

TEST(SiteLoader, DealsNewestFirstRoundRobinAndSkipsOtherNamesUnlessSelected) {
    const std::vector<std::string> names = {"2020-01-01.xml", "Notes.xml", "9000-00-01.xml", "2020-01-02.xml"};
    using Dealt = std::vector<std::vector<std::string>>;
    EXPECT_EQ(deal_vehicle_files(names, "/d", true, 2),
              (Dealt{{"/d/9000-00-01.xml", "/d/2020-01-01.xml"}, {"/d/2020-01-02.xml"}}));
    // Selected files are all read; "Notes" sorts after the dates, ignoring case.
    EXPECT_EQ(deal_vehicle_files(names, "/d", false, 2),
              (Dealt{{"/d/Notes.xml", "/d/2020-01-02.xml"}, {"/d/9000-00-01.xml", "/d/2020-01-01.xml"}}));
    EXPECT_EQ(deal_vehicle_files({"b.xml", "A.xml", "c.xml"}, "/d", false, 1),
              (Dealt{{"/d/c.xml", "/d/b.xml", "/d/A.xml"}}));
    EXPECT_EQ(deal_vehicle_files(names, "/d", true, 1),
              (Dealt{{"/d/9000-00-01.xml", "/d/2020-01-02.xml", "/d/2020-01-01.xml"}}));
    EXPECT_EQ(deal_vehicle_files({}, "/d", true, 3), (Dealt{{}, {}, {}}));
}

TEST(SiteLoader, TheChangeFileWinsOverItsDayFileWithAnyNumberOfTasks) {
    for (const std::string ext : {"ntvd", "xml"}) {
        DataDir data;
        const int32_t day = 1577836800;  // 2020-01-01
        // The key edited and saved in the change file, unedited in its day file.
        // Many saved changes make it the slowest file, so the day file's task
        // usually merges first.
        std::vector<TVX_Vehicle> changes = {vehicle(day + 100, 123456, 0, 4.5f)};
        for (int i = 0; i < 300; ++i) changes.push_back(vehicle(day + 86400 * 9 + i, 0, 0, 3.0f));
        data.write("9000-00-01." + ext, changes);
        for (int d = 0; d < 8; ++d) {
            std::vector<TVX_Vehicle> vehicles;
            for (int i = 0; i < 20; ++i) vehicles.push_back(vehicle(day + 86400 * d + 1000 + i, 0, i % 2, 3.0f));
            if (d == 0) vehicles.push_back(vehicle(day + 100, 123456, 0, 2.5f));
            data.write("2020-01-0" + std::to_string(d + 1) + "." + ext, vehicles);
        }
        for (unsigned tasks = 1; tasks <= 8; ++tasks) {
            for (int run = 0; run < 50; ++run) {
                SCOPED_TRACE(ext + ", " + std::to_string(tasks) + " tasks, run " + std::to_string(run));
                const auto loaded =
                    load_vehicle_files(deal_vehicle_files(data.names(), data.dir, true, tasks), ext == "xml");
                ASSERT_TRUE(loaded.errors.empty()) << loaded.errors.front();
                ASSERT_EQ(loaded.vehicles.size(), 461u);
                const auto& edited = *loaded.vehicles.begin();
                ASSERT_EQ(edited.ts.sec(), day + 100);
                ASSERT_EQ(edited.spacings, std::vector<float>{4.5f});
                if (ext == "xml") break;
            }
        }
    }
}

TEST(SiteLoader, OneKeyIsKeptOnceAcrossFilesAndBelowAMillisecond) {
    DataDir data;
    const int32_t t = 1577836800;
    data.write("2020-01-02.ntvd", {vehicle(t, 500100, 1, 3.0f), vehicle(t, 500900, 1, 3.1f), vehicle(t, 500100, 0, 3.2f)});
    data.write("2020-01-01.ntvd", {vehicle(t, 500100, 1, 3.3f), vehicle(t + 5, 0, 1, 3.4f)});
    for (unsigned tasks : {1u, 2u}) {
        const auto loaded = load_vehicle_files(deal_vehicle_files(data.names(), data.dir, true, tasks), false);
        std::vector<float> spacings;
        for (const auto& v : loaded.vehicles) spacings.push_back(v.spacings.at(0));
        // Lane 0 first at the same millisecond; in lane 1 the newer file's first vehicle.
        EXPECT_EQ(spacings, (std::vector<float>{3.2f, 3.0f, 3.4f}));
    }
}

TEST(SiteLoader, AFailedFileIsOneErrorLineAndTheOthersLoad) {
    DataDir data;
    const int32_t t = 1577836800;
    data.write("2020-01-01.ntvd", {vehicle(t, 0, 0, 3.0f)});
    data.write("2020-01-03.ntvd", {vehicle(t + 86400 * 2, 0, 0, 3.0f)});
    // A truncated NTVD file: its second line ends inside the vehicle.
    const std::string good = ProgramTree::read(data.dir + "/2020-01-01.ntvd");
    ProgramTree::write(data.dir + "/2020-01-02.ntvd", good + good.substr(0, good.size() / 2) + "x\n");
    const auto loaded = load_vehicle_files(deal_vehicle_files(data.names(), data.dir, true, 2), false);
    EXPECT_EQ(loaded.vehicles.size(), 2u);
    EXPECT_EQ(loaded.errors, std::vector<std::string>{"'" + data.dir + "/2020-01-02.ntvd': (line 2)"});

    DataDir xml;
    xml.write("2020-01-01.xml", {vehicle(t, 0, 0, 3.0f)});
    ProgramTree::write(xml.dir + "/2020-01-02.xml", "<?xml version=\"1.0\"?>\n<vehicles><vehicle>\n");
    const auto loadedXml = load_vehicle_files(deal_vehicle_files(xml.names(), xml.dir, true, 2), true);
    EXPECT_EQ(loadedXml.vehicles.size(), 1u);
    ASSERT_EQ(loadedXml.errors.size(), 1u);
    EXPECT_TRUE(loadedXml.errors[0].starts_with("'" + xml.dir + "/2020-01-02.xml'")) << loadedXml.errors[0];
}

TEST(SiteLoader, TasksDefaultToTheProcessors) {
    EXPECT_GE(loader_tasks(), 1u);
    set_loader_tasks(3);
    EXPECT_EQ(loader_tasks(), 3u);
    set_loader_tasks(0);
    EXPECT_GE(loader_tasks(), 1u);
}

}  // namespace

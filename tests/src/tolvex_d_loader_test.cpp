// The site loader's parallel read: dealing, precedence of the file dealt
// first, and one error line per failed file; and its merge of the files
// read: each key once, from the file of the lowest rank, whatever the order
// of the files and of their vehicles, on any number of threads and ranges of
// keys.
#include "src/tolvex_d_loader.h"
#include "src/tolvex_d_load_merge.h"
#include "src/tolvex_d_load_place.h"

#include "tests/src/program_tree.h"
#include "tests/src/vehicle_files.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <map>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

namespace tolvex_d_loader_test {

namespace {

using tolvex_d_test::ProgramTree;

TVX_Vehicle vehicle(int32_t sec, int32_t usec, int32_t lane, float spacing) {
    return tolvex_d_test::test_vehicle(sec, usec, lane, {spacing});
}

// The vehicles by the tag that names each: its one spacing.
std::vector<float> tags(const std::vector<TVX_Vehicle>& vehicles) {
    std::vector<float> out;
    for (const TVX_Vehicle& v : vehicles) out.push_back(v.spacings.at(0));
    return out;
}

// A data directory of its own.
struct DataDir {
    DataDir() {
        std::filesystem::create_directories(tree.root + "/cf");
        dir = tree.root + "/cf";
    }
    void write(const std::string& name, const std::vector<TVX_Vehicle>& vehicles) const {
        tolvex_d_test::write_vehicle_file(dir + "/" + name, vehicles);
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

TEST(SiteLoader, EachKeyComesFromTheNewestNameHoldingItWhereverFilesOverlap) {
    // Two change files spanning all three days and the day files, sharing
    // keys in every combination, some of them only to the millisecond; the
    // spacing names the file and the vehicle.
    DataDir data;
    const int32_t day = 1577836800;  // 2020-01-01
    const std::vector<std::string> names = {"9000-00-02.ntvd", "9000-00-01.ntvd", "2020-01-03.ntvd",
                                            "2020-01-02.ntvd", "2020-01-01.ntvd"};
    std::map<std::pair<int64_t, int32_t>, float> expected;  // filled newest name first
    for (std::size_t f = 0; f < names.size(); ++f) {
        std::vector<TVX_Vehicle> vehicles;
        for (int k = 0; k < 60; ++k) {
            // Change files hold every 3rd or 4th vehicle of all days, day files
            // their own day's but every 5th.
            const bool change = f < 2;
            if (change ? k % (3 + static_cast<int>(f)) != 0 : k % 5 == 0) continue;
            const int d = change ? k % 3 : 2 - static_cast<int>(f - 2);
            const int32_t sec = day + 86400 * d + 600 + k * 7;
            const int32_t usec = 1000 * k + static_cast<int32_t>(f) * 100;  // same millisecond in every file
            const auto spacing = static_cast<float>(100 * f + static_cast<std::size_t>(k) + 1);  // exact in text
            vehicles.push_back(vehicle(sec, usec, k % 2, spacing));
            expected.try_emplace({int64_t{sec} * 1000 + usec / 1000, k % 2}, spacing);
        }
        data.write(names[f], vehicles);
    }
    for (unsigned tasks = 1; tasks <= 6; ++tasks) {
        SCOPED_TRACE(std::to_string(tasks) + " tasks");
        const auto loaded = load_vehicle_files(deal_vehicle_files(data.names(), data.dir, true, tasks), false);
        ASSERT_TRUE(loaded.errors.empty()) << loaded.errors.front();
        std::map<std::pair<int64_t, int32_t>, float> got;
        for (const auto& v : loaded.vehicles) got[{v.ts.msec_key(), v.lane}] = v.spacings.at(0);
        EXPECT_EQ(got, expected);
    }
}

// Vehicle lines written out by hand in the two forms: one vehicle of two
// axles at second `second` of 2020-01-01 on lane `lane` (as the files
// number it, from 1), named by its spacing, with these flags.
struct HandLine {
    int second;
    int lane;
    const char* spacing;
    const char* flags;
};

std::string hand_time(int second) {
    char text[32];
    std::snprintf(text, sizeof text, "2020-01-01-00-%02d-%02d-000", second / 60, second % 60);
    return text;
}

std::string hand_file(const std::vector<HandLine>& lines, bool xml) {
    std::string text;
    if (xml) text = "<?xml version=\"1.0\" ?>\n<tvd version=\"1\">\n  <site>\n    <name>Hand</name>\n    <vehicles>\n";
    for (const HandLine& l : lines) {
        const std::string ts = hand_time(l.second), lane = std::to_string(l.lane), d = l.spacing;
        if (xml)
            text += "      <vehicle><wim><ts>" + ts + "</ts><ets>" + ts + "</ets><trace>0</trace><flags>" + l.flags +
                    "</flags><lane>" + lane + "</lane><v>20</v><naxles>2</naxles><cls>41</cls><axgrps>11</axgrps>"
                    "<gvw>100</gvw><acws><w>50</w><w>50</w></acws><whlbse>" + d + "</whlbse><ads><d>" + d +
                    "</d></ads><T>20</T><rcs>1</rcs><nstrps>0</nstrps><sss></sss></wim></vehicle>\n";
        else
            text += ts + "\t00.000\tHand\t0\t" + std::string(l.flags) + "\t" + lane + "\t20\t2\t41\t11\t100\t50\t50\t" +
                    d + "\t" + d + "\t20\t1\t1\t0\n";
    }
    if (xml) text += "    </vehicles>\n  </site>\n</tvd>\n";
    return text;
}

// A change file's line flagged removed (with the disregard bit, 0x12000000)
// takes its vehicle out of the load: the day file and older change files
// holding it are outranked, and a newer change file holding it alive brings
// it back.  A removal of a vehicle no other file holds takes nothing away.
TEST(SiteLoader, AVehicleFlaggedRemovedInTheNewestFileHoldingItIsNotLoaded) {
    const char* removed_flags[] = {"12000000", "10000000"};
    for (const bool xml : {false, true}) {
        for (const char* removed : removed_flags) {
            DataDir data;
            const std::string ext = xml ? ".xml" : ".ntvd";
            const auto write = [&](const std::string& name, const std::vector<HandLine>& lines) {
                ProgramTree::write(data.dir + "/" + name + ext, hand_file(lines, xml));
            };
            // The day: vehicles tagged 1 to 6.
            write("2020-01-01", {{10, 1, "1", "00000000"}, {20, 2, "2", "00000000"}, {30, 1, "3", "00000000"},
                                 {40, 2, "4", "00000000"}, {50, 1, "5", "00000000"}, {60, 2, "6", "00000000"}});
            // First save: 1 and 2 joined into 1 (tag 11), 4 split into 4 and 7.
            write("9000-00-01", {{10, 1, "11", "00200000"}, {20, 2, "2", removed}, {40, 2, "14", "00200000"},
                                 {45, 2, "17", "00200000"}});
            // Second save: 7 joined back into 4 (tag 24), 5 removed, a removal
            // of a vehicle no file holds, and 2 listed again.
            write("9000-00-02", {{20, 2, "22", "00000000"}, {40, 2, "24", "00200000"}, {45, 2, "17", removed},
                                 {50, 1, "5", removed}, {55, 1, "9", removed}});
            for (unsigned tasks = 1; tasks <= 4; ++tasks) {
                SCOPED_TRACE(std::string(xml ? "XML, " : "NTVD, ") + removed + ", " + std::to_string(tasks) +
                             " tasks");
                const auto loaded = load_vehicle_files(deal_vehicle_files(data.names(), data.dir, true, tasks), xml);
                ASSERT_TRUE(loaded.errors.empty()) << loaded.errors.front();
                EXPECT_EQ(tags(loaded.vehicles), (std::vector<float>{11, 22, 3, 24, 6}));
                // Read alone, the first change file holds a removal too.
                const std::vector<std::vector<std::string>> alone(1, {data.dir + "/9000-00-01" + ext});
                const auto first = load_vehicle_files(alone, xml);
                EXPECT_EQ(tags(first.vehicles), (std::vector<float>{11, 14, 17}));
            }
        }
    }
}

// Lines that carry no vehicle (no digit) add none, wherever they stand, and
// a file of only such lines loads nothing without an error.
TEST(SiteLoader, NtvdLinesWithoutAVehicleAddNone) {
    DataDir data;
    const int32_t t = 1577836800;
    data.write("2020-01-01.ntvd", {vehicle(t + 9, 0, 0, 3.3f)});
    const auto lineOf = [](const TVX_Vehicle& v) {
        TVX_NTVD one;
        one.add(v);
        return one.object_lines().at(0) + "\n";
    };
    ProgramTree::write(data.dir + "/2020-01-02.ntvd",
                       "vehicles of the day\n\n" + lineOf(vehicle(t + 1, 0, 1, 3.0f)) + "\n" +
                           lineOf(vehicle(t + 2, 0, 0, 3.1f)) + lineOf(vehicle(t + 3, 0, 0, 3.2f)) + "end\n\n");
    ProgramTree::write(data.dir + "/2020-01-03.ntvd", "nothing today\n\n");
    for (unsigned tasks : {1u, 3u}) {
        const auto loaded = load_vehicle_files(deal_vehicle_files(data.names(), data.dir, true, tasks), false);
        EXPECT_TRUE(loaded.errors.empty());
        std::vector<float> spacings;
        for (const auto& v : loaded.vehicles) spacings.push_back(v.spacings.at(0));
        EXPECT_EQ(spacings, (std::vector<float>{3.0f, 3.1f, 3.2f, 3.3f})) << tasks << " tasks";
    }
}

TEST(SiteLoader, AFailedFileIsOneErrorLineAndTheOthersLoad) {
    DataDir data;
    const int32_t t = 1577836800;
    data.write("2020-01-01.ntvd", {vehicle(t, 0, 0, 3.0f)});
    data.write("2020-01-03.ntvd", {vehicle(t + 86400 * 2, 0, 0, 3.0f)});
    // A truncated NTVD file: its second line ends inside the vehicle.  Its
    // first vehicle has a key of its own, so that one leaked would be seen.
    data.write("2020-01-02.ntvd", {vehicle(t + 86400, 0, 0, 3.0f)});
    const std::string own = ProgramTree::read(data.dir + "/2020-01-02.ntvd");
    ProgramTree::write(data.dir + "/2020-01-02.ntvd", own + own.substr(0, own.size() / 2) + "x\n");
    const auto loaded = load_vehicle_files(deal_vehicle_files(data.names(), data.dir, true, 2), false);
    EXPECT_EQ(loaded.vehicles.size(), 2u);
    // The line's number, and why: it ends in its fifth field; how many of
    // its lines did not read, and that none of it was taken.
    EXPECT_EQ(loaded.errors, std::vector<std::string>{"'" + data.dir +
                                                      "/2020-01-02.ntvd': (line 2: field 6 missing, the line ends "
                                                      "after field 5 - 1 of 2 lines did not read - the file was not "
                                                      "loaded)"});

    DataDir xml;
    xml.write("2020-01-01.xml", {vehicle(t, 0, 0, 3.0f)});
    ProgramTree::write(xml.dir + "/2020-01-02.xml", "<?xml version=\"1.0\"?>\n<vehicles><vehicle>\n");
    const auto loadedXml = load_vehicle_files(deal_vehicle_files(xml.names(), xml.dir, true, 2), true);
    EXPECT_EQ(loadedXml.vehicles.size(), 1u);
    ASSERT_EQ(loadedXml.errors.size(), 1u);
    EXPECT_TRUE(loadedXml.errors[0].starts_with("'" + xml.dir + "/2020-01-02.xml'")) << loadedXml.errors[0];
}

// NTVD files are counted first and parsed later: the errors of both steps
// still come task by task, each task's in its dealing order.
TEST(SiteLoader, NtvdErrorsOfBothStepsComeInTaskAndDealingOrder) {
    DataDir data;
    const int32_t day = 1577836800;
    for (int d = 1; d <= 6; ++d)
        data.write("2020-01-0" + std::to_string(d) + ".ntvd", {vehicle(day + 86400 * (d - 1), 0, 0, 3.0f)});
    const auto spoil = [&](int d) {
        const std::string path = data.dir + "/2020-01-0" + std::to_string(d) + ".ntvd";
        ProgramTree::write(path, ProgramTree::read(path) + "7x\n");
    };
    spoil(4);
    spoil(5);
    std::vector<std::string> names = data.names();
    // Listed, gone before they are read.
    names.push_back("2020-01-00.ntvd");
    names.push_back("2020-01-07.ntvd");
    const auto loaded = load_vehicle_files(deal_vehicle_files(names, data.dir, true, 2), false);
    // Task 0 has the 7th, 5th, 3rd and 1st day; task 1 the 6th, 4th, 2nd and 0th.
    const std::string gone =
        ": (std::vector<std::string> TVX_FS::read_lines(const std::string&) const - the file was not loaded)";
    const std::string spoilt = "': (line 2: field 1 is '7' - 1 of 2 lines did not read - the file was not loaded)";
    EXPECT_EQ(loaded.errors, (std::vector<std::string>{"'" + data.dir + "/2020-01-07.ntvd'" + gone,
                                                       "'" + data.dir + "/2020-01-05.ntvd" + spoilt,
                                                       "'" + data.dir + "/2020-01-04.ntvd" + spoilt,
                                                       "'" + data.dir + "/2020-01-00.ntvd'" + gone}));
    std::vector<int32_t> days;
    for (const auto& v : loaded.vehicles) days.push_back((v.ts.sec() - day) / 86400 + 1);
    EXPECT_EQ(days, (std::vector<int32_t>{1, 2, 3, 6}));
}

// A file that grew or shrank between its count and its parse loads as it
// stands at the parse, next to files counted right and a change file.
TEST(SiteLoader, AFileChangedSinceItWasCountedLoadsAsItStands) {
    DataDir data;
    const int32_t day = 1577836800;
    std::vector<float> expected;
    for (int d = 1; d <= 4; ++d) {
        std::vector<TVX_Vehicle> vehicles;
        for (int i = 0; i < 5; ++i) {
            const auto tag = static_cast<float>(10 * d + i);
            vehicles.push_back(vehicle(day + 86400 * (d - 1) + i, 0, 0, tag));
            expected.push_back(d == 2 && i == 1 ? 99.0f : tag);
        }
        data.write("2020-01-0" + std::to_string(d) + ".ntvd", vehicles);
    }
    data.write("9000-00-01.ntvd", {vehicle(day + 86400 + 1, 0, 0, 99.0f)});
    const std::vector<std::string> names = {"9000-00-01.ntvd", "2020-01-04.ntvd", "2020-01-03.ntvd",
                                            "2020-01-02.ntvd", "2020-01-01.ntvd"};
    // As counted: the 2nd day before it grew by two, the 3rd before it shrank by two.
    const std::vector<std::size_t> counted = {1, 5, 7, 3, 5};
    for (const unsigned threads : {1u, 3u}) {
        SCOPED_TRACE(std::to_string(threads) + " threads");
        std::vector<Tolvex_D_Counted_File> files;
        for (std::size_t f = 0; f < names.size(); ++f) files.push_back({data.dir + "/" + names[f], f, counted[f], {}});
        std::vector<Tolvex_D_Counted_File*> pointers;
        for (auto& file : files) pointers.push_back(&file);
        EXPECT_EQ(tags(tolvex_d_read_in_place(pointers, threads)), expected);
        for (const auto& file : files) EXPECT_EQ(file.error, "") << file.path;
    }
}

// Files out of time order and keys held twice: the loader keeps, vehicle for
// vehicle, what the simple rules keep, with any number of tasks.  The rules:
// the files walked from the newest name, each in its own order, the first
// vehicle of a key kept.
namespace out_of_order {

// A file's name and its vehicles as (second past the first midnight,
// microsecond, lane).
struct Written {
    std::string name;
    std::vector<std::array<int32_t, 3>> vehicles;
};

void expect_the_rules_kept(std::vector<Written> files) {
    DataDir data;
    const int32_t day = 1577836800;  // 2020-01-01
    // The spacing tags each vehicle written; the rules fill the map.
    using Key = std::pair<int64_t, int32_t>;
    std::map<Key, float> expected;
    std::sort(files.begin(), files.end(), [](const Written& a, const Written& b) { return a.name > b.name; });
    float tag = 1;
    for (const Written& f : files) {
        std::vector<TVX_Vehicle> vehicles;
        for (const auto& [sec, usec, lane] : f.vehicles) {
            vehicles.push_back(vehicle(day + sec, usec, lane, tag));
            expected.try_emplace({int64_t{day + sec} * 1000 + usec / 1000, lane}, tag);
            ++tag;
        }
        data.write(f.name, vehicles);
    }
    const std::vector<std::pair<Key, float>> expectedInOrder(expected.begin(), expected.end());
    for (unsigned tasks = 1; tasks <= 5; ++tasks) {
        SCOPED_TRACE(std::to_string(tasks) + " tasks");
        const auto loaded = load_vehicle_files(deal_vehicle_files(data.names(), data.dir, true, tasks), false);
        ASSERT_TRUE(loaded.errors.empty()) << loaded.errors.front();
        std::vector<std::pair<Key, float>> got;
        for (const auto& v : loaded.vehicles) got.push_back({{v.ts.msec_key(), v.lane}, v.spacings.at(0)});
        EXPECT_EQ(got, expectedInOrder);
    }
}

std::string day_name(int d) { return "2020-01-0" + std::to_string(d + 1) + ".ntvd"; }

// Day files with late vehicles appended, one shuffled, a key twice in a
// file, keys of the day before and of the next, a file of one vehicle; and
// two change files in no order holding keys of every day, one key in both.
TEST(SiteLoader, FilesOutOfOrderKeepWhatTheFirstOfEachKeyInDealingOrderKeeps) {
    std::mt19937 rng(11);
    std::vector<Written> files;
    for (int d = 0; d < 6; ++d) {
        Written f{day_name(d), {}};
        const int32_t midnight = 86400 * d;
        if (d == 3) {
            f.vehicles.push_back({midnight + 600 + 60 * 7, 0, 1});
        } else {
            for (int i = 0; i < 60; ++i) f.vehicles.push_back({midnight + 600 + 60 * i, 250 * (i % 4), i % 2});
            // Every seventh vehicle late, appended at the end.
            std::stable_partition(f.vehicles.begin(), f.vehicles.end(),
                                  [&](const auto& v) { return (v[0] - midnight - 600) / 60 % 7 != 3; });
            if (d == 1) std::shuffle(f.vehicles.begin(), f.vehicles.end(), rng);
            // The key of vehicle 10 again, earlier within its millisecond.
            f.vehicles.push_back({midnight + 600 + 60 * 10, d % 2 == 0 ? 400 : 0, 0});
            // Keys of vehicle 20 of the day before and 21 of the next day.
            f.vehicles.push_back({midnight - 86400 + 600 + 60 * 20, 0, 0});
            f.vehicles.push_back({midnight + 86400 + 600 + 60 * 21, 0, 1});
        }
        files.push_back(std::move(f));
    }
    for (const int c : {1, 2}) {
        Written f{"9000-00-0" + std::to_string(c) + ".ntvd", {}};
        for (int k = 0; k < 12; ++k) {
            // Mostly a day's key, now and then a key of its own.
            const int i = 5 * c + k;
            f.vehicles.push_back({86400 * (k % 6) + 600 + 60 * i, 0, k % 3 == 0 ? 1 - i % 2 : i % 2});
        }
        f.vehicles.push_back({86400 * 2 + 600 + 60 * 30, 0, 0});
        std::shuffle(f.vehicles.begin(), f.vehicles.end(), rng);
        f.vehicles.push_back(f.vehicles.front());
        files.push_back(std::move(f));
    }
    expect_the_rules_kept(files);
}

// One vehicle a file, the days' keys held by other days' files too.
TEST(SiteLoader, OneVehicleAFileKeepsWhatTheFirstOfEachKeyInDealingOrderKeeps) {
    std::vector<Written> files;
    for (int d = 0; d < 9; ++d) files.push_back({day_name(d), {{86400 * (d % 4) + 600, 10 * d, d % 2}}});
    expect_the_rules_kept(files);
}

}  // namespace out_of_order

TEST(SiteLoader, ErrorsOfAnyKindAreOneLineEachAndEndNoTask) {
    // Files named by their day; the reader throws for some of them.
    const auto reader = [](const std::string& path) -> std::vector<TVX_Vehicle> {
        if (path == "/d/2020-01-02.ntvd") throw std::invalid_argument("bad number");
        if (path == "/d/2020-01-03.ntvd") throw 42;
        if (path == "/d/2020-01-05.ntvd") throw std::runtime_error("");
        const int day = std::stoi(path.substr(11, 2));
        return {vehicle(1577836800 + 86400 * (day - 1), 0, 0, 3.0f)};
    };
    const std::vector<std::string> names = {"2020-01-01.ntvd", "2020-01-02.ntvd", "2020-01-03.ntvd",
                                            "2020-01-04.ntvd", "2020-01-05.ntvd", "2020-01-06.ntvd"};
    for (unsigned tasks : {1u, 2u, 4u}) {
        SCOPED_TRACE(tasks);
        const auto loaded = load_vehicle_files(deal_vehicle_files(names, "/d", true, tasks), false, reader);
        EXPECT_EQ(loaded.vehicles.size(), 3u);
        std::vector<std::string> errors = loaded.errors;
        EXPECT_EQ(errors.size(), 3u);
        std::sort(errors.begin(), errors.end());
        EXPECT_EQ(errors, (std::vector<std::string>{"'/d/2020-01-02.ntvd': (bad number - the file was not loaded)",
                                                    "'/d/2020-01-03.ntvd': (the file was not loaded)",
                                                    "'/d/2020-01-05.ntvd': (the file was not loaded)"}));
    }
    // In task order: task 0 read the 6th, 4th and 2nd day; task 1 the 5th, 3rd and 1st.
    EXPECT_EQ(load_vehicle_files(deal_vehicle_files(names, "/d", true, 2), false, reader).errors,
              (std::vector<std::string>{"'/d/2020-01-02.ntvd': (bad number - the file was not loaded)",
                                        "'/d/2020-01-05.ntvd': (the file was not loaded)",
                                        "'/d/2020-01-03.ntvd': (the file was not loaded)"}));
}

TEST(SiteLoader, TasksDefaultToTheProcessors) {
    EXPECT_GE(loader_tasks(), 1u);
    set_loader_tasks(3);
    EXPECT_EQ(loader_tasks(), 3u);
    set_loader_tasks(0);
    EXPECT_GE(loader_tasks(), 1u);
}

// The merge alone, on files made in memory.
namespace merge {


// A vehicle by its time in milliseconds past a midnight, a few microseconds
// more, its lane and the tag that names it (its one spacing).
struct Veh {
    int64_t ms;
    int32_t usec;
    int32_t lane;
    float tag;
};

struct File {
    std::size_t rank;
    std::vector<Veh> vehicles;
};

constexpr int32_t kMidnight = 1577836800;

TVX_Vehicle make(const Veh& v) {
    return tolvex_d_test::test_vehicle(kMidnight + static_cast<int32_t>(v.ms / 1000),
                                       static_cast<int32_t>(v.ms % 1000) * 1000 + v.usec, v.lane, {v.tag});
}

std::vector<Tolvex_D_File_Read> read(const std::vector<File>& files) {
    std::vector<Tolvex_D_File_Read> out;
    for (const File& f : files) {
        std::vector<TVX_Vehicle> vehicles;
        for (const Veh& v : f.vehicles) vehicles.push_back(make(v));
        out.emplace_back(f.rank, std::move(vehicles));
    }
    return out;
}

struct Case {
    std::string name;
    std::vector<File> files;  // in the order the tasks hand them over
    std::vector<float> kept;  // tags, in key order
};

const std::vector<Case> kCases = {
    {"no files", {}, {}},
    {"only empty files", {{0, {}}, {1, {}}, {2, {}}}, {}},
    {"empty files among others", {{2, {}}, {0, {{5, 0, 0, 1}}}, {1, {}}}, {1}},
    {"one vehicle", {{0, {{7, 0, 1, 1}}}}, {1}},
    {"the earlier-dealt file wins whatever order the tasks give them in",
     {{1, {{1, 0, 0, 10}, {2, 0, 0, 11}}}, {3, {{2, 0, 0, 30}, {3, 0, 0, 31}}}, {0, {{2, 0, 0, 0}, {4, 0, 0, 1}}},
      {2, {{1, 0, 0, 20}, {3, 0, 0, 21}, {4, 0, 0, 22}}}},
     {10, 0, 21, 1}},
    {"one key in every file", {{4, {{9, 0, 0, 4}}}, {2, {{9, 1, 0, 2}}}, {3, {{9, 2, 0, 3}}}, {0, {{9, 3, 0, 0}}}}, {0}},
    {"twice in a file below a millisecond: the first of the file",
     {{0, {{1, 100, 0, 1}, {1, 900, 0, 2}, {2, 0, 0, 3}}}},
     {1, 3}},
    {"twice in an unsorted file: the first of the file",
     {{0, {{3, 0, 0, 1}, {1, 0, 0, 2}, {3, 500, 0, 3}, {1, 0, 0, 4}, {2, 0, 0, 5}}}},
     {2, 5, 1}},
    {"an unsorted file under a sorted one of a later rank",
     {{1, {{1, 0, 0, 10}, {2, 0, 0, 11}, {3, 0, 0, 12}}}, {0, {{3, 0, 0, 1}, {2, 0, 1, 2}, {2, 0, 0, 3}}}},
     {10, 3, 2, 1}},
    {"lanes of one time in lane order", {{0, {{5, 0, 1, 1}, {5, 0, 0, 2}, {5, 0, 2, 3}}}}, {2, 1, 3}},
    {"days apart, newest dealt first",
     {{0, {{86400000 * 2, 0, 0, 3}}}, {1, {{86400000, 0, 0, 2}, {86400001, 0, 0, 2.5f}}}, {2, {{0, 0, 0, 1}}}},
     {1, 2, 2.5f, 3}},
    {"a change file replacing vehicles of its days",
     {{0, {{2, 0, 0, 1}, {86400005, 0, 1, 2}}}, {1, {{86400000, 0, 0, 20}, {86400005, 0, 1, 21}}},
      {2, {{1, 0, 0, 30}, {2, 0, 0, 31}, {3, 0, 0, 32}}}},
     {30, 1, 32, 20, 2}},
    {"a change file adding a vehicle between others",
     {{0, {{2, 0, 0, 1}, {2, 0, 1, 2}}}, {1, {{1, 0, 0, 10}, {2, 0, 0, 11}, {3, 0, 0, 12}}}},
     {10, 1, 2, 12}},
};

// The files' vehicles in one storage as the loader lays them out (the
// highest rank first), or in the order given; `junk` vehicles no file owns
// (those of a file that failed half-way) before each file.
struct Placed {
    std::vector<TVX_Vehicle> storage;
    std::vector<Tolvex_D_File_Read> files;
};

Placed place(std::vector<File> files, bool byRank, std::size_t junk) {
    if (byRank)
        std::sort(files.begin(), files.end(), [](const File& a, const File& b) { return a.rank > b.rank; });
    Placed out;
    std::vector<std::size_t> at;
    for (const File& f : files) {
        for (std::size_t j = 0; j < junk; ++j) out.storage.push_back(make({0, 0, 0, -1}));
        at.push_back(out.storage.size());
        for (const Veh& v : f.vehicles) out.storage.push_back(make(v));
    }
    for (std::size_t f = 0; f < files.size(); ++f)
        out.files.emplace_back(files[f].rank, out.storage.data(), at[f], files[f].vehicles.size());
    return out;
}

std::vector<float> merged_in_place(const std::vector<File>& files, bool byRank, std::size_t junk, unsigned threads) {
    Placed placed = place(files, byRank, junk);
    return tags(tolvex_d_merge_placed(std::move(placed.storage), std::move(placed.files), threads));
}

TEST(LoadMerge, EachKeyOnceFromTheLowestRankInKeyOrderOnAnyNumberOfThreads) {
    for (const Case& c : kCases) {
        for (const unsigned threads : {1u, 2u, 3u, 8u, 17u}) {
            SCOPED_TRACE(c.name + ", " + std::to_string(threads) + " threads");
            EXPECT_EQ(tags(tolvex_d_merge_files(read(c.files), threads)), c.kept);
            // Vehicles placed already: moved within their storage where they
            // can be, placed anew where not; the same vehicles either way.
            for (const bool byRank : {true, false})
                for (const std::size_t junk : {0u, 2u}) {
                    SCOPED_TRACE(std::string(byRank ? "laid out by rank" : "in the given order") + ", junk " +
                                 std::to_string(junk));
                    EXPECT_EQ(merged_in_place(c.files, byRank, junk, threads), c.kept);
                }
        }
    }
}

// A vector of its own among placed files (one that grew after it was
// counted) and one that keeps nothing.
TEST(LoadMerge, PlacedFilesWithAFileOfItsOwn) {
    Placed placed = place({{2, {{1, 0, 0, 20}, {3, 0, 0, 21}}}, {1, {{2, 0, 0, 10}}}}, true, 1);
    placed.files.emplace_back(0, std::vector<TVX_Vehicle>{make({3, 0, 0, 1}), make({4, 0, 0, 2})});
    placed.files.emplace_back(3, placed.storage.data(), 0, 0);
    EXPECT_EQ(tags(tolvex_d_merge_placed(std::move(placed.storage), std::move(placed.files), 4)),
              (std::vector<float>{20, 10, 1, 2}));
}

// Many files sharing keys in every way, each in an order of its own, merged
// over as many ranges as the threads make, against a map filled file by file
// in rank order.
TEST(LoadMerge, OverlappingShuffledFilesMatchAMapFilledInRankOrder) {
    std::mt19937 rng(5);
    std::vector<File> files(12);
    for (std::size_t f = 0; f < files.size(); ++f) {
        files[f].rank = (f * 7) % files.size();
        const int count = f == 5 ? 0 : 50 + static_cast<int>(rng() % 400);
        for (int i = 0; i < count; ++i) {
            // Few distinct keys: most of them in several files, some twice in one.
            const auto ms = static_cast<int64_t>(rng() % 900) * (f % 3 == 0 ? 1 : 1000);
            files[f].vehicles.push_back(
                {ms, static_cast<int32_t>(rng() % 1000), static_cast<int32_t>(rng() % 3),
                 static_cast<float>(1000 * f + static_cast<std::size_t>(i))});
        }
        if (f % 2 == 0)
            std::sort(files[f].vehicles.begin(), files[f].vehicles.end(),
                      [](const Veh& a, const Veh& b) { return std::pair(a.ms, a.lane) < std::pair(b.ms, b.lane); });
    }
    std::vector<const File*> byRank;
    for (const File& f : files) byRank.push_back(&f);
    std::sort(byRank.begin(), byRank.end(), [](const File* a, const File* b) { return a->rank < b->rank; });
    std::map<std::pair<int64_t, int32_t>, float> expected;
    for (const File* f : byRank)
        for (const Veh& v : f->vehicles) expected.try_emplace({v.ms, v.lane}, v.tag);
    std::vector<float> expectedTags;
    for (const auto& [key, tag] : expected) expectedTags.push_back(tag);
    ASSERT_GT(expected.size(), 1000u);

    for (const unsigned threads : {1u, 2u, 4u, 7u, 16u, 64u}) {
        SCOPED_TRACE(std::to_string(threads) + " threads");
        const auto merged = tolvex_d_merge_files(read(files), threads);
        EXPECT_EQ(tags(merged), expectedTags);
        EXPECT_TRUE(std::is_sorted(merged.begin(), merged.end()));
        EXPECT_EQ(merged_in_place(files, true, 1, threads), expectedTags);
    }
}

// Day files laid out as the loader lays them out, each out of time order
// (late vehicles appended, one shuffled, a key twice) or in it: merged
// within their storage, none moved into storage of its own.
TEST(LoadMerge, DayFilesOutOfOrderAreMergedWithinTheirStorage) {
    std::mt19937 rng(3);
    std::vector<File> days;
    std::map<std::pair<int64_t, int32_t>, float> expected;
    for (std::size_t d = 0; d < 6; ++d) {
        File f{5 - d, {}};  // the newest day dealt first
        const auto midnight = static_cast<int64_t>(86400000 * d);
        for (int i = 0; i < 40; ++i)
            f.vehicles.push_back({midnight + 1000 * i, 0, i % 2, static_cast<float>(100 * d + static_cast<std::size_t>(i))});
        if (d % 3 == 1) std::rotate(f.vehicles.begin(), f.vehicles.begin() + 5, f.vehicles.end());
        if (d == 2) std::shuffle(f.vehicles.begin(), f.vehicles.end(), rng);
        if (d == 4) f.vehicles.push_back({midnight + 1000 * 7, 300, 1, -1});
        for (const Veh& v : f.vehicles) expected.try_emplace({v.ms, v.lane}, v.tag);
        days.push_back(f);
    }
    std::vector<float> expectedTags;
    for (const auto& [key, tag] : expected) expectedTags.push_back(tag);
    for (const unsigned threads : {1u, 4u}) {
        Placed placed = place(days, true, 0);
        const TVX_Vehicle* storage = placed.storage.data();
        const auto merged = tolvex_d_merge_placed(std::move(placed.storage), std::move(placed.files), threads);
        EXPECT_EQ(tags(merged), expectedTags) << threads << " threads";
        EXPECT_EQ(merged.data(), storage) << threads << " threads";
    }
}

TEST(LoadMerge, SplittersAreAscendingAndShareTheKeysOut) {
    const auto keysOf = [](const std::vector<Tolvex_D_File_Read>& files) {
        std::vector<Tolvex_D_File_Read::Key> all;
        for (const auto& f : files) all.insert(all.end(), f.keys.begin(), f.keys.end());
        std::sort(all.begin(), all.end());
        return all;
    };
    // A hundred days of 500 vehicles in files of unequal sizes: 8 parts of
    // about an eighth each.
    std::vector<File> days;
    for (std::size_t d = 0; d < 100; ++d) {
        File f{d, {}};
        for (int i = 0; i < (d % 3 == 0 ? 1000 : 250); ++i)
            f.vehicles.push_back({static_cast<int64_t>(86400000 * d + 100 * static_cast<std::size_t>(i)), 0, 0, 0});
        days.push_back(f);
    }
    const auto files = read(days);
    const auto all = keysOf(files);
    const auto splitters = tolvex_d_splitters(files, 8);
    ASSERT_EQ(splitters.size(), 7u);
    std::size_t from = 0;
    for (std::size_t p = 0; p <= splitters.size(); ++p) {
        const std::size_t to = p < splitters.size()
                                   ? static_cast<std::size_t>(std::lower_bound(all.begin(), all.end(), splitters[p]) -
                                                              all.begin())
                                   : all.size();
        EXPECT_GT(to - from, all.size() / 8 * 3 / 4) << "part " << p;
        EXPECT_LT(to - from, all.size() / 8 * 5 / 4) << "part " << p;
        from = to;
    }

    // Few keys, many parts: each key at most once, ascending, never the first.
    const auto few = read({{0, {{3, 0, 0, 0}, {1, 0, 0, 0}}}, {1, {{2, 0, 0, 0}}}});
    const auto fewSplitters = tolvex_d_splitters(few, 32);
    EXPECT_LE(fewSplitters.size(), 2u);
    EXPECT_TRUE(std::adjacent_find(fewSplitters.begin(), fewSplitters.end(), std::greater_equal<>()) ==
                fewSplitters.end());
    for (const auto& s : fewSplitters) EXPECT_LT(keysOf(few).front(), s);
    // One key everywhere, one part, or nothing: no splitter.
    EXPECT_TRUE(tolvex_d_splitters(read({{0, {{3, 0, 0, 0}}}, {1, {{3, 5, 0, 0}}}}), 8).empty());
    EXPECT_TRUE(tolvex_d_splitters(files, 1).empty());
    EXPECT_TRUE(tolvex_d_splitters(read({{0, {}}}), 8).empty());
}

TEST(LoadMerge, AThreadsFailureIsThrownOnceAllHaveEnded) {
    std::atomic<int> ran{0};
    std::atomic<int> ended{0};
    EXPECT_THROW(tolvex_d_run_threads(4,
                                      [&] {
                                          if (ran.fetch_add(1) == 1) throw std::runtime_error("no memory");
                                          ended.fetch_add(1);
                                      }),
                 std::runtime_error);
    EXPECT_EQ(ran.load(), 4);
    EXPECT_EQ(ended.load(), 3);
    // The calling thread waits through the given wait while they run.
    int asked = 0;
    tolvex_d_run_threads(2, [] {}, [&](const std::function<bool()>& running) {
        while (running()) ++asked;
        ++asked;
    });
    EXPECT_GE(asked, 1);
}

}  // namespace merge

}  // namespace

}  // namespace tolvex_d_loader_test

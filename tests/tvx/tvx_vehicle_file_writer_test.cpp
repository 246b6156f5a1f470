// The vehicle file written straight from the vehicles: the bytes of files
// written by hand, and the bytes the record object's road through the file
// store gives for the same vehicles, over rounds, blocks and threads.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <limits>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "test_files.h"
#include "tvx/events/tvx_ntvd.h"
#include "tvx/events/tvx_vehicle_file_writer.h"
#include "tvx/store/tvx_fs.h"
#include "vehicle_file_fixtures.h"

namespace tvx_vehicle_file_writer_test {

namespace {

// A plain vehicle: no trace, no strips, no event time of its own beyond the
// offset, every optional XML element left out.
TVX_Vehicle plain_vehicle()
{
    TVX_Vehicle v;
    v.ts = at("2010-05-06-12-31-00-500");
    v.event_ts = encrypt_timestamp(at("2010-05-06-12-30-58-250"));
    v.site = "A1";
    v.lane = 0;
    v.v = 12.5f;
    v.subclass = 11;
    v.axle_groups = "11";
    v.axles = {TVX_Axle(10, 0), TVX_Axle(12.25f, 0)};
    v.spacings = {2.6f};
    v.T = 8;
    return v;
}

// file_vehicle() then plain_vehicle(), as the program writes them, by hand.
const std::string hand_ntvd =
    "2010-05-06-12-30-45-123\t05.120\tA1\t0,3\t00c00200\t2\t22.5\t3\t61\t12\t184.5\t51\t72\t61.5\t2.8\t2.4\t0.4"
    "\t12.5\t1\t0.9\t2\t1.5\t2.5\n"
    "2010-05-06-12-31-00-500\t02.250\tA1\t\t00000000\t1\t12.5\t2\t11\t11\t22.25\t10\t12.25\t2.6\t2.6\t8\t1\t0\t0\n";

const std::string hand_xml =
    "<?xml version=\"1.0\" ?>\n<tvd version=\"1\">\n  <site>\n    <name>A1</name>\n    <vehicles>\n"
    "      <vehicle><wim><ts>2010-05-06-12-30-45-123</ts><ets>2010-05-06-12-30-40-003</ets><trace>0,3</trace>"
    "<flags>00C00200</flags><lane>2</lane><v>22.5</v><naxles>3</naxles><cls>61</cls><cat>3</cat><axgrps>12</axgrps>"
    "<gvw>184.5</gvw><acws><w>51</w><w>72</w><w>61.5</w></acws><whlbse>2.8</whlbse><ads><d>2.4</d><d>0.4</d></ads>"
    "<T>12.5</T><rcs>0.9</rcs><nstrps>2</nstrps><sss><s>1.5</s><s>2.5</s></sss><axconfig>1-1</axconfig>"
    "<prepend>0.5</prepend><append>1</append><abws><w>50</w><w>70</w><w>60</w></abws>"
    "<temps><T>1</T><T>2</T><T>3</T><T>4</T><T>5</T><T>6</T></temps><Tidx>2</Tidx>"
    "<aol><axgrp><list>1+2</list><max>180</max><over>12.5</over></axgrp></aol><vol><max>400</max><over>13</over></vol>"
    "<opmodule>kmweigh</opmodule><opapp>D</opapp><acf>1.01</acf><tzbias>-3600</tzbias><daf>1.1</daf></wim></vehicle>\n"
    "      <vehicle><wim><ts>2010-05-06-12-31-00-500</ts><ets>2010-05-06-12-30-58-250</ets><trace></trace>"
    "<flags>00000000</flags><lane>1</lane><v>12.5</v><naxles>2</naxles><cls>11</cls><cat>6</cat><axgrps>11</axgrps>"
    "<gvw>22.25</gvw><acws><w>10</w><w>12.25</w></acws><whlbse>2.6</whlbse><ads><d>2.6</d></ads><T>8</T><rcs>0</rcs>"
    "<nstrps>0</nstrps><sss></sss><axconfig></axconfig><prepend>0</prepend><append>0</append>"
    "<abws><w>0</w><w>0</w></abws><temps><T>-273</T><T>-273</T><T>-273</T><T>-273</T><T>-273</T><T>-273</T></temps>"
    "<Tidx>0</Tidx><opmodule></opmodule><opapp>D</opapp></wim></vehicle>\n"
    "    </vehicles>\n  </site>\n</tvd>";

std::vector<const TVX_Vehicle*> pointers(const std::vector<TVX_Vehicle>& vehicles)
{
    std::vector<const TVX_Vehicle*> out;
    for (const TVX_Vehicle& v : vehicles)
        out.push_back(&v);
    return out;
}

Vehicle_File_Options form(bool xml, unsigned threads = 1)
{
    Vehicle_File_Options options;
    options.xml = xml;
    options.threads = threads;
    return options;
}

// The file as the record object's road through the file store writes it.
void write_through_record(const TVX_FS& fs, const std::string& path, const std::vector<TVX_Vehicle>& vehicles,
                          bool xml)
{
    TVX_NTVD ntvd;
    for (const TVX_Vehicle& v : vehicles)
        ntvd.add(v);
    if (xml)
        fs.insert_xml_lines(path, TVX_NTVD::xml_header(vehicles.front().site), ntvd.xml_lines("D"),
                            TVX_NTVD::xml_footer(), true);
    else
        fs.write_packed_object(path, ntvd, false);
}

std::vector<std::string> names_in(const std::string& dir)
{
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir))
        names.push_back(entry.path().filename().string());
    return names;
}

}  // namespace

TEST(VehicleFileWriter, WritesTheHandWrittenFilesAndNothingForNoVehicles)
{
    Temp_Dir tmp;
    const TVX_FS fs(true);
    const std::vector<TVX_Vehicle> vehicles = {file_vehicle(), plain_vehicle()};
    for (const bool xml : {false, true}) {
        for (const unsigned threads : {1u, 4u}) {
            SCOPED_TRACE(std::string(xml ? "xml" : "ntvd") + " threads " + std::to_string(threads));
            const std::string path = tmp / (xml ? "hand.xml" : "hand.ntvd");
            // What the file held before goes whole, however much longer.
            put_file(path, std::string(100000, 'x'));
            stream_vehicle_file(fs, path, pointers(vehicles), form(xml, threads));
            EXPECT_EQ(file_bytes(path), xml ? hand_xml : hand_ntvd);
        }
    }
    stream_vehicle_file(fs, tmp / "none.ntvd", {}, form(false));
    stream_vehicle_file(fs, tmp / "none.xml", {}, form(true));
    EXPECT_FALSE(std::filesystem::exists(tmp / "none.ntvd"));
    EXPECT_FALSE(std::filesystem::exists(tmp / "none.xml"));

    // The store's relative form: below the data root and site, a timestamped
    // name moved to its day file or into date directories.
    const struct {
        const char* path;
        const char* stored;
    } relative_paths[] = {
        {"out/2010-05-06-12-31-00-500.ntvd", "s1/out/2010-05-06.ntvd"},
        {"out/2010-05-06-12-31-00.ntvd", "s1/out/2010-05-06-hh-mm-ss/2010-05-06-12-mm-ss/2010-05-06-12-31-00.ntvd"},
        {"out/2010-05-06-12-31-00-500.xml", "s1/out/2010-05-06.xml"},
        {"out/2010-05-06-12-31-00.xml", "s1/out/2010-05-06-hh-mm-ss/2010-05-06-12-mm-ss/2010-05-06-12-31-00.xml"},
    };
    TVX_FS::set_data_root(tmp.path());
    TVX_FS::set_site("s1");
    const TVX_FS relative(false);
    for (const auto& [path, stored] : relative_paths) {
        SCOPED_TRACE(path);
        const bool xml = std::string(path).ends_with(".xml");
        stream_vehicle_file(relative, path, pointers(vehicles), form(xml, 2));
        EXPECT_EQ(file_bytes(tmp / stored), xml ? hand_xml : hand_ntvd);
        EXPECT_FALSE(std::filesystem::exists(tmp / ("s1/" + std::string(path))));
    }
}

// Random vehicles over several rounds, a last round and block of fewer
// vehicles, one thread and several: the bytes of the record object's road.
TEST(VehicleFileWriter, WritesTheRecordObjectsBytesOverRoundsAndThreads)
{
    std::mt19937 rng(2026);
    std::vector<TVX_Vehicle> vehicles;
    // One thread makes more rounds than it keeps texts for: they are made anew.
    const std::size_t count = 5 * 8 * vehicle_file_block + 3 * vehicle_file_block + 77;
    for (unsigned i = 0; i < count; ++i)
        vehicles.push_back(random_vehicle(rng, i, "AZaz09_-. &<>#"));
    vehicles.front().site = "Bridge A";  // the XML header needs a site
    Temp_Dir tmp;
    const TVX_FS fs(true);
    for (const bool xml : {false, true}) {
        const std::string expected_path = tmp / (xml ? "record.xml" : "record.ntvd");
        write_through_record(fs, expected_path, vehicles, xml);
        const std::string expected = file_bytes(expected_path);
        for (const unsigned threads : {1u, 2u, 5u}) {
            SCOPED_TRACE(std::string(xml ? "xml" : "ntvd") + " threads " + std::to_string(threads));
            const std::string path = tmp / (xml ? "streamed.xml" : "streamed.ntvd");
            std::vector<std::size_t> progress;
            Vehicle_File_Options options = form(xml, threads);
            options.progress = [&progress](std::size_t written) { progress.push_back(written); };
            stream_vehicle_file(fs, path, pointers(vehicles), options);
            EXPECT_TRUE(file_bytes(path) == expected) << "the streamed file differs";
            // One report a round, rising to every vehicle.
            const std::size_t round = vehicle_file_block * vehicle_file_blocks_per_thread(xml) * threads;
            EXPECT_EQ(progress.size(), (count + round - 1) / round);
            EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));
            EXPECT_EQ(progress.empty() ? 0 : progress.back(), count);
        }
    }
}

// A vehicle no line can carry, found rounds into the file, or an XML file
// whose first vehicle has no site: the call throws as the record object's
// writers do and the file keeps its old bytes, with no scrap beside it.
TEST(VehicleFileWriter, AVehicleNoLineCanCarryLeavesTheOldFile)
{
    std::mt19937 rng(7);
    std::vector<TVX_Vehicle> vehicles;
    // One thread's rounds are a few blocks: a later round is found wrong
    // while the first is being written.
    for (unsigned i = 0; i < 10 * vehicle_file_block; ++i)
        vehicles.push_back(random_vehicle(rng, i, "AZaz09"));
    vehicles.front().site = "A1";
    Temp_Dir tmp;
    const TVX_FS fs(true);
    struct Case {
        const char* what;
        std::function<void(std::vector<TVX_Vehicle>&)> spoil;
        bool xml;
    };
    const std::vector<Case> cases = {
        {"spacings", [](auto& v) { v[9 * vehicle_file_block + 3].spacings.push_back(1); }, false},
        {"tab in site", [](auto& v) { v.back().site = "A\t1"; }, false},
        {"not finite", [](auto& v) { v[4 * vehicle_file_block].T = std::numeric_limits<float>::infinity(); }, true},
        {"no site", [](auto& v) { v.front().site.clear(); }, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<TVX_Vehicle> spoilt = vehicles;
        c.spoil(spoilt);
        const std::string path = tmp / (c.xml ? "old.xml" : "old.ntvd");
        put_file(path, "old bytes\n");
        TVX_NTVD record;
        for (const TVX_Vehicle& v : spoilt)
            record.add(v);
        const auto record_lines = [&] {
            if (c.xml)
                (void)TVX_NTVD::xml_header(spoilt.front().site), (void)record.xml_lines("D");
            else
                (void)record.object_lines();
        };
        EXPECT_THROW(record_lines(), std::invalid_argument);
        for (const unsigned threads : {1u, 3u}) {
            EXPECT_THROW(stream_vehicle_file(fs, path, pointers(spoilt), form(c.xml, threads)), std::invalid_argument);
            EXPECT_EQ(file_bytes(path), "old bytes\n");
            EXPECT_EQ(names_in(tmp.path()).size(), 1u);
        }
        std::filesystem::remove(path);
    }
}

}  // namespace tvx_vehicle_file_writer_test

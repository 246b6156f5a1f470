/*
 * Tests two lookups of the file store. find_nearest_photos picks the photo set whose timestamped
 * name lies closest to a wanted one within a tolerance, searching the translated hour directories
 * below the site and optionally keeping each directory listing in a caller-owned cache.
 * read_xml_frame checks the tvd/site/name/vehicles frame of a day file and hands each vehicle
 * element, the site name and the version to a callback. Each fixture builds its files in a fresh
 * temporary directory.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <set>

#include <tinyxml2.h>

#include "support/thrown.h"
#include "test_files.h"
#include "tvx/store/tvx_fs.h"

namespace tvx_fs_nearest_xml_test {

namespace {

class NearestPhotos : public ::testing::Test {
protected:
    // Data root and site are static settings, so they are set again before every test; photo paths
    // then resolve below tmp/sites/s1.
    void SetUp() override
    {
        TVX_FS::set_data_root(tmp / "sites");
        TVX_FS::set_site("s1");
    }
    // Puts an (empty) photo set at its translated place below cams/.
    void photo(const std::string& date, const std::string& hour, const std::string& name)
    {
        // A name such as 2015-03-02-08-05-07-900.vehiclephotos lands in
        // cams/2015-03-02-hh-mm-ss/2015-03-02-08-mm-ss/, the place translate() gives it.
        put_file(tmp / ("sites/s1/cams/" + date + "-hh-mm-ss/" + date + "-" + hour + "-mm-ss/" + name), "");
    }
    std::string hour_dir(const std::string& date, const std::string& hour)
    {
        return tmp / ("sites/s1/cams/" + date + "-hh-mm-ss/" + date + "-" + hour + "-mm-ss");
    }

    Temp_Dir tmp;
    const TVX_FS fs{false};
};

TEST_F(NearestPhotos, NearestWithinTheToleranceEarlierWinsTies)
{
    photo("2015-03-02", "08", "2015-03-02-08-05-07-900.vehiclephotos");
    photo("2015-03-02", "08", "2015-03-02-08-05-08-300.vehiclephotos");
    photo("2015-03-02", "08", "2015-03-02-08-05-07-000.jpg");
    photo("2015-03-02", "08", "not-a-time.vehiclephotos");  // skipped, not fatal
    // From 07-250, 07-900 is 650 ms away and 08-300 is 1050 ms, so 07-900 wins. The jpg, only 250
    // ms away, is never taken, and the name that is no time is passed over.
    EXPECT_EQ(fs.find_nearest_photos("cams/2015-03-02-08-05-07-250.vehiclephotos", 1, nullptr),
              "cams/2015-03-02-08-05-07-900.vehiclephotos");
    // From 09-400 the nearest set, 08-300, is 1100 ms away, beyond a tolerance of 1, so the answer
    // is empty.
    EXPECT_EQ(fs.find_nearest_photos("cams/2015-03-02-08-05-09-400.vehiclephotos", 1, nullptr), "");

    photo("2015-03-02", "08", "2015-03-02-08-05-10-000.vehiclephotos");
    photo("2015-03-02", "08", "2015-03-02-08-05-11-000.vehiclephotos");
    // 10-500 is 500 ms from both 10-000 and 11-000; the earlier one is returned.
    EXPECT_EQ(fs.find_nearest_photos("cams/2015-03-02-08-05-10-500.vehiclephotos", 1, nullptr),
              "cams/2015-03-02-08-05-10-000.vehiclephotos");
}

TEST_F(NearestPhotos, SearchesBothHoursNearAFullHour)
{
    photo("2015-03-02", "09", "2015-03-02-09-00-00-100.vehiclephotos");
    // The match is 300 ms later, in the next hour's directory, so both hours are searched this
    // close to 09:00.
    EXPECT_EQ(fs.find_nearest_photos("cams/2015-03-02-08-59-59-800.vehiclephotos", 1, nullptr),
              "cams/2015-03-02-09-00-00-100.vehiclephotos");
}

TEST_F(NearestPhotos, CacheListsEachDirectoryOnce)
{
    photo("2015-03-02", "08", "2015-03-02-08-05-07-900.vehiclephotos");
    Dirname_Filename_Stat_Pair_Map cache;
    const std::string wanted = "cams/2015-03-02-08-05-07-250.vehiclephotos";
    EXPECT_EQ(fs.find_nearest_photos(wanted, 1, &cache), "cams/2015-03-02-08-05-07-900.vehiclephotos");
    // The cache is keyed by hour directory; a lookup far from a full hour lists just one.
    EXPECT_EQ(cache.size(), 1u);

    // The directory is gone, but the cached listing answers.
    std::filesystem::remove_all(hour_dir("2015-03-02", "08"));
    EXPECT_EQ(fs.find_nearest_photos(wanted, 1, &cache), "cams/2015-03-02-08-05-07-900.vehiclephotos");

    // A directory missing at the first call stays empty for this cache.
    Dirname_Filename_Stat_Pair_Map fresh;
    // The hour directory does not exist yet, so this cache keeps an empty listing for it and still
    // answers empty after the file appears.
    EXPECT_EQ(fs.find_nearest_photos(wanted, 1, &fresh), "");
    photo("2015-03-02", "08", "2015-03-02-08-05-07-900.vehiclephotos");
    EXPECT_EQ(fs.find_nearest_photos(wanted, 1, &fresh), "");
    EXPECT_EQ(fs.find_nearest_photos(wanted, 1, nullptr), "cams/2015-03-02-08-05-07-900.vehiclephotos");
}

TEST_F(NearestPhotos, CacheListsBothHourDirectoriesOnceNearAFullHour)
{
    photo("2015-03-02", "08", "2015-03-02-08-59-59-500.vehiclephotos");
    photo("2015-03-02", "09", "2015-03-02-09-00-00-300.vehiclephotos");
    Dirname_Filename_Stat_Pair_Map cache;
    const std::string before = "cams/2015-03-02-08-59-59-600.vehiclephotos";
    const std::string after = "cams/2015-03-02-09-00-00-200.vehiclephotos";
    EXPECT_EQ(fs.find_nearest_photos(before, 1, &cache), "cams/2015-03-02-08-59-59-500.vehiclephotos");
    std::set<std::string> listed;
    for (const auto& entry : cache)
        listed.insert(entry.first);
    EXPECT_EQ(listed, (std::set<std::string>{"cams/2015-03-02-hh-mm-ss/2015-03-02-08-mm-ss",
                                             "cams/2015-03-02-hh-mm-ss/2015-03-02-09-mm-ss"}));

    // Neither hour directory is listed again: a set added now is not seen,
    // and the cached listings answer after both directories are gone.
    photo("2015-03-02", "09", "2015-03-02-09-00-00-190.vehiclephotos");
    EXPECT_EQ(fs.find_nearest_photos(after, 1, &cache), "cams/2015-03-02-09-00-00-300.vehiclephotos");
    std::filesystem::remove_all(tmp / "sites/s1/cams");
    EXPECT_EQ(fs.find_nearest_photos(after, 1, &cache), "cams/2015-03-02-09-00-00-300.vehiclephotos");
    EXPECT_EQ(fs.find_nearest_photos(before, 1, &cache), "cams/2015-03-02-08-59-59-500.vehiclephotos");
    EXPECT_EQ(cache.size(), 2u);
    // Without a cache the deleted directories are looked at afresh, so nothing is found.
    EXPECT_EQ(fs.find_nearest_photos(after, 1, nullptr), "");
}

class XmlFrame : public ::testing::Test {
protected:
    std::string write(const std::string& body)
    {
        const std::string p = tmp / "day.xml";
        put_file(p, body);
        return p;
    }
    std::vector<std::string> read(const std::string& p)
    {
        std::vector<std::string> seen;
        // Each callback records site name, numeric version and element name as one
        // "site/version/name" string.
        fs.read_xml_frame(p, [&](const tinyxml2::XMLElement& v, const std::string& site,
                                 const unsigned& version) {
            seen.push_back(site + "/" + std::to_string(version) + "/" + v.Name());
        });
        return seen;
    }

    Temp_Dir tmp;
    const TVX_FS fs{true};
};

TEST_F(XmlFrame, GoodFramesHandEveryVehicleOver)
{
    const std::string p = write(
        "<?xml version=\"1.0\"?>\n<tvd version=\"1\">\n<site>\n<name>Bridge A</name>\n<vehicles>\n"
        "<vehicle><wim/></vehicle>\n<vehicle><wim/></vehicle>\n</vehicles>\n</site>\n</tvd>\n");
    EXPECT_EQ(read(p), (std::vector<std::string>{"Bridge A/1/vehicle", "Bridge A/1/vehicle"}));
    // An empty vehicles element is a valid frame that calls back never, here with version 7.
    const std::string empty = write("<tvd version=\"7\"><site><name>S</name><vehicles/></site></tvd>");
    EXPECT_TRUE(read(empty).empty());
}

TEST_F(XmlFrame, BadFramesAreNotValid)
{
    // In order: wrong root name, no version, non-numeric version, empty site name, no vehicles,
    // vehicles outside site, text inside vehicles.
    const char* bodies[] = {
        "<tv version=\"1\"><site><name>S</name><vehicles/></site></tv>",
        "<tvd><site><name>S</name><vehicles/></site></tvd>",
        "<tvd version=\"x\"><site><name>S</name><vehicles/></site></tvd>",
        "<tvd version=\"1\"><site><name></name><vehicles/></site></tvd>",
        "<tvd version=\"1\"><site><name>S</name></site></tvd>",
        "<tvd version=\"1\"><name>S</name><vehicles/></tvd>",
        "<tvd version=\"1\"><site><name>S</name><vehicles>text</vehicles></site></tvd>",
    };
    for (const char* body : bodies) {
        const std::string p = write(body);
        EXPECT_EQ(thrown_text<file_error>([&] { read(p); }), p + " is not a valid Tolvex XML file")
            << body;
    }
    const std::string p = write("<tvd version=\"1\"><site><name>S</name><vehicles><v/></vehicles></site></tvd>");
    // An exception from the callback comes out as the same invalid-file error.
    EXPECT_EQ(thrown_text<file_error>([&] {
                  fs.read_xml_frame(p, [](const tinyxml2::XMLElement&, const std::string&,
                                          const unsigned&) { throw std::runtime_error("bad"); });
              }),
              p + " is not a valid Tolvex XML file");

    const std::string broken = write("<tvd version=\"1\"><site>");
    // A file that does not parse, like a missing one, gives the Cannot read error instead.
    EXPECT_EQ(thrown_text<file_error>([&] { read(broken); }), "Cannot read " + broken);
    EXPECT_EQ(thrown_text<file_error>([&] { read(tmp / "missing.xml"); }),
              "Cannot read " + tmp / "missing.xml");
}

}  // namespace

}  // namespace tvx_fs_nearest_xml_test

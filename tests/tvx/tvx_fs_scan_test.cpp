/*
 * Tests listing and loading in the file store. scan_dir adds one directory level to sorted file
 * and subdirectory lists, optionally replacing each zip file by its entries. scan_zipfile lists an
 * archive's entries with size and MS-DOS time read as local time, and turns every failure into one
 * error. read_objects loads one object, or every file of a directory whose name matches a pattern.
 * Helpers set modification times, switch the time zone for a scope and build archives with chosen
 * entry times.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <random>

#include <sys/stat.h>
#include <utime.h>
#include <zip.h>

#include "support/thrown.h"
#include "test_files.h"
#include "tvx/store/tvx_conf.h"
#include "tvx/store/tvx_fs.h"

namespace tvx_fs_scan_test {

namespace {

using Files = std::vector<Filename_Stat_Pair>;

void set_mtime(const std::string& path, time_t t)
{
    // Access and modification time both become t, which scan_dir reports as the second member of
    // the stat pair.
    const utimbuf times{t, t};
    ASSERT_EQ(utime(path.c_str(), &times), 0);
}

// Sets TZ for the life of the object.
class Zone {
public:
    explicit Zone(const char* tz)
    {
        // The old TZ, or its absence, is kept so the destructor restores exactly that; tzset makes
        // the change seen by mktime at once.
        const char* old = std::getenv("TZ");
        had_ = old != nullptr;
        saved_ = old ? old : "";
        setenv("TZ", tz, 1);
        tzset();
    }
    ~Zone()
    {
        if (had_)
            setenv("TZ", saved_.c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }

private:
    bool had_;
    std::string saved_;
};

// An archive written with libzip, with an entry whose MS-DOS time is set
// field by field: 2001-02-03 04:05:06.
void make_libzip_archive(const std::string& path, const std::vector<std::string>& names)
{
    int error = 0;
    zip_t* z = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    ASSERT_NE(z, nullptr);
    static const char data[] = "abc";
    for (const auto& name : names) {
        zip_source_t* src = zip_source_buffer(z, data, 3, 0);
        const zip_int64_t i = zip_file_add(z, name.c_str(), src, ZIP_FL_ENC_UTF_8);
        ASSERT_GE(i, 0);
        // Time packs hour<<11, minute<<5 and seconds halved: 04:05:06 gives 8192+160+3 = 8355. The
        // date packs years since 1980<<9, month<<5 and day: 2001-02-03 gives 10752+64+3 = 10819.
        const zip_uint16_t dos_time = (4 << 11) | (5 << 5) | (6 / 2);
        const zip_uint16_t dos_date = ((2001 - 1980) << 9) | (2 << 5) | 3;
        ASSERT_EQ(zip_file_set_dostime(z, static_cast<zip_uint64_t>(i), dos_time, dos_date, 0), 0);
    }
    ASSERT_EQ(zip_close(z), 0);
}

time_t local_mktime(int y, int mo, int d, int h, int mi, int s)
{
    struct tm t = {};
    t.tm_year = y - 1900;
    t.tm_mon = mo - 1;
    t.tm_mday = d;
    t.tm_hour = h;
    t.tm_min = mi;
    t.tm_sec = s;
    // With tm_isdst at -1, mktime itself decides whether summer time applies on that date.
    t.tm_isdst = -1;
    return mktime(&t);
}

TEST(ScanDir, SortedFilesAndSubdirectoriesOneLevel)
{
    Temp_Dir tmp;
    put_file(tmp / "b.txt", "0123456789");
    put_file(tmp / "a.txt", "");
    put_file(tmp / "B.txt", "x");
    put_file(tmp / "sub/deep.txt", "not listed");
    set_mtime(tmp / "b.txt", 1274103907);
    const TVX_FS fs(true);
    std::vector<std::string> subdirs;
    Files files;
    fs.scan_dir(tmp.path(), false, subdirs, files);
    EXPECT_EQ(subdirs, std::vector<std::string>{"sub"});
    ASSERT_EQ(files.size(), 3u);
    // Names sort by byte value, so B.txt (0x42) precedes a.txt and b.txt (0x61, 0x62).
    EXPECT_EQ(files[0].first, "B.txt");  // upper case first
    EXPECT_EQ(files[1].first, "a.txt");
    EXPECT_EQ(files[2], Filename_Stat_Pair("b.txt", {10, 1274103907}));

    // A second call adds the union, sorted again.
    fs.scan_dir(tmp / "sub", false, subdirs, files);
    // deep.txt sorts after b.txt, so the merged list ends with it.
    ASSERT_EQ(files.size(), 4u);
    EXPECT_EQ(files[3].first, "deep.txt");

    std::vector<std::string> none_dirs;
    Files none;
    // A missing directory is no error: both lists stay empty.
    fs.scan_dir(tmp / "missing", true, none_dirs, none);
    EXPECT_TRUE(none.empty());
    EXPECT_TRUE(none_dirs.empty());
}

// An entry whose status cannot be read: one that is gone by then (a dangling
// link behaves the same) is left out; any other failure is the listing error.
TEST(ScanDir, EntriesWithoutStatus)
{
    Temp_Dir tmp;
    put_file(tmp / "a.txt", "a");
    // A link to a target that does not exist has no status and is left out without an error.
    std::filesystem::create_symlink(tmp / "nowhere", tmp / "gone");
    const TVX_FS fs(true);
    std::vector<std::string> subdirs;
    Files files;
    fs.scan_dir(tmp.path(), false, subdirs, files);
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(files[0].first, "a.txt");

    // A link to itself makes stat fail with ELOOP rather than ENOENT, so the whole scan throws.
    std::filesystem::create_symlink("loop", tmp / "loop");  // stat fails with ELOOP
    EXPECT_EQ(thrown_text<file_error>([&] { fs.scan_dir(tmp.path(), false, subdirs, files); }),
              "TVX_FS::scan_dir(): Illegal character in file name");
}

TEST(ScanDir, ZipArchivesListedInPlace)
{
    Temp_Dir tmp;
    std::filesystem::copy_file(std::string(TVX_TEST_DATA_DIR) + "/scan/tool_made.zip",
                               tmp / "day.zip");
    put_file(tmp / "plain.txt", "p");
    const TVX_FS fs(true);
    std::vector<std::string> subdirs;
    Files with, without;
    fs.scan_dir(tmp.path(), true, subdirs, with);
    fs.scan_dir(tmp.path(), false, subdirs, without);
    std::vector<std::string> names;
    for (const auto& f : with)
        names.push_back(f.first);
    // With archives expanded, day.zip gives way to its entry names, the directory entry folder/
    // included, sorted together with plain.txt.
    EXPECT_EQ(names, (std::vector<std::string>{"a.txt", "folder/", "folder/b.bin", "plain.txt"}));
    ASSERT_EQ(without.size(), 2u);
    EXPECT_EQ(without[0].first, "day.zip");
}

// The entry time is the MS-DOS date and time read as local time.
TEST(ScanZipfile, DosTimesReadAsLocalTime)
{
    Temp_Dir tmp;
    make_libzip_archive(tmp / "lib.zip", {"z.txt", "../escape.txt", "/abs.txt"});
    const TVX_FS fs(true);
    for (const char* tz : {"UTC0", "CET-1CEST,M3.5.0,M10.5.0/3"}) {
        Zone zone(tz);
        const Files tool = fs.scan_zipfile(std::string(TVX_TEST_DATA_DIR) + "/scan/tool_made.zip");
        ASSERT_EQ(tool.size(), 3u);
        EXPECT_EQ(tool[0], Filename_Stat_Pair("a.txt", {6, static_cast<int32_t>(
                                                               local_mktime(2010, 5, 17, 13, 45, 8))}));
        EXPECT_EQ(tool[2].second.first, 10);

        const Files lib = fs.scan_zipfile(tmp / "lib.zip");
        // Entries sort by bytes: ../escape.txt ('.' is 0x2E), then /abs.txt ('/' is 0x2F), then
        // z.txt.
        ASSERT_EQ(lib.size(), 3u);  // odd names are listed, never followed
        EXPECT_EQ(lib[0].first, "../escape.txt");
        EXPECT_EQ(lib[1].first, "/abs.txt");
        for (const auto& e : lib)
            EXPECT_EQ(e.second.second, local_mktime(2001, 2, 3, 4, 5, 6)) << tz;
    }
    // Spelled out for the two zones: UTC and summer time (UTC+2).
    {
        Zone zone("UTC0");
        EXPECT_EQ(fs.scan_zipfile(tmp / "lib.zip")[0].second.second, 981173106);
    }
    {
        Zone zone("CET-1CEST,M3.5.0,M10.5.0/3");
        // In May this zone is on summer time, UTC+2, so local 13:45:08 is 7200 seconds before
        // 13:45:08 UTC.
        EXPECT_EQ(fs.scan_zipfile(std::string(TVX_TEST_DATA_DIR) + "/scan/tool_made.zip")[0]
                      .second.second,
                  1274103908 - 7200);
    }
}

// The zip tool also stores an extended timestamp (13:45:07 UTC) beside the
// MS-DOS time, which it rounds up to 13:45:08 local time (made with TZ=UTC0):
// the listing takes the MS-DOS time, read in the reader's zone.
TEST(ScanZipfile, ExtendedTimestampsOfTheZipToolAreNotUsed)
{
    const TVX_FS fs(true);
    const std::string path = std::string(TVX_TEST_DATA_DIR) + "/scan/tool_extras.zip";
    // Local 13:45:08 falls at UTC+0, UTC+2 and UTC-4, moving the epoch by 0, -7200 and +14400
    // seconds; the stored 13:45:07 UTC would give one value in all three zones.
    const std::pair<const char*, int32_t> zones[] = {
        {"UTC0", 1274103908},
        {"CET-1CEST,M3.5.0,M10.5.0/3", 1274103908 - 7200},
        {"EST5EDT,M3.2.0,M11.1.0", 1274103908 + 4 * 3600},
    };
    for (const auto& [tz, t] : zones) {
        Zone zone(tz);
        EXPECT_EQ(fs.scan_zipfile(path),
                  (Files{{"a.txt", {6, t}}, {"b.bin", {10, t}}})) << tz;
    }
}

// Names are given as stored, bytes and all, even when they are not UTF-8.
TEST(ScanZipfile, NamesAsStored)
{
    Temp_Dir tmp;
    const std::string path = tmp / "raw.zip";
    int error = 0;
    zip_t* z = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    ASSERT_NE(z, nullptr);
    static const char data[] = "x";
    for (const char* name : {"a\xe4.txt", "dir/\xc3\xa4.txt"})
        ASSERT_GE(zip_file_add(z, name, zip_source_buffer(z, data, 1, 0), ZIP_FL_ENC_RAW), 0);
    ASSERT_EQ(zip_close(z), 0);
    const Files files = TVX_FS(true).scan_zipfile(path);
    ASSERT_EQ(files.size(), 2u);
    EXPECT_EQ(files[0].first, "a\xe4.txt");
    EXPECT_EQ(files[1].first, "dir/\xc3\xa4.txt");
}

TEST(ScanZipfile, NotAnArchiveOrDamaged)
{
    Temp_Dir tmp;
    const TVX_FS fs(true);
    put_file(tmp / "fake.zip", "this is not an archive");
    // Garbage, a missing file, an empty file and a cut archive all give the same bare error text.
    EXPECT_EQ(thrown_text<file_error>([&] { fs.scan_zipfile(tmp / "fake.zip"); }),
              "TVX_FS::scan_zipfile()");
    EXPECT_EQ(thrown_text<file_error>([&] { fs.scan_zipfile(tmp / "absent.zip"); }),
              "TVX_FS::scan_zipfile()");
    put_file(tmp / "empty.zip", "");
    EXPECT_EQ(thrown_text<file_error>([&] { fs.scan_zipfile(tmp / "empty.zip"); }),
              "TVX_FS::scan_zipfile()");

    const std::string good = file_bytes(std::string(TVX_TEST_DATA_DIR) + "/scan/tool_made.zip");
    // Dropping the last 30 bytes cuts into the end record at the file's end.
    put_file(tmp / "cut.zip", good.substr(0, good.size() - 30));
    EXPECT_EQ(thrown_text<file_error>([&] { fs.scan_zipfile(tmp / "cut.zip"); }),
              "TVX_FS::scan_zipfile()");

    std::mt19937 rng(4);
    for (int round = 0; round < 300; ++round) {
        std::string bytes = good;
        // Odd rounds also cut to a random length; each round then overwrites up to four random
        // bytes.
        if (round % 2)
            bytes.resize(rng() % bytes.size());
        for (int k = 0; k < 4 && !bytes.empty(); ++k)
            bytes[rng() % bytes.size()] = static_cast<char>(rng());
        put_file(tmp / "fuzz.zip", bytes);
        // A listing is accepted and file_error is swallowed; any other exception or a crash fails
        // the test.
        try {
            fs.scan_zipfile(tmp / "fuzz.zip");
        } catch (const file_error&) {
        }
    }

    // Random bytes ending in an end-of-central-directory record whose counts,
    // size and offset are random too.
    for (int round = 0; round < 300; ++round) {
        std::string bytes(rng() % 200, '\0');
        for (char& c : bytes)
            c = static_cast<char>(rng());
        bytes += std::string("PK\x05\x06", 4);
        // 18 bytes after the 4-byte signature make a full 22-byte end record; every third round
        // they are zero, an archive claiming no entries, otherwise random counts, size and offset.
        for (int k = 0; k < 18; ++k)
            bytes += static_cast<char>(round % 3 ? rng() : 0);
        put_file(tmp / "fuzz.zip", bytes);
        const std::string text = [&] {
            try {
                return std::to_string(fs.scan_zipfile(tmp / "fuzz.zip").size());
            } catch (const file_error& e) {
                return std::string(e.what());
            }
        }();
        // Either a listing or the one error; never anything else.
        if (text.find_first_not_of("0123456789") != std::string::npos) {
            EXPECT_EQ(text, "TVX_FS::scan_zipfile()");
        }
    }
}

TEST(ReadObjects, DirectoryAndPatternOrOnePath)
{
    Temp_Dir tmp;
    TVX_FS::set_data_root(tmp / "sites");
    TVX_FS::set_site("s1");
    const std::string conf = tmp / "sites/s1/conf";
    put_file(conf + "/weigh.conf", "[global]\nsampling_rate__Hz=512\n");
    put_file(conf + "/cf.conf", "[global]\na=1\n");
    put_file(conf + "/x.conf.bak", "[global]\n");
    const TVX_FS fs(false);
    // The part after # must match the whole file name: x.conf.bak contains ".conf" but is not
    // returned.
    auto objects = fs.read_objects("/conf#.*\\.(conf)");
    ASSERT_EQ(objects.size(), 2u);
    // Paths come back relative to the site, sorted, each with a newly allocated object that the
    // caller deletes.
    EXPECT_EQ(objects[0].first, "/conf/cf.conf");
    EXPECT_EQ(objects[1].first, "/conf/weigh.conf");
    EXPECT_EQ(objects[1].second->class_name(), "conf");
    EXPECT_EQ(static_cast<TVX_Conf*>(objects[1].second)->getString("global", "sampling_rate__Hz"),
              "512");
    for (auto& [p, o] : objects)
        delete o;

    auto one = fs.read_objects("/conf/cf.conf");
    ASSERT_EQ(one.size(), 1u);
    delete one[0].second;

    // A single path that does not exist throws with that path in the message.
    EXPECT_EQ(thrown_text<file_error>([&] { fs.read_objects("/conf/none.conf"); }),
              "TVX_FS::read_object(/conf/none.conf)");

    // Fields after the pattern are ignored.
    auto again = fs.read_objects("/conf#.*\\.conf#.*\\.bak");
    EXPECT_EQ(again.size(), 2u);
    for (auto& [p, o] : again)
        delete o;

    // A failure after good reads returns nothing and keeps nothing.
    put_file(conf + "/zz.il", "not a packed object, but long enough to be read as one");
    // zz.il sorts after the conf files, so its error follows good reads; the caller gets no list
    // and has nothing to delete.
    EXPECT_EQ(thrown_text<file_error>([&] { fs.read_objects("/conf#.*\\.(conf|il)"); }),
              "TVX_FS::read_object(/conf/zz.il)");
}

}  // namespace

}  // namespace tvx_fs_scan_test

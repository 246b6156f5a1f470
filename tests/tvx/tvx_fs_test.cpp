/*
 * Tests TVX_FS, a file store that maps relative names onto data root, then site, then name, or in
 * absolute mode takes names as given. The data root and site are static on TVX_FS, so every store
 * in the process shares them, and the FileStore fixture must set them before each test runs. The
 * tests cover path building, directory creation, reading and writing lines, inserting XML lines
 * before a footer found near the end of a file, and storing and loading packed objects. Failures
 * are checked by their exact exception text. Writes made under a file size limit show that a
 * failed write leaves the previous file and no stray entries.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include "support/thrown.h"
#include "test_files.h"
#include "test_objects.h"
#include "tvx/store/tvx_conf.h"
#include "tvx/store/tvx_fs.h"
#include "tvx/objects/tvx_packed_object.h"
#include "tvx/objects/tvx_text_objects.h"

namespace tvx_fs_test {

namespace {

using Lines = std::vector<std::string>;

// Relative-mode tests: the data root is <tmp>/sites and the site s1.
class FileStore : public ::testing::Test {
protected:
    // The root and site are process-wide static state, so SetUp resets them for every test. Tests
    // that change the site therefore cannot affect the tests that follow. The root's parent, the
    // temporary directory, already exists, which is all set_data_root checks when there is no
    // trailing slash.
    void SetUp() override
    {
        TVX_FS::set_data_root(tmp.path() + "/sites");
        TVX_FS::set_site("s1");
    }
    // Gives the on-disk location that a relative name reaches in relative mode, so tests can
    // inspect results without going through TVX_FS.
    std::string site_file(const std::string& rel) const { return tmp.path() + "/sites/s1/" + rel; }

    Temp_Dir tmp;
    // fs, built with false, resolves names under root and site. abs, built with true, uses names
    // as given and only turns backslashes into slashes.
    TVX_FS fs{false};
    TVX_FS abs{true};
};

// Write failures under File_Size_Limit end their message with the decimal errno, so the tests
// compare against the text of EFBIG.
const std::string efbig = std::to_string(EFBIG);

// --- paths -------------------------------------------------------------------

TEST_F(FileStore, FullPathJoinsRootSiteAndPath)
{
    const std::string root = tmp.path() + "/sites";
    // Backslashes become slashes, and a leading slash on the name does not produce a double slash
    // after the site.
    EXPECT_EQ(fs.full_path("conf\\a.conf"), root + "/s1/conf/a.conf");
    EXPECT_EQ(fs.full_path("/a.conf"), root + "/s1/a.conf");
    // The site is normalised as well: "dir\s2" is stored as "dir/s2" and used as a two-level
    // directory.
    TVX_FS::set_site("dir\\s2");
    EXPECT_EQ(TVX_FS::site(), "dir/s2");
    EXPECT_EQ(fs.full_path("x"), root + "/dir/s2/x");

    // Absolute mode only turns backslashes.
    EXPECT_EQ(abs.full_path("D:\\sites\\a.conf"), "D:/sites/a.conf");
    // A relative name in absolute mode stays relative, with no root prefixed.
    EXPECT_EQ(abs.full_path("rel/x"), "rel/x");

    // An empty site makes full_path throw. The message already shows the path with forward
    // slashes.
    TVX_FS::set_site("");
    EXPECT_EQ(thrown_text<file_error>([&] { fs.full_path("conf\\a.conf"); }),
              "std::string TVX_FS::full_path(const std::string&) const: data_root = '" + root +
                  "', site = '', path = 'conf/a.conf'");
    TVX_FS::set_site("s1");
    // An empty name throws even when a valid site is set.
    EXPECT_EQ(thrown_text<file_error>([&] { fs.full_path(""); }),
              "std::string TVX_FS::full_path(const std::string&) const: data_root = '" + root +
                  "', site = 's1', path = ''");
}

TEST_F(FileStore, SetDataRootNeedsTheDirectoryPartOfTheRoot)
{
    // The parent must exist, the root itself need not.
    EXPECT_NO_THROW(TVX_FS::set_data_root(tmp.path() + "/missing"));
    EXPECT_EQ(TVX_FS::data_root(), tmp.path() + "/missing");
    // With a trailing "/" the root itself is tested.
    const std::string with_slash = tmp.path() + "/missing/";
    // A trailing slash makes the root itself the directory tested. The failed call leaves the
    // previous root in place, as the next check shows.
    EXPECT_EQ(thrown_text<file_error>([&] { TVX_FS::set_data_root(with_slash); }),
              "Directory '" + with_slash + "' does not exist");
    EXPECT_EQ(TVX_FS::data_root(), tmp.path() + "/missing");
    // No directory part at all.
    EXPECT_EQ(thrown_text<file_error>([] { TVX_FS::set_data_root("sites"); }),
              "Directory 'sites' does not exist");
    // Backslashes become slashes before the test.
    const std::string back = tmp.path() + "\\sub";
    // The parent of the converted path is the existing temporary directory, so the call succeeds.
    EXPECT_NO_THROW(TVX_FS::set_data_root(back));
    EXPECT_EQ(TVX_FS::data_root(), tmp.path() + "/sub");
}

TEST_F(FileStore, CheckDirCreatesMissingParents)
{
    // check_dir returns the name it was given, not the full path, when the directory exists or has
    // been created. With create false and the directory missing, it returns an empty string.
    EXPECT_EQ(fs.check_dir("a/b/c.txt", false), "");
    EXPECT_EQ(fs.check_dir("a/b/c.txt", true), "a/b/c.txt");
    struct stat st;
    ASSERT_EQ(::stat(site_file("a/b").c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(fs.check_dir("a/b/c.txt", false), "a/b/c.txt");
    EXPECT_EQ(fs.check_dir("a/b/c.txt", true), "a/b/c.txt");

    // A file in the way of a directory cannot be created over.
    put_file(site_file("f"), "x");
    // An existing file named "f" blocks the directory chain. check_dir reports this with an empty
    // result rather than throwing.
    EXPECT_EQ(fs.check_dir("f/g/h.txt", true), "");
}

TEST_F(FileStore, CheckDirToleratesConcurrentCreators)
{
    // Each round starts 8 threads that create the same four-level directory chain at once. Every
    // thread must get the path back, so losing a creation race to another thread must not count as
    // failure.
    for (int round = 0; round < 20; ++round) {
        const std::string path = "c" + std::to_string(round) + "/d/e/f/g.txt";
        std::vector<std::string> results(8);
        std::vector<std::thread> threads;
        for (std::size_t t = 0; t < results.size(); ++t)
            threads.emplace_back([&, t] { results[t] = TVX_FS(false).check_dir(path, true); });
        for (auto& t : threads)
            t.join();
        for (const auto& r : results)
            EXPECT_EQ(r, path);
    }
}

TEST_F(FileStore, CheckDirKeepsARelativeDirectoryRelative)
{
    char cwd[4096];
    ASSERT_TRUE(::getcwd(cwd, sizeof cwd));
    // The process working directory changes here. It is restored before any EXPECT runs so that
    // later tests see the original directory.
    ASSERT_EQ(::chdir(tmp.path().c_str()), 0);
    // In absolute mode a relative name is resolved against the current directory, and the result
    // keeps the name's own form, including any "./" prefix.
    const std::string r1 = abs.check_dir("./rel/x/f.txt", true);
    const std::string r2 = abs.check_dir("plain/y/f.txt", true);
    ASSERT_EQ(::chdir(cwd), 0);
    EXPECT_EQ(r1, "./rel/x/f.txt");
    EXPECT_EQ(r2, "plain/y/f.txt");
    EXPECT_TRUE(std::filesystem::is_directory(tmp / "rel/x"));
    EXPECT_TRUE(std::filesystem::is_directory(tmp / "plain/y"));
}

TEST_F(FileStore, ExistsAndRemove)
{
    put_file(site_file("conf/a.conf"), "[a]\n");
    // Relative mode turns the backslash into a slash before testing for the file.
    EXPECT_TRUE(fs.exists("conf\\a.conf"));
    EXPECT_TRUE(abs.exists(site_file("conf/a.conf")));
    // Absolute mode takes the path exactly as given.
    EXPECT_FALSE(abs.exists(tmp.path() + "\\sites\\s1\\conf\\a.conf"));
    abs.remove(tmp.path() + "\\sites\\s1\\conf\\a.conf");
    EXPECT_TRUE(fs.exists("conf/a.conf"));
    fs.remove("conf/a.conf");
    EXPECT_FALSE(fs.exists("conf/a.conf"));
    // Removing a file that is already gone does not throw.
    EXPECT_NO_THROW(fs.remove("conf/a.conf"));
}

// --- text files --------------------------------------------------------------

TEST_F(FileStore, ReadLinesStripsLineEnds)
{
    // Every expected result matches dropping each CR and splitting on LF. A last line without a
    // final LF is kept, a final LF adds no empty line, and an empty file gives no lines.
    const std::pair<std::string, Lines> cases[] = {
        {std::string("a\r\n\r\nb\r\r"), {"a", "", "b"}},
        {std::string("x\ny\n"), {"x", "y"}},
        {std::string("x\n\ny"), {"x", "", "y"}},
        {std::string(""), {}},
        {std::string("\n"), {""}},
    };
    for (const auto& [bytes, lines] : cases) {
        put_file(site_file("t.txt"), bytes);
        EXPECT_EQ(fs.read_lines("t.txt"), lines);
    }
    // Missing, or a directory where the file should be.
    std::filesystem::create_directories(site_file("d.txt"));
    // A missing file and a directory in its place fail the same way, and the message is only the
    // function signature.
    for (const char* path : {"missing.txt", "d.txt"})
        EXPECT_EQ(thrown_text<file_error>([&] { fs.read_lines(path); }),
                  "std::vector<std::string> TVX_FS::read_lines(const std::string&) const")
            << path;
}

TEST_F(FileStore, ReadFindsFilesAtTheTranslatedAndTheUntranslatedPlace)
{
    // The dash-separated timestamp name is translated into nested per-day and per-hour
    // directories, as the second put_file shows.
    const std::string name = "2010-05-17-13-45-07-123.txt";
    put_file(site_file("ev/" + name), "flat\n");
    // With only the flat file present, the untranslated place is read. Once the translated file
    // exists, it is read instead.
    EXPECT_EQ(fs.read_lines("ev/" + name), Lines{"flat"});
    put_file(site_file("ev/2010-05-17-hh-mm-ss/2010-05-17-13-mm-ss/" + name), "placed\n");
    EXPECT_EQ(fs.read_lines("ev/" + name), Lines{"placed"});
    // Absolute mode never translates.
    EXPECT_EQ(abs.read_lines(site_file("ev/" + name)), Lines{"flat"});
}

TEST_F(FileStore, WriteLinesReplacesAppendAppends)
{
    // Vehicle record files go to the day file of their date.
    const std::string rec = "live/cf/2010-05-17-13-45-07-123.ntvd";
    fs.write_lines(rec, {"v1", "v2"});
    const std::string day = site_file("live/cf/2010-05-17.ntvd");
    EXPECT_EQ(file_bytes(day), "v1\nv2\n");
    // A later time on the same day goes to the same day file. An empty string is a real line and
    // writes a bare LF.
    fs.append_lines("live/cf/2010-05-17-20-00-00-000.ntvd", {"v3", ""});
    fs.append_line(rec, "v4");
    EXPECT_EQ(file_bytes(day), "v1\nv2\nv3\n\nv4\n");
    // write_lines replaces the whole day file, unlike the appends before it.
    fs.write_lines(rec, {"new"});
    EXPECT_EQ(file_bytes(day), "new\n");

    // No lines: nothing is created, truncated or touched.
    fs.write_lines(rec, {});
    fs.append_lines(rec, {});
    fs.write_lines("nothing/here.txt", {});
    EXPECT_EQ(file_bytes(day), "new\n");
    EXPECT_FALSE(std::filesystem::exists(site_file("nothing")));

    // Appending creates missing directories and the file.
    fs.append_line("x/y/z.txt", "first");
    EXPECT_EQ(file_bytes(site_file("x/y/z.txt")), "first\n");

    // Only the target is left in the directory.
    EXPECT_EQ(dir_entries(site_file("live/cf")), std::set<std::string>{"2010-05-17.ntvd"});
}

TEST_F(FileStore, WriteErrorsCarryTheirTexts)
{
    put_file(site_file("blocker"), "file, not directory");
    // write_lines and append_lines fail through the same routine. The directory in the message is
    // relative, without root or site.
    EXPECT_EQ(thrown_text<file_error>([&] { fs.write_lines("blocker/sub/a.txt", {"x"}); }),
              "TVX_FS::my_write_lines() cannot check/create directory 'blocker/sub'");
    EXPECT_EQ(thrown_text<file_error>([&] { fs.append_lines("blocker/sub/a.txt", {"x"}); }),
              "TVX_FS::my_write_lines() cannot check/create directory 'blocker/sub'");
    // A directory where the file should be.
    std::filesystem::create_directories(site_file("d/is_dir"));
    // Open failures show the full path and the errno number. Here it is EISDIR because a directory
    // sits in the file's place.
    EXPECT_EQ(thrown_text<file_error>([&] { fs.write_lines("d/is_dir", {"x"}); }),
              "TVX_FS::my_write_lines(), cannot open '" + site_file("d/is_dir") +
                  "' for output: " + std::to_string(EISDIR));
    EXPECT_EQ(thrown_text<file_error>([&] { fs.append_lines("d/is_dir", {"x"}); }),
              "TVX_FS::my_write_lines(), cannot open '" + site_file("d/is_dir") +
                  "' for output: " + std::to_string(EISDIR));
}

TEST_F(FileStore, FailedWholeFileWriteKeepsThePreviousFile)
{
    const std::string old(3000, 'o');
    put_file(site_file("conf/a.txt"), old);
    // 100 lines of 99 characters plus an LF each make 10,000 bytes, well above the 4096-byte
    // limit.
    const Lines big(100, std::string(99, 'n'));  // 10,000 bytes
    {
        // The limit is scoped, so it is lifted before the checks and before the unlimited write
        // that follows.
        File_Size_Limit limit(4096);
        EXPECT_EQ(thrown_text<file_error>([&] { fs.write_lines("conf/a.txt", big); }),
                  "TVX_FS::my_write_lines(), didn't complete write of '" +
                      site_file("conf/a.txt") + "': " + efbig);
    }
    // The old 3000 bytes survive and the directory holds only a.txt. A failed replacement leaves
    // neither a half-written target nor a leftover.
    EXPECT_EQ(file_bytes(site_file("conf/a.txt")), old);
    EXPECT_EQ(dir_entries(site_file("conf")), std::set<std::string>{"a.txt"});
    // Without the limit the same write goes through.
    fs.write_lines("conf/a.txt", big);
    EXPECT_EQ(file_bytes(site_file("conf/a.txt")).size(), 10000u);
}

TEST_F(FileStore, FailedAppendTakesBackItsPartialLine)
{
    const std::string old = "line1\nline2\n";
    put_file(site_file("log.txt"), old);
    {
        // The 12-byte file plus a 501-byte line passes the 100-byte limit. Afterwards the file
        // equals its old bytes, so whatever part of the line was written has been cut off again.
        File_Size_Limit limit(100);
        EXPECT_EQ(thrown_text<file_error>(
                      [&] { fs.append_line("log.txt", std::string(500, 'x')); }),
                  "TVX_FS::my_write_lines(), didn't complete write of '" + site_file("log.txt") +
                      "': " + efbig);
    }
    EXPECT_EQ(file_bytes(site_file("log.txt")), old);
}

TEST_F(FileStore, ReplacingKeepsPermissionsAndLinks)
{
    put_file(site_file("p.txt"), "old\n");
    // A replaced file keeps its 0640 mode bits.
    ASSERT_EQ(::chmod(site_file("p.txt").c_str(), 0640), 0);
    fs.write_lines("p.txt", {"new"});
    struct stat st;
    ASSERT_EQ(::stat(site_file("p.txt").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);

    put_file(site_file("real/target.txt"), "old\n");
    // The link target is relative and resolves from the site directory, where the link lives.
    // Writing through the link updates the target, and the link stays a link.
    ASSERT_EQ(::symlink("real/target.txt", site_file("link.txt").c_str()), 0);
    fs.write_lines("link.txt", {"through link"});
    EXPECT_TRUE(std::filesystem::is_symlink(site_file("link.txt")));
    EXPECT_EQ(file_bytes(site_file("real/target.txt")), "through link\n");
}

// --- XML insertion -------------------------------------------------------------

const Lines header = {"<?xml version=\"1.0\"?>", "<tvd version=\"2\">", "<vehicles>"};
const Lines footer = {"</vehicles>", "</tvd>"};

TEST_F(FileStore, InsertXmlLinesPutsLinesBeforeTheFooter)
{
    const std::string start = "<?xml version=\"1.0\"?>\n<tvd version=\"2\">\n<vehicles>\n"
                              "<v n=\"1\"/>\n</vehicles>\n</tvd>\n";
    put_file(site_file("d.xml"), start);
    // With rewrite false, the new lines go just before the first "</vehicles>\n</tvd>" found near
    // the end.
    fs.insert_xml_lines("d.xml", header, {"<v n=\"2\"/>", "<v n=\"3\"/>"}, footer, false);
    EXPECT_EQ(file_bytes(site_file("d.xml")),
              "<?xml version=\"1.0\"?>\n<tvd version=\"2\">\n<vehicles>\n<v n=\"1\"/>\n"
              "<v n=\"2\"/>\n<v n=\"3\"/>\n</vehicles>\n</tvd>\n");

    // No lines: nothing happens.
    fs.insert_xml_lines("d.xml", header, {}, footer, true);
    // The file is still the start plus the two lines inserted above, each 11 bytes, 22 in all. No
    // lines means no change even when rewrite is true.
    EXPECT_EQ(file_bytes(site_file("d.xml")).size(), start.size() + 22);

    // A missing file, or rewrite, gives header, lines and footer.
    fs.insert_xml_lines("new/e.xml", header, {"<v/>"}, footer, false);
    // A new file is header, lines and footer joined by LF, with no LF after the footer.
    const std::string fresh = "<?xml version=\"1.0\"?>\n<tvd version=\"2\">\n<vehicles>\n"
                              "<v/>\n</vehicles>\n</tvd>";
    EXPECT_EQ(file_bytes(site_file("new/e.xml")), fresh);
    // rewrite true drops the existing content and gives the same form as a new file.
    fs.insert_xml_lines("d.xml", header, {"<v/>"}, footer, true);
    EXPECT_EQ(file_bytes(site_file("d.xml")), fresh);
}

TEST_F(FileStore, InsertXmlLinesSearchesOnlyTheLast1024Bytes)
{
    // The footer is searched for as its lines joined by LF, which is this string for the shared
    // footer.
    const std::string foot = "</vehicles>\n</tvd>";
    struct Case {
        std::string before;  // file content
        Lines footer;
        std::string after;  // expected content
    };
    const std::string filler(5000, 'f');
    const std::string nul_tail = std::string("<a/>") + '\0' + foot;
    const Case cases[] = {
        // Found far from the start of a large file.
        {filler + foot + "\n", footer, filler + "L\n" + foot + "\n"},
        // Found twice in the window: the first one counts.
        {"x" + foot + "y" + foot, footer, "xL\n" + foot + "y" + foot},
        // Further back than 1024 bytes: lines and footer are appended.
        {foot + std::string(1100, ' '), footer, foot + std::string(1100, ' ') + "L\n" + foot},
        // An empty footer marks no place: the lines go to the end.
        {foot, {}, foot + "L\n"},
        // The window is text up to its first NUL.
        {nul_tail, footer, nul_tail + "L\n" + foot},
        // Present but cut by the window's start: not found.
        {"</veh" + std::string("icles>\n</tvd>") + std::string(1015, ' '), footer,
         "</vehicles>\n</tvd>" + std::string(1015, ' ') + "L\n" + foot},
    };
    for (const auto& c : cases) {
        // Each case starts from a freshly written w.xml.
        put_file(site_file("w.xml"), c.before);
        fs.insert_xml_lines("w.xml", header, {"L"}, c.footer, false);
        EXPECT_EQ(file_bytes(site_file("w.xml")), c.after);
    }
}

TEST_F(FileStore, InsertXmlLinesFooterLengthLimit)
{
    put_file(site_file("f.xml"), "<r>\n" + std::string(1023, 'z'));
    // A 1023-byte footer is the longest accepted, and it is found in a file whose last 1024 bytes
    // are "\n" plus the footer.
    fs.insert_xml_lines("f.xml", {"<r>"}, {"L"}, {std::string(1023, 'z')}, false);
    EXPECT_EQ(file_bytes(site_file("f.xml")), "<r>\nL\n" + std::string(1023, 'z'));
    const std::string too_long(1024, 'z');
    // Too long a footer throws std::runtime_error, not file_error, and the message holds the whole
    // footer.
    EXPECT_EQ(thrown_text<std::runtime_error>(
                  [&] { fs.insert_xml_lines("f.xml", {"<r>"}, {"L"}, {too_long}, false); }),
              "TVX_FS::insert_xml_lines(), footer '" + too_long + "' too long");
    // Joined footer lines count with their line breaks.
    EXPECT_EQ(thrown_text<std::runtime_error>([&] {
                  // 512 + 1 LF + 511 gives 1024 joined bytes, one over the limit.
                  fs.insert_xml_lines("f.xml", {"<r>"}, {"L"},
                                      {std::string(512, 'a'), std::string(511, 'b')}, false);
              }),
              "TVX_FS::insert_xml_lines(), footer '" + std::string(512, 'a') + "\n" +
                  std::string(511, 'b') + "' too long");
}

TEST_F(FileStore, InsertXmlLinesErrors)
{
    put_file(site_file("blocker"), "x");
    // Unlike the line writer's message, the insert's open-failure message carries no errno.
    EXPECT_EQ(thrown_text<file_error>(
                  [&] { fs.insert_xml_lines("blocker/d/a.xml", header, {"L"}, footer, false); }),
              "TVX_FS::insert_xml_lines() cannot check/create directory 'blocker/d'");
    std::filesystem::create_directories(site_file("dir.xml"));
    EXPECT_EQ(thrown_text<file_error>(
                  [&] { fs.insert_xml_lines("dir.xml", header, {"L"}, footer, false); }),
              "TVX_FS::insert_xml_lines() cannot open '" + site_file("dir.xml") + "' for output");
}

TEST_F(FileStore, FailedInsertLeavesTheFileAsItWas)
{
    // old is 2037 bytes. The limit allows 2137, while 50 lines of 81 bytes add 4050, so both
    // insert and rewrite fail.
    const std::string old = "<tvd>\n<vehicles>\n" + std::string(2000, 'v') + "\n</vehicles>\n</tvd>\n";
    put_file(site_file("i.xml"), old);
    const Lines many(50, std::string(80, 'L'));
    for (const bool rewrite : {false, true}) {
        {
            File_Size_Limit limit(old.size() + 100);
            EXPECT_EQ(thrown_text<file_error>(
                          [&] { fs.insert_xml_lines("i.xml", header, many, footer, rewrite); }),
                      "TVX_FS::insert_xml_lines(), didn't complete write of '" +
                          site_file("i.xml") + "': " + efbig)
                << "rewrite " << rewrite;
        }
        // In both modes the file keeps its old bytes, and the site directory holds only i.xml,
        // with no temporary left over.
        EXPECT_EQ(file_bytes(site_file("i.xml")), old) << "rewrite " << rewrite;
        EXPECT_EQ(dir_entries(site_file("")), std::set<std::string>{"i.xml"});
    }
}

// --- objects -------------------------------------------------------------------

class Test_SOp : public Test_Bare {
public:
    // Reports the class name "sop", which write_packed_object refuses, naming TVX_SOp in its
    // message.
    std::string class_name() const override { return "sop"; }
};

TEST_F(FileStore, WritePackedObjectRefusesSOpAndKeepsConfAsText)
{
    const Test_SOp sop;
    const std::string refused = "TVX_FS::write_packed_object(), illegal write of TVX_SOp";
    // The refusal holds whether the object is passed as is or already packed, and no file is
    // created.
    EXPECT_EQ(thrown_text<file_error>([&] { fs.write_packed_object("x.sop", sop, false); }),
              refused);
    const TVX_Packed_Object packed_sop(sop, false);
    EXPECT_EQ(thrown_text<file_error>([&] { fs.write_packed_object("x.sop", packed_sop, true); }),
              refused);
    EXPECT_FALSE(std::filesystem::exists(site_file("x.sop")));

    TVX_Conf conf;
    // The value keeps its inner '=' signs. In the output, section a comes before b although b was
    // set first, and each section ends with a blank line.
    conf.set("b", "k", "a=b=c");
    conf.set("a", "x", "");
    fs.write_packed_object("conf/t.conf", conf, true);
    EXPECT_EQ(file_bytes(site_file("conf/t.conf")), "[a]\nx=\n\n[b]\nk=a=b=c\n\n");
    // A packed text-line object is stored as its lines as well, whatever
    // the file's extension.
    fs.write_packed_object("conf/t2.bin", TVX_Packed_Object(conf, true), false);
    EXPECT_EQ(file_bytes(site_file("conf/t2.bin")), "[a]\nx=\n\n[b]\nk=a=b=c\n\n");
    TVX_Filter filter;
    filter.lines() = {"f1", "f2"};
    fs.write_packed_object("f.filter", filter, false);
    EXPECT_EQ(file_bytes(site_file("f.filter")), "f1\nf2\n");
}

// Masks the alignment padding of a message-block form, whose content the
// stream leaves open.
std::string without_padding(std::string bytes, std::initializer_list<std::size_t> pads)
{
    // Indices past the end are skipped, so a short file only fails the comparison instead of
    // writing out of range.
    for (const std::size_t i : pads)
        if (i < bytes.size())
            bytes[i] = 0;
    return bytes;
}

TEST_F(FileStore, PackedFileHoldsExactlyTheMessageBlock)
{
    Test_Bare bare;
    bare.set_timestamp(Timestamp(0x01020304, 5));
    bare.set_path("n");
    fs.write_packed_object("obj/bare.bin", bare, false);
    // class name, version, file name, name, priority, zbuflen, buflen, body
    // (seconds, microseconds, empty framed payload), string-list count.
    const std::string expected(
        "\x09\0\0\0test_bare\0\0\0"
        "\x32\0\0\0"
        "\x01\0\0\0n\0\0\0"
        "\x01\0\0\0n\0\0\0"
        "\0\0\0\0"
        "\0\0\0\0"
        "\x0c\0\0\0"
        "\x04\x03\x02\x01\x05\0\0\0\0\0\0\0"
        "\0\0\0\0",
        64);
    // These positions are zeroed in the file bytes, and the expected bytes hold zeros there too.
    const std::initializer_list<std::size_t> pads = {13, 14, 15, 25, 26, 27, 33, 34, 35};
    EXPECT_EQ(without_padding(file_bytes(site_file("obj/bare.bin")), pads), expected);

    // read_object accepts backslashes. The object's name is the slash form of the given relative
    // name, while file_name is the "n" set through set_path.
    const TVX_Packed_Object back = fs.read_object("obj\\bare.bin");
    EXPECT_EQ(back.class_name(), "test_bare");
    EXPECT_EQ(back.name(), "obj/bare.bin");
    EXPECT_EQ(back.file_name(), "n");
    ASSERT_EQ(back.buflen(), 12u);
    EXPECT_EQ(std::string(back.buffer(), 12), expected.substr(48, 12));

    // read_packed_object returns the whole file as one message block. The caller owns it and must
    // release it.
    ACE_Message_Block* raw = fs.read_packed_object("obj/bare.bin");
    ASSERT_NE(raw, nullptr);
    EXPECT_EQ(std::string(raw->rd_ptr(), raw->length()), file_bytes(site_file("obj/bare.bin")));
    raw->release();
}

TEST_F(FileStore, ObjectsComeBackFromTheirTranslatedPlace)
{
    TVX_Plain_Text text("first line");
    text.lines().push_back(std::string(3000, 'x'));
    text.string_list() = {"route"};
    for (const bool compress : {false, true}) {
        const std::string path = "events/2010-05-17-13-45-07-123.plain_text";
        // Each pass writes the same object, once uncompressed and once compressed. A nonzero
        // zbuflen on reading back shows which one it was.
        fs.write_packed_object(path, text, compress);
        const std::string placed = site_file(
            "events/2010-05-17-hh-mm-ss/2010-05-17-13-mm-ss/2010-05-17-13-45-07-123.plain_text");
        const std::string bytes = file_bytes(placed);
        EXPECT_EQ(fs.read_object(path).zbuflen() != 0, compress);

        EXPECT_TRUE(fs.packed_object_exists(path));
        // The backslash form of the name is found at the same translated place.
        EXPECT_TRUE(fs.packed_object_exists("events\\2010-05-17-13-45-07-123.plain_text"));
        // load_object returns a new object owned by the caller. Its name is the relative name that
        // was asked for.
        std::unique_ptr<TVX_Object> back(fs.load_object(path));
        ASSERT_EQ(back->class_name(), "plain_text");
        EXPECT_EQ(static_cast<TVX_Plain_Text*>(back.get())->lines(), text.lines());
        EXPECT_EQ(back->name(), path);
        EXPECT_EQ(back->string_list(), std::vector<std::string>{"route"});

        // A file stored flat before translation applied is found as well.
        std::filesystem::remove(placed);
        // After the translated file is removed, the flat copy of the same bytes is found and
        // loaded.
        put_file(site_file("events/2010-05-17-13-45-07-123.plain_text"), bytes);
        EXPECT_TRUE(fs.packed_object_exists(path));
        std::unique_ptr<TVX_Object> flat(fs.load_object(path));
        EXPECT_EQ(static_cast<TVX_Plain_Text*>(flat.get())->lines(), text.lines());
        std::filesystem::remove(site_file("events/2010-05-17-13-45-07-123.plain_text"));
        EXPECT_FALSE(fs.packed_object_exists(path));
    }
}

TEST_F(FileStore, ReadingObjectsFails)
{
    EXPECT_EQ(thrown_text<file_error>([&] { fs.read_packed_object("ev/none.bin"); }),
              "TVX_FS::read_packed_object(): cannot read file 'ev/none.bin'");
    EXPECT_EQ(thrown_text<file_error>([&] { fs.read_object("none.bin"); }),
              "TVX_FS::read_packed_object(): cannot read file '/none.bin'");
    EXPECT_FALSE(fs.packed_object_exists("ev/none.bin"));
    // An empty file counts as existing, but unpacking it yields a null block. read_object turns
    // that into std::underflow_error carrying the slash form of the name.
    put_file(site_file("ev/empty.bin"), "");
    // There to be opened, though not to be read as an object.
    EXPECT_TRUE(fs.packed_object_exists("ev/empty.bin"));
    EXPECT_EQ(fs.read_packed_object("ev/empty.bin"), nullptr);
    EXPECT_EQ(thrown_text<std::underflow_error>([&] { fs.read_object("ev\\empty.bin"); }),
              "ev/empty.bin");
    // A short file of filler fails further inside the unpacking, with a different underflow text.
    put_file(site_file("ev/short.bin"), std::string(31, 'x'));
    EXPECT_EQ(thrown_text<std::underflow_error>([&] { fs.read_object("ev/short.bin"); }),
              "Zero length ACE_Message_Block");
    // Text-line classes are read by their extension.
    put_file(site_file("c/x.conf"), "[a]\nk=v\n");
    // The .conf extension makes read_object produce class "conf" straight from the text lines.
    const TVX_Packed_Object conf = fs.read_object("c\\x.conf");
    EXPECT_EQ(conf.class_name(), "conf");
    EXPECT_EQ(conf.name(), "c/x.conf");
    std::unique_ptr<TVX_Object> live(fs.load_object("c/x.conf"));
    // The loaded TVX_Conf lists each entry as "section:key=value".
    EXPECT_EQ(static_cast<TVX_Conf*>(live.get())->contents(), std::vector<std::string>{"a:k=v"});
    EXPECT_EQ(live->name(), "c/x.conf");
}

// Text-line classes are loaded without the packed round trip; what comes
// back is the object the round trip gives: payload, name and string list,
// or the same failure.
TEST_F(FileStore, LineClassesLoadAsTheirPackedRoundTripGives)
{
    const std::string day = file_bytes(std::string(TVX_TEST_DATA_DIR) + "/day_files/odd.ntvd");
    const std::pair<std::string, std::string> files[] = {
        {"c/a.conf", "[a]\nk=v\n# note\n  [b]\n x = 1 \n\n[a]\nk=w\n"},
        {"d/2010-05-06.ntvd", day},
        {"d/bad.ntvd", day.substr(0, 400) + "\nx1\n"},
        {"f/a.filter", "1.5\n2.5\n-3\n"},
        {"t/a.txt", "first\n\n third line \n"},
        {"t/a.ts2float", "2010-05-06-12-30-45-123\t1.5\n"},
    };
    // Marshals the framed form and joins every chained block, so two objects can be compared byte
    // for byte.
    const auto payload = [](const TVX_Object& o) {
        TVX_OutputCDR cdr;
        o.marshal_framed(cdr);
        std::string bytes;
        for (const ACE_Message_Block* mb = cdr.begin(); mb; mb = mb->cont())
            bytes.append(mb->rd_ptr(), mb->length());
        return bytes;
    };
    for (const auto& [path, text] : files) {
        SCOPED_TRACE(path);
        put_file(site_file(path), text);
        std::string round_trip_error, direct_error;
        std::unique_ptr<TVX_Object> round_trip, direct;
        // Both ways of loading are run and their failure texts captured. The texts must match, and
        // both are empty when both loads succeed.
        try {
            round_trip.reset(fs.read_object(path).make_object(false));
        } catch (const std::exception& e) {
            round_trip_error = e.what();
        }
        try {
            direct.reset(fs.load_object(path));
        } catch (const std::exception& e) {
            direct_error = e.what();
        }
        ASSERT_EQ(direct_error, round_trip_error);
        // When both loads fail with the same text, there are no objects to compare.
        if (!round_trip)
            continue;
        EXPECT_EQ(direct->class_name(), round_trip->class_name());
        EXPECT_EQ(direct->name(), path);
        EXPECT_EQ(direct->string_list(), round_trip->string_list());
        EXPECT_EQ(payload(*direct), payload(*round_trip));
    }
}

TEST_F(FileStore, FailedObjectSaveKeepsThePreviousFile)
{
    // A small saved object gives the baseline. The 20,000-character object then goes over the
    // 8192-byte limit.
    TVX_Plain_Text old("old event");
    fs.write_packed_object("ev/e.bin", old, false);
    const std::string before = file_bytes(site_file("ev/e.bin"));
    TVX_Plain_Text big(std::string(20000, 'b'));
    {
        File_Size_Limit limit(8192);
        EXPECT_EQ(thrown_text<file_error>([&] { fs.write_packed_object("ev/e.bin", big, false); }),
                  "TVX_FS::write_packed_object(), didn't complete write of '" +
                      site_file("ev/e.bin") + "': " + efbig);
    }
    // The earlier bytes survive and the directory holds only e.bin, so a failed save leaves no
    // partial file or temporary behind.
    EXPECT_EQ(file_bytes(site_file("ev/e.bin")), before);
    EXPECT_EQ(dir_entries(site_file("ev")), std::set<std::string>{"e.bin"});

    put_file(site_file("blocker"), "x");
    // The object writer uses its own function name in the directory message, which again shows the
    // relative directory.
    EXPECT_EQ(thrown_text<file_error>([&] { fs.write_packed_object("blocker/d/e.bin", old, false); }),
              "TVX_FS::write_packed_object() cannot check/create directory 'blocker/d'");
    std::filesystem::create_directories(site_file("dir.bin"));
    // The object writer's open failure carries the full path and the errno, as the line writer's
    // does.
    EXPECT_EQ(thrown_text<file_error>([&] { fs.write_packed_object("dir.bin", old, false); }),
              "TVX_FS::write_packed_object(), cannot open '" + site_file("dir.bin") +
                  "' for output: " + std::to_string(EISDIR));
}

}  // namespace

}  // namespace tvx_fs_test

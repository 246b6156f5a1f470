// Saves killed at random moments: every file must read back whole, as it was
// before or after, and no temporary may outlive the next save.

#include <gtest/gtest.h>

#include <chrono>
#include <random>
#include <set>
#include <string>
#include <vector>

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <tinyxml2.h>
#include <unistd.h>

#include "test_files.h"
#include "tvx/store/tvx_fs.h"
#include "tvx/store/tvx_fs_journal.h"

namespace tvx_fs_crash_test {

namespace {

using Lines = std::vector<std::string>;

const Lines header{"<?xml version=\"1.0\"?>", "<tvd version=\"1\">", "<site>", "<name>s</name>",
                   "<vehicles>"};
const Lines footer{"</vehicles>", "</site>", "</tvd>"};

// The number of vehicle elements, or -1 when the file does not read.
int vehicles_read(const std::string& path)
{
    int n = 0;
    try {
        TVX_FS(true).read_xml_frame(
            path, [&n](const tinyxml2::XMLElement&, const std::string&, const unsigned&) { ++n; });
    } catch (const file_error&) {
        return -1;
    }
    return n;
}

Lines vehicle_lines(int first, int count)
{
    Lines lines;
    for (int i = 0; i < count; ++i)
        lines.push_back("<v n=\"" + std::to_string(first + i) + "\">" + std::string(60, 'x') +
                        "</v>");
    return lines;
}

// Runs `save` in a child that is killed after a random delay (or finishes).
template <typename Save>
void kill_during(Save save, std::mt19937& rng, int max_delay_us)
{
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        try {
            save();
        } catch (...) {
            ::_exit(2);
        }
        ::_exit(0);
    }
    ::usleep(std::uniform_int_distribution<int>(0, max_delay_us)(rng));
    ::kill(pid, SIGKILL);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_FALSE(WIFEXITED(status) && WEXITSTATUS(status) != 0) << "the save itself failed";
}

std::set<std::string> hidden_entries(const std::string& dir)
{
    std::set<std::string> out;
    for (const auto& name : dir_entries(dir))
        if (name[0] == '.')
            out.insert(name);
    return out;
}

TEST(FileStoreCrash, KilledInsertsLeaveTheOldOrTheNewVehicles)
{
    Temp_Dir tmp;
    const std::string day = tmp / "day.xml";
    const TVX_FS fs(true);
    fs.insert_xml_lines(day, header, vehicle_lines(0, 50), footer, true);
    int expected = 50;
    std::mt19937 rng(17);
    int old_kept = 0, new_kept = 0;
    // A loaded machine stretches a save past the first kill window: widen it
    // until some saves finish, so both outcomes are still met.
    int max_delay_us = 3000;
    for (int round = 0; round < 220; ++round) {
        if (new_kept == 0 && round % 20 == 19 && max_delay_us < 2000000)
            max_delay_us *= 2;
        const Lines more = vehicle_lines(expected, 100);
        kill_during([&] { fs.insert_xml_lines(day, header, more, footer, false); }, rng, max_delay_us);
        const int n = vehicles_read(day);
        ASSERT_TRUE(n == expected || n == expected + 100) << "round " << round << ": " << n;
        (n == expected ? old_kept : new_kept)++;
        expected = n;
        // Every other round the next writer, not a reader, meets the journal.
        if (round % 2)
            continue;
        fs.insert_xml_lines(day, header, vehicle_lines(expected, 1), footer, false);
        ASSERT_EQ(vehicles_read(day), ++expected) << "round " << round;
    }
    EXPECT_GT(old_kept, 0);
    EXPECT_GT(new_kept, 0);
    EXPECT_TRUE(hidden_entries(tmp.path()).empty());
}

// A torn tail as a kill leaves it: the journal is durable, the new tail half
// written.
struct Torn_File {
    explicit Torn_File(const std::string& path) : path(path)
    {
        put_file(path, old_bytes);
        const int fd = ::open(path.c_str(), O_RDWR);
        const long long at = static_cast<long long>(old_bytes.find("</vehicles>"));
        EXPECT_TRUE(tvx_journal::write(path, fd, at, static_cast<long long>(old_bytes.size()),
                                       old_bytes.substr(static_cast<std::size_t>(at))));
        const std::string partial = "<v n=\"2\">half";
        EXPECT_EQ(::pwrite(fd, partial.data(), partial.size(), at),
                  static_cast<ssize_t>(partial.size()));
        ::close(fd);
        torn = file_bytes(path);
    }
    std::string path;
    const std::string old_bytes =
        "<?xml version=\"1.0\"?>\n<tvd version=\"1\">\n<site>\n<name>s</name>\n<vehicles>\n"
        "<v n=\"1\"/>\n</vehicles>\n</site>\n</tvd>\n";
    std::string torn;
};

TEST(FileStoreCrash, ReaderThatCannotLockReadsTheOldTailAndLeavesTheFile)
{
    Temp_Dir tmp;
    const Torn_File f(tmp / "day.xml");
    const std::string journal = tvx_journal::path_for(f.path);
    {
        // A live inserter holds the lock.
        const int holder = ::open(f.path.c_str(), O_RDWR);
        ASSERT_EQ(::flock(holder, LOCK_EX), 0);
        EXPECT_EQ(vehicles_read(f.path), 1);
        EXPECT_EQ(TVX_FS(true).read_lines(f.path).back(), "</tvd>");
        EXPECT_EQ(file_bytes(f.path), f.torn);
        EXPECT_EQ(::access(journal.c_str(), F_OK), 0);
        ::close(holder);
    }
    // Once the lock is free, the first reader puts the file right.
    EXPECT_EQ(vehicles_read(f.path), 1);
    EXPECT_EQ(file_bytes(f.path), f.old_bytes);
    EXPECT_NE(::access(journal.c_str(), F_OK), 0);
}

TEST(FileStoreCrash, WritersRestoreOrDropAJournal)
{
    Temp_Dir tmp;
    const TVX_FS fs(true);
    {
        // An append restores the old tail before adding to it.
        const Torn_File f(tmp / "a.xml");
        fs.append_line(f.path, "tail");
        EXPECT_EQ(file_bytes(f.path), f.old_bytes + "tail\n");
    }
    {
        // A whole-file save makes the journal meaningless: it is removed,
        // and the new content is never patched with the old tail.
        const Torn_File f(tmp / "b.xml");
        fs.write_lines(f.path, {"new"});
        EXPECT_EQ(file_bytes(f.path), "new\n");
        EXPECT_EQ(fs.read_lines(f.path), Lines{"new"});
        EXPECT_TRUE(hidden_entries(tmp.path()).empty());
    }
    {
        // A journal whose writer died before touching the file is torn
        // itself: dropped, the file kept.
        const std::string path = tmp / "c.xml";
        put_file(path, "<a/>\n");
        put_file(tvx_journal::path_for(path), "TVXJ1 1 2 0 5 5\n<a/>");
        fs.insert_xml_lines(path, header, {"<b/>"}, {"<a/>"}, false);
        EXPECT_EQ(file_bytes(path), "<b/>\n<a/>\n");
        EXPECT_TRUE(hidden_entries(tmp.path()).empty());
    }
}

TEST(FileStoreCrash, KilledSavesLeaveNoTemporaryBehindTheNextSave)
{
    Temp_Dir tmp;
    const std::string target = tmp / "big.dat";
    const TVX_FS fs(true);
    const Lines old_lines(1, "old");
    fs.write_lines(target, old_lines);
    std::mt19937 rng(4);
    for (int round = 0; round < 200; ++round) {
        const Lines big(400 + round, std::string(500, static_cast<char>('a' + round % 26)));
        kill_during([&] { fs.write_lines(target, big); }, rng, 3000);
        const Lines now = fs.read_lines(target);
        ASSERT_TRUE(now == old_lines || now == big) << "round " << round;
        if (now == big)
            fs.write_lines(target, old_lines);
        else
            fs.write_lines(tmp / "other.dat", old_lines);
        // The save in the directory took away whatever the kill left.
        ASSERT_TRUE(hidden_entries(tmp.path()).empty()) << "round " << round;
    }
}

TEST(FileStoreCrash, ListingsShowNoTemporaryOrJournal)
{
    Temp_Dir tmp;
    // A process id that is certainly not running any more.
    const pid_t dead = ::fork();
    if (dead == 0)
        ::_exit(0);
    ::waitpid(dead, nullptr, 0);
    const std::string stale = ".x.xml." + std::to_string(dead) + "-3-1F2E.tmp";
    const std::string live = ".y.xml." + std::to_string(::getpid()) + "-0-AB.tmp";
    for (const auto& name : {stale, live, std::string(".x.xml.tvx-journal"), std::string("x.xml"),
                             std::string(".profile")})
        put_file(tmp / name, "z");
    std::vector<std::string> dirs;
    std::vector<Filename_Stat_Pair> files;
    const TVX_FS fs(true);
    fs.scan_dir(tmp.path(), false, dirs, files);
    std::set<std::string> listed;
    for (const auto& f : files)
        listed.insert(f.first);
    EXPECT_EQ(listed, (std::set<std::string>{".profile", "x.xml"}));

    fs.write_lines(tmp / "z.txt", {"z"});
    const std::set<std::string> left = dir_entries(tmp.path());
    EXPECT_EQ(left.count(stale), 0u);
    EXPECT_EQ(left.count(live), 1u) << "a running process's temporary stays";
}

}  // namespace

}  // namespace tvx_fs_crash_test

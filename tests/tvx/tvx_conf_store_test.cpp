/*
 * Tests the configuration cache in conf_store: objects stored and fetched by name, a reload that
 * reads the site's conf directory, and copies into a unit gated by a timestamp. A reload reads
 * files matching a pattern. It puts the given state object under state_files.conf unless that
 * state is empty. If any file fails to read, the cache is left empty. Each test starts from a
 * cleared cache with data root tmp/sites and site s1, which holds three small conf files. The
 * cache is cleared again on teardown, so no test sees another's objects.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "support/thrown.h"
#include "test_files.h"
#include "tvx/store/tvx_conf.h"
#include "tvx/store/tvx_conf_store.h"
#include "tvx/store/tvx_fs.h"
#include "tvx/objects/tvx_tvu.h"

namespace tvx_conf_store_test {

namespace {

class ConfStore : public ::testing::Test {
protected:
    // Clearing comes first so nothing from an earlier test survives; the files give distinct
    // values (k=1, k=2) and a from_dir section that the state test can watch disappear.
    void SetUp() override
    {
        conf_store::clear();
        TVX_FS::set_data_root(tmp / "sites");
        TVX_FS::set_site("s1");
        put_file(tmp / "sites/s1/conf/weigh.conf", "[global]\nk=1\n");
        put_file(tmp / "sites/s1/conf/cf.conf", "[global]\nk=2\n");
        put_file(tmp / "sites/s1/conf/state_files.conf", "[from_dir]\nk=3\n");
    }
    void TearDown() override { conf_store::clear(); }

    Temp_Dir tmp;
};

// Casts without a check, so the object must be a TVX_Conf that holds [global] k.
std::string value_of(TVX_Object* o)
{
    return static_cast<TVX_Conf*>(o)->getString("global", "k");
}

TEST_F(ConfStore, SetReplacesAndNamesThePath)
{
    auto* a = new TVX_Conf;
    conf_store::set("a.conf", a);
    EXPECT_EQ(conf_store::get("a.conf"), a);
    // An object without its own path is named "/conf/" plus the key, while b below keeps the path
    // it was given.
    EXPECT_EQ(a->name(), "/conf/a.conf");
    auto* b = new TVX_Conf;
    b->set_path("elsewhere/b.conf");
    conf_store::set("a.conf", b);  // a is deleted (ASan would see a leak)
    EXPECT_EQ(conf_store::get("a.conf"), b);
    EXPECT_EQ(b->name(), "elsewhere/b.conf");
    EXPECT_EQ(conf_store::get("none"), nullptr);
}

TEST_F(ConfStore, ReloadReadsTheDirectoryAndTheState)
{
    // With an empty state object, state_files.conf keeps what its file holds.
    conf_store::reload("/conf#.*\\.(conf)", TVX_Conf());
    ASSERT_NE(conf_store::get("weigh.conf"), nullptr);
    EXPECT_EQ(value_of(conf_store::get("weigh.conf")), "1");
    EXPECT_TRUE(static_cast<TVX_Conf*>(conf_store::get("state_files.conf"))->has("from_dir", "k"));

    TVX_Conf state;
    state.set("run", "x", "y");
    // A non-empty state replaces the state_files.conf read from the directory, so only the run
    // section remains.
    conf_store::reload("/conf#.*\\.(conf)", state);
    auto* cached = static_cast<TVX_Conf*>(conf_store::get("state_files.conf"));
    EXPECT_TRUE(cached->has("run", "x"));
    EXPECT_FALSE(cached->has("from_dir", "k"));
}

TEST_F(ConfStore, UnreadableFileLeavesTheCacheEmpty)
{
    // Adding "il" to the pattern makes bad.il part of the next reload; its read fails, the whole
    // reload throws file_error naming that path, and the cache ends empty with changed() back at
    // zero.
    conf_store::reload("/conf#.*\\.(conf|il)", TVX_Conf());
    ASSERT_NE(conf_store::get("cf.conf"), nullptr);
    put_file(tmp / "sites/s1/conf/bad.il", "not a packed object at all, but long enough");
    EXPECT_EQ(thrown_text<file_error>([] { conf_store::reload("/conf#.*\\.(conf|il)", TVX_Conf()); }),
              "TVX_FS::read_object(/conf/bad.il)");
    EXPECT_EQ(conf_store::get("cf.conf"), nullptr);
    EXPECT_EQ(conf_store::changed(), Timestamp(0, 0));
}

TEST_F(ConfStore, CopyToHonoursTheStamp)
{
    conf_store::reload("/conf#.*\\.(conf)", TVX_Conf());
    TVX_TVU unit;
    unit["conf"].push_back(new TVX_Conf);  // replaced in every case

    // A null stamp copies all three objects; the copies are separate, as the edit below leaves the
    // cached value at "2".
    conf_store::copy_to(unit, nullptr);
    ASSERT_EQ(unit["conf"].size(), 3u);
    EXPECT_EQ(unit["conf"][0]->name(), "/conf/cf.conf");  // name order
    static_cast<TVX_Conf*>(unit["conf"][0])->set("global", "k", "changed");
    EXPECT_EQ(value_of(conf_store::get("cf.conf")), "2");

    Timestamp stamp = conf_store::changed();  // equal: nothing new
    // An equal stamp empties the list rather than leaving the earlier copies.
    conf_store::copy_to(unit, &stamp);
    EXPECT_TRUE(unit["conf"].empty());
    EXPECT_EQ(stamp, conf_store::changed());

    Timestamp old(0, 0);
    // An older stamp gets fresh copies and is moved forward so it is no longer before changed().
    conf_store::copy_to(unit, &old);
    EXPECT_EQ(unit["conf"].size(), 3u);
    EXPECT_FALSE(old < conf_store::changed());
}

TEST_F(ConfStore, NameWithoutObjectIsSkippedByCopies)
{
    conf_store::set("a.conf", new TVX_Conf);
    // A name stored with null reads back as absent and is skipped by copy_to, which leaves one
    // entry.
    conf_store::set("b.conf", nullptr);
    EXPECT_EQ(conf_store::get("b.conf"), nullptr);
    TVX_TVU unit;
    conf_store::copy_to(unit, nullptr);
    ASSERT_EQ(unit["conf"].size(), 1u);
    EXPECT_EQ(unit["conf"][0]->name(), "/conf/a.conf");
}

}  // namespace

}  // namespace tvx_conf_store_test

// Site|Reload Conf on fixture sites: the vehicle classes, the class pictures
// and the configuration cache.
#include "src/tolvex_d_main.h"

#include "components/tolvex_d_traffic_graph.h"
#include "components/tolvex_d_vehicle_info.h"
#include "frames/tolvex_f_framexygraph.h"
#include "support/ui/ui_harness.h"
#include "tests/src/program_tree.h"
#include "tests/src/site_fixture.h"
#include "tvx/store/tvx_conf_store.h"
#include "tvx/vehicles/tvx_distributions.h"
#include "tvx/store/tvx_fs.h"
#include "tvx/vehicles/tvx_il.h"
#include "tvx/vehicles/tvx_vehicle_classes.h"

#include <gtest/gtest.h>

#include <QImage>

#include <filesystem>
#include <string>
#include <vector>

namespace tolvex_d_site_test {

namespace {

using tolvex_d_test::ProgramTree;

// Tests Site|Reload Conf on fixture sites whose conf directory holds a small vehicle classes file,
// with or without pictures for country XX and the default set. The first test checks that one
// reload builds the classes and hands them to the form, the info panel, the signal view and the
// traffic graph, and that it caches only the core configuration files. The second checks what a
// missing or a malformed classes file does to classes already loaded. The third checks, for each
// country code and set of pictures, which pictures load and which message is raised, with the
// warnings option on and off.
const char* const kClasses =
    "[classes]\n"
    "country_code=XX\n"
    "group_max_distance__m=1.8\n"
    "unclassified_vehicle_subclass=99\n"
    "[subclass_20]\n"
    "category=1\n"
    "number_of_axles=2\n"
    "min_axle_distance__m=2.0\n"
    "max_axle_distance__m=3.2\n";

using tolvex_d_test::Files;
using tolvex_d_test::Site;
using tolvex_d_test::reload;

TEST(SiteReloadConf, BuildsTheClassesAndHandsThemToTheInfoPanel) {
    // The notes file is in conf but is not a core configuration file, so the end of the test
    // expects no cache entry for it.
    Site site(Files{{"vehicle_classes.conf", kClasses}, {"notes.txt", "[a]\nb=3\n"}});
    const std::string conf = site.tree.sites() + "/S/conf/";
    // Empty packed objects written straight into the site's conf directory are enough for the
    // reload to find them and put them in the cache.
    TVX_FS(true).write_packed_object(conf + "weigh.il", TVX_IL(), false);
    TVX_FS(true).write_packed_object(conf + "lanes.dists", TVX_Distributions(), false);
    // Pictures for country XX let subclass 20 get its image without any message.
    site.picture("XX");
    // Recording starts before the window is made, so messages from both construction and reload
    // are caught.
    ui_test::ScopedRecording recording;
    auto form = site.window();
    reload(*form);

    // No message at all: every file was present and valid, and the country pictures existed.
    EXPECT_EQ(texts(*recording), std::vector<std::string>{});
    ASSERT_NE(form->vehicle_classes(), nullptr);
    EXPECT_EQ(form->vehicle_classes()->country_code(), "XX");
    EXPECT_EQ(form->vehicle_classes()->unclassified_subclass(), 99u);
    ASSERT_NE(form->vehicleInfo->classes, nullptr);
    EXPECT_EQ(form->vehicleInfo->classes->unclassified_subclass(), 99u);
    // Pictures are keyed by subclass, and 20 is the only subclass kClasses defines.
    EXPECT_EQ(form->vehicleInfo->images.count(20), 1u);
    ASSERT_NE(form->signalView->vehicleClasses, nullptr);
    EXPECT_EQ(form->signalView->vehicleClasses->unclassified_subclass(), 99u);
    // The graph reports the subclass as a signed int, hence 99 and not 99u.
    EXPECT_EQ(form->trafficGraph->unclassifiedSubclass(), 99);

    // Core configuration files of the factory's extensions are cached, others not.
    EXPECT_NE(conf_store::get("weigh.il"), nullptr);
    EXPECT_NE(conf_store::get("lanes.dists"), nullptr);
    EXPECT_EQ(conf_store::get("notes.txt"), nullptr);
}

TEST(SiteReloadConf, MissingClassesKeepTheOldOnesAndMalformedOnesLeaveNone) {
    Site site(Files{{"vehicle_classes.conf", kClasses}});
    site.picture("XX");
    ui_test::ScopedRecording recording;
    auto form = site.window();
    reload(*form);
    // The pointer is kept to check identity after the failing reloads, not just equal values.
    const TVX_Vehicle_Classes* before = form->vehicle_classes();
    ASSERT_NE(before, nullptr);

    const std::string file = site.tree.sites() + "/S/conf/vehicle_classes.conf";
    std::filesystem::remove(file);
    reload(*form);
    EXPECT_EQ(texts(*recording), std::vector<std::string>{"Missing file: vehicle_classes.conf"});
    // A missing file keeps the very same classes object and its pictures.
    EXPECT_EQ(form->vehicle_classes(), before);
    EXPECT_EQ(form->vehicleInfo->images.count(20), 1u);

    // Cleared so the next check sees only the message of the malformed file.
    recording->messages.clear();
    // "far" is not a number, so the file parses as invalid and not as missing.
    ProgramTree::write(file, "[classes]\ncountry_code=XX\ngroup_max_distance__m=far\n");
    reload(*form);
    EXPECT_EQ(texts(*recording), std::vector<std::string>{"Invalid file: vehicle_classes.conf"});
    // Unlike a missing file, an invalid one leaves the form with no classes.
    EXPECT_EQ(form->vehicle_classes(), nullptr);
    // The panel keeps its own copy of the last classes it was given.
    EXPECT_NE(form->vehicleInfo->classes, nullptr);
}

TEST(SiteReloadConf, PictureDirectoryAndMessageByCountryCode) {
    const std::string missingValue = "Missing value 'classes:country_code' in vehicle_classes.conf";
    // cc is the code written to the file ("" drops the line), country and fallback say whether XX
    // and default pictures exist, loaded whether subclass 20 gets an image, and message is what is
    // raised when warnings are on.
    struct Case {
        std::string cc;
        bool country;
        bool fallback;
        bool loaded;
        std::string message;
    };
    const std::vector<Case> cases = {
        {"", false, true, true, missingValue + ".\nWill show default vehicle silhouettes."},
        {"", true, false, false,
         missingValue + " and missing default vehicle silhouettes.\nWill not show vehicle silhouettes."},
        {"XX", true, true, true, ""},
        {"XX", false, true, true, "Missing country 'XX' vehicle silhouettes.\nWill show default vehicle silhouettes."},
        {"XX", false, false, false,
         "Missing both country 'XX' and default vehicle silhouettes.\nWill not show vehicle silhouettes."},
    };
    for (const auto& c : cases) {
        // Each case runs with warning dialogs on and off; with them off no message is expected at
        // all.
        for (const bool warnings : {true, false}) {
            SCOPED_TRACE("cc '" + c.cc + "', country " + std::to_string(c.country) + ", default " +
                         std::to_string(c.fallback) + ", warnings " + std::to_string(warnings));
            std::string text = kClasses;
            // 16 is the length of "country_code=XX\n" (12 + 1 + 2 + 1), so the whole line is
            // swapped for the case's own line or removed.
            text.replace(text.find("country_code=XX\n"), 16, c.cc.empty() ? "" : "country_code=" + c.cc + "\n");
            Site site(Files{{"vehicle_classes.conf", text}});
            // The country picture in a directory that the empty code never names.
            if (c.country) site.picture("XX");
            // The default picture directory is the fallback when the country has no pictures.
            if (c.fallback) site.picture("default");
            ui_test::ScopedRecording recording;
            auto form = site.window();
            form->frmOptions->chkWarningDialogs->SetChecked(warnings);
            // Pictures of an earlier load are cleared first.
            form->vehicleInfo->images[7];
            reload(*form);

            // The message counts only when warnings are on and the case has one.
            const std::vector<std::string> expected =
                warnings && !c.message.empty() ? std::vector<std::string>{c.message} : std::vector<std::string>{};
            EXPECT_EQ(texts(*recording), expected);
            EXPECT_EQ(form->vehicleInfo->images.count(7), 0u);
            // Subclass 20 gets an image only when some picture directory was found.
            EXPECT_EQ(form->vehicleInfo->images.count(20), c.loaded ? 1u : 0u);
        }
    }
}

}  // namespace

}  // namespace tolvex_d_site_test

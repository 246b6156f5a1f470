// Site commands of the main window: the site's configuration and the
// vehicle classes built from it.
#include "src/tolvex_d_main.h"

#include "src/tolvex_d_platform.h"

#include "components/tolvex_d_traffic_graph.h"
#include "components/tolvex_d_vehicle_info.h"
#include "frames/tolvex_f_framexygraph.h"
#include "tvx/store/tvx_conf.h"
#include "tvx/store/tvx_conf_store.h"
#include "tvx/store/tvx_fs.h"
#include "tvx/vehicles/tvx_vehicle_classes.h"
#include "utils/convert.h"
#include "workers/tvx_reweigh.h"

namespace {

const char* const kClassesFile = "vehicle_classes.conf";

}  // namespace

std::string TfrmMain::class_picture_root() {
    const std::string exe = Convert::to_slashes(tolvex_d::ExeName());
    // The executable's path loses its last two components, which gives the parent of the
    // executable's directory; the img directory is taken from there.
    return Convert::dirname(Convert::dirname(exe, true), true) + "/img/";
}

void TfrmMain::mnuSiteReloadConfClick(ui::TObject*) {
    // It regroups every listed vehicle's axles where it lies.
    if (dataHold_.refuses("TfrmMain::mnuSiteReloadConfClick()")) return;
    // Errors of the reload itself pass out: the caller decides what they end.
    tvx_reweigh::reload_site_configuration();

    // Null when the store has no such file or holds it as another type.
    const auto* conf = dynamic_cast<const TVX_Conf*>(conf_store::get(kClassesFile));
    if (!conf) {
        ui::ShowMessage(std::string("Missing file: ") + kClassesFile);
        return;
    }

    // Cleared before the build, so a build that throws leaves no classes at all rather than the
    // previous ones.
    vehicleClasses_.reset();
    try {
        auto classes = std::make_unique<TVX_Vehicle_Classes>(*conf);
        signalView->setVehicleClasses(*classes);
        vehicleInfo->setVehicleClasses(*classes);
        trafficGraph->setUnclassifiedSubclass(static_cast<int>(classes->unclassified_subclass()));
        // Stored only after the signal view, vehicle info and traffic graph have all taken the
        // classes.
        vehicleClasses_ = std::move(classes);
    } catch (const std::exception&) {
        ui::ShowMessage(std::string("Invalid file: ") + kClassesFile);
        return;
    }

    // Images are cleared even when no directory turns out usable below, so old silhouettes never
    // stay shown.
    vehicleInfo->clearImages();
    const std::string root = class_picture_root();
    const TVX_FS fs(true);
    // A directory counts as holding silhouettes only when it contains 20.png.
    const auto usable = [&](const std::string& dir) { return fs.exists(dir + "/20.png"); };
    const std::string cc = vehicleClasses_->country_code();
    const std::string defaultDir = root + "default";
    const std::string missingValue = std::string("Missing value 'classes:country_code' in ") + kClassesFile;

    // An empty dir loads nothing and an empty message shows nothing. The country directory wins
    // over the default one: a country code "xx" with only img/default usable loads the default
    // silhouettes and warns.
    std::string dir;
    std::string message;
    if (cc.empty()) {
        if (usable(defaultDir)) {
            dir = defaultDir;
            message = missingValue + ".\nWill show default vehicle silhouettes.";
        } else {
            message = missingValue + " and missing default vehicle silhouettes.\nWill not show vehicle silhouettes.";
        }
    } else if (usable(root + cc)) {
        dir = root + cc;
    } else if (usable(defaultDir)) {
        dir = defaultDir;
        message = "Missing country '" + cc + "' vehicle silhouettes.\nWill show default vehicle silhouettes.";
    } else {
        message = "Missing both country '" + cc +
                  "' and default vehicle silhouettes.\nWill not show vehicle silhouettes.";
    }
    // The notice appears only when warning dialogs are enabled in the options, but the silhouettes
    // load either way.
    if (!message.empty() && frmOptions->chkWarningDialogs->Checked()) ui::ShowMessage(message);
    if (!dir.empty()) vehicleInfo->loadImages(dir);
}

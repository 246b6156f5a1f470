#pragma once
// The main window: every command of the program lives in its menus.

#include "src/tolvex_d_options.h"

#include "platform/ui/ui_forms.h"
#include "platform/ui/ui_thread.h"
#include "tvx/tvx_conf.h"
#include "workers/tvx_core_factory.h"

#include <ace/Log_Msg_Callback.h>
#include <ace/Log_Priority.h>

#include <QMenu>
#include <QMenuBar>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

class TTVXD_VehicleInfo;
class THttpGetProgressForm;
class TVXD_Http_Getter;
class TTVXD_VehicleList;
class TframeXYGraph;
class TTVXD_TrafficGraph;
class TTVX_LogView;
class TTVX_VehiclePhotoList;
class QLabel;
class TVX_Vehicle_Classes;
class TVX_Event;
class TVX_TVU;

// Routes the process log of the thread it is installed on into the log view.
class TTVX_LogView_Callback : public ACE_Log_Msg_Callback {
public:
    explicit TTVX_LogView_Callback(TTVX_LogView* view) : view_(view) {}
    void log(ACE_Log_Record& record) override;

private:
    TTVX_LogView* view_;
};

class TfrmMain : public ui::TForm, public ui::TMessageReceiver {
public:
    // Reads the settings; a settings file that exists but cannot be read
    // throws and nothing is created.
    explicit TfrmMain(QWidget* owner = nullptr, std::vector<std::string> arguments = {});
    ~TfrmMain() override;

    void FormCreate(ui::TObject* Sender);
    void FormCloseQuery(ui::TObject* Sender, bool& CanClose);
    void FormClose(ui::TObject* Sender);
    void PageControl1Change(ui::TObject* Sender);
    void mnuOptionsClick(ui::TObject* Sender);
    void mnuSiteReloadConfClick(ui::TObject* Sender);

    void log(ACE_Log_Priority priority, const std::string& method, const std::string& text);
    // Sets the Log tab's mark unless the Log tab is showing.
    void mark_log_tab();
    std::string program_version() const;
    // The directory name of a stage: "live", "rp" + at least two digits, or
    // "rp.." for numbers negative as signed 32-bit; with a leading "/" unless
    // `without_slash`.
    static std::string stage_dir(unsigned stage, bool without_slash);
    void refresh_traffic_graph();
    // Update check: numeric comparison of the first three version fields.
    static int compare_versions(const std::string& remote, const std::string& local);
    static std::string temp_dir();
    static bool verify_update_file(const std::string& path, const std::string& signature_hex);
    void mnuCheckForUpdatesClick(ui::TObject* Sender);
    void on_update_info(ui::TThread* Sender);
    void on_update_downloaded(ui::TThread* Sender);
    void on_download_progress(ui::TMessage& message);
    void Dispatch(ui::TMessage& message) override;
    // At close: the running transfer is asked to end and none of its
    // handlers runs; the installer starts only if it still verifies.
    void stop_update_getter();
    void start_installer();
    THttpGetProgressForm* HttpGetProgressForm();
    // Where the update check asks; tests point it at their own server.
    std::string update_host = "updates.tolvex.invalid";
    // Bounds and time-outs of the update transfers.
    long update_connect_timeout_ms = 30000;
    long update_low_speed_time_s = 30;
    // The site's vehicle classes, or null; replaced by every reload, so no
    // command keeps a pointer past one.
    const TVX_Vehicle_Classes* vehicle_classes() const { return vehicleClasses_.get(); }
    // The program's picture root: the executable's grandparent + "/img/".
    static std::string class_picture_root();

    const std::string& settings_path() const { return settingsPath_; }
    TVX_Conf& settings() { return settings_; }
    const std::string& sites_dir() const { return sitesDir_; }
    unsigned axle_columns() const { return axleColumns_; }
    // The image index a tab shows: 0 is the Log tab mark, 1 (the number of
    // images) none.
    int TabImageIndex(int tab) const;
    void SetTabImageIndex(int tab, int index);

    // The menu item of that object name (items and submenus alike).
    ui::TMenuItem* MenuItem(const std::string& name) const;
    QMenu* SubMenu(const std::string& name) const;

    QMenuBar* mnuMain;
    ui::TStatusBar* StatusBar1;
    ui::TPageControl* PageControl1;
    ui::TTabSheet* tsMain;
    ui::TTabSheet* tsLog;
    ui::TTabSheet* tsTrafficGraph;
    ui::TSplitter* Splitter1;
    ui::TPanel* panelTop;
    ui::TPanel* panelBottom;
    ui::TPanel* panelGraph;
    ui::TPanel* panelControls;
    TTVXD_VehicleInfo* vehicleInfo;
    TTVX_VehiclePhotoList* photoList;
    TTVXD_VehicleList* vehicleList;
    TframeXYGraph* signalView;
    TTVX_LogView* logView;
    TTVXD_TrafficGraph* trafficGraph;
    QLabel* lblDrawn;
    TfrmOptions* frmOptions;

    // ---- Re-weighing and axle re-detection through the cores
    using TCoreFactory = std::function<TVX_Core_Base*(const std::string& type, const std::string& name,
                                                      const std::string& program)>;
    // Makes the cores the window runs: a new core, or null for a type with
    // none.  Tests put in their own.
    TCoreFactory coreFactory = &tvx_core::factory;
    // Runs "m1weigh" and "cf" on a copy of the event (keep: leave the
    // weighing switches as configured; force: weigh although "Never Weigh"
    // is checked).  The event takes the result only when no core failed.
    void recalculate_event(TVX_Event& event, bool keep, bool force, bool diagnostics);
    // The weighing core in diagnostics-only mode, then "cf", on the weighed
    // vehicles (copied over the detected ones first).
    void event_diagnostics(TVX_Event& event);
    // Empties the vehicle lists and runs the event's last axle-detection
    // core; false when the trace names none or the core cannot be made.
    bool redetect_axles(TVX_Event& event);

    // ---- Reclassification, overloads, disregard flag and joins
    // Both Tools items: sets the disregard flag, or clears it for the Clear
    // item, on the selected vehicles and on the signal view's copies.
    void mnuToolsSetDisregardFlagClick(ui::TObject* Sender);
    // Throws: the item stays disabled until autocalibration exists.
    void mnuAutoCalibrateClick(ui::TObject* Sender);

    std::string installer_path;
    std::string installer_sig;
    unsigned input_stage = 0;
    unsigned output_stage = 0;
    std::string data_suffix;

protected:
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void reject() override { close(); }

private:
    // ---- Re-weighing and axle re-detection through the cores
    // Makes, runs and deletes one core on the unit; a core that cannot be
    // made becomes an error message of the unit, and false.
    bool run_core(TVX_TVU& unit, const std::string& type, const std::string& stem, const std::string& method);
    // Runs the steps on a new unit, an exception becoming an error message,
    // then logs the unit's messages; the event takes the unit's event unless
    // the unit's error flag is set (then a beep).  True when taken.
    bool run_unit(TVX_Event& event, const std::string& method, const std::function<void(TVX_TVU&)>& steps);

    void build_menus();
    void fill_site_open();
    // Settings reads that keep the default on a bad value and remember the
    // error, shown once after the creation.
    template <class T, class Read>
    T setting(const std::string& section, const std::string& key, T def, Read read);
    int setting_int(const std::string& section, const std::string& key, int def);
    bool setting_bool(const std::string& section, const std::string& key, bool def);

    std::vector<std::string> arguments_;
    std::string programName_ = "tolvex_d";
    std::string settingsPath_;
    TVX_Conf settings_;
    std::string sitesDir_;
    bool swap_ = false;
    unsigned axleColumns_ = 8;
    // The stored list height until the first showing applies it.
    int listHeight_ = 240;
    std::vector<std::string> settingErrors_;
    std::map<std::string, ui::TMenuItem*> items_;
    std::map<std::string, QMenu*> menus_;
    std::vector<int> tabImages_;
    TVXD_Http_Getter* updateGetter_ = nullptr;
    THttpGetProgressForm* httpGetProgressForm_ = nullptr;
    std::unique_ptr<TTVX_LogView_Callback> logViewCallback_;
    std::unique_ptr<TVX_Vehicle_Classes> vehicleClasses_;
};

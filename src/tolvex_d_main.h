#pragma once
// The main window: every command of the program lives in its menus.

#include "src/tolvex_d_options.h"

#include "frames/tolvex_d_data_hold.h"

#include "platform/ui/ui_forms.h"
#include "platform/ui/ui_thread.h"
#include "tvx/store/tvx_conf.h"
#include "tvx/store/tvx_fs.h"
#include "tvx/vehicles/tvx_vehicle.h"
#include "workers/tvx_core_factory.h"
#include "workers/tvx_reweigh.h"

#include <ace/Log_Msg_Callback.h>
#include <ace/Log_Priority.h>

#include <QMenu>
#include <QMenuBar>
#include <QRect>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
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
class QBoxLayout;
class QLabel;
class QScreen;
class TVX_Vehicle_Classes;
class TVX_Event;
class Timestamp;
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
    // Reads each vehicle file of a site load (a Tolvex_D_Reader); empty for
    // the file store's readers.  Tests slow it down.
    std::function<std::vector<TVX_Vehicle>(const std::string& path)> vehicle_file_reader;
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
    // A stored window placed within a screen's available area: shrunk to
    // the area where larger, then moved in.  One that begins no further
    // before the left or top edge than a maximised window reports its
    // border (8 pixels) stays there.
    static QRect fitted_geometry(const QRect& window, const QRect& area);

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

    // Traffic tab controls, picked-vehicle label, form keys, help and about.
    ui::TUpDown* btnYScaleLarge;
    ui::TUpDown* btnYScaleSmall;
    ui::TCheckBox* chkCars;
    ui::TCheckBox* chkTemp;
    ui::TRadioGroup* radioVehicles;
    ui::TRadioGroup* radioWeight;
    ui::TRadioGroup* radioLane;
    ui::TRadioGroup* radioIndepTemp;
    QLabel* lblInfo;
    ui::TUpDown* btnDotSize;
    void btnYScaleLargeDownClick(ui::TObject* Sender);
    void btnYScaleLargeUpClick(ui::TObject* Sender);
    void btnDotSizeDownClick(ui::TObject* Sender);
    void btnDotSizeUpClick(ui::TObject* Sender);
    void chkCarsClick(ui::TObject* Sender);
    void chkTempClick(ui::TObject* Sender);
    void radioVehiclesClick(ui::TObject* Sender);
    void radioWeightClick(ui::TObject* Sender);
    void radioLaneClick(ui::TObject* Sender);
    void radioIndepTempClick(ui::TObject* Sender);
    void mnuRecreateTrafficGraphClick(ui::TObject* Sender);
    void FormKeyPress(ui::TObject* Sender, char& Key);
    void FormKeyUp(ui::TObject* Sender, int& Key, ui::TShiftState Shift);
    void TolvexDHelp1Click(ui::TObject* Sender);
    void mnuAboutClick(ui::TObject* Sender);
    // The traffic graph's pick: names the vehicle, and a click chooses it
    // in the vehicle list.
    void show_picked_vehicle(ui::TObject* Sender, float value, const TVX_Vehicle* vehicle, bool clicked);

    // ---- Re-weighing and axle re-detection through the cores
    using TCoreFactory = tvx_reweigh::Core_Maker;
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
    // Every list vehicle against the classes, changes marked and announced;
    // a redirection loop is logged and leaves the vehicle as it was.
    void mnuReclassifyClick(ui::TObject* Sender);
    // Re-checks the overloads of the vehicles whose overload bits are wrong.
    void mnuSiteFindOverloadedClick(ui::TObject* Sender);
    // The events of two selected vehicles made one, re-detected or
    // re-weighed, in the view and the list; every refusal changes nothing.
    void mnuJoinEventsClick(ui::TObject* Sender);
    // Two vehicles of the shown event made one.
    void mnuJoinVehiclesClick(ui::TObject* Sender);
    // Throws: the item stays disabled until autocalibration exists.
    void mnuAutoCalibrateClick(ui::TObject* Sender);

    std::string installer_path;
    std::string installer_sig;
    unsigned input_stage = 0;
    unsigned output_stage = 0;
    std::string data_suffix;

    // Saving: change files, changed events, exports and event lists.
    void mnuSaveChangesClick(ui::TObject* Sender);
    void mnuSaveNTVDofAllVehiclesClick(ui::TObject* Sender);
    void mnuSaveListofAllEventsClick(ui::TObject* Sender);
    // True when every changed event of the signal view was written.
    bool save_changed_events();
    // The signal view's frames marked changed, by pointer.
    std::set<TVX_Event*> changed_events() const;
    // Writes the changed events, then empties the signal view and the photo
    // list; when an event cannot be written both keep everything (false).
    bool auto_clear_views();
    // A vehicle file still being written this long after it began shows
    // its progress ("SaveProgressForm").
    int saveProgressAfterMs = 400;
    // Called on the writing thread as a vehicle file's write begins and each
    // time a part of it is written, with the vehicles written so far (tests
    // hold a save there).
    std::function<void(std::size_t written)> onSaveWritten;
    // "/9000-00-01." + extension for n = 1; n below 10000000.
    static std::string change_file_name(unsigned n, const std::string& extension);
    // The caption before " | CHANGED" was added; others unchanged.
    static std::string restored_caption(const std::string& caption);

    // Opening a site: Site|Open, the loader and what every command that
    // changes vehicles announces.
    void OpenSiteClick(ui::TObject* Sender);
    void load_site_data(ui::TObject* Sender, const std::string& site_dir, const std::string& site,
                        unsigned input, unsigned output, bool legacy, bool absolute, bool median,
                        bool read_input, bool selected_files, bool xml, bool autocal);
    // The stages of a site: 0 for "live", n for each "rp" + n directory.
    static std::set<unsigned> site_stages(const std::string& site_dir);
    // A stage's data directory below the site, with its leading "/".
    static std::string stage_data_dir(unsigned stage, bool autocal, const std::string& suffix);
    // After vehicles changed: Save|Changes at once with "Auto save",
    // otherwise Save|Changes enabled and " | CHANGED" on the caption once.
    void announce();
    // Save|Changes enabled and " | CHANGED" on the caption once, never saving.
    void announce_unsaved();
    // Changes not yet saved: announced ones, or an axle edit the signal view
    // holds but has not stored yet.  The questions at closing and opening
    // ask about both.
    bool unsaved_changes() const;
    // The signal view holds an axle edit it has not stored yet.
    bool pending_edit() const;
    // Beeps when "Warning beeps" is checked.
    void warning_beep();
    // A list vehicle the window changed itself: changed, "D", output stage traced.
    void mark_vehicle_changed(TVX_Vehicle& vehicle) const;
    std::string reopen_site;
    std::string current_site;
    bool xml_data = false;
    bool autocal_data = false;

    // Events and photo sets of list vehicles, and the views' reports.
    // Message origin: the instance name (the window's when empty), the
    // program name and the method; kept until the next call.
    const char* origin(const std::string& method, const std::string& instance = "");
    // The event's file: its deciphered first-sample time + ".event".
    static std::string event_file_name(const TVX_Vehicle& vehicle);
    // The photo set's file: the vehicle's own time + ".vehiclephotos".
    static std::string photos_file_name(const TVX_Vehicle& vehicle);
    // The output stage's event, else the input stage's or "live"'s; null when
    // none.  Its weighed vehicles take the disregard flag of their listed rows.
    std::unique_ptr<TVX_Event> load_event(const TVX_Vehicle& vehicle);
    // The disregard flag of the listed rows of the event of that time, on
    // `event`'s weighed vehicles of their time and lane.
    void take_listed_disregard(const Timestamp& eventTime, TVX_Event& event);
    // The vehicle's event as the signal view holds it, with the engineer's
    // edits; null when the view does not hold it.
    const TVX_Event* shown_event_of(const TVX_Vehicle& vehicle);
    // The events not shown yet into the signal view; returns how many.
    // Copies: the commits on the way replace the list's rows.
    unsigned load_selected_events(const std::vector<TVX_Vehicle>& vehicles);
    void mnuSiteLoadSelectedClick(ui::TObject* Sender);
    // Adds the vehicle's photo set to the photo list, emptied first unless
    // `keep_listed`; false when no set was found.
    bool load_photos(const TVX_Vehicle& vehicle, bool keep_listed = false);
    void show_vehicle(TVX_Vehicle vehicle);
    void track_vehicle(const TVX_Vehicle* vehicle);
    // The rows of the event's vehicles, and of the `extra` event times,
    // replaced by its weighed vehicles.
    void event_changed(TVX_Event* event, const std::set<Timestamp>& extra = {});
    // The chosen vehicle the signal view and the panels show: the one last
    // shown (the last added to the choice) while it is chosen, else the
    // first chosen; null with none chosen.
    const TVX_Vehicle* shown_choice() const;
    // What follow_shown_choice needs of the choice before the rows of an
    // event are replaced: whether the shown vehicle is chosen, and which of
    // the keys the event brings were not.  Only the shown vehicle moves the
    // shown choice, and only to a key the event brings: a year chosen is
    // never walked.
    struct ShownChoiceBefore {
        bool shownChosen = false;
        std::vector<TVX_Vehicle_Key> fresh;
    };
    ShownChoiceBefore shown_choice_before(const TVX_Event& event) const;
    // After the rows were replaced: the shown vehicle, chosen before under a
    // key the list no longer chooses, followed to its new key.
    void follow_shown_choice(const ShownChoiceBefore& before);
    // The info panel, while shown, with the list's current values of the
    // shown chosen vehicle; empty with none selected.
    void refresh_vehicle_info();
    // The photo panel, while shown, with the shown event's photo sets and
    // the shown chosen vehicle's in front; empty with none selected.
    void refresh_photos();
    void view_message(const std::string& method, const std::string& text);
    std::string instance_name = "tolvex_d";
    // Side panels: the photo list and the info panel, each beside the list
    // or the view behind a splitter shown with it.
    void mnuPhotoClick(ui::TObject* Sender);
    void listSplitterMoved(ui::TObject* Sender);
    void viewSplitterMoved(ui::TObject* Sender);
    void FormResize(ui::TObject* Sender);
    ui::TSplitter* listSplitter;
    ui::TSplitter* viewSplitter;

private:
    void connect_view_handlers();
    void log_missing_photos(const TVX_Vehicle& vehicle);
    // Every weighed vehicle's photo set of the shown event, in one list.
    void load_event_photos();
    // The photo sets of an event's weighed vehicles.
    void load_event_photos(const std::vector<TVX_Vehicle>& weighed);
    std::string origin_;
    // Directory listings of the nearest-photo search, per site.
    Dirname_Filename_Stat_Pair_Map photoListings_;
    TVX_Vehicle lastTracked_;
    bool tracked_ = false;
    // The vehicle show_vehicle showed last.
    std::optional<TVX_Vehicle_Key> shownChoice_;
    // The host (the splitter's first pane) that wide, the side panel the rest.
    void set_host_width(ui::TSplitter* splitter, int width);
    // The host at its remembered width, limited to leave the side panel room;
    // with nothing remembered, just that room.
    void place_host(ui::TSplitter* splitter, unsigned remembered);
    // Every host beside a shown side panel placed (the first showing of the
    // window gives the panels their real widths).
    void place_side_panels();
    // The list splitter made `width` wide: a wider one gives the list,
    // narrower than its filter row needs, the new room first, the panel the
    // rest; a narrower one keeps the panel its room.
    void share_list_splitter(int width);
    // Remembered widths of the list and the view beside a side panel; 0
    // while none was remembered (the host then fills its panel).
    unsigned listWidth_ = 0;
    unsigned viewWidth_ = 0;

protected:
    void resizeEvent(QResizeEvent* event) override;
    void moveEvent(QMoveEvent* event) override;

private:
    void open_loaded_site(const std::string& site, unsigned input, unsigned output, bool xml, bool autocal);
    void stop_loading(const std::string& site);

protected:
    void closeEvent(QCloseEvent* event) override;
    // The signal view's Undo button is enabled exactly while it holds an
    // edit not yet stored: the save state follows it.
    bool eventFilter(QObject* watched, QEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void reject() override { close(); }

private:
    // ---- Re-weighing and axle re-detection through the cores
    // The window's cores as the re-weighing runs them: its factory, data
    // directory and program name, a failure reported from `method`.
    tvx_reweigh::Runner core_runner(const std::string& method);
    // Runs the steps on a new unit, an exception becoming an error message,
    // then logs the unit's messages; the event takes the unit's event unless
    // the unit's error flag is set (then a beep).  True when taken.
    bool run_unit(TVX_Event& event, const std::string& method, const std::function<void(TVX_TVU&)>& steps);

    // The window at that frame position and client size, fitted within the
    // available area of the screen it is on, its title bar included once
    // the frame is known.
    void fit_to_screen(const QPoint& position, const QSize& size);
    // Where the window may stand on the screen: its available area, and
    // with a known frame the borders a maximised window shows beyond it.
    QRect allowed_area(const QRect& available) const;
    // The largest client size an available area holds.
    QSize room_on(const QRect& available) const;
    // The window's limits on `screen`, whose available area is `available`:
    // its maximum height the screen's height less 16, its least size the
    // form's, as much of it as the area holds below that height.
    void limit_to_screen(const QScreen& screen, const QRect& available);
    // The window's limits and size follow that screen's available area
    // while the window is on it.
    void watch_screen(QScreen* screen);
    // The window's limits on `screen` (limit_to_screen), and its size within
    // them and within the available area.
    void follow_screen(const QScreen& screen, const QRect& available);
    // While the list has the height the settings gave it (a larger screen's,
    // maybe), the list gives the signal view's graph a fifth of the
    // window's height, also when the view's bars or the window change
    // later; a height the user set by the splitter stays as set.
    void keep_graph_room();
    // Once the layouts have settled: the graph's height is known then.
    void keep_graph_room_later();
    bool listHeightStored_ = false;
    // The list height the settings gave, written back while the user has not
    // moved the splitter.
    int storedListHeight_ = 240;
    QMetaObject::Connection screenWatch_;
    // A window manager tells the frame only after the first showing; the
    // restored window is fitted again once then.
    bool frameUnfitted_ = true;
    QSize restoredSize_;

    void build_menus();
    // The commands that read or write the open site's files: disabled until
    // a site is open.
    void enable_site_commands(bool open);
    // The Traffic tab's control strip, its handlers and the form's keys.
    void build_traffic_panel(QBoxLayout* strip);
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

    // Saving.
    // The vehicles as a change file or export at `path`; false after
    // "Sorry, cannot write " + path was shown.
    bool write_vehicle_file(const std::string& path, const std::vector<TVX_Vehicle*>& vehicles, bool xml);
    // The changed events, or those of these event times; false after the
    // first that could not be written (the rest stay marked).
    bool write_changed_events(const std::set<Timestamp>* times);
    // Vehicles of an export or list selection: 1 all, 2 shown, 3 selected,
    // 4 unselected among all, 5 unselected among shown; none for another.
    std::optional<std::vector<TVX_Vehicle*>> vehicle_selection(int selection);
    // Save|Changes off and the caption restored: nothing is left unsaved.
    void mark_saved();
    // Save|Changes and the caption's " | CHANGED" from the announced changes
    // and the signal view's pending edit.
    void show_save_state();
    // Vehicles changed and not yet saved (Save|Changes announced).
    bool announced_ = false;
    // Save|Changes running: a commit it makes that auto-saves writes with it.
    int savingDepth_ = 0;
    // Up while a save runs: the list, the signal view, the loads and the
    // close refuse every change of what the save reads.
    TVXD_DataHold dataHold_;
};

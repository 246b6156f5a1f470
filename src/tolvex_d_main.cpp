#include "src/tolvex_d_main.h"

#include "src/tolvex_d_platform.h"

#include "components/MultiUnitEditBox.h"
#include "components/tolvex_d_traffic_graph.h"
#include "components/tolvex_d_vehicle_info.h"
#include "frames/tolvex_d_vehicle_list.h"
#include "frames/tolvex_f_framexygraph.h"
#include "frames/tolvex_f_log_view.h"
#include "frames/tolvex_f_vehicle_photo_list.h"
#include "platform/ui/ui_dialogs.h"
#include "platform/ui/ui_help.h"
#include "tvx/store/tvx_fs.h"
#include "tvx/transport/tvx_log_record.h"
#include "tvx/vehicles/tvx_vehicle_classes.h"
#include "utils/convert.h"

#include <ace/Log_Msg.h>

#include <QCloseEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QMoveEvent>
#include <QPainter>
#include <QResizeEvent>
#include <QScreen>
#include <QVBoxLayout>
#include <QWindow>

#include <algorithm>
#include <sstream>
#include <stdexcept>

namespace {

constexpr int kTabMark = 0;
// What a maximised window reports of its frame beyond the screen's left
// and top edges (its stored position is then -8, -8).
constexpr int kMaximisedBorder = 8;
// Images in the tab image list: the mark only.
constexpr int kTabImages = 1;
// The form's constraints (least width and height): no stored size makes
// the window smaller, nor does the user.  On a screen whose available area
// is smaller, the window may be as small as that area needs.
constexpr QSize kLeastSize(1000, 650);

QIcon tab_mark_icon() {
    QPixmap pixmap(16, 16);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setBrush(QColor(230, 160, 0));
    painter.setPen(Qt::NoPen);
    painter.drawEllipse(1, 1, 14, 14);
    painter.setPen(QPen(Qt::white, 2));
    painter.drawLine(8, 4, 8, 9);
    painter.drawPoint(8, 12);
    return QIcon(pixmap);
}

// A panel's own box layout, made to host client-aligned views.
QBoxLayout* host_layout(ui::TPanel* panel, QBoxLayout::Direction direction) {
    auto* layout = static_cast<QBoxLayout*>(panel->layout());
    layout->setDirection(direction);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    // The panel's caption is empty here and would only take room.
    if (QLayoutItem* caption = layout->itemAt(0); caption && caption->widget()) caption->widget()->hide();
    return layout;
}

// Each value in the stream's default form.
template <class T>
std::string joined(const std::vector<T>& values, const char* separator) {
    std::ostringstream out;
    for (std::size_t i = 0; i < values.size(); ++i) out << (i ? separator : "") << values[i];
    return out.str();
}

}  // namespace

TfrmMain::TfrmMain(QWidget* owner, std::vector<std::string> arguments)
    : TForm(owner), arguments_(std::move(arguments)) {
    setObjectName("frmMain");
    SetCaption("Tolvex-D");
    resize(992, 604);

    frmOptions = new TfrmOptions(this);
    frmOptions->setWindowFlag(Qt::Window);

    settingsPath_ = Convert::dirname(Convert::to_slashes(tolvex_d::ExeName()), true) + "/../conf/tolvex_d.conf";
    // A missing file starts with the defaults; one that exists but cannot
    // be read must stop the start-up, or the close would overwrite it.
    settings_.read_from_file(settingsPath_, true);
    if (settings_.unread() && tolvex_d::PathExists(settingsPath_))
        throw std::runtime_error("Cannot read '" + settingsPath_ + "'");

    // The screen the stored window stands on sets it again at creation.
    if (const QScreen* screen = QGuiApplication::primaryScreen())
        setMaximumHeight(screen->geometry().height() - 16);

    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    mnuMain = new QMenuBar(this);
    mnuMain->setObjectName("mnuMain");
    outer->setMenuBar(mnuMain);
    build_menus();

    PageControl1 = new ui::TPageControl(this);
    PageControl1->setObjectName("PageControl1");
    outer->addWidget(PageControl1, 1);
    tsMain = PageControl1->AddPage("&Main");
    tsMain->setObjectName("tsMain");
    tsLog = PageControl1->AddPage("&Log");
    tsLog->setObjectName("tsLog");
    tsTrafficGraph = PageControl1->AddPage("&Traffic");
    tsTrafficGraph->setObjectName("tsTrafficGraph");
    tabImages_ = {kTabImages, kTabImages, kTabImages};
    PageControl1->OnChange = [this](ui::TObject* s) { PageControl1Change(s); };

    StatusBar1 = new ui::TStatusBar(this);
    StatusBar1->setObjectName("StatusBar1");
    StatusBar1->setFixedHeight(19);
    outer->addWidget(StatusBar1);

    swap_ = setting_bool("photo_and_info", "swap", false);

    // The main tab: the vehicle list's panel above the signal view's.
    auto* mainLayout = new QVBoxLayout(tsMain);
    mainLayout->setContentsMargins(0, 0, 0, 0);
    auto* splitter = new ui::TSplitter(Qt::Vertical, tsMain);
    splitter->setObjectName("Splitter1");
    splitter->SetMinSize(68);
    mainLayout->addWidget(splitter);
    panelTop = new ui::TPanel(splitter);
    panelTop->setObjectName("panelTop");
    panelTop->setMinimumHeight(68);
    panelBottom = new ui::TPanel(splitter);
    panelBottom->setObjectName("panelBottom");
    splitter->AddPane(panelTop);
    splitter->AddPane(panelBottom);
    listHeight_ = setting_int("forms", "frm_main_list_height", 240);
    storedListHeight_ = listHeight_;
    Splitter1 = splitter;

    // Clamped as the options dialogue clamps it: the list's columns and the
    // column-width key follow the number actually shown.
    axleColumns_ = static_cast<unsigned>(std::clamp(setting_int("vehicle_list", "max_shown_axles", 8), 2, 24));

    // Each panel holds its view and, behind a splitter shown with it, a side panel.
    const auto side_splitter = [](ui::TPanel* panel, const char* name) {
        host_layout(panel, QBoxLayout::LeftToRight);
        auto* splitter = new ui::TSplitter(Qt::Horizontal, panel);
        splitter->setObjectName(name);
        panel->layout()->addWidget(splitter);
        return splitter;
    };
    listSplitter = side_splitter(panelTop, "listSplitter");
    viewSplitter = side_splitter(panelBottom, "viewSplitter");

    vehicleList = new TTVXD_VehicleList(listSplitter, static_cast<int>(axleColumns_));
    vehicleList->setObjectName("vehicleList");
    listSplitter->AddPane(vehicleList);
    vehicleList->OnVehiclesChanged = [this](ui::TObject*) { refresh_traffic_graph(); };
    vehicleList->keepSelected = setting_bool("vehicle_list", "keep_selected", false);

    signalView = new TframeXYGraph(viewSplitter);
    signalView->setObjectName("signalView");
    viewSplitter->AddPane(signalView);
    signalView->selectWeighView(false, true);
    signalView->btnAdjUndo->installEventFilter(this);
    signalView->OnReweigh = [this](ui::TObject*, TVX_Event* event, bool& keep, bool& force, bool& diagnostics) {
        if (event) recalculate_event(*event, keep, force, diagnostics);
    };
    signalView->OnDiagnostics = [this](ui::TObject*, TVX_Event* event) {
        if (event) event_diagnostics(*event);
    };
    auto* infoSplitter = swap_ ? listSplitter : viewSplitter;
    vehicleInfo = new TTVXD_VehicleInfo(infoSplitter);
    vehicleInfo->setObjectName("vehicleInfo");
    vehicleInfo->hide();
    infoSplitter->AddPane(vehicleInfo);
    vehicleInfo->setAutoScale(setting_bool("photo_and_info", "auto_scale", false));

    auto* photoSplitter = swap_ ? viewSplitter : listSplitter;
    photoList = new TTVX_VehiclePhotoList(photoSplitter);
    photoList->setObjectName("photoList");
    photoList->hide();
    photoSplitter->AddPane(photoList);
    photoList->showListPanel(false);
    photoList->setPhotoArea(setting_int("forms", "vp_splitter", 50));
    photoList->openOnDblClick = true;

    listSplitter->installEventFilter(this);
    signalView->XY->installEventFilter(this);
    for (auto* splitter : {listSplitter, viewSplitter}) {
        splitter->SetMinSize(100);
        // A resized window widens or narrows the side panel; the host keeps its
        // width, but for the list's share of it (share_list_splitter).
        splitter->setStretchFactor(0, 0);
        splitter->setStretchFactor(1, 1);
    }
    if (setting_bool("photo_and_info", "photo_shown", false)) mnuPhotoClick(MenuItem("mnuPhoto"));
    if (setting_bool("photo_and_info", "info_shown", false)) mnuPhotoClick(MenuItem("mnuInfo"));
    // A host beside a panel shown at the start takes its stored width; one
    // that fills its panel has nothing remembered yet.
    const auto stored_width = [&](const std::string& key, ui::TSplitter* splitter) {
        if (splitter->widget(1)->isHidden()) return 0u;
        return setting(std::string("forms"), key, 200u, [&] { return settings_.getUnsigned("forms", key); });
    };
    listWidth_ = stored_width("vl_width", listSplitter);
    viewWidth_ = stored_width("vg_width", viewSplitter);

    auto* logLayout = new QVBoxLayout(tsLog);
    logLayout->setContentsMargins(0, 0, 0, 0);
    logView = new TTVX_LogView(tsLog);
    logView->setObjectName("logView");
    logLayout->addWidget(logView);

    auto* graphLayout = new QVBoxLayout(tsTrafficGraph);
    graphLayout->setContentsMargins(0, 0, 0, 0);
    panelGraph = new ui::TPanel(tsTrafficGraph);
    panelGraph->setObjectName("panelGraph");
    panelGraph->setFrameStyle(QFrame::Box | QFrame::Plain);
    graphLayout->addWidget(panelGraph, 1);
    panelControls = new ui::TPanel(tsTrafficGraph);
    panelControls->setObjectName("panelControls");
    panelControls->setFixedHeight(40);
    graphLayout->addWidget(panelControls);
    auto* controlsLayout = host_layout(panelControls, QBoxLayout::LeftToRight);
    controlsLayout->setContentsMargins(4, 4, 4, 4);

    auto* panelGraphLayout = host_layout(panelGraph, QBoxLayout::TopToBottom);
    trafficGraph = new TTVXD_TrafficGraph(panelGraph, frmOptions);
    trafficGraph->setObjectName("trafficGraph");
    panelGraphLayout->addWidget(trafficGraph);
    trafficGraph->setShowCars(false);
    trafficGraph->setShowTemperature(false);
    trafficGraph->setDotSize(2);
    trafficGraph->setDeferWhileHidden(true);
    build_traffic_panel(controlsLayout);
    trafficGraph->setCounterLabel(lblDrawn);

    logViewCallback_ = std::make_unique<TTVX_LogView_Callback>(logView);
    connect_view_handlers();
    dataHold_.onRefused = [this](const std::string& method) {
        log(LM_WARNING, method, TVXD_DataHold::refusal);
        ui::Beep();
    };
    vehicleList->dataHold = &dataHold_;
    signalView->dataHold = &dataHold_;

    KeyPreview = true;
    FormCreate(this);
}

TfrmMain::~TfrmMain() {
    // The hold goes before the views that consult it.
    vehicleList->dataHold = nullptr;
    signalView->dataHold = nullptr;
    stop_update_getter();
    // A window destroyed without its close must not leave the log pointing at it.
    if (logViewCallback_ && ACE_LOG_MSG->msg_callback() == logViewCallback_.get()) {
        ACE_LOG_MSG->clr_flags(ACE_Log_Msg::MSG_CALLBACK);
        ACE_LOG_MSG->msg_callback(nullptr);
    }
}

void TTVX_LogView_Callback::log(ACE_Log_Record& record) {
    if (!view_) return;
    const TVX_ACE_Log_Record wrapped(record);
    view_->addRecord("localhost", wrapped, true);
}

void TfrmMain::build_menus() {
    auto menu = [this](QWidget* parent, const char* name, const char* caption) {
        auto* m = new QMenu(QString::fromUtf8(caption), parent);
        m->setObjectName(name);
        m->menuAction()->setObjectName(name);
        menus_[name] = m;
        return m;
    };
    auto item = [this](QMenu* parent, const char* name, const char* caption, int tag = 0) {
        auto* i = new ui::TMenuItem(caption, parent);
        if (*name) {
            i->setObjectName(name);
            items_[name] = i;
        }
        i->Tag = tag;
        parent->addAction(i);
        return i;
    };

    auto* site = menu(mnuMain, "mnuSite", "&Site");
    mnuMain->addMenu(site);
    site->addMenu(menu(site, "mnuSiteOpen", "&Open"));
    auto* reopen = item(site, "mnuSiteReopen", "&Reopen");
    reopen->setVisible(false);
    reopen->OnClick = [this](ui::TObject* s) { OpenSiteClick(s); };
    item(site, "mnuSiteLoadSelected", "Load &Events for Selected Vehicles");
    site->addSeparator();
    item(site, "mnuSiteReloadConf", "&Reload Conf")->OnClick = [this](ui::TObject* s) { mnuSiteReloadConfClick(s); };
    item(site, "mnuReclassify", "Re&classify")->OnClick = [this](ui::TObject* s) { mnuReclassifyClick(s); };
    site->addSeparator();
    item(site, "mnuAutoCalibrate", "Autocalibrate")->setEnabled(false);
    MenuItem("mnuAutoCalibrate")->OnClick = [this](ui::TObject* s) { mnuAutoCalibrateClick(s); };

    auto* save = menu(mnuMain, "mnuSave", "S&ave");
    mnuMain->addMenu(save);
    auto* saveChanges = item(save, "mnuSaveChanges", "&Changes");
    saveChanges->setEnabled(false);
    saveChanges->OnClick = [this](ui::TObject* s) { mnuSaveChangesClick(s); };
    const char* vehicleItems[] = {"All Vehicles", "Filtered Vehicles", "Selected Vehicles",
                                  "Non Selected Vehicles (Among All)", "Non Selected Vehicles (Among Filtered)"};
    const std::pair<const char*, const char*> vehicleMenus[] = {
        {"mnuSaveXML", "XML"}, {"mnuSaveXMLAndEvents", "XML and Changed Events"},
        {"mnuSaveNTVD", "NTVD"}, {"mnuSaveNTVDAndEvents", "NTVD and Changed Events"}};
    const int firstTags[] = {101, 111, 201, 211};
    for (int m = 0; m < 4; ++m) {
        auto* sub = menu(save, vehicleMenus[m].first, vehicleMenus[m].second);
        save->addMenu(sub);
        for (int i = 0; i < 5; ++i)
            item(sub, "", vehicleItems[i], firstTags[m] + i)->OnClick = [this](ui::TObject* s) {
                mnuSaveNTVDofAllVehiclesClick(s);
            };
    }
    auto* list = menu(save, "mnuSaveList", "List");
    save->addMenu(list);
    const std::pair<const char*, const char*> listItems[] = {
        {"mnuSaveListofAllEvents", "All Events"},
        {"mnuSaveListofFilteredEvents", "Filtered Events"},
        {"mnuSaveListofSelectedEvents", "Selected Events"},
        {"mnuSaveListofNonSelectedEventsAmongAll", "Non Selected Events (Among All)"},
        {"mnuSaveListofNonSelectedEventsAmongFiltered", "Non Selected Events (Among Filtered)"}};
    for (const auto& [name, caption] : listItems)
        item(list, name, caption)->OnClick = [this](ui::TObject* s) { mnuSaveListofAllEventsClick(s); };

    auto* tools = menu(mnuMain, "Tools1", "&Tools");
    mnuMain->addMenu(tools);
    item(tools, "mnuOptions", "&Options")->OnClick = [this](ui::TObject* s) { mnuOptionsClick(s); };
    tools->addSeparator();
    item(tools, "mnuPhoto", "&Photo Panel");
    item(tools, "mnuInfo", "&Info Panel");
    tools->addSeparator();
    const auto flags = [this](ui::TObject* s) { mnuToolsSetDisregardFlagClick(s); };
    item(tools, "mnuToolsSetDisregardFlag", "&Set Disregard Flag for Selected Vehicles")->OnClick = flags;
    item(tools, "mnuToolsClearDisregardFlag", "&Clear Disregard Flag for Selected Vehicles")->OnClick = flags;
    tools->addSeparator();
    auto* join = item(tools, "mnuJoinVehicles", "Join Two Vehicles");
    join->OnClick = [this](ui::TObject* s) { mnuJoinVehiclesClick(s); };
    join->setVisible(false);
    join->setEnabled(false);
    item(tools, "mnuJoinEvents", "Join Two Events")->OnClick = [this](ui::TObject* s) { mnuJoinEventsClick(s); };
    tools->addSeparator();
    item(tools, "mnuRecreateTrafficGraph", "&Refresh Traffic Graph (F5)");

    auto* help = menu(mnuMain, "Help1", "&Help");
    mnuMain->addMenu(help);
    item(help, "TolvexDHelp1", "Tolvex-D &Help");
    help->addSeparator();
    item(help, "mnuCheckForUpdates", "Check for &Updates")->OnClick = [this](ui::TObject* s) { mnuCheckForUpdatesClick(s); };
    help->addSeparator();
    item(help, "mnuAbout", "&About");
    // "S&ave" and "&Tools" share their letters with the signal view's "&Axle"
    // and the "&Traffic" tab: Alt and a menu's letter open the menu.
    ui::MenuLettersFirst(mnuMain);
    enable_site_commands(false);
}

const TVX_Vehicle* TfrmMain::shown_choice() const {
    // Found by key: every edit asks, whatever the number chosen.
    if (shownChoice_ && vehicleList->isChosen(*shownChoice_)) return vehicleList->listedVehicle(*shownChoice_);
    return vehicleList->firstChosen();
}

void TfrmMain::enable_site_commands(bool open) {
    for (const char* name : {"mnuSiteLoadSelected", "mnuSiteReloadConf", "mnuReclassify", "mnuToolsSetDisregardFlag",
                             "mnuToolsClearDisregardFlag", "mnuJoinEvents"})
        MenuItem(name)->setEnabled(open);
    for (const char* name : {"mnuSaveXML", "mnuSaveXMLAndEvents", "mnuSaveNTVD", "mnuSaveNTVDAndEvents", "mnuSaveList"})
        SubMenu(name)->menuAction()->setEnabled(open);
}

template <class T, class Read>
T TfrmMain::setting(const std::string& section, const std::string& key, T def, Read read) {
    if (!settings_.has(section, key)) return def;
    try {
        return read();
    } catch (const std::exception&) {
        settingErrors_.push_back("[" + section + "] " + key);
        return def;
    }
}

int TfrmMain::setting_int(const std::string& section, const std::string& key, int def) {
    return setting(section, key, def, [&] { return settings_.getInt(section, key); });
}

bool TfrmMain::setting_bool(const std::string& section, const std::string& key, bool def) {
    return setting(section, key, def, [&] { return settings_.getBool(section, key); });
}

void TfrmMain::FormCreate(ui::TObject*) {
    ACE_LOG_MSG->priority_mask(0x7FE, ACE_Log_Msg::PROCESS);
    ACE_LOG_MSG->clr_flags(ACE_Log_Msg::STDERR);
    // Installed on this thread's log only: records of other threads never
    // reach the view, which is not theirs to touch.
    ACE_LOG_MSG->msg_callback(logViewCallback_.get());
    ACE_LOG_MSG->set_flags(ACE_Log_Msg::MSG_CALLBACK);

    PageControl1->SetActivePageIndex(0);
    SetCaption("Tolvex-D v" + program_version());

    velocityUnit = TVelocityEditBox::displayUnit_ = settings_.getString("units", "velocity", "km/h");
    distanceUnit = TDistanceEditBox::displayUnit_ = settings_.getString("units", "distance", "m");
    weightUnit = TWeightEditBox::displayUnit_ = settings_.getString("units", "weight", "t");
    temperatureUnit = TTemperatureEditBox::displayUnit_ = settings_.getString("units", "temperature", "C");

    frmOptions->from_conf(settings_);

    sitesDir_.clear();
    if (!arguments_.empty()) {
        const std::string& argument = arguments_.front();
        if (!tolvex_d::DirectoryExists(argument))
            ui::ShowMessage("Invalid directory argument: " + argument);
        else
            sitesDir_ = Convert::to_slashes(argument);
        frmOptions->setSitesDirInUse(sitesDir_);
    } else {
        sitesDir_ = frmOptions->lblSitesDir->Caption();
    }

    const int height = setting_int("forms", "frm_main_height", 600);
    const int left = setting_int("forms", "frm_main_left", 0);
    const int width = setting_int("forms", "frm_main_width", 800);
    const int top = setting_int("forms", "frm_main_top", 0);
    // The screen may be smaller than the one the window was closed on: the
    // window comes back whole on it.
    fit_to_screen(QPoint(left, top), QSize(width, height));
    restoredSize_ = size();

    const std::string widthsKey = "column_widths" + std::to_string(axleColumns_);
    vehicleList->setColumnWidths(setting(std::string("vehicle_list"), widthsKey, std::vector<unsigned>{},
                                         [&] { return settings_.getUnsignedVector("vehicle_list", widthsKey); }));
    vehicleList->autoSort = frmOptions->chkAutoSort->Checked();

    trafficGraph->setDotSize(static_cast<unsigned>(std::max(0, setting_int("graph", "dot_size", 2))));
    trafficGraph->setMaxWeights(setting(std::string("graph"), std::string("max_weights__kN"), std::vector<float>{},
                                        [&] { return settings_.getFloatVector("graph", "max_weights__kN"); }));

    signalView->setAxleColors(frmOptions->axle_colors());

    if (tolvex_d::DirectoryExists(sitesDir_)) {
        TVX_FS::set_data_root(sitesDir_);
        fill_site_open();
    } else {
        SubMenu("mnuSite")->menuAction()->setEnabled(false);
        SubMenu("mnuSave")->menuAction()->setEnabled(false);
        ui::ErrorBox("Invalid or missing sites directory. Please select it in the\n"
                     "Tools|Options dialogue and restart the application.",
                     "Error");
    }

    if (!settingErrors_.empty()) {
        std::string text = "Invalid values in 'tolvex_d.conf'; their defaults are used:";
        for (const auto& key : settingErrors_) text += "\n" + key;
        ui::ErrorBox(text, "Error");
        settingErrors_.clear();
    }
}

QRect TfrmMain::allowed_area(const QRect& available) const {
    // Once the frame is known, its bottom border may stand below the area
    // and its sides beyond it by as much as a maximised window's do; the
    // title bar and the content above the bottom edge stay on the screen.
    const QMargins frame = ui::WindowManager().Frame(*this);
    if (frame.isNull()) return available;
    return available.adjusted(-kMaximisedBorder, 0, kMaximisedBorder, frame.bottom());
}

QSize TfrmMain::room_on(const QRect& available) const {
    const QMargins frame = ui::WindowManager().Frame(*this);
    // Never wider than the area, nor higher than it below the title bar.
    return (allowed_area(available).size() - QSize(frame.left() + frame.right(), frame.top() + frame.bottom()))
        .boundedTo(available.size());
}

void TfrmMain::limit_to_screen(const QScreen& screen, const QRect& available) {
    const int highest = screen.geometry().height() - 16;
    // On a smaller screen the window may fill its area, and no more.
    const QSize least = kLeastSize.boundedTo(room_on(available)).boundedTo(QSize(kLeastSize.width(), highest));
    // The least size comes down before the maximum does: where the two
    // cross, the least size wins and the window would stay as high.
    setMinimumSize(least.boundedTo(minimumSize()));
    setMaximumHeight(highest);
    setMinimumSize(least);
}

void TfrmMain::fit_to_screen(const QPoint& position, const QSize& size) {
    const QScreen* screen = QGuiApplication::screenAt(QRect(position, size).center());
    if (!screen) screen = QGuiApplication::primaryScreen();
    if (!screen) {
        setMinimumSize(kLeastSize);
        resize(size);
        move(position);
        return;
    }
    // The limits of the screen the window opens on, not of the one the
    // construction found.
    const QRect available = ui::WindowManager().AvailableArea(*screen);
    limit_to_screen(*screen, available);
    const QMargins frame = ui::WindowManager().Frame(*this);
    const QRect area = allowed_area(available);
    const QSize extra(frame.left() + frame.right(), frame.top() + frame.bottom());
    resize(fitted_geometry(QRect(position, size + extra), area).size() - extra);
    // Placed by the size the window took, which its limits may have changed.
    move(fitted_geometry(QRect(position, this->size() + extra), area).topLeft());
    keep_graph_room_later();
}

void TfrmMain::moveEvent(QMoveEvent* event) {
    TForm::moveEvent(event);
    if (frameUnfitted_ && frameGeometry().size() != geometry().size()) {
        frameUnfitted_ = false;
        // A size set since the settings gave theirs is kept as it was set;
        // the least size counts the frame all the same.
        if (size() == restoredSize_)
            fit_to_screen(pos(), size());
        else if (const QScreen* screen = this->screen())
            limit_to_screen(*screen, ui::WindowManager().AvailableArea(*screen));
    }
}

QRect TfrmMain::fitted_geometry(const QRect& window, const QRect& area) {
    if (area.isEmpty()) return window;
    const int width = std::min(window.width(), area.width());
    const int height = std::min(window.height(), area.height());
    int left = std::min(window.left(), area.left() + area.width() - width);
    int top = std::min(window.top(), area.top() + area.height() - height);
    if (left < area.left() - kMaximisedBorder) left = area.left();
    if (top < area.top() - kMaximisedBorder) top = area.top();
    return QRect(left, top, width, height);
}

void TfrmMain::fill_site_open() {
    QMenu* open = SubMenu("mnuSiteOpen");
    auto names = tolvex_d::ListDirectories(sitesDir_);
    names.erase(std::remove_if(names.begin(), names.end(),
                               [](const std::string& name) { return name.empty() || name[0] == '.'; }),
                names.end());
    ui::SortCaseInsensitive(names);
    for (const auto& name : names) {
        const std::string site = sitesDir_ + "/" + name;
        if (!tolvex_d::DirectoryExists(site) || !tolvex_d::DirectoryExists(site + "/conf")) continue;
        auto* item = new ui::TMenuItem(mnuMain);
        item->setText(ui::LiteralCaption(name));
        // The site's name, read back by the command that opens it.
        item->setData(QString::fromStdString(name));
        item->OnClick = [this](ui::TObject* s) { OpenSiteClick(s); };
        open->addAction(item);
    }
}

ui::TMenuItem* TfrmMain::MenuItem(const std::string& name) const {
    const auto it = items_.find(name);
    return it == items_.end() ? nullptr : it->second;
}

QMenu* TfrmMain::SubMenu(const std::string& name) const {
    const auto it = menus_.find(name);
    return it == menus_.end() ? nullptr : it->second;
}

int TfrmMain::TabImageIndex(int tab) const { return tabImages_.at(static_cast<std::size_t>(tab)); }

void TfrmMain::SetTabImageIndex(int tab, int index) {
    tabImages_.at(static_cast<std::size_t>(tab)) = index;
    PageControl1->setTabIcon(tab, index == kTabMark ? tab_mark_icon() : QIcon());
}

void TfrmMain::PageControl1Change(ui::TObject*) {
    SetTabImageIndex(PageControl1->ActivePageIndex(), kTabImages);
}

void TfrmMain::log(ACE_Log_Priority priority, const std::string& method, const std::string& text) {
    // No unit file name: the record is stamped with the current time.
    log_record("", priority, origin(method, programName_), text);
    if (priority != LM_INFO) mark_log_tab();
}

void TfrmMain::mark_log_tab() {
    const int log = PageControl1->indexOf(tsLog);
    // Drawn once: a load logs a line per event.
    if (PageControl1->currentWidget() != tsLog && TabImageIndex(log) != kTabMark) SetTabImageIndex(log, kTabMark);
}

std::string TfrmMain::stage_dir(unsigned stage, bool without_slash) {
    std::string name;
    if (stage == 0)
        name = "live";
    else if (static_cast<std::int32_t>(stage) < 0)
        name = "rp..";
    else
        name = "rp" + Convert::unsigned2str(stage, 2);
    return (without_slash ? "" : "/") + name;
}

std::string TfrmMain::program_version() const { return tolvex_d::BuildVersion(); }

void TfrmMain::FormCloseQuery(ui::TObject*, bool& CanClose) {
    CanClose = !dataHold_.refuses("TfrmMain::FormCloseQuery()");
    if (!CanClose) return;
    if (unsaved_changes())
        CanClose = ui::Services().MessageBox("There are unsaved changes. Exit anyway?", "Warning",
                                             ui::mtWarning, ui::mbOK | ui::mbCancel) == ui::mrOk;
}

void TfrmMain::FormClose(ui::TObject*) {
    ACE_LOG_MSG->clr_flags(ACE_Log_Msg::MSG_CALLBACK);
    if (ACE_LOG_MSG->msg_callback() == logViewCallback_.get()) ACE_LOG_MSG->msg_callback(nullptr);
    logViewCallback_.reset();

    settings_.setInt("forms", "frm_main_height", height());
    settings_.setInt("forms", "frm_main_left", x());
    settings_.setInt("forms", "frm_main_top", y());
    settings_.setInt("forms", "frm_main_width", width());
    // A list the program shortened for a smaller screen's graph keeps the
    // user's height for the next start on the larger one.
    const int listHeight = listHeightStored_ ? storedListHeight_ : panelTop->height();
    settings_.setUnsigned("forms", "frm_main_list_height", static_cast<unsigned>(std::max(0, listHeight)));
    settings_.set("vehicle_list", "column_widths" + std::to_string(axleColumns_),
                  joined(vehicleList->columnWidths(), ", "));
    settings_.setInt("forms", "vp_splitter", photoList->photoArea());
    settings_.setUnsigned("forms", "vl_width", listWidth_ ? listWidth_ : static_cast<unsigned>(vehicleList->width()));
    settings_.setUnsigned("forms", "vg_width", viewWidth_ ? viewWidth_ : static_cast<unsigned>(signalView->width()));
    settings_.setUnsigned("graph", "dot_size", trafficGraph->dotSize());
    settings_.set("graph", "max_weights__kN", joined(trafficGraph->maxWeights(), ","));
    settings_.setBool("photo_and_info", "photo_shown", !photoList->isHidden());
    settings_.setBool("photo_and_info", "info_shown", !vehicleInfo->isHidden());
    try {
        settings_.write_to_file(settingsPath_, true);
    } catch (const std::exception&) {
        ui::ErrorBox("Cannot write 'tolvex_d.conf'", "Error");
    }
    stop_update_getter();
    start_installer();
}

void TfrmMain::showEvent(QShowEvent* event) {
    TForm::showEvent(event);
    // The list's height is known only once the splitter has its own.
    if (listHeight_ >= 0) {
        const int total = Splitter1->height() - Splitter1->handleWidth();
        Splitter1->setSizes({listHeight_, std::max(1, total - listHeight_)});
        listHeight_ = -1;
        listHeightStored_ = true;
        place_side_panels();
        keep_graph_room_later();
        // Taken to a screen of another size, or its screen's size changed, the
        // window's limits and size follow that screen.
        if (QWindow* handle = windowHandle()) {
            watch_screen(handle->screen());
            // Queued: the platform may tell the change while it places the
            // window, which would then take back the size set here.
            connect(
                handle, &QWindow::screenChanged, this,
                [this] {
                    QScreen* screen = windowHandle() ? windowHandle()->screen() : nullptr;
                    watch_screen(screen);
                    if (screen) follow_screen(*screen, ui::WindowManager().AvailableArea(*screen));
                },
                Qt::QueuedConnection);
        }
    }
}

void TfrmMain::watch_screen(QScreen* screen) {
    disconnect(screenWatch_);
    if (screen)
        screenWatch_ = connect(screen, &QScreen::availableGeometryChanged, this,
                               [this, screen](const QRect& available) { follow_screen(*screen, available); });
}

void TfrmMain::follow_screen(const QScreen& screen, const QRect& available) {
    limit_to_screen(screen, available);
    // A maximised or full-screen window is sized by the platform.
    if (windowState() & (Qt::WindowMaximized | Qt::WindowFullScreen)) return;
    // Larger than this screen holds, the window is made to fit it, and
    // brought whole into the area from where it was left.
    resize(size().boundedTo(room_on(available)));
    move(fitted_geometry(frameGeometry(), allowed_area(available)).topLeft());
    keep_graph_room_later();
}

void TfrmMain::keep_graph_room() {
    // Another tab's graph is not laid out: its height tells nothing.
    if (!listHeightStored_ || !signalView->XY->isVisible()) return;
    // The view keeps its least height in a lower panel that is smaller still,
    // its bottom cut off: the graph's room is counted from the view's bars.
    const int bars = signalView->height() - signalView->XY->height();
    const int margins = std::max(0, panelBottom->height() - viewSplitter->height());
    const QList<int> sizes = Splitter1->sizes();
    if (sizes.size() != 2) return;
    const int give = std::min(margins + bars + height() / 5 - sizes[1], sizes[0] - panelTop->minimumHeight());
    if (give > 0) Splitter1->setSizes({sizes[0] - give, sizes[1] + give});
}

void TfrmMain::keep_graph_room_later() {
    QMetaObject::invokeMethod(this, [this] { ui::Guarded([this] { keep_graph_room(); }); }, Qt::QueuedConnection);
}

void TfrmMain::closeEvent(QCloseEvent* event) {
    bool canClose = true;
    ui::Guarded([&] { FormCloseQuery(this, canClose); });
    if (!canClose) {
        event->ignore();
        return;
    }
    ui::Guarded([&] { FormClose(this); });
    // The help window goes with the program's main window.
    ui::CloseHelp();
    event->accept();
}

bool TfrmMain::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::EnabledChange && watched == signalView->btnAdjUndo)
        ui::Guarded([this] { show_save_state(); });
    // Before the splitter spreads a new width over its panes.
    if (event->type() == QEvent::Resize && watched == listSplitter)
        ui::Guarded([&] { share_list_splitter(static_cast<QResizeEvent*>(event)->size().width()); });
    // The view's bars take more room as data come, and the window may
    // change: the graph keeps its room under the stored list height.
    if (event->type() == QEvent::Resize && watched == signalView->XY && listHeightStored_) keep_graph_room_later();
    return TForm::eventFilter(watched, event);
}

void TfrmMain::mnuOptionsClick(ui::TObject*) {
    frmOptions->from_conf(settings_);
    if (frmOptions->ShowModal() != ui::mrOk) {
        // The graph and the other commands read the controls: what was
        // cancelled must not stay in them.
        frmOptions->from_conf(settings_);
        return;
    }
    settings_.merge(*frmOptions->to_conf());
    try {
        settings_.write_to_file(settingsPath_, true);
    } catch (const std::exception&) {
        ui::ErrorBox("Cannot write 'tolvex_d.conf'", "Error");
    }
    vehicleList->autoSort = frmOptions->chkAutoSort->Checked();
    vehicleList->keepSelected = frmOptions->chkKeepSelected->Checked();
    // The graph reads colours, subdivisions and fixed lines from the
    // dialogue: drawn now as they are stored.
    if (frmOptions->traffic_graph_changed) trafficGraph->rebuild(true);
    if (frmOptions->axle_columns_changed)
        ui::Services().MessageBox(
            "The application needs to be restarted for the\nchange in the number of shown axles to take effect",
            "Information", ui::mtInformation, ui::mbOK);
    if (frmOptions->swap_changed)
        ui::Services().MessageBox(
            "The application needs to be restarted for the\nchange in the 'Info on Top' setting to take effect",
            "Information", ui::mtInformation, ui::mbOK);
    if (frmOptions->sites_dir_changed)
        ui::Services().MessageBox(
            "The application needs to be restarted for the\nchange in the 'Site Directory' setting to take effect",
            "Information", ui::mtInformation, ui::mbOK);
    if (frmOptions->axle_colors_changed) signalView->setAxleColors(frmOptions->axle_colors());
    if (frmOptions->auto_scale_changed) vehicleInfo->setAutoScale(frmOptions->chkAutoScale->Checked());
    if (frmOptions->find_overloaded_changed && frmOptions->chkFindOverloaded->Checked())
        mnuSiteFindOverloadedClick(this);
}

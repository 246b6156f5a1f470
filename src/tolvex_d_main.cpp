#include "src/tolvex_d_main.h"

#include "src/tolvex_d_platform.h"

#include "components/tolvex_d_vehicle_info.h"
#include "tvx/tvx_fs.h"
#include "tvx/tvx_log_record.h"
#include "tvx/tvx_vehicle_classes.h"
#include "utils/convert.h"

#include <ace/Log_Msg.h>

#include <QCloseEvent>
#include <QPainter>
#include <QScreen>
#include <QVBoxLayout>

#include <algorithm>
#include <stdexcept>

namespace {

constexpr int kTabMark = 0;
// Images in the tab image list: the mark only.
constexpr int kTabImages = 1;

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

// What a menu shows of a caption: "&" is no accelerator mark here.
QString literal_caption(const std::string& caption) {
    return QString::fromStdString(caption).replace("&", "&&");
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
    Splitter1 = splitter;

    // Clamped as the options dialogue clamps it: the list's columns and the
    // column-width key follow the number actually shown.
    axleColumns_ = static_cast<unsigned>(std::clamp(setting_int("vehicle_list", "max_shown_axles", 8), 2, 24));

    vehicleInfo = new TTVXD_VehicleInfo(swap_ ? panelTop : panelBottom);
    vehicleInfo->setObjectName("vehicleInfo");
    vehicleInfo->hide();
    vehicleInfo->setAutoScale(setting_bool("photo_and_info", "auto_scale", false));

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

    KeyPreview = true;
    FormCreate(this);
}

TfrmMain::~TfrmMain() = default;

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
    item(site, "mnuSiteReopen", "&Reopen")->setVisible(false);
    item(site, "mnuSiteLoadSelected", "Load &Events for Selected Vehicles");
    site->addSeparator();
    item(site, "mnuSiteReloadConf", "&Reload Conf")->OnClick = [this](ui::TObject* s) { mnuSiteReloadConfClick(s); };
    item(site, "mnuReclassify", "Re&classify");
    site->addSeparator();
    item(site, "mnuAutoCalibrate", "Autocalibrate")->setEnabled(false);

    auto* save = menu(mnuMain, "mnuSave", "S&ave");
    mnuMain->addMenu(save);
    item(save, "mnuSaveChanges", "&Changes")->setEnabled(false);
    const char* vehicleItems[] = {"All Vehicles", "Filtered Vehicles", "Selected Vehicles",
                                  "Non Selected Vehicles (Among All)", "Non Selected Vehicles (Among Filtered)"};
    const std::pair<const char*, const char*> vehicleMenus[] = {
        {"mnuSaveXML", "XML"}, {"mnuSaveXMLAndEvents", "XML and Changed Events"},
        {"mnuSaveNTVD", "NTVD"}, {"mnuSaveNTVDAndEvents", "NTVD and Changed Events"}};
    const int firstTags[] = {101, 111, 201, 211};
    for (int m = 0; m < 4; ++m) {
        auto* sub = menu(save, vehicleMenus[m].first, vehicleMenus[m].second);
        save->addMenu(sub);
        for (int i = 0; i < 5; ++i) item(sub, "", vehicleItems[i], firstTags[m] + i);
    }
    auto* list = menu(save, "mnuSaveList", "List");
    save->addMenu(list);
    for (const char* caption : {"All Events", "Filtered Events", "Selected Events",
                                "Non Selected Events (Among All)", "Non Selected Events (Among Filtered)"})
        item(list, "", caption);

    auto* tools = menu(mnuMain, "Tools1", "&Tools");
    mnuMain->addMenu(tools);
    item(tools, "mnuOptions", "&Options")->OnClick = [this](ui::TObject* s) { mnuOptionsClick(s); };
    tools->addSeparator();
    item(tools, "mnuPhoto", "&Photo Panel");
    item(tools, "mnuInfo", "&Info Panel");
    tools->addSeparator();
    item(tools, "mnuToolsSetDisregardFlag", "&Set Disregard Flag for Selected Vehicles");
    item(tools, "mnuToolsClearDisregardFlag", "&Clear Disregard Flag for Selected Vehicles");
    tools->addSeparator();
    auto* join = item(tools, "mnuJoinVehicles", "Join Two Vehicles");
    join->setVisible(false);
    join->setEnabled(false);
    item(tools, "mnuJoinEvents", "Join Two Events");
    tools->addSeparator();
    item(tools, "mnuRecreateTrafficGraph", "&Refresh Traffic Graph (F5)");

    auto* help = menu(mnuMain, "Help1", "&Help");
    mnuMain->addMenu(help);
    item(help, "TolvexDHelp1", "Tolvex-D &Help");
    help->addSeparator();
    item(help, "mnuCheckForUpdates", "Check for &Updates");
    help->addSeparator();
    item(help, "mnuAbout", "&About");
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

    PageControl1->SetActivePageIndex(0);
    SetCaption("Tolvex-D v" + program_version());

    frmOptions->from_conf(settings_);

    sitesDir_.clear();
    if (!arguments_.empty()) {
        const std::string& argument = arguments_.front();
        if (!tolvex_d::DirectoryExists(argument))
            ui::ShowMessage("Invalid directory argument: " + argument);
        else
            sitesDir_ = Convert::to_slashes(argument);
    } else {
        sitesDir_ = frmOptions->lblSitesDir->Caption();
    }

    const int height = setting_int("forms", "frm_main_height", 600);
    const int left = setting_int("forms", "frm_main_left", 0);
    const int width = setting_int("forms", "frm_main_width", 800);
    const int top = setting_int("forms", "frm_main_top", 0);
    resize(width, height);
    move(left, top);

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

void TfrmMain::fill_site_open() {
    QMenu* open = SubMenu("mnuSiteOpen");
    auto names = tolvex_d::ListDirectories(sitesDir_);
    names.erase(std::remove_if(names.begin(), names.end(),
                               [](const std::string& name) { return name.empty() || name[0] == '.'; }),
                names.end());
    tolvex_d::SortCaseInsensitive(names);
    for (const auto& name : names) {
        const std::string site = sitesDir_ + "/" + name;
        if (!tolvex_d::DirectoryExists(site) || !tolvex_d::DirectoryExists(site + "/conf")) continue;
        auto* item = new ui::TMenuItem(mnuMain);
        item->setText(literal_caption(name));
        // The site's name, read back by the command that opens it.
        item->setData(QString::fromStdString(name));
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
    log_record("", priority, programName_ + "; " + programName_ + "; " + method, text);
    if (priority != LM_INFO && PageControl1->currentWidget() != tsLog)
        SetTabImageIndex(PageControl1->indexOf(tsLog), kTabMark);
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

void TfrmMain::refresh_traffic_graph() {
    // The traffic graph and the vehicle list join the window with their views.
}

void TfrmMain::FormCloseQuery(ui::TObject*, bool& CanClose) {
    CanClose = true;
    if (MenuItem("mnuSaveChanges")->isEnabled())
        CanClose = ui::Services().MessageBox("There are unsaved changes. Exit anyway?", "Warning",
                                             ui::mtWarning, ui::mbOK | ui::mbCancel) == ui::mrOk;
}

void TfrmMain::FormClose(ui::TObject*) {
    settings_.setInt("forms", "frm_main_height", height());
    settings_.setInt("forms", "frm_main_left", x());
    settings_.setInt("forms", "frm_main_top", y());
    settings_.setInt("forms", "frm_main_width", width());
    settings_.setUnsigned("forms", "frm_main_list_height", static_cast<unsigned>(panelTop->height()));
    settings_.setBool("photo_and_info", "info_shown", vehicleInfo->isVisible());
    try {
        settings_.write_to_file(settingsPath_, true);
    } catch (const std::exception&) {
        ui::ErrorBox("Cannot write 'tolvex_d.conf'", "Error");
    }
    if (!installer_path.empty() && tolvex_d::FileExists(installer_path))
        ui::Services().OpenWithViewer(installer_path);
}

void TfrmMain::showEvent(QShowEvent* event) {
    TForm::showEvent(event);
    // The list's height is known only once the splitter has its own.
    if (listHeight_ >= 0) {
        const int total = Splitter1->height() - Splitter1->handleWidth();
        Splitter1->setSizes({listHeight_, std::max(1, total - listHeight_)});
        listHeight_ = -1;
    }
}

void TfrmMain::closeEvent(QCloseEvent* event) {
    bool canClose = true;
    ui::Guarded([&] { FormCloseQuery(this, canClose); });
    if (!canClose) {
        event->ignore();
        return;
    }
    ui::Guarded([&] { FormClose(this); });
    event->accept();
}

void TfrmMain::mnuOptionsClick(ui::TObject*) {
    frmOptions->from_conf(settings_);
    if (frmOptions->ShowModal() != ui::mrOk) return;
    settings_.merge(*frmOptions->to_conf());
    try {
        settings_.write_to_file(settingsPath_, true);
    } catch (const std::exception&) {
        ui::ErrorBox("Cannot write 'tolvex_d.conf'", "Error");
    }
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
    if (frmOptions->auto_scale_changed) vehicleInfo->setAutoScale(frmOptions->chkAutoScale->Checked());
}

// The main window's Traffic tab controls, the picked-vehicle label, the
// form's keys, help and the about box.

#include "src/tolvex_d_about.h"
#include "src/tolvex_d_loader.h"
#include "src/tolvex_d_main.h"

#include "components/tolvex_d_traffic_graph.h"
#include "frames/tolvex_d_vehicle_list.h"
#include "frames/tolvex_f_framexygraph.h"
#include "platform/ui/ui_controls.h"
#include "platform/ui/ui_help.h"
#include "platform/ui/ui_layout.h"
#include "tvx/vehicles/tvx_vehicle.h"
#include "utils/convert.h"

#include <QBoxLayout>
#include <QLabel>

#include <algorithm>
#include <initializer_list>
#include <utility>
#include <vector>

namespace {

constexpr float kLargeStep = 98.1f;  // kN, 10 t
constexpr float kSmallStep = 9.81f;  // kN, 1 t
// Below this the up arrows only beep.
constexpr float kSmallestScale = 98.1f;
// Scales reached in steps of 9.81 carry float rounding; a scale within
// this of the smallest counts as the smallest.
constexpr float kScaleTolerance = 1e-3f;
constexpr int kHelpContext = 1020;
constexpr int kStripRowHeight = 40;

ui::TRadioGroup* radio_row(QWidget* parent, const char* name, const char* caption,
                           std::initializer_list<const char*> items) {
    auto* group = ui::Named<ui::TRadioGroup>(parent, name);
    group->SetCaption(caption);
    // One column per item: the strip is one row high.
    QLayout* layout = group->layout();
    layout->setContentsMargins(4, 0, 4, 0);
    layout->setSpacing(4);
    for (const char* item : items) group->AddItem(item);
    group->SetColumns(static_cast<int>(items.size()));
    group->SetItemIndex(0);
    return group;
}

// A spin button of the strip: its up arrow runs `up`, its down arrow `down`.
ui::TUpDown* spin_button(QWidget* panel, const char* name, ui::TNotifyEvent up, ui::TNotifyEvent down) {
    auto* button = ui::Named<ui::TUpDown>(panel, name);
    button->setFixedWidth(16);
    button->OnClick = [up = std::move(up), down = std::move(down)](ui::TObject* sender, ui::TUDBtnType kind) {
        if (kind == ui::btNext)
            up(sender);
        else
            down(sender);
    };
    return button;
}

std::string tonnes(double kN) {
    return Convert::float2str_f(static_cast<float>(Convert::convert_units(kN, "kN", "t")), 1);
}

}  // namespace

void TfrmMain::build_traffic_panel(QBoxLayout* strip) {
    QWidget* panel = strip->parentWidget();
    // A narrow window clips the strip's right end rather than growing.
    panel->setMinimumWidth(1);
    // The radio groups need the strip's whole height for title and row.
    strip->setContentsMargins(4, 0, 4, 0);
    const ui::TNotifyEvent scaleUp = [this](ui::TObject* s) { btnYScaleLargeUpClick(s); };
    const ui::TNotifyEvent scaleDown = [this](ui::TObject* s) { btnYScaleLargeDownClick(s); };
    btnYScaleLarge = spin_button(panel, "btnYScaleLarge", scaleUp, scaleDown);
    btnYScaleSmall = spin_button(panel, "btnYScaleSmall", scaleUp, scaleDown);
    chkCars = ui::Named<ui::TCheckBox>(panel, "chkCars");
    chkCars->SetCaption("Cars");
    chkTemp = ui::Named<ui::TCheckBox>(panel, "chkTemp");
    chkTemp->SetCaption("Temp");
    radioVehicles = radio_row(panel, "radioVehicles", "Vehicles", {"All", "Fil", "Sel"});
    radioWeight = radio_row(panel, "radioWeight", "Weight", {"&G", "S", "D", "T", "1", "2", "3", "4", "5"});
    radioLane = radio_row(panel, "radioLane", "Lane", {"&All", "&1", "&2", "&3", "&4"});
    radioIndepTemp = radio_row(panel, "radioIndepTemp", "X-axis", {"t", "T"});
    lblDrawn = ui::Named<QLabel>(panel, "lblDrawn");
    lblDrawn->setText("999999 of 999999");
    lblDrawn->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    // The room of the widest count, so a filter's new count never refolds the strip.
    lblDrawn->setMinimumWidth(lblDrawn->sizeHint().width());
    lblInfo = ui::Named<QLabel>(panel, "lblInfo");
    lblInfo->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    lblInfo->setAlignment(Qt::AlignCenter);
    lblInfo->setTextFormat(Qt::PlainText);
    lblInfo->hide();
    btnDotSize = spin_button(
        panel, "btnDotSize", [this](ui::TObject* s) { btnDotSizeUpClick(s); },
        [this](ui::TObject* s) { btnDotSizeDownClick(s); });
    ui::ApplyHint(btnYScaleLarge, "Y scale in steps of 10 t|Up: the top of the weight axis 10 t lower (only a "
                                  "beep once it is at 10 t or below); down: 10 t higher");
    ui::ApplyHint(btnYScaleSmall, "Y scale in steps of 1 t|Up: the top of the weight axis 1 t lower (only a "
                                  "beep once it is at 10 t or below); down: 1 t higher");
    ui::ApplyHint(btnDotSize, "Dot size|Up: larger dots; down: smaller dots, down to one pixel");

    // The picked-vehicle label only takes what is left, so the rows never
    // flip under the pointer.
    new ui::TFoldingRows(panel, strip,
                         {btnYScaleLarge, btnYScaleSmall, chkCars, chkTemp, radioVehicles, radioWeight},
                         {radioLane, radioIndepTemp, lblDrawn}, {lblInfo, btnDotSize}, kStripRowHeight, true);

    // Assigned after the radio groups start at item 0, which fires them.
    chkCars->OnClick = [this](ui::TObject* s) { chkCarsClick(s); };
    chkTemp->OnClick = [this](ui::TObject* s) { chkTempClick(s); };
    radioVehicles->OnClick = [this](ui::TObject* s) { radioVehiclesClick(s); };
    radioWeight->OnClick = [this](ui::TObject* s) { radioWeightClick(s); };
    radioLane->OnClick = [this](ui::TObject* s) { radioLaneClick(s); };
    radioIndepTemp->OnClick = [this](ui::TObject* s) { radioIndepTempClick(s); };
    trafficGraph->onPick = [this](ui::TObject* sender, float value, const TVX_Vehicle* vehicle, bool clicked) {
        show_picked_vehicle(sender, value, vehicle, clicked);
    };

    MenuItem("mnuRecreateTrafficGraph")->OnClick = [this](ui::TObject* s) { mnuRecreateTrafficGraphClick(s); };
    MenuItem("TolvexDHelp1")->OnClick = [this](ui::TObject* s) { TolvexDHelp1Click(s); };
    MenuItem("mnuAbout")->OnClick = [this](ui::TObject* s) { mnuAboutClick(s); };
    OnKeyPress = [this](ui::TObject* s, char& key) { FormKeyPress(s, key); };
    OnKeyUp = [this](ui::TObject* s, int& key, ui::TShiftState shift) { FormKeyUp(s, key, shift); };
}

void TfrmMain::refresh_traffic_graph() {
    const int which = radioVehicles->ItemIndex();
    if (which < 0 || which > 2) return;
    trafficGraph->setTasks(loader_tasks());
    const auto gather = [this, which] {
        const std::vector<TVX_Vehicle*> chosen = which == 0   ? vehicleList->allVehicles()
                                                 : which == 1 ? vehicleList->shownVehicles()
                                                              : vehicleList->selectedVehicles();
        return std::vector<const TVX_Vehicle*>(chosen.begin(), chosen.end());
    };
    // The selection is the one of now; the list's vehicles are gathered
    // when the graph is drawn: a split or join on a year of vehicles must
    // not gather them all while the Traffic tab is away.
    if (which == 2)
        trafficGraph->setVehicles(gather());
    else
        trafficGraph->setVehicleSource(gather);
}

void TfrmMain::btnYScaleLargeDownClick(ui::TObject* Sender) {
    const float step = Sender == btnYScaleLarge ? kLargeStep : kSmallStep;
    trafficGraph->setYScale(trafficGraph->yScale() + step);
}

void TfrmMain::btnYScaleLargeUpClick(ui::TObject* Sender) {
    const float step = Sender == btnYScaleLarge ? kLargeStep : kSmallStep;
    const float scale = trafficGraph->yScale();
    if (scale <= kSmallestScale + kScaleTolerance) {
        // Whatever the warning options: the arrow did nothing.
        ui::Beep();
        return;
    }
    trafficGraph->setYScale(scale - step);
}

void TfrmMain::btnDotSizeDownClick(ui::TObject*) {
    // Signed: a stored size of 0 must not wrap round.
    trafficGraph->setDotSize(static_cast<unsigned>(std::max(static_cast<int>(trafficGraph->dotSize()) - 1, 1)));
}

void TfrmMain::btnDotSizeUpClick(ui::TObject*) { trafficGraph->setDotSize(trafficGraph->dotSize() + 1); }

void TfrmMain::chkCarsClick(ui::TObject*) { trafficGraph->setShowCars(chkCars->Checked()); }

void TfrmMain::chkTempClick(ui::TObject*) { trafficGraph->setShowTemperature(chkTemp->Checked()); }

void TfrmMain::radioVehiclesClick(ui::TObject*) { refresh_traffic_graph(); }

void TfrmMain::radioWeightClick(ui::TObject*) {
    trafficGraph->setWeightKind(static_cast<unsigned>(radioWeight->ItemIndex()));
}

void TfrmMain::radioLaneClick(ui::TObject*) { trafficGraph->setLane(static_cast<unsigned>(radioLane->ItemIndex())); }

void TfrmMain::radioIndepTempClick(ui::TObject*) { trafficGraph->setTemperatureAxis(radioIndepTemp->ItemIndex() != 0); }

void TfrmMain::mnuRecreateTrafficGraphClick(ui::TObject*) { refresh_traffic_graph(); }

void TfrmMain::FormKeyPress(ui::TObject*, char& Key) {
    // Typed into a text box (a filter, say), a character is the box's, not an
    // axle action of the graph under the mouse.
    if (ui::TextEntryHasFocus(this)) return;
    if (Key == ui::VK_RETURN) {
        Key = 0;
        signalView->commitEdit();
        return;
    }
    signalView->handleKeyPress(Key);
}

void TfrmMain::FormKeyUp(ui::TObject*, int& Key, ui::TShiftState) {
    if (Key == ui::VK_F5) refresh_traffic_graph();
}

void TfrmMain::TolvexDHelp1Click(ui::TObject*) { ui::HelpContext(kHelpContext); }

void TfrmMain::mnuAboutClick(ui::TObject*) {
    if (frmAbout) {
        frmAbout->ShowModal();
        return;
    }
    // Without the entry's about box (a window made on its own).
    TfrmAbout about(this);
    about.ShowModal();
}

void TfrmMain::show_picked_vehicle(ui::TObject*, float value, const TVX_Vehicle* vehicle, bool clicked) {
    if (!vehicle) {
        lblInfo->hide();
        return;
    }
    // A copy: choosing the vehicle commits the view's edit, which may replace
    // the row it points into.
    const Timestamp time = vehicle->ts;
    const std::string text = "ln:" + std::to_string(vehicle->lane + 1) +
                             " spd:" + Convert::float2str_f(vehicle->velocity() * 3.6f, 0) + "km/h" +
                             " cls:" + std::to_string(vehicle->subclass) + " grp:" + vehicle->axle_groups +
                             " GVW:" + tonnes(vehicle->gvw()) + "t" + "\n" + time.date("-") + "      " +
                             time.time(":", true, ".") + "     W:" + tonnes(value) + "t";
    lblInfo->setText(QString::fromStdString(text));
    lblInfo->show();
    if (!clicked) return;
    if (vehicleList->selectTime(time)) {
        PageControl1->SetActivePageIndex(0);
        signalView->redraw();
        vehicleList->ListView1->setFocus();
        return;
    }
    log(LM_NOTICE, "TfrmMain::load_events()",
        "Cannot find vehicle '" + time.to_string("-", true) + "' in vehicle list");
    warning_beep();
}

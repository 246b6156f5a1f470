// Axle editing of the signal view: the actions of actAdj, the selection they
// act on, undo and the re-weigh requests.

#include "frames/tolvex_f_framexygraph.h"

#include "platform/ui/ui_services.h"
#include "utils/convert.h"

#include <QKeySequence>

#include <cmath>
#include <cstdarg>
#include <cstdio>

namespace {

// Short aliases for the vehicle flags that edits set: flagEdited on axle and weight changes,
// flagFirst when axle 0 is changed, and flagUser on the vehicles made by a split or a join.
constexpr uint32_t flagEdited = TVX_Vehicle::FLAG_AXLES_EDITED;
constexpr uint32_t flagFirst = TVX_Vehicle::FLAG_FIRST_AXLE_CHANGED;
constexpr uint32_t flagUser = TVX_Vehicle::FLAG_USER_CHANGED;

// Moves the axle so that its reference position becomes X.
void moveAxleTo(TVX_Axle& Axle, float X)
{
    // Zero velocity would divide by zero, so a standing axle just takes X as its time. Otherwise
    // the time is X shifted by offset over velocity: offset 2 and velocity 4 give time X + 0.5.
    Axle.time = Axle.velocity != 0 ? X + Axle.offset / Axle.velocity : X;
}

}  // namespace

// Adds one action per Def entry to actAdj, with its name, shortcut and handler. adjAction and
// handleKeyPress find nothing until this has run.
void TframeXYGraph::initAxleEditing()
{
    struct Def
    {
        const char* name;
        QKeySequence key;
        void (TframeXYGraph::*handler)(ui::TObject*);
        // A null caption means the action's name is shown as its caption.
        const char* caption;
    };
    // Some entries share a handler. actAdjForceReweigh reuses actAdjReweighExecute with the
    // caption "actAdjReweigh". The four up and down actions all call actAdjUpExecute, which picks
    // its step from the sender's name, so those names must stay as they are.
    const Def defs[] = {
        {"actAdjDel", QKeySequence("Ctrl+D"), &TframeXYGraph::actAdjDelExecute, nullptr},
        {"actAdjIns", QKeySequence("Ctrl+S"), &TframeXYGraph::actAdjInsExecute, nullptr},
        {"actAdjAxle", QKeySequence("Ctrl+A"), &TframeXYGraph::actAdjAxleExecute, nullptr},
        {"actAdjSplit2", QKeySequence("Ctrl+Q"), &TframeXYGraph::actAdjSplit2Execute, nullptr},
        {"actAdjSplit3", QKeySequence("Ctrl+W"), &TframeXYGraph::actAdjSplit3Execute, nullptr},
        {"actAdjSplitVehicle", QKeySequence("Ctrl+P"), &TframeXYGraph::actAdjSplitVehicleExecute, nullptr},
        {"actAdjJoinVehicles", QKeySequence("Ctrl+J"), &TframeXYGraph::actAdjJoinVehiclesExecute, nullptr},
        {"actAdjReweigh", QKeySequence("Ctrl+R"), &TframeXYGraph::actAdjReweighExecute, nullptr},
        {"actAdjForceReweigh", QKeySequence("Ctrl+Alt+R"), &TframeXYGraph::actAdjReweighExecute, "actAdjReweigh"},
        {"actAdjEqual", QKeySequence("Ctrl+E"), &TframeXYGraph::actAdjEqualExecute, nullptr},
        {"actAdjUpUp", QKeySequence("Ctrl+Alt+U"), &TframeXYGraph::actAdjUpExecute, nullptr},
        {"actAdjUp", QKeySequence("Ctrl+U"), &TframeXYGraph::actAdjUpExecute, nullptr},
        {"actAdjDown", QKeySequence("Ctrl+N"), &TframeXYGraph::actAdjUpExecute, nullptr},
        {"actAdjDownDown", QKeySequence("Ctrl+Alt+N"), &TframeXYGraph::actAdjUpExecute, nullptr},
        {"actAdjToggleDisregardFlag", QKeySequence("Ctrl+G"),
         &TframeXYGraph::actAdjToggleDisregardFlagExecute, nullptr},
        {"actAdjUndo", QKeySequence("Ctrl+Z"), &TframeXYGraph::btnAdjUndoClick, nullptr},
        {"actAdjLockAxle", QKeySequence("Ctrl+L"), &TframeXYGraph::actAdjLockAxleExecute, nullptr},
    };
    for (const Def& d : defs) {
        auto* a = new ui::TAction(actAdj, d.name);
        a->SetCaption(d.caption ? d.caption : d.name);
        a->SetShortCut(d.key);
        // The member pointer is copied out of d so that the lambda captures it by value, not
        // through the loop variable that goes out of scope.
        auto handler = d.handler;
        // The action passes itself as s. actAdjUpExecute and actAdjReweighExecute read the
        // sender's name from it.
        a->OnExecute = [this, handler](ui::TObject* s) { (this->*handler)(s); };
    }
    // The undo button and the Ctrl+Z action run the same handler.
    btnAdjUndo->OnClick = [this](ui::TObject* s) { btnAdjUndoClick(s); };
}

// Linear search by name over actAdj's actions; returns nullptr when no action has that name.
ui::TAction* TframeXYGraph::adjAction(const std::string& Name) const
{
    for (ui::TAction* a : actAdj->Actions())
        if (a->Name() == Name)
            return a;
    return nullptr;
}

void TframeXYGraph::handleKeyPress(char& Key)
{
    // Plain keys are handled only while lblX is shown; otherwise Key is left for others.
    if (!lblX->isVisible())
        return;
    // Only these ten actions have plain-key shortcuts. Undo, the weight steps and the disregard
    // toggle have none.
    static const std::pair<char, const char*> keys[] = {
        {'s', "actAdjIns"},    {'d', "actAdjDel"},          {'a', "actAdjAxle"},
        {'q', "actAdjSplit2"}, {'w', "actAdjSplit3"},       {'p', "actAdjSplitVehicle"},
        {'j', "actAdjJoinVehicles"}, {'r', "actAdjReweigh"}, {'e', "actAdjEqual"},
        {'l', "actAdjLockAxle"}};
    for (const auto& [k, name] : keys)
        if (Key == k) {
            // The key is consumed as soon as it matches, even if no action of that name is found.
            Key = 0;
            // Plain keys work outside axle mode as well: the handler is
            // called directly, not through the (possibly suspended) list.
            if (ui::TAction* a = adjAction(name))
                a->OnExecute(a);
            return;
        }
}

// ---- selection

std::optional<TframeXYGraph::AxleRef> TframeXYGraph::selectionRef() const
{
    // Raw pointers into the vehicle vectors go stale when the vectors are rebuilt, so the
    // selection is turned into indices. The list searched is weighed_vehicles, or
    // detected_vehicles when that is empty. Pointers that no longer lie in that list give nullopt.
    if (!workingEvent || !selectedVehicle || !selectedAxle)
        return std::nullopt;
    auto& list = workingEvent->weighed_vehicles.empty() ? workingEvent->detected_vehicles
                                                        : workingEvent->weighed_vehicles;
    for (std::size_t v = 0; v < list.size(); ++v)
        if (&list[v] == selectedVehicle)
            for (std::size_t a = 0; a < list[v].axles.size(); ++a)
                if (&list[v].axles[a] == selectedAxle)
                    return AxleRef{v, a};
    return std::nullopt;
}

// Inverse of selectionRef. The selection is always cleared first, so a missing Ref or event leaves
// nothing selected.
void TframeXYGraph::repointSelection(const std::optional<AxleRef>& Ref)
{
    selectedVehicle = nullptr;
    selectedAxle = nullptr;
    if (!Ref || !workingEvent)
        return;
    auto& list = workingEvent->weighed_vehicles.empty() ? workingEvent->detected_vehicles
                                                        : workingEvent->weighed_vehicles;
    if (Ref->vehicle < list.size() && Ref->axle < list[Ref->vehicle].axles.size()) {
        selectedVehicle = &list[Ref->vehicle];
        selectedAxle = &selectedVehicle->axles[Ref->axle];
    } else {
        // The axle lock is released only when indices were given but no longer fit the list, e.g.
        // vehicle 3 after the list shrank to 2.
        axleLock = false;
    }
}

void TframeXYGraph::clearSelection()
{
    selectedVehicle = nullptr;
    selectedAxle = nullptr;
}

bool TframeXYGraph::editable(const char* Origin)
{
    // A held frame refuses without the "No data" message.
    if (held(Origin))
        return false;
    // Beyond the pointers being set, the selection must still lie in the current vehicle list,
    // which selectionRef checks.
    if (!readOnly && hasData() && selectedVehicle && selectedAxle && selectionRef())
        return true;
    reportMessage(Origin, "No data");
    return false;
}

void TframeXYGraph::offerUndo()
{
    // The button is enabled on every edit, whatever the tools mode.
    btnAdjUndo->setEnabled(true);
    if (weighTools != WeighTools::None)
        return;
    // An edit is undone where it was made: a view without the weighing tools
    // ("acqdata", say) gets them as a weighing view would, and axle mode, so
    // that the edited axles are drawn and Undo and Ctrl+Z take the edit back
    // there.
    setWeighTools(WeighTools::Edit);
    setAxleMode(true);
}

// Returns the axle's position in the vehicle by address, or 0 when it is not there.
static std::size_t axleIndexOf(const TVX_Vehicle& Vehicle, const TVX_Axle* Axle)
{
    for (std::size_t i = 0; i < Vehicle.axles.size(); ++i)
        if (&Vehicle.axles[i] == Axle)
            return i;
    return 0;
}

bool TframeXYGraph::firstAxleAllowed(const char* Origin, std::size_t Axle, const char* Text)
{
    // Only axle 0 is checked, and it passes when allowFirstAxle is set.
    if (Axle != 0 || allowFirstAxle)
        return true;
    reportMessage(Origin, Text);
    return false;
}

// Every axle time must be finite. With vehicle classes, Copy is classified in place and each of
// its spacings must be finite and at least the classes' minimum axle distance. Without classes,
// only vehicles with fewer than two axles pass. The caller stores the classified Copy.
bool TframeXYGraph::spacingOk(TVX_Vehicle& Copy, const char* Origin)
{
    bool ok = true;
    for (const TVX_Axle& a : Copy.axles)
        ok = ok && std::isfinite(a.time);
    if (ok && vehicleClasses) {
        Copy.classify(*vehicleClasses);
        const float least = vehicleClasses->min_axle_distance();
        for (float s : Copy.spacings)
            ok = ok && std::isfinite(s) && s >= least;
    } else if (ok) {
        ok = Copy.axles.size() < 2;
    }
    if (!ok)
        reportMessage(Origin, "Axle distance too small");
    return ok;
}

unsigned TframeXYGraph::shownRate() const
{
    // 0 when no data is shown. splitAxle then gets a zero distance and refuses.
    return shownData ? shownData->sampling_rate() : 0;
}

void TframeXYGraph::reweighRequest(bool Force, bool DiagnosticsOnly)
{
    // The reweigh handler may rebuild the vehicle lists, so the selection is kept as indices
    // across the call and restored after it.
    const auto ref = selectionRef();
    if (OnReweigh) {
        bool keep = false;
        // keep is passed by reference, but its value is not used afterwards.
        OnReweigh(this, workingEvent, keep, Force, DiagnosticsOnly);
    }
    repointSelection(ref);
}

void TframeXYGraph::diagnosticsRequest()
{
    // Same index round trip as reweighRequest, around the diagnostics handler.
    const auto ref = selectionRef();
    if (OnDiagnostics)
        OnDiagnostics(this, workingEvent);
    repointSelection(ref);
}

void TframeXYGraph::rerunReadOut()
{
    // Sends the last cursor position through XYCoordsChange again so the readouts show the edited
    // values. This is skipped when either coordinate is unset.
    if (cursorX != noCursor && cursorY != noCursor)
        XYCoordsChange(XY, cursorX, cursorY);
}

void TframeXYGraph::structuralRefresh(bool Reweigh)
{
    offerUndo();
    // The selection is cleared before the reweigh, so reweighRequest saves nullopt and nothing is
    // selected after a structural edit.
    clearSelection();
    if (Reweigh)
        reweighRequest(false, false);
    fillViewList(true);
    selectViewData();
    createChannelBoxes();
    zoomYToData(false, false, false);
    rerunReadOut();
}

void TframeXYGraph::weightRefresh(bool Boxes)
{
    // selectedVehicle must be set; callers reach this only after editable(). Weight edits keep the
    // axle layout, so only diagnostics run, not a reweigh, and the selection stays.
    selectedVehicle->flags |= flagEdited;
    offerUndo();
    diagnosticsRequest();
    if (Boxes)
        createChannelBoxes();
    zoomYToData(false, false, false);
    rerunReadOut();
}

// Copy is taken by value, so a failed spacing check leaves the selected vehicle untouched.
void TframeXYGraph::applyAxleEdit(TVX_Vehicle Copy, bool FirstAxle, const char* Origin)
{
    if (!spacingOk(Copy, Origin))
        return;
    Copy.flags |= flagEdited;
    if (FirstAxle)
        Copy.flags |= flagFirst;
    *selectedVehicle = std::move(Copy);
    structuralRefresh(true);
}

// ---- structural edits

void TframeXYGraph::actAdjDelExecute(ui::TObject*)
{
    const char* origin = "TframeXYGraph::actAdjDelExecute()";
    if (!editable(origin))
        return;
    const std::size_t i = axleIndexOf(*selectedVehicle, selectedAxle);
    if (!firstAxleAllowed(origin, i, "First axle deletion not allowed (see options)"))
        return;
    // Fewer than two axles must never remain: a one-axle vehicle is refused
    // as well, it would otherwise be emptied.
    if (selectedVehicle->axles.size() <= 2)
        return reportMessage(origin, "Cannot delete an axle in a two-axle vehicle");
    TVX_Vehicle& v = *selectedVehicle;
    // The erase invalidates selectedAxle; structuralRefresh then clears the selection.
    v.axles.erase(v.axles.begin() + static_cast<std::ptrdiff_t>(i));
    // The axles changed, so the vehicle is classified again when classes exist.
    if (vehicleClasses)
        v.classify(*vehicleClasses);
    v.flags |= flagEdited;
    if (i == 0)
        v.flags |= flagFirst;
    structuralRefresh(true);
}

void TframeXYGraph::actAdjInsExecute(ui::TObject*)
{
    const char* origin = "TframeXYGraph::actAdjInsExecute()";
    if (!editable(origin))
        return;
    if (cursorX == noCursor)
        return reportMessage(origin, "No data");
    TVX_Vehicle copy = *selectedVehicle;
    const std::size_t n = copy.axles.size();
    std::size_t a = n;
    // Scans back to front, so a ends as the first axle whose reference position is past the
    // cursor, or n if none is. Positions 10, 20, 30 with the cursor at 25 give a = 2.
    for (std::size_t k = n; k-- > 0;)
        if (copy.axles[k].reference_position() > cursorX)
            a = k;
    // Inserting before axle 0 is forbidden unless allowFirstAxle is set, so the new axle goes in
    // at index 1.
    if (a == 0 && !allowFirstAxle)
        a = 1;
    // Duplicates axle a, or the last axle when a == n, at index a. With 10, 20, 30 and a = 2 this
    // gives 10, 20, 30, 30.
    copy.axles.insert(copy.axles.begin() + static_cast<std::ptrdiff_t>(std::min(a, n)),
                      a < n ? copy.axles[a] : copy.axles.back());
    // A cursor past every axle moves the appended copy. Otherwise the copy at a moves, so 10, 20,
    // 30, 30 becomes 10, 20, 25, 30.
    if (copy.axles.back().reference_position() < cursorX)
        moveAxleTo(copy.axles.back(), cursorX);
    else
        moveAxleTo(copy.axles[a], cursorX);
    // The first-axle flag is set only when the new axle went in at index 0.
    applyAxleEdit(std::move(copy), a == 0, origin);
}

void TframeXYGraph::actAdjAxleExecute(ui::TObject*)
{
    // The origin is the one the system has always reported for this action.
    const char* origin = "TframeXYGraph::actAdjLeftExecute()";
    if (!editable(origin))
        return;
    const std::size_t i = axleIndexOf(*selectedVehicle, selectedAxle);
    if (!firstAxleAllowed(origin, i, "First axle movement not allowed (see options)"))
        return;
    if (cursorX == noCursor)
        return reportMessage(origin, "No data");
    TVX_Vehicle copy = *selectedVehicle;
    // Only the selected axle moves; applyAxleEdit checks the new spacings and may refuse the move.
    moveAxleTo(copy.axles[i], cursorX);
    applyAxleEdit(std::move(copy), i == 0, origin);
}

void TframeXYGraph::splitAxle(ui::TObject*, int Copies, const char* Origin)
{
    if (!editable(Origin))
        return;
    const std::size_t i = axleIndexOf(*selectedVehicle, selectedAxle);
    if (!firstAxleAllowed(Origin, i, "First axle movement not allowed (see options)"))
        return;
    // 1.35 m in samples; a standing vehicle has no such distance.
    const double speed = std::fabs(selectedVehicle->velocity());
    // With sampling rate 1000 and speed 13.5, d = 1000 × 1.35 / 13.5 = 100 samples.
    const double d = speed == 0 ? INFINITY : shownRate() * 1.35 / speed;
    // A standing vehicle gives INFINITY and a zero rate gives 0; both are refused here.
    if (!std::isfinite(d) || d <= 0)
        return reportMessage(Origin, "Axle distance too small");
    TVX_Vehicle copy = *selectedVehicle;
    const TVX_Axle original = copy.axles[i];
    auto at = copy.axles.begin() + static_cast<std::ptrdiff_t>(i) + 1;
    // Copies duplicates of the axle go in right after it.
    copy.axles.insert(at, static_cast<std::size_t>(Copies), original);
    // With d = 100 and time t, one copy gives t - 50 and t + 50. Two copies give t - 100, t, t +
    // 100, where the middle copy keeps the original time. Times are set directly, not through
    // moveAxleTo.
    if (Copies == 1) {
        copy.axles[i].time = static_cast<float>(original.time - d / 2);
        copy.axles[i + 1].time = static_cast<float>(original.time + d / 2);
    } else {
        copy.axles[i].time = static_cast<float>(original.time - d);
        copy.axles[i + 2].time = static_cast<float>(original.time + d);
    }
    applyAxleEdit(std::move(copy), i == 0, Origin);
}

void TframeXYGraph::actAdjSplit2Execute(ui::TObject* Sender)
{
    splitAxle(Sender, 1, "TframeXYGraph::actAdjSplit2Execute()");
}

void TframeXYGraph::actAdjSplit3Execute(ui::TObject* Sender)
{
    splitAxle(Sender, 2, "TframeXYGraph::actAdjSplit3Execute()");
}

void TframeXYGraph::replaceVehicles(std::vector<TVX_Vehicle> Vehicles)
{
    // The new list replaces weighed_vehicles whole, so every pointer into it goes stale.
    // structuralRefresh clears the selection.
    workingEvent->weighed_vehicles = std::move(Vehicles);
    structuralRefresh(true);
}

void TframeXYGraph::actAdjSplitVehicleExecute(ui::TObject*)
{
    const char* origin = "TframeXYGraph::actAdjSplitVehicleExecute()";
    if (!editable(origin))
        return;
    // selectedSpacing gives the axle index where the vehicle is cut.
    const int b = selectedSpacing;
    const int n = static_cast<int>(selectedVehicle->axles.size());
    // With 5 axles only b = 1 or 2 pass; vehicles with 3 or fewer axles are always refused.
    if (!(b >= 1 && b < n - 2))
        return reportMessage(origin, "At least two axles must remain in either vehicle");
    // When no classes are set, split and join get default-constructed classes.
    const TVX_Vehicle_Classes classes = vehicleClasses ? *vehicleClasses : TVX_Vehicle_Classes();
    std::vector<TVX_Vehicle> list;
    // The list is rebuilt in order, with the selected vehicle replaced in its place by its two
    // parts.
    for (TVX_Vehicle& v : workingEvent->weighed_vehicles) {
        if (&v != selectedVehicle) {
            list.push_back(v);
            continue;
        }
        auto parts = v.split(static_cast<unsigned>(b), classes, shownRate());
        parts.first.flags |= flagUser;
        parts.second.flags |= flagUser;
        list.push_back(std::move(parts.first));
        list.push_back(std::move(parts.second));
    }
    replaceVehicles(std::move(list));
}

void TframeXYGraph::actAdjJoinVehiclesExecute(ui::TObject*)
{
    const char* origin = "TframeXYGraph::actAdjSplitVehicleExecute()";
    if (!editable(origin))
        return;
    auto& all = workingEvent->weighed_vehicles;
    TVX_Vehicle* const s = selectedVehicle;
    const std::size_t i = axleIndexOf(*s, selectedAxle);
    TVX_Vehicle* earlier = nullptr;
    TVX_Vehicle* later = nullptr;
    // With the first axle selected, the selected vehicle is the later one. Its partner is the
    // vehicle in the same lane with the greatest ts not after the selected vehicle's.
    if (i == 0) {
        later = s;
        for (TVX_Vehicle& v : all)
            if (&v != s && v.lane == s->lane && !(s->ts < v.ts) && (!earlier || earlier->ts < v.ts))
                earlier = &v;
    }
    // This is tried when the first-axle search found nothing or was not made, and only for the
    // last axle. The selected vehicle then becomes the earlier one, joined with the next vehicle
    // in its lane, the one with the least ts not before its own.
    if ((!earlier || !later) && i + 1 == s->axles.size()) {
        earlier = s;
        later = nullptr;
        for (TVX_Vehicle& v : all)
            if (&v != s && v.lane == s->lane && !(v.ts < s->ts) && (!later || v.ts < later->ts))
                later = &v;
    }
    if (!earlier || !later)
        return reportMessage(origin, "Cannot find preceeding or following vehicle in the same lane");
    const TVX_Vehicle_Classes classes = vehicleClasses ? *vehicleClasses : TVX_Vehicle_Classes();
    std::vector<TVX_Vehicle> list;
    // The later vehicle is dropped, and the joined vehicle takes the earlier vehicle's place in
    // the order.
    for (TVX_Vehicle& v : all) {
        if (&v == later)
            continue;
        if (&v == earlier) {
            TVX_Vehicle joined = TVX_Vehicle::join(*earlier, *later, classes, shownRate());
            joined.flags |= flagUser;
            list.push_back(std::move(joined));
        } else {
            list.push_back(v);
        }
    }
    replaceVehicles(std::move(list));
}

void TframeXYGraph::actAdjReweighExecute(ui::TObject* Sender)
{
    if (held("TframeXYGraph::actAdjReweighExecute()"))
        return;
    const auto* action = dynamic_cast<ui::TAction*>(Sender);
    // Only the forced variant needs an editable selection. Both variants then request a forced
    // reweigh.
    if (action && action->Name() == "actAdjForceReweigh" && !editable("TframeXYGraph::actAdjReweighExecute()"))
        return;
    if (!workingEvent)
        return;
    // Enables undo without offerUndo, so the tools mode is not changed here.
    btnAdjUndo->setEnabled(true);
    reweighRequest(true, false);
    fillViewList(true);
    selectViewData();
    createChannelBoxes();
    zoomYToData(false, false, false);
    rerunReadOut();
    frameChange(Sender);
}

// ---- weights and flags

void TframeXYGraph::actAdjEqualExecute(ui::TObject*)
{
    if (!editable("TframeXYGraph::actAdjEqualExecute()"))
        return;
    TVX_Vehicle& v = *selectedVehicle;
    // Finds the group of the selected axle, then every axle of the vehicle in that group.
    const unsigned group = v.axle_group_of(static_cast<unsigned>(axleIndexOf(v, selectedAxle)));
    std::vector<std::size_t> members;
    for (std::size_t a = 0; a < v.axles.size(); ++a)
        if (v.axle_group_of(static_cast<unsigned>(a)) == group)
            members.push_back(a);
    // Axles in no group, and groups with a single member, are left as they are.
    if (group == TVX_Vehicle::NO_GROUP || members.size() < 2)
        return;
    double sum = 0;
    for (std::size_t a : members)
        sum += v.axles[a].basic_weight;
    for (std::size_t a : members)
        v.axles[a].basic_weight = static_cast<float>(sum / static_cast<double>(members.size()));
    weightRefresh(true);
}

void TframeXYGraph::actAdjUpExecute(ui::TObject* Sender)
{
    const char* origin = "TframeXYGraph::actAdjEqualExecute()";
    const auto* action = dynamic_cast<ui::TAction*>(Sender);
    const std::string name = action ? action->Name() : "";
    double step;
    if (name == "actAdjUpUp")
        step = 1;
    else if (name == "actAdjUp")
        step = 0.1;
    else if (name == "actAdjDown")
        step = -0.1;
    else if (name == "actAdjDownDown")
        step = -1;
    else
        return ui::Services().Beep();
    if (!editable(origin))
        return;
    TVX_Axle& a = *selectedAxle;
    // A zero calibrated weight would divide by zero below.
    if (a.corrected_weight == 0)
        return reportMessage(origin, "The selected axle does not have a calibrated weight");
    // The step is scaled by basic weight × 9.81 over calibrated weight. Basic 2000, calibrated
    // 19620 and step 0.1 give 2000 + 0.1 × 2000 × 9.81 / 19620 = 2000.1.
    const double next = a.basic_weight + step * a.basic_weight * 9.81 / a.corrected_weight;
    if (!std::isfinite(next))
        return reportMessage(origin, "No data");
    // A negative result beeps but is still stored.
    if (next < 0)
        ui::Services().Beep();
    a.basic_weight = static_cast<float>(next);
    weightRefresh(false);
}

void TframeXYGraph::actAdjToggleDisregardFlagExecute(ui::TObject*)
{
    if (!editable("TframeXYGraph::actAdjEqualExecute()"))
        return;
    // XOR turns the disregard flag on or off. This does not set flagEdited and does not request
    // diagnostics.
    selectedVehicle->flags ^= TVX_Vehicle::FLAG_DISREGARD;
    offerUndo();
    zoomYToData(false, false, false);
    rerunReadOut();
}

void TframeXYGraph::btnAdjUndoClick(ui::TObject*)
{
    // Tag is an index into frames, checked here to be in range; the stored event overwrites the
    // working event.
    if (workingEvent && btnAdjUndo->Tag >= 0 && static_cast<std::size_t>(btnAdjUndo->Tag) < frames.size()) {
        // The selection is kept as indices across the overwrite, since the old pointers no longer
        // point into the restored lists.
        const auto ref = selectionRef();
        *workingEvent = *frames[static_cast<std::size_t>(btnAdjUndo->Tag)].first;
        selectViewData();
        repointSelection(ref);
    }
    // Undo is disabled afterwards, even when nothing was restored.
    btnAdjUndo->setEnabled(false);
    zoomYToData(false, false, false);
    // Whoever showed the edited values (a panel tracking the vehicle under
    // the cursor) shows them as stored again; the cursor's vehicle, where
    // the mouse is on the graph, is reported after.
    if (OnEditUndone)
        OnEditUndone(this);
    rerunReadOut();
}

void TframeXYGraph::actAdjLockAxleExecute(ui::TObject*)
{
    // The lock toggles only with a selected axle, and not while measuring or dragging.
    if (!selectedVehicle || !selectedAxle || measuring || dragging)
        return;
    axleLock = !axleLock;
}

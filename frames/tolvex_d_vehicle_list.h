#pragma once
// The main window's table of loaded vehicles: one row per vehicle in an
// owner-data list view (cells are computed when painted, in the display
// units current then), a filter panel above it, sorting by two columns and
// the RCS column in four modes.  The list owns copies of the vehicles; the
// main window fills it, reads it and hands it re-weighed events.

#include "components/MultiUnitEditBox.h"
#include "components/TypeEditBox.h"
#include "frames/tolvex_d_data_hold.h"
#include "frames/tolvex_d_event_index.h"
#include "platform/ui/ui_forms.h"
#include "platform/ui/ui_listview.h"
#include "platform/ui/ui_stdctrls.h"
#include "tvx/events/tvx_event.h"
#include "tvx/vehicles/tvx_vehicle.h"
#include "utils/chunked_seq.h"
#include "utils/timestamp.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

// Display units of the list's cells; the main window sets them from its
// "units" settings.  Stored values are in kN, m/s, m and deg C.
extern std::string weightUnit;
extern std::string velocityUnit;
extern std::string distanceUnit;
extern std::string temperatureUnit;

using TVehicleEvent = std::function<void(ui::TObject* Sender, TVX_Vehicle vehicle)>;

class TTVXD_VehicleList : public ui::TFrame {
public:
    explicit TTVXD_VehicleList(QWidget* owner = nullptr, int maxShownAxles = 8);
    ~TTVXD_VehicleList() override;

    // Loading, replacement and queries.
    void addVehicles(const std::set<TVX_Vehicle>& set);
    void addVehicles(std::set<TVX_Vehicle>&& set);
    // `sorted` in key order (time, then lane), each key once, as a set holds
    // them; an empty list takes the vector over as it stands.  The list keeps
    // its vehicles in key order whatever is added.
    void addVehicles(std::vector<TVX_Vehicle>&& sorted);
    void clear();
    void setRcsLegacy(bool flag);
    void setRcsAbsolute(bool flag);
    void setRcsMedian(bool flag);
    // Pointers into the list hold only until it next changes, and a commit
    // of the signal view's edit replaces rows: whoever commits, or calls
    // what commits, takes copies (or times and lanes) first.
    std::size_t vehicleCount() const { return rows.size(); }
    // The storage of the vehicles as loaded, those replaced since included:
    // what the list holds of them in memory.
    const std::vector<TVX_Vehicle>& loadedStorage() const { return storage; }
    // In key order.
    std::vector<TVX_Vehicle*> allVehicles() const;
    std::vector<TVX_Vehicle*> shownVehicles() const { return shown.to_vector(); }
    std::vector<TVX_Vehicle*> selectedVehicles() const;
    std::vector<TVX_Vehicle> selectedCopies() const;
    std::vector<TVX_Vehicle*> unselectedVehicles(bool fromAll);
    // The listed vehicle of that key, null when none.
    const TVX_Vehicle* listedVehicle(const TVX_Vehicle_Key& key) const;
    // The listed vehicle of that key is shown and chosen: found by its key
    // and sort keys, whatever the number chosen (a walk through the shown
    // rows only where they stand out of their sort order).
    bool isChosen(const TVX_Vehicle_Key& key) const;
    // The chosen vehicle in the first row, null with none chosen.
    const TVX_Vehicle* firstChosen() const;
    // Selects the first shown vehicle of that time (to the millisecond).
    bool selectTime(const Timestamp& time);
    // True when the event's vehicles were replaced in place, false when
    // they were removed and the new ones inserted.  The choice is not
    // reported to OnVehicleSelect from within: the caller shows the chosen
    // vehicles as the list leaves them, after it returns.  A selection left
    // empty is reported to OnSelectionCleared after the rows stand.
    bool replaceVehicles(const TVX_Event& event, const std::set<Timestamp>& extra);
    // The vehicles replacements took away (and put none back of their time
    // and lane) since the list was filled or `forgetRemoved`, as listed
    // last, flagged disregarded and removed: what a change file writes so
    // that no older file of the stage brings them back.
    std::vector<TVX_Vehicle> removedVehicles() const;
    bool anyRemoved() const { return !removedRows.empty(); }
    void forgetRemoved() { removedRows.clear(); }
    // The index of the rows' events holds every listed vehicle that names
    // an event, and nothing else: as one made anew from the rows would.
    bool eventIndexHoldsTheRows() const;
    std::vector<unsigned> columnWidths() const;
    // Column i takes widths[i], raised where the column's widest text needs more.
    void setColumnWidths(const std::vector<unsigned>& widths);

    // Cells, sorting, filtering and RCS values.
    void vehicleCells(const TVX_Vehicle& vehicle, std::vector<std::string>& strings) const;
    void sortVehicles(const Timestamp& t, bool keep);
    void applyFilter();
    // The window changed listed vehicles through the pointers it was handed
    // (Reclassify, a regrouping): the rows are drawn anew, and the next
    // replacement that removes rows filters and sorts every row again.
    // With `statesOnly` only edit states changed, which only the "*"
    // column sorts by.
    void vehiclesEdited(bool statesOnly = false);
    // The same for these vehicles alone: only their rows are looked at, and
    // where each still passes the filter as it did and stands in its place
    // in the sort (a flag, a class where the list is sorted by weight), the
    // next replacement filters and sorts only the rows it puts in.
    void vehiclesEdited(const std::vector<TVX_Vehicle*>& changed);
    bool passesFilter(const TVX_Vehicle& vehicle, const Timestamp& lower, const Timestamp& upper);
    void clearFilter();
    void fillDateBoxes();
    void computeRcsReference();
    float rcsValue(const TVX_Vehicle* vehicle) const;

    // Handlers.
    void ListView1Data(ui::TObject* Sender, ui::TListItem* Item);
    void ListView1SelectItem(ui::TObject* Sender, ui::TListItem* Item, bool Selected);
    void ListView1DblClick(ui::TObject* Sender);
    void ListView1ColumnClick(ui::TObject* Sender, int Column);
    void ListView1ColumnRightClick(ui::TObject* Sender, int Column, ui::TPoint Point);
    void btnFilterClick(ui::TObject* Sender);
    void btnClearClick(ui::TObject* Sender);
    void dtGTChange(ui::TObject* Sender);
    void dtLTChange(ui::TObject* Sender);
    void groupboxFilterDblClick(ui::TObject* Sender);
    // The width the filter row needs to show whole, its boxes unscrolled.
    int filterRowWidth() const;

    TVehicleEvent OnVehicleSelect;
    TVehicleEvent OnVehicleDblClick;
    ui::TNotifyEvent OnVehiclesChanged;
    // No vehicle is selected any more: the user took the last one out of
    // the selection, or Apply or Clear left none of the selected ones shown.
    ui::TNotifyEvent OnSelectionCleared;
    bool autoSort = true;
    bool keepSelected = false;
    // While it is up nothing is added, cleared or replaced (see the hold).
    const TVXD_DataHold* dataHold = nullptr;

    // The form.
    ui::TListView* ListView1;
    ui::TGroupBox* groupboxFilter;
    // The filter boxes with their captions, scrolled sideways where the
    // group box is narrower than the row.
    ui::TScrollBox* scrollboxFilter;
    ui::TComboBox* dtGT;
    ui::TComboBox* dtLT;
    TIntEditBox* ieLaneGT;
    TIntEditBox* ieLaneLT;
    TIntEditBox* ieClsGT;
    TIntEditBox* ieClsLT;
    TVelocityEditBox* veSpeedGT;
    TVelocityEditBox* veSpeedLT;
    TIntEditBox* ieAxlesGT;
    TIntEditBox* ieAxlesLT;
    TIntEditBox* ieGroupGT;
    TIntEditBox* ieGroupLT;
    TFloatEditBox* feRcsGT;
    TFloatEditBox* feRcsLT;
    TWeightEditBox* weGvwGT;
    TWeightEditBox* weGvwLT;
    TTemperatureEditBox* teTempGT;
    TTemperatureEditBox* teTempLT;
    TWeightEditBox* weW1GT;
    TWeightEditBox* weW1LT;
    TWeightEditBox* weW2GT;
    TWeightEditBox* weW2LT;
    TDistanceEditBox* deA1GT;
    TDistanceEditBox* deA1LT;
    TFloatEditBox* feDafGT;
    TFloatEditBox* feDafLT;
    ui::TButton* btnFilter;
    ui::TButton* btnClear;
    ui::TRadioGroup* radioTimestampSort;

    int sortColumn = 0;
    bool sortDescending = false;
    int secondSortColumn = 0;
    bool secondSortDescending = false;
    bool rcsLegacy = false;
    bool rcsAbsolute = false;
    bool rcsMedian = false;
    double rcsReference = 1.0;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // Apply, Clear and Timestamp Sort right of the boxes' strip, which is
    // as wide as the group box leaves it, never narrower than its dates.
    void placeFilterRow();
    // The opened group box's height: the row's, and the strip's scroll bar
    // while it shows.
    int filterOpenHeight() const;
    // Opens or folds the filter row.
    void setFilterOpen(bool open);
    int filterStripWidth = 0;
    int filterStripLeast = 0;
    struct Bounds;
    Bounds readBounds();
    static bool passes(const Bounds& b, const TVX_Vehicle& v, float rcs);
    // The rows shown: the vehicles that pass `b`, or every one without it.
    void filterBy(const Bounds* b);
    // What the shown rows stand for, so that a replacement that removes
    // rows need filter and sort only the rows it puts in when nothing else
    // changed since: the bounds they were filtered by (none when unknown)
    // and the RCS reference then, and the sort they stand in.
    std::unique_ptr<Bounds> applied;
    double appliedReference = 1.0;
    struct SortState {
        int column, secondColumn, timeMode;
        bool descending, secondDescending;
        bool operator==(const SortState&) const = default;
    };
    SortState sortState() const;
    std::optional<SortState> sortedBy;
    // A vehicle changed since in a way that may move or hide its row.
    bool filterStale = false;
    bool orderStale = false;
    // Appends through `append`, then shows every vehicle unfiltered.
    void appendVehicles(const std::function<void()>& append);
    // Rows whose event is `event` or one of the `extra` times, ascending,
    // wherever they lie.
    std::vector<std::size_t> rowsOfEvents(const TVX_Event& event, const std::set<Timestamp>& extra);
    // The listed vehicles by the event they name: made with the rows, kept
    // by every change of them, so that no edit pays for a year's index.
    TVXD_EventIndex byEvent;
    // The first row at or after the key; rows.size() when none.
    std::size_t rowFrom(const TVX_Vehicle_Key& key) const;
    // The row of a listed vehicle; rows.size() for any other.
    std::size_t rowOf(const TVX_Vehicle* vehicle) const;
    // Row `a` stands before row `b` in the shown order: the sort columns,
    // then the key, as a stable sort of the key-ordered rows leaves them.
    bool shownBefore(const TVX_Vehicle& a, const TVX_Vehicle& b) const;
    // The shown row of a vehicle that is shown, found by its sort keys as
    // they stand; -1 when it is not there.
    long shownRowOf(const TVX_Vehicle* vehicle) const;
    // shownRowOf for each of the vehicles: a few by their sort keys, many
    // (or those the keys miss, where the rows stand in another order) in
    // one walk through the shown rows.
    std::vector<long> shownRowsOf(const std::vector<const TVX_Vehicle*>& vehicles) const;
    // Takes the vehicles' rows out of `shown`, found while their sort keys
    // stand; their flags stay.  The view's rows and selection move with
    // them: the vehicles of the rows that were chosen are returned.
    std::vector<const TVX_Vehicle*> unshow(const std::vector<const TVX_Vehicle*>& vehicles);
    // Shows the vehicle in its place in the shown order, its row chosen or
    // not, the view's rows after it moving down.
    void showInOrder(TVX_Vehicle* vehicle, bool chosen);
    // A weighed vehicle as the list keeps it after a replacement; `own` is
    // the listed vehicle it stands for and `near` the nearest one of its
    // event (either may be null).
    TVX_Vehicle replacedCopy(const TVX_Vehicle& weighed, const TVX_Event& event, const TVX_Vehicle* own,
                             const TVX_Vehicle* near) const;
    // Selects the vehicle of time t with the select-item handler detached.
    void reselectQuietly(const Timestamp& t);
    // The list view's row count, rows it drops from the selection unreported.
    void setRowCount(std::size_t rows);
    // The selection follows its vehicles by key while their rows move.
    // The selected vehicles, the focused one first when it is selected.
    std::vector<const TVX_Vehicle*> selectedInOrder() const;
    std::vector<TVX_Vehicle_Key> selectionKeys() const;
    // Selects the shown vehicles of `keys`, with the select-item handler
    // detached: none when none of them is shown, never another vehicle.
    // The first of them shown is focused and scrolled into view.
    void reselectQuietly(const std::vector<TVX_Vehicle_Key>& keys);
    // A vehicle's RCS share (G·r in the legacy mode), before scaling.
    float rcsShare(const TVX_Vehicle& v) const;
    // Each row's RCS share and gross-weight key, on every processor: a
    // year of vehicles is a walk through a gigabyte.
    void computeRowValues();
    // `rcsReference` from the rows' shares.
    void scaleRcs();
    // The whole span of the date boxes, as after filling them.
    void selectAllDates();
    // The boxes list the days from `first` to `last`, every one chosen.
    void fillDays(const std::string& first, const std::string& last);
    // The boxes list the days from `first` to `last`; the days chosen stay
    // chosen where they are still listed (the nearest listed where not),
    // and a choice of every day stays one.
    void refillDateBoxes(const std::string& first, const std::string& last);
    // Raises the "Time" and "#" columns to their widest texts (the row
    // number's as many digits as there are vehicles); wider ones stay.
    void fitColumnWidths();
    // fitColumnWidths but for the application tags, which `fitAppColumn`
    // widens for the tags of `vehicles`.
    void fitFixedColumnWidths();
    void fitAppColumn(const std::vector<const TVX_Vehicle*>& vehicles);
    // Shows the new order and re-selects or reports the selected vehicle:
    // `select` when set, else the vehicles of `kept`.
    void finishSort(const std::optional<Timestamp>& select, const std::vector<TVX_Vehicle_Key>& kept);
    // What a sort ends with when no row moved: the rows and the selection
    // stand, in view; with `report` the one chosen vehicle is reported as it
    // now is, as finishSort reports it.
    void finishUnmoved(bool report);
    // What a replacement ends with where the selection moved with the rows
    // taken out and put back: the focus on its row, else on `focusTo`'s
    // where that is chosen, else on the first chosen row, in view; the one
    // chosen vehicle reported as finishSort reports it (`one` is the time
    // of the vehicle chosen alone before).
    void finishShifted(const std::optional<Timestamp>& one, const TVX_Vehicle* focusTo);

public:
    // Row i of the list view shows shown[i], a listed vehicle.
    Chunked_Seq<TVX_Vehicle*> shown;
    const int maxShownAxles;

private:
    // The sum of the rows' RCS shares, kept with them so that a replacement
    // does not add up a year of shares again.
    double rcsSum = 0;
    // A listed vehicle with what the list keeps of it: its RCS share,
    // unscaled (the column shows it divided by `rcsReference`, so that a
    // replacement computes only the vehicles it puts in), its gross-weight
    // sort key (NaN as -inf) and whether `shown` holds it.
    struct Row {
        TVX_Vehicle* vehicle = nullptr;
        float share = 0;
        float gvw = 0;
        bool shown = false;
    };
    using RowSeq = Chunked_Seq<Row>;
    // The listed vehicles in key order.  Rows go in and out one at a time
    // and no vehicle moves: a split or join on a year of vehicles touches
    // its own rows, not every other one.
    RowSeq rows;
    // The vehicles as loaded, in key order; the ones replacements took
    // away are marked in `replaced` and kept until the list is cleared or
    // added to.
    std::vector<TVX_Vehicle> storage;
    std::vector<bool> replaced;
    // The vehicles replacements put in, each in a place of its own.
    std::unordered_map<const TVX_Vehicle*, std::unique_ptr<TVX_Vehicle>> putIn;
    // The rows anew from `storage` and `putIn`, every one shown: after a
    // fill, or a replacement that failed half-way.
    void rebuildRows();
    // The shown RCS value of a row.
    float scaledRcs(const Row& row) const { return static_cast<float>(row.share / rcsReference); }

    // See removedVehicles.
    std::map<TVX_Vehicle_Key, TVX_Vehicle> removedRows;
    // While Apply sorts: the one vehicle chosen before it, which the sort
    // does not report again when it stays the one chosen.
    std::optional<TVX_Vehicle_Key> unchangedChoice;
    // The vehicle last handed to OnVehicleSelect or OnVehicleDblClick, which
    // the window shows, until the list reports no choice or is cleared.
    std::optional<TVX_Vehicle_Key> reported;
    // `reported` was shown by followChoice, ahead of its own row's report,
    // when the vehicle shown left the selection: a click on a row of several
    // reports the others' leaving first and then that row, which does not
    // show it again.  The next click or key on the list, a pick by time, a
    // sort or any other report ends this, so a later choice shows it anew.
    bool shownAhead = false;
    // OnVehicleSelect with `vehicle`, remembered as shown.
    void reportChoice(const TVX_Vehicle& vehicle);
    // OnSelectionCleared; nothing is shown any more.
    void reportCleared();
    // The shown vehicle no longer chosen: another chosen one is shown (true),
    // or none.
    bool followChoice();
    int selectDepth = 0;
    int sortDepth = 0;
    // The choice a sort reports once it has finished.
    std::optional<TVX_Vehicle_Key> choiceDue;
    // sortVehicles within its re-entry guard.
    void sortRows(const Timestamp& t, bool keep);
    int replaceDepth = 0;
    // The selection was left empty within a replacement, reported after it.
    bool clearedInReplacement = false;
    // replaceVehicles within its re-entry guard.
    bool replaceRows(const TVX_Event& event, const std::set<Timestamp>& extra);
};

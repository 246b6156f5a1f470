#ifndef TVX_FRAMES_TOLVEX_F_FRAMEXYGRAPH_H
#define TVX_FRAMES_TOLVEX_F_FRAMEXYGRAPH_H

// Building blocks of the signal view: the re-entry guard, the XOR cursor
// items, the channel check box, the "logical" block of an event's role
// channels and the texts of the frame and data labels.

#include "components/ValueText.h"
#include "components/XYMultiGraph.h"
#include "frames/tolvex_d_data_hold.h"
#include "platform/ui/ui_controls.h"
#include "platform/ui/ui_forms.h"
#include "platform/ui/ui_stdctrls.h"
#include "tvx/signals/tvx_acq_data.h"
#include "tvx/events/tvx_event.h"
#include "tvx/vehicles/tvx_vehicle_classes.h"
#include "utils/timestamp.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

class TfrmXYGraphChannelSelection;

// A scope over a depth counter: the scope counts as re-entered while the
// depth is 2 or more, and an operation that finds itself re-entered does
// nothing.
class RecursionCounter
{
public:
    explicit RecursionCounter(int* Depth) : depth_(Depth) { ++*depth_; }
    ~RecursionCounter() { --*depth_; }
    RecursionCounter(const RecursionCounter&) = delete;
    RecursionCounter& operator=(const RecursionCounter&) = delete;
    bool reentered() const { return *depth_ >= 2; }

private:
    int* depth_;
};

// One cursor item in image pixels: lines (a vertical one at x, a horizontal
// one at y) or a point; 2147483647 in x or y means that line is absent.
struct TPLInfo
{
    static constexpr int none = 2147483647;
    bool line = true;
    int x = none;
    int y = none;
    bool operator==(const TPLInfo&) const = default;
};

// Draws the items on the graph's image with a white XOR pen (its mode and
// colour restored afterwards): drawing the same items twice restores the
// picture exactly.
void drawCursorItems(TXYMultiGraph& XY, const std::vector<TPLInfo>& Items);

// The owner-drawn channel box: a square with a tick and the caption, struck
// out for a channel without samples (no square then) or with invalid parts.
class TGraphicCheckBox : public ui::TOwnerDrawControl
{
public:
    explicit TGraphicCheckBox(QWidget* AOwner = nullptr);

    bool checked() const { return checked_; }
    void setChecked(bool Value);
    bool emptyChannel() const { return emptyChannel_; }
    void setEmptyChannel(bool Value);
    bool invalidChannel() const { return invalidChannel_; }
    void setInvalidChannel(bool Value);
    bool highlighted() const { return highlighted_; }
    void setHighlighted(bool Value);
    bool invertedTick = false;
    int boxSize = 12;
    int Tag = 0;

protected:
    void Paint() override;
    void Click() override;

private:
    // Stores and repaints only when the value changes.
    void setState(bool& State, bool Value);

    bool checked_ = false;
    bool emptyChannel_ = false;
    bool invalidChannel_ = false;
    bool highlighted_ = false;
};

// The "logical" block of a block's role channels (w…, s…, a… in the
// channel names): weights, then strains, then axle channels, each ordered
// by name text, a copy of each channel's data under its role name.  False
// when no channel has a role.
bool buildLogicalBlock(const TVX_ACQ_Data& Block, TVX_ACQ_Data& Logical);

// "Frame: *3/12" for the third of twelve frames, changed.
std::string frameLabelText(std::size_t Position, std::size_t Count, bool Changed);
// "Data: 10:15:02.125 .. 10:31:40.998".
std::string dataSpanText(const Timestamp& First, const Timestamp& Last);

// The signal view: the signals of the loaded events, one event per frame,
// shown through a working copy of the frame's event that reaches the frame
// only on commit.
class TframeXYGraph : public ui::TFrame
{
public:
    using TMessageEvent = std::function<void(ui::TObject* Sender, const std::string& Origin,
                                             const std::string& Text)>;
    using TReweighEvent = std::function<void(ui::TObject* Sender, TVX_Event* Event,
                                             bool& KeepSwitches, bool& Force, bool& DiagnosticsOnly)>;
    using TEventEvent = std::function<void(ui::TObject* Sender, TVX_Event* Event)>;
    using TVehicleEvent = std::function<void(ui::TObject* Sender, TVX_Vehicle* Vehicle)>;

    explicit TframeXYGraph(QWidget* AOwner = nullptr);
    ~TframeXYGraph() override;

    // ---- what the main window calls
    void setVehicleClasses(const TVX_Vehicle_Classes& Classes);
    void setRcsReference(double Reference) { rcsReference = Reference; }
    // Ignored unless the table has the current shape.
    void setAxleColors(const std::vector<std::vector<ui::TColor>>& Colors);
    void clear();
    void addData(TVX_Event& Event, bool Changed);
    // The same, the event taken over rather than copied when it starts a frame.
    void addData(TVX_Event&& Event, bool Changed);
    // Events added between the two (nested pairs count once) bring the frame
    // bar's frame back into the working copy, and the labels up to date,
    // once at the end rather than after every event: the view then stands
    // as it would after adding them one by one.
    void beginUpdate() { ++updateDepth; }
    void endUpdate();
    void removeFrame(const Timestamp& Time);
    // Brings the frame holding Time up, also out of the no-event state below.
    bool selectFrameAt(const Timestamp& Time);
    // Shows no event but says `Text` in the vehicle bar: the loaded frames
    // stay (pending edits committed) until a frame is chosen again.
    void showNoEvent(const std::string& Text);
    // No vehicle is chosen any more: the note showNoEvent left goes.
    void noVehicleChosen();
    // The stored event (not the working copy); throws std::out_of_range.
    TVX_Event* find_event(const Timestamp& Time, bool Exact);
    // The same look-up, nullptr where find_event throws for a miss: a load
    // asks it for every vehicle and mostly misses.
    TVX_Event* shownEvent(const Timestamp& Time, bool Exact);
    std::pair<TVX_Event*, TVX_Vehicle*> findFrame(const Timestamp& Time);
    void markFrameChanged(TVX_Event* Event);
    void markFrameSaved(TVX_Event* Event);
    // Throws std::out_of_range without data shown.
    TVX_Event* current_event();
    void selectWeighView(bool ReadOnly, bool AllowFirstAxle);
    void commitEdit();
    void redraw();

    TMessageEvent OnMessage;
    TReweighEvent OnReweigh;
    TEventEvent OnDiagnostics;
    TEventEvent OnEventChanged;
    // Frames joined by the label: the joined event (a copy), and the other
    // frames' event times, whose vehicles it now holds.  OnEventChanged
    // without it.
    std::function<void(ui::TObject* Sender, TVX_Event* Event, const std::set<Timestamp>& Others)> OnFramesJoined;
    TVehicleEvent OnVehicleChanged;
    // The pending edit was taken back (Undo, or an edit that cannot be
    // stored): the events are as they were.
    ui::TNotifyEvent OnEditUndone;
    ui::TNotifyEvent OnRedrawn;
    ui::TNotifyEvent OnFramesChanged;
    // Before Delete on the frame bar clears the view, its pending edit
    // stored: the owner keeps the frames' unsaved changes, or says it could
    // not (false), and the view is kept.
    std::function<bool(ui::TObject* Sender)> OnClearing;

    // ---- controls
    TXYMultiGraph* XY;
    TXYMultiGraph* XS;
    ui::TPanel* panelXSection;
    ui::TPanel* panelX;
    ui::TComboBox* cboxView;
    QWidget* labelColumn;
    TValueStaticText* lblYMax;
    TValueStaticText* lblYMin;
    TValueStaticText* lblX;
    TValueStaticText* lblY;
    ui::TCheckBox* chkAutoY;
    ui::TCheckBox* chkAutoX;
    ui::TScrollBox* ScrollBox1;
    ui::TSpeedButton* btnXS;
    ui::TSpeedButton* btnZero;
    ui::TSpeedButton* btmMPf;
    ui::TSpeedButton* btnLive;
    ui::TSpeedButton* btnStored;
    ui::TSpeedButton* btnEmph;
    ui::TSpeedButton* btnVeh;
    ui::TSpeedButton* btnInfo;
    ui::TSpeedButton* btnAxleMode;
    ui::TSpeedButton* btnAdjUndo;
    ui::TCheckBox* chkBw;
    ui::TScrollBar* sbX;
    ui::TScrollBar* sbFrame;
    ui::TStaticText* lblFrame;
    ui::TStaticText* lblGraphWidth;
    ui::TStaticText* lblXMax;
    ui::TStaticText* lblXGlobalMax;
    ui::TStaticText* lblTimestamp;
    ui::TStaticText* lblVeh;
    ui::TStaticText* lblInfo;
    ui::TPanel* panelDigitalSliders;
    ui::TScrollBar* scrollDigitalTop;
    ui::TScrollBar* scrollDigitalBottom;
    ui::TActionList* actAdj;

    // ---- members
    std::vector<std::pair<TVX_Event*, bool>> frames;
    TVX_Event* workingEvent = nullptr;
    TVX_ACQ_Data* shownData = nullptr;
    std::vector<TGraphicCheckBox*> channelBoxes;
    std::map<int, std::map<TGraphicCheckBox*, bool>> viewChannelStates;
    // One filter dialogue per view name, made on first use, owned as a child.
    std::map<std::string, TfrmXYGraphChannelSelection*> channelFilters;
    std::vector<ui::TColor> channelPalette;
    std::vector<std::vector<ui::TColor>> axleColors;
    std::vector<TPLInfo> cursorLines;
    TVX_Vehicle* selectedVehicle = nullptr;
    TVX_Axle* selectedAxle = nullptr;
    // cursorX and cursorY while the pointer is off the data.
    static constexpr float noCursor = 3.4028235e38f;
    float cursorX;
    float cursorY;
    TVX_Vehicle_Classes* vehicleClasses = nullptr;
    bool readOnly = false;
    bool allowFirstAxle = false;
    double rcsReference = 0;
    unsigned viewWidth = 5120;
    unsigned liveWidth = 5120;
    unsigned liveSeconds = 10;
    unsigned defaultWidth = 5120;
    float defaultYRange = 10.24f;
    int crossSectionIndex = 2147483647;
    std::map<std::size_t, std::pair<float, float>> crossSectionRanges;
    bool suppressRedraw = false;
    bool liveAllowed = false;
    bool firstData = true;
    bool joinAllowed = true;
    bool deleteAllowed = true;
    // While it is up no edit is made or stored and no frame comes or goes.
    const TVXD_DataHold* dataHold = nullptr;
    bool held(const char* Origin) const { return dataHold && dataHold->refuses(Origin); }
    int recursionDepth = 0;

    // ---- handlers and steps the other parts of the view use
    void reportMessage(const std::string& Origin, const std::string& Text);
    void clearFrames();
    void frameChange(ui::TObject* Sender);
    void cboxViewChange(ui::TObject* Sender);
    void fillViewList(bool Force);
    void selectViewData();
    // The block that bounds the vehicles on the bridge, by name.
    std::optional<std::map<std::string, TVX_ACQ_Data>::iterator> findDiagnosticBlock();
    void updateScrollBars(bool FromLive, unsigned Position);
    // The view from sample 0, `width` samples wide, with its scroll bars.
    void showFromStart(unsigned width);
    void zoomYToData(bool AllFrames, bool ViewOnly, bool NoRedraw);
    void initCrossSection();
    void createChannelBoxes();
    void CheckBox1Click(ui::TObject* Sender);
    // Right button: plain toggles all, Ctrl filters, Alt opens the FFT form.
    void CheckBox1MouseUp(ui::TObject* Sender, ui::TMouseButton Button, ui::TShiftState Shift, int X, int Y);
    void CheckBox1MouseEnter(ui::TObject* Sender);
    void CheckBox1MouseLeave(ui::TObject* Sender);
    // True when it changed a box.
    bool applyChannelFilter();
    void resetChannelFilter(TfrmXYGraphChannelSelection& Dialog);
    void drawCursorLines(const std::vector<TPLInfo>* NewList = nullptr);
    std::vector<TPLInfo> eraseCursorLines();
    void lblFrameDblClick(ui::TObject* Sender);
    void sbFrameKeyUp(int Key);
    void btnLiveClick(ui::TObject* Sender);
    void btnStoredClick(ui::TObject* Sender);
    void XYXScaleChange(ui::TObject* Sender);
    void XYYScaleChange(ui::TObject* Sender);
    void updateFrameLabel();
    // "Data:" over every frame: the earliest first sample to the latest last.
    void updateDataSpanLabel();
    void drawCrossSection(double X);
    // Erases the cross-section line when one is drawn.
    void eraseCrossSection();
    void lblYMaxMouseUp(ui::TObject* Sender, ui::TMouseButton Button, ui::TShiftState Shift, int X, int Y);
    void lblYMinMouseUp(ui::TObject* Sender, ui::TMouseButton Button, ui::TShiftState Shift, int X, int Y);
    void lblGraphWidthMouseUp(ui::TObject* Sender, ui::TMouseButton Button, ui::TShiftState Shift, int X,
                              int Y);
    void chkXSectionClick(ui::TObject* Sender);
    void chkOffsetsClick(ui::TObject* Sender);
    void btmMPfClick(ui::TObject*) {}
    bool axleMode() const { return btnAxleMode->Tag == 1; }
    void setAxleMode(bool On);
    void btnAxleModeClick(ui::TObject* Sender);
    void setControlHints();

    // ---- cursor read-out and axle editing
    void initAxleEditing();
    void handleKeyPress(char& Key);
    void XYCoordsChange(ui::TObject* Sender, double X, double Y);
    void XYCoordsValid(ui::TObject* Sender);
    void XYCoordsInvalid(ui::TObject* Sender);
    void actAdjDelExecute(ui::TObject* Sender);
    void actAdjInsExecute(ui::TObject* Sender);
    void actAdjAxleExecute(ui::TObject* Sender);
    void actAdjSplit2Execute(ui::TObject* Sender);
    void actAdjSplit3Execute(ui::TObject* Sender);
    void actAdjSplitVehicleExecute(ui::TObject* Sender);
    void actAdjJoinVehiclesExecute(ui::TObject* Sender);
    void actAdjReweighExecute(ui::TObject* Sender);
    void actAdjEqualExecute(ui::TObject* Sender);
    void actAdjUpExecute(ui::TObject* Sender);
    void actAdjToggleDisregardFlagExecute(ui::TObject* Sender);
    void btnAdjUndoClick(ui::TObject* Sender);
    void actAdjLockAxleExecute(ui::TObject* Sender);
    // The action of actAdj by name; nullptr when there is none.
    ui::TAction* adjAction(const std::string& Name) const;
    void XYMouseDown(ui::TObject* Sender, ui::TMouseButton Button, ui::TShiftState Shift, int X, int Y);
    void XYMouseMove(ui::TObject* Sender, ui::TShiftState Shift, int X, int Y);
    void XYMouseUp(ui::TObject* Sender, ui::TMouseButton Button, ui::TShiftState Shift, int X, int Y);
    void XSClick(ui::TObject* Sender);
    int selectedSpacing = -1;
    bool axleLock = false;
    bool measuring = false;
    bool dragging = false;
    std::string measureText;

protected:
    bool eventFilter(QObject* Watched, QEvent* Event) override;

private:
    bool hasData() const { return shownData != nullptr && workingEvent != nullptr; }
    // The width of the labels' column, from the labels' font.
    void fitLabelColumn();
    // The first sample's and the last sample's time of a frame's event.
    std::pair<Timestamp, Timestamp> span(const TVX_Event& Event) const;
    void replaceWorkingEvent(std::size_t Frame);
    // Whether the frame's first sample lies in Time's millisecond.
    bool frameStartsAt(std::size_t Frame, const Timestamp& Time);
    void addEvent(TVX_Event& Event, bool Changed, bool Take);
    // The frame bar's frame into the working copy, its views and boxes.
    void reloadBarFrame();
    // The same shown from its start, as Stored mode shows an added event.
    void showBarFrame();
    void setFrameChanged(const TVX_Event* Event, bool Changed);
    void commitInto();  // commitEdit's write-back without its guard and label
    void setButtonOn(ui::TSpeedButton* Button, bool On);
    // XS's state, look and panel together.
    void setCrossSection(bool On);
    // The mode in force drawn green and bold, the other plain.
    void showModeLook(bool Live);
    TVX_ACQ_Data* viewBlockOf(TVX_Event& Event);
    void drawChannels(unsigned e, unsigned a, bool CrossSection,
                      std::map<std::size_t, std::map<float, float>>& Markers);
    void drawMarkers(const std::map<std::size_t, std::map<float, float>>& Markers);
    void drawAxleBars();
    // Data and time entries, else "No data" under the origin.
    bool haveDataFor(const char* Origin);
    void toggle(ui::TSpeedButton* Button) { setButtonOn(Button, Button->Tag != 1); }
    // Visible boxes, as the box tools count them.
    static bool shown(const TGraphicCheckBox* Box) { return !Box->isHidden(); }
    void storeBox(TGraphicCheckBox* Box, bool Checked);
    void filterChannels();
    void showSpectrum();
    void emphasise(ui::TObject* Sender, bool On);

    bool updatingBoxes = false;
    bool updatingTimeBar = false;
    bool updatingViewList = false;
    // Set while the view moves the frame bar itself and does the frame
    // change's steps on its own.
    bool holdFrameChange = false;
    bool destroying = false;
    // Each frame's first sample time (seconds, milliseconds) as last read
    // from its event; an entry holds only while the frame has that event,
    // and is dropped wherever an event's content or a frame goes.
    struct FrameStart
    {
        const TVX_Event* event;
        Timestamp first;
    };
    std::vector<FrameStart> frameStarts;
    // beginUpdate depth, and what addData left for endUpdate.
    int updateDepth = 0;
    bool barFramePending = false;
    bool labelsPending = false;
    // The selection by position in the weighed list, so that it can be
    // found again once a callback or undo has replaced the vehicles.
    struct AxleRef
    {
        std::size_t vehicle;
        std::size_t axle;
    };
    std::optional<AxleRef> selectionRef() const;
    void repointSelection(const std::optional<AxleRef>& Ref);
    void clearSelection();
    bool editable(const char* Origin);
    // An edit waits in the working copy: Undo enabled and offered.
    void offerUndo();
    // Who put up the Axle, Undo and bw tools: nobody (hidden), the choice of
    // a weighing view, or an edit made in a view without them.
    enum class WeighTools
    {
        None,
        View,
        Edit
    };
    WeighTools weighTools = WeighTools::None;
    // Shows them as the vehicle classes and read-only allow, or hides them
    // for None.
    void setWeighTools(WeighTools By);
    // Axle mode off and the tools hidden, as a view not a weighing one has.
    void leaveWeighTools();
    // Whether the view list already names "acqdata" and these blocks.
    bool viewListHolds(const std::map<std::string, TVX_ACQ_Data>& Blocks) const;
    // Whether a held button drags an axle in the view chosen.
    bool dragsHere() const;
    bool firstAxleAllowed(const char* Origin, std::size_t Axle, const char* Text);
    bool spacingOk(TVX_Vehicle& Copy, const char* Origin);
    void structuralRefresh(bool Reweigh);
    // The spacing check, then the flags, the copy in place and the refresh.
    void applyAxleEdit(TVX_Vehicle Copy, bool FirstAxle, const char* Origin);
    void weightRefresh(bool Boxes);
    void reweighRequest(bool Force, bool DiagnosticsOnly);
    void diagnosticsRequest();
    void rerunReadOut();
    unsigned shownRate() const;
    void splitAxle(ui::TObject* Sender, int Copies, const char* Origin);
    void replaceVehicles(std::vector<TVX_Vehicle> Vehicles);
    void moveDrag(double X);
    void weightDrag(double Y);
    // The axles a drag moves or scales, by the Shift state at mouse-down.
    std::vector<std::size_t> dragAxles(const TVX_Vehicle& Vehicle, std::size_t Axle) const;
    std::string measurementText(int PX);
    // Into the info bar while it is on, line breaks as blanks.
    void showInfo(const std::string& Text);
    // The checked channel whose value at sample trunc(X) lies nearest to Y,
    // described; empty when no channel qualifies.
    std::string nearestChannelText(double X, double Y);
    // The time of the first time entry within 9 pixels of the pixel column.
    std::optional<std::string> timeEntryNear(int PX);
    bool buttonDown = false;
    int downButton = 0;
    int downX = 0, downY = 0, lastDragX = 0, lastDragY = 0;
    ui::TShiftState downShift = 0;
    std::optional<TVX_Vehicle> dragBase;
    std::shared_ptr<class CursorGuard> cursorGuard;
};

#endif

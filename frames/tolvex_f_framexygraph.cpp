/*
 * Keeps a list of frames, each an owned event with a changed flag, plus a working copy of the
 * frame under the frame bar, and draws the chosen block of that copy in XY with an optional
 * cross-section in XS. Events come in through addData, which either appends them to the last frame
 * or starts a new one. A frame change runs replaceWorkingEvent, fillViewList, selectViewData and
 * createChannelBoxes, then updateScrollBars and redraw, which calls drawChannels, drawMarkers and
 * drawAxleBars. Edits go into the working copy; commitInto copies them back into the frame named
 * by btnAdjUndo->Tag, and an enabled Undo button means an edit is waiting. The flags
 * holdFrameChange, suppressRedraw, updatingTimeBar, updatingViewList and updatingBoxes stop
 * control callbacks from re-running work while the code itself sets those controls.
 */
#include "frames/tolvex_f_framexygraph.h"

#include "components/XYMultiGraph.h"
#include "frames/tolvex_f_xygraphchannelselection.h"
#include "platform/ui/ui_layout.h"
#include "platform/ui/ui_services.h"
#include "utils/convert.h"

#include <QBoxLayout>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QMouseEvent>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <stdexcept>
#include <typeinfo>
#include <utility>
#include <vector>

// Draws every item with a white XOR pen, so drawing the same list a second time restores the
// pixels; drawCursorLines and eraseCursorLines rely on this pairing. A line item draws a
// full-height vertical line at x and a full-width horizontal line at y, skipping either coordinate
// that equals TPLInfo::none; any other item draws a ring of radius 2 centred on (x, y).
void drawCursorItems(TXYMultiGraph& XY, const std::vector<TPLInfo>& Items)
{
    ui::TCanvas& c = XY.Canvas();
    // The caller's pen mode, pen colour and brush style are saved here and put back below, so the
    // canvas leaves this function as it came in.
    const ui::TPenMode mode = c.Pen.Mode;
    const ui::TColor colour = c.Pen.Color;
    const ui::TBrushStyle brush = c.Brush.Style;
    c.Pen.Mode = ui::pmXor;
    c.Pen.Color = ui::clWhite;
    for (const TPLInfo& item : Items) {
        if (item.line) {
            if (item.x != TPLInfo::none) {
                // From the pixel of YMax to the pixel of YMin, so the line spans the whole plot
                // height whatever the current y range.
                c.MoveTo(item.x, XY.YToPixel(XY.YMax()));
                c.LineTo(item.x, XY.YToPixel(XY.YMin()));
            }
            if (item.y != TPLInfo::none) {
                c.MoveTo(XY.XToPixel(XY.XMin()), item.y);
                c.LineTo(XY.XToPixel(XY.XMax()), item.y);
            }
        } else {
            // Only the ring: a filled disc would invert what it covers too.
            c.Brush.Style = ui::bsClear;
            c.Ellipse(item.x - 2, item.y - 2, item.x + 2, item.y + 2);
            c.Brush.Style = brush;
        }
    }
    c.Pen.Mode = mode;
    c.Pen.Color = colour;
}

// ---------------------------------------------------------------- check box

TGraphicCheckBox::TGraphicCheckBox(QWidget* AOwner) : ui::TOwnerDrawControl(AOwner) {}

// Shared by the four state setters: it repaints only when the value really changes, so setting the
// same state on every redraw costs nothing.
void TGraphicCheckBox::setState(bool& State, bool Value)
{
    if (Value == State)
        return;
    State = Value;
    Invalidate();
}

void TGraphicCheckBox::setChecked(bool Value)
{
    setState(checked_, Value);
}

void TGraphicCheckBox::setEmptyChannel(bool Value)
{
    setState(emptyChannel_, Value);
}

void TGraphicCheckBox::setInvalidChannel(bool Value)
{
    setState(invalidChannel_, Value);
}

void TGraphicCheckBox::setHighlighted(bool Value)
{
    setState(highlighted_, Value);
}

// The state flips before the base Click runs, so an OnClick handler such as CheckBox1Click already
// reads the new checked state.
void TGraphicCheckBox::Click()
{
    checked_ = !checked_;
    ui::TOwnerDrawControl::Click();
    Invalidate();
}

// Paints the whole control: a fill in the parent's window colour, then, unless the channel is
// empty, a box of boxSize at the left, centred vertically, with a two-stroke tick when checked,
// and the caption to its right. The caption is struck out for empty or invalid channels and sits
// on white when highlighted.
void TGraphicCheckBox::Paint()
{
    ui::TCanvas& c = Canvas();
    const ui::TColor parentBrush =
        parentWidget() ? ui::FromQColor(parentWidget()->palette().color(QPalette::Window))
                       : ui::ColorToRGB(ui::clBtnFace);
    // The buffer outlives paints: a box that lost its square must not keep it.
    c.Pen.Style = ui::psSolid;
    c.Brush.Style = ui::bsSolid;
    c.Brush.Color = parentBrush;
    c.FillRect(ui::Rect(0, 0, Width(), Height()));

    const int h = Height();
    const int left = 0;
    // Integer halves: with a height of 13 and a boxSize of 11, top is 6 - 5 = 1 and bottom is 6 +
    // 5 = 11, so an odd boxSize gives a box one pixel shorter than boxSize.
    const int top = h / 2 - boxSize / 2;
    const int right = boxSize;
    const int bottom = h / 2 + boxSize / 2;
    const int middle = (top + bottom) / 2;
    c.Font = Font;
    // Struck out when the channel has no samples or has invalid intervals, the same two states
    // createChannelBoxes and drawChannels set from the channel.
    c.Font.Style = (emptyChannel_ || invalidChannel_) ? ui::fsStrikeOut : 0;
    c.Brush.Color = ui::clWhite;
    c.Pen.Color = ui::clBlack;
    c.Pen.Width = 1;
    if (!emptyChannel_) {
        c.Rectangle(left, top, right, bottom);
        if (checked_) {
            c.Pen.Width = 2;
            c.MoveTo(left + 2, middle);
            // The tick starts two pixels in at mid-height, goes to one third of the box's width
            // and ends three pixels from the right; the inverted tick is the same path mirrored
            // top to bottom.
            if (invertedTick) {
                c.LineTo((2 * left + right) / 3, top + 3);
                c.LineTo(right - 3, bottom - 4);
            } else {
                c.LineTo((2 * left + right) / 3, bottom - 3);
                c.LineTo(right - 3, top + 4);
            }
            c.Pen.Width = 1;
        }
    }
    c.Brush.Color = highlighted_ ? ui::clWhite : parentBrush;
    // The caption starts three pixels right of the box and is centred on the control's height by
    // its own text height.
    c.TextOut(right + 3, h / 2 - c.TextHeight(Caption()) / 2, Caption());
}

// ---------------------------------------------------------------- data

bool buildLogicalBlock(const TVX_ACQ_Data& Block, TVX_ACQ_Data& Logical)
{
    // Copies the analogue channels whose names carry role fields into a new block ordered by role.
    // Each channel's name is first tested against the three role patterns joined; a name that
    // passes is split on blanks, and each field that matches a role is stored in that role's map,
    // keyed by the field. The output lists the maps in pattern order, each sorted by field.
    // Returns false, leaving Logical as it was, when no name passed.
    static const std::string roles[3] = {"w(\\d+)(_(\\d+))?", "s(\\d)(\\d)(\\d)?", "a(\\d)(\\d)?"};
    static const std::string any = roles[0] + "|" + roles[1] + "|" + roles[2];
    std::map<std::string, std::size_t> groups[3];
    bool found = false;
    // The stored value is the channel's index, so one channel can be copied several times: a name
    // "w1 a2" lands under the first role as "w1" and under the third as "a2".
    for (std::size_t i = 0; i < Block.analogue_count(); ++i) {
        const std::string name = Block.analogue_channel(i).name();
        if (!Convert::match(name, any))
            continue;
        found = true;
        std::size_t start = 0;
        // A name ending in a blank yields one more, empty field before blank is npos, and that
        // field is tested like the rest.
        while (start <= name.size()) {
            const std::size_t blank = name.find(' ', start);
            const std::string field =
                name.substr(start, blank == std::string::npos ? std::string::npos : blank - start);
            for (int g = 0; g < 3; ++g)
                if (Convert::match(field, roles[g]))
                    groups[g][field] = i;  // a later channel of the same role wins
            if (blank == std::string::npos)
                break;
            start = blank + 1;
        }
    }
    if (!found)
        return false;
    // The new block has the source's sampling rate and sample count and no block number; the
    // timestamps are copied so its channels lie on the same time axis as the source.
    TVX_ACQ_Data out(Block.sampling_rate(), 0, 0, Block.samples(), TVX_ACQ_Data::no_block_number);
    out.set_timestamps(Block.timestamps());
    for (const auto& group : groups)
        for (const auto& [field, index] : group) {
            // The value returned by add_analogue_channels is used as the index of the channel just
            // added, which then receives the source channel and the field as its name.
            const std::size_t k = out.add_analogue_channels(1);
            out.analogue_channel(k) = Block.analogue_channel(index);
            out.analogue_channel(k).set_name(field);
        }
    // Logical is assigned only here, after the whole block is built.
    Logical = std::move(out);
    return true;
}

// Position is zero-based and shown one-based: Position 2 of 5 with a change gives "Frame: *3/5".
std::string frameLabelText(std::size_t Position, std::size_t Count, bool Changed)
{
    return "Frame: " + std::string(Changed ? "*" : "") + std::to_string(Position + 1) + "/" +
           std::to_string(Count);
}

std::string dataSpanText(const Timestamp& First, const Timestamp& Last)
{
    return "Data: " + First.time(":", true, ".") + " .. " + Last.time(":", true, ".");
}

// ================================================================ the view

namespace {

// The largest int, used as "no position chosen": updateScrollBars then leaves the time bar at its
// end.
constexpr unsigned kNoPosition = 2147483647;

// Built only on operator<, so equal timestamps count as not before; the range tests below are
// therefore inclusive at both ends.
bool notBefore(const Timestamp& a, const Timestamp& b)  // a >= b in milliseconds
{
    return !(a < b);
}

ui::TSpeedButton* speedButton(QWidget* parent, const char* name, const char* caption)
{
    auto* b = ui::Named<ui::TSpeedButton>(parent, name);
    b->SetCaption(caption);
    return b;
}

}  // namespace

// Builds the toolbar, the bars above the graph, the middle row of channel list, labels,
// cross-section, graph and digital sliders, the time bar and the status line, then wires every
// control to its handler and ends with an empty view.
TframeXYGraph::TframeXYGraph(QWidget* AOwner) : ui::TFrame(AOwner)
{
    setObjectName("frameXYGraph");
    resize(530, 206);
    setMinimumSize(530, 200);
    cursorX = cursorY = 3.4028235e38f;

    auto* toolbar = ui::Named<QWidget>(this, "toolbar");
    toolbar->setMinimumWidth(1);  // a narrow view clips the row's end rather than growing
    auto* top = new QVBoxLayout(toolbar);  // its rows are the folding rows'
    top->setContentsMargins(0, 0, 0, 0);
    cboxView = ui::Named<ui::TComboBox>(this, "cboxView");
    lblFrame = ui::Named<ui::TStaticText>(this, "lblFrame");
    lblFrame->SetCaption("Frame: 0/0");
    // The frame bar stays disabled with a maximum of 0 until addData brings frames.
    sbFrame = new ui::TScrollBar(this, Qt::Horizontal);
    sbFrame->setObjectName("sbFrame");
    sbFrame->SetHint("|Use Left/Right arrow, Page Up, Page Down, Home and End keys to navigate; "
                     "use Delete key to delete all data");
    sbFrame->setEnabled(false);
    sbFrame->SetMax(0);
    // A page is one frame: Page Up and Down step frame by frame, and the
    // handle's length is one frame's share of the bar, not most of it.
    sbFrame->SetLargeChange(1);
    btnLive = speedButton(this, "btnLive", "Live");
    btnStored = speedButton(this, "btnStored", "Strd");
    // Live and Stored share one group index; showModeLook then gives the Stored button the active
    // look.
    btnLive->GroupIndex = btnStored->GroupIndex = 1;
    btnLive->setEnabled(false);
    btnStored->SetDown(true);
    showModeLook(false);
    chkAutoY = ui::Named<ui::TCheckBox>(this, "chkAutoY");
    chkAutoY->SetCaption("Auto Y");
    chkAutoY->SetChecked(true);
    chkAutoX = ui::Named<ui::TCheckBox>(this, "chkAutoX");
    chkAutoX->SetCaption("Auto X");
    btnXS = speedButton(this, "btnXS", "&XS");
    btnZero = speedButton(this, "btnZero", "Offs");
    btmMPf = speedButton(this, "btmMPf", "MPf");
    btnEmph = speedButton(this, "btnEmph", "Emp");
    btnVeh = speedButton(this, "btnVeh", "Veh");
    btnInfo = speedButton(this, "btnInfo", "Info");
    btnAxleMode = speedButton(this, "btnAxleMode", "&Axle");
    btnAdjUndo = speedButton(this, "btnAdjUndo", "&Undo");
    chkBw = ui::Named<ui::TCheckBox>(this, "chkBw");
    chkBw->SetCaption("bw");
    // A view narrower than its buttons need puts them in a second row rather
    // than cut their captions.
    new ui::TFoldingRows(toolbar, top, {cboxView, lblFrame, sbFrame, btnLive, btnStored, chkAutoY, chkAutoX},
                         {btnXS, btnZero, btmMPf, btnEmph, btnVeh, btnInfo, btnAxleMode, btnAdjUndo, chkBw}, {}, 0, false);

    lblVeh = ui::Named<ui::TStaticText>(this, "lblVeh");
    lblVeh->SetCaption("No vehicles");
    lblInfo = ui::Named<ui::TStaticText>(this, "lblInfo");
    // Fixed as Veh and Info fix them, so that turning a bar off and on again
    // gives the graphs back the height they had.
    lblVeh->setFixedHeight(18);
    lblInfo->setFixedHeight(18);

    panelXSection = ui::Named<ui::TPanel>(this, "panelXSection");
    XS = ui::Named<TXYMultiGraph>(panelXSection, "XS");
    // Hidden and two pixels wide until setCrossSection gives it 100 pixels.
    panelXSection->setFixedWidth(2);
    panelXSection->hide();
    panelX = ui::Named<ui::TPanel>(this, "panelX");
    XY = ui::Named<TXYMultiGraph>(panelX, "XY");
    // The graphs fill their panels; a new size clears the picture, so the
    // view draws again.
    for (auto [panel, graph] : {std::pair<ui::TPanel*, TXYMultiGraph*>{panelX, XY}, {panelXSection, XS}}) {
        // The cast takes the panel's layout to be a box layout; the graph is added with stretch 1
        // so it fills the panel.
        auto* fill = static_cast<QBoxLayout*>(panel->layout());
        fill->setContentsMargins(0, 0, 0, 0);
        fill->setSpacing(0);
        fill->addWidget(graph, 1);
        graph->setMinimumSize(2, 2);
    }
    // A resize clears the graph's picture, so it is redrawn whenever an event is shown.
    XY->OnResize = [this](ui::TObject*) {
        if (hasData())
            redraw();
    };
    // The cross-section may take its new size after the graph has been
    // redrawn on its own (Veh and Info change the height of both): it is
    // drawn again too, or it would stay cleared.
    XS->OnResize = [this](ui::TObject*) {
        if (hasData() && btnXS->Tag == 1)
            redraw();
    };
    ui::ApplyHint(XY, "|Click: Left..measure, Right..set range");
    panelDigitalSliders = ui::Named<ui::TPanel>(this, "panelDigitalSliders");
    scrollDigitalTop = new ui::TScrollBar(panelDigitalSliders, Qt::Vertical);
    scrollDigitalBottom = new ui::TScrollBar(panelDigitalSliders, Qt::Vertical);
    // Both sliders run 0 to 100, a percentage measured from the top of the graph; drawChannels
    // turns them into the high and low levels of the digital traces.
    for (ui::TScrollBar* s : {scrollDigitalTop, scrollDigitalBottom}) {
        s->SetMin(0);
        s->SetMax(100);
        s->SetLargeChange(10);
    }
    scrollDigitalTop->SetPosition(0);
    // Top at 0 puts the high level at YMax and bottom at 5 puts the low level 95 % of the range
    // above YMin.
    scrollDigitalBottom->SetPosition(5);
    // Side by side, each the whole height of the graph: the user sees each
    // bar whole, its focus frame too, and what its keys do.
    auto* sliders = static_cast<QBoxLayout*>(panelDigitalSliders->layout());
    sliders->setDirection(QBoxLayout::LeftToRight);
    sliders->setContentsMargins(0, 0, 0, 0);
    sliders->setSpacing(0);
    sliders->itemAt(0)->widget()->hide();  // the panel's empty caption
    sliders->addWidget(scrollDigitalTop);
    sliders->addWidget(scrollDigitalBottom);
    panelDigitalSliders->hide();
    ScrollBox1 = ui::Named<ui::TScrollBox>(this, "ScrollBox1");
    ScrollBox1->setFixedWidth(150);

    // Left to right: channel list, label column, cross-section, graph (the only part that
    // stretches) and digital sliders.
    auto* middle = new QHBoxLayout;
    // The labels' column keeps one width whatever they show, the cursor
    // read-out included: the plot beside it must not move under the pointer.
    labelColumn = ui::Named<QWidget>(this, "labelColumn");
    auto* yLabels = new QVBoxLayout(labelColumn);
    yLabels->setContentsMargins(0, 0, 0, 0);
    lblYMax = ui::Named<TValueStaticText>(labelColumn, "lblYMax");
    lblYMin = ui::Named<TValueStaticText>(labelColumn, "lblYMin");
    lblX = ui::Named<TValueStaticText>(labelColumn, "lblX");
    lblY = ui::Named<TValueStaticText>(labelColumn, "lblY");
    // Only the range labels get a fixed three-decimal format; lblX and lblY keep their own.
    for (TValueStaticText* l : {lblYMax, lblYMin})
        l->SetFormat("0.000");
    yLabels->addWidget(lblYMax);
    yLabels->addStretch();
    yLabels->addWidget(lblX);
    yLabels->addWidget(lblY);
    yLabels->addStretch();
    yLabels->addWidget(lblYMin);
    lblX->hide();
    lblY->hide();
    // Sized before the filter is installed; from then on a font change on lblX sizes the column
    // again through eventFilter.
    fitLabelColumn();
    lblX->installEventFilter(this);
    middle->addWidget(ScrollBox1);
    middle->addWidget(labelColumn);
    middle->addWidget(panelXSection);
    middle->addWidget(panelX, 1);
    middle->addWidget(panelDigitalSliders);

    sbX = new ui::TScrollBar(this, Qt::Horizontal);
    sbX->setObjectName("sbX");
    // A placeholder range: updateScrollBars sets the real one from the shown block and viewWidth.
    sbX->SetMax(1024);
    auto* statusLine = ui::Named<QWidget>(this, "statusLine");
    statusLine->setMinimumWidth(1);  // the view's width decides, as for the toolbar
    auto* bottom = new QVBoxLayout(statusLine);
    bottom->setContentsMargins(0, 0, 0, 0);
    lblGraphWidth = ui::Named<ui::TStaticText>(this, "lblGraphWidth");
    lblXMax = ui::Named<ui::TStaticText>(this, "lblXMax");
    lblXGlobalMax = ui::Named<ui::TStaticText>(this, "lblXGlobalMax");
    lblTimestamp = ui::Named<ui::TStaticText>(this, "lblTimestamp");
    // The times are read, not glanced at: a view too narrow for all four
    // puts the data span and the event time in a second line.
    new ui::TFoldingRows(statusLine, bottom, {lblGraphWidth, lblXMax}, {lblXGlobalMax, lblTimestamp}, {}, 0, true);

    auto* all = new QVBoxLayout(this);
    all->setContentsMargins(0, 0, 0, 0);
    all->addWidget(toolbar);
    all->addWidget(lblVeh);
    all->addWidget(lblInfo);
    all->addLayout(middle, 1);
    all->addWidget(sbX);
    all->addWidget(statusLine);
    setControlHints();

    // Suspended until setAxleMode turns axle mode on.
    actAdj = new ui::TActionList(this);
    actAdj->State = ui::asSuspended;

    // Seven colours; createChannelBoxes gives box n the colour at n mod 7, so box 7 repeats box
    // 0's colour.
    channelPalette = {0xFF0000, 0x008000, 0x0000FF, 0xFF00FF, 0x800080, 0x808000, 0x008080};
    // One pair per lane, the first for a normal axle and the second for an overweight one;
    // drawAxleBars picks the lane modulo 4, and setAxleColors accepts only this same shape.
    axleColors = {{ui::clRed, ui::clRed},
                  {ui::clYellow, ui::clYellow},
                  {ui::clLime, ui::clLime},
                  {ui::clAqua, ui::clAqua}};
    // A Tag of 1 means on, as setButtonOn sets it; offsets, vehicle bar and info bar start on.
    btnZero->Tag = 1;
    btnVeh->Tag = 1;
    btnInfo->Tag = 1;
    setButtonOn(btnZero, true);
    setButtonOn(btnVeh, true);
    setButtonOn(btnInfo, true);
    btnAdjUndo->setEnabled(false);
    // -1 means no frame owns the working copy; elsewhere the Tag holds the index of the frame that
    // commitInto writes the copy back into.
    btnAdjUndo->Tag = -1;
    setWeighTools(WeighTools::None);

    XY->SetGraphType(gtFixed);
    XY->SetReductionType(rtSimple);
    XY->SetDrawXAxis(true);
    XY->OnXScaleChange = [this](ui::TObject* s) { XYXScaleChange(s); };
    XY->OnYScaleChange = [this](ui::TObject* s) { XYYScaleChange(s); };
    XY->OnCoordsChange = [this](ui::TObject* s, double x, double y) { XYCoordsChange(s, x, y); };
    XY->OnCoordsValid = [this](ui::TObject* s) { XYCoordsValid(s); };
    XY->OnCoordsInvalid = [this](ui::TObject* s) { XYCoordsInvalid(s); };
    XY->OnMouseDown = [this](ui::TObject* s, ui::TMouseButton b, ui::TShiftState sh, int x, int y) {
        XYMouseDown(s, b, sh, x, y);
    };
    XY->OnMouseMove = [this](ui::TObject* s, ui::TShiftState sh, int x, int y) { XYMouseMove(s, sh, x, y); };
    XY->OnMouseUp = [this](ui::TObject* s, ui::TMouseButton b, ui::TShiftState sh, int x, int y) {
        XYMouseUp(s, b, sh, x, y);
    };
    XS->OnClick = [this](ui::TObject* s) { XSClick(s); };
    initAxleEditing();

    // Auto X and Auto Y go through frameChange too; frameChange skips reloading the frame only
    // when the sender is chkAutoX.
    sbFrame->OnChange = [this](ui::TObject* s) { frameChange(s); };
    chkAutoY->OnClick = [this](ui::TObject* s) { frameChange(s); };
    chkAutoX->OnClick = [this](ui::TObject* s) { frameChange(s); };
    cboxView->OnChange = [this](ui::TObject* s) { cboxViewChange(s); };
    // updatingTimeBar is set while updateScrollBars and clear move the bar, so those moves do not
    // redraw on their own.
    sbX->OnChange = [this](ui::TObject*) {
        if (hasData() && !updatingTimeBar)
            redraw();
    };
    // The top slider is never below the bottom one, so the high level of a digital trace never
    // falls under its low level.
    scrollDigitalTop->OnChange = [this](ui::TObject*) {
        if (scrollDigitalTop->Position() > scrollDigitalBottom->Position())
            scrollDigitalBottom->SetPosition(scrollDigitalTop->Position());
        redraw();
    };
    scrollDigitalBottom->OnChange = [this](ui::TObject*) {
        if (scrollDigitalBottom->Position() < scrollDigitalTop->Position())
            scrollDigitalTop->SetPosition(scrollDigitalBottom->Position());
        redraw();
    };
    btnLive->OnClick = [this](ui::TObject* s) { btnLiveClick(s); };
    btnStored->OnClick = [this](ui::TObject* s) { btnStoredClick(s); };
    lblFrame->OnDblClick = [this](ui::TObject* s) { lblFrameDblClick(s); };
    lblYMax->OnMouseUp = [this](ui::TObject* s, ui::TMouseButton b, ui::TShiftState sh, int x, int y) {
        lblYMaxMouseUp(s, b, sh, x, y);
    };
    lblYMin->OnMouseUp = [this](ui::TObject* s, ui::TMouseButton b, ui::TShiftState sh, int x, int y) {
        lblYMinMouseUp(s, b, sh, x, y);
    };
    lblGraphWidth->OnMouseUp = [this](ui::TObject* s, ui::TMouseButton b, ui::TShiftState sh, int x, int y) {
        lblGraphWidthMouseUp(s, b, sh, x, y);
    };
    btnXS->OnClick = [this](ui::TObject* s) { chkXSectionClick(s); };
    btnZero->OnClick = [this](ui::TObject* s) { chkOffsetsClick(s); };
    btmMPf->OnClick = [this](ui::TObject* s) { btmMPfClick(s); };
    btnAxleMode->OnClick = [this](ui::TObject* s) { btnAxleModeClick(s); };
    btnEmph->OnClick = [this](ui::TObject*) {
        toggle(btnEmph);
        redraw();
    };
    btnInfo->OnClick = [this](ui::TObject*) {
        toggle(btnInfo);
        // A fixed height of 0 hides the bar while it keeps its place in the layout.
        lblInfo->setFixedHeight(btnInfo->Tag == 1 ? 18 : 0);
        redraw();
    };
    btnVeh->OnClick = [this](ui::TObject*) {
        toggle(btnVeh);
        lblVeh->setFixedHeight(btnVeh->Tag == 1 ? 18 : 0);
        redraw();
    };
    chkBw->OnClick = [this](ui::TObject*) {
        // Shown when the box is unchecked, that is when the axle bars go back to the corrected
        // weights.
        if (!chkBw->Checked())
            ui::Services().MessageBox(
                "If the weight of any of the axles in a vehicle is negative,\nnone of the axles will be visible.",
                "", ui::mtInformation, ui::mbOK);
        redraw();
    };
    // The filters catch Delete on the frame bar, mouse releases on the channel list and Ctrl+Tab
    // on the view list.
    sbFrame->installEventFilter(this);
    ScrollBox1->viewport()->installEventFilter(this);
    cboxView->installEventFilter(this);

    // clear sets the default ranges, and initCrossSection then takes XS's x range from XY's y
    // range just set.
    clear();
    XS->SetGraphType(gtFixed);
    XS->SetReductionType(rtNone);
    initCrossSection();
}

TframeXYGraph::~TframeXYGraph()
{
    // clearFrames then leaves the Undo button alone and fires no OnFramesChanged.
    destroying = true;  // no frames-changed callback from a dying view
    clearFrames();
    delete vehicleClasses;
}

// Fires OnMessage if set, then always beeps.
void TframeXYGraph::reportMessage(const std::string& Origin, const std::string& Text)
{
    if (OnMessage)
        OnMessage(this, Origin, Text);
    ui::Services().Beep();
}

void TframeXYGraph::setButtonOn(ui::TSpeedButton* Button, bool On)
{
    Button->Tag = On ? 1 : 0;
    Button->SetFontColor(On ? ui::clRed : ui::clWindowText);
}

void TframeXYGraph::setVehicleClasses(const TVX_Vehicle_Classes& Classes)
{
    // The view owns a clone of the classes, freed when replaced and in the destructor.
    delete vehicleClasses;
    vehicleClasses = static_cast<TVX_Vehicle_Classes*>(Classes.clone());
}

// Any mismatch in the number of lanes or of colours per lane drops the whole call silently, so
// three lanes or three colours for a lane leave the colours unchanged.
void TframeXYGraph::setAxleColors(const std::vector<std::vector<ui::TColor>>& Colors)
{
    if (Colors.size() != axleColors.size())
        return;
    for (std::size_t i = 0; i < Colors.size(); ++i)
        if (Colors[i].size() != axleColors[i].size())
            return;
    axleColors = Colors;
}

// ---------------------------------------------------------------- frames

std::pair<Timestamp, Timestamp> TframeXYGraph::span(const TVX_Event& Event) const
{
    // First and last sample times; a block without samples would read sample 0 for both, and
    // addEvent refuses such events.
    const TVX_ACQ_Data& d = Event.acq_data;
    const std::size_t last = d.samples() == 0 ? 0 : d.samples() - 1;
    return {d.timestamp(0), d.timestamp(last)};
}

void TframeXYGraph::updateFrameLabel()
{
    if (frames.empty()) {
        lblFrame->SetCaption("Frame: 0/0");
        return;
    }
    // A negative bar position counts as 0, and the changed mark is read only for a position inside
    // the list.
    const auto pos = static_cast<std::size_t>(std::max(sbFrame->Position(), 0));
    const bool changed = pos < frames.size() && frames[pos].second;
    lblFrame->SetCaption(frameLabelText(pos, frames.size(), changed));
}

void TframeXYGraph::updateDataSpanLabel()
{
    if (frames.empty()) {
        lblXGlobalMax->SetCaption("Data: <NO DATA>");
        return;
    }
    // Frames stand in the order they were added, which need not be the
    // order of their times.
    auto [first, last] = span(*frames.front().first);
    // Earliest start and latest end over all frames, whatever their order in the list.
    for (std::size_t i = 1; i < frames.size(); ++i) {
        const auto [f, l] = span(*frames[i].first);
        if (f < first)
            first = f;
        if (last < l)
            last = l;
    }
    lblXGlobalMax->SetCaption(dataSpanText(first, last));
}

// Frees the working copy and every frame's event and empties the first-sample cache, which holds
// event pointers. The pending flags are reset so that endUpdate never shows a frame that is gone.
void TframeXYGraph::clearFrames()
{
    shownData = nullptr;
    clearSelection();
    delete workingEvent;
    workingEvent = nullptr;
    // The edit Undo stood for went with the working copy: nothing is pending
    // any more, and no frame is one the copy belongs to.
    if (!destroying) {
        btnAdjUndo->setEnabled(false);
        btnAdjUndo->Tag = -1;
    }
    for (auto& f : frames)
        delete f.first;
    frames.clear();
    frameStarts.clear();
    barFramePending = labelsPending = false;
    XY->Clear();
    if (!destroying && OnFramesChanged)
        OnFramesChanged(this);
}

void TframeXYGraph::clear()
{
    // held() is asked first with the caller's name; a true answer stops the call, as in the other
    // entry points below.
    if (held("TframeXYGraph::clear()"))
        return;
    // Frames go first; the controls are then put back to the state of a new view.
    clearFrames();
    for (std::size_t i = 0; i < channelBoxes.size(); ++i) {
        channelBoxes[i]->hide();
        // Hidden boxes keep their colours on both graphs, so a later event with as many channels
        // draws in the same colours.
        XY->SetLineColor(channelBoxes[i]->Font.Color, static_cast<int>(i));
        XS->SetLineColor(channelBoxes[i]->Font.Color, static_cast<int>(i));
    }
    viewWidth = liveWidth = defaultWidth;
    XY->SetXMax(5120);
    XY->SetXMin(0);
    XY->SetYMax(defaultYRange);
    XY->SetYMin(-defaultYRange);
    XY->Clear();
    btnZero->hide();
    // Off as a click leaves it: its look and its panel go with its state, or
    // the next click would turn "on" what looks on already.
    if (btnXS->Tag == 1)
        setCrossSection(false);
    btnXS->hide();
    // Nothing loaded is edited: the tools of a weighing view go with it, and
    // axle mode with its button, off as a click leaves it.
    setAxleMode(false);
    setWeighTools(WeighTools::None);
    lblXGlobalMax->SetCaption("Data: <NO DATA>");
    lblTimestamp->SetCaption("Timestamp: <NO DATA>");
    // Nothing is left to describe or scroll: the vehicle bar, the channel
    // list (its boxes only hidden) and the time bar as a new view has them.
    lblVeh->SetCaption("No vehicles");
    lblVeh->SetColor(ui::clBtnFace);
    // Nor a cursor read-out of the event before: it would stand on the empty
    // graph, and the letters for axle edits go with it.
    lblX->hide();
    lblY->hide();
    ScrollBox1->SetVertPosition(0);
    ScrollBox1->Content()->resize(ScrollBox1->viewport()->width(), 0);
    // updatingTimeBar keeps sbX's OnChange from redrawing while the bar goes back to 0.
    updatingTimeBar = true;
    sbX->SetPosition(0);
    updatingTimeBar = false;
    sbX->setEnabled(false);
    holdFrameChange = true;  // no frame change for an empty view
    sbFrame->SetMax(0);
    sbFrame->SetPosition(0);
    holdFrameChange = false;
    sbFrame->setEnabled(false);
    lblFrame->SetCaption("Frame: 0/0");
    // updatingViewList keeps cboxViewChange from running while the list empties.
    updatingViewList = true;
    cboxView->ClearItems();
    updatingViewList = false;
}

// Replaces the working copy with a clone of the given frame's event, so edits stay in the copy
// until commitInto writes them back. frames.at throws std::out_of_range for a frame past the end.
void TframeXYGraph::replaceWorkingEvent(std::size_t Frame)
{
    // The selection points into the copy freed here: the same frame's new
    // copy gets it back by position, another frame's starts with none.
    const bool sameFrame = btnAdjUndo->Tag >= 0 && static_cast<std::size_t>(btnAdjUndo->Tag) == Frame;
    const std::optional<AxleRef> ref = sameFrame ? selectionRef() : std::nullopt;
    clearSelection();
    delete workingEvent;
    workingEvent = nullptr;
    // The clone comes back as a base pointer and is cast to TVX_Event.
    workingEvent = static_cast<TVX_Event*>(frames.at(Frame).first->clone());
    repointSelection(ref);
    // The bar describes this event, not the one shown before.
    const bool noVehicles = workingEvent->weighed_vehicles.empty() && workingEvent->detected_vehicles.empty();
    lblVeh->SetCaption(noVehicles ? "No vehicles" : "");
    lblVeh->SetColor(ui::clBtnFace);
    lblVeh->SetFontColor(ui::clWindowText);
}

// Loads the frame under the bar: working copy, view list, shown block and channel boxes, without
// drawing.
void TframeXYGraph::reloadBarFrame()
{
    replaceWorkingEvent(static_cast<std::size_t>(sbFrame->Position()));
    fillViewList(false);
    selectViewData();
    createChannelBoxes();
}

// The whole frame is in view; showFromStart reaches updateScrollBars, which redraws unless
// suppressRedraw is set.
void TframeXYGraph::showBarFrame()
{
    reloadBarFrame();
    viewWidth = shownData->samples();
    showFromStart(viewWidth);
}

// Only the outermost endUpdate does the deferred work; an endUpdate without a matching begin is
// ignored. With two nested updates the first call takes the depth from 2 to 1 and returns.
void TframeXYGraph::endUpdate()
{
    if (updateDepth == 0 || --updateDepth > 0)
        return;
    // Whatever cleared the view meanwhile has set the labels itself.
    if (std::exchange(barFramePending, false) && !frames.empty()) {
        // suppressRedraw keeps showBarFrame from drawing here; what follows the update draws.
        suppressRedraw = true;
        showBarFrame();
        suppressRedraw = false;
    }
    if (std::exchange(labelsPending, false) && !frames.empty()) {
        updateDataSpanLabel();
        updateFrameLabel();
    }
}

// Writes the working copy back into the frame named by the Undo button's Tag, marks that frame
// changed and empties the first-sample cache, since the copy may carry a new first timestamp. An
// edit refused by the minute check is undone through btnAdjUndoClick and nothing is stored.
void TframeXYGraph::commitInto()
{
    const int tag = btnAdjUndo->Tag;
    if (workingEvent && tag >= 0 && static_cast<std::size_t>(tag) < frames.size()) {
        TVX_Event* const committed = frames[static_cast<std::size_t>(tag)].first;
        // A vehicle file names a vehicle's event by the seconds within the
        // minute from the event's start: an edit that puts a vehicle a
        // minute or more after it would leave that vehicle without its event.
        // An event that has such vehicles already (re-weighed as it was
        // loaded) may be edited as long as the edit puts none further past
        // the minute: no more of them, and none later, farthest first, than
        // before.  So it can be mended, never made worse.
        const std::vector<int64_t> past = workingEvent->vehicles_past_minute_of(workingEvent->timestamp());
        const std::vector<int64_t> pastBefore = committed->vehicles_past_minute_of(committed->timestamp());
        // Element by element with less_equal, and only once past is no longer than pastBefore: a
        // list before of {5, 2} lets {5, 1} or {} through, while {6} or {5, 2, 1} are refused.
        if (past.size() > pastBefore.size() ||
            !std::equal(past.begin(), past.end(), pastBefore.begin(), std::less_equal<>())) {
            ui::Services().MessageBox(
                "A vehicle of the edited event would lie a minute or more after the event's start, which a "
                "vehicle file cannot record.\nCannot store the edit, it is undone!",
                "", ui::mtError, ui::mbOK);
            btnAdjUndoClick(btnAdjUndo);
            return;
        }
        *committed = *workingEvent;
        frames[static_cast<std::size_t>(tag)].second = true;
        frameStarts.clear();
        // The handlers may show a frame again (the list re-selects its row and
        // the main window shows that vehicle), which frees the working copy and
        // the selected vehicle in it: they get the frame's own event, the same
        // as committed, and a copy of the vehicle taken before.
        std::optional<TVX_Vehicle> vehicle;
        if (selectedVehicle)
            vehicle = *selectedVehicle;
        if (OnEventChanged)
            OnEventChanged(this, committed);
        if (vehicle && OnVehicleChanged)
            OnVehicleChanged(this, &*vehicle);
    }
}

// An lvalue event is always cloned into the frame.
void TframeXYGraph::addData(TVX_Event& Event, bool Changed)
{
    addEvent(Event, Changed, false);
}

// An rvalue event may be moved into a new frame instead of cloned.
void TframeXYGraph::addData(TVX_Event&& Event, bool Changed)
{
    addEvent(Event, Changed, true);
}

// Adds one event to the frames: it extends the last frame when it is compatible with it, holds
// exactly one second of samples, carries the next block number and Live mode is available;
// otherwise it starts a new frame. At rate 1000 after block 7, a compatible block 8 of 1000
// samples is appended, while block 9 of 500 samples starts a frame.
void TframeXYGraph::addEvent(TVX_Event& Event, bool Changed, bool Take)
{
    if (held("TframeXYGraph::addData()"))
        return;
    const TVX_ACQ_Data& n = Event.acq_data;
    if (n.samples() == 0) {
        ui::Services().MessageBox("Data contains no samples - not added", "", ui::mtError, ui::mbOK);
        return;
    }
    suppressRedraw = true;
    // The first event of the view's life switches to Live mode when live is allowed; btnLiveClick
    // sees suppressRedraw set and only changes the look and hints.
    if (firstData) {
        firstData = false;
        if (liveAllowed) {
            btnLive->setEnabled(true);
            btnLive->SetDown(true);
            btnLiveClick(btnLive);
            chkAutoX->hide();
            chkAutoY->hide();
        }
    }
    bool newFrame = frames.empty();
    if (!newFrame) {
        const TVX_ACQ_Data& l = frames.back().first->acq_data;
        newFrame = !l.compatible(n, true) || n.samples() != n.sampling_rate() ||
                   n.block_number() != l.block_number() + 1 || !btnLive->isEnabled();
    }
    if (newFrame) {
        // The new frame is a placeholder filled below; holdFrameChange keeps the bar's new maximum
        // from running frameChange.
        frames.push_back({nullptr, false});
        holdFrameChange = true;
        sbFrame->SetMax(static_cast<int>(frames.size()) - 1);
        holdFrameChange = false;
    }
    auto& last = frames.back();
    // A taken event is the frame's own from here on; its block is read there.
    const TVX_ACQ_Data* added = &n;
    if (last.first) {
        *last.first += Event;
        last.first->acq_data.set_block_number(n.block_number());
        frameStarts.clear();
    } else if (Take && typeid(Event) == typeid(TVX_Event)) {
        last.first = new TVX_Event(std::move(Event));
        added = &last.first->acq_data;
    } else {
        last.first = static_cast<TVX_Event*>(Event.clone());
    }
    last.second = Changed;

    // Built from the part just added: a new frame, or one without a logical block yet, gets it as
    // is; an extended frame has it appended to the block it already has.
    TVX_ACQ_Data logical;
    if (buildLogicalBlock(*added, logical)) {
        auto& blocks = last.first->diag_data;
        if (newFrame || blocks.find("logical") == blocks.end())
            blocks["logical"] = std::move(logical);
        else
            blocks["logical"] += logical;
    }
    if (updateDepth > 0)
        labelsPending = true;
    else
        updateDataSpanLabel();

    bool applied = false;
    // The first frame ever: its working copy and shown block are set here directly and Undo names
    // frame 0. In stored mode the whole frame is shown and, with Auto Y, the y range fitted before
    // one redraw.
    if (newFrame && frames.size() == 1) {
        applied = true;
        replaceWorkingEvent(0);
        btnAdjUndo->setEnabled(false);
        btnAdjUndo->Tag = 0;
        fillViewList(false);
        shownData = &workingEvent->acq_data;
        createChannelBoxes();
        if (!btnLive->isEnabled()) {
            viewWidth = shownData->samples();
            showFromStart(viewWidth);
            suppressRedraw = false;
            if (chkAutoY->isVisibleTo(this) && chkAutoY->Checked())
                zoomYToData(false, false, true);
            redraw();
            // Set again so nothing below draws until the end, except Live's own redraw.
            suppressRedraw = true;
        }
    }
    // In Live mode, with no live mode at all, or on the first frame, the bar is brought up to
    // date; in live mode it jumps to the newest frame.
    if ((btnLive->Down()) || !btnLive->isEnabled() || applied) {
        sbFrame->setEnabled(false);
        if (btnLive->isEnabled()) {
            holdFrameChange = true;  // the steps below are the frame change
            sbFrame->SetPosition(sbFrame->Max());
            holdFrameChange = false;
            sbX->setEnabled(false);
        }
        // A waiting edit is stored in its frame before the working copy is replaced below.
        if (btnAdjUndo->isEnabled()) {
            commitInto();
            btnAdjUndo->setEnabled(false);
            btnAdjUndo->Tag = sbFrame->Position();
        }
        if (btnLive->isEnabled()) {
            reloadBarFrame();
            if (newFrame) {
                // One-second blocks show liveSeconds' worth of samples, so at rate 1000 with
                // liveSeconds 10 the live width is 10000; other blocks show their own length.
                liveWidth = shownData->samples() == shownData->sampling_rate()
                                ? shownData->samples() * liveSeconds
                                : shownData->samples();
                showFromStart(liveWidth);
            }
        } else if (updateDepth > 0 && !applied && !btnLive->Down()) {
            // Stored mode leaves the bar on a frame this add did not touch:
            // within an update, showing it once at the end is the same.
            barFramePending = true;
        } else {
            showBarFrame();
        }
        if (btnLive->Down()) {
            suppressRedraw = false;
            redraw();
        }
    }
    suppressRedraw = false;
    if (updateDepth == 0)
        updateFrameLabel();
    // Only a new frame changes the frame list for the owner; an appended block does not.
    if (newFrame && OnFramesChanged)
        OnFramesChanged(this);
}

// Removes the first frame whose first sample lies in the same millisecond as Time; no match leaves
// everything as it was. A waiting edit is stored first, and the frame shown afterwards is the one
// at the bar's position once its maximum has dropped.
void TframeXYGraph::removeFrame(const Timestamp& Time)
{
    if (held("TframeXYGraph::removeFrame()"))
        return;
    std::size_t index = frames.size();
    for (std::size_t i = 0; i < frames.size(); ++i)
        if (same_millisecond(span(*frames[i].first).first, Time)) {
            index = i;
            break;
        }
    if (index == frames.size())
        return;
    if (btnAdjUndo->isEnabled()) {
        commitInto();
        btnAdjUndo->setEnabled(false);
        btnAdjUndo->Tag = sbFrame->Position();
    }
    // The working copy goes first and the pointer with it, so the frame
    // change the bar fires below finds no freed event, nor a selection in it.
    shownData = nullptr;
    clearSelection();
    delete workingEvent;
    workingEvent = nullptr;
    // The event is freed before it is erased, as frames own their events.
    delete frames[index].first;
    frames.erase(frames.begin() + static_cast<std::ptrdiff_t>(index));
    frameStarts.clear();
    // The last frame gone empties the view as clear does.
    if (frames.empty()) {
        clear();
        return;
    }
    holdFrameChange = true;
    sbFrame->SetMax(static_cast<int>(frames.size()) - 1);
    holdFrameChange = false;
    replaceWorkingEvent(static_cast<std::size_t>(sbFrame->Position()));
    fillViewList(false);
    selectViewData();
    updateFrameLabel();
    updateDataSpanLabel();
    redraw();
}

// Joins all frames into one event after a confirmation that lists the gaps and overlaps between
// them, and replaces the frames by the joined one.
void TframeXYGraph::lblFrameDblClick(ui::TObject*)
{
    if (!joinAllowed || held("TframeXYGraph::lblFrameDblClick()"))
        return;
    if (frames.empty()) {
        reportMessage("TframeXYGraph::lblFrameDblClick()", "No data");
        return;
    }
    // The join puts the frames end to end: time between two frames is left
    // out, an overlap kept twice.  Where that happens the question says so,
    // for the vehicles of the later frame then lie, by their own times,
    // away from the joined samples they are drawn on.
    std::string gaps;
    for (std::size_t i = 1; i < frames.size(); ++i) {
        const TVX_ACQ_Data& before = frames[i - 1].first->acq_data;
        // One sample period is taken off the time between frames, so frames that follow on sample
        // by sample show no gap: at rate 100, an end at 10.00 s and a start at 10.01 s give 0.
        const double period = before.sampling_rate() ? 1.0 / before.sampling_rate() : 0.0;
        const double gap =
            (span(*frames[i].first).first - span(*frames[i - 1].first).second).to_double() - period;
        const std::string seconds = Convert::float2str_f(static_cast<float>(std::fabs(gap)), 1);
        // Rounded to one decimal, so a gap under 0.05 s is not reported.
        if (seconds == "0.0")
            continue;
        gaps += "Frame " + std::to_string(i + 1) + " starts " + seconds + " seconds " +
                (gap > 0 ? "after" : "before") + " frame " + std::to_string(i) + " ends.\n";
    }
    if (!gaps.empty())
        gaps += "The joined event puts the frames end to end, as if they followed one another.\n";
    if (ui::Services().MessageBox("This is an advanced feature, which will join all frames into one.\n" + gaps +
                                      "Are you sure you want to proceed?",
                                  "", ui::mtConfirmation, ui::mbOK | ui::mbCancel) != ui::mrOk)
        return;
    // The joined event is made of the frames: an edit not yet in its frame
    // goes there first rather than with the working copy.
    commitEdit();
    // Frames joined are a new event, to be saved as such: its vehicles name
    // it from now on, and a change file naming it without the event beside
    // it would open them in an event that does not hold them.  A lone frame
    // stays as it was.
    const bool changed =
        frames.size() > 1 || std::any_of(frames.begin(), frames.end(), [](const auto& f) { return f.second; });
    // The first frame's clone is the base the others are appended to; until release it is held by
    // a unique_ptr, so a failed join frees it and leaves the frames as they were.
    auto joined = std::unique_ptr<TVX_Event>(static_cast<TVX_Event*>(frames.front().first->clone()));
    // Every frame's vehicles are listed under their own event: all of them
    // go when the joined event's vehicles come.
    std::set<Timestamp> frameTimes;
    try {
        for (std::size_t i = 1; i < frames.size(); ++i) {
            // The start times of the second and later frames, whose vehicles the owner has listed
            // under their own events.
            frameTimes.insert(frames[i].first->timestamp());
            *joined += *frames[i].first;
        }
    } catch (const std::exception&) {
        ui::Services().MessageBox("Sorry, there's incompatible data in frames.\nCannot join frames!", "",
                                  ui::mtError, ui::mbOK);
        return;
    }
    if (!joined->vehicles_within_minute_of(joined->timestamp())) {
        ui::Services().MessageBox(
            "A vehicle of the joined frames would lie a minute or more after the event's start, which a "
            "vehicle file cannot record.\nCannot join frames!",
            "", ui::mtError, ui::mbOK);
        return;
    }
    // The joined event's own time is taken out, in case a later frame started at the same moment.
    frameTimes.erase(joined->timestamp());
    // Nulled while clearFrames runs, so the owner hears of the new frame list once, below.
    const ui::TNotifyEvent framesChanged = OnFramesChanged;
    OnFramesChanged = nullptr;  // fired once, at the end
    clearFrames();
    OnFramesChanged = framesChanged;
    frames.push_back({joined.release(), changed});
    holdFrameChange = true;
    sbFrame->SetMax(0);
    sbFrame->SetPosition(0);
    sbFrame->SetMin(0);
    holdFrameChange = false;
    // The joined event becomes frame 0 and its working copy, with Undo naming that frame.
    replaceWorkingEvent(0);
    btnAdjUndo->Tag = 0;
    shownData = &workingEvent->acq_data;
    fillViewList(false);
    selectViewData();
    createChannelBoxes();
    updateFrameLabel();
    // The joined samples follow one another with no gap between frames, so
    // the span shown before no longer holds.
    updateDataSpanLabel();
    zoomYToData(true, false, true);
    viewWidth = shownData->samples();
    // The bar's position keeps the current left edge of the view.
    updateScrollBars(false, static_cast<unsigned>(std::max(0.0, std::trunc(XY->XMin()))));
    if (OnFramesChanged)
        OnFramesChanged(this);
    // The joined event holds the other frames' vehicles too: they must name
    // it from now on, as a commit's vehicles name their event, so that an
    // edit that takes one away takes its row too.  The owner gets a copy,
    // which nothing it does to the frames can free.
    if (changed && (OnFramesJoined || OnEventChanged)) {
        // The owner gets a stack copy, so nothing it does to the frames during the call can free
        // what it was given.
        TVX_Event stored(*frames.front().first);
        if (OnFramesJoined)
            OnFramesJoined(this, &stored, frameTimes);
        else
            OnEventChanged(this, &stored);
    }
}

// Delete on the frame bar, after a confirmation, stores a waiting edit, lets OnClearing refuse,
// and then empties the view.
void TframeXYGraph::sbFrameKeyUp(int Key)
{
    if (Key != Qt::Key_Delete || !deleteAllowed || held("TframeXYGraph::sbFrameKeyUp()"))
        return;
    if (ui::Services().MessageBox("Delete all data from Signals", "", ui::mtConfirmation,
                                  ui::mbOK | ui::mbCancel) != ui::mrOk)
        return;
    // What is cleared is the view, not the engineer's edits.
    commitEdit();
    if (OnClearing && !OnClearing(this))
        return;
    clear();
}

void TframeXYGraph::fitLabelColumn()
{
    // The widest read-out is the cursor's time; values take fewer digits.
    const QFontMetrics metrics(lblX->font());
    const QMargins margins = lblX->contentsMargins();
    // The time text's width plus the label's contents margins on both sides, twice its margin and
    // four pixels.
    labelColumn->setFixedWidth(metrics.horizontalAdvance(QStringLiteral("00:00:00.000")) + margins.left() +
                               margins.right() + 2 * lblX->margin() + 4);
}

// Handles the filtered events and then always hands them on to the frame's own filter, except
// Ctrl+Tab on the view list, which is stopped here.
bool TframeXYGraph::eventFilter(QObject* Watched, QEvent* Event)
{
    if (Watched == lblX && Event->type() == QEvent::FontChange)
        fitLabelColumn();
    if (Watched == sbFrame && Event->type() == QEvent::KeyRelease)
        ui::Guarded([&] { sbFrameKeyUp(static_cast<QKeyEvent*>(Event)->key()); });
    // A closed drop-down list takes Ctrl+Tab for a search of its items, so
    // that it never reaches the tabs the view stands on: it goes past the
    // list to them, as from the view's other controls.
    if (Watched == cboxView && Event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(Event);
        if ((key->key() == Qt::Key_Tab || key->key() == Qt::Key_Backtab) &&
            (key->modifiers() & Qt::ControlModifier)) {
            key->ignore();
            return true;
        }
    }
    if (Watched == ScrollBox1->viewport() && Event->type() == QEvent::MouseButtonRelease) {
        const auto* mouse = static_cast<QMouseEvent*>(Event);
        // The middle and right buttons are told apart; any other button counts as the left one.
        const ui::TMouseButton button = mouse->button() == Qt::RightButton    ? ui::mbRight
                                        : mouse->button() == Qt::MiddleButton ? ui::mbMiddle
                                                                              : ui::mbLeft;
        const QPoint at = mouse->position().toPoint();
        ui::Guarded([&] {
            CheckBox1MouseUp(ScrollBox1, button, ui::ShiftStateOf(mouse->modifiers(), mouse->buttons()), at.x(),
                             at.y());
        });
    }
    return ui::TFrame::eventFilter(Watched, Event);
}

void TframeXYGraph::showModeLook(bool Live)
{
    ui::TSpeedButton* on = Live ? btnLive : btnStored;
    ui::TSpeedButton* off = Live ? btnStored : btnLive;
    on->SetFontColor(ui::clGreen);
    on->SetFontStyle(ui::fsBold);
    off->SetFontColor(ui::clWindowText);
    off->SetFontStyle(0);
}

// Switching to Stored makes the live width the view width and puts the time bar at its end, then
// enables paging through frames.
void TframeXYGraph::btnStoredClick(ui::TObject*)
{
    showModeLook(false);
    lblGraphWidth->SetHint(
        "Width of data in view|Click: Left..zoom to on-bridge portion in 'weigh' or 'il', Right..full signal");
    ui::ApplyHint(XY, "|Click: Left..measure, Right..set range");
    updateScrollBars(true, kNoPosition);
    sbFrame->setEnabled(true);
    chkAutoX->show();
    chkAutoY->show();
    redraw();
}

// While an add is in progress suppressRedraw is set and only the look and hints change; otherwise
// the bar jumps to the newest frame and is disabled.
void TframeXYGraph::btnLiveClick(ui::TObject*)
{
    showModeLook(true);
    lblGraphWidth->SetHint(
        "Width of data in view|Click: Left..zoom out, Right..zoom in, Ctrl-Right..reset zoom");
    ui::ApplyHint(XY, "|Use 'Stored' mode to measure and zoom");
    if (suppressRedraw)
        return;
    sbX->setEnabled(false);
    sbFrame->SetPosition(sbFrame->Max());
    sbFrame->setEnabled(false);
    chkAutoX->hide();
    chkAutoY->hide();
    redraw();
}

// ---------------------------------------------------------------- navigation

void TframeXYGraph::frameChange(ui::TObject* Sender)
{
    // Without a working copy (no event shown) only a frame change brings one.
    if (holdFrameChange || frames.empty() || (!hasData() && Sender != sbFrame))
        return;
    if (Sender != chkAutoX) {
        if (btnAdjUndo->isEnabled())
            commitEdit();
        replaceWorkingEvent(static_cast<std::size_t>(sbFrame->Position()));
        fillViewList(false);
        btnAdjUndo->setEnabled(false);
        btnAdjUndo->Tag = sbFrame->Position();
        selectViewData();
        createChannelBoxes();
    }
    updateFrameLabel();
    if (chkAutoY->isVisibleTo(this) && chkAutoY->Checked())
        zoomYToData(false, false, true);
    // shownData is set by selectViewData above, or was set before when the sender is chkAutoX.
    viewWidth = shownData->samples();
    unsigned start = kNoPosition;
    // With Auto X the view narrows to the first "on" interval widened by 51 samples each side,
    // within the data: l 1200 and r 3400 in 5000 samples give a start of 1149 and a width of 2302;
    // l 20 gives a start of 0.
    if (chkAutoX->isVisibleTo(this) && chkAutoX->Checked()) {
        const auto block = findDiagnosticBlock();
        if (block) {
            const TVX_ACQ_Data& d = (*block)->second;
            if (d.digital_count() > 0 && d.digital_channel(0).name() == "on" &&
                !d.digital_channel(0).intervals().empty()) {
                const float l = d.digital_channel(0).intervals().l();
                const float r = d.digital_channel(0).intervals().r();
                const float first = std::max(l - 51.0f, 0.0f);
                const float end = std::min(r + 51.0f, static_cast<float>(d.samples()));
                viewWidth = static_cast<unsigned>(std::trunc(end - first));
                start = static_cast<unsigned>(std::trunc(first));
            }
        }
    }
    updateScrollBars(false, start);
    // The filter matches the captions the drawing has just set; what it
    // changes is drawn again.
    if (applyChannelFilter()) {
        if (chkAutoY->isVisibleTo(this) && chkAutoY->Checked())
            zoomYToData(false, false, true);
        redraw();
    }
}

// The last "il" block in map order is preferred to the last "weigh" block; neither gives no value.
std::optional<std::map<std::string, TVX_ACQ_Data>::iterator> TframeXYGraph::findDiagnosticBlock()
{
    if (!workingEvent)
        return std::nullopt;
    auto& blocks = workingEvent->diag_data;
    std::optional<std::map<std::string, TVX_ACQ_Data>::iterator> il;
    std::optional<std::map<std::string, TVX_ACQ_Data>::iterator> weigh;
    for (auto it = blocks.begin(); it != blocks.end(); ++it) {
        if (Convert::match(it->first, "^ild*"))
            il = it;
        if (Convert::match(it->first, "^weighd*"))
            weigh = it;
    }
    return il ? il : weigh;
}

// Rebuilds the view list from the working copy's blocks unless it already holds "acqdata" followed
// by exactly those block names in order, or Force is set. The entry chosen before is chosen again
// when its text is still there, else "acqdata", and the list is enabled only when it has blocks to
// choose.
void TframeXYGraph::fillViewList(bool Force)
{
    if (!hasData() && !workingEvent)
        return;
    const auto& blocks = workingEvent->diag_data;
    if (!Force && viewListHolds(blocks))
        return;
    updatingViewList = true;
    const std::string selected = cboxView->Text();
    cboxView->ClearItems();
    cboxView->AddItem("acqdata");
    for (const auto& b : blocks)
        cboxView->AddItem(b.first);
    cboxView->SetItemIndex(0);
    for (int i = 0; i < cboxView->ItemCount(); ++i)
        if (cboxView->Item(i) == selected) {
            cboxView->SetItemIndex(i);
            break;
        }
    cboxView->setEnabled(cboxView->ItemCount() > 1);
    updatingViewList = false;
    // The view chosen is not in this event: the list fell back to "acqdata"
    // without a view change, so the weighing view's tools go as they would
    // for a choice of it, unless an edit waits to be undone there.
    if (cboxView->Text() != selected && Convert::match(selected, "^weigh") &&
        !Convert::match(cboxView->Text(), "^weigh")) {
        if (!btnAdjUndo->isEnabled())
            leaveWeighTools();
        else if (weighTools == WeighTools::View)
            setWeighTools(WeighTools::Edit);
    }
}

// True only for "acqdata" followed by the block names in the map's order, with no entry more or
// fewer.
bool TframeXYGraph::viewListHolds(const std::map<std::string, TVX_ACQ_Data>& Blocks) const
{
    if (static_cast<std::size_t>(cboxView->ItemCount()) != Blocks.size() + 1 || cboxView->Item(0) != "acqdata")
        return false;
    int i = 1;
    for (const auto& b : Blocks)
        if (cboxView->Item(i++) != b.first)
            return false;
    return true;
}

// The chosen block of the working copy, or its recorded data when "acqdata" is chosen or the event
// has no block of that name.
void TframeXYGraph::selectViewData()
{
    if (!workingEvent)
        return;
    shownData = &workingEvent->acq_data;
    if (cboxView->ItemIndex() > 0) {
        const auto it = workingEvent->diag_data.find(cboxView->Text());
        if (it != workingEvent->diag_data.end())
            shownData = &it->second;
    }
}

// The button's look, its down state and the axle actions all follow the one flag.
void TframeXYGraph::setAxleMode(bool On)
{
    setButtonOn(btnAxleMode, On);
    btnAxleMode->SetDown(On);
    actAdj->State = On ? ui::asNormal : ui::asSuspended;
}

void TframeXYGraph::btnAxleModeClick(ui::TObject* Sender)
{
    setAxleMode(!axleMode());
    if (Sender == btnAxleMode)
        redraw();
}

// What each control does and its key, in a few words on hover and at length
// in the status bar.  The Stored/Live pair sets the width label's and the
// graph's own hints as the mode changes.
void TframeXYGraph::setControlHints()
{
    const std::pair<QWidget*, const char*> hints[] = {
        {cboxView, "View: the recorded data or a block of the event|View: 'acqdata' is the recorded data, "
                   "'weigh' views the weighing with its vehicles (axles are edited there), 'logical' (where "
                   "there is one) the channels by role"},
        {lblFrame, "Frame: * marks an edited frame not yet saved|Double-click: join all frames into one"},
        {btnLive, "Live mode (needs a live data feed)|Live: follows data as it arrives; the program shows "
                  "stored events, so Live stays off"},
        {btnStored, "Stored mode: page through the loaded events|Strd: one event per frame; measure and zoom "
                    "with the mouse on the graph"},
        {chkAutoY, "Fit the y range to each frame|Auto Y: on a frame change the y range fits the checked "
                   "channels"},
        {chkAutoX, "Show only the vehicles on the bridge|Auto X: on a frame change the view narrows to the "
                   "part where the weighing had vehicles on the bridge"},
        {btnXS, "Cross-section (Alt+X)|XS: beside the graph, each checked channel's range in the view and its "
                "values at the cursor; click it to copy the ranges"},
        {btnZero, "Remove offsets|Offs: channels are drawn with the offset in force at the view's start "
                  "removed"},
        {btmMPf, "Multiple-presence factor (no action)|MPf: does nothing in this version"},
        {btnEmph, "Emphasis: thicken the channel you point at|Emp: pointing at a channel's box draws that "
                  "channel with a thick line"},
        {btnVeh, "Vehicle bar: the vehicle under the cursor|Veh: the bar above the graph describes the "
                 "vehicle whose axle is nearest the cursor and selects that axle for the axle keys"},
        {btnInfo, "Info bar: the channel under the cursor|Info: the bar above the graph names the channel "
                  "nearest the cursor with its value, range and sample, and shows measurements"},
        {btnAxleMode, "Axle mode: axle bars and Ctrl keys\n"
                      "Keys with the cursor on the graph: s insert, d delete, a move here,\n"
                      "q split in two, w in three, p split vehicle, j join vehicles,\n"
                      "r re-weigh, e equalise group, l lock axle; Enter stores"
                      "|Axle: Ctrl+letter too; Ctrl+U/N weight +/-0.1 t (Ctrl+Alt: 1 t), Ctrl+G disregard, "
                      "Ctrl+Z undo; drag an axle: left moves, right weighs"},
        {btnAdjUndo, "Undo the axle edits since the last store (Ctrl+Z)|Undo: back to the event as it was at "
                     "the last store (Enter, frame change or re-weigh)"},
        {chkBw, "Axle bars show basic weights|bw: axle bars show the basic weights instead of the corrected "
                "ones"},
        {lblYMax, "Top of the y range|Click: Left..fit y to the view, Right..to the frame, Ctrl-Right..to "
                  "all frames"},
        {lblYMin, "Bottom of the y range|Click: Left..double the y range, Right..reset it to -10.24 .. "
                  "10.24"},
    };
    for (const auto& [control, hint] : hints)
        ui::ApplyHint(control, hint);
}

// Makes the chosen block the shown one. A "weigh" block, but not a "weigh." one, sets up the
// weighing tools; a view not starting with "weigh" leaves them, and "weigh." views keep the tools
// as they are. A null sender skips rebuilding the boxes and drawing.
void TframeXYGraph::cboxViewChange(ui::TObject* Sender)
{
    if (updatingViewList || !workingEvent)
        return;
    selectViewData();
    const std::string view = cboxView->Text();
    if (Convert::match(view, "^weighd*") && !Convert::match(view, "^weigh\\.")) {
        selectWeighView(readOnly, allowFirstAxle);
    } else if (!Convert::match(view, "^weigh")) {
        leaveWeighTools();
    }
    if (chkAutoY->isVisibleTo(this) && chkAutoY->Checked())
        zoomYToData(false, false, true);
    if (Sender) {
        createChannelBoxes();
        redraw();
    }
}

// Chooses the first "weigh" view quietly, turns on the weighing tools and axle mode and checks
// Auto X. frameChange runs only when the flags or the chosen view changed, so calling it again for
// a view already set up does nothing.
void TframeXYGraph::selectWeighView(bool ReadOnly, bool AllowFirstAxle)
{
    bool changed = ReadOnly != readOnly || AllowFirstAxle != allowFirstAxle;
    readOnly = ReadOnly;
    allowFirstAxle = AllowFirstAxle;
    // Already set up as a weighing view.  The tools alone do not tell: an
    // edit in another view brings them too, and keeps them while it waits.
    if (btnAxleMode->isVisibleTo(this) && weighTools == WeighTools::View &&
        Convert::match(cboxView->Text(), "^weigh"))
        return;
    int index = -1;
    for (int i = 0; i < cboxView->ItemCount(); ++i)
        if (Convert::match(cboxView->Item(i), "^weigh")) {
            index = i;
            break;
        }
    if (index < 0)
        return;
    if (index != cboxView->ItemIndex()) {
        changed = true;
        updatingViewList = true;
        cboxView->SetItemIndex(index);
        updatingViewList = false;
        selectViewData();
    }
    setWeighTools(WeighTools::View);
    if (!axleMode())
        setAxleMode(true);
    chkAutoX->SetChecked(true);
    if (changed)
        frameChange(this);
}

void TframeXYGraph::leaveWeighTools()
{
    if (axleMode())
        setAxleMode(false);
    setWeighTools(WeighTools::None);
}

// The axle tools show only while tools are on and either the vehicle classes give a non-zero
// minimum axle distance or the view is read-only; Undo is never shown in a read-only view.
void TframeXYGraph::setWeighTools(WeighTools By)
{
    weighTools = By;
    const bool axles = By != WeighTools::None &&
                       ((vehicleClasses && vehicleClasses->min_axle_distance() != 0) || readOnly);
    btnAxleMode->setVisible(axles);
    btnAdjUndo->setVisible(axles && !readOnly);
    chkBw->setVisible(axles);
}

// The recursion guard lets a nested call through only to disable Undo, so a handler fired during
// the commit cannot commit again.
void TframeXYGraph::commitEdit()
{
    // A refused edit waits in the working copy, to be stored later.
    if (!btnAdjUndo->isEnabled() || held("TframeXYGraph::commitEdit()"))
        return;
    RecursionCounter guard(&recursionDepth);
    if (!guard.reentered()) {
        commitInto();
        updateFrameLabel();
    }
    btnAdjUndo->setEnabled(false);
}

// Looks first for a frame starting in the same millisecond as Time and only then for one whose
// span holds it. Moving the bar loads the frame through its change handler; when the bar is
// already there but nothing is shown, frameChange is called directly.
bool TframeXYGraph::selectFrameAt(const Timestamp& Time)
{
    if (frames.empty())
        return false;
    std::size_t found = frames.size();
    for (std::size_t i = 0; i < frames.size() && found == frames.size(); ++i)
        if (same_millisecond(span(*frames[i].first).first, Time))
            found = i;
    for (std::size_t i = 0; i < frames.size() && found == frames.size(); ++i) {
        const auto [first, last] = span(*frames[i].first);
        if (notBefore(Time, first) && notBefore(last, Time))
            found = i;
    }
    if (found == frames.size())
        return false;
    if (static_cast<std::size_t>(sbFrame->Position()) != found)
        sbFrame->SetPosition(static_cast<int>(found));
    else if (!hasData())
        frameChange(sbFrame);  // as the bar reports a move
    return true;
}

// Empties the display and frees the working copy but keeps the frames; the vehicle bar shows Text.
void TframeXYGraph::showNoEvent(const std::string& Text)
{
    commitEdit();
    btnAdjUndo->setEnabled(false);
    clearSelection();
    axleLock = false;
    measuring = false;
    dragging = false;
    cursorLines.clear();
    cursorX = cursorY = noCursor;
    eraseCrossSection();
    shownData = nullptr;
    delete workingEvent;
    workingEvent = nullptr;
    for (TGraphicCheckBox* box : channelBoxes)
        box->hide();
    XY->Clear();
    XYYScaleChange(XY);
    lblX->hide();
    lblY->hide();
    lblGraphWidth->SetCaption("Width: <NO DATA>");
    lblXMax->SetCaption("View: <NO DATA>");
    lblTimestamp->SetCaption("Timestamp: <NO DATA>");
    lblInfo->SetCaption("");
    lblVeh->SetCaption(Text);
    lblVeh->SetColor(ui::clBtnFace);
    lblVeh->SetFontColor(ui::clWindowText);
}

void TframeXYGraph::noVehicleChosen()
{
    // Shown frames describe themselves; the note without one was about the
    // vehicle that was chosen.
    if (!hasData())
        lblVeh->SetCaption("");
}

// The cache is keyed by event pointer, so a frame whose event pointer changed is read again;
// commitInto, addEvent and removeFrame also empty it.
bool TframeXYGraph::frameStartsAt(std::size_t Frame, const Timestamp& Time)
{
    // A load asks once per chosen vehicle, over every frame: each event's
    // first sample time is read once, not on every ask.
    if (Frame >= frameStarts.size())
        frameStarts.resize(Frame + 1, FrameStart{nullptr, Timestamp(0, 0)});
    FrameStart& start = frameStarts[Frame];
    const TVX_Event* event = frames[Frame].first;
    if (start.event != event)
        start = {event, event->acq_data.timestamp(0)};
    return same_millisecond(start.first, Time);
}

// As shownEvent, but no frame for Time throws std::out_of_range.
TVX_Event* TframeXYGraph::find_event(const Timestamp& Time, bool Exact)
{
    if (TVX_Event* event = shownEvent(Time, Exact))
        return event;
    throw std::out_of_range("TframeXYGraph::find_event()");
}

// Returns a frame's own event, never the working copy: with Exact, the first one starting in
// Time's millisecond; otherwise the first whose span holds Time, ends included.
TVX_Event* TframeXYGraph::shownEvent(const Timestamp& Time, bool Exact)
{
    for (std::size_t i = 0; i < frames.size(); ++i) {
        TVX_Event* event = frames[i].first;
        if (Exact) {
            if (frameStartsAt(i, Time))
                return event;
            continue;
        }
        const auto [first, last] = span(*event);
        if (notBefore(Time, first) && notBefore(last, Time))
            return event;
    }
    return nullptr;
}

// Only the first frame whose span holds Time is searched: its weighed vehicles, or its detected
// ones when none are weighed, for one in the same millisecond; no such vehicle there gives nulls
// even if a later frame has one.
std::pair<TVX_Event*, TVX_Vehicle*> TframeXYGraph::findFrame(const Timestamp& Time)
{
    for (auto& f : frames) {
        const auto [first, last] = span(*f.first);
        if (!(notBefore(Time, first) && notBefore(last, Time)))
            continue;
        auto& list = f.first->weighed_vehicles.empty() ? f.first->detected_vehicles
                                                        : f.first->weighed_vehicles;
        for (auto& v : list)
            if (same_millisecond(v.ts, Time))
                return {f.first, &v};
        return {nullptr, nullptr};
    }
    return {nullptr, nullptr};
}

void TframeXYGraph::setFrameChanged(const TVX_Event* Event, bool Changed)
{
    // By the stored pointer only: the working copy is no frame's event.
    for (auto& f : frames)
        if (f.first == Event) {
            f.second = Changed;
            updateFrameLabel();
            return;
        }
}

void TframeXYGraph::markFrameChanged(TVX_Event* Event)
{
    setFrameChanged(Event, true);
}

void TframeXYGraph::markFrameSaved(TVX_Event* Event)
{
    setFrameChanged(Event, false);
}

// The working copy is returned, so edits through it stay out of the frame until they are stored.
TVX_Event* TframeXYGraph::current_event()
{
    if (!hasData() || frames.empty())
        throw std::out_of_range("TframeXYGraph::current_event()");
    return workingEvent;
}

// ---------------------------------------------------------------- ranges

void TframeXYGraph::showFromStart(unsigned width)
{
    XY->SetXMin(0);
    XY->SetXMax(width);
    updateScrollBars(false, kNoPosition);
}

// Sets the time bar from the shown block: range 0 to samples minus viewWidth, a small step of a
// quarter and a large step of a whole view, position at the end unless Position lies inside. For
// 10000 samples and a width of 2500 the maximum is 7500; Position 1149 stays, 8000 or kNoPosition
// gives 7500. A block shorter than the view disables the bar and does not draw.
void TframeXYGraph::updateScrollBars(bool FromLive, unsigned Position)
{
    if (!shownData)
        return;
    if (FromLive)
        viewWidth = liveWidth;
    // One frame too: its bar has nowhere to go, but Delete there clears the
    // view as the bar's hint says.
    sbFrame->setEnabled(!frames.empty() && !btnLive->Down());
    const unsigned samples = shownData->samples();
    if (samples >= viewWidth) {
        updatingTimeBar = true;
        const int max = static_cast<int>(samples - viewWidth);
        sbX->SetMin(0);
        sbX->SetMax(max);
        sbX->SetSmallChange(static_cast<int>(viewWidth / 4));
        sbX->SetLargeChange(static_cast<int>(viewWidth));
        sbX->SetPosition(max);
        if (Position != kNoPosition && static_cast<int>(Position) < max)
            sbX->SetPosition(static_cast<int>(Position));
        sbX->setEnabled(true);
        updatingTimeBar = false;
        if (!suppressRedraw)
            redraw();
    } else {
        sbX->setEnabled(false);
    }
}

// Null when the event has no block of the chosen view's name; zoomYToData then skips that frame.
TVX_ACQ_Data* TframeXYGraph::viewBlockOf(TVX_Event& Event)
{
    if (cboxView->ItemIndex() <= 0)
        return &Event.acq_data;
    const auto it = Event.diag_data.find(cboxView->Text());
    return it == Event.diag_data.end() ? nullptr : &it->second;
}

// Fits the y range to the checked, non-empty analogue channels, read with offsets removed when
// Offs is on, over all frames, the part in view or the whole shown block. A margin of 5 % of the
// span goes on each side: values from -1.0 to 2.0 give -1.15 to 2.15. When no channel gives a
// value the range stays as it was.
void TframeXYGraph::zoomYToData(bool AllFrames, bool ViewOnly, bool NoRedraw)
{
    if (!shownData)
        return;
    float hi = -3.4028235e38f;
    float lo = 3.4028235e38f;
    const bool corrected = btnZero->Tag == 1;
    auto take = [&](TVX_ACQ_Data& block) {
        for (std::size_t i = 0; i < block.analogue_count() && i < channelBoxes.size(); ++i) {
            TVX_ACQ_Analogue_Data& ch = block.analogue_channel(i);
            if (!channelBoxes[i]->checked() || channelBoxes[i]->emptyChannel() || ch.empty())
                continue;
            hi = std::max(hi, ch.max(corrected));
            lo = std::min(lo, ch.min(corrected));
        }
    };
    if (AllFrames) {
        for (auto& f : frames)
            if (TVX_ACQ_Data* block = viewBlockOf(*f.first))
                take(*block);
    } else if (ViewOnly) {
        try {
            const auto first = static_cast<std::size_t>(std::max(std::trunc(XY->XMin()), 0.0));
            // XMax is the end of the view, one past its last sample: a view from 100 to 600 slices
            // samples 100 to 599, and never past the last sample.
            const auto last = static_cast<std::size_t>(std::min(
                std::trunc(XY->XMax() - 1), static_cast<double>(shownData->samples()) - 1));
            TVX_ACQ_Data slice = shownData->slice(first, last);
            take(slice);
        } catch (const std::exception&) {
            ui::Services().MessageBox("Sorry, cannot find in-view range", "", ui::mtError, ui::mbOK);
            return;
        }
    } else {
        take(*shownData);
    }
    if (hi == -3.4028235e38f || lo == 3.4028235e38f)
        return;
    const float margin = (hi - lo) * 0.05f;
    XY->SetYMax(hi + margin);
    XY->SetYMin(lo - margin);
    if (!NoRedraw)
        redraw();
}

void TframeXYGraph::initCrossSection()
{
    // XS's x range is XY's y range with its ends swapped, as XYYScaleChange keeps it; its y axis
    // holds one row per channel index, centred on whole numbers.
    XS->SetXMax(XY->YMin());
    XS->SetXMin(XY->YMax());
    XS->SetYMax(-0.5);
    XS->SetYMin(15.5);
    XS->Clear();
}

// ---------------------------------------------------------------- boxes

void TframeXYGraph::createChannelBoxes()
{
    if (!shownData)
        return;
    const std::size_t channels = shownData->channel_count();
    while (channelBoxes.size() < channels) {
        const int n = static_cast<int>(channelBoxes.size());
        auto* box = new TGraphicCheckBox(ScrollBox1->Content());
        box->setObjectName(QString("cb%1").arg(n));
        box->Tag = n + 1;
        // Boxes stand 14 pixels apart; the scroll position is taken off so a box added while the
        // list is scrolled lands under the others: box 3 at scroll 20 goes to y 22.
        box->setGeometry(0, n * 14 - ScrollBox1->VertPosition(), 140, 13);
        box->SetCaption("cb" + std::to_string(n));
        box->setChecked(true);
        box->Font.Color = channelPalette[static_cast<std::size_t>(n) % 7];
        box->Font.Height = -11;
        box->Font.Name = "MS Sans Serif";
        box->Font.Style = 0;
        box->OnClick = [this](ui::TObject* s) { CheckBox1Click(s); };
        box->OnMouseUp = [this](ui::TObject* s, ui::TMouseButton b, ui::TShiftState sh, int x, int y) {
            CheckBox1MouseUp(s, b, sh, x, y);
        };
        box->OnMouseEnter = [this](ui::TObject* s) { CheckBox1MouseEnter(s); };
        box->OnMouseLeave = [this](ui::TObject* s) { CheckBox1MouseLeave(s); };
        channelBoxes.push_back(box);
    }
    ScrollBox1->Realign();
    const int graphs = static_cast<int>(channelBoxes.size());
    // More channels than the graph can hold: boxes for all, graphs clamped
    // (the graph logs the clamp); logged once per view, not per redraw.
    if (std::min(graphs, TXYMultiGraph::MaxGraphs) != XY->GetNGraphs()) {
        XY->SetNGraphs(graphs);
        XS->SetNGraphs(graphs);
    }
    // Only as many graphs as the graph can hold get their colours; boxes past that keep theirs but
    // are not drawn.
    for (int i = 0; i < std::min(graphs, TXYMultiGraph::MaxGraphs); ++i) {
        XY->SetLineColor(channelBoxes[static_cast<std::size_t>(i)]->Font.Color, i);
        XS->SetLineColor(channelBoxes[static_cast<std::size_t>(i)]->Font.Color, i);
    }
    const int view = cboxView->ItemIndex();
    auto& states = viewChannelStates[view];
    updatingBoxes = true;
    for (std::size_t i = 0; i < channelBoxes.size(); ++i) {
        TGraphicCheckBox* box = channelBoxes[i];
        const auto it = states.find(box);
        if (it != states.end()) {
            box->setChecked(it->second);
        } else {
            box->setChecked(true);
            states[box] = true;
        }
        if (i < shownData->analogue_count()) {
            const TVX_ACQ_Analogue_Data& ch = shownData->analogue_channel(i);
            box->setEmptyChannel(ch.empty());
            box->setInvalidChannel(!ch.invalid_intervals().empty());
        } else {
            box->setEmptyChannel(false);
            box->setInvalidChannel(false);
        }
    }
    updatingBoxes = false;
}

// Remembers the new state for the current view; a box of an empty channel changes nothing drawn,
// so it stops there.
void TframeXYGraph::CheckBox1Click(ui::TObject* Sender)
{
    if (!hasData() || updatingBoxes)
        return;
    auto* box = dynamic_cast<TGraphicCheckBox*>(Sender);
    if (!box)
        return;
    viewChannelStates[cboxView->ItemIndex()][box] = box->checked();
    if (box->emptyChannel())
        return;
    // A box toggled by hand overrides the filter from now on.
    if (const auto it = channelFilters.find(cboxView->Text()); it != channelFilters.end() && it->second)
        resetChannelFilter(*it->second);
    redraw();
}

// ---------------------------------------------------------------- cursor

void TframeXYGraph::drawCursorLines(const std::vector<TPLInfo>* NewList)
{
    if (NewList)
        cursorLines = *NewList;
    drawCursorItems(*XY, cursorLines);
}

// Takes the kept items off the graph and hands them back, leaving the view with none.
std::vector<TPLInfo> TframeXYGraph::eraseCursorLines()
{
    drawCursorItems(*XY, cursorLines);
    std::vector<TPLInfo> old;
    old.swap(cursorLines);
    return old;
}

// ---------------------------------------------------------------- labels

void TframeXYGraph::XYXScaleChange(ui::TObject*)
{
    if (!shownData || !shownData->has_time_entries()) {
        lblGraphWidth->SetCaption("Width: <NO DATA>");
        lblXMax->SetCaption("View: <NO DATA>");
        lblTimestamp->SetCaption("Timestamp: <NO DATA>");
        return;
    }
    const auto index = [](double x) { return static_cast<std::size_t>(std::max(std::trunc(x), 0.0)); };
    const Timestamp t0 = shownData->timestamp(index(XY->XMin()));
    const Timestamp t1 = shownData->timestamp(index(XY->XMax()));
    const Timestamp d = t1 - t0;
    const long long ms = static_cast<long long>(d.sec()) * 1000 + d.usec() / 1000;
    lblGraphWidth->SetCaption(Convert::spf("Width: %02lld:%02lld.%03lld", ms / 60000, ms / 1000 % 60, ms % 1000));
    lblXMax->SetCaption("View: " + t0.time(":", true, ".") + " .. " + t1.time(":", true, "."));
    const Timestamp s0 = shownData->timestamp(0);
    lblTimestamp->SetCaption("Event:   " + s0.date("-") + "     " + s0.time(":", true, "."));
}

void TframeXYGraph::XYYScaleChange(ui::TObject*)
{
    // Without data the range belongs to no event: labels left standing
    // would read as the last event's.
    if (!shownData) {
        lblYMax->SetCaption("");
        lblYMin->SetCaption("");
        return;
    }
    // XS's x range follows every change of XY's y range, ends swapped as in initCrossSection.
    lblYMax->SetFloat(XY->YMax());
    lblYMin->SetFloat(XY->YMin());
    XS->SetXMax(XY->YMin());
    XS->SetXMin(XY->YMax());
}

// ---------------------------------------------------------------- drawing

void TframeXYGraph::drawChannels(unsigned e, unsigned a, bool CrossSection,
                                 std::map<std::size_t, std::map<float, float>>& Markers)
{
    const std::size_t analogue = shownData->analogue_count();
    const std::size_t digital = shownData->digital_count();
    std::vector<float> shifted;
    for (std::size_t g = 0; g < channelBoxes.size(); ++g) {
        TGraphicCheckBox* box = channelBoxes[g];
        // Two digits, one-based: box 0 is "01".
        const std::string number = Convert::spf("%02u", static_cast<unsigned>(g + 1));
        if (g < analogue) {
            const TVX_ACQ_Analogue_Data& ch = shownData->analogue_channel(g);
            box->SetCaption("A" + number + ": " + ch.name());
            ui::ApplyHint(box, (ch.label().empty() ? ch.name() : ch.label()) +
                         "|Click: Left..toggle one, Right..toggle all; Ctrl-Right..filter; Alt-right..FFT");
            box->show();
            box->setEmptyChannel(ch.empty());
            box->setInvalidChannel(!ch.invalid_intervals().empty());
        } else if (g - analogue < digital) {
            const TVX_ACQ_Digital_Data& ch = shownData->digital_channel(g - analogue);
            std::vector<std::string> groups;
            std::string name = ch.name();
            if (Convert::match_groups(name, "axle(.)(.)", groups) && groups.size() > 1)
                name = "axle" + groups[1];
            box->SetCaption("D" + number + ": " + name);
            ui::ApplyHint(box, (ch.description().empty() ? ch.name() : ch.description()) +
                         "|Left click to toggle; Right click to check/uncheck all; Alt-Right click to filter");
            box->show();
            box->setEmptyChannel(false);
            box->setInvalidChannel(false);
        } else {
            box->SetCaption("");
            box->hide();
            continue;
        }
        if (!box->checked() || box->emptyChannel() || g >= static_cast<std::size_t>(TXYMultiGraph::MaxGraphs))
            continue;
        const int id = static_cast<int>(g);
        if (g < analogue) {
            const TVX_ACQ_Analogue_Data& ch = shownData->analogue_channel(g);
            // The offset in force at the first sample in view, taken off every shown sample when
            // Offs is on.
            const float o = (btnZero->Tag == 1 && ch.has_offsets()) ? ch.value_in_map(e) : 0.0f;
            const std::size_t end = std::min<std::size_t>(a, ch.size());
            // A channel that ends before the view starts draws nothing.
            if (e >= end)
                continue;
            const std::vector<float>& samples = ch.values();
            const float* y = samples.data() + e;
            if (o != 0.0f) {
                // The shifted values go into a buffer reused across channels, as the channel's own
                // values are not changed.
                shifted.assign(y, y + (end - e));
                for (float& v : shifted)
                    v -= o;
                y = shifted.data();
            }
            XY->DrawRun(e, 1, y, end - e, id);
            for (const auto& [px, py] : ch.curve())
                Markers[g][px] = py;
            if (CrossSection) {
                float mx = 0;
                float mn = 0;
                // Extremes of the unshifted samples in view: XS draws them shifted by the offset,
                // while crossSectionRanges keeps them unshifted.
                FloatExtremes(samples.data() + e, end - e, mx, mn);
                for (float v : {mx, mn}) {
                    XS->MoveTo(v - o, id - 0.25, id);
                    XS->LineTo(v - o, id + 0.25, id);
                }
                XS->MoveTo(mx - o, id, id);
                XS->LineTo(mn - o, id, id);
                crossSectionRanges[g] = {mx, mn};
            }
        } else {
            const TVX_ACQ_Digital_Data& ch = shownData->digital_channel(g - analogue);
            const double range = XY->YMax() - XY->YMin();
            // A level is the slider's share of the range from the top: y from -10 to 10 with the
            // bottom slider at 5 gives a low level of -10 + 20 × 0.95 = 9.
            const double low = XY->YMin() + range * 0.01 * (100 - scrollDigitalBottom->Position());
            const double high = XY->YMin() + range * 0.01 * (100 - scrollDigitalTop->Position());
            // The trace starts low at the view's start, rises to high over each "on" interval and
            // ends low at the view's end.
            XY->MoveTo(e, low, id);
            const Intervals<float>& ons = ch.intervals();
            for (unsigned k = 0; k < ons.size(); ++k) {
                const Intrvl<float> on = ons[k];
                XY->LineTo(on.l(), low, id);
                XY->LineTo(on.l(), high, id);
                XY->LineTo(on.r(), high, id);
                XY->LineTo(on.r(), low, id);
            }
            XY->MoveTo(a, low, id);
        }
    }
}

// Rings each curve point of each channel with radius 3, adds a ring of 4 where the value is zero,
// and gives the channel's highest point, the leftmost among equals, a ring of 4 too.
void TframeXYGraph::drawMarkers(const std::map<std::size_t, std::map<float, float>>& Markers)
{
    ui::TCanvas& c = XY->Canvas();
    const ui::TBrushStyle brush = c.Brush.Style;
    c.Brush.Style = ui::bsClear;
    auto circle = [&](int x, int y, int r) { c.Ellipse(x - r, y - r, x + r, y + r); };
    for (const auto& [channel, points] : Markers) {
        const std::pair<const float, float>* top = nullptr;
        for (const auto& point : points) {
            const int x = XY->XToPixel(point.first);
            const int y = XY->YToPixel(point.second);
            circle(x, y, 3);
            if (std::fabs(point.second) < 1e-99)
                circle(x, y, 4);
            if (!top || point.second > top->second)
                top = &point;
        }
        if (top) {
            circle(XY->XToPixel(top->first), XY->YToPixel(top->second), 4);
            circle(XY->XToPixel(top->first), XY->YToPixel(top->second), 3);
        }
    }
    c.Brush.Style = brush;
}

// Draws a bar at each weighed axle's position, scaled so that the heaviest axle of the event
// reaches half of YMax: with a heaviest of 12 and YMax 10, an axle of 6 reaches 2.5. Nothing is
// drawn when no axle weighs more than 0.
void TframeXYGraph::drawAxleBars()
{
    const bool bare = chkBw->Checked();
    auto weight = [bare](const TVX_Axle& axle) { return bare ? axle.basic_weight : axle.corrected_weight; };
    float top = 0;
    for (const TVX_Vehicle& v : workingEvent->weighed_vehicles)
        for (const TVX_Axle& axle : v.axles)
            top = std::max(top, weight(axle));
    if (!(top > 0))
        return;
    ui::TCanvas& c = XY->Canvas();
    for (const TVX_Vehicle& v : workingEvent->weighed_vehicles) {
        std::vector<float> weights;
        // Group sums are taken over the corrected weights whatever bw shows.
        for (const TVX_Axle& axle : v.axles)
            weights.push_back(axle.corrected_weight);
        const TVX_Vehicle_Class* cls =
            vehicleClasses && vehicleClasses->contains(v.subclass) ? &(*vehicleClasses)[v.subclass] : nullptr;
        bool all = false;
        std::set<unsigned> groups;
        if (cls) {
            // With a known class, a vehicle over its class's gross weight colours all its axles,
            // and the axles the class names for overweight groups are coloured too.
            all = cls->exceeds_max_gvw(v.gvw());
            groups = cls->group_sums_over(weights);
        } else {
            // Without a known class either of two flag bits colours all the vehicle's axles.
            all = (v.flags & 0x800000u) || (v.flags & 0x400000u);
        }
        // Made non-negative before the modulo's use as an index: lane -1 gives ((-1 % 4) + 4) % 4
        // = 3.
        const std::size_t lane = static_cast<std::size_t>(((v.lane % 4) + 4) % 4);
        for (std::size_t i = 0; i < v.axles.size(); ++i) {
            const bool over = all || groups.count(static_cast<unsigned>(i)) > 0;
            c.Brush.Color = axleColors[lane][over ? 1 : 0];
            c.Brush.Style = ui::bsSolid;
            const int x = XY->XToPixel(v.axles[i].reference_position());
            const int y = XY->YToPixel(XY->YMax() * (weight(v.axles[i]) / top) * 0.5);
            c.FillRect(ui::Rect(x - 3, y, x + 3, XY->YToPixel(0)));
        }
    }
    c.Brush.Color = ui::clWhite;
}

// The XOR line is drawn again at its kept position to take it off; none kept means nothing is on
// the picture.
void TframeXYGraph::eraseCrossSection()
{
    if (crossSectionIndex == TPLInfo::none)
        return;
    drawCrossSection(crossSectionIndex);
    crossSectionIndex = TPLInfo::none;
}

// Draws an XOR line through every checked, non-empty channel's value at the sample under X, one
// point per channel row, shifted as drawChannels shifts them. A position before the data, past its
// end or with no block shown draws nothing.
void TframeXYGraph::drawCrossSection(double X)
{
    if (!shownData || X < 0 || !(X < shownData->samples()))
        return;
    const auto m = static_cast<std::size_t>(std::trunc(X));
    const auto start = static_cast<unsigned>(std::max(std::trunc(XY->XMin()), 0.0));
    std::vector<ui::TPoint> line;
    for (std::size_t i = 0; i < shownData->analogue_count() && i < channelBoxes.size(); ++i) {
        const TVX_ACQ_Analogue_Data& ch = shownData->analogue_channel(i);
        if (!channelBoxes[i]->checked() || channelBoxes[i]->emptyChannel() || m >= ch.size())
            continue;
        const float o = (btnZero->Tag == 1 && ch.has_offsets()) ? ch.value_in_map(start) : 0.0f;
        line.push_back({XS->XToPixel(ch[m] - o), XS->YToPixel(static_cast<double>(i))});
    }
    XS->BeginUpdate(0, 0);
    ui::TCanvas& c = XS->Canvas();
    const ui::TPen pen = c.Pen;
    c.Pen.Mode = ui::pmXor;
    c.Pen.Color = ui::clWhite;
    c.Pen.Width = 1;
    c.Polyline(line);
    c.Pen = pen;
    XS->EndUpdate();
}

// Reports "No data" under Origin and beeps when no event with time entries is shown.
bool TframeXYGraph::haveDataFor(const char* Origin)
{
    if (hasData() && shownData->has_time_entries())
        return true;
    reportMessage(Origin, "No data");
    return false;
}

// Left fits y to the part in view, right to the frame, Ctrl-right to all frames; any other button
// is reported.
void TframeXYGraph::lblYMaxMouseUp(ui::TObject*, ui::TMouseButton Button, ui::TShiftState Shift, int, int)
{
    const char* origin = "TframeXYGraph::lblYMaxMouseUp()";
    if (!haveDataFor(origin))
        return;
    const bool ctrl = Shift & ui::ssCtrl;
    if (Button == ui::mbLeft)
        zoomYToData(false, true, true);
    else if (Button == ui::mbRight)
        zoomYToData(ctrl, false, true);
    else
        return reportMessage(origin, "Invalid key(s) pressed");
    redraw();
}

// Left doubles the range about its centre: -2 to 4 becomes -5 to 7; right goes back to the default
// range.
void TframeXYGraph::lblYMinMouseUp(ui::TObject*, ui::TMouseButton Button, ui::TShiftState, int, int)
{
    const char* origin = "TframeXYGraph::lblYMinMouseUp()";
    if (!haveDataFor(origin))
        return;
    if (Button == ui::mbLeft) {
        const double half = (XY->YMax() - XY->YMin()) / 2;
        XY->SetYMax(XY->YMax() + half);
        XY->SetYMin(XY->YMin() - half);
    } else if (Button == ui::mbRight) {
        XY->SetYMax(defaultYRange);
        XY->SetYMin(-defaultYRange);
    } else {
        return reportMessage(origin, "Invalid key(s) pressed");
    }
    redraw();
}

// In Live mode, left steps the live width down to the largest preset below it and right up to the
// smallest above it; the presets are seconds times the rate. At rate 1000 from 10000 samples, left
// gives 5000 and right 15000; at or under one second left does nothing. Ctrl-right alone resets
// it.
void TframeXYGraph::lblGraphWidthMouseUp(ui::TObject*, ui::TMouseButton Button, ui::TShiftState Shift, int,
                                         int)
{
    if (!haveDataFor("TframeXYGraph::lblGraphWidthMouseUp()"))
        return;
    const bool plain = (Shift & (ui::ssShift | ui::ssCtrl | ui::ssAlt)) == 0;
    const bool ctrlOnly = (Shift & (ui::ssShift | ui::ssCtrl | ui::ssAlt)) == ui::ssCtrl;
    const unsigned rate = shownData->sampling_rate();
    const unsigned seconds[] = {1, 2, 5, 10, 15, 30, 60, 120, 300, 600, 1800};
    if (btnLive->Down()) {
        if (Button == ui::mbLeft && plain) {
            unsigned below = 0;
            for (unsigned s : seconds)
                if (s * rate < liveWidth)
                    below = s * rate;
            if (below > 0)
                liveWidth = below;
        } else if (Button == ui::mbRight && plain) {
            for (unsigned s : seconds)
                if (s * rate > liveWidth) {
                    liveWidth = s * rate;
                    break;
                }
        } else if (Button == ui::mbRight && ctrlOnly) {
            liveWidth = defaultWidth;
        }
    } else {
        // In Stored mode left zooms to the "on" interval with 51 samples each side, as Auto X
        // does, or to the whole frame without one; right shows the whole frame.
        if (Button == ui::mbLeft && plain) {
            viewWidth = shownData->samples();
            const auto block = findDiagnosticBlock();
            if (block) {
                const TVX_ACQ_Data& d = (*block)->second;
                if (d.digital_count() > 0 && d.digital_channel(0).name() == "on" &&
                    !d.digital_channel(0).intervals().empty()) {
                    const float first = std::max(d.digital_channel(0).intervals().l() - 51.0f, 0.0f);
                    const float end = std::min(d.digital_channel(0).intervals().r() + 51.0f,
                                               static_cast<float>(d.samples()));
                    viewWidth = static_cast<unsigned>(std::trunc(end - first));
                    updateScrollBars(false, static_cast<unsigned>(std::trunc(first)));
                    redraw();
                    return;
                }
            }
        } else if (Button == ui::mbRight && plain) {
            viewWidth = shownData->samples();
        }
        // The view's left edge is kept as the bar's position.
        updateScrollBars(false, static_cast<unsigned>(std::max(std::trunc(XY->XMin()), 0.0)));
    }
    redraw();
}

void TframeXYGraph::chkXSectionClick(ui::TObject*)
{
    if (!hasData())
        return;
    setCrossSection(btnXS->Tag != 1);
    redraw();
}

void TframeXYGraph::setCrossSection(bool On)
{
    setButtonOn(btnXS, On);
    panelXSection->setFixedWidth(On ? 100 : 2);
    panelXSection->setVisible(On);
    // The width the panel's layout gives it, inside the panel's frame: a
    // picture wider than that would lose its right edge.
    XS->SetWidth(On ? panelXSection->contentsRect().width() : 2);
}

void TframeXYGraph::chkOffsetsClick(ui::TObject*)
{
    if (!hasData())
        return;
    toggle(btnZero);
    // With Auto Y the range is fitted to the part in view and drawn; otherwise only drawn.
    if (chkAutoY->Checked())
        zoomYToData(false, true, false);
    else
        redraw();
}

// Draws the shown block of the working copy; it does nothing without one, without time entries or
// while suppressRedraw is set. Any std::exception while drawing ends in a message box rather than
// leaving the handler.
void TframeXYGraph::redraw()
{
    if (!shownData || !workingEvent || !shownData->has_time_entries() || suppressRedraw)
        return;
    try {
        // Cursor lines are taken off while they are still on the picture; a measurement does not
        // survive a redraw.
        eraseCursorLines();
        measuring = false;
        bool offsets = false;
        for (std::size_t i = 0; i < shownData->analogue_count(); ++i)
            offsets = offsets || shownData->analogue_channel(i).has_offsets() ||
                      shownData->analogue_channel(i).empty();
        // Offs is offered only when some channel has offsets or is empty.
        btnZero->setVisible(offsets);
        btnXS->show();
        panelDigitalSliders->setVisible(shownData->digital_count() > 0);
        const unsigned samples = shownData->samples();
        unsigned e = 0;
        unsigned a = samples;
        if (btnLive->Down()) {
            // Live shows the newest liveWidth samples: 30000 samples with a width of 10000 give x
            // from 20000 to 30000; a shorter block is drawn from 0 over the whole live width.
            if (liveWidth < samples) {
                e = samples - liveWidth;
                XY->SetXMin(e);
                XY->SetXMax(samples);
            } else {
                XY->SetXMin(0);
                XY->SetXMax(liveWidth);
            }
        } else if (sbX->isEnabled()) {
            // Stored mode with the bar shows viewWidth samples from the bar's position; without
            // the bar it shows from 0.
            e = static_cast<unsigned>(sbX->Position());
            XY->SetXMin(e);
            XY->SetXMax(static_cast<double>(e) + viewWidth);
            a = e + viewWidth;
        } else {
            XY->SetXMin(0);
            XY->SetXMax(viewWidth);
        }
        // The range may be unchanged since the view had no event (and so no
        // labels): labelled anew.
        lblYMax->SetFloat(XY->YMax());
        lblYMin->SetFloat(XY->YMin());
        XY->Clear();
        XY->BeginUpdate(0, 0);
        const std::size_t analogue = shownData->analogue_count();
        // The cross-section is drawn only with analogue channels, one row each from 0 to the last,
        // with half a row of room at both ends.
        const bool crossSection = btnXS->Tag == 1 && analogue > 0;
        if (crossSection) {
            XS->SetYMax(-0.5);
            XS->SetYMin(static_cast<double>(analogue - 1) + 0.5);
            XS->Clear();
            crossSectionIndex = TPLInfo::none;  // cleared with the picture
            XS->BeginUpdate(0, 0);
            crossSectionRanges.clear();
        }
        std::map<std::size_t, std::map<float, float>> markers;
        drawChannels(e, a, crossSection, markers);
        XY->EndUpdate();
        if (crossSection)
            XS->EndUpdate();
        // Markers are drawn after EndUpdate, straight onto the canvas, so they sit on top of the
        // curves.
        drawMarkers(markers);
        ui::ApplyHint(panelX, "|" + workingEvent->acq_data.temp_and_volt().text("C", true));
        // Axle bars go over the curves and markers, and only in axle mode.
        if (axleMode())
            drawAxleBars();
        if (OnRedrawn)
            OnRedrawn(this);
    } catch (const std::exception&) {
        ui::Services().MessageBox(
            "Sorry, something went wrong while drawing graph.\nFirst try to reset the x-range by "
            "right-clicking on the width label.\nIf that doesn't work, complain to program author...",
            "", ui::mtError, ui::mbOK);
    }
}

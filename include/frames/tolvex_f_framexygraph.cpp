/*
 * Provides helpers for an XY graph. drawCursorItems XOR-draws cursor lines and small rings on a
 * TXYMultiGraph canvas. TGraphicCheckBox is an owner-drawn check box: it draws a tick, strikes out
 * the caption of an empty or invalid channel, and can highlight the caption. buildLogicalBlock
 * copies the channels whose name fields match the w, s and a roles into a new block, renamed to
 * those fields. The last two functions compose the frame and time-span label texts.
 */
#include "frames/tolvex_f_framexygraph.h"

#include "components/XYMultiGraph.h"
#include "utils/convert.h"

#include <map>

void drawCursorItems(TXYMultiGraph& XY, const std::vector<TPLInfo>& Items)
{
    ui::TCanvas& c = XY.Canvas();
    const ui::TPenMode mode = c.Pen.Mode;
    const ui::TColor colour = c.Pen.Color;
    const ui::TBrushStyle brush = c.Brush.Style;
    // XOR with white inverts the pixels, so drawing the same items a second time erases them; the
    // pen's mode and colour are restored afterwards.
    c.Pen.Mode = ui::pmXor;
    c.Pen.Color = ui::clWhite;
    for (const TPLInfo& item : Items) {
        if (item.line) {
            // A line item draws a full-height line at x and a full-width line at y, and skips
            // whichever coordinate is none.
            if (item.x != TPLInfo::none) {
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
            // Any other item is a ring about 4 pixels across, centred on (x, y).
            c.Ellipse(item.x - 2, item.y - 2, item.x + 2, item.y + 2);
            c.Brush.Style = brush;
        }
    }
    c.Pen.Mode = mode;
    c.Pen.Color = colour;
}

// ---------------------------------------------------------------- check box

TGraphicCheckBox::TGraphicCheckBox(QWidget* AOwner) : ui::TOwnerDrawControl(AOwner) {}

void TGraphicCheckBox::setChecked(bool Value)
{
    // Each setter repaints only when its value actually changes.
    if (Value == checked_)
        return;
    checked_ = Value;
    Invalidate();
}

void TGraphicCheckBox::setEmptyChannel(bool Value)
{
    if (Value == emptyChannel_)
        return;
    emptyChannel_ = Value;
    Invalidate();
}

void TGraphicCheckBox::setInvalidChannel(bool Value)
{
    if (Value == invalidChannel_)
        return;
    invalidChannel_ = Value;
    Invalidate();
}

void TGraphicCheckBox::setHighlighted(bool Value)
{
    if (Value == highlighted_)
        return;
    highlighted_ = Value;
    Invalidate();
}

void TGraphicCheckBox::Click()
{
    // The state is toggled before the base Click, so click handlers see the new state.
    checked_ = !checked_;
    ui::TOwnerDrawControl::Click();
    Invalidate();
}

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
    // The box is centred vertically: with a height of 20 and boxSize 13, top is 10 - 6 = 4, bottom
    // is 16 and middle is 10.
    const int top = h / 2 - boxSize / 2;
    const int right = boxSize;
    const int bottom = h / 2 + boxSize / 2;
    const int middle = (top + bottom) / 2;
    c.Font = Font;
    c.Font.Style = (emptyChannel_ || invalidChannel_) ? ui::fsStrikeOut : 0;
    c.Brush.Color = ui::clWhite;
    c.Pen.Color = ui::clBlack;
    c.Pen.Width = 1;
    // An empty channel gets no box at all, only its struck-out caption.
    if (!emptyChannel_) {
        c.Rectangle(left, top, right, bottom);
        if (checked_) {
            c.Pen.Width = 2;
            c.MoveTo(left + 2, middle);
            // invertedTick draws the tick upside down.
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
    // The caption starts 3 pixels right of the box, centred vertically, on white when highlighted
    // and on the parent's colour otherwise.
    c.TextOut(right + 3, h / 2 - c.TextHeight(Caption()) / 2, Caption());
}

// ---------------------------------------------------------------- data

bool buildLogicalBlock(const TVX_ACQ_Data& Block, TVX_ACQ_Data& Logical)
{
    static const std::string roles[3] = {"w(\\d+)(_(\\d+))?", "s(\\d)(\\d)(\\d)?", "a(\\d)(\\d)?"};
    static const std::string any = roles[0] + "|" + roles[1] + "|" + roles[2];
    std::map<std::string, std::size_t> groups[3];
    bool found = false;
    // A name is split at single blanks, and each field is tested against every role. A matching
    // field is kept under its own text with the channel's index, so blanks in a row give empty
    // fields.
    for (std::size_t i = 0; i < Block.analogue_count(); ++i) {
        const std::string name = Block.analogue_channel(i).name();
        if (!Convert::match(name, any))
            continue;
        found = true;
        std::size_t start = 0;
        // The bound allows start == size, so an empty field after a final blank is tested too.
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
    // When no channel name matches, Logical is left untouched.
    if (!found)
        return false;
    TVX_ACQ_Data out(Block.sampling_rate(), 0, 0, Block.samples(), TVX_ACQ_Data::no_block_number);
    out.set_timestamps(Block.timestamps());
    // Channels come out in role order (w, then s, then a) and within a role sorted by field text,
    // as the map orders them. A channel whose fields match several roles appears once for each.
    for (const auto& group : groups)
        for (const auto& [field, index] : group) {
            const std::size_t k = out.add_analogue_channels(1);
            out.analogue_channel(k) = Block.analogue_channel(index);
            out.analogue_channel(k).set_name(field);
        }
    Logical = std::move(out);
    return true;
}

std::string frameLabelText(std::size_t Position, std::size_t Count, bool Changed)
{
    // Position is 0-based but shown 1-based: Position 2, Count 10 and Changed give "Frame: *3/10".
    return "Frame: " + std::string(Changed ? "*" : "") + std::to_string(Position + 1) + "/" +
           std::to_string(Count);
}

std::string dataSpanText(const Timestamp& First, const Timestamp& Last)
{
    return "Data: " + First.time(":", true, ".") + " .. " + Last.time(":", true, ".");
}

#ifndef TVX_FRAMES_TOLVEX_F_FRAMEXYGRAPH_H
#define TVX_FRAMES_TOLVEX_F_FRAMEXYGRAPH_H

// Building blocks of the signal view: the re-entry guard, the XOR cursor
// items, the channel check box, the "logical" block of an event's role
// channels and the texts of the frame and data labels.

#include "platform/ui/ui_controls.h"
#include "tvx/tvx_acq_data.h"
#include "utils/timestamp.h"

#include <cstddef>
#include <string>
#include <vector>

class TXYMultiGraph;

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

protected:
    void Paint() override;
    void Click() override;

private:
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

#endif

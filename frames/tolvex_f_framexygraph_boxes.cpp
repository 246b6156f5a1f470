// Channel-box tools of the signal view: toggling all channels, the per-view
// filter dialogue, the FFT form on the sum of the ticked channels and the
// emphasis of a channel while the mouse rests on its box.

#include "frames/tolvex_f_framexygraph.h"

#include "frames/tolvex_f_fft_filter.h"
#include "frames/tolvex_f_xygraphchannelselection.h"

#include <algorithm>
#include <memory>

// Ticks or unticks the box and records that state under the current view's index in
// viewChannelStates, so each view keeps its own ticks; callers that change many boxes hold
// updatingBoxes set around the batch.
void TframeXYGraph::storeBox(TGraphicCheckBox* Box, bool Checked)
{
    Box->setChecked(Checked);
    viewChannelStates[cboxView->ItemIndex()][Box] = Checked;
}

// Right button only, and never on an empty channel's box: Alt alone opens the spectrum, Ctrl alone
// opens the filter dialogue, and both together do nothing. A plain right click ticks every shown,
// non-empty box that is unticked.
void TframeXYGraph::CheckBox1MouseUp(ui::TObject* Sender, ui::TMouseButton Button, ui::TShiftState Shift, int,
                                     int)
{
    if (!hasData() || Button != ui::mbRight)
        return;
    if (const auto* box = dynamic_cast<TGraphicCheckBox*>(Sender); box && box->emptyChannel())
        return;
    const bool alt = (Shift & ui::ssAlt) != 0;
    const bool ctrl = (Shift & ui::ssCtrl) != 0;
    if (alt && !ctrl)
        return showSpectrum();
    if (ctrl && !alt)
        return filterChannels();
    if (alt || ctrl)
        return;
    updatingBoxes = true;
    bool checkedAny = false;
    for (TGraphicCheckBox* box : channelBoxes)
        if (shown(box) && !box->emptyChannel() && !box->checked()) {
            storeBox(box, true);
            checkedAny = true;
        }
    // Nothing was newly ticked, so every shown box was ticked already and the click unticks
    // instead; this pass covers every non-empty box, shown or not.
    if (!checkedAny)
        for (TGraphicCheckBox* box : channelBoxes)
            if (!box->emptyChannel())
                storeBox(box, false);
    updatingBoxes = false;
    redraw();
}

// One dialogue per view text, created on first use with this frame as its owner and kept in
// channelFilters for later calls.
void TframeXYGraph::filterChannels()
{
    const std::string view = cboxView->Text();
    // A reference into the map, so a newly created dialogue is stored under the view at once.
    TfrmXYGraphChannelSelection*& dialog = channelFilters[view];
    if (!dialog) {
        dialog = new TfrmXYGraphChannelSelection(this);
        dialog->SetCaption(view + " channel selection");
    }
    dialog->channelNames.clear();
    for (const TGraphicCheckBox* box : channelBoxes)
        if (shown(box) && !box->emptyChannel())
            dialog->channelNames.push_back(box->Caption().substr(0, box->Caption().find('|')));
    // hasData is checked again because it is read only after the modal dialogue has returned.
    if (dialog->ShowModal() != ui::mrOk || !hasData())
        return;
    updatingBoxes = true;
    for (TGraphicCheckBox* box : channelBoxes)
        if (shown(box) && !box->emptyChannel())
            storeBox(box, dialog->matches(box->Caption()));
    updatingBoxes = false;
    redraw();
}

// Sums the samples of every shown, non-empty, ticked channel whose caption does not start with
// "D"; the samples are offset-corrected when btnZero has Tag 1.
void TframeXYGraph::showSpectrum()
{
    const bool corrected = btnZero->Tag == 1;
    std::vector<float> sum;
    bool first = true;
    for (std::size_t g = 0; g < channelBoxes.size() && g < shownData->analogue_count(); ++g) {
        const TGraphicCheckBox* box = channelBoxes[g];
        if (!shown(box) || box->emptyChannel() || !box->checked() || box->Caption().starts_with("D"))
            continue;
        const std::vector<float> samples = shownData->analogue_channel(g).samples(corrected);
        if (first) {
            sum = samples;
            first = false;
            continue;
        }
        // The sum keeps the first channel's length and each later channel adds only over the
        // shorter of the two: with 1000 samples first and 800 next, samples 800 to 999 hold the
        // first channel alone.
        const std::size_t n = std::min(sum.size(), samples.size());
        for (std::size_t i = 0; i < n; ++i)
            sum[i] += samples[i];
    }
    // The transform refuses fewer than two samples: no form for them.
    if (sum.size() < 2 || shownData->sampling_rate() == 0)
        return reportMessage("TframeXYGraph::CheckBox1MouseUp()", "No data");
    // The form is destroyed when this function returns, after ShowModal has come back.
    const auto form = std::make_unique<TframeFFTFilter>(this);
    form->setSignal(sum, shownData->sampling_rate());
    form->redraw();
    form->ShowModal();
}

// A visible dialogue has its radio group set back directly; a hidden one only stores presetIndex
// 0. The filter text is cleared in both cases.
void TframeXYGraph::resetChannelFilter(TfrmXYGraphChannelSelection& Dialog)
{
    if (Dialog.isVisible())
        Dialog.radiogroupSelect->SetItemIndex(0);
    else
        Dialog.presetIndex = 0;
    Dialog.edtFilter->SetText("");
}

// Returns false and changes nothing when there is no data, no dialogue for this view or an empty
// filter text. Otherwise every non-empty, valid box, shown or not, is ticked exactly when it
// matches, and the result says whether any box changed; no redraw is done here.
bool TframeXYGraph::applyChannelFilter()
{
    const auto it = channelFilters.find(cboxView->Text());
    if (!shownData || it == channelFilters.end() || !it->second || it->second->edtFilter->Text().empty())
        return false;
    bool changed = false;
    updatingBoxes = true;
    for (TGraphicCheckBox* box : channelBoxes) {
        if (box->emptyChannel() || box->invalidChannel())
            continue;
        const bool match = it->second->matches(box->Caption());
        changed = changed || match != box->checked();
        storeBox(box, match);
    }
    updatingBoxes = false;
    return changed;
}

// Works only while btnEmph has Tag 1. A box's Tag is its graph's 1-based number: a box with Tag 3
// sets graph 2 to width 5 on entry and back to 1 on leaving. Tags outside 1..GetNGraphs() only
// change the highlight.
void TframeXYGraph::emphasise(ui::TObject* Sender, bool On)
{
    auto* box = dynamic_cast<TGraphicCheckBox*>(Sender);
    if (!hasData() || btnEmph->Tag != 1 || !box)
        return;
    box->setHighlighted(On);
    if (box->Tag >= 1 && box->Tag <= XY->GetNGraphs())
        XY->SetLineWidth(On ? 5 : 1, box->Tag - 1);
    redraw();
}

void TframeXYGraph::CheckBox1MouseEnter(ui::TObject* Sender)
{
    emphasise(Sender, true);
}

void TframeXYGraph::CheckBox1MouseLeave(ui::TObject* Sender)
{
    emphasise(Sender, false);
}

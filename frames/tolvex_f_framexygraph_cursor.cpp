// Cursor read-out of the signal view: the time and value labels, the
// vehicle bar and the axle selection that follows the cursor.

#include "frames/tolvex_f_framexygraph.h"

#include "components/CursorGuard.h"
#include "platform/ui/ui_numbers.h"
#include "utils/convert.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>

namespace {

// Factor applied to gvw() and to corrected axle weights before they are printed with a "t" suffix.
constexpr double kNToTonnes = 0.10193679918450560136;

// Output longer than 63 characters is cut by snprintf.
std::string printed(const char* Format, double Value)
{
    char text[64];
    std::snprintf(text, sizeof text, Format, Value);
    return text;
}

// A red bar with white text marks a disregarded vehicle; any other vehicle gets the default face
// colours.
void showBar(ui::TStaticText* Bar, bool Disregarded)
{
    Bar->SetColor(Disregarded ? ui::clRed : ui::clBtnFace);
    Bar->SetFontColor(Disregarded ? ui::clWhite : ui::clWindowText);
}

}  // namespace

// Works only while btnInfo has Tag 1. Every line break becomes a space, so a CR LF pair turns into
// two spaces on the one-line label.
void TframeXYGraph::showInfo(const std::string& Text)
{
    if (btnInfo->Tag != 1)
        return;
    std::string line = Text;
    for (char& c : line)
        if (c == '\n' || c == '\r')
            c = ' ';
    lblInfo->SetCaption(line);
}

// Among the ticked, non-empty channels that have sample trunc(X), picks the one whose value there,
// less its offset, lies nearest to Y; the first channel wins on ties. With correction the offset
// is the channel's map value at the view's first sample, trunc(XMin) clamped to 0. Returns "" when
// no channel qualifies.
std::string TframeXYGraph::nearestChannelText(double X, double Y)
{
    const auto m = static_cast<std::size_t>(std::trunc(X));
    const auto start = static_cast<unsigned>(std::max(std::trunc(XY->XMin()), 0.0));
    const bool corrected = btnZero->Tag == 1;
    // channelBoxes.size() serves as the "none found" mark.
    std::size_t nearest = channelBoxes.size();
    float offset = 0;
    double best = std::numeric_limits<double>::infinity();
    for (std::size_t i = 0; i < shownData->analogue_count() && i < channelBoxes.size(); ++i) {
        const TVX_ACQ_Analogue_Data& ch = shownData->analogue_channel(i);
        if (!channelBoxes[i]->checked() || channelBoxes[i]->emptyChannel() || m >= ch.size())
            continue;
        const float o = corrected && ch.has_offsets() ? ch.value_in_map(start) : 0.0f;
        const double d = std::fabs(static_cast<double>(ch[m] - o) - Y);
        if (d < best) {
            best = d;
            nearest = i;
            offset = o;
        }
    }
    if (nearest == channelBoxes.size())
        return "";
    TVX_ACQ_Analogue_Data& ch = shownData->analogue_channel(nearest);
    const double v = ch[m] - offset;
    const double mx = ch.max() - offset;
    const double mn = ch.min() - offset;
    // Against a base smaller than the value itself (a maximum barely above
    // zero under a negative signal) a share reads as thousands of percent
    // and means nothing: none is shown then.
    auto percent = [v](double Of) -> std::string {
        if (Of == 0)
            return "0%";
        if (std::fabs(Of) < std::fabs(v))
            return "-";
        return std::to_string(static_cast<long long>(std::trunc(v * 100 / Of))) + "%";
    };
    const unsigned rate = shownData->sampling_rate();
    // The sample is X rounded to the nearest whole, and t is X divided by the rate in seconds, or
    // 0 when the rate is 0.
    return channelBoxes[nearest]->Caption() + ": " + printed("%.3g", v) + " = " + percent(mx) + "/" + percent(mn) +
           ", max: " + printed("%.3g", mx) + ", min:" + printed("%.3g", mn) + ", delta:" + printed("%.3g", mx - mn) +
           ", sample: " + std::to_string(static_cast<long long>(std::trunc(X + 0.5))) +
           ", t: " + printed("%.3f", rate == 0 ? 0.0 : X / rate);
}

// Returns the first timestamp, in timestamps() order, whose pixel lies within 8 pixels of PX.
std::optional<std::string> TframeXYGraph::timeEntryNear(int PX)
{
    for (const auto& [index, entry] : shownData->timestamps())
        if (std::abs(XY->XToPixel(index) - PX) < 9)
            return entry.first.time(":", true, ".");
    return std::nullopt;
}

// Entering the plot releases the axle lock and shows the coordinate labels.
void TframeXYGraph::XYCoordsValid(ui::TObject*)
{
    axleLock = false;
    if (hasData()) {
        lblX->show();
        lblY->show();
    }
}

void TframeXYGraph::XYCoordsInvalid(ui::TObject*)
{
    // The cursor guard is released even without data, so a drag's cursor shape never outlives the
    // pointer leaving the plot.
    cursorGuard.reset();
    if (!hasData())
        return;
    clearSelection();
    axleLock = false;
    // noCursor marks "no position"; XYCoordsChange ignores any coordinate at or above it.
    cursorX = cursorY = noCursor;
    eraseCursorLines();
    lblX->hide();
    lblY->hide();
    eraseCrossSection();
    measuring = false;
    lblVeh->SetCaption("");
    showBar(lblVeh, false);
    lblInfo->SetCaption("");
}

void TframeXYGraph::XYCoordsChange(ui::TObject* Sender, double X, double Y)
{
    try {
        if (!hasData() || !shownData->has_time_entries() || X >= noCursor || Y >= noCursor)
            return;
        cursorX = static_cast<float>(X);
        cursorY = static_cast<float>(Y);
        // A negative X is clamped to sample 0 for the time label.
        const auto sample = static_cast<std::size_t>(std::max(0.0, std::trunc(X)));
        lblX->SetCaption(shownData->timestamp(sample).time(":", true, "."));
        lblY->SetCaption(ui::FormatFloat("+0.000;-0.000", Y));
        // In live mode only the value is read out; the vehicle bar shows a fixed note.
        if (btnLive->Down()) {
            measureText = printed("%.6g", Y);
            showInfo(lblY->Caption());
            lblVeh->SetCaption("No vehicle info in live mode");
            showBar(lblVeh, false);
            return;
        }
        // While a measurement is drawn the labels still follow, but the info line keeps the
        // measurement text.
        if (measuring)
            return;
        // Near the bottom edge the time entries are read out instead.
        if (XY->ImageHeight() - 1 - XY->YToPixel(Y) < 9)
            if (const auto time = timeEntryNear(XY->XToPixel(X))) {
                showInfo(*time);
                return;
            }
        if (X < 0 || X >= shownData->samples())
            return;
        if (btnInfo->Tag == 1)
            showInfo(nearestChannelText(X, Y));
        // A set axleLock keeps the current vehicle and axle selected; it is cleared when the
        // cursor enters or leaves the plot.
        if (btnVeh->Tag != 1 || axleLock)
            return;
        // Weighed vehicles are preferred; the detected ones are used only when none were weighed.
        auto& list = workingEvent->weighed_vehicles.empty() ? workingEvent->detected_vehicles
                                                            : workingEvent->weighed_vehicles;
        TVX_Vehicle* vehicle = nullptr;
        std::size_t nearest = 0;
        double best = std::numeric_limits<double>::infinity();
        // The axle nearest to X over all vehicles is chosen; on equal distances the first one
        // found wins.
        for (TVX_Vehicle& v : list)
            for (std::size_t a = 0; a < v.axles.size(); ++a) {
                const double d = std::fabs(v.axles[a].reference_position() - X);
                if (d < best) {
                    best = d;
                    vehicle = &v;
                    nearest = a;
                }
            }
        if (!vehicle)
            return;
        selectedVehicle = vehicle;
        selectedAxle = &vehicle->axles[nearest];
        const std::size_t n = vehicle->axles.size();
        // right is the axle just to the right of the cursor, or n when there is none. With 4 axles
        // and the cursor between axles 1 and 2, right is 2 and selectedSpacing is 1; left of axle
        // 0, right is 4 and selectedSpacing is 3.
        std::size_t right = n;  // none
        if (X <= selectedAxle->reference_position())
            right = nearest == 0 ? n : nearest;
        else if (nearest + 1 < n && X <= vehicle->axles[nearest + 1].reference_position())
            right = nearest + 1;
        selectedSpacing = static_cast<int>(right == n ? n : right) - 1;

        // Views whose name starts with "il" always print basic weights with an IL suffix.
        const bool il = Convert::match(cboxView->Text(), "^il");
        std::string text = vehicle->ts.time(":", true, ".");
        // With two or more vehicles the 1-based position in the list is shown, prefixed "m" when
        // FLAG_MP is set and "s" otherwise.
        if (list.size() >= 2)
            text += std::string("  ") + ((vehicle->flags & TVX_Vehicle::FLAG_MP) ? "m" : "s") +
                    std::to_string(vehicle - list.data() + 1) + "/" + std::to_string(list.size());
        text += "  ln:" + std::to_string(vehicle->lane + 1);
        text += "  cls:" + std::to_string(vehicle->subclass);
        text += "  cat:" + std::to_string(vehicle->category);
        text += "  grp:" + vehicle->axle_groups;
        text += "  v:" + printed("%.1f", vehicle->velocity() * 3.6) + "km/h";
        if (rcsReference != 0)
            text += "  RCS:" + printed("%.2f", vehicle->rcs_sum() / rcsReference);
        double basic = 0;
        for (const TVX_Axle& a : vehicle->axles)
            basic += a.basic_weight;
        // GVW in tonnes when gvw() is non-zero outside il views; otherwise the sum of the basic
        // axle weights.
        if (vehicle->gvw() != 0 && !il)
            text += "  GVW:" + printed("%.2f", vehicle->gvw() * kNToTonnes) + "t";
        else
            text += "  GVW:" + printed("%.2g", basic) + "IL";
        text += "  [W" + std::to_string(nearest + 1) + ": ";
        if (selectedAxle->corrected_weight != 0 && !il)
            text += printed("%.2f", selectedAxle->corrected_weight * kNToTonnes) + "t]";
        else
            text += printed("%.2g", selectedAxle->basic_weight) + "IL]";
        // The spacing shown is the one ending at axle right, stored at index right - 1.
        if (right != n && right >= 1 && right - 1 < vehicle->spacings.size())
            text += "  <A" + std::to_string(right) + ": " + printed("%.2f", vehicle->spacings[right - 1]) + "m>";
        if (vehicle->daf != 0)
            text += " DAF: " + printed("%.2f", vehicle->daf);
        // The listener hears of the vehicle before the bar text is set.
        if (OnVehicleChanged)
            OnVehicleChanged(Sender, selectedVehicle);
        lblVeh->SetCaption(text);
        showBar(lblVeh, (vehicle->flags & TVX_Vehicle::FLAG_DISREGARD) != 0);
    } catch (...) {
        // The read-out stays as far as it got.
    }
}

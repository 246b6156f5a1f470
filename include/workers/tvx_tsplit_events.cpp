// Re-splitting of stored events and chop mode of the "tsplit" core.  Both
// build every piece before the source event leaves the unit, so that a
// failure half-way leaves the user's event where it was.

#include <cmath>
#include <cstdint>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "tvx/events/tvx_event.h"
#include "utils/timestamp.h"
#include "workers/tvx_tsplit_core.h"

namespace {

const std::string tsplit_event_method = "TVX_TSplit_Core::process_event()";

// Puts the event's acquired data and named blocks aside while it is cloned
// piece by piece, and gives them back however the cloning ends.
class Tsplit_Chop_Aside {
public:
    explicit Tsplit_Chop_Aside(TVX_Event& event)
        : event_(event), data_(std::move(event.acq_data)), blocks_(std::move(event.diag_data))
    {
        event_.acq_data = TVX_ACQ_Data();
        event_.diag_data.clear();
    }
    ~Tsplit_Chop_Aside()
    {
        event_.acq_data = std::move(data_);
        event_.diag_data = std::move(blocks_);
    }
    Tsplit_Chop_Aside(const Tsplit_Chop_Aside&) = delete;
    Tsplit_Chop_Aside& operator=(const Tsplit_Chop_Aside&) = delete;
    const TVX_ACQ_Data& data() const { return data_; }

private:
    TVX_Event& event_;
    TVX_ACQ_Data data_;
    std::map<std::string, TVX_ACQ_Data> blocks_;
};

}  // namespace

void TVX_TSplit_Core::replace_source(std::vector<std::unique_ptr<TVX_Event>>& pieces)
{
    TVU_Vector& data = (*tvu())["data"];
    TVX_Object* source = data.front();
    data.erase(data.begin());
    delete source;
    for (auto& piece : pieces)
        emit(piece.release());
}

int TVX_TSplit_Core::process_event()
{
    TVX_Event* source = data_as<TVX_Event>();
    if (!source)
        return 0;
    const TVX_ACQ_Data& s = source->acq_data;
    const uint32_t n = s.samples();
    // The source stays in the unit when the idle time does not fit.
    if (!durations_fit(s.sampling_rate(), true, tsplit_event_method))
        return 0;
    const uint32_t m = *duration_samples(s.sampling_rate(), min_idle_time_);
    TVX_Triggers::Channel_Sets channels;
    TVX_Triggers::Channel_Sets conds;
    std::set<unsigned> invalid;
    std::set<unsigned> drifted;
    const Intervals<unsigned> r = triggers_.evaluate(s, &channels, &conds, &invalid, &drifted, false);
    if (!invalid.empty())
        message(LM_INFO, tsplit_event_method,
                "Invalid data or missing offset in channel(s) " + join_set(invalid, ", ", 1) + ", skipping them",
                false);
    if (!drifted.empty())
        message(LM_INFO, tsplit_event_method,
                "Channel(s) " + join_set(drifted, ", ", 1) + " have drifted, skipping them", false);
    if (r.empty()) {
        tvu()->delete_objects("data");
        return 0;
    }

    std::vector<Intrvl<unsigned>> cuts = {r[0]};
    for (unsigned k = 1; k < r.size(); ++k) {
        if (r[k].l() < uint64_t{cuts.back().r()} + m)
            cuts.back() = Intrvl<unsigned>(cuts.back().l(), r[k].r());
        else
            cuts.push_back(r[k]);
    }
    // A stored event re-split in the other daylight-saving period keeps the
    // bias it was recorded with.
    const int32_t bias = s.tz_bias() != TVX_ACQ_Data::no_tz_bias ? s.tz_bias() : -Timestamp::tzbias();
    uint32_t counter = event_counter_;
    std::vector<std::unique_ptr<TVX_Event>> pieces;
    pieces.reserve(cuts.size());
    for (const Intrvl<unsigned>& cut : cuts) {
        const uint32_t lo = cut.l() > m ? cut.l() - m : 0u;
        const uint32_t hi = uint64_t{cut.r()} + m < n - 1 ? cut.r() + m : n - 1;
        auto piece = std::make_unique<TVX_Event>(s.slice(lo, hi));
        piece->acq_data.set_block_number(static_cast<int32_t>(counter++));
        piece->confs[name()] = *conf_;
        piece->properties = source->properties;
        if (!no_diags_)
            add_trigger_diags(*piece, channels, conds, r, static_cast<float>(lo), tsplit_event_method);
        piece->acq_data.set_timestamp(0, s.timestamp(lo), bias);
        pieces.push_back(std::move(piece));
    }
    event_counter_ = counter;
    replace_source(pieces);
    return 0;
}

int TVX_TSplit_Core::process_event_chop_mode()
{
    TVX_Event* source = data_as<TVX_Event>();
    if (!source)
        return 0;
    std::vector<std::unique_ptr<TVX_Event>> pieces;
    {
        // The clones need neither the whole signals nor the named blocks.
        const Tsplit_Chop_Aside aside(*source);
        const TVX_ACQ_Data& s = aside.data();
        const long double rate = s.sampling_rate();
        const long double n = s.samples();
        const long double length = chop_block_length_;
        // Pieces shorter than a sample would overlap and then end before
        // they start; refused before the first clone.
        if (rate * length < 1.0L)
            throw std::out_of_range("TVX_TSplit_Core::process_event_chop_mode(): block length below one sample");
        for (uint64_t k = 0; (static_cast<long double>(k + 1) * length) * rate <= n; ++k) {
            const auto first = static_cast<size_t>(std::trunc(rate * (static_cast<long double>(k) * length)));
            const long double end = rate * (static_cast<long double>(k + 1) * length) - 1.0L;
            const auto last = static_cast<size_t>(end > 0.0L ? std::trunc(end) : 0.0L);
            // Slicing first: a piece that ends before it starts throws
            // before anything is copied.
            TVX_ACQ_Data data = s.slice(first, last);
            std::unique_ptr<TVX_Event> piece(static_cast<TVX_Event*>(source->clone()));
            piece->acq_data = std::move(data);
            pieces.push_back(std::move(piece));
        }
    }
    replace_source(pieces);
    return 0;
}

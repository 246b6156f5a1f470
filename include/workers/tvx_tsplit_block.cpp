// Block mode and PSD-data mode of the "tsplit" core.

#include <algorithm>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>

#include "tvx/events/tvx_event.h"
#include "utils/convert.h"
#include "workers/tvx_tsplit_core.h"

namespace {

const std::string tsplit_block_method = "TVX_TSplit_Core::process_acqdata()";
const std::string tsplit_psdp_method = "TVX_TSplit_Core::process_psdp()";

// Counts are whole buffered seconds against the seconds needed; for example f 3, target 8 and done
// false give "3/8 blocks".
std::string tsplit_progress(const uint32_t& f, const uint32_t& target, const bool& done)
{
    return Convert::unsigned2str(f) + "/" + Convert::unsigned2str(target) + (done ? " blocks, done" : " blocks");
}

// Drops the first n samples, keeping the time of the new first sample when
// the time entries all lay in the part dropped.
void tsplit_drop_front(TVX_ACQ_Data& data, const size_t& n)
{
    // Time entries are keyed by sample index; when the last one lies at n or beyond, an entry
    // survives the drop and the plain removal is enough.
    if (!data.has_time_entries() || data.timestamps().rbegin()->first >= n) {
        data -= n;
        return;
    }
    // Read before the drop, with the zone bias, because sample n becomes sample 0 and no entry
    // would be left to give its time.
    const Timestamp time = data.timestamp(n);
    const int32_t bias = data.tz_bias();
    data -= n;
    data.set_timestamp(0, time, bias);
}

}  // namespace

// Block numbers compare as unsigned, so a block numbered no higher than the buffered one begins a
// new buffer: with 5 buffered, block 3 restarts and block 6 appends. Returns true when a new
// buffer was begun, and records each block for repeats_buffered.
bool TVX_TSplit_Core::collect(const TVX_ACQ_Data& block)
{
    if (buffer_ && static_cast<uint32_t>(block.block_number()) <= static_cast<uint32_t>(buffer_->block_number()))
        buffer_.reset();
    if (!buffer_) {
        buffer_ = std::make_unique<TVX_ACQ_Data>(block);
        note_collected(block, true);
        return true;
    }
    *buffer_ += block;
    buffer_->set_block_number(block.block_number());
    note_collected(block, false);
    return false;
}

// conf_ is dereferenced; load_conf sets it only after a successful load.
std::unique_ptr<TVX_Event> TVX_TSplit_Core::new_event(const TVX_ACQ_Data& data) const
{
    auto event = std::make_unique<TVX_Event>(data);
    event->confs[name()] = *conf_;
    return event;
}

void TVX_TSplit_Core::add_fresh_diags(TVX_Event& event, const std::string& method)
{
    TVX_Triggers::Channel_Sets channels;
    TVX_Triggers::Channel_Sets conds;
    const Intervals<unsigned> r = triggers_.evaluate(event.acq_data, &channels, &conds, nullptr, nullptr, true);
    add_trigger_diags(event, channels, conds, r, 0.0f, method);
}

// --- block mode -----------------------------------------------------------------

int TVX_TSplit_Core::process_acqdata_block_mode()
{
    const TVX_ACQ_Data* d = data_as<TVX_ACQ_Data>();
    if (!d)
        return 0;
    // Whole seconds divide by the rate.
    if (d->sampling_rate() == 0)
        throw std::invalid_argument("TVX_TSplit_Core::process_acqdata_block_mode(): sampling rate 0");
    // Stops when a configured length in seconds gives no sample count within 32 bits at this rate;
    // durations_fit has already logged it.
    if (!durations_fit(d->sampling_rate(), false, tsplit_block_method))
        return 0;
    if (repeats_buffered(*d)) {
        tvu()->delete_objects("data");
        return 0;
    }
    // A fresh buffer means no pending trigger and restarts the event count.
    if (collect(*d)) {
        event_counter_ = 0;
        block_boundary_ = 0;
    }
    const uint32_t rate = buffer_->sampling_rate();

    // For example rate 1000 and a length of 4 s give 4000 samples: a 9000-sample buffer yields two
    // events of 4000 and keeps 1000, while one of exactly 4000 is emitted whole and the buffer
    // emptied, which ends the loop.
    if (unconditional_) {
        tvu()->delete_objects("data");
        // Blocks need not add up to the length exactly: whatever lies beyond
        // it begins the next event instead of keeping this one from ever
        // being cut.
        const uint64_t length = static_cast<uint64_t>(rate) * block_length_;
        while (buffer_ && buffer_->samples() >= length) {
            if (buffer_->samples() == length) {
                emit(new_event(*buffer_).release());
                buffer_.reset();
            } else {
                emit(new_event(buffer_->slice(0, static_cast<size_t>(length - 1))).release());
                tsplit_drop_front(*buffer_, static_cast<size_t>(length));
            }
        }
        return 0;
    }

    std::set<unsigned> invalid;
    // Triggers are judged on the new block alone, before the unit's data is deleted below.
    const bool triggered = !triggers_.evaluate(*d, nullptr, nullptr, &invalid, nullptr, true).empty();
    if (!invalid.empty())
        message(LM_INFO, tsplit_block_method,
                "Invalid data or missing offset in channel(s) " + join_set(invalid, ", ", 1) + ", ignoring them",
                false);
    tvu()->delete_objects("data");

    // Whole seconds in the buffer; for example 2500 samples at 1000 Hz are 2.
    const uint32_t f = buffer_->samples() / rate;
    // Triggers that never stop must not grow the buffer without end; a
    // configured block longer than the limit still fits.
    if (f > std::max(max_event_length_, block_length_)) {
        dump_buffer(buffer_, tsplit_block_method);
        block_boundary_ = 0;
        return 0;
    }
    // Keeps the last prepend_ whole seconds plus the part second as lead-in; for example f 5 and
    // prepend 2 drop 3000 samples at 1000 Hz.
    const auto trim = [&] {
        if (f > prepend_)
            tsplit_drop_front(*buffer_, static_cast<size_t>(rate) * (f - prepend_));
    };
    // block_boundary_ is the buffered second of the last trigger, 0 when none is pending; the
    // event needs a full block and prepend_ seconds after that trigger, so block length 8, prepend
    // 2 and a trigger at second 7 need 9.
    const uint32_t target = std::max(block_length_, block_boundary_ + prepend_);
    if (triggered) {
        // Logged when a trigger starts and at each new second, not for every block within one
        // second.
        if (block_boundary_ == 0 || block_boundary_ != f) {
            message(LM_INFO, tsplit_block_method, "Triggered", false);
            message(LM_INFO, tsplit_block_method, tsplit_progress(f, target, false), false);
        }
        // A trigger in the first part of a second is pending all the same.
        block_boundary_ = std::max(f, 1u);
        return 0;
    }
    if (block_boundary_ == 0) {
        trim();
        return 0;
    }
    if (f < target) {
        message(LM_INFO, tsplit_block_method, tsplit_progress(f, target, false), false);
        return 0;
    }
    message(LM_INFO, tsplit_block_method, tsplit_progress(f, target, true), false);
    std::unique_ptr<TVX_Event> event = new_event(*buffer_);
    if (!no_diags_)
        add_fresh_diags(*event, tsplit_block_method);
    emit(event.release());
    trim();
    block_boundary_ = 0;
    return 0;
}

// --- PSD-data mode --------------------------------------------------------------

void TVX_TSplit_Core::refuse_psdp(std::unique_ptr<TVX_Event> event, const std::string& text)
{
    // Without dumping, the event is destroyed by the unique_ptr on return.
    message(LM_INFO, tsplit_psdp_method, text, psdp_dump_unused_data_);
    if (psdp_dump_unused_data_)
        (*tvu())["dump"].push_back(event.release());
}

int TVX_TSplit_Core::process_psdp()
{
    const TVX_ACQ_Data* d = data_as<TVX_ACQ_Data>();
    if (!d)
        return 0;
    // Lengths in seconds divide by the rate.
    if (d->sampling_rate() == 0)
        throw std::invalid_argument("TVX_TSplit_Core::process_psdp(): sampling rate 0");
    if (!durations_fit(d->sampling_rate(), false, tsplit_psdp_method))
        return 0;
    if (repeats_buffered(*d)) {
        tvu()->delete_objects("data");
        return 0;
    }
    collect(*d);
    tvu()->delete_objects("data");
    const uint32_t rate = buffer_->sampling_rate();
    const uint32_t n = buffer_->samples();
    if (n < static_cast<uint64_t>(rate) * psdp_block_length_)
        return 0;
    std::unique_ptr<TVX_Event> event = new_event(*buffer_);
    // The whole buffer goes to one event, and the next block starts a new buffer whether this
    // event is emitted or refused.
    buffer_.reset();

    TVX_ACQ_Data& data = event->acq_data;
    TVX_Triggers::Channel_Sets channels;
    TVX_Triggers::Channel_Sets conds;
    std::set<unsigned> invalid;
    std::set<unsigned> drifted;
    const Intervals<unsigned> r = triggers_.evaluate(data, &channels, &conds, &invalid, &drifted, false);
    if (!invalid.empty()) {
        refuse_psdp(std::move(event), "Invalid data or missing offset in channel(s) " + join_set(invalid, ", ", 1) +
                                          ", skipping this block");
        return 0;
    }
    if (!drifted.empty()) {
        refuse_psdp(std::move(event), "Channels " + join_set(drifted, ", ", 1) + " have drifted, skipping them");
        return 0;
    }
    if (!no_diags_)
        add_trigger_diags(*event, channels, conds, r, 0.0f, tsplit_psdp_method);

    // Intervals run from l() to r() exclusive, so t counts triggered samples; for example
    // [100,300) and [500,600) give 300.
    float t = 0.0f;
    for (unsigned k = 0; k < r.size(); ++k)
        t += static_cast<float>(r[k].r() - r[k].l());
    const float samples = static_cast<float>(n);
    // The untriggered share must be at least psdp_min_length_: 10000 samples at 0.8 allow 2000
    // triggered. The negated test also refuses a NaN fraction, and the default of 1 admits only
    // blocks with no trigger.
    if (!(t <= (1.0f - psdp_min_length_) * samples)) {
        const float quiet = (samples - t) / static_cast<float>(rate);
        const float required = samples * psdp_min_length_ / static_cast<float>(rate);
        refuse_psdp(std::move(event), "Length of untriggered data " + Convert::float2str(quiet, 3) +
                                          "s less than required " + Convert::float2str(required, 6) +
                                          "s in PSDP mode");
        return 0;
    }
    // Triggered stretches of each usable analogue channel are overwritten with the channel's
    // value_in_map(0), so only the quiet signal remains; the size check keeps a short channel in
    // bounds.
    for (size_t c = 0; c < data.analogue_count(); ++c) {
        TVX_ACQ_Analogue_Data& ch = data.analogue_channel(c);
        if (!ch.usable(false))
            continue;
        const float v = ch.value_in_map(0);
        for (unsigned k = 0; k < r.size(); ++k)
            for (size_t i = r[k].l(); i < r[k].r() && i < ch.size(); ++i)
                ch[i] = v;
    }
    emit(event.release());
    return 0;
}

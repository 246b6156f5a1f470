/*
 * Cuts a stream of acquired-data blocks into events, in a mode picked by configuration.
 * process_tvu first has begin_unit hand any configuration to load_conf, which clears conf_ and
 * rebuilds it only on success, so the readiness check on conf_ holds processing back after a
 * failed load; branch_for then routes by the class of the unit's data and the mode flags. Data
 * accumulates across units in buffer_, while collected_ records the blocks it holds so that
 * re-sent blocks are dropped instead of restarting it. Events go to the unit's "data" list with a
 * copy of the configuration and optional diagnostic channels, text copies go to "save" and
 * overlong buffers go to "dump".
 */
#include "workers/tvx_tsplit_core.h"

#include <cmath>
#include <exception>
#include <limits>
#include <optional>
#include <stdexcept>
#include <utility>
#include <vector>

#include "tvx/store/tvx_conf_keys.h"
#include "tvx/events/tvx_event.h"
#include "tvx/objects/tvx_text_objects.h"
#include "utils/convert.h"
#include "workers/tvx_core_factory.h"
#include "workers/tvx_tsplit_manual_mode_udp_interface.h"

namespace {

// Method names given as the origin of log messages.
const std::string tsplit_m_load_conf = "TVX_TSplit_Core::load_conf()";
const std::string tsplit_m_process_tvu = "TVX_TSplit_Core::process_tvu()";
const std::string tsplit_m_acqdata = "TVX_TSplit_Core::process_acqdata()";

// For example ("a", "b") gives "a:b", the form in which error texts quote keys.
std::string tsplit_key(const std::string& section, const std::string& key) { return section + ":" + key; }

}  // namespace

const std::string TVX_TSplit_Core::type_name = "tsplit";

// instance_name_ keeps the name for starting the manual-mode listener in load_conf.
TVX_TSplit_Core::TVX_TSplit_Core(const std::string& name, const std::string& program)
    : TVX_Core_Base(name, program), instance_name_(name)
{
}

TVX_TSplit_Core::~TVX_TSplit_Core()
{
    buffer_.reset();
    complement_buffer_.reset();
    conf_.reset();
    // Stops and joins the listener's thread.
    manual_interface_.reset();
}

// --- configuration ------------------------------------------------------------

int TVX_TSplit_Core::load_conf(const TVX_Conf& c)
{
    using namespace conf_keys;
    // Logs as an error and yields load_conf's failure result, -1.
    const auto fail = [this](const std::string& text) {
        message(LM_ERROR, tsplit_m_load_conf, text, true);
        return -1;
    };

    // Cleared first and set again only at the end, so any failure below leaves conf_ empty, which
    // process_tvu's readiness check tests; fields read before a failure keep their new values.
    conf_.reset();
    max_event_length_ = c.getUnsigned(GLOBAL, MAX_EVENT_LENGTH_S, 120u);
    try {
        triggers_.load_conf(c);
    } catch (const std::invalid_argument& e) {
        return fail(std::string(e.what()) + " in conf");
    }
    complement_trigger_ = c.getBool(GLOBAL, COMPLEMENT_TRIGGER, false);
    no_diags_ = c.getBool(GLOBAL, NO_DIAGS, false);
    psdp_mode_ = c.getBool(GLOBAL, PSDP_MODE, false);
    block_mode_ = c.getBool(GLOBAL, BLOCK_MODE, false);
    chop_mode_ = c.getBool(GLOBAL, CHOP_MODE, false);
    manual_mode_ = c.getBool(GLOBAL, MANUAL_MODE, false);
    // Each flag takes its own bit, so the sum is 0 or a single power of two only when at most one
    // mode is set; for example psdp and block give 12 and fail.
    const int modes = psdp_mode_ * 8 + block_mode_ * 4 + chop_mode_ * 2 + manual_mode_;
    if (modes != 0 && modes != 1 && modes != 2 && modes != 4 && modes != 8)
        return fail("Incompatible modes in conf");

    try {
        if (psdp_mode_) {
            // required throws Missing_Value for an absent key, caught after this block.
            psdp_block_length_ = tvx_core::required<unsigned>(c, PSDP, BLOCK_LENGTH_S);
            // Absent or unreadable: the whole stretch (100 % * 0.01 is 1).
            psdp_min_length_ = c.getFloat(PSDP, MIN_LENGTH_PCT, 100.0f) * 0.01f;
            psdp_dump_unused_data_ = c.getBool(PSDP, DUMP_UNUSED_DATA, false);
        } else if (block_mode_) {
            block_length_ = tvx_core::required<unsigned>(c, BLOCK, BLOCK_LENGTH_S);
            // A length of 0 would never complete a block.
            if (block_length_ == 0 || (block_length_ & (block_length_ - 1)) != 0)
                return fail("Value '" + tsplit_key(BLOCK, BLOCK_LENGTH_S) + "' not a power of 2");
            unconditional_ = c.getBool(BLOCK, UNCONDITIONAL, false);
            // Unconditional blocks take no lead-in, and 0 always passes the check below because
            // the length is at least 1.
            prepend_ = unconditional_ ? 0u : tvx_core::required<unsigned>(c, BLOCK, PREPEND_S);
            if (prepend_ >= block_length_)
                return fail("'" + tsplit_key(BLOCK, PREPEND_S) + "' must be smaller than '" +
                            tsplit_key(BLOCK, BLOCK_LENGTH_S) + "' in conf");
        } else if (chop_mode_) {
            // The getter's reading: the check below judges the value, a text
            // beyond the float range (infinity) included.
            chop_block_length_ = tvx_core::required(c, CHOP, BLOCK_LENGTH_S, &TVX_Conf::getFloat);
            // The negated test also rejects NaN.
            if (!(chop_block_length_ > 0.0f))
                return fail("Value '" + tsplit_key(CHOP, BLOCK_LENGTH_S) + "' not positive");
        } else if (manual_mode_) {
            // A reload keeps the running listener: a new one would start off in
            // the middle of an operator's trigger.
            if (!manual_interface_) {
                auto listener = std::make_unique<TVX_TSplit_Manual_Mode_UDP_Interface>(instance_name_, program());
                if (listener->activate(THR_NEW_LWP | THR_JOINABLE, 1) != 0)
                    return fail("Cannot start the manual trigger listener");
                // Stored only after it started, so a failed start leaves no listener and the next
                // load tries again.
                manual_interface_ = std::move(listener);
            }
        } else {
            // Read as the chop length is.
            const float idle = tvx_core::required(c, GLOBAL, MIN_IDLE_TIME_S, &TVX_Conf::getFloat);
            // Beyond 2^32 seconds it fits no sample count at any rate.
            if (!(idle > 0.0f) || !(idle < 4294967296.0f))
                return fail("Invalid value '" + tsplit_key(GLOBAL, MIN_IDLE_TIME_S) + "=" +
                            c.getString(GLOBAL, MIN_IDLE_TIME_S, std::string()) + "' in conf");
            // Set only once the value passed, the negated tests having also rejected NaN.
            min_idle_time_ = idle;
        }
    } catch (const tvx_core::Missing_Value& e) {
        return fail(e.text());
    }

    save_txt_files_ = c.getBool(GLOBAL, SAVE_TXT_FILES, false);
    // The clone is owned by conf_ and copied into events as their record of this configuration.
    conf_.reset(static_cast<TVX_Conf*>(c.clone()));
    return 0;
}

// Truncates toward zero and refuses negative, NaN and counts over 32 bits; for example 2.5 s at
// 1000 Hz gives 2500, while 100000 s at 48000 Hz gives 4.8e9 and no value.
std::optional<uint32_t> TVX_TSplit_Core::duration_samples(const uint32_t& rate, const long double& seconds)
{
    const long double samples = std::trunc(static_cast<long double>(rate) * seconds);
    if (!(samples >= 0.0L && samples <= static_cast<long double>(std::numeric_limits<uint32_t>::max())))
        return std::nullopt;
    return static_cast<uint32_t>(samples);
}

// Checks each length in seconds the current mode uses, or only the minimum idle time when
// idle_only, and logs the first with no sample count at this rate, quoting the conf text or else
// the value with 6 decimals. Needs conf_ to be set.
bool TVX_TSplit_Core::durations_fit(const uint32_t& rate, const bool& idle_only, const std::string& method)
{
    using namespace conf_keys;
    struct Duration {
        const std::string& section;
        const std::string& key;
        long double seconds;
    };
    std::vector<Duration> durations;
    // Trigger mode also takes the blocks under chop mode.
    if (idle_only || !(psdp_mode_ || block_mode_ || manual_mode_))
        durations.push_back({GLOBAL, MIN_IDLE_TIME_S, min_idle_time_});
    if (!idle_only) {
        if (psdp_mode_)
            durations.push_back({PSDP, BLOCK_LENGTH_S, static_cast<long double>(psdp_block_length_)});
        if (block_mode_) {
            durations.push_back({BLOCK, BLOCK_LENGTH_S, static_cast<long double>(block_length_)});
            durations.push_back({BLOCK, PREPEND_S, static_cast<long double>(prepend_)});
        }
        if (!psdp_mode_ && !manual_mode_)
            durations.push_back({GLOBAL, MAX_EVENT_LENGTH_S, static_cast<long double>(max_event_length_)});
    }
    for (const Duration& d : durations) {
        if (duration_samples(rate, d.seconds))
            continue;
        message(LM_ERROR, method,
                "Invalid value '" + tsplit_key(d.section, d.key) + "=" +
                    conf_->getString(d.section, d.key, Convert::float2str(static_cast<float>(d.seconds), 6)) +
                    "' in conf",
                true);
        return false;
    }
    return true;
}

// Answers whether block is already in the buffer; only timed blocks can be recognised, by block
// number and first timestamp together.
bool TVX_TSplit_Core::repeats_buffered(const TVX_ACQ_Data& block)
{
    if (!buffer_) {
        collected_.clear();
        collected_samples_ = 0;
        return false;
    }
    // Blocks wholly dropped from the buffer's front are no longer in it.
    while (!collected_.empty() && collected_samples_ - collected_.front().samples >= buffer_->samples()) {
        collected_samples_ -= collected_.front().samples;
        collected_.pop_front();
    }
    if (!block.has_time_entries())
        return false;
    const Timestamp first = block.timestamp(0);
    for (const Collected_Block& c : collected_)
        if (c.timed && c.number == block.block_number() && c.first == first)
            return true;
    return false;
}

// collected_samples_ sums the records, which repeats_buffered compares with the buffer's length;
// an untimed block gets a zero time that its timed flag keeps from ever matching.
void TVX_TSplit_Core::note_collected(const TVX_ACQ_Data& block, const bool& fresh)
{
    if (fresh) {
        collected_.clear();
        collected_samples_ = 0;
    }
    const bool timed = block.has_time_entries();
    collected_.push_back({block.block_number(), timed, timed ? block.timestamp(0) : Timestamp(0, 0), block.samples()});
    collected_samples_ += block.samples();
}

// --- unit of work -------------------------------------------------------------

TVX_TSplit_Core::Branch TVX_TSplit_Core::branch_for(const std::string& class_name) const
{
    // Acquired data goes by the mode flags, PSD-data first; events go to chop mode or are
    // re-split; any other class is left alone.
    if (class_name == TVX_ACQ_Data::static_class_name()) {
        if (psdp_mode_)
            return Branch::psdp;
        if (block_mode_)
            return Branch::block;
        if (manual_mode_)
            return Branch::manual;
        return Branch::trigger;
    }
    if (class_name == TVX_Event::static_class_name())
        return chop_mode_ ? Branch::chop : Branch::resplit;
    return Branch::none;
}

int TVX_TSplit_Core::process_tvu()
{
    // load_conf's result is not passed on: readiness is judged by conf_, which a failed load
    // leaves empty.
    if (!begin_unit([this](const TVX_Conf& c) { load_conf(c); }, [this] { return conf_ != nullptr; },
                    tsplit_m_process_tvu))
        return 0;
    switch (branch_for(tvu()->data()->class_name())) {
    case Branch::trigger:
        return process_acqdata();
    case Branch::block:
        return process_acqdata_block_mode();
    case Branch::manual:
        return process_acqdata_manual_mode();
    case Branch::psdp:
        return process_psdp();
    case Branch::chop:
        return process_event_chop_mode();
    case Branch::resplit:
        return process_event();
    case Branch::none:
        return 0;
    }
    return 0;
}

void TVX_TSplit_Core::save_txt(const TVX_Event& event)
{
    // One text object of the event's samples, named after the unit's file without its extension,
    // for the unit's "save" list.
    const std::vector<std::string> lines =
        event.acq_data.text_lines(0, false, false, false, false, false, 1, 1.0f);
    auto txt = std::make_unique<TVX_TXT>(lines);
    txt->set_file_name(Convert::strip_extension(tvu()->file_name()));
    (*tvu())["save"].push_back(txt.release());
}

// For example {0, 2} with separator ", " and offset 1 gives "1, 3", turning channel indices into
// the numbers users see.
std::string TVX_TSplit_Core::join_set(const std::set<unsigned>& set, const std::string& separator,
                                      const unsigned& offset)
{
    std::string out;
    for (const unsigned v : set) {
        if (!out.empty())
            out += separator;
        out += Convert::unsigned2str(v + offset);
    }
    return out;
}

Intervals<float> TVX_TSplit_Core::shifted(const Intervals<float>& set, const float& x)
{
    Intervals<float> out(set);
    out -= x;
    return out;
}

// --- trigger mode ---------------------------------------------------------------

std::vector<Intrvl<unsigned>> TVX_TSplit_Core::trigger_gaps(const Intervals<unsigned>& r, const uint32_t& n)
{
    // From the triggered intervals themselves rather than a complement, which
    // would drop an empty lead-in and the zero-length gaps around a
    // single-sample trigger: every triggered stretch has a gap before and
    // after it, so each can be cut.
    std::vector<Intrvl<unsigned>> gaps;
    // For example r = [10,20) and [50,51) with n 100 give [0,10), [20,50) and [51,100).
    if (r.empty())
        return gaps;
    gaps.reserve(r.size() + 1);
    gaps.emplace_back(0u, r[0].l());
    for (unsigned k = 1; k < r.size(); ++k)
        gaps.emplace_back(r[k - 1].r(), r[k].l());
    gaps.emplace_back(r[r.size() - 1].r(), n);
    return gaps;
}

// Moves the buffer into the unit's "dump" list and leaves the pointer empty, so the next block
// starts a new buffer.
void TVX_TSplit_Core::dump_buffer(std::unique_ptr<TVX_ACQ_Data>& block, const std::string& method)
{
    (*tvu())["dump"].push_back(block.release());
    message(LM_INFO, method, "Maximum event length exceeded", true);
}

// The unit owns the event from here; save_txt reads it while the unit still holds it.
void TVX_TSplit_Core::emit(TVX_Event* event)
{
    (*tvu())["data"].push_back(event);
    if (save_txt_files_)
        save_txt(*event);
}

int TVX_TSplit_Core::process_acqdata()
{
    const TVX_ACQ_Data* d = data_as<TVX_ACQ_Data>();
    if (!d)
        return 0;
    // Every length in seconds divides by the rate.
    if (d->sampling_rate() == 0)
        throw std::invalid_argument("TVX_TSplit_Core::process_acqdata(): sampling rate 0");
    if (!durations_fit(d->sampling_rate(), false, tsplit_m_acqdata))
        return 0;
    // A block sent again (the transport re-sends after a lost connection)
    // is no restart: the buffer holds it already.
    if (repeats_buffered(*d)) {
        tvu()->delete_objects("data");
        return 0;
    }
    // A block numbered no higher than the buffered one begins a new buffer, and the event count
    // starts again.
    if (buffer_ && d->block_number() <= buffer_->block_number())
        buffer_.reset();
    if (!buffer_) {
        buffer_ = std::make_unique<TVX_ACQ_Data>(*d);
        event_counter_ = 0;
        note_collected(*d, true);
    } else {
        *buffer_ += *d;
        buffer_->set_block_number(d->block_number());
        note_collected(*d, false);
    }
    tvu()->delete_objects("data");

    const uint32_t rate = buffer_->sampling_rate();
    // m is the minimum idle time in samples; durations_fit has checked it at the block's rate in
    // this mode.
    const uint32_t m = *duration_samples(rate, min_idle_time_);
    TVX_Triggers::Channel_Sets channels;
    TVX_Triggers::Channel_Sets conds;
    std::set<unsigned> invalid;
    std::set<unsigned> drifted;
    // Evaluated over the whole buffer, so the intervals are buffer sample indices.
    const Intervals<unsigned> r = triggers_.evaluate(*buffer_, &channels, &conds, &invalid, &drifted, false);
    if (!invalid.empty())
        message(LM_INFO, tsplit_m_acqdata,
                "Invalid data or missing offset in channel(s) " + join_set(invalid, ", ", 1) + ", ignoring them",
                false);
    // Drifted channels are reported only here, when the buffer is dumped.
    if (buffer_->samples() / rate > max_event_length_) {
        if (!drifted.empty())
            message(LM_INFO, tsplit_m_acqdata,
                    "Channels " + join_set(drifted, ", ", 1) + " have drifted, ignoring them", false);
        dump_buffer(buffer_, tsplit_m_acqdata);
        return 0;
    }

    const uint32_t n = buffer_->samples();
    if (r.empty()) {
        // The last m samples stay as lead-in; for example n 5000 and m 1000 drop samples 0 to
        // 3999, which complement mode first collects as quiet data.
        if (m >= n)
            return 0;
        if (complement_trigger_) {
            const TVX_ACQ_Data quiet = buffer_->slice(0, n - m - 1);
            if (complement_buffer_)
                *complement_buffer_ += quiet;
            else
                complement_buffer_ = std::make_unique<TVX_ACQ_Data>(quiet);
        }
        *buffer_ -= n - m;
        // A stream that never triggers would grow the complement without end.
        if (complement_buffer_ && complement_buffer_->samples() / rate > max_event_length_)
            dump_buffer(complement_buffer_, tsplit_m_acqdata);
        return 0;
    }

    // A trigger ends the quiet stretch, which goes out as its own event before any triggered one.
    if (complement_trigger_ && complement_buffer_) {
        auto event = std::make_unique<TVX_Event>(*complement_buffer_);
        event->confs[name()] = *conf_;
        complement_buffer_.reset();
        emit(event.release());
    }
    const std::vector<Intrvl<unsigned>> gaps = trigger_gaps(r, n);
    size_t k = 1;
    // An event ends at the first gap after a trigger that is at least m samples long; gaps[0] is
    // the lead-in and is skipped, and if no gap qualifies more data is awaited.
    while (k < gaps.size() && gaps[k].length() < m)
        ++k;
    if (k == gaps.size())
        return 0;
    // For example m 100, n 1000 and a trigger [300,400): k is 1, start 200 and end 500, so samples
    // 200 to 500 form the event; start and end clamp to the buffer.
    const uint32_t start = m < gaps[0].r() ? gaps[0].r() - m : 0u;
    const uint32_t end = gaps[k].l() + m < n ? gaps[k].l() + m : n - 1;
    // Complement mode emits only the quiet stretches, never the triggered pieces.
    if (!complement_trigger_) {
        TVX_ACQ_Data piece = buffer_->slice(start, end);
        // Pieces are numbered 0, 1, ... from the last fresh buffer.
        piece.set_block_number(static_cast<int32_t>(event_counter_++));
        auto event = std::make_unique<TVX_Event>(piece);
        event->confs[name()] = *conf_;
        if (!no_diags_)
            add_trigger_diags(*event, channels, conds, r, static_cast<float>(start), tsplit_m_acqdata);
        emit(event.release());
    }
    // A quiet gap of exactly m would keep the event's last triggered sample
    // as the buffer's first, and the next block would cut it again as an
    // event of its own: that sample goes with the event it belongs to.
    if (m <= gaps[k].r())
        *buffer_ -= gaps[k].r() - m == gaps[k].l() && m != 0 ? gaps[k].l() + 1 : gaps[k].r() - m;
    return 0;
}

// Builds a diagnostic block with the event's rate, length and timestamps: per threshold a copy of
// its analogue channel and a digital trg channel of its triggered intervals, per condition a
// digital cond channel, and a final "tsplit" channel of the combined result, all shifted by shift.
// It replaces any diagnostics the event held under this core's name.
void TVX_TSplit_Core::add_trigger_diags(TVX_Event& event, const TVX_Triggers::Channel_Sets& channels,
                                        const TVX_Triggers::Channel_Sets& conds,
                                        const Intervals<unsigned>& result, const float& shift,
                                        const std::string& method)
{
    const TVX_ACQ_Data& data = event.acq_data;
    TVX_ACQ_Data block(data.sampling_rate(), 0, 0, data.samples(), TVX_ACQ_Data::no_block_number);
    block.set_timestamps(data.timestamps());
    const auto pulses = [&](TVX_ACQ_Digital_Data& ch, const Intervals<unsigned>& set) {
        ch.set_intervals(set);
        ch.set_intervals(shifted(ch.intervals(), shift));
    };
    const auto thresholds = [&](const std::map<unsigned, float>& map, const std::string& section,
                                const std::string& sign) {
        for (const auto& [c, t] : map) {
            const std::string number = Convert::unsigned2str(c + 1u);
            if (c >= data.analogue_count()) {
                // The threshold is left out; the event is cut all the same.
                message(LM_ERROR, method,
                        "Channel " + number + " (specified in " + section + " section in conf) not present in data",
                        true);
                continue;
            }
            const size_t a = block.add_analogue_channels(1);
            block.analogue_channel(a) = data.analogue_channel(c);
            TVX_ACQ_Digital_Data& trg = block.digital_channel(block.add_digital_channels(1));
            const auto it = channels.find(c);
            if (it != channels.end())
                pulses(trg, it->second);
            // For example channel index 2 above threshold t reads "trg3(>" then t, "V) <- " and
            // the analogue label.
            trg.set_description("trg" + number + "(" + sign + Convert::float2str(t, 6) + "V) <- " +
                                data.analogue_channel(c).label());
            trg.set_name("trg" + number);
        }
    };
    thresholds(triggers_.above(), conf_keys::TRIGGER_ABOVE_V, ">");
    thresholds(triggers_.below(), conf_keys::TRIGGER_BELOW_V, "<");
    std::string names;
    for (const auto& [q, list] : triggers_.conditions()) {
        const std::string cond_name = "cond" + Convert::unsigned2str(q);
        TVX_ACQ_Digital_Data& ch = block.digital_channel(block.add_digital_channels(1));
        const auto it = conds.find(q);
        if (it != conds.end())
            pulses(ch, it->second);
        std::string sources;
        for (const unsigned c : list)
            sources += (sources.empty() ? "" : " trg") + Convert::unsigned2str(c + 1u);
        ch.set_description(cond_name + " <- trg" + sources);
        ch.set_name(cond_name);
        names += (names.empty() ? "" : " ") + cond_name;
    }
    TVX_ACQ_Digital_Data& all = block.digital_channel(block.add_digital_channels(1));
    pulses(all, result);
    all.set_description("tsplit <- " + names);
    all.set_name("tsplit");
    event.diag_data[name()] = std::move(block);
}

// Registers the core under the name "tsplit".
TVX_REGISTER_CORE("tsplit", TVX_TSplit_Core)

/*
 * Holds one block of acquired data: its sampling rate, its length in samples (samples_), a block
 * number, a map from sample index to timestamp and time-zone bias, a temp_and_volt_ record, and
 * its analogue and digital channels. Joining (+=, append), cutting (-=), slicing and downsampling
 * keep the time map and the digital channels' lengths in step with samples_, shifting or scaling
 * the map's keys by the same amount as the samples. Lookups find channels by name, and measuring
 * code reads channel samples directly through friendship. marshal and demarshal write and read the
 * header, the channels and then the times with their biases, in one fixed order.
 */
#include "tvx/signals/tvx_acq_data.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>

#include "tvx/signals/tvx_acq_intervals.h"
#include "tvx/signals/tvx_interpolating_vector.h"
#include "tvx/objects/tvx_marshal_demarshal.h"
#include "tvx/objects/tvx_object_factory.h"
#include "utils/convert.h"
#include "utils/vectorutils.h"

namespace {

// Texts of the exceptions thrown below, each naming the member that throws.
const char* const timestamp_text = "Timestamp TVX_ACQ_Data::timestamp(const size_t&)";
const char* const acq_join_text = "TVX_ACQ_Data& TVX_ACQ_Data::operator+= (const TVX_ACQ_Data&)";
const char* const acq_cut_text = "TVX_ACQ_Data& TVX_ACQ_Data::operator-= (const size_t&)";
const char* const acq_slice_text = "TVX_ACQ_Data TVX_ACQ_Data::slice(const size_t&, const size_t&)";
const char* const downsample_text = "TVX_ACQ_Data TVX_ACQ_Data::downsample(const unsigned&)";
const char* const text_lines_text =
    "std::vector<std::string> TVX_ACQ_Data::text_lines(const unsigned&, const bool&, const bool&, "
    "const bool&, const bool&, const bool&, const unsigned&, const float&) const";

// The first channel, in index order, named `name` or, with `regex`, whose
// name matches it.
template <typename Channel>
const Channel* first_named(const std::vector<Channel>& channels, const std::string& name, const bool& regex)
{
    for (const Channel& ch : channels)
        if (regex ? Convert::match(ch.name(), name) : ch.name() == name)
            return &ch;
    // No match: the lookups below either throw or answer false.
    return nullptr;
}

// Whether some whole sample position in [first, last] lies in the set (ends
// included).  The groups of a table come in ascending order, so `cursor`
// skips the intervals already passed.
bool group_hits(const Intervals<float>& set, unsigned& cursor, const size_t& first, const size_t& last)
{
    const double g = static_cast<double>(first);
    const double e = static_cast<double>(last);
    // Skips intervals that end before the group; the cursor is kept between calls, so a later
    // group never looks at them again, while an interval reaching into the next group stays under
    // the cursor.
    while (cursor < set.size() && set[cursor].r() < g)
        ++cursor;
    for (unsigned k = cursor; k < set.size(); ++k) {
        const Intrvl<float> i = set[k];
        // Intervals ascend, so once one starts after the group's last position, every later one
        // does too.
        if (i.l() > e)
            break;
        // Clips the interval to whole positions inside the group: for group 0…3 and interval [2.5,
        // 3.5], lo = max(0, 3) = 3 and hi = min(3, 3) = 3, a hit; [2.3, 2.8] gives lo 3 above hi 2
        // and holds no whole position.
        const double lo = std::max(g, std::ceil(static_cast<double>(i.l())));
        const double hi = std::min(e, std::floor(static_cast<double>(i.r())));
        if (lo <= hi)
            return true;
    }
    return false;
}

}  // namespace

// Sample 0 gets the object's own timestamp_ with the negated Timestamp::tzbias(), so a fresh block
// has a time for timestamp() and a bias for tz_bias().
TVX_ACQ_Data::TVX_ACQ_Data() { timestamps_[0] = {timestamp_, -Timestamp::tzbias()}; }

// Every analogue channel holds `samples` zeros and every digital channel is `samples` long with
// factor 1.0f.
TVX_ACQ_Data::TVX_ACQ_Data(const uint32_t& sampling_rate, const size_t& analogue_channels,
                           const size_t& digital_channels, const uint32_t& samples,
                           const int32_t& block_number)
    : sampling_rate_(sampling_rate),
      samples_(samples),
      block_number_(block_number),
      analogue_(analogue_channels, TVX_ACQ_Analogue_Data(samples)),
      digital_(digital_channels, TVX_ACQ_Digital_Data(samples, 1.0f))
{
    timestamps_[0] = {timestamp_, -Timestamp::tzbias()};
}

// Copies everything but the channels, which stay empty; slice_in fills them afterwards.
TVX_ACQ_Data::TVX_ACQ_Data(const TVX_ACQ_Data& other, Without_Channels)
    : TVX_Object_Class(other),
      sampling_rate_(other.sampling_rate_),
      samples_(other.samples_),
      block_number_(other.block_number_),
      timestamps_(other.timestamps_),
      temp_and_volt_(other.temp_and_volt_)
{
}

// --- time ------------------------------------------------------------------

int32_t TVX_ACQ_Data::tz_bias() const
{
    // The bias of the entry with the lowest sample index; no_tz_bias for a block without times.
    return timestamps_.empty() ? no_tz_bias : timestamps_.begin()->second.second;
}

// Without `nearest`, the time is extrapolated from the first entry at the block's rate: with that
// entry at sample 100 and 512 Hz, sample 612 is 1.0 s later. With `nearest`, the stored time of
// the closest entry comes back unchanged, with no extrapolation.
Timestamp TVX_ACQ_Data::timestamp(const size_t& i, const bool& nearest) const
{
    if (timestamps_.empty())
        throw std::out_of_range(timestamp_text);
    if (!nearest) {
        const auto& [k, entry] = *timestamps_.begin();
        if (i == k)
            return entry.first;
        // Without a rate no distance in samples has a duration.
        if (sampling_rate_ == 0)
            throw std::out_of_range(timestamp_text);
        // Distance taken in the order that keeps the unsigned subtraction from wrapping.
        const size_t distance = i > k ? i - k : k - i;
        const Timestamp delta(static_cast<double>(distance) * 1.0 / sampling_rate_);
        return i > k ? entry.first + delta : entry.first - delta;
    }
    auto best = timestamps_.end();
    size_t best_distance = 0;
    for (auto it = timestamps_.begin(); it != timestamps_.end(); ++it) {
        if (it->first == i)
            return it->second.first;
        const size_t distance = it->first > i ? it->first - i : i - it->first;
        // Strict comparison: of two entries equally far away, the one with the lower index is
        // kept.
        if (best == timestamps_.end() || distance < best_distance) {
            best = it;
            best_distance = distance;
        } else if (it->first > i) {
            break;  // only farther entries follow
        }
    }
    // The map is not empty here, so some entry has been taken as best.
    return best->second.first;
}

std::string TVX_ACQ_Data::time_file_name() const
{
    // Uses the extrapolated time of sample 0, which throws std::out_of_range when the first entry
    // is not at sample 0 and the rate is 0.
    return timestamp(0, false).to_string("-", true) + "." + class_name();
}

std::string TVX_ACQ_Data::file_name() const
{
    if (!timestamps_.empty())
        return time_file_name();
    // The root's default, from the header's own timestamp: the overridden
    // timestamp() has none to give.
    if (!name().empty())
        return TVX_Object::file_name();
    return timestamp_.to_string("-", true) + "." + class_name();
}

// --- channels --------------------------------------------------------------

TVX_ACQ_Analogue_Data& TVX_ACQ_Data::a(const std::string& name, const bool& regex)
{
    // Delegates to the const lookup, so the search and its exception are written once.
    return const_cast<TVX_ACQ_Analogue_Data&>(std::as_const(*this).a(name, regex));
}

const TVX_ACQ_Analogue_Data& TVX_ACQ_Data::a(const std::string& name, const bool& regex) const
{
    if (const TVX_ACQ_Analogue_Data* ch = first_named(analogue_, name, regex))
        return *ch;
    throw std::out_of_range("TVX_ACQ_Analogue_Data TVX_ACQ_Data::a(const std::string&) const");
}

TVX_ACQ_Digital_Data& TVX_ACQ_Data::d(const std::string& name, const bool& regex)
{
    return const_cast<TVX_ACQ_Digital_Data&>(std::as_const(*this).d(name, regex));
}

const TVX_ACQ_Digital_Data& TVX_ACQ_Data::d(const std::string& name, const bool& regex) const
{
    if (const TVX_ACQ_Digital_Data* ch = first_named(digital_, name, regex))
        return *ch;
    throw std::out_of_range("TVX_ACQ_Digital_Data TVX_ACQ_Data::d(const std::string&) const");
}

bool TVX_ACQ_Data::has_digital(const std::string& name, const bool& regex) const
{
    return first_named(digital_, name, regex) != nullptr;
}

void TVX_ACQ_Data::remove_digital(const std::string& pattern)
{
    // Always matches with Convert::match, and removes every channel that matches, not only the
    // first.
    std::erase_if(digital_,
                  [&](const TVX_ACQ_Digital_Data& ch) { return Convert::match(ch.name(), pattern); });
}

// Returns the index of the first new channel: with 3 channels and n = 2 it returns 3 and channels
// 3 and 4 are new, each holding samples_ zeros.
size_t TVX_ACQ_Data::add_analogue_channels(const size_t& n)
{
    const size_t old = analogue_.size();
    analogue_.resize(old + n, TVX_ACQ_Analogue_Data(samples_));
    return old;
}

size_t TVX_ACQ_Data::add_digital_channels(const size_t& n)
{
    const size_t old = digital_.size();
    digital_.resize(old + n, TVX_ACQ_Digital_Data(samples_, 1.0f));
    return old;
}

bool TVX_ACQ_Data::compatible(const TVX_ACQ_Data& other, const bool& check_digital) const
{
    // append() leaves out the digital count, since it pairs digital channels by description rather
    // than by index.
    return sampling_rate_ == other.sampling_rate_ && analogue_.size() == other.analogue_.size() &&
           (!check_digital || digital_.size() == other.digital_.size());
}

// --- joining and cutting ---------------------------------------------------

void TVX_ACQ_Data::fit_digital_channels()
{
    // Only lengthens a channel: one already longer than the block keeps its size.
    for (TVX_ACQ_Digital_Data& ch : digital_)
        if (ch.size_ < samples_)
            ch.size_ = samples_;
}

TVX_ACQ_Data& TVX_ACQ_Data::operator+=(const TVX_ACQ_Data& other)
{
    // Digital channels pair by index here, so their counts must agree.
    if (!compatible(other, true))
        throw std::invalid_argument(acq_join_text);
    // Joining a block to itself goes through a copy, so the loops never read channels that are
    // growing.
    if (&other == this) {
        const TVX_ACQ_Data copy(other);
        return *this += copy;
    }
    // A channel left short by an older join would take the other block's
    // pulses at the wrong positions.
    fit_digital_channels();
    // A channel empty in either block is not extended; a filled channel whose counterpart is empty
    // keeps its old length.
    for (size_t i = 0; i < analogue_.size(); ++i)
        if (!analogue_[i].empty() && !other.analogue_[i].empty())
            analogue_[i] += other.analogue_[i];
    for (size_t i = 0; i < digital_.size(); ++i)
        digital_[i] += other.digital_[i];
    // The record of the later block replaces this one's.
    temp_and_volt_ = other.temp_and_volt_;
    // The other block's times move by this block's old length: with 1000 samples here, its entry
    // at 0 lands at 1000. samples_ must grow only after this loop.
    for (const auto& [k, entry] : other.timestamps_)
        timestamps_[k + samples_] = entry;
    samples_ += other.samples_;
    fit_digital_channels();
    return *this;
}

// With 1000 samples here and gap 24, the other block's sample 0 lands at 1024 and the block
// becomes 1024 plus its length.
void TVX_ACQ_Data::append(const TVX_ACQ_Data& other, const uint32_t& gap)
{
    if (!compatible(other, false))
        throw std::invalid_argument(acq_join_text);
    if (&other == this) {
        const TVX_ACQ_Data copy(other);
        append(copy, gap);
        return;
    }
    fit_digital_channels();
    const uint32_t old = samples_;
    const uint32_t start = old + gap;
    for (size_t i = 0; i < analogue_.size(); ++i)
        if (!analogue_[i].empty() && !other.analogue_[i].empty())
            analogue_[i].append(other.analogue_[i], gap);

    // Digital channels pair by description: of this block's channels the
    // last with a description counts, of the other's the first.
    std::map<std::string, size_t> mine;
    // Later channels with the same description overwrite earlier ones, so the last one counts.
    for (size_t j = 0; j < digital_.size(); ++j)
        mine[digital_[j].description()] = j;
    std::map<std::string, size_t> known, fresh;
    for (size_t j = 0; j < other.digital_.size(); ++j) {
        const std::string& description = other.digital_[j].description();
        (mine.count(description) ? known : fresh).emplace(description, j);
    }
    for (const auto& [description, j] : known)
        digital_[mine[description]].append(other.digital_[j], gap);
    // New channels follow the existing ones in the order of their descriptions, not in their order
    // in the other block.
    size_t index = add_digital_channels(fresh.size());
    for (const auto& [description, j] : fresh) {
        TVX_ACQ_Digital_Data ch(other.digital_[j]);
        // A new channel spans the whole joined block; its intervals are rebuilt from the other's
        // with `start` passed as the shift.
        ch.size_ = start + other.samples_;
        ch.intervals_ = Intervals<float>();
        tvx_acq::add_shifted(ch.intervals_, other.digital_[j].intervals_, static_cast<float>(start));
        digital_[index++] = ch;
    }

    // As with +=, the later block's record replaces this one's and its times move, here by old
    // length plus gap.
    temp_and_volt_ = other.temp_and_volt_;
    for (const auto& [k, entry] : other.timestamps_)
        timestamps_[k + start] = entry;
    samples_ = start + other.samples_;
    // The channels the other block lacks, and the new ones, cover the whole
    // block, so that later cuts find every channel as long as the block.
    fit_digital_channels();
}

// Every check comes before any change, so a cut that would fail leaves the block untouched; the
// texts name the channel operators that would have thrown.
void TVX_ACQ_Data::check_cut(const size_t& n) const
{
    for (const TVX_ACQ_Analogue_Data& ch : analogue_)
        if (!ch.empty() && n > ch.size())
            throw std::out_of_range(
                "TVX_ACQ_Analogue_Data& TVX_ACQ_Analogue_Data::operator-= (const size_t&)");
    for (const TVX_ACQ_Digital_Data& ch : digital_)
        if (n > ch.size())
            throw std::out_of_range("TVX_ACQ_Digital_Data& TVX_ACQ_Digital_Data::operator-= (const size_t&)");
    if (n > samples_)
        throw std::out_of_range(acq_cut_text);
}

TVX_ACQ_Data& TVX_ACQ_Data::operator-=(const size_t& n)
{
    check_cut(n);
    for (TVX_ACQ_Analogue_Data& ch : analogue_)
        if (!ch.empty())
            ch -= n;
    for (TVX_ACQ_Digital_Data& ch : digital_)
        ch -= n;
    Time_Map moved;
    // Times before sample n are dropped and the rest move down by n: with n = 512, an entry at 600
    // becomes 88. If every entry lies before n the map ends empty and timestamp() then throws.
    for (auto it = timestamps_.lower_bound(static_cast<unsigned int>(n)); it != timestamps_.end(); ++it)
        moved.emplace_hint(moved.end(), it->first - static_cast<unsigned int>(n), it->second);
    timestamps_.swap(moved);
    samples_ -= static_cast<uint32_t>(n);
    return *this;
}

// Indices out of range are skipped; an index given twice copies that channel twice, and the output
// keeps the order of the lists.
TVX_ACQ_Data TVX_ACQ_Data::select_channels(const std::vector<unsigned>& analogue,
                                           const std::vector<unsigned>& digital) const
{
    // Built without channels, so that the copies are the only pass over the
    // samples.
    TVX_ACQ_Data out(sampling_rate_, 0, 0, samples_, block_number_);
    out.timestamps_ = timestamps_;
    out.temp_and_volt_ = temp_and_volt_;
    out.analogue_.reserve(std::min(analogue.size(), analogue_.size()));
    for (const unsigned& p : analogue)
        if (p < analogue_.size())
            out.analogue_.push_back(analogue_[p]);
    out.digital_.reserve(std::min(digital.size(), digital_.size()));
    for (const unsigned& p : digital)
        if (p < digital_.size())
            out.digital_.push_back(digital_[p]);
    return out;
}

TVX_ACQ_Data TVX_ACQ_Data::slice(const size_t& first, const size_t& last) const
{
    return slice_in(first, last, nullptr);
}

// With out being this block, its buffers are not reused, since swapping them out would empty the
// channels being sliced.
void TVX_ACQ_Data::slice_into(const size_t& first, const size_t& last, TVX_ACQ_Data& out) const
{
    // Sliced into itself, the block still reads the samples it would give.
    out = slice_in(first, last, &out == this ? nullptr : &out.analogue_);
}

TVX_ACQ_Data TVX_ACQ_Data::slice_in(const size_t& first, const size_t& last,
                                    std::vector<TVX_ACQ_Analogue_Data>* memory) const
{
    // All ranges are checked before any work; empty analogue channels are exempt, digital ones are
    // not.
    for (const TVX_ACQ_Analogue_Data& ch : analogue_)
        if (!ch.empty() && (first > last || last >= ch.size()))
            throw std::out_of_range(
                "TVX_ACQ_Analogue_Data TVX_ACQ_Analogue_Data::slice(const size_t&, const size_t&)");
    for (const TVX_ACQ_Digital_Data& ch : digital_)
        if (first > last || last >= ch.size())
            throw std::out_of_range(
                "TVX_ACQ_Digital_Data TVX_ACQ_Digital_Data::slice(const size_t&, const size_t&)");
    if (first > last || last >= samples_)
        throw std::out_of_range(acq_slice_text);
    // Taken up front, for the case that no stored time falls inside the slice.
    const Timestamp t = timestamp(first, false);

    TVX_ACQ_Data out(*this, Without_Channels{});
    out.analogue_.reserve(analogue_.size());
    for (size_t i = 0; i < analogue_.size(); ++i) {
        std::vector<ACE_CDR::Float> samples;
        // Borrows the sample buffer of out's i-th channel; those samples are gone, so its
        // statistics are marked stale.
        if (memory && i < memory->size()) {
            samples.swap((*memory)[i].samples_);
            (*memory)[i].stats_valid_ = false;
        }
        // Not one conditional expression: its result would be a const
        // channel, copied into the block instead of moved.
        const TVX_ACQ_Analogue_Data& ch = analogue_[i];
        if (ch.empty())
            out.analogue_.push_back(ch);
        else
            out.analogue_.push_back(ch.slice_in(first, last, std::move(samples)));
    }
    out.digital_.reserve(digital_.size());
    for (const TVX_ACQ_Digital_Data& ch : digital_)
        out.digital_.push_back(ch.slice(first, last));
    out.samples_ = static_cast<uint32_t>(last - first + 1);

    out.timestamps_.clear();
    const unsigned int f = static_cast<unsigned int>(first);
    const unsigned int l = static_cast<unsigned int>(last);
    // Entries within first…last move down by first.
    for (auto it = timestamps_.lower_bound(f); it != timestamps_.end() && it->first <= l; ++it)
        out.timestamps_.emplace_hint(out.timestamps_.end(), it->first - f, it->second);
    // No stored time inside the slice: sample 0 gets the extrapolated time of `first` and this
    // block's bias.
    if (out.timestamps_.empty())
        out.timestamps_[0] = {t, tz_bias()};
    return out;
}

// With 1000 samples at 512 Hz and n = 4, the result holds 250 samples at 128 Hz. Both divisions
// truncate: 500 Hz with n = 3 gives 166 Hz, and the last samples_ % n samples are left out.
TVX_ACQ_Data TVX_ACQ_Data::downsample(const unsigned& n) const
{
    // A factor above the rate would leave a block of 0 Hz, whose samples
    // have no times.
    if (n == 0 || n > samples_ || n > sampling_rate_)
        throw std::invalid_argument(downsample_text);
    const uint32_t count = samples_ / n;
    TVX_ACQ_Data out(sampling_rate_ / n, 0, 0, count, block_number_);

    out.analogue_.reserve(analogue_.size());
    for (const TVX_ACQ_Analogue_Data& src : analogue_) {
        // A new channel with the source's names and factor; a disabled or empty source gives a
        // channel without samples.
        TVX_ACQ_Analogue_Data ch;
        ch.factor_ = src.factor_;
        ch.label_ = src.label_;
        ch.channel_name_ = src.channel_name_;
        if (src.disabled_) {
            ch.disabled_ = true;
        } else if (!src.empty()) {
            // A channel shorter than count * n fails before any averaging.
            if (src.size() < static_cast<size_t>(count) * n)
                (void)src[static_cast<size_t>(count) * n - 1];  // the subscript check throws
            ch.samples_.resize(count);
            const float* s = src.samples_.data();
            // Each output sample is the mean of n consecutive inputs.
            for (uint32_t k = 0; k < count; ++k, s += n) {
                float sum = 0.0f;
                for (unsigned j = 0; j < n; ++j)
                    sum += s[j];
                ch.samples_[k] = sum / static_cast<float>(n);
            }
        }
        // Keys divide by n; where two meet, the higher source index wins, as the map is read in
        // ascending order: with n = 4, offsets at 5 and 7 both land at 1 with the value from 7.
        for (const auto& [index, value] : src.offsets_)
            ch.offsets_[index / n] = value;
        for (unsigned k = 0; k < src.invalid_.size(); ++k) {
            const Intrvl<unsigned int> i = src.invalid_[k];
            // Ends divide with truncation: [5, 9] with n = 4 becomes [1, 2].
            ch.invalid_.insert(Intrvl<unsigned int>(i.l() / n, i.r() / n));
        }
        out.analogue_.push_back(std::move(ch));
    }

    out.digital_.reserve(digital_.size());
    const float nf = static_cast<float>(n);
    for (const TVX_ACQ_Digital_Data& src : digital_) {
        // Names, description and factor go along: lookups by name must still
        // find the channel.
        TVX_ACQ_Digital_Data ch(count, src.factor_);
        ch.channel_name_ = src.channel_name_;
        ch.description_ = src.description_;
        for (unsigned k = 0; k < src.intervals_.size(); ++k) {
            const Intrvl<float> i = src.intervals_[k];
            // Scaled pulses are widened to at least one sample so that short ones still show: [8,
            // 9] with n = 4 becomes [2, 2.25], widened around 2.125 to [1.625, 2.625].
            ch.intervals_.insert(widen_interval(Intrvl<float>(i.l() / nf, i.r() / nf), 1.0f));
        }
        out.digital_.push_back(std::move(ch));
    }

    // Only the source's times: an entry for "now" would pass for the time
    // of sample 0.
    out.timestamps_.clear();
    // Keys divide by n as with the offsets; a source without times gives a block without times,
    // whose timestamp() throws.
    for (const auto& [k, entry] : timestamps_)
        out.timestamps_[k / n] = entry;
    return out;
}

// --- measuring and tables --------------------------------------------------

std::vector<float> TVX_ACQ_Data::window_levels(const std::set<unsigned int>& channels,
                                               const Intrvl<float>& window1, const Intrvl<float>& window2,
                                               const std::vector<float>& factors,
                                               std::pair<float, float>& ranges,
                                               const std::map<unsigned int, unsigned int>* weights,
                                               TVX_Interpolating_Vector* baseline) const
{
    // The divisor of every level is this count of usable channels in `channels`, also when the
    // terms come from `weights`.
    unsigned usable_count = 0;
    for (const unsigned int c : channels)
        if (analogue_.at(c).usable(true))
            ++usable_count;
    ranges = {0.0f, 0.0f};
    // Without a usable channel both levels and both ranges are 0.
    if (usable_count == 0)
        return {0.0f, 0.0f};

    // The contributing channels with their scale (factor, or weight times
    // factor), in ascending channel order.
    struct Term {
        const std::vector<float>* samples;
        float scale;
        float offset;
        bool weighted;
    };
    std::vector<Term> terms;
    // Unusable channels add no term; each term subtracts the offset in force at sample 0.
    auto add_term = [&](const unsigned int c, const float& weight, const bool& weighted) {
        const TVX_ACQ_Analogue_Data& ch = analogue_.at(c);
        if (ch.usable(true))
            terms.push_back({&ch.samples_, weight * factors.at(c), ch.value_in_map(0), weighted});
    };
    if (weights) {
        for (const auto& [c, w] : *weights)
            add_term(c, static_cast<float>(w), true);
    } else {
        for (const unsigned int c : channels)
            add_term(c, 1.0f, false);
    }

    std::vector<float> levels;
    float window_ranges[2] = {0.0f, 0.0f};
    const Intrvl<float>* windows[2] = {&window1, &window2};
    for (int w = 0; w < 2; ++w) {
        float hi = -std::numeric_limits<float>::max();
        float lo = std::numeric_limits<float>::max();
        float total = 0.0f;
        unsigned count = 0;
        // Positions run from the truncated left end up to, but not including, the right end:
        // [10.7, 13] covers 10, 11 and 12.
        for (int64_t p = static_cast<int64_t>(windows[w]->l()); static_cast<float>(p) < windows[w]->r(); ++p) {
            // Weights naming only unusable channels leave no terms; the window then gets level 0.
            if (terms.empty())
                break;
            float sum = 0.0f;
            for (const Term& t : terms) {
                // A negative position wraps far beyond every channel.
                const float s = t.samples->at(static_cast<size_t>(p));
                // Example: two usable channels with factors 2 and 1, offsets 0.5 and 0, and
                // samples 1.5 and 3 give sum 2·1.0 + 3 = 5, level 2.5. Weighted terms are also
                // multiplied by 0.01.
                sum += t.weighted ? t.scale * (s - t.offset) * 0.01f : t.scale * (s - t.offset);
            }
            float level = sum / static_cast<float>(usable_count);
            if (baseline)
                level -= baseline->y(static_cast<float>(p));
            hi = std::max(hi, level);
            lo = std::min(lo, level);
            total += level;
            ++count;
        }
        // A window covering no position gives level 0 and range 0.
        if (count > 0) {
            levels.push_back(total / static_cast<float>(count));
            window_ranges[w] = hi - lo;
        } else {
            levels.push_back(0.0f);
        }
    }
    ranges = {window_ranges[0], window_ranges[1]};
    return levels;
}

std::vector<std::string> TVX_ACQ_Data::text_lines(const unsigned& axles, const bool& show_empty,
                                                  const bool& show_axles, const bool& raw,
                                                  const bool& show_digital, const bool& header,
                                                  const unsigned& step, const float& time_scale) const
{
    // A step of 0 would never advance the groups.
    if (step == 0)
        throw std::invalid_argument(text_lines_text);

    // A missing axle channel keeps an empty set, so its column always shows 0.
    std::vector<Intervals<float>> axle_sets(axles);
    for (unsigned i = 1; i <= axles; ++i) {
        const std::string name = "axle" + Convert::unsigned2str(i);
        if (has_digital(name, true))
            axle_sets[i - 1] = widen_intervals(d(name, true).intervals_, 1.0f);
    }
    std::vector<Intervals<float>> digital_sets;
    digital_sets.reserve(digital_.size());
    for (const TVX_ACQ_Digital_Data& ch : digital_)
        digital_sets.push_back(widen_intervals(ch.intervals_, 1.0f));

    std::vector<std::string> lines;
    if (header) {
        std::string line = "t";
        auto column = [&line](const char* kind, const size_t& i, const std::string& name) {
            line += kind;
            line += Convert::unsigned2str(static_cast<unsigned>(i + 1), 2);
            line += ':';
            line += name;
        };
        for (size_t i = 0; i < analogue_.size(); ++i)
            if (!analogue_[i].empty() || show_empty)
                column("\tA", i, analogue_[i].name());
        if (show_digital)
            for (size_t i = 0; i < digital_.size(); ++i)
                column("\tD", i, digital_[i].name());
        lines.push_back(line);
    }

    std::vector<unsigned> digital_cursors(digital_sets.size(), 0);
    std::vector<unsigned> axle_cursors(axle_sets.size(), 0);
    lines.reserve(lines.size() + samples_ / step + 1);
    // One line per group of `step` samples, timed at the group's first sample: g = 1024 at 512 Hz
    // with time_scale 1000 gives 2000.
    for (size_t g = 0; g < samples_; g += step) {
        // The last group may be short: it averages the samples there are.
        const size_t end = std::min<size_t>(g + step, samples_);
        std::string line =
            Convert::float2str(static_cast<float>(g * 1.0 / sampling_rate_ * time_scale), 6);
        for (const TVX_ACQ_Analogue_Data& ch : analogue_) {
            if (ch.empty()) {
                if (show_empty)
                    line += "\t";  // a column without a value keeps the header's order
                continue;
            }
            // A channel shorter than the group's end fails through the subscript check.
            if (ch.size() < end)
                (void)ch[end - 1];  // the subscript check throws
            float sum = 0.0f;
            for (size_t k = g; k < end; ++k)
                sum += ch.samples_[k];
            float mean = sum / static_cast<float>(end - g);
            // Unless raw, the offset in force at sample 0 is subtracted from the mean.
            if (!raw && ch.has_offsets())
                mean -= ch.value_in_map(0);
            line += '\t';
            line += Convert::float2str(mean, 6);
        }
        if (show_digital)
            for (size_t i = 0; i < digital_sets.size(); ++i)
                line += group_hits(digital_sets[i], digital_cursors[i], g, end - 1) ? "\t1" : "\t0";
        if (show_axles)
            for (size_t i = 0; i < axle_sets.size(); ++i)
                line += group_hits(axle_sets[i], axle_cursors[i], g, end - 1) ? "\t1" : "\t0";
        lines.push_back(std::move(line));
    }
    return lines;
}

Intervals<float> TVX_ACQ_Data::threshold_intervals(const std::vector<float>& values, const float& threshold,
                                                   const float& offset)
{
    // Runs of samples from vu::intervals_above become float intervals with the same ends.
    const Intervals<unsigned int> runs = vu::intervals_above(values, threshold, offset);
    Intervals<float> out;
    for (unsigned k = 0; k < runs.size(); ++k) {
        const Intrvl<unsigned int> i = runs[k];
        out.insert(Intrvl<float>(static_cast<float>(i.l()), static_cast<float>(i.r())));
    }
    return out;
}

Intrvl<float> TVX_ACQ_Data::widen_interval(const Intrvl<float>& interval, const float& length)
{
    // Intervals already long enough are returned as they are; shorter ones become `length` long
    // around their centre: [3, 3] with length 1 gives [2.5, 3.5].
    if (interval.length() >= length)
        return interval;
    const float c = interval.centre();
    return Intrvl<float>(c - length / 2, c + length / 2);
}

Intervals<float> TVX_ACQ_Data::widen_intervals(const Intervals<float>& set, const float& length)
{
    Intervals<float> out;
    for (unsigned k = 0; k < set.size(); ++k)
        out.insert(widen_interval(set[k], length));
    return out;
}

// --- CDR -------------------------------------------------------------------

namespace {

// The fewest bytes a channel occupies in the stream: its counts, lengths
// and scalars with everything empty (no frame, as before version 42).
constexpr size_t min_analogue_bytes = 29;
constexpr size_t min_digital_bytes = 20;

template <typename Channel>
bool read_channels(ACE_InputCDR& cdr, const unsigned& version, ACE_CDR::ULong n,
                   size_t min_bytes, std::vector<Channel>& out)
{
    // A count above what the remaining bytes could hold even in empty channels fails at once: with
    // 290 bytes left and 29 per analogue channel, 11 channels fail.
    if (!cdr.good_bit() || n > cdr.length() / min_bytes) {
        tvx_cdr::fail(cdr);
        return false;
    }
    // Stops at the first failed read; the channels read so far stay in `out`.
    for (ACE_CDR::ULong k = 0; k < n && cdr.good_bit(); ++k) {
        out.emplace_back();
        out.back().demarshal_framed(cdr, version, false);
    }
    return cdr.good_bit();
}

}  // namespace

bool TVX_ACQ_Data::marshal(ACE_OutputCDR& cdr) const
{
    ::marshal(cdr, sampling_rate_);
    // The channel count comes before the header's remaining fields, while the channels themselves
    // come after them; demarshal reads the stream in this same order.
    cdr << static_cast<ACE_CDR::ULong>(analogue_.size());
    ::marshal(cdr, samples_);
    // One count serves all three time sections below.
    cdr << static_cast<ACE_CDR::ULong>(timestamps_.size());
    for (const auto& [k, entry] : timestamps_) {
        ::marshal(cdr, static_cast<uint32_t>(k));
        ::marshal(cdr, entry.first);
    }
    ::marshal(cdr, temp_and_volt_);
    ::marshal(cdr, static_cast<uint32_t>(block_number_));
    for (const TVX_ACQ_Analogue_Data& ch : analogue_)
        ch.marshal_framed(cdr);
    cdr << static_cast<ACE_CDR::ULong>(digital_.size());
    for (const TVX_ACQ_Digital_Data& ch : digital_)
        ch.marshal_framed(cdr);
    // The times again with their biases, then the biases alone: readers
    // before version 47 stop before them.
    for (const auto& [k, entry] : timestamps_) {
        ::marshal(cdr, static_cast<uint32_t>(k));
        ::marshal(cdr, entry.first);
        ::marshal(cdr, entry.second);
    }
    // demarshal reads these trailing biases and discards them.
    for (const auto& [k, entry] : timestamps_)
        ::marshal(cdr, entry.second);
    return cdr.good_bit();
}

void TVX_ACQ_Data::demarshal(ACE_InputCDR& cdr, const unsigned& version, const bool&)
{
    ::demarshal(cdr, sampling_rate_, version);
    // Both counts are read before the header is complete; na is used only when the channels are
    // read.
    const ACE_CDR::ULong na = tvx_cdr::read_count(cdr);
    ::demarshal(cdr, samples_, version);
    const ACE_CDR::ULong n = tvx_cdr::read_count(cdr);
    timestamps_.clear();
    // Entries in this first section carry no bias, and a failed read stores nothing.
    for (ACE_CDR::ULong k = 0; k < n && cdr.good_bit(); ++k) {
        uint32_t index = 0;
        Timestamp time(0, 0);
        ::demarshal(cdr, index, version);
        ::demarshal(cdr, time, version);
        if (cdr.good_bit())
            timestamps_[index] = {time, no_tz_bias};
    }
    ::demarshal(cdr, temp_and_volt_, version);
    uint32_t number = 0;
    ::demarshal(cdr, number, version);
    // The number was written as unsigned and is cast back here.
    block_number_ = static_cast<int32_t>(number);

    // A count of more channels than the bytes left could hold, even empty
    // ones, is damage, not a reason to allocate; the vectors grow only as
    // channels actually arrive.
    analogue_.clear();
    digital_.clear();
    // A failure returns with the header and times already replaced and only the channels read so
    // far in the block.
    if (!read_channels(cdr, version, na, min_analogue_bytes, analogue_))
        return;
    const ACE_CDR::ULong nd = tvx_cdr::read_count(cdr);
    if (!read_channels(cdr, version, nd, min_digital_bytes, digital_))
        return;

    // From version 47 the times come again with their biases, replacing the entries of the first
    // section at equal indices; older streams leave every entry at no_tz_bias.
    if (version >= 47) {
        for (ACE_CDR::ULong k = 0; k < n && cdr.good_bit(); ++k) {
            uint32_t index = 0;
            Timestamp time(0, 0);
            int32_t bias = no_tz_bias;
            ::demarshal(cdr, index, version);
            ::demarshal(cdr, time, version);
            ::demarshal(cdr, bias, version);
            if (cdr.good_bit())
                timestamps_[index] = {time, bias};
        }
        // The biases written alone at the end are read past and dropped.
        for (ACE_CDR::ULong k = 0; k < n && cdr.good_bit(); ++k) {
            int32_t bias = 0;
            ::demarshal(cdr, bias, version);
        }
    }
}

TVX_REGISTER_OBJECT(TVX_ACQ_Data)

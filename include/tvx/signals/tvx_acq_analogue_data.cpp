/*
 * Holds one channel's float samples together with invalid-sample intervals, a map of offset levels
 * keyed by sample index, a list of (x, y) curve points and cached average, maximum and minimum.
 * Every mutator clears stats_valid_, and avg, max and min refill the cache lazily through
 * fill_cache. Concatenation (+=, append), trimming (-=) and slicing move the intervals and offsets
 * along with the samples. marshal writes the count, the raw float array and then the other fields;
 * demarshal reads them in the same order, taking the curve and the disabled flag only from newer
 * stream versions.
 */
#include "tvx/signals/tvx_acq_analogue_data.h"

#include <algorithm>
#include <stdexcept>

#include "tvx/objects/tvx_intervals_cdr.h"
#include "tvx/signals/tvx_acq_intervals.h"
#include "tvx/signals/tvx_interpolating_vector.h"
#include "tvx/objects/tvx_marshal_demarshal.h"
#include "tvx/objects/tvx_object_factory.h"

namespace {

// Fixed messages for the exceptions thrown by the range checks below.
const char* const minus_text = "TVX_ACQ_Analogue_Data& TVX_ACQ_Analogue_Data::operator-= (const size_t&)";
const char* const analogue_slice_text =
    "TVX_ACQ_Analogue_Data TVX_ACQ_Analogue_Data::slice(const size_t&, const size_t&)";
const char* const statistics_text =
    "TVX_ACQ_Analogue_Data::Statistics TVX_ACQ_Analogue_Data::statistics(const size_t&, const size_t&) const";

// Requires begin != end; both callers guarantee at least one sample. Example: samples 1, 2, 6 give
// sum 9, avg 3, max 6, min 1.
TVX_ACQ_Analogue_Data::Statistics acq_analogue_statistics(const float* begin, const float* end)
{
    // Single-precision sum and strict comparisons: the figures the stored
    // diagnostics were computed with.
    float sum = 0.0f;
    float hi = *begin;
    float lo = *begin;
    for (const float* s = begin; s != end; ++s) {
        sum += *s;
        if (*s > hi)
            hi = *s;
        if (*s < lo)
            lo = *s;
    }
    return {sum / static_cast<float>(end - begin), hi, lo};
}

}  // namespace

TVX_ACQ_Analogue_Data::TVX_ACQ_Analogue_Data() = default;

TVX_ACQ_Analogue_Data::TVX_ACQ_Analogue_Data(const size_t& n) : samples_(n, 0.0f) {}

std::vector<ACE_CDR::Float> TVX_ACQ_Analogue_Data::samples(const bool& corrected) const
{
    // The correction is the single level value_in_map gives for index 0, subtracted from every
    // sample, and not the level in force at each index.
    if (!corrected || !has_offsets())
        return samples_;
    const float o = value_in_map(0);
    std::vector<ACE_CDR::Float> out(samples_.size());
    for (size_t i = 0; i < samples_.size(); ++i)
        out[i] = samples_[i] - o;
    return out;
}

void TVX_ACQ_Analogue_Data::v(const std::vector<ACE_CDR::Float>& values)
{
    // Only a same-length replacement is accepted; any other length throws and leaves the samples
    // untouched.
    if (values.size() != samples_.size())
        throw std::runtime_error("void v(const std::vector<ACE_CDR::Float>&)");
    samples_ = values;
    stats_valid_ = false;
}

void TVX_ACQ_Analogue_Data::swap_samples(std::vector<ACE_CDR::Float>& values)
{
    if (values.size() != samples_.size())
        throw std::runtime_error("void swap_samples(std::vector<ACE_CDR::Float>&)");
    samples_.swap(values);
    stats_valid_ = false;
}

// The cache is dropped because the caller may write through the returned reference; at() throws
// for an index past the end.
ACE_CDR::Float& TVX_ACQ_Analogue_Data::operator[](const size_t& i)
{
    ACE_CDR::Float& s = samples_.at(i);
    stats_valid_ = false;
    return s;
}

ACE_CDR::Float TVX_ACQ_Analogue_Data::operator[](const size_t& i) const { return samples_.at(i); }

// Returns the value of the last key not above i, or the first entry's value when i lies before
// every key. With offsets {10: 2.0, 50: 3.5}, i = 5 and i = 49 give 2.0, and i = 50 gives 3.5.
ACE_CDR::Float TVX_ACQ_Analogue_Data::value_in_map(const unsigned int& i) const
{
    if (offsets_.empty())
        return 0.0f;
    auto it = offsets_.upper_bound(i);
    if (it == offsets_.begin())
        return it->second;
    return std::prev(it)->second;
}

bool TVX_ACQ_Analogue_Data::usable(const bool& need_offsets) const
{
    return !samples_.empty() && invalid_.size() == 0 && !disabled_ &&
           (!need_offsets || has_offsets());
}

TVX_ACQ_Analogue_Data::Statistics TVX_ACQ_Analogue_Data::statistics(const size_t& first,
                                                                     const size_t& last) const
{
    // The range is inclusive, hence last + 1 as the end pointer: first = 2 and last = 4 cover
    // three samples.
    if (first > last || last >= samples_.size())
        throw std::out_of_range(statistics_text);
    return acq_analogue_statistics(samples_.data() + first, samples_.data() + last + 1);
}

void TVX_ACQ_Analogue_Data::compute_statistics()
{
    const Statistics s = acq_analogue_statistics(samples_.data(), samples_.data() + samples_.size());
    stats_avg_ = s.avg;
    stats_max_ = s.max;
    stats_min_ = s.min;
    stats_valid_ = true;
}

void TVX_ACQ_Analogue_Data::fill_cache(const char* text)
{
    // This check keeps acq_analogue_statistics from reading an empty range. The figures are then
    // reused until a mutator clears stats_valid_.
    if (samples_.empty())
        throw std::underflow_error(text);
    if (!stats_valid_)
        compute_statistics();
}

float TVX_ACQ_Analogue_Data::correction(const bool& corrected) const
{
    return corrected && has_offsets() ? value_in_map(0) : 0.0f;
}

float TVX_ACQ_Analogue_Data::avg(const bool& corrected)
{
    fill_cache("float TVX_ACQ_Analogue_Data::avg()");
    return stats_avg_ - correction(corrected);
}

float TVX_ACQ_Analogue_Data::max(const bool& corrected)
{
    fill_cache("float TVX_ACQ_Analogue_Data::max()");
    return stats_max_ - correction(corrected);
}

float TVX_ACQ_Analogue_Data::min(const bool& corrected)
{
    fill_cache("float TVX_ACQ_Analogue_Data::min()");
    return stats_min_ - correction(corrected);
}

// The const overload cannot fill the cache, so it scans every sample on each call.
float TVX_ACQ_Analogue_Data::max(const bool& corrected) const
{
    if (samples_.empty())
        throw std::underflow_error("float TVX_ACQ_Analogue_Data::max()");
    float hi = samples_[0];
    for (const float s : samples_)
        if (s > hi)
            hi = s;
    return hi - correction(corrected);
}

void TVX_ACQ_Analogue_Data::clear()
{
    // factor_, label_ and channel_name_ are kept; only the sample data, its annotations and the
    // flags are reset.
    samples_.clear();
    invalid_ = Intervals<unsigned int>();
    offsets_.clear();
    curve_.clear();
    disabled_ = false;
    stats_valid_ = false;
}

TVX_ACQ_Analogue_Data& TVX_ACQ_Analogue_Data::operator+=(const TVX_ACQ_Analogue_Data& other)
{
    if (other.samples_.empty())
        return *this;
    // Appending to itself goes through a copy, so other.samples_ is not read while the same vector
    // grows.
    if (&other == this) {
        const TVX_ACQ_Analogue_Data copy(other);
        return *this += copy;
    }
    const size_t old = samples_.size();
    const size_t total = old + other.samples_.size();
    samples_.insert(samples_.end(), other.samples_.begin(), other.samples_.end());

    tvx_acq::add_shifted(invalid_, other.invalid_, static_cast<unsigned int>(old));
    invalid_.merge();

    // This merges the two caches as a weighted average in long double. Example: avg 2 over 3
    // samples and avg 5 over 1 sample give (6 + 5) / 4 = 2.75. An empty left side has no valid
    // figures to merge, so the cache is dropped instead.
    if (stats_valid_ && other.stats_valid_ && old > 0) {
        // Both halves are known: no pass over the samples.
        const long double sum = static_cast<long double>(stats_avg_) * old +
                                static_cast<long double>(other.stats_avg_) * other.samples_.size();
        stats_avg_ = static_cast<float>(sum / total);
        if (other.stats_max_ > stats_max_)
            stats_max_ = other.stats_max_;
        if (other.stats_min_ < stats_min_)
            stats_min_ = other.stats_min_;
    } else {
        stats_valid_ = false;
    }

    // Offset keys move by the old length: with old = 100, the other channel's key 0 becomes 100,
    // and it overwrites any existing key there.
    for (const auto& [k, value] : other.offsets_)
        offsets_[k + static_cast<unsigned int>(old)] = value;
    curve_.insert(curve_.end(), other.curve_.begin(), other.curve_.end());
    return *this;
}

void TVX_ACQ_Analogue_Data::append(const TVX_ACQ_Analogue_Data& other, const size_t& gap)
{
    if (&other == this) {
        const TVX_ACQ_Analogue_Data copy(other);
        append(copy, gap);
        return;
    }
    // This is recorded before the gap is filled, because the fill changes samples_.empty().
    const bool had_samples = !samples_.empty();
    stats_valid_ = false;
    // One growth for the gap and the other stretch together, still doubling
    // so that a run of appends stays linear.
    const size_t needed = samples_.size() + gap + other.samples_.size();
    if (needed > samples_.capacity())
        samples_.reserve(std::max(needed, 2 * samples_.capacity()));

    // The filler is the offset level at the last real sample when offsets exist, otherwise the
    // last sample itself, otherwise 0.
    float filler = 0.0f;
    if (gap > 0) {
        // A channel without samples or offsets has no level to hold; 0 is
        // the neutral one.
        if (has_offsets())
            filler = value_in_map(had_samples ? static_cast<unsigned int>(samples_.size() - 1) : 0u);
        else if (had_samples)
            filler = samples_.back();
        samples_.insert(samples_.end(), gap, filler);
    }
    if (other.samples_.empty())
        return;

    const size_t count = samples_.size();
    const float first = other.samples_.front();
    // A one-sample gap becomes the midpoint between the last real sample and the other stretch's
    // first sample: 2 and 4 give 3.
    if (gap == 1) {
        samples_[count - 1] = had_samples ? (samples_[count - 2] + first) * 0.5f : first;
    } else if (gap >= 2) {
        // With nothing before the gap, the whole gap takes the other stretch's first value.
        if (!had_samples) {
            std::fill(samples_.end() - static_cast<std::ptrdiff_t>(gap), samples_.end(), first);
        } else {
            // From the filler level at the last real sample up to the other
            // stretch's first sample.
            TVX_Interpolating_Vector line({static_cast<float>(count - gap - 1), static_cast<float>(count)},
                                          {filler, first}, 0);
            // The line passes through (count - gap - 1, filler) and (count, first). Example: count
            // = 10, gap = 3, filler 0, first 4 fill indices 7, 8 and 9 with 1, 2 and 3.
            for (size_t i = count - gap; i < count; ++i)
                samples_[i] = line.y(static_cast<float>(i));
        }
    }

    samples_.insert(samples_.end(), other.samples_.begin(), other.samples_.end());
    // Intervals and offsets shift by count, which includes the gap, so they land on the other
    // stretch's samples.
    tvx_acq::add_shifted(invalid_, other.invalid_, static_cast<unsigned int>(count));
    invalid_.merge();
    for (const auto& [k, value] : other.offsets_)
        offsets_[k + static_cast<unsigned int>(count)] = value;
    curve_.insert(curve_.end(), other.curve_.begin(), other.curve_.end());
}

TVX_ACQ_Analogue_Data& TVX_ACQ_Analogue_Data::operator-=(const size_t& n)
{
    const size_t old = samples_.size();
    // n equal to the size empties the channel; only a larger n throws.
    if (n > old)
        throw std::out_of_range(minus_text);
    samples_.erase(samples_.begin(), samples_.begin() + static_cast<std::ptrdiff_t>(n));
    invalid_ = tvx_acq::clip_to(
        invalid_, Intrvl<unsigned int>(static_cast<unsigned int>(n), static_cast<unsigned int>(old)));

    std::map<unsigned int, ACE_CDR::Float> moved;
    // Only keys at or after n are kept, moved down by n: {0: 1, 30: 2} with n = 20 becomes {10:
    // 2}.
    for (auto it = offsets_.lower_bound(static_cast<unsigned int>(n)); it != offsets_.end(); ++it)
        moved.emplace_hint(moved.end(), it->first - static_cast<unsigned int>(n), it->second);
    offsets_.swap(moved);

    // The curve keeps its positions; only points beyond the shortened
    // channel go.
    const float end = static_cast<float>(samples_.size());
    // A point exactly at the new length is kept, because the test is strictly greater than.
    std::erase_if(curve_, [end](const std::pair<float, float>& p) { return p.first > end; });
    stats_valid_ = false;
    return *this;
}

TVX_ACQ_Analogue_Data TVX_ACQ_Analogue_Data::slice(const size_t& first, const size_t& last) const
{
    return slice_in(first, last, {});
}

TVX_ACQ_Analogue_Data TVX_ACQ_Analogue_Data::slice_in(const size_t& first, const size_t& last,
                                                      std::vector<ACE_CDR::Float>&& memory) const
{
    if (first > last || last >= samples_.size())
        throw std::out_of_range(analogue_slice_text);
    TVX_ACQ_Analogue_Data out;
    // The moved-in vector lends its capacity, so assign can reuse that memory instead of
    // allocating.
    out.samples_ = std::move(memory);
    out.samples_.assign(samples_.begin() + static_cast<std::ptrdiff_t>(first),
                        samples_.begin() + static_cast<std::ptrdiff_t>(last) + 1);
    const unsigned int f = static_cast<unsigned int>(first);
    const unsigned int l = static_cast<unsigned int>(last);
    out.invalid_ = tvx_acq::clip_to(invalid_, Intrvl<unsigned int>(f, l));
    out.factor_ = factor_;
    out.label_ = label_;
    out.channel_name_ = channel_name_;
    // A switched-off sensor stays off in every piece cut from it.
    out.disabled_ = disabled_;

    for (auto it = offsets_.lower_bound(f); it != offsets_.end() && it->first <= l; ++it)
        out.offsets_.emplace_hint(out.offsets_.end(), it->first - f, it->second);
    // When no offset key falls inside the slice, the level in force at first becomes key 0, so the
    // piece still has its offset. Example: {0: 1.5} sliced from 10 gives {0: 1.5}.
    if (out.offsets_.empty() && has_offsets())
        out.offsets_[0] = value_in_map(f);

    const float ff = static_cast<float>(first);
    const float lf = static_cast<float>(last);
    // Curve points inside [first, last] are kept, moved so that x is measured from the slice
    // start.
    for (const auto& [x, y] : curve_)
        if (ff <= x && x <= lf)
            out.curve_.emplace_back(x - ff, y);
    return out;
}

bool TVX_ACQ_Analogue_Data::marshal(ACE_OutputCDR& cdr) const
{
    const ACE_CDR::ULong n = static_cast<ACE_CDR::ULong>(samples_.size());
    cdr << n;
    // The samples carry no count of their own: one array write.
    if (n > 0)
        cdr.write_float_array(samples_.data(), n);
    ::marshal(cdr, invalid_);
    ::marshal(cdr, factor_);
    ::marshal(cdr, label_);
    ::marshal(cdr, offsets_);
    ::marshal(cdr, channel_name_);
    ::marshal(cdr, curve_);
    return ::marshal(cdr, disabled_);
}

void TVX_ACQ_Analogue_Data::demarshal(ACE_InputCDR& cdr, const unsigned& version, const bool&)
{
    // Clearing first keeps old samples, intervals, offsets and curve from mixing with what is
    // read.
    clear();
    ACE_CDR::ULong n = 0;
    cdr >> n;
    if (!cdr.good_bit())
        tvx_cdr::throw_invalid_block();
    // The count is capped before any memory is sized from it.
    if (n > max_samples)
        throw std::out_of_range("TVX_ACQ_Analogue_Data::demarshal()");
    // CDR float arrays start on a 4-byte boundary; if the read pointer cannot be aligned, the
    // channel is left cleared.
    if (n > 0 && cdr.align_read_ptr(ACE_CDR::LONG_ALIGN) != 0)
        return;  // the stream is bad already
    const size_t bytes = static_cast<size_t>(n) * sizeof(ACE_CDR::Float);
    // A count claiming more bytes than remain marks the stream failed, so no vector is sized from
    // it.
    if (bytes > cdr.length()) {
        tvx_cdr::fail(cdr);
        return;
    }
    // When the stream's byte order matches the host's, the floats are copied straight from the
    // buffer; otherwise read_float_array swaps each one.
    if (n > 0 && !cdr.do_byte_swap()) {
        // The samples stand in the stream as they will in memory: one copy,
        // without first zeroing the vector.
        const float* first = reinterpret_cast<const float*>(cdr.rd_ptr());
        samples_.assign(first, first + n);
        cdr.skip_bytes(bytes);
    } else if (n > 0) {
        samples_.resize(n);
        cdr.read_float_array(samples_.data(), n);
    }
    ::demarshal(cdr, invalid_, version);
    ::demarshal(cdr, factor_, version);
    ::demarshal(cdr, label_, version);
    ::demarshal(cdr, offsets_, version);
    ::demarshal(cdr, channel_name_, version);
    // Older streams end before the curve (version 20) and the disabled flag (version 49); these
    // fields then keep the values clear() gave them.
    if (version >= 20)
        ::demarshal(cdr, curve_, version);
    if (version >= 49)
        ::demarshal(cdr, disabled_, version);
}

// Registers the class with the object factory so that demarshalling can create it from its class
// name.
TVX_REGISTER_OBJECT(TVX_ACQ_Analogue_Data)

/*
 * Keeps one on/off channel as float on-intervals plus a sample count, and moves those intervals
 * along the sample axis when channels are joined or cut. Appending shifts the other channel's
 * intervals up by this channel's size, plus any gap, through tvx_acq::add_shifted; cutting clips
 * to the kept window and shifts down. marshal() and demarshal() write and read size, description,
 * factor, intervals and name in one fixed order.
 */
#include "tvx/signals/tvx_acq_digital_data.h"

#include <stdexcept>

#include "tvx/objects/tvx_intervals_cdr.h"
#include "tvx/signals/tvx_acq_intervals.h"
#include "tvx/objects/tvx_marshal_demarshal.h"
#include "tvx/objects/tvx_object_factory.h"

TVX_ACQ_Digital_Data::TVX_ACQ_Digital_Data(const size_t& size, const ACE_CDR::Float& factor)
    : size_(static_cast<uint32_t>(size)), factor_(factor)
{
}

void TVX_ACQ_Digital_Data::set_intervals(const Intervals<unsigned int>& set)
{
    Intervals<float> out;
    for (unsigned k = 0; k < set.size(); ++k) {
        const Intrvl<unsigned int> i = set[k];
        out.insert(Intrvl<float>(static_cast<float>(i.l()), static_cast<float>(i.r())));
    }
    intervals_ = out;
}

TVX_ACQ_Digital_Data& TVX_ACQ_Digital_Data::operator+=(const TVX_ACQ_Digital_Data& other)
{
    if (other.size_ == 0)
        return *this;
    // The other channel's positions move up by this size: with size 100, its [0, 9] lands at [100,
    // 109].
    tvx_acq::add_shifted(intervals_, other.intervals_, static_cast<float>(size_));
    size_ += other.size_;
    return *this;
}

void TVX_ACQ_Digital_Data::append(const TVX_ACQ_Digital_Data& other, const size_t& gap)
{
    if (other.size_ == 0)
        return;
    // With size 100 and gap 5, the other channel's [0, 9] lands at [105, 114] and the size becomes
    // 105 plus its size.
    const uint32_t start = size_ + static_cast<uint32_t>(gap);
    tvx_acq::add_shifted(intervals_, other.intervals_, static_cast<float>(start));
    size_ = start + other.size_;
}

TVX_ACQ_Digital_Data& TVX_ACQ_Digital_Data::operator-=(const size_t& n)
{
    // n equal to the size is allowed and leaves a channel of no samples.
    if (n > size_)
        throw std::out_of_range("TVX_ACQ_Digital_Data& TVX_ACQ_Digital_Data::operator-= (const size_t&)");
    // Clip to [n, size], then shift down: with n 10, [5, 20] becomes [10, 20] and then [0, 10].
    intervals_.clip(Intrvl<float>(static_cast<float>(n), static_cast<float>(size_)));
    intervals_ -= static_cast<float>(n);
    size_ -= static_cast<uint32_t>(n);
    return *this;
}

TVX_ACQ_Digital_Data TVX_ACQ_Digital_Data::slice(const size_t& first, const size_t& last) const
{
    if (first > last || last >= size_)
        throw std::out_of_range(
            "TVX_ACQ_Digital_Data TVX_ACQ_Digital_Data::slice(const size_t&, const size_t&)");
    TVX_ACQ_Digital_Data out(*this);
    out.intervals_.clip(Intrvl<float>(static_cast<float>(first), static_cast<float>(last)));
    out.intervals_ -= static_cast<float>(first);
    // The copy keeps name, description and factor; first 10 and last 19 give size 10.
    out.size_ = static_cast<uint32_t>(last - first + 1);
    return out;
}

bool TVX_ACQ_Digital_Data::marshal(ACE_OutputCDR& cdr) const
{
    ::marshal(cdr, size_);
    ::marshal(cdr, description_);
    ::marshal(cdr, factor_);
    ::marshal(cdr, intervals_);
    return ::marshal(cdr, channel_name_);
}

void TVX_ACQ_Digital_Data::demarshal(ACE_InputCDR& cdr, const unsigned& version, const bool&)
{
    clear();
    ::demarshal(cdr, size_, version);
    ::demarshal(cdr, description_, version);
    ::demarshal(cdr, factor_, version);
    ::demarshal(cdr, intervals_, version);
    ::demarshal(cdr, channel_name_, version);
}

TVX_REGISTER_OBJECT(TVX_ACQ_Digital_Data)

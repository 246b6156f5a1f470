#ifndef TVX_TVX_ACQ_DATA_H
#define TVX_TVX_ACQ_DATA_H

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <ace/CDR_Stream.h>

#include "tvx/signals/tvx_acq_analogue_data.h"
#include "tvx/signals/tvx_acq_digital_data.h"
#include "tvx/objects/tvx_object.h"
#include "tvx/signals/tvx_temp_and_volt.h"
#include "utils/intervals.h"
#include "utils/timestamp.h"

class TVX_Interpolating_Vector;

// A block of acquired signals: samples per channel at one sampling rate, the
// analogue and digital channels over them, the wall-clock time of chosen
// sample indexes with the time-zone bias (local time minus UTC in seconds,
// 86400 when not set), the readings that came with the block and its
// sequence number.
class TVX_ACQ_Data : public TVX_Object_Class<TVX_ACQ_Data, TVX_Object> {
public:
    using Time_Map = std::map<unsigned int, std::pair<Timestamp, int32_t>>;

    static constexpr int32_t no_tz_bias = 86400;
    static constexpr int32_t no_block_number = 2147483647;

    TVX_ACQ_Data();
    // Channels of `samples` zeros, respectively covering `samples`.
    TVX_ACQ_Data(const uint32_t& sampling_rate, const size_t& analogue_channels,
                 const size_t& digital_channels, const uint32_t& samples, const int32_t& block_number);
    TVX_ACQ_Data(const TVX_ACQ_Data&) = default;
    TVX_ACQ_Data(TVX_ACQ_Data&&) noexcept = default;
    TVX_ACQ_Data& operator=(const TVX_ACQ_Data&) = default;
    TVX_ACQ_Data& operator=(TVX_ACQ_Data&&) noexcept = default;
    ~TVX_ACQ_Data() override = default;

    static std::string static_class_name() { return "acqdata"; }
    // The time of sample 0 from the nearest time entry.
    Timestamp timestamp() const override { return timestamp(0, true); }
    bool marshal(ACE_OutputCDR& cdr) const override;
    void demarshal(ACE_InputCDR& cdr, const unsigned& version, const bool& partial) override;
    // time_file_name() while the block has time entries, else the object's
    // default name.
    std::string file_name() const override;
    // The time of sample 0 as yyyy-mm-dd-hh-mm-ss-mmm, "." and the class name.
    virtual std::string time_file_name() const;

    uint32_t sampling_rate() const { return sampling_rate_; }
    uint32_t samples() const { return samples_; }
    int32_t block_number() const { return block_number_; }
    int32_t& block_number() { return block_number_; }
    void set_block_number(const int32_t& n) { block_number_ = n; }

    Time_Map timestamps() const { return timestamps_; }
    bool has_time_entries() const { return !timestamps_.empty(); }
    void set_timestamps(const Time_Map& map) { timestamps_ = map; }
    // The object's own timestamp stays settable beside the time entries.
    using TVX_Object::set_timestamp;
    void set_timestamp(const unsigned int& i, const Timestamp& time, const int32_t& bias)
    {
        timestamps_[i] = {time, bias};
    }
    // The bias of the lowest-index entry; no_tz_bias without entries.
    int32_t tz_bias() const;
    // Without `nearest`: from the lowest-index entry and the sampling rate.
    // With it: the time of the nearest entry as stored (the lower of two at
    // the same distance).  Throws std::out_of_range without entries.
    Timestamp timestamp(const size_t& i, const bool& nearest = false) const;

    TVX_Temp_And_Volt& temp_and_volt() { return temp_and_volt_; }
    const TVX_Temp_And_Volt& temp_and_volt() const { return temp_and_volt_; }

    size_t analogue_count() const { return analogue_.size(); }
    size_t digital_count() const { return digital_.size(); }
    size_t channel_count() const { return analogue_.size() + digital_.size(); }
    // Subscript-checked (std::out_of_range).
    TVX_ACQ_Analogue_Data& analogue_channel(const size_t& i) { return analogue_.at(i); }
    const TVX_ACQ_Analogue_Data& analogue_channel(const size_t& i) const { return analogue_.at(i); }
    TVX_ACQ_Digital_Data& digital_channel(const size_t& i) { return digital_.at(i); }
    const TVX_ACQ_Digital_Data& digital_channel(const size_t& i) const { return digital_.at(i); }

    // The first channel named `name` (or, with `regex`, whose name matches
    // it); none throws std::out_of_range.
    TVX_ACQ_Analogue_Data& a(const std::string& name, const bool& regex = false);
    const TVX_ACQ_Analogue_Data& a(const std::string& name, const bool& regex = false) const;
    TVX_ACQ_Digital_Data& d(const std::string& name, const bool& regex = false);
    const TVX_ACQ_Digital_Data& d(const std::string& name, const bool& regex = false) const;
    bool has_digital(const std::string& name, const bool& regex = false) const;
    // Erases every digital channel whose name matches the pattern.
    void remove_digital(const std::string& pattern);
    // Append n channels of the block's length; return the index of the first.
    size_t add_analogue_channels(const size_t& n);
    size_t add_digital_channels(const size_t& n);

    // Same sampling rate and analogue channel count, and with
    // `check_digital` the same digital channel count.
    bool compatible(const TVX_ACQ_Data& other, const bool& check_digital) const;

    // Block operations.  Each checks its arguments and every channel first:
    // when one throws, the block is unchanged.
    //
    // Appends the block that directly follows this one.
    TVX_ACQ_Data& operator+=(const TVX_ACQ_Data& other);
    // Appends a block that follows `gap` missing samples; digital channels
    // are paired by description, and every digital channel ends up covering
    // the whole block.
    void append(const TVX_ACQ_Data& other, const uint32_t& gap);
    // Drops the first n samples.
    TVX_ACQ_Data& operator-=(const size_t& n);
    // Samples first ... last inclusive.
    TVX_ACQ_Data slice(const size_t& first, const size_t& last) const;
    // The same made in `out`, which becomes that slice in all (its string
    // list too) but keeps its analogue channels' sample memory where large
    // enough: a stream that hands on a block for each block it takes in
    // then allocates no samples.  Arguments refused leave `out` unchanged.
    void slice_into(const size_t& first, const size_t& last, TVX_ACQ_Data& out) const;
    // A block of this one's rate, length, block number, time entries and
    // readings holding copies of the channels at the given positions, in
    // that order and as often as named; positions past the channels are
    // skipped.
    TVX_ACQ_Data select_channels(const std::vector<unsigned>& analogue,
                                 const std::vector<unsigned>& digital) const;
    // Samples 0 ... last inclusive: last + 1 of them.
    static TVX_ACQ_Data head(const TVX_ACQ_Data& block, const unsigned& last)
    {
        return block.slice(0, last);
    }
    // Every n samples averaged into one, at sampling_rate / n.
    TVX_ACQ_Data downsample(const unsigned& n) const;
    // The mean level of the channels' combined signal (factors[c] times the
    // offset-corrected samples, averaged over the usable channels, optionally
    // weighted in percent and less a baseline) in two windows of sample
    // positions; the peak-to-peak ranges go to `ranges`.
    std::vector<float> window_levels(const std::set<unsigned int>& channels, const Intrvl<float>& window1,
                                     const Intrvl<float>& window2, const std::vector<float>& factors,
                                     std::pair<float, float>& ranges,
                                     const std::map<unsigned int, unsigned int>* weights = nullptr,
                                     TVX_Interpolating_Vector* baseline = nullptr) const;
    // The block as a tab-separated table: one row per `step` samples.
    std::vector<std::string> text_lines(const unsigned& axles, const bool& show_empty,
                                        const bool& show_axles, const bool& raw,
                                        const bool& show_digital, const bool& header,
                                        const unsigned& step, const float& time_scale) const;

    // The runs of indexes where values[i] - offset > threshold, as
    // [first, last] positions.
    static Intervals<float> threshold_intervals(const std::vector<float>& values, const float& threshold,
                                                const float& offset);
    // An interval shorter than `length` widened about its centre to it.
    static Intrvl<float> widen_interval(const Intrvl<float>& interval, const float& length);
    static Intervals<float> widen_intervals(const Intervals<float>& set, const float& length);

private:
    struct Without_Channels {};
    // A copy of everything but the channels.
    TVX_ACQ_Data(const TVX_ACQ_Data& other, Without_Channels);

    // slice() with the channels' samples in the memory of `memory`'s
    // channels (taken from them), or in fresh memory when null.
    TVX_ACQ_Data slice_in(const size_t& first, const size_t& last,
                          std::vector<TVX_ACQ_Analogue_Data>* memory) const;
    // Throws what cutting n samples off the front would throw.
    void check_cut(const size_t& n) const;
    // Extends every digital channel shorter than the block to its length.
    void fit_digital_channels();

    uint32_t sampling_rate_ = 512;
    uint32_t samples_ = 0;
    int32_t block_number_ = no_block_number;
    Time_Map timestamps_;
    TVX_Temp_And_Volt temp_and_volt_;
    std::vector<TVX_ACQ_Analogue_Data> analogue_;
    std::vector<TVX_ACQ_Digital_Data> digital_;
};

#endif

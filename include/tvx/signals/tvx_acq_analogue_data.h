#ifndef TVX_TVX_ACQ_ANALOGUE_DATA_H
#define TVX_TVX_ACQ_ANALOGUE_DATA_H

#include <cstddef>
#include <limits>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include <ace/CDR_Stream.h>

#include "tvx/objects/tvx_object.h"
#include "utils/intervals.h"

// One analogue channel of an acquired-data block: the samples of one sensor,
// the stretches known to be invalid, a step function of zero levels by sample
// index, and what views and cores attach to it (gain, names, a curve drawn
// over it, a disabled flag).  Average, maximum and minimum are cached and
// recomputed on demand after any writing access.
class TVX_ACQ_Analogue_Data : public TVX_Object_Class<TVX_ACQ_Analogue_Data, TVX_Object> {
public:
    // One hour at 512 Hz: the longest channel a reader accepts.
    static constexpr ACE_CDR::ULong max_samples = 1843200u;

    TVX_ACQ_Analogue_Data();
    // n samples of 0.0.
    explicit TVX_ACQ_Analogue_Data(const size_t& n);
    TVX_ACQ_Analogue_Data(const TVX_ACQ_Analogue_Data&) = default;
    TVX_ACQ_Analogue_Data(TVX_ACQ_Analogue_Data&&) noexcept = default;
    TVX_ACQ_Analogue_Data& operator=(const TVX_ACQ_Analogue_Data&) = default;
    TVX_ACQ_Analogue_Data& operator=(TVX_ACQ_Analogue_Data&&) noexcept = default;
    ~TVX_ACQ_Analogue_Data() override = default;

    static std::string static_class_name() { return "acqchanneldata"; }
    bool marshal(ACE_OutputCDR& cdr) const override;
    // Throws std::out_of_range "TVX_ACQ_Analogue_Data::demarshal()" for more
    // than max_samples samples, leaving the channel cleared.
    void demarshal(ACE_InputCDR& cdr, const unsigned& version, const bool& partial) override;

    size_t size() const { return samples_.size(); }
    bool empty() const { return samples_.empty(); }

    // A copy; with `corrected`, minus the offset in force at sample 0.
    std::vector<ACE_CDR::Float> samples(const bool& corrected = false) const;
    // The samples themselves, for readers that must not copy them (drawing).
    const std::vector<ACE_CDR::Float>& values() const { return samples_; }
    // Replaces the samples by as many; another length throws std::runtime_error.
    void v(const std::vector<ACE_CDR::Float>& values);
    // The same without a copy: the samples and `values` change places, so a
    // caller computing channel after channel reuses one buffer.
    void swap_samples(std::vector<ACE_CDR::Float>& values);
    // Subscript-checked (std::out_of_range); the writable form marks the
    // statistics stale.
    ACE_CDR::Float& operator[](const size_t& i);
    ACE_CDR::Float operator[](const size_t& i) const;

    Intervals<unsigned int>& invalid_intervals() { return invalid_; }
    Intervals<unsigned int> invalid_intervals() const { return invalid_; }

    // The channel's zero level by sample index, in the samples' own scale:
    // code that rescales the samples rescales these entries with them (or
    // subtracts them first and clears them), else the next core subtracts a
    // zero level of the old scale.  The math core's multiply does both.
    std::map<unsigned int, ACE_CDR::Float>& offsets() { return offsets_; }
    const std::map<unsigned int, ACE_CDR::Float>& offsets() const { return offsets_; }
    bool has_offsets() const { return !offsets_.empty(); }
    // The offset in force at sample i: the entry with the greatest index not
    // above i, the first entry before every index, 0 without entries.
    ACE_CDR::Float value_in_map(const unsigned int& i) const;
    void set_offset(const unsigned int& i, const ACE_CDR::Float& value) { offsets_[i] = value; }

    // The short name hides the object's own name: it is the channel's key.
    std::string name() const { return channel_name_; }
    void set_name(const std::string& s) { channel_name_ = s; }
    std::string label() const { return label_; }
    void set_label(const std::string& s) { label_ = s; }
    ACE_CDR::Float factor() const { return factor_; }
    void set_factor(const ACE_CDR::Float& f) { factor_ = f; }
    bool disabled() const { return disabled_; }
    void set_disabled(const bool& b) { disabled_ = b; }
    const std::vector<std::pair<float, float>>& curve() const { return curve_; }
    void set_curve(const std::vector<std::pair<float, float>>& points) { curve_ = points; }

    // Holds samples, has no invalid interval, is enabled and, when asked,
    // has offsets.
    bool usable(const bool& need_offsets) const;

    // From the cache, filled when stale; minus the offset at sample 0 when
    // `corrected` and the channel has offsets.  An empty channel throws
    // std::underflow_error.
    float avg(const bool& corrected = false);
    float max(const bool& corrected = false);
    float min(const bool& corrected = false);
    // The maximum by a fresh scan; the cache is left alone.
    float max(const bool& corrected = false) const;

    struct Statistics {
        float avg;
        float max;
        float min;
    };
    // Raw mean, maximum and minimum of samples first ... last inclusive,
    // equal bit for bit to what avg(), max() and min() give for that slice,
    // without copying it; outside the samples throws std::out_of_range.
    Statistics statistics(const size_t& first, const size_t& last) const;

    // No samples, intervals, offsets or curve, enabled; names and factor stay.
    void clear();

    // Appends the directly following stretch of the same sensor.
    TVX_ACQ_Analogue_Data& operator+=(const TVX_ACQ_Analogue_Data& other);
    // Appends a stretch that follows `gap` missing samples, which are filled
    // with the mean (gap 1) or a straight line (longer gaps).
    void append(const TVX_ACQ_Analogue_Data& other, const size_t& gap);
    // Drops the first n samples; n above the count throws std::out_of_range.
    TVX_ACQ_Analogue_Data& operator-=(const size_t& n);
    // Samples first ... last inclusive; outside the samples throws
    // std::out_of_range.
    TVX_ACQ_Analogue_Data slice(const size_t& first, const size_t& last) const;

private:
    // Block operations read and build channels a whole vector at a time.
    friend class TVX_ACQ_Data;

    // slice() with its samples in `memory`, reused where large enough.
    TVX_ACQ_Analogue_Data slice_in(const size_t& first, const size_t& last,
                                   std::vector<ACE_CDR::Float>&& memory) const;

    void compute_statistics();
    // Throws std::underflow_error(text) for an empty channel.
    void fill_cache(const char* text);
    float correction(const bool& corrected) const;

    std::vector<ACE_CDR::Float> samples_;
    Intervals<unsigned int> invalid_;
    bool disabled_ = false;
    std::map<unsigned int, ACE_CDR::Float> offsets_;
    bool stats_valid_ = false;
    float stats_avg_ = 0.0f;
    float stats_max_ = -std::numeric_limits<float>::max();
    float stats_min_ = std::numeric_limits<float>::max();
    ACE_CDR::Float factor_ = 1.0f;
    std::string label_;
    std::string channel_name_;
    std::vector<std::pair<float, float>> curve_;
};

#endif

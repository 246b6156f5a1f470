#ifndef TVX_TVX_SPECTRUM_H
#define TVX_TVX_SPECTRUM_H

#include <map>
#include <set>
#include <string>
#include <vector>

#include <ace/CDR_Base.h>

#include "tvx/objects/tvx_object.h"

class TVX_FFT_Filter;

// The element-wise sum of magnitude spectra of equal length and resolution.
class TVX_Spectrum : public TVX_Object_Class<TVX_Spectrum, TVX_Object> {
public:
    static std::string static_class_name() { return "spectrum"; }
    bool marshal(ACE_OutputCDR& cdr) const override;
    void demarshal(ACE_InputCDR& cdr, const unsigned& version, const bool& partial) override;

    // Takes (or, with `_add`, adds) the filter's magnitude spectrum.
    void psd(const TVX_FFT_Filter& filter, const bool& _add);
    void psd(const TVX_Spectrum& other, const bool& _add);
    // The mean magnitude spectrum.
    std::vector<ACE_CDR::Float> average() const;
    ACE_CDR::Float resolution() const { return resolution_; }
    const std::vector<ACE_CDR::Float>& values() const { return values_; }
    ACE_CDR::ULong count() const { return count_; }

private:
    std::vector<ACE_CDR::Float> values_;
    ACE_CDR::ULong count_ = 0;
    ACE_CDR::Float resolution_ = 0.0f;
};

// One spectrum per channel number.
class TVX_PSD : public TVX_Object_Class<TVX_PSD, TVX_Object> {
public:
    static std::string static_class_name() { return "psd"; }
    bool marshal(ACE_OutputCDR& cdr) const override;
    void demarshal(ACE_InputCDR& cdr, const unsigned& version, const bool& partial) override;

    const TVX_Spectrum& psd(const unsigned& channel) const;
    std::set<unsigned> channels() const;
    bool has_channel(const unsigned& channel) const { return spectra.count(channel) != 0; }
    // Tab-separated table: "f [Hz]" and one column per channel.
    std::vector<std::string> text_lines(const ACE_CDR::Float& min_frequency,
                                        const ACE_CDR::Float& max_frequency, const bool& skip_dc,
                                        const std::map<unsigned, std::string>& names) const;

    std::map<ACE_CDR::ULong, TVX_Spectrum> spectra;
};

#endif

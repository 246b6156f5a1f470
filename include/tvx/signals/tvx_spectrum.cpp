/*
 * TVX_Spectrum holds a running element-wise sum of magnitude spectra together with the number
 * summed, so average() divides only once. Sums grow either from a filter's output or by folding in
 * another spectrum. Once something is held, both paths insist on the same bin count and
 * resolution. TVX_PSD keeps one spectrum per channel number and prints their averages as a
 * frequency table.
 */
#include "tvx/signals/tvx_spectrum.h"

#include <stdexcept>

#include "tvx/signals/tvx_fft_filter.h"
#include "tvx/objects/tvx_marshal_demarshal.h"
#include "tvx/objects/tvx_object_factory.h"
#include "utils/convert.h"
#include "utils/vectorutils.h"

bool TVX_Spectrum::marshal(ACE_OutputCDR& cdr) const
{
    ::marshal(cdr, values_);
    ::marshal(cdr, count_);
    return ::marshal(cdr, resolution_);
}

void TVX_Spectrum::demarshal(ACE_InputCDR& cdr, const unsigned& version, const bool&)
{
    ::demarshal(cdr, values_, version);
    ::demarshal(cdr, count_, version);
    ::demarshal(cdr, resolution_, version);
}

void TVX_Spectrum::psd(const TVX_FFT_Filter& filter, const bool& _add)
{
    // Replacing, or adding to an empty sum, starts over with a count of 1 and the filter's
    // resolution.
    if (!_add || count_ == 0) {
        values_ = filter.psd();
        count_ = 1;
        resolution_ = filter.resolution();
        return;
    }
    // A mismatch throws before any bin is touched.
    if (filter.bin_count() != values_.size() || filter.resolution() != resolution_)
        throw std::invalid_argument("void TVX_Spectrum::psd(const TVX_FFT_Filter&, const bool& _add)");
    const std::vector<float> p = filter.psd();
    for (size_t i = 0; i < values_.size(); ++i)
        values_[i] += p[i];
    ++count_;
}

void TVX_Spectrum::psd(const TVX_Spectrum& other, const bool& _add)
{
    if (!_add || count_ == 0) {
        values_ = other.values_;
        count_ = other.count_;
        resolution_ = other.resolution_;
        return;
    }
    if (other.values_.size() != values_.size() || other.resolution_ != resolution_)
        throw std::invalid_argument("void TVX_Spectrum::psd(const TVX_Spectrum&, const bool& _add)");
    for (size_t i = 0; i < values_.size(); ++i)
        values_[i] += other.values_[i];
    // Counts add, so a later average weights both sums by how many spectra each held: 3 and 2
    // divide by 5.
    count_ += other.count_;
}

std::vector<ACE_CDR::Float> TVX_Spectrum::average() const
{
    std::vector<float> out(values_);
    // A count of 0 or 1 returns the sum unchanged.
    if (count_ > 1) {
        const double factor = 1.0 / count_;
        for (float& v : out)
            v = static_cast<float>(v * factor);
    }
    return out;
}

bool TVX_PSD::marshal(ACE_OutputCDR& cdr) const { return ::marshal(cdr, spectra); }

void TVX_PSD::demarshal(ACE_InputCDR& cdr, const unsigned& version, const bool&)
{
    ::demarshal(cdr, spectra, version);
}

const TVX_Spectrum& TVX_PSD::psd(const unsigned& channel) const
{
    auto it = spectra.find(channel);
    if (it == spectra.end())
        throw std::runtime_error("const TVX_Spectrum& TVX_PSD::psd(const unsigned&) const");
    return it->second;
}

std::set<unsigned> TVX_PSD::channels() const
{
    std::set<unsigned> out;
    for (const auto& [channel, s] : spectra)
        out.insert(channel);
    return out;
}

std::vector<std::string> TVX_PSD::text_lines(const ACE_CDR::Float& min_frequency,
                                             const ACE_CDR::Float& max_frequency,
                                             const bool& skip_dc,
                                             const std::map<unsigned, std::string>& names) const
{
    std::vector<std::string> lines;
    if (spectra.empty())
        return lines;
    // The first channel's resolution sets the frequency of every row for all columns.
    const double resolution = spectra.begin()->second.resolution();
    std::vector<std::string> header = {"f [Hz]"};
    std::vector<std::vector<float> > columns;
    for (const auto& [channel, s] : spectra) {
        auto name = names.find(channel);
        header.push_back(name != names.end() ? name->second
                                             : "Ch " + Convert::unsigned2str(channel + 1, 0));
        columns.push_back(s.average());
    }
    lines.push_back(join(header, "\t"));
    // The row count comes from the first channel's column.
    const size_t rows = columns.front().size();
    for (size_t i = skip_dc ? 1 : 0; i < rows; ++i) {
        const double f = static_cast<double>(i) * resolution;
        if (f < min_frequency)
            continue;
        // Frequencies only grow with i, so the first one past the maximum ends the table.
        if (f > max_frequency)
            break;
        std::vector<std::string> cells = {Convert::double2str(f, 10)};
        // A shorter column leaves its cell empty rather than reading past it.
        for (const auto& column : columns)
            cells.push_back(i < column.size() ? Convert::float2str(column[i], 6) : std::string());
        lines.push_back(join(cells, "\t"));
    }
    return lines;
}

TVX_REGISTER_OBJECT(TVX_Spectrum)
TVX_REGISTER_OBJECT(TVX_PSD)

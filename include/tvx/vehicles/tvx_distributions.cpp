/*
 * Keeps each lane's shares over channel keys and turns them into per-strip factors. A
 * TVX_Distribution can be averaged by summing the shares of an identical key set, weighted by the
 * per-key factors of a TVX_MP_Factors, normalised to a total of 1 and spread over strips through
 * each strip's channel percentages. TVX_Distributions holds one distribution per lane, averages
 * lane by lane into a copy, and builds a table with one row per lane, where configured
 * contributions take precedence over the stored distribution. Both classes marshal through the
 * shared CDR helpers and read older streams by checking the version.
 */
#include "tvx/vehicles/tvx_distributions.h"

#include <stdexcept>

#include "tvx/objects/tvx_marshal_demarshal.h"
#include "tvx/vehicles/tvx_mp_factors.h"
#include "tvx/objects/tvx_object_factory.h"
#include "tvx/vehicles/tvx_strip_channels.h"
#include "utils/convert.h"

bool TVX_Distribution::marshal(ACE_OutputCDR& cdr) const { return ::marshal(cdr, shares); }

void TVX_Distribution::demarshal(ACE_InputCDR& cdr, const unsigned& version, const bool&)
{
    if (version < 12)
        throw std::invalid_argument("TVX_Distribution::demarshal()");
    ::demarshal(cdr, shares, version);
    // The extra word of version 12 is read and dropped so that the stream stays aligned for
    // whatever is read after this object.
    if (version == 12) {
        uint32_t dropped = 0;
        ::demarshal(cdr, dropped, version);
    }
}

void TVX_Distribution::add_to_average(const TVX_Object* other, const bool& replace)
{
    const auto* d = other ? dynamic_cast<const TVX_Distribution*>(other) : nullptr;
    // Both the dynamic type and the class name must match, so a subclass that reports another
    // class name is refused even though the cast succeeds.
    if (!d || other->class_name() != static_class_name())
        throw std::invalid_argument("TVX_Distribution::add_to_average()");
    // A first contribution, or a replacement, takes over the other's shares whole, so no key check
    // is needed.
    if (replace || shares.empty()) {
        shares = d->shares;
        return;
    }
    // The key sets are compared before anything is added, so a mismatch throws with the shares
    // untouched.
    if (keys() != d->keys())
        throw std::invalid_argument("TVX_Distribution::add_to_average()");
    // Shares accumulate as running sums; normalised() turns them back into fractions of the total.
    for (const auto& [key, share] : d->shares)
        shares[key] += share;
}

std::set<ACE_CDR::ULong> TVX_Distribution::keys() const
{
    std::set<ACE_CDR::ULong> out;
    for (const auto& [key, share] : shares)
        out.insert(key);
    return out;
}

float TVX_Distribution::sum() const
{
    // Accumulated in long double so that many small shares lose less precision before the result
    // is cast to float.
    long double s = 0;
    for (const auto& [key, share] : shares)
        s += share;
    return static_cast<float>(s);
}

std::map<ACE_CDR::ULong, ACE_CDR::Float> TVX_Distribution::normalised() const
{
    const float s = sum();
    // A total of exactly 0 (no shares, or shares that cancel) returns the shares unchanged instead
    // of dividing by zero.
    if (s == 0.0f)
        return shares;
    std::map<ACE_CDR::ULong, ACE_CDR::Float> out = shares;
    for (auto& [key, share] : out)
        share /= s;
    return out;
}

std::map<ACE_CDR::ULong, ACE_CDR::Float>
TVX_Distribution::apply_mp_factors(const TVX_MP_Factors& factors, const bool& normalise) const
{
    TVX_Distribution weighted(*this);
    // Keys with no factor keep their share. Example: shares {1: 2, 2: 2} with factor 0.5 on key 1
    // become {1: 1, 2: 2}, normalised to {1: 1/3, 2: 2/3}.
    if (factors.count != 0 || !factors.factors.empty())
        for (auto& [key, share] : weighted.shares) {
            auto it = factors.factors.find(key);
            if (it != factors.factors.end())
                share *= it->second;
        }
    return normalise ? weighted.normalised() : weighted.shares;
}

std::vector<float> TVX_Distribution::strip_factors(const TVX_Strip_Channels& strips,
                                                   const TVX_MP_Factors& factors) const
{
    const auto m = apply_mp_factors(factors, true);
    std::vector<float> f;
    f.reserve(strips.strips.size());
    for (const auto& strip : strips.strips) {
        double fs = 0;
        // Each strip adds percentage × the channel's factor × its normalised share / 100; channels
        // absent from the distribution add nothing.
        for (const auto& [channel, percentage] : strip) {
            auto it = m.find(channel);
            if (it != m.end())
                fs += percentage * static_cast<double>(factors.factor(channel)) * it->second * 0.01;
        }
        f.push_back(static_cast<float>(fs));
    }
    float total = 0.0f;
    for (float v : f)
        total += v;
    // Rescaled so that the strips sum to 1, e.g. {0.2, 0.6} has total 0.8 and becomes {0.25,
    // 0.75}; an all-zero row is left as zeros.
    if (total != 0.0f)
        for (float& v : f)
            v *= 1.0f / total;
    return f;
}

bool TVX_Distributions::marshal(ACE_OutputCDR& cdr) const
{
    ::marshal(cdr, distributions);
    return ::marshal(cdr, stored_file_name);
}

void TVX_Distributions::demarshal(ACE_InputCDR& cdr, const unsigned& version, const bool&)
{
    ::demarshal(cdr, distributions, version);
    // Streams of version 8 or lower carry no file name, and the current value is kept.
    if (version > 8)
        ::demarshal(cdr, stored_file_name, version);
}

std::string TVX_Distributions::file_name() const
{
    return stored_file_name.empty() ? TVX_Object::file_name() : stored_file_name;
}

void TVX_Distributions::set_file_name(const std::string& name)
{
    stored_file_name = Convert::strip_extension(name) + "." + class_name();
}

void TVX_Distributions::add_to_average(const TVX_Object* other, const bool& replace)
{
    const auto* d = other ? dynamic_cast<const TVX_Distributions*>(other) : nullptr;
    if (!d || other->class_name() != static_class_name())
        throw std::invalid_argument("TVX_Distributions::add_to_average()");
    // Lanes are absorbed into a copy: a lane whose keys differ must not
    // leave the average with only some lanes added.
    std::map<ACE_CDR::ULong, TVX_Distribution> sum = distributions;
    // For a lane this object lacks, operator[] creates an empty distribution, which then takes
    // over the other's shares through its empty branch.
    for (const auto& [lane, dist] : d->distributions)
        sum[lane].add_to_average(&dist, replace);
    distributions.swap(sum);
}

std::vector<std::vector<float> > TVX_Distributions::strip_factors(const TVX_Strip_Channels& strips,
                                                                  const TVX_MP_Factors& factors,
                                                                  const bool& tolerate_missing) const
{
    std::vector<std::vector<float> > rows;
    // Lanes up to the number of strips, as stored configurations expect.
    for (ACE_CDR::ULong lane = 0; lane < strips.strips.size(); ++lane) {
        // Configured contributions are percentages, e.g. 30 becomes 0.3. This row has as many
        // entries as the configuration lists, which need not equal the number of strips.
        auto c = strips.contributions.find(lane);
        if (c != strips.contributions.end()) {
            std::vector<float> row;
            for (unsigned p : c->second)
                row.push_back(static_cast<float>(p) * 0.01f);
            rows.push_back(std::move(row));
            continue;
        }
        auto d = distributions.find(lane);
        if (d != distributions.end()) {
            rows.push_back(d->second.strip_factors(strips, factors));
            continue;
        }
        // Returns an empty table rather than the rows built so far, so callers never see a partial
        // one.
        if (tolerate_missing)
            return {};
        throw std::invalid_argument("TVX_Distributions::strip_factors()");
    }
    return rows;
}

TVX_REGISTER_OBJECT(TVX_Distribution)
TVX_REGISTER_OBJECT(TVX_Distributions)

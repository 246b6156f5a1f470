/*
 * Keeps two independent calibration factors, ACF1 and ACF2, each the mean of the last ten weight
 * ratios of vehicles that pass that algorithm's selection. Each algorithm's settings, ratios and
 * file paths live in one process-wide state object guarded by its own mutex; every public function
 * takes that lock and calls the shared helpers. The order of use is: acfN_conf reads the settings
 * (processing throws until it has succeeded), acfN_load_state finds the state file among the given
 * paths and reads the saved ratios, then acfN_process handles each batch, rewriting the state file
 * and perhaps appending result lines.
 */
#include "tvx/vehicles/tvx_acf_algorithms.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <map>
#include <stdexcept>
#include <utility>

#include "tvx/store/tvx_conf.h"
#include "tvx/store/tvx_conf_keys.h"
#include "tvx/store/tvx_fs.h"
#include "tvx/objects/tvx_object.h"
#include "tvx/vehicles/tvx_vehicle.h"
#include "utils/convert.h"
#include "utils/intervals.h"
#include "utils/timestamp.h"

using namespace conf_keys;

// Sums in long double so that the rounding of many float additions grows less; an empty vector
// gives 0.
float vector_mean(const std::vector<float>& v)
{
    if (v.empty())
        return 0;
    long double sum = 0;
    for (const float x : v)
        sum += x;
    return static_cast<float>(sum / v.size());
}

// Each guards the state of its algorithm. acfN_sync only takes and releases it, which waits until
// a running call has ended.
std::mutex acf1_lock;
std::mutex acf2_lock;

namespace {

// Ratios averaged into the factor; the configured "N" does not change it.
constexpr std::size_t window = 10;
// Value that switches an ACF2 text filter off.
const std::string filter_off = "NONE";

// What both algorithms keep besides their selection settings.
struct Acf_Common {
    explicit Acf_Common(const std::string& prefix) : prefix(prefix) {}
    const std::string prefix;  // "acf1" or "acf2": starts every file name
    std::string state_file;
    std::string diag_dir;      // "" writes no result files
    std::vector<float> factors;  // oldest first
    // The mean of `factors` once exactly ten are held, else 0, so 0 means no factor yet. It is
    // kept by update_factor.
    float factor = 0;
    // Set by finish_conf and cleared by reset; process throws while it is false.
    bool conf_loaded = false;
    // From ACF_DIAGS in GLOBAL. Without it, no result file is appended to or removed.
    bool diags = false;

    // load_state compares this name with the base names of the given paths.
    std::string state_name() const { return prefix + "_acf.txt"; }
    std::string result_path(const std::string& which) const
    {
        return diag_dir + "/" + prefix + "_" + which + ".txt";
    }
};

struct Acf1_Settings {
    std::string axle_groups;
    float min_a2 = 0;  // m
    Intrvl<float> gvw_limits;  // kN
    Intrvl<float> w1_vs_g1_limits;
    Intrvl<float> w1_vs_gvw_limits;
    unsigned n = 0;
};

struct Acf2_Settings {
    std::string axle_groups;
    std::string axle_configuration;
    std::map<unsigned, std::set<unsigned>> groups;  // group -> axles, from 0
    std::map<unsigned, float> max_distances;        // distance index -> m
    std::map<unsigned, float> min_distances;
    Intrvl<float> gvw_limits;  // kN
    std::map<unsigned, Intrvl<float>> group_vs_gvw_limits;
    std::map<std::pair<unsigned, unsigned>, Intrvl<float>> group_vs_group_limits;
    unsigned n = 0;
    float target_gvw = 1;  // kN, never 0
};

struct Acf1_State : Acf_Common {
    Acf1_State() : Acf_Common("acf1") {}
    Acf1_Settings settings;
};

struct Acf2_State : Acf_Common {
    Acf2_State() : Acf_Common("acf2") {}
    Acf2_Settings settings;
};

// Created on the first call. In this file every caller holds acf1_lock.
Acf1_State& acf1_state()
{
    static Acf1_State state;
    return state;
}

Acf2_State& acf2_state()
{
    static Acf2_State state;
    return state;
}

// --- shared operations; the caller holds the algorithm's lock ----------------

void update_factor(Acf_Common& m)
{
    // Drops the oldest entries so that at most `window` remain: with 13 ratios the first 3 go.
    // With 9 ratios nothing is dropped and the factor is 0.
    if (m.factors.size() > window)
        m.factors.erase(m.factors.begin(),
                        m.factors.begin() + static_cast<std::ptrdiff_t>(m.factors.size() - window));
    m.factor = m.factors.size() == window ? vector_mean(m.factors) : 0;
}

// Forgets the paths and ratios and marks the configuration unloaded. The files on disk and the
// settings stay as they are.
void reset(Acf_Common& m)
{
    m.state_file.clear();
    m.diag_dir.clear();
    m.factors.clear();
    update_factor(m);
    m.conf_loaded = false;
}

std::set<std::string> state_files(const std::string& prefix)
{
    return {prefix + "_acf.txt", prefix + "_allacf.txt", prefix + "_usedacf.txt",
            prefix + "_meanacf.txt"};
}

// Only the first path whose base name is the state name is used, and result files go to that
// file's directory. If no path matches, the earlier state stays in force.
void load_state(Acf_Common& m, const TVX_Object& paths)
{
    const std::vector<std::string> lines = paths.object_lines();
    const std::string name = m.state_name();
    const auto it = std::find_if(lines.begin(), lines.end(), [&](const std::string& line) {
        return Convert::basename(line) == name;
    });
    if (it == lines.end())
        return;
    m.state_file = *it;
    m.diag_dir = Convert::dirname(*it, true);
    // A damaged or missing state file must not stop the calibration: what
    // was read up to the damage is kept and the factor waits for new ratios.
    try {
        const std::vector<std::string> text = TVX_FS(false).read_lines(m.state_file);
        // The ratios are cleared only after the file has been read. A failed read keeps the old
        // ratios; a bad line keeps those read before it.
        m.factors.clear();
        for (const std::string& line : text) {
            const float f = Convert::str2float(line);
            // "1e39" converts to infinity, which would poison ten factors.
            if (!std::isfinite(f))
                throw std::invalid_argument("not a finite ratio");
            m.factors.push_back(f);
        }
        update_factor(m);
    } catch (const std::exception&) {
    }
}

// Clears the ratios and removes the state file only when one is known; a failure to remove it
// propagates. Failures to remove the result files are ignored.
void clear(Acf_Common& m)
{
    m.factors.clear();
    if (m.state_file.empty())
        return;
    const TVX_FS fs(false);
    fs.remove(m.state_file);
    if (!m.diags || m.diag_dir.empty())
        return;
    for (const char* which : {"allacf", "usedacf", "meanacf"}) {
        try {
            fs.remove(m.result_path(which));
        } catch (const std::exception&) {
        }
    }
}

// One line of a result file: the time as the stored timestamp shows it, a
// tab, the value.
void append_result(const Acf_Common& m, const std::string& which, const Timestamp& ts,
                   const float& value)
{
    // Uses the same condition as clear, so result files are only written where clear would remove
    // them.
    if (!m.diags || m.diag_dir.empty())
        return;
    TVX_FS(false).append_line(m.result_path(which), ts.to_string("-", "T", ":", true, ".") + "Z\t" +
                                                        Convert::float2str(value, 6));
}

// Writes every held ratio, at most ten after update_factor, one per line with six digits,
// replacing the file's contents.
void write_state(const Acf_Common& m, const std::string& who)
{
    // An empty path would address the site directory itself.
    if (m.state_file.empty())
        throw file_error(who + ": no state file known");
    std::vector<std::string> lines;
    lines.reserve(m.factors.size());
    for (const float f : m.factors)
        lines.push_back(Convert::float2str(f, 6));
    TVX_FS(false).write_lines(m.state_file, lines);
}

// Evaluates the vehicles with `select`, which appends the "allacf" line of a
// vehicle it evaluates and says whether it accepts it with which ratio.
template <typename State, typename Select>
void process(State& m, const std::vector<TVX_Vehicle*>& vehicles, const std::string& who,
             const char* unconfigured, Select select)
{
    if (!m.conf_loaded)
        throw std::runtime_error(unconfigured);
    // All pointers are checked before any is used, so a null anywhere rejects the whole batch
    // before any ratio is taken.
    if (std::find(vehicles.begin(), vehicles.end(), nullptr) != vehicles.end())
        throw std::invalid_argument(who + ": null vehicle");
    bool accepted = false;
    for (const TVX_Vehicle* v : vehicles) {
        float ratio = 0;
        // `select` fills `ratio` even for a vehicle it rejects; only accepted ratios are kept.
        if (!select(m, *v, ratio))
            continue;
        // Ratios are appended before trimming: a batch with 15 accepted vehicles leaves only its
        // last ten.
        m.factors.push_back(ratio);
        accepted = true;
        append_result(m, "usedacf", v->ts, ratio);
    }
    // A batch without an accepted vehicle writes nothing and leaves the factor unchanged.
    if (!accepted)
        return;
    update_factor(m);
    write_state(m, who);
    // The meanacf line carries the time of the batch's last vehicle, accepted or not, and is
    // written only once ten ratios exist.
    if (m.factor != 0)
        append_result(m, "meanacf", vehicles.back()->ts, m.factor);
}

// --- configuration --------------------------------------------------------

// Runs `read`; any failure becomes the algorithm's text naming the key.
template <typename Read>
void read_key(const std::string& algorithm, const std::string& section, const std::string& key,
              Read read)
{
    // Whatever `read` throws is replaced, so callers see only the algorithm, section and key.
    try {
        read();
    } catch (const std::exception&) {
        throw std::runtime_error(algorithm + ": Error or missing parameter " + section + ":" + key);
    }
}

// Exactly two values, used in the given order as the interval's bounds.
Intrvl<float> two_floats(const TVX_Conf& conf, const std::string& section, const std::string& key)
{
    const std::vector<float> v = conf.getFloatVector(section, key);
    if (v.size() != 2)
        throw std::invalid_argument("two values expected");
    return Intrvl<float>(v[0], v[1]);
}

// A number of a key or list, counted from 1, as an index counted from 0.  A
// 0 would wrap to the largest index and name data no vehicle has.
unsigned index_of(const unsigned& number)
{
    if (number == 0)
        throw std::invalid_argument("numbers count from 1");
    return number - 1;
}

unsigned index_of(const std::string& number) { return index_of(Convert::str2unsigned(number)); }

// The settings replace the old ones only once every key has been read, so a
// failing configuration never leaves a mix of old and new limits in force.
void finish_conf(Acf_Common& m, const TVX_Conf& conf)
{
    // With ACF_CLEAR_STATE, every successful configuration removes the state and result files.
    // This needs a known state file, so it has effect only after load_state.
    if (conf.getBool(GLOBAL, ACF_CLEAR_STATE, false) && !m.state_file.empty())
        clear(m);
    m.conf_loaded = true;
}

// Every ACF1 key is required. The first one that fails throws, naming that key, before the caller
// changes any state.
Acf1_Settings read_acf1(const TVX_Conf& c)
{
    const std::string a = "ACF1";
    Acf1_Settings s;
    read_key(a, ACF1, AXLE_GROUPS, [&] { s.axle_groups = c.getString(ACF1, AXLE_GROUPS); });
    read_key(a, ACF1, MIN_A2_M, [&] { s.min_a2 = c.getFloat(ACF1, MIN_A2_M); });
    read_key(a, ACF1, GVW_LIMITS_KN, [&] { s.gvw_limits = two_floats(c, ACF1, GVW_LIMITS_KN); });
    read_key(a, ACF1, W1_VS_G1_LIMITS,
             [&] { s.w1_vs_g1_limits = two_floats(c, ACF1, W1_VS_G1_LIMITS); });
    read_key(a, ACF1, W1_VS_GVW_LIMITS,
             [&] { s.w1_vs_gvw_limits = two_floats(c, ACF1, W1_VS_GVW_LIMITS); });
    read_key(a, ACF1, N, [&] { s.n = c.getUnsigned(ACF1, N); });
    return s;
}

Acf2_Settings read_acf2(const TVX_Conf& c)
{
    const std::string a = "ACF2";
    Acf2_Settings s;
    // Both text filters may be absent, but not both at once. "NONE" switches a filter off, while
    // an absent filter is "" and passes only vehicles whose own text is empty.
    s.axle_groups = c.getString(ACF2, AXLE_GROUPS, std::string());
    s.axle_configuration = c.getString(ACF2, AXLE_CONFIGURATION, std::string());
    if (s.axle_groups.empty() && s.axle_configuration.empty())
        throw std::runtime_error("ACF2: Need at least one of " + AXLE_GROUPS + " or " +
                                 AXLE_CONFIGURATION);

    // match_groups fills `g` with the numbers the key carries, and index_of turns them into
    // indexes from 0: a key whose captured number is 3 fills index 2.
    const std::set<std::string> keys = c.keys(ACF2);
    std::vector<std::string> g;
    // Each pass in the ascending order of the key names, so that the first
    // bad key reported is always the same one.
    for (const std::string& key : keys)
        if (Convert::match_groups(key, RE_GN, g))
            read_key(a, ACF2, key, [&] {
                std::set<unsigned> axles;
                for (const unsigned number : c.getUnsignedSet(ACF2, key))
                    axles.insert(index_of(number));
                s.groups[index_of(g.at(0))] = axles;
            });
    for (const std::string& key : keys)
        if (Convert::match_groups(key, RE_MAX_AN_M, g))
            read_key(a, ACF2, key,
                     [&] { s.max_distances[index_of(g.at(0))] = c.getFloat(ACF2, key); });
    for (const std::string& key : keys)
        if (Convert::match_groups(key, RE_MIN_AN_M, g))
            read_key(a, ACF2, key,
                     [&] { s.min_distances[index_of(g.at(0))] = c.getFloat(ACF2, key); });
    // Unlike the numbered keys, GVW_LIMITS_KN, N and TARGET_GVW_KN are required.
    read_key(a, ACF2, GVW_LIMITS_KN, [&] { s.gvw_limits = two_floats(c, ACF2, GVW_LIMITS_KN); });
    for (const std::string& key : keys)
        if (Convert::match_groups(key, RE_GN_VS_GVW_LIMITS, g))
            read_key(a, ACF2, key, [&] {
                s.group_vs_gvw_limits[index_of(g.at(0))] = two_floats(c, ACF2, key);
            });
    for (const std::string& key : keys)
        if (Convert::match_groups(key, RE_GN_VS_GN_LIMITS, g))
            read_key(a, ACF2, key, [&] {
                // Keyed by the pair (first group, second group); the first group is the one
                // compared and the second the one it is compared against.
                s.group_vs_group_limits[{index_of(g.at(0)), index_of(g.at(1))}] =
                    two_floats(c, ACF2, key);
            });
    read_key(a, ACF2, N, [&] { s.n = c.getUnsigned(ACF2, N); });
    read_key(a, ACF2, TARGET_GVW_KN, [&] {
        s.target_gvw = c.getFloat(ACF2, TARGET_GVW_KN);
        // Text such as "1e39" converts to infinity, which makes every ratio 0.
        if (s.target_gvw == 0 || !std::isfinite(s.target_gvw))
            throw std::invalid_argument("target must be finite and not 0");
    });
    return s;
}

// --- vehicle selection --------------------------------------------------------

const long double acf1_reference_gvw = 376.16L;  // kN

// Checks in this order: layout text, second spacing, then GVW, W1/GVW and W1/G1 limits. The ratio
// is GVW over 376.16 kN: a GVW of 376.16 gives 1.0 and one of 400 gives about 1.063.
bool acf1_select(Acf1_State& m, const TVX_Vehicle& v, float& ratio)
{
    const Acf1_Settings& s = m.settings;
    const float gvw = v.gvw();
    ratio = static_cast<float>(gvw * (1.0L / acf1_reference_gvw));
    if (v.axle_groups != s.axle_groups)
        return false;
    // The layout is expected to describe at least five axles; a vehicle that
    // lacks the data read here is rejected, never read beyond.  Written so
    // that a NaN distance fails too.
    if (v.spacings.size() < 2 || !(v.spacings[1] >= s.min_a2))
        return false;
    // The allacf line lists every vehicle that passes the layout checks, before any weight limit
    // is applied.
    append_result(m, "allacf", v.ts, ratio);
    // Rejecting a GVW of 0 here keeps it from becoming the divisor below.
    if (gvw == 0 || !s.gvw_limits.contains_closed(gvw))
        return false;
    const float w1 = v.axles[0].corrected_weight;
    if (!s.w1_vs_gvw_limits.contains_closed(w1 / gvw))
        return false;
    if (v.axles.size() < 5)
        return false;
    // G1 is the sum of the third to fifth axles, at indexes 2 to 4.
    const float g1 =
        v.axles[2].corrected_weight + v.axles[3].corrected_weight + v.axles[4].corrected_weight;
    // A G1 of 0 is rejected rather than divided by.
    return g1 != 0 && s.w1_vs_g1_limits.contains_closed(w1 / g1);
}

// Whether every configured distance limit holds.  The minimum pass runs
// even after the maximum pass failed, so that a bad index in either is
// always reported.
bool acf2_distances_pass(const Acf2_Settings& s, const TVX_Vehicle& v)
{
    // An index beyond the vehicle's spacings is a configuration error. It throws, and the throw
    // leaves acf2_process instead of rejecting only this vehicle.
    const auto checked = [&](const unsigned& i) {
        if (i >= v.spacings.size())
            throw std::runtime_error("ACF2: Invalid axle distance index" + std::to_string(i));
        return v.spacings[i];
    };
    bool pass = true;
    for (const auto& [i, limit] : s.max_distances)
        if (!(checked(i) <= limit)) {
            pass = false;
            break;
        }
    for (const auto& [i, limit] : s.min_distances)
        if (!(checked(i) >= limit)) {
            pass = false;
            break;
        }
    return pass;
}

bool acf2_select(Acf2_State& m, const TVX_Vehicle& v, float& ratio)
{
    const Acf2_Settings& s = m.settings;
    const float gvw = v.gvw();
    // The ratio is GVW over the configured target: a GVW of 400 kN with a target of 400 kN gives
    // 1.0.
    ratio = static_cast<float>(static_cast<long double>(gvw) / s.target_gvw);
    // An absent filter is "", which is not "NONE", so it is still compared.
    if (s.axle_groups != filter_off && v.axle_groups != s.axle_groups)
        return false;
    if (s.axle_configuration != filter_off && v.axle_configuration != s.axle_configuration)
        return false;
    if (!acf2_distances_pass(s, v))
        return false;
    // Like ACF1, the allacf line is written after the layout and distance filters and before the
    // weight limits.
    append_result(m, "allacf", v.ts, ratio);
    if (!s.gvw_limits.contains_closed(gvw))
        return false;

    // The weight of each configured group is the sum of its axles' corrected weights. A group with
    // no axles weighs 0.
    std::map<unsigned, float> weights;
    for (const auto& [group, axles] : s.groups) {
        float sum = 0;
        for (const unsigned axle : axles) {
            if (axle >= v.axles.size())
                throw std::runtime_error("ACF2: Invalid axle index " + std::to_string(axle) +
                                         " for group " + std::to_string(group));
            sum += v.axles[axle].corrected_weight;
        }
        weights[group] = sum;
    }
    // lower * total <= w <= upper * total, failing for a NaN as well.
    const auto within = [](const float& w, const Intrvl<float>& limits, const float& total) {
        // The products are taken in long double. For example, limits [0.3, 0.5] with a total of
        // 400 accept w from 120 to 200.
        const long double lw = w;
        return limits.l() * static_cast<long double>(total) <= lw &&
               lw <= limits.r() * static_cast<long double>(total);
    };
    // Limits for a group that has no axle definition are a configuration error and throw rather
    // than reject the vehicle.
    for (const auto& [group, limits] : s.group_vs_gvw_limits) {
        const auto w = weights.find(group);
        if (w == weights.end())
            throw std::runtime_error("ACF2: Invalid group index " + std::to_string(group + 1) +
                                     " for Gx_vs_GVW_limits");
        if (!within(w->second, limits, gvw))
            return false;
    }
    // Checks lower × Gy ≤ Gx ≤ upper × Gy; with limits [0.8, 1.2] and Gy 100, a Gx from 80 to 120
    // passes.
    for (const auto& [pair, limits] : s.group_vs_group_limits) {
        const auto x = weights.find(pair.first);
        if (x == weights.end())
            throw std::runtime_error("ACF2: Invalid first group index " +
                                     std::to_string(pair.first + 1) + " for Gx_vs_Gy_limits");
        const auto y = weights.find(pair.second);
        if (y == weights.end())
            throw std::runtime_error("ACF2: Invalid second group index " +
                                     std::to_string(pair.second + 1) + " for Gx_vs_Gy_limits");
        if (!within(x->second, limits, y->second))
            return false;
    }
    return true;
}

}  // namespace

// --- ACF1 ---------------------------------------------------------------------

void acf1_reset()
{
    std::lock_guard<std::mutex> guard(acf1_lock);
    reset(acf1_state());
}

std::set<std::string> acf1_state_files() { return state_files("acf1"); }

void acf1_conf(const TVX_Conf* conf)
{
    // A null conf is read as an empty configuration instead of being dereferenced.
    const TVX_Conf empty;
    const TVX_Conf& c = conf ? *conf : empty;
    std::lock_guard<std::mutex> guard(acf1_lock);
    Acf1_State& m = acf1_state();
    // If this throws, settings and conf_loaded keep their earlier values, so a rejected
    // reconfiguration leaves processing running on the old settings.
    const Acf1_Settings s = read_acf1(c);
    m.settings = s;
    m.diags = c.getBool(GLOBAL, ACF_DIAGS, false);
    finish_conf(m, c);
}

void acf1_load_state(const TVX_Object& paths)
{
    std::lock_guard<std::mutex> guard(acf1_lock);
    load_state(acf1_state(), paths);
}

void acf1_sync() { std::lock_guard<std::mutex> guard(acf1_lock); }

void acf1_process(const std::vector<TVX_Vehicle*>& vehicles)
{
    std::lock_guard<std::mutex> guard(acf1_lock);
    // The first text starts the message of any error thrown for a null vehicle or a missing state
    // file.
    process(acf1_state(), vehicles, "void acf1_process(const std::vector<TVX_Vehicle*>&)",
            "Conf not loaded for ACF1", acf1_select);
}

float acf1_factor()
{
    std::lock_guard<std::mutex> guard(acf1_lock);
    // 0 while fewer than ten ratios are held.
    return acf1_state().factor;
}

void acf1_clear()
{
    std::lock_guard<std::mutex> guard(acf1_lock);
    // Removes files only after load_state has found a state file; before that, only the ratios
    // held in memory are cleared.
    clear(acf1_state());
}

// --- ACF2 ---------------------------------------------------------------------

void acf2_reset()
{
    std::lock_guard<std::mutex> guard(acf2_lock);
    reset(acf2_state());
}

std::set<std::string> acf2_state_files() { return state_files("acf2"); }

void acf2_conf(const TVX_Conf* conf)
{
    const TVX_Conf empty;
    const TVX_Conf& c = conf ? *conf : empty;
    std::lock_guard<std::mutex> guard(acf2_lock);
    Acf2_State& m = acf2_state();
    // Settings are read before the state is touched, and the maps are moved in afterwards.
    Acf2_Settings s = read_acf2(c);
    m.settings = std::move(s);
    m.diags = c.getBool(GLOBAL, ACF_DIAGS, false);
    finish_conf(m, c);
}

void acf2_load_state(const TVX_Object& paths)
{
    std::lock_guard<std::mutex> guard(acf2_lock);
    load_state(acf2_state(), paths);
}

void acf2_sync() { std::lock_guard<std::mutex> guard(acf2_lock); }

void acf2_process(const std::vector<TVX_Vehicle*>& vehicles)
{
    std::lock_guard<std::mutex> guard(acf2_lock);
    // Configuration errors found per vehicle, such as bad axle, distance or group indexes, throw
    // from inside this call.
    process(acf2_state(), vehicles, "void acf2_process(const std::vector<TVX_Vehicle*>&)",
            "Conf not loaded for ACF2", acf2_select);
}

float acf2_factor()
{
    std::lock_guard<std::mutex> guard(acf2_lock);
    return acf2_state().factor;
}

void acf2_clear()
{
    std::lock_guard<std::mutex> guard(acf2_lock);
    // As with ACF1, result files are removed only when ACF_DIAGS was set at the last
    // configuration.
    clear(acf2_state());
}

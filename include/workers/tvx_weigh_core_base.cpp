/*
 * Implements the shared frame of the weighing cores: the file names a core asks for, the handling
 * of each unit, the ordered configuration passes and the common start of load_conf. process_tvu
 * runs load_passes on every unit. That pass stores influence lines through the core's store_line,
 * then loads factor tables, classes, reconstruction rules, distributions and strips, and last
 * calls load_conf on the core's own confs. An event reaches process_event only while conf_ and
 * vehicle_classes_ are both set. The strip helpers are protected, for the derived cores' strip
 * set-up.
 */
#include "workers/tvx_weigh_core_base.h"

#include <stdexcept>
#include <utility>

#include "tvx/store/tvx_conf_keys.h"
#include "tvx/events/tvx_event.h"
#include "utils/convert.h"

TVX_Weigh_Core_Base::TVX_Weigh_Core_Base(const std::string& name, const std::string& program,
                                         Origins origins, const bool& reach_axles)
    : TVX_Core_Base(name, program), origins_(std::move(origins)), reach_axles_(reach_axles)
{
}

TVX_Weigh_Core_Base::~TVX_Weigh_Core_Base() = default;

std::set<std::string> TVX_Weigh_Core_Base::weigh_conf_files(const std::string& name,
                                                            const std::set<std::string>& line_suffixes)
{
    using namespace conf_keys;
    // Only the part of the name before any colon is used to build file names.
    const std::string n = Convert::before_colon(name);
    const std::string il = TVX_IL::static_class_name();
    std::set<std::string> files = {n + "." + FILE_CONF,
                                   n + "." + TVX_Distributions::static_class_name(),
                                   n + "." + il,
                                   n + "_" + FILE_STRIPS_CONF,
                                   FILE_MP_FACTORS_CONF,
                                   FILE_MP_TIME_FACTORS_CONF,
                                   FILE_VEHICLE_CLASSES_CONF,
                                   FILE_RECONSTRUCT_CONF};
    // Each suffix adds one lane-line pattern: n, the suffix, a dot and the line class name.
    for (const std::string& suffix : line_suffixes)
        files.insert(n + suffix + "." + il);
    return files;
}

int TVX_Weigh_Core_Base::process_tvu()
{
    // During a flush nothing is reloaded or weighed.
    if (flush_requested())
        return 0;
    // load_conf already ran inside load_passes, so a refused line drops a configuration that was
    // accepted in the same pass.
    if (!load_passes())
        conf_.reset();
    // Units that are not events stop after the passes.
    if (!data_as<TVX_Event>())
        return 0;
    if (!conf_ || !vehicle_classes_)
        return conf_not_loaded(origins_.process_tvu);
    return process_event();
}

void TVX_Weigh_Core_Base::load_more_factors(const TVX_Object&) {}

int TVX_Weigh_Core_Base::load_conf(const TVX_Conf& conf)
{
    // Reset first, so every failure path below leaves the core unconfigured; conf_ is set only
    // after both parts succeed.
    conf_.reset();
    try {
        load_common_conf(conf);
        if (load_own_conf(conf) != 0)
            return -1;
    } catch (const tvx_core::Missing_Value& missing) {
        message(LM_ERROR, origins_.load_conf, missing.text(), true);
        return -1;
    }
    conf_ = std::make_unique<TVX_Conf>(conf);
    return 0;
}

unsigned TVX_Weigh_Core_Base::strip_count(const std::string& method)
{
    // When the strip channels differ from the core's channels, the whole lane counts as one strip.
    if (strip_channels_.channels() != channels_) {
        message(LM_INFO, method,
                "Mismatched channels for strips and no strips in conf, will not use strips", false);
        return 1;
    }
    return static_cast<unsigned>(strip_channels_.strips.size());
}

bool TVX_Weigh_Core_Base::load_strip_factors(const std::string& method)
{
    try {
        // A missing distributions object is raised as an exception so it takes the same notice
        // path, and strip_factors_ keeps its previous value.
        if (!dists_)
            throw std::invalid_argument("no distributions");
        strip_factors_ = dists_->strip_factors(strip_channels_, mp_factors_, false);
    } catch (const std::exception&) {
        message(LM_INFO, method, "Missing distribution for at least one lane, will not use strips",
                false);
        return false;
    }
    return true;
}

bool TVX_Weigh_Core_Base::lane_lacks_strips(const std::set<int32_t>& lanes,
                                            const int32_t& first_row, const std::string& method)
{
    for (const int32_t lane : lanes) {
        // Widened to 64 bits so the subtraction cannot overflow. For example, first_row 1 and lane
        // 3 give row 2, which needs at least 3 rows, that row holding n_strips_ or more factors.
        const int64_t row = int64_t{lane} - first_row;
        // The lane >= 0 test comes before the unsigned cast, so a negative lane is never looked up
        // as a huge key.
        const bool have = dists_ && lane >= 0 &&
                          dists_->distributions.count(static_cast<ACE_CDR::ULong>(lane)) != 0 &&
                          row >= 0 && row < static_cast<int64_t>(strip_factors_.size()) &&
                          strip_factors_[row].size() >= n_strips_;
        if (have)
            continue;
        message(LM_INFO, method,
                "Missing data for lane " + std::to_string(int64_t{lane} + 1) +
                    " distribution, will not use strips",
                false);
        return true;
    }
    return false;
}

bool TVX_Weigh_Core_Base::load_passes()
{
    using namespace conf_keys;
    const TVU_Vector& confs = conf_list();
    // With an empty conf list nothing is reloaded and the current configuration stays.
    if (confs.empty())
        return true;
    bool lines_kept = true;
    const std::string n = name();
    const std::string il_ext = TVX_IL::static_class_name();

    // Influence lines first, so that load_conf knows whether it must make
    // the default one.
    const std::string lane_re = "(" + n + ")_(\\d+)\\." + il_ext;
    const std::string lane_strip_re = "(" + n + ")_(\\d+)_(\\d+)\\." + il_ext;
    for (const TVX_Object* object : confs) {
        if (!object || object->class_name() != il_ext)
            continue;
        const auto* il = dynamic_cast<const TVX_IL*>(object);
        if (!il)
            continue;
        const std::string file = tvx_core::file_name(*object);
        std::vector<std::string> g;
        try {
            // store_line is called before lines_kept is read, so later lines are still stored
            // after an earlier refusal.
            if (file == n + "." + il_ext) {
                lines_kept = store_line(Stored_Line{*il, file, 0, 0}) && lines_kept;
            } else if (Convert::match_groups(file, lane_strip_re, g) && g.size() == 3) {
                const unsigned lane = Convert::str2unsigned(g[1]);
                const unsigned strip = Convert::str2unsigned(g[2]);
                // A lane or strip of 0 is skipped silently.
                if (lane > 0 && strip > 0)
                    lines_kept = store_line(Stored_Line{*il, file, lane, strip}) && lines_kept;
            } else if (Convert::match_groups(file, lane_re, g) && g.size() == 2) {
                const unsigned lane = Convert::str2unsigned(g[1]);
                if (lane > 0)
                    lines_kept = store_line(Stored_Line{*il, file, lane, 0}) && lines_kept;
            }
        } catch (const std::invalid_argument&) {
            // A number beyond any lane names no line of ours.
        } catch (const std::out_of_range&) {
        }
    }

    for (const TVX_Object* object : confs)
        if (const TVX_Conf* c = conf_as<TVX_Conf>(object, FILE_MP_FACTORS_CONF))
            load_mp_factors(*c);
    // Every non-null object is offered, and the core decides which of them it reads.
    for (const TVX_Object* object : confs)
        if (object)
            load_more_factors(*object);
    // Each object is handed to the first loader whose file name it matches.
    for (const TVX_Object* object : confs) {
        if (const TVX_Conf* c = conf_as<TVX_Conf>(object, FILE_VEHICLE_CLASSES_CONF))
            load_vehicle_classes(*c);
        else if (const TVX_Conf* c = conf_as<TVX_Conf>(object, FILE_RECONSTRUCT_CONF))
            load_reconstruct(*c);
        else if (const auto* d = conf_as<TVX_Distributions>(
                     object, n + "." + TVX_Distributions::static_class_name()))
            load_dists(*d);
        else if (const TVX_Conf* c = conf_as<TVX_Conf>(object, n + "_" + FILE_STRIPS_CONF))
            load_strip_channels(*c);
    }
    // The own conf comes last, so load_conf sees the stored lines and tables and knows whether to
    // build a default line.
    for (const TVX_Conf* c : own_confs())
        load_conf(*c);
    return lines_kept;
}

void TVX_Weigh_Core_Base::load_common_conf(const TVX_Conf& conf)
{
    using namespace conf_keys;
    channels_.clear();
    channels_ = tvx_core::conf_channels(conf, GLOBAL, CHANNELS);

    autogroup_ = conf.getFloat(GLOBAL, AUTOGROUP_M, 0.0f);

    // A line the unit brought, or a default built earlier, is kept; the default is built only when
    // none is set.
    if (!default_il_) {
        const float xl = tvx_core::required_float(conf, DEFAULT_IL, XL_M);
        const float xr = tvx_core::required_float(conf, DEFAULT_IL, XR_M);
        std::unique_ptr<TVX_IL> line;
        try {
            line = std::make_unique<TVX_IL>(xl, xr - xl, 0.01f, 1, 0);
        } catch (const std::invalid_argument&) {
            // Ends out of order leave no line to weigh with.
            throw tvx_core::Missing_Value(DEFAULT_IL, XR_M);
        }
        // Axles are taken in at their own position, position 0 of the line.
        if (reach_axles_ && xl > 0.0f)
            throw tvx_core::Missing_Value(DEFAULT_IL, XL_M);
        if (reach_axles_ && xr < 0.0f)
            throw tvx_core::Missing_Value(DEFAULT_IL, XR_M);
        set_default_il(std::move(line));
    }

    reconstruction_enabled_ = conf.getBool(GLOBAL, RECONSTRUCTION_ENABLED, false);
    reconstruction_diags_ = conf.getBool(GLOBAL, RECONSTRUCTION_DIAGS, false);
    reconstruction_disables_autogroup_ =
        conf.getBool(GLOBAL, RECONSTRUCTION_DISABLES_AUTOGROUP, false);
    // A percentage becomes a fraction: 5 gives 0.05.
    reconstruction_min_improvement_ =
        conf.getFloat(GLOBAL, RECONSTRUCTION_MIN_CS_IMPROVEMENT_PCT, 0.0f) / 100.0f;

    strips_enabled_ = conf.getBool(STRIPS, ENABLED, false);
    use_only_for_mp_ = conf.getBool(STRIPS, USE_ONLY_FOR_MP, false);
}

void TVX_Weigh_Core_Base::set_default_il(std::unique_ptr<TVX_IL> il)
{
    default_il_ = std::move(il);
    // The weigh line is rebuilt from the new influence line, and a null influence line clears
    // both.
    default_line_ = default_il_ ? std::make_unique<Line>(*default_il_) : nullptr;
}

int TVX_Weigh_Core_Base::load_table(const std::string& method, const std::string& what,
                                    const std::function<void()>& load)
{
    try {
        load();
    } catch (const std::exception&) {
        message(LM_INFO, method, "Problems in conf, will not use " + what, false);
    }
    return 0;
}

int TVX_Weigh_Core_Base::load_mp_factors(const TVX_Conf& conf)
{
    return load_table(origins_.mp_factors, "MP factors", [&] { mp_factors_.load_conf(conf); });
}

int TVX_Weigh_Core_Base::load_strip_channels(const TVX_Conf& conf)
{
    return load_table(origins_.strip_channels, "strips factors",
                      [&] { strip_channels_.load_conf(conf); });
}

int TVX_Weigh_Core_Base::load_vehicle_classes(const TVX_Conf& conf)
{
    // Without classes every event is answered "Conf not loaded".
    vehicle_classes_ = read_vehicle_classes(conf, origins_.vehicle_classes);
    // A table that does not build leaves the core without classes, and the core then answers "Conf
    // not loaded".
    return vehicle_classes_ ? 0 : -1;
}

int TVX_Weigh_Core_Base::load_reconstruct(const TVX_Conf& conf)
{
    // Cleared first, so rules that fail to build leave none rather than the previous ones.
    reconstruct_.reset();
    try {
        reconstruct_ = std::make_unique<TVX_Reconstruct>(conf);
    } catch (const std::exception&) {
        // Without rules the core simply does not reconstruct.
    }
    return 0;
}

void TVX_Weigh_Core_Base::load_dists(const TVX_Distributions& dists)
{
    // Replaces any earlier distributions with a copy owned by the core.
    dists_ = std::make_unique<TVX_Distributions>(dists);
}

#include "workers/tvx_weigh_core_base.h"

#include <stdexcept>
#include <utility>

#include "tvx/store/tvx_conf_keys.h"
#include "utils/convert.h"

TVX_Weigh_Core_Base::TVX_Weigh_Core_Base(const std::string& name, const std::string& program,
                                         Origins origins)
    : TVX_Core_Base(name, program), origins_(std::move(origins))
{
}

TVX_Weigh_Core_Base::~TVX_Weigh_Core_Base() = default;

void TVX_Weigh_Core_Base::load_passes(const std::function<void(const Stored_Line&)>& line,
                                      const std::function<void(const TVX_Object&)>& more_factors,
                                      const std::function<void(const TVX_Conf&)>& own_conf)
{
    using namespace conf_keys;
    // Looked up, not indexed: a unit without a "conf" list keeps none.
    const auto list = tvu()->lists().find("conf");
    if (list == tvu()->lists().end())
        return;
    const TVU_Vector& confs = list->second;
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
            if (file == n + "." + il_ext) {
                line(Stored_Line{*il, file, 0, 0});
            } else if (Convert::match_groups(file, lane_strip_re, g) && g.size() == 3) {
                const unsigned lane = Convert::str2unsigned(g[1]);
                const unsigned strip = Convert::str2unsigned(g[2]);
                if (lane > 0 && strip > 0)
                    line(Stored_Line{*il, file, lane, strip});
            } else if (Convert::match_groups(file, lane_re, g) && g.size() == 2) {
                const unsigned lane = Convert::str2unsigned(g[1]);
                if (lane > 0)
                    line(Stored_Line{*il, file, lane, 0});
            }
        } catch (const std::invalid_argument&) {
            // A number beyond any lane names no line of ours.
        } catch (const std::out_of_range&) {
        }
    }

    for (const TVX_Object* object : confs)
        if (const TVX_Conf* c = conf_as<TVX_Conf>(object, FILE_MP_FACTORS_CONF))
            load_mp_factors(*c);
    if (more_factors)
        for (const TVX_Object* object : confs)
            if (object)
                more_factors(*object);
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
    for (const TVX_Object* object : confs)
        if (const TVX_Conf* c = conf_as<TVX_Conf>(object, n + "." + FILE_CONF))
            own_conf(*c);
}

void TVX_Weigh_Core_Base::load_common_conf(const TVX_Conf& conf, const bool& reach_axles)
{
    using namespace conf_keys;
    channels_.clear();
    channels_ = tvx_core::conf_channels(conf, GLOBAL, CHANNELS);

    autogroup_ = conf.getFloat(GLOBAL, AUTOGROUP_M, 0.0f);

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
        if (reach_axles && xl > 0.0f)
            throw tvx_core::Missing_Value(DEFAULT_IL, XL_M);
        if (reach_axles && xr < 0.0f)
            throw tvx_core::Missing_Value(DEFAULT_IL, XR_M);
        set_default_il(std::move(line));
    }

    reconstruction_enabled_ = conf.getBool(GLOBAL, RECONSTRUCTION_ENABLED, false);
    reconstruction_diags_ = conf.getBool(GLOBAL, RECONSTRUCTION_DIAGS, false);
    reconstruction_disables_autogroup_ =
        conf.getBool(GLOBAL, RECONSTRUCTION_DISABLES_AUTOGROUP, false);
    reconstruction_min_improvement_ =
        conf.getFloat(GLOBAL, RECONSTRUCTION_MIN_CS_IMPROVEMENT_PCT, 0.0f) / 100.0f;

    strips_enabled_ = conf.getBool(STRIPS, ENABLED, false);
    use_only_for_mp_ = conf.getBool(STRIPS, USE_ONLY_FOR_MP, false);
}

void TVX_Weigh_Core_Base::set_default_il(std::unique_ptr<TVX_IL> il)
{
    default_il_ = std::move(il);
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
    classes_.reset();
    try {
        classes_ = std::make_unique<TVX_Vehicle_Classes>(conf);
    } catch (const std::exception&) {
        // Without classes every event is answered "Conf not loaded".
        if (!origins_.vehicle_classes.empty())
            message(LM_ERROR, origins_.vehicle_classes, "Missing or invalid value in conf", true);
        return -1;
    }
    return 0;
}

int TVX_Weigh_Core_Base::load_reconstruct(const TVX_Conf& conf)
{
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
    dists_ = std::make_unique<TVX_Distributions>(dists);
}

/*
 * Holds what every core shares: the unit being processed, its name and program for message
 * origins, and lookups of data and confs in that unit. The public process_tvu stores the unit and
 * then calls the derived override. Every helper reads tvu_, so they are only usable during that
 * call. The tvx_core functions give file names and required-value readers that throw
 * Missing_Value.
 */
#include "workers/tvx_core_base.h"

#include <cmath>
#include <stdexcept>
#include <type_traits>

#include "tvx/events/tvx_event.h"
#include "tvx/signals/tvx_acq_data.h"
#include "tvx/store/tvx_conf_keys.h"
#include "utils/convert.h"

namespace {

// The class name of the message that marks the end of a replay.
const std::string flush_after_replay = "msg_flush_after_replay";

}  // namespace

TVX_Core_Base::TVX_Core_Base(const std::string& name, const std::string& program)
    : name_(name), program_(program)
{
}

TVX_Core_Base::~TVX_Core_Base() = default;

// tvu_ is set before the derived process_tvu runs, because every helper it uses reads the unit
// through tvu_.
int TVX_Core_Base::process_tvu(TVX_TVU* unit)
{
    // Every core reads its unit at once; a null one would crash it.
    if (!unit)
        throw std::invalid_argument("int TVX_Core_Base::process_tvu(TVX_TVU*)");
    tvu_ = unit;
    return process_tvu();
}

std::set<std::string> TVX_Core_Base::conf_files(const std::string& name)
{
    return {tvx_core::conf_file(name)};
}

std::string TVX_Core_Base::name() const { return Convert::before_colon(name_); }

const char* TVX_Core_Base::origin(const std::string& method, const std::string& name)
{
    // Kept in a member so the returned pointer stays valid until the next call; the text is name,
    // program and method joined by "; ".
    origin_ = (name.empty() ? name_ : name) + "; " + program_ + "; " + method;
    return origin_.c_str();
}

bool TVX_Core_Base::flush_requested() { return class_is(tvu_->data(), flush_after_replay); }

TVX_ACQ_Data* TVX_Core_Base::acq_data()
{
    // A bare block comes first, then the block inside an event; other data gives null.
    if (auto* block = data_as<TVX_ACQ_Data>())
        return block;
    if (auto* event = data_as<TVX_Event>())
        return &event->acq_data;
    return nullptr;
}

void TVX_Core_Base::message(const ACE_Log_Priority& priority, const std::string& method,
                            const std::string& text, const bool& error)
{
    tvu_->add_message(priority, origin(method), text, error);
}

int TVX_Core_Base::conf_not_loaded(const std::string& method)
{
    // Returns 0 so the unit is not failed beyond the error message.
    message(LM_ERROR, method, "Conf not loaded", true);
    return 0;
}

std::vector<const TVX_Conf*> TVX_Core_Base::own_confs() const
{
    return confs_named(tvx_core::conf_file(name()));
}

const TVU_Vector& TVX_Core_Base::conf_list() const
{
    // A unit without a "conf" list yields this shared empty list.
    static const TVU_Vector none;
    const auto list = tvu_->lists().find("conf");
    return list == tvu_->lists().end() ? none : list->second;
}

std::vector<const TVX_Conf*> TVX_Core_Base::confs_named(const std::string& file) const
{
    std::vector<const TVX_Conf*> confs;
    // Entries that conf_as accepts for the file are returned in list order.
    for (const TVX_Object* object : conf_list())
        if (const auto* c = conf_as<TVX_Conf>(object, file))
            confs.push_back(c);
    return confs;
}

std::vector<const TVX_Conf*> TVX_Core_Base::vehicle_classes_confs() const
{
    return confs_named(conf_keys::FILE_VEHICLE_CLASSES_CONF);
}

std::unique_ptr<TVX_Vehicle_Classes> TVX_Core_Base::read_vehicle_classes(const TVX_Conf& conf,
                                                                         const std::string& method)
{
    try {
        // Any exception from the constructor gives null; an empty method suppresses the message.
        return std::make_unique<TVX_Vehicle_Classes>(conf);
    } catch (const std::exception&) {
        if (!method.empty())
            message(LM_ERROR, method, "Missing or invalid value in conf", true);
        return nullptr;
    }
}

bool TVX_Core_Base::class_is(const TVX_Object* object, const std::string& class_name)
{
    // A unit may hold null entries (a unit built around a null object).
    return object && object->class_name() == class_name;
}

namespace tvx_core {

std::string file_name(const TVX_Object& object)
{
    // The object's name when it has one, otherwise its file name, reduced by Convert::basename.
    const std::string path = object.name();
    return Convert::basename(path.empty() ? object.file_name() : path);
}

std::string conf_file(const std::string& name)
{
    return Convert::before_colon(name) + "." + conf_keys::FILE_CONF;
}

std::string missing_value(const std::string& section, const std::string& key)
{
    return "Missing or invalid value '" + section + ":" + key + "' in conf";
}

Missing_Value::Missing_Value(const std::string& section_, const std::string& key_)
    : std::invalid_argument(missing_value(section_, key_)), section(section_), key(key_)
{
}

float required_float(const TVX_Conf& conf, const std::string& section, const std::string& key)
{
    return required<float>(conf, section, key);
}

template <typename T>
T required(const TVX_Conf& conf, const std::string& section, const std::string& key)
{
    // Only invalid_argument from a getter becomes Missing_Value; other exceptions pass through
    // unchanged.
    T value;
    try {
        if constexpr (std::is_same_v<T, float>)
            value = conf.getFloat(section, key);
        else if constexpr (std::is_same_v<T, int>)
            value = conf.getInt(section, key);
        else if constexpr (std::is_same_v<T, unsigned>)
            value = conf.getUnsigned(section, key);
        else if constexpr (std::is_same_v<T, bool>)
            value = conf.getBool(section, key);
        else
            value = conf.getString(section, key);
    } catch (const std::invalid_argument&) {
        throw Missing_Value(section, key);
    }
    // A parsed but non-finite float such as inf or nan is refused too.
    if constexpr (std::is_same_v<T, float>)
        if (!std::isfinite(value))
            throw Missing_Value(section, key);
    return value;
}

// Other files can use required only with these five types.
template float required<float>(const TVX_Conf&, const std::string&, const std::string&);
template int required<int>(const TVX_Conf&, const std::string&, const std::string&);
template unsigned required<unsigned>(const TVX_Conf&, const std::string&, const std::string&);
template bool required<bool>(const TVX_Conf&, const std::string&, const std::string&);
template std::string required<std::string>(const TVX_Conf&, const std::string&,
                                           const std::string&);

std::set<unsigned> conf_channels(const TVX_Conf& conf, const std::string& section,
                                 const std::string& key)
{
    std::vector<unsigned> numbers;
    try {
        numbers = conf.getUnsignedVector(section, key);
    } catch (const std::invalid_argument&) {
        throw Missing_Value(section, key);
    }
    std::set<unsigned> channels;
    // One-based numbers become a sorted set of zero-based channels: "3,1,3" gives {0, 2}. A 0 or
    // an empty list throws.
    for (const unsigned c : numbers) {
        if (c == 0)
            throw Missing_Value(section, key);
        channels.insert(c - 1);
    }
    if (channels.empty())
        throw Missing_Value(section, key);
    return channels;
}

}  // namespace tvx_core

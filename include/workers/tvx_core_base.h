#ifndef TVX_WORKERS_TVX_CORE_BASE_H
#define TVX_WORKERS_TVX_CORE_BASE_H

#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include <ace/Log_Priority.h>

#include "tvx/store/tvx_conf.h"

#include "tvx/objects/tvx_object.h"
#include "tvx/objects/tvx_tvu.h"
#include "tvx/vehicles/tvx_vehicle_classes.h"

class TVX_ACQ_Data;

// Base of every processing core.  A core is created by the core factory with
// an instance name (which also names its configuration files; the measuring
// system may append ":" and a number) and the name of its hosting program.
// It receives units of work one at a time through process_tvu(unit) and
// reports only through the unit: messages, error flag, changed and added
// objects.  It never owns the unit or the unit's objects.
//
// A core object is used by one thread at a time: the origin text and the
// current unit make concurrent calls unsafe.
//
// The virtual process_tvu() is not public, so that nobody reaches a core's
// unit handling without a unit.  A derived core that overrides it hides the entry
// by name; it brings it back with `using TVX_Core_Base::process_tvu;`.
class TVX_Core_Base {
public:
    TVX_Core_Base(const std::string& name, const std::string& program);
    virtual ~TVX_Core_Base();
    // A core owns clones of its configuration; copies would share nothing
    // sensible.
    TVX_Core_Base(const TVX_Core_Base&) = delete;
    TVX_Core_Base& operator=(const TVX_Core_Base&) = delete;

    // The entry: keeps `unit` as the current unit (also after the call) and
    // returns the core's own result.  The caller keeps owning the unit.  A
    // null unit throws std::invalid_argument.
    int process_tvu(TVX_TVU* unit);
    TVX_TVU* tvu() const { return tvu_; }

    // The conf-file set the factory registers for a core that names no other:
    // the module's own configuration file (tvx_core::conf_file).  A core with
    // other files declares a static conf_files of its own, which hides this.
    static std::set<std::string> conf_files(const std::string& name);

    // The module name: the instance name up to its last ":".
    std::string name() const;
    std::string program() const { return program_; }
    // `name` (the full instance name when empty), "; ", the program, "; " and
    // `method` (a qualified method name with "()").  The text stays valid
    // until the next call on this core.
    const char* origin(const std::string& method, const std::string& name = std::string());

protected:
    // The parts of the unit handling every core shares.  All of them need a
    // current unit, so they are for use inside process_tvu().

    // True when the unit's data object is the replay-flush message: the core
    // then returns at once, without looking at the "conf" list.
    bool flush_requested();
    // `object` as a T when its class name is T's and its file name
    // (tvx_core::file_name) is `file`; else null.  Matching is exact.
    template <typename T>
    static const T* conf_as(const TVX_Object* object, const std::string& file);
    // The unit's data object as a T when its class name is T's; else null.
    template <typename T>
    T* data_as();
    // The samples the unit carries: its data object as a TVX_ACQ_Data, or the
    // TVX_Event's acq_data; null for any other data or none.  For cores that
    // treat a block and an event's block alike.
    TVX_ACQ_Data* acq_data();
    // Adds a message with the origin of `method` to the current unit.
    void message(const ACE_Log_Priority& priority, const std::string& method,
                 const std::string& text, const bool& error);
    // The answer of a core that lacks its configuration: "Conf not loaded"
    // at priority 128 with the error flag.  Returns 0.
    int conf_not_loaded(const std::string& method);
    // The unit's "conf" objects that are this core's own configuration file
    // (tvx_core::conf_file of the name), in list order; a unit without a
    // "conf" list is left without one.
    std::vector<const TVX_Conf*> own_confs() const;
    // The unit's "conf" list, or an empty one; looked up, never indexed, so
    // that reading does not add the list to a unit without one.
    const TVU_Vector& conf_list() const;
    // The unit's "conf" objects that are a TVX_Conf named `file`, in list
    // order; a unit without a "conf" list is left without one.
    std::vector<const TVX_Conf*> confs_named(const std::string& file) const;
    // confs_named() of the vehicle classes' file.
    std::vector<const TVX_Conf*> vehicle_classes_confs() const;
    // `conf` read as vehicle classes, or null when it does not read.  With a
    // `method`, a failure adds "Missing or invalid value in conf" at LM_ERROR
    // with the error flag and that method's origin; without one it is silent.
    // What a failure does to the classes in use is the caller's choice.
    std::unique_ptr<TVX_Vehicle_Classes> read_vehicle_classes(const TVX_Conf& conf,
                                                              const std::string& method = {});

    // The opening most cores share.  Returns false when there is nothing more
    // to do with the unit: for the replay-flush message (no conf looked at),
    // for a unit without data (its own conf objects loaded first: `load` gets
    // each, in list order), and while `loaded()` says the core is unconfigured
    // ("Conf not loaded" from `method`).
    template <typename Load, typename Loaded>
    bool begin_unit(Load&& load, Loaded&& loaded, const std::string& method);
    // The same start for a core that also reads the vehicle classes: its own
    // conf objects to `load`, then the unit's "vehicle_classes.conf" objects
    // to `load_classes`, each in list order (the two never read each other).
    // False for the replay-flush message, with nothing loaded.
    template <typename Load, typename Load_Classes>
    bool load_unit_confs(Load&& load, Load_Classes&& load_classes);

    // The core's unit handling; tvu() is set.
    virtual int process_tvu() = 0;

private:
    static bool class_is(const TVX_Object* object, const std::string& class_name);

    std::string name_;
    std::string program_;
    std::string origin_;
    TVX_TVU* tvu_ = nullptr;
};

namespace tvx_core {

// The file name by which cores recognise objects: the object's name without
// directory when the name is not empty, else its own file name without
// directory.
std::string file_name(const TVX_Object& object);

// The module's own configuration file: `name` up to its last ":", then
// ".conf".  The conf-file set of most module types holds just this.
std::string conf_file(const std::string& name);

// "Missing or invalid value 'section:key' in conf": the text of a core that
// refuses its configuration over one key.
std::string missing_value(const std::string& section, const std::string& key);

// Thrown by the readers below for a required key that is absent or bad;
// a core's load_conf turns it into its message.  It is an invalid_argument,
// as the conf getters' own errors are, so a core that catches those also
// catches it.
struct Missing_Value : std::invalid_argument {
    Missing_Value(const std::string& section, const std::string& key);
    std::string section;
    std::string key;
    std::string text() const { return missing_value(section, key); }
};

// A required float: absent, unreadable and non-finite values all throw
// Missing_Value, so that no NaN reaches a weighing.
float required_float(const TVX_Conf& conf, const std::string& section, const std::string& key);

// A required value of type T (float, int, unsigned, bool or std::string):
// absent or unreadable throws Missing_Value; a float must also be finite.
template <typename T>
T required(const TVX_Conf& conf, const std::string& section, const std::string& key);
inline unsigned required_unsigned(const TVX_Conf& conf, const std::string& section,
                                  const std::string& key)
{
    return required<unsigned>(conf, section, key);
}
inline bool required_bool(const TVX_Conf& conf, const std::string& section, const std::string& key)
{
    return required<bool>(conf, section, key);
}

// A key with a default: absent gives `def`, present must convert, else
// Missing_Value (the defaulted getters would take bad text for the default).
// A float must also be finite.
template <typename T>
T value_or(const TVX_Conf& conf, const std::string& section, const std::string& key, const T& def)
{
    return conf.has(section, key) ? required<T>(conf, section, key) : def;
}
// A required value as `get` reads it, whatever it holds (a float beyond the
// float range stays the infinity the getter gives); absent or unreadable
// throws Missing_Value.
template <typename T>
T required(const TVX_Conf& conf, const std::string& section, const std::string& key,
           T (TVX_Conf::*get)(const std::string&, const std::string&) const)
{
    try {
        return (conf.*get)(section, key);
    } catch (const std::invalid_argument&) {
        throw Missing_Value(section, key);
    }
}
// The same with the getter named, for types outside required's list.
template <typename T>
T value_or(const TVX_Conf& conf, const std::string& section, const std::string& key, const T& def,
           T (TVX_Conf::*get)(const std::string&, const std::string&) const)
{
    return conf.has(section, key) ? required(conf, section, key, get) : def;
}

// A list of channel numbers counted from 1, as a set of indexes from 0.
// An empty or unreadable list, or a channel 0 (it would wrap to no channel
// at all), throws Missing_Value.
std::set<unsigned> conf_channels(const TVX_Conf& conf, const std::string& section,
                                 const std::string& key);

}  // namespace tvx_core

template <typename T>
const T* TVX_Core_Base::conf_as(const TVX_Object* object, const std::string& file)
{
    // The class name decides; the cast only guards against an object that
    // claims a name that is not its own.
    if (!class_is(object, T::static_class_name()) || tvx_core::file_name(*object) != file)
        return nullptr;
    return dynamic_cast<const T*>(object);
}

template <typename Load, typename Loaded>
bool TVX_Core_Base::begin_unit(Load&& load, Loaded&& loaded, const std::string& method)
{
    if (flush_requested())
        return false;
    for (const TVX_Conf* c : own_confs())
        load(*c);
    if (!tvu_->data())
        return false;
    if (!loaded()) {
        conf_not_loaded(method);
        return false;
    }
    return true;
}

template <typename Load, typename Load_Classes>
bool TVX_Core_Base::load_unit_confs(Load&& load, Load_Classes&& load_classes)
{
    if (flush_requested())
        return false;
    for (const TVX_Conf* c : own_confs())
        load(*c);
    for (const TVX_Conf* c : vehicle_classes_confs())
        load_classes(*c);
    return true;
}

template <typename T>
T* TVX_Core_Base::data_as()
{
    TVX_Object* data = tvu_ ? tvu_->data() : nullptr;
    if (!class_is(data, T::static_class_name()))
        return nullptr;
    return dynamic_cast<T*>(data);
}

#endif

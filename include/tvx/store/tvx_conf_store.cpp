/*
 * Keeps one mutex-guarded map from file base name to an owned configuration object, plus the time
 * of the last change. reload empties the map, refills it through set from the objects TVX_FS
 * reads, and stamps it; copy_to hands clones to a unit only when the caller's stamp is older. Each
 * function locks on its own, so reload runs as several locked calls.
 */
#include "tvx/store/tvx_conf_store.h"

#include <map>
#include <mutex>

#include "tvx/store/tvx_conf.h"
#include "tvx/store/tvx_conf_keys.h"
#include "tvx/store/tvx_fs.h"
#include "tvx/objects/tvx_tvu.h"
#include "utils/convert.h"

namespace conf_store {

namespace {

struct Cache {
    std::mutex lock;
    std::map<std::string, TVX_Object*> objects;
    Timestamp changed{0, 0};

    ~Cache()
    {
        for (auto& [name, o] : objects)
            delete o;
    }
};

Cache& cache()
{
    // Built on first use; its destructor deletes whatever objects remain at exit.
    static Cache c;
    return c;
}

}  // namespace

void clear()
{
    Cache& c = cache();
    std::lock_guard<std::mutex> guard(c.lock);
    for (auto& [name, o] : c.objects)
        delete o;
    c.objects.clear();
    c.changed = Timestamp(0, 0);
}

void set(const std::string& name, TVX_Object* object)
{
    Cache& c = cache();
    std::lock_guard<std::mutex> guard(c.lock);
    // A new name gets a null slot, and the old object is deleted only when it differs, so setting
    // the same pointer twice does not free it.
    TVX_Object*& slot = c.objects[name];
    if (slot != object)
        delete slot;
    slot = object;
    if (object && object->name().empty())
        object->set_path(conf_keys::FILE_CONF_2 + "/" + name);
    c.changed = Timestamp::now();
}

TVX_Object* get(const std::string& name)
{
    Cache& c = cache();
    std::lock_guard<std::mutex> guard(c.lock);
    auto it = c.objects.find(name);
    return it == c.objects.end() ? nullptr : it->second;
}

void reload(const std::string& spec, const TVX_Conf& state)
{
    clear();
    auto objects = TVX_FS(false).read_objects(spec);
    for (auto& [path, o] : objects)
        set(Convert::basename(path), o);
    if (!state.sections().empty())
        set(conf_keys::FILE_STATE_FILES_CONF, new TVX_Conf(state));
    Cache& c = cache();
    std::lock_guard<std::mutex> guard(c.lock);
    c.changed = Timestamp::now();
}

void copy_to(TVX_TVU& tvu, Timestamp* since)
{
    tvu.delete_objects("conf");
    Cache& c = cache();
    std::lock_guard<std::mutex> guard(c.lock);
    // Equal stamps count as unchanged: only a change strictly later than *since refills the list.
    if (since && !(*since < c.changed))
        return;
    TVU_Vector& list = tvu["conf"];
    for (const auto& [name, o] : c.objects)
        if (o)  // a name set without an object has nothing to hand out
            list.push_back(o->clone());
    if (since)
        *since = Timestamp::now();
}

Timestamp changed()
{
    Cache& c = cache();
    std::lock_guard<std::mutex> guard(c.lock);
    return c.changed;
}

}  // namespace conf_store

#ifndef TVX_TVX_CONF_STORE_H
#define TVX_TVX_CONF_STORE_H

#include <string>

#include "utils/timestamp.h"

class TVX_Object;
class TVX_Conf;
class TVX_TVU;

// The process-wide cache of the open site's configuration objects, keyed by
// file base name ("weigh.conf", "vehicle_classes.conf"), with a change
// stamp; one mutex guards it.
namespace conf_store {

// Deletes every cached object; the stamp becomes zero.
void clear();
// Replaces the cache by the objects that the read-objects text
// `spec` names ("dir#regex"), plus a copy of `state` as state_files.conf
// when it has a section.  A read error passes out, leaving the cache empty.
void reload(const std::string& spec, const TVX_Conf& state);
// Caches `object` (not null) under `name`, taking it over.
void set(const std::string& name, TVX_Object* object);
// The cached object, still owned by the cache, or null.
TVX_Object* get(const std::string& name);
// Refills the unit's "conf" list with clones, unless `since` points to a
// stamp not older than the last change; then moves that stamp to now.
void copy_to(TVX_TVU& tvu, Timestamp* since);
// The time of the last change (zero when empty).
Timestamp changed();

}  // namespace conf_store

#endif

// A vehicle from its element in a vehicle XML file.

#include <cstring>
#include <stdexcept>

#include <tinyxml2.h>

#include "tvx/events/tvx_ntvd.h"
#include "tvx/vehicles/tvx_vehicle.h"
#include "utils/convert.h"
#include "utils/parseline.h"
#include "utils/timestamp_transform.h"

namespace {

// The children of "wim" in the order they are written.
enum Wim_Tag : unsigned {
    TS, ETS, TRACE, FLAGS, LANE, V, NAXLES, CLS, CAT, AXGRPS, GVW, ACWS, WHLBSE, ADS, T, RCS,
    NSTRPS, SSS, AXCONFIG, PREPEND, APPEND, ABWS, TEMPS, TIDX, AOL, VOL, OPMODULE, OPAPP, ACF,
    TZBIAS, DAF, WIM_TAGS
};

constexpr const char* wim_tags[WIM_TAGS] = {
    "ts",     "ets",    "trace",   "flags",  "lane",   "v",        "naxles", "cls",
    "cat",    "axgrps", "gvw",     "acws",   "whlbse", "ads",      "T",      "rcs",
    "nstrps", "sss",    "axconfig", "prepend", "append", "abws",   "temps",  "Tidx",
    "aol",    "vol",    "opmodule", "opapp", "acf",    "tzbias",   "daf"};

const std::string reader_name =
    "TVX_Vehicle::TVX_Vehicle(const tinyxml2::XMLElement&, const std::string&, const unsigned&, "
    "const bool&)";

[[noreturn]] void fail(const std::string& problem, const char* tag)
{
    throw std::runtime_error(reader_name + ", " + problem + " '" + tag + "'");
}

std::string text_of(const tinyxml2::XMLElement& e)
{
    const char* text = e.GetText();
    return text ? text : "";
}

// The first child of each known tag, found in one walk: a file written by
// the system has them in table order, so the expected tag is tried first.
class Wim_Children {
public:
    explicit Wim_Children(const tinyxml2::XMLElement& wim)
    {
        unsigned expected = 0;
        for (const tinyxml2::XMLElement* c = wim.FirstChildElement(); c;
             c = c->NextSiblingElement()) {
            const char* name = c->Name();
            unsigned tag = WIM_TAGS;
            if (expected < WIM_TAGS && std::strcmp(name, wim_tags[expected]) == 0) {
                tag = expected;
            } else {
                for (unsigned k = 0; k < WIM_TAGS; ++k)
                    if (std::strcmp(name, wim_tags[k]) == 0) {
                        tag = k;
                        break;
                    }
            }
            if (tag == WIM_TAGS)
                continue;
            if (!child_[tag])
                child_[tag] = c;
            expected = tag + 1;
        }
    }

    const tinyxml2::XMLElement* operator[](const Wim_Tag& tag) const { return child_[tag]; }

    const tinyxml2::XMLElement& required(const Wim_Tag& tag) const
    {
        if (!child_[tag])
            fail("missing element", wim_tags[tag]);
        return *child_[tag];
    }
    // Text of a required element, which must have some.
    std::string required_text(const Wim_Tag& tag) const
    {
        std::string text = text_of(required(tag));
        if (text.empty())
            fail("empty element", wim_tags[tag]);
        return text;
    }
    // Text of an optional element; empty when it is missing.
    std::string optional_text(const Wim_Tag& tag) const
    {
        return child_[tag] ? text_of(*child_[tag]) : std::string();
    }
    float optional_float(const Wim_Tag& tag) const
    {
        const std::string text = optional_text(tag);
        return text.empty() ? 0.0f : Convert::str2float(text);
    }

private:
    const tinyxml2::XMLElement* child_[WIM_TAGS] = {};
};

// The items of a list element, in the vehicle's own kind of sequence or in
// a scratch one with room for the lists of most vehicles.
using Wim_Float_Items = boost::container::small_vector<float, 16>;

template <typename Floats>
void float_items(const tinyxml2::XMLElement& list, const char* item, Floats& values)
{
    values.clear();
    for (const tinyxml2::XMLElement* e = list.FirstChildElement(item); e;
         e = e->NextSiblingElement(item))
        values.push_back(Convert::str2float(text_of(*e)));
}

const tinyxml2::XMLElement& required_child(const tinyxml2::XMLElement& parent, const char* tag)
{
    const tinyxml2::XMLElement* e = parent.FirstChildElement(tag);
    if (!e)
        fail("missing element", tag);
    return *e;
}

float required_float(const tinyxml2::XMLElement& parent, const char* tag)
{
    const std::string text = text_of(required_child(parent, tag));
    if (text.empty())
        fail("empty element", tag);
    return Convert::str2float(text);
}

std::set<unsigned> numbers(const std::string& text, const char* separator, const bool& one_based)
{
    return ParseLine(text, separator, 0u, true, false, false).getUnsignedSet(one_based);
}

void read_wim(TVX_Vehicle& v, const tinyxml2::XMLElement& wim, const bool& transform)
{
    const Wim_Children c(wim);

    v.ts = vehicle_text_time(c.required_text(TS));
    // The text of "no event" does not read back to its time: taken as what it stands for.
    const Timestamp ets = vehicle_text_time(c.required_text(ETS));
    if (is_no_event_time(ets))
        v.event_ts = transform ? Timestamp(0, 0) : no_event_time();
    else
        v.event_ts = transform ? encrypt_timestamp(ets) : ets;
    const std::string trace = text_of(c.required(TRACE));
    v.trace.clear();
    if (!trace.empty() && trace != "sess")
        v.trace = numbers(trace, ",", false);
    // Commas alone hold no number: the same as an empty text.
    if (v.trace.empty())
        v.trace = {0};
    // Read before the overload data, which only the flags make valid.
    v.flags = Convert::hexstr2unsignedlong(c.required_text(FLAGS));
    v.lane = static_cast<int32_t>(Convert::str2unsigned(c.required_text(LANE)) - 1u);
    v.set_velocity(Convert::str2float(c.required_text(V)), 0);
    const unsigned naxles = Convert::str2unsigned(c.required_text(NAXLES));
    v.subclass = Convert::str2unsigned(c.required_text(CLS));
    const std::string cat = c.optional_text(CAT);
    v.category = cat.empty() ? 0 : Convert::str2unsigned(cat);
    v.axle_groups = text_of(c.required(AXGRPS));

    Wim_Float_Items weights;
    float_items(c.required(ACWS), "w", weights);
    float_items(c.required(ADS), "d", v.spacings);
    v.T = Convert::str2float(c.required_text(T));
    const float rcs = Convert::str2float(c.required_text(RCS));
    // The rcs value is shared out by the axle count: both must agree.
    if (weights.size() != naxles)
        fail("axle count other than the items of 'acws' in", wim_tags[NAXLES]);
    // Copies of one axle: a new object would read the clock each time.
    if (naxles > 0)
        v.axles.assign(naxles, TVX_Axle(0, rcs / static_cast<float>(naxles)));
    for (std::size_t k = 0; k < weights.size(); ++k)
        v.axles[k].corrected_weight = weights[k];

    if (c[SSS])
        float_items(*c[SSS], "s", v.strips);
    v.axle_configuration = c.optional_text(AXCONFIG);
    v.prepend = c.optional_float(PREPEND);
    v.append = c.optional_float(APPEND);
    if (c[ABWS]) {
        Wim_Float_Items basic;
        float_items(*c[ABWS], "w", basic);
        if (!basic.empty()) {
            if (basic.size() != v.axles.size())
                fail("item count other than the axle count in", wim_tags[ABWS]);
            for (std::size_t k = 0; k < basic.size(); ++k)
                v.axles[k].basic_weight = basic[k];
        }
    }
    if (c[TEMPS]) {
        TVX_Temps temps;
        float_items(*c[TEMPS], "T", temps);
        if (temps.size() == 6) {
            v.temps = std::move(temps);
            v.Tidx = Convert::str2unsigned(c.required_text(TIDX));
        }
    }
    if ((v.flags & TVX_Vehicle::FLAG_AXLE_GROUP_OVERLOAD) && c[AOL]) {
        for (const tinyxml2::XMLElement* g = c[AOL]->FirstChildElement("axgrp"); g;
             g = g->NextSiblingElement("axgrp")) {
            const std::string list = text_of(required_child(*g, "list"));
            if (list.empty())
                fail("empty element", "list");
            v.group_overloads.insert(
                {numbers(list, "+", true), {required_float(*g, "max"), required_float(*g, "over")}});
        }
    }
    if ((v.flags & TVX_Vehicle::FLAG_GVW_OVERLOAD) && c[VOL])
        v.gvw_overload = {required_float(*c[VOL], "max"), required_float(*c[VOL], "over")};
    v.opmodule = c.optional_text(OPMODULE);
    v.opapp = c.optional_text(OPAPP);
    v.acf = c.optional_float(ACF);
    const std::string tzbias = c.optional_text(TZBIAS);
    if (!tzbias.empty())
        v.set_tz_bias(Convert::str2long(tzbias));
    v.daf = c.optional_float(DAF);
}

}  // namespace

TVX_Vehicle::TVX_Vehicle(const tinyxml2::XMLElement& vehicle, const std::string& site_name,
                         const unsigned&, const bool& transform)
    : TVX_Vehicle()
{
    bool have_wim = false;
    for (const tinyxml2::XMLNode* node = vehicle.FirstChild(); node; node = node->NextSibling()) {
        const tinyxml2::XMLElement* child = node->ToElement();
        if (!child)
            continue;  // comments and stray text carry no vehicle data
        if (std::strcmp(child->Name(), "wim") == 0) {
            if (have_wim)
                fail("second element", "wim");
            read_wim(*this, *child, transform);
            site = site_name;
            have_wim = true;
        } else {
            tinyxml2::XMLPrinter printer(nullptr, false, 0);
            child->Accept(&printer);
            extra_lines.emplace_back(printer.CStr());
        }
    }
    if (!have_wim)
        fail("missing element", "wim");
}

#include "workers/tvx_tsplit_core.h"

#include <exception>
#include <stdexcept>
#include <utility>
#include <vector>

#include "tvx/tvx_conf_keys.h"
#include "tvx/tvx_event.h"
#include "tvx/tvx_text_objects.h"
#include "utils/convert.h"

namespace {

const std::string tsplit_m_load_conf = "TVX_TSplit_Core::load_conf()";
const std::string tsplit_m_process_tvu = "TVX_TSplit_Core::process_tvu()";

std::string tsplit_key(const std::string& section, const std::string& key) { return section + ":" + key; }

std::string tsplit_missing(const std::string& section, const std::string& key)
{
    return "Missing or invalid value '" + tsplit_key(section, key) + "' in conf";
}

}  // namespace

const std::string TVX_TSplit_Core::type_name = "tsplit";

TVX_TSplit_Core::TVX_TSplit_Core(const std::string& name, const std::string& program)
    : TVX_Core_Base(name, program)
{
}

TVX_TSplit_Core::~TVX_TSplit_Core()
{
    buffer.reset();
    complement_buffer.reset();
    conf.reset();
}

std::set<std::string> TVX_TSplit_Core::conf_files(const std::string& name)
{
    return {tvx_core::conf_file(name)};
}

// --- configuration ------------------------------------------------------------

int TVX_TSplit_Core::load_conf(const TVX_Conf& c)
{
    using namespace conf_keys;
    const auto fail = [this](const std::string& text) {
        message(LM_ERROR, tsplit_m_load_conf, text, true);
        return -1;
    };

    conf.reset();
    max_event_length = c.getUnsigned(GLOBAL, MAX_EVENT_LENGTH_S, 120u);
    try {
        triggers.load_conf(c);
    } catch (const std::invalid_argument& e) {
        return fail(std::string(e.what()) + " in conf");
    }
    complement_trigger = c.getBool(GLOBAL, COMPLEMENT_TRIGGER, false);
    no_diags = c.getBool(GLOBAL, NO_DIAGS, false);
    psdp_mode = c.getBool(GLOBAL, PSDP_MODE, false);
    block_mode = c.getBool(GLOBAL, BLOCK_MODE, false);
    chop_mode = c.getBool(GLOBAL, CHOP_MODE, false);
    manual_mode = c.getBool(GLOBAL, MANUAL_MODE, false);
    const int modes = psdp_mode * 8 + block_mode * 4 + chop_mode * 2 + manual_mode;
    if (modes != 0 && modes != 1 && modes != 2 && modes != 4 && modes != 8)
        return fail("Incompatible modes in conf");

    if (psdp_mode) {
        try {
            psdp_block_length = c.getUnsigned(PSDP, BLOCK_LENGTH_S);
        } catch (const std::exception&) {
            return fail(tsplit_missing(PSDP, BLOCK_LENGTH_S));
        }
        try {
            psdp_min_length = c.getFloat(PSDP, MIN_LENGTH_PCT) * 0.01f;
        } catch (const std::exception&) {
            psdp_min_length = 1.0f;
        }
        psdp_dump_unused_data = c.getBool(PSDP, DUMP_UNUSED_DATA, false);
    } else if (block_mode) {
        try {
            block_length = c.getUnsigned(BLOCK, BLOCK_LENGTH_S);
        } catch (const std::exception&) {
            return fail(tsplit_missing(BLOCK, BLOCK_LENGTH_S));
        }
        // A length of 0 would never complete a block.
        if (block_length == 0 || (block_length & (block_length - 1)) != 0)
            return fail("Value '" + tsplit_key(BLOCK, BLOCK_LENGTH_S) + "' not a power of 2");
        unconditional = c.getBool(BLOCK, UNCONDITIONAL, false);
        if (unconditional) {
            prepend = 0;
        } else {
            try {
                prepend = c.getUnsigned(BLOCK, PREPEND_S);
            } catch (const std::exception&) {
                return fail(tsplit_missing(BLOCK, PREPEND_S));
            }
            if (prepend >= block_length)
                return fail("'" + tsplit_key(BLOCK, PREPEND_S) + "' must be smaller than '" +
                            tsplit_key(BLOCK, BLOCK_LENGTH_S) + "' in conf");
        }
    } else if (chop_mode) {
        try {
            chop_block_length = c.getFloat(CHOP, BLOCK_LENGTH_S);
        } catch (const std::exception&) {
            return fail(tsplit_missing(CHOP, BLOCK_LENGTH_S));
        }
        if (!(chop_block_length > 0.0f))
            return fail("Value '" + tsplit_key(CHOP, BLOCK_LENGTH_S) + "' not positive");
    } else if (manual_mode) {
        // Manual mode's listener is started here once it exists; until then
        // the key only selects the mode.
    } else {
        float idle = 0.0f;
        try {
            idle = c.getFloat(GLOBAL, MIN_IDLE_TIME_S);
        } catch (const std::exception&) {
            return fail(tsplit_missing(GLOBAL, MIN_IDLE_TIME_S));
        }
        if (!(idle > 0.0f))
            return fail("Invalid value '" + tsplit_key(GLOBAL, MIN_IDLE_TIME_S) + "=" +
                        c.getString(GLOBAL, MIN_IDLE_TIME_S, std::string()) + "' in conf");
        min_idle_time = idle;
    }

    save_txt_files = c.getBool(GLOBAL, SAVE_TXT_FILES, false);
    conf.reset(static_cast<TVX_Conf*>(c.clone()));
    return 0;
}

// --- unit of work -------------------------------------------------------------

TVX_TSplit_Core::Branch TVX_TSplit_Core::branch_for(const std::string& class_name) const
{
    if (class_name == TVX_ACQ_Data::static_class_name()) {
        if (psdp_mode)
            return Branch::psdp;
        if (block_mode)
            return Branch::block;
        if (manual_mode)
            return Branch::manual;
        return Branch::trigger;
    }
    if (class_name == TVX_Event::static_class_name())
        return chop_mode ? Branch::chop : Branch::resplit;
    return Branch::none;
}

int TVX_TSplit_Core::process_tvu()
{
    if (flush_requested())
        return 0;
    const std::string own = tvx_core::conf_file(name());
    const TVU_Vector confs = (*tvu())["conf"];
    for (const TVX_Object* object : confs)
        if (const auto* c = conf_as<TVX_Conf>(object, own))
            load_conf(*c);
    const TVX_Object* data = tvu()->data();
    if (!data)
        return 0;
    if (!conf)
        return conf_not_loaded(tsplit_m_process_tvu);
    switch (branch_for(data->class_name())) {
    case Branch::none:
        return 0;
    default:
        // The modes' handlers take the unit's data from here as they are
        // added.
        return 0;
    }
}

void TVX_TSplit_Core::save_txt(const TVX_Event& event)
{
    const std::vector<std::string> lines =
        event.acq_data.text_lines(0, false, false, false, false, false, 1, 1.0f);
    auto txt = std::make_unique<TVX_TXT>(lines);
    txt->set_file_name(Convert::strip_extension(tvu()->file_name()));
    (*tvu())["save"].push_back(txt.release());
}

std::string TVX_TSplit_Core::join_set(const std::set<unsigned>& set, const std::string& separator,
                                      const unsigned& offset)
{
    std::string out;
    for (const unsigned v : set) {
        if (!out.empty())
            out += separator;
        out += Convert::unsigned2str(v + offset);
    }
    return out;
}

Intervals<float> TVX_TSplit_Core::shifted(const Intervals<float>& set, const float& x)
{
    Intervals<float> out(set);
    out -= x;
    return out;
}

/*
 * Binds each of the two calibration-factor algorithms to its table of module functions and
 * forwards every TVX_ACF_Base operation through that table. TVX_ACF1 and TVX_ACF2 only choose a
 * table. The forwarding class keeps a reference to it, resets the algorithm once when built, turns
 * configuration exceptions into unit notices tagged with the table's origin string, and drops the
 * float arguments of set_value and clear_files.
 */
#include "workers/tvx_acf_base.h"

#include <exception>

#include <ace/Log_Priority.h>

#include "tvx/vehicles/tvx_acf_algorithms.h"
#include "tvx/store/tvx_conf.h"
#include "tvx/objects/tvx_text_objects.h"
#include "tvx/objects/tvx_tvu.h"

namespace {

// The tables have static storage duration, so the reference each forwarding object keeps in f_
// stays valid for the whole program.
const TVX_ACF_Functions acf1_functions = {acf1_reset,   acf1_state_files, acf1_conf,
                                          acf1_load_state, acf1_sync,     acf1_process,
                                          acf1_factor,  acf1_clear,       "TVX_ACF1::conf()"};
const TVX_ACF_Functions acf2_functions = {acf2_reset,   acf2_state_files, acf2_conf,
                                          acf2_load_state, acf2_sync,     acf2_process,
                                          acf2_factor,  acf2_clear,       "TVX_ACF2::conf()"};

}  // namespace

// Wraps the single vehicle in a one-element list, so both overloads take the same path into the
// algorithm.
void TVX_ACF_Base::process(TVX_Vehicle& vehicle) { process(std::vector<TVX_Vehicle*>{&vehicle}); }

TVX_ACF_Forwarding::TVX_ACF_Forwarding(const TVX_ACF_Functions& functions) : f_(functions)
{
    f_.reset();
}

void TVX_ACF_Forwarding::reset() { f_.reset(); }
std::set<std::string> TVX_ACF_Forwarding::state_files() { return f_.state_files(); }

void TVX_ACF_Forwarding::conf(const TVX_Conf& conf, TVX_TVU& unit)
{
    try {
        f_.conf(&conf);
    } catch (const std::exception& e) {
        // The last argument is false, unlike the notices of the calibration-factor core, which
        // pass true.
        unit.add_message(LM_NOTICE, f_.conf_origin, e.what(), false);
    }
}

void TVX_ACF_Forwarding::load_state(const TVX_TXT& paths) { f_.load_state(paths); }
void TVX_ACF_Forwarding::set_value(const float&) { f_.sync(); }
void TVX_ACF_Forwarding::process(const std::vector<TVX_Vehicle*>& vehicles) { f_.process(vehicles); }
float TVX_ACF_Forwarding::factor() { return f_.factor(); }
void TVX_ACF_Forwarding::clear_files(const float&) { f_.clear(); }

TVX_ACF1::TVX_ACF1() : TVX_ACF_Forwarding(acf1_functions) {}
TVX_ACF2::TVX_ACF2() : TVX_ACF_Forwarding(acf2_functions) {}

#ifndef TVX_TVX_ACF_ALGORITHMS_H
#define TVX_TVX_ACF_ALGORITHMS_H

// The two automatic calibration-factor algorithms.  Each picks plausible
// vehicles of one kind from the weighed traffic, keeps the ratios of their
// measured to a reference gross weight in a window of the ten newest and
// offers the window's mean as the calibration factor (0 while fewer than ten
// ratios exist).  The ratios survive restarts in a state file; with
// diagnostics on, every evaluated, used and averaged value is also appended
// to result files beside it.
//
// ACF1 looks for one configured axle layout against the fixed reference
// 376.16 kN; ACF2 selects by configurable axle groups, distances and weight
// shares against a configured reference.
//
// Each algorithm keeps one process-wide state, guarded by its own
// non-recursive lock, which every operation holds for its whole run; the two
// never block each other.  Paths are those of the file store (relative to
// the data root and the site).

#include <mutex>
#include <set>
#include <string>
#include <vector>

class TVX_Conf;
class TVX_Object;
class TVX_Vehicle;

// The sum in extended precision divided by the count; 0 for no values.
float vector_mean(const std::vector<float>& v);

extern std::mutex acf1_lock;
extern std::mutex acf2_lock;

// Forgets the state file, the ratios and the factor and marks the algorithm
// unconfigured; the selection settings stay.
void acf1_reset();
// "acf1_acf.txt" (the state file) and the three result-file names.
std::set<std::string> acf1_state_files();
// Reads section "acf1" and "global" of the calibration-factor core's
// configuration (null reads as empty).  A bad or missing key throws
// std::runtime_error "ACF1: Error or missing parameter acf1:<key>" and
// changes nothing; on success every setting is replaced at once, the state
// is cleared when "acf_clear_state" asks for it and the algorithm counts as
// configured.
void acf1_conf(const TVX_Conf* conf);
// Takes the first of the object's text lines whose file name is
// "acf1_acf.txt" as the state file, the result files' directory from it, and
// loads the ratios it holds.  A state file that cannot be read is ignored; a
// line that is not a finite number ends the loading there.
void acf1_load_state(const TVX_Object& paths);
// Returns once no other ACF1 operation is running.
void acf1_sync();
// Evaluates the vehicles in order (not owned, not changed).  Throws
// std::runtime_error "Conf not loaded for ACF1" before touching anything when
// unconfigured, std::invalid_argument for a null vehicle, and the file
// store's file_error when a file cannot be written or no state file is
// known.
void acf1_process(const std::vector<TVX_Vehicle*>& vehicles);
float acf1_factor();
// Empties the ratios (the factor stays until the next update) and removes
// the state file and, with diagnostics on, the result files.
void acf1_clear();

// The same operations for ACF2, with its own state, lock and file names
// ("acf2_acf.txt", ...).  acf2_conf reads section "acf2"; acf2_process also
// throws std::runtime_error when a vehicle that reaches a test lacks the
// axle distance, axle or group weight that test names.
void acf2_reset();
std::set<std::string> acf2_state_files();
void acf2_conf(const TVX_Conf* conf);
void acf2_load_state(const TVX_Object& paths);
void acf2_sync();
void acf2_process(const std::vector<TVX_Vehicle*>& vehicles);
float acf2_factor();
void acf2_clear();

#endif

#pragma once
// The site loader's parallel part: vehicle files dealt to one reader task
// per processor and merged, in key order, into the vector the vehicle list
// takes over.

#include "src/tolvex_d_readfile.h"

#include "tvx/vehicles/tvx_vehicle.h"

#include <functional>
#include <string>
#include <vector>

class TTVXD_VehicleList;

// Waits while `running` says the work of other threads goes on.  On the
// user-interface thread the windows keep painting meanwhile (no picture of a
// dialogue or menu closed just before stays over them) and timers and queued
// calls run, while no window shown when the wait began closes or takes input:
// the user's input waits in the queue until the work is over.  A window shown
// meanwhile (the message box of a queued call) takes its input and closes as
// always, so it can be answered.
void loader_wait_painting(const std::function<bool()>& running);
// As loader_wait_painting, but the user's input to the windows shown when the
// wait began is taken off the queue and dropped meanwhile: none of it acts
// once the work is over.
void wait_painting_dropping_input(const std::function<bool()>& running);

// The processors the platform reports, at least 1, unless set.
unsigned loader_tasks();
// Sets the number of reader tasks; 0 goes back to the processors.
void set_loader_tasks(unsigned tasks);

// Full paths per task: the names sorted ignoring case, walked from the last,
// dealt round-robin from task 0.  With all files only day-file names
// ("yyyy-mm-dd.ext", change files included) are dealt.
std::vector<std::vector<std::string>> deal_vehicle_files(std::vector<std::string> names, const std::string& dir,
                                                         bool allFiles, unsigned tasks);

struct Tolvex_D_Loaded {
    std::vector<TVX_Vehicle> vehicles;  // in key order, each key once, for the vehicle list to take over
    std::vector<std::string> errors;    // one per failed file, in task order
};

// Reads the dealt files on one thread per task and merges them on as many;
// a vehicle key found in several files comes from the file dealt first.
// `reader` replaces the file store's readers.  Called on the user-interface
// thread, it keeps the windows painted while it waits and leaves the user's
// input queued.
Tolvex_D_Loaded load_vehicle_files(const std::vector<std::vector<std::string>>& dealt, bool xml,
                                   const Tolvex_D_Reader& reader = {});

// The list takes the loaded vehicles over, each where it already lies.
void hand_to_list(std::vector<TVX_Vehicle>&& vehicles, TTVXD_VehicleList& list);

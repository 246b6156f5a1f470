#ifndef TVX_TVX_AXLE_PULSES_H
#define TVX_TVX_AXLE_PULSES_H

// Vehicles from the axle pulses of an event's digital channels, and the
// clean-up of the vehicle list that the axle-detection cores run on all
// lanes together.  Axle times are sample positions of the event's signals,
// axle velocities metres per sample.

#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <ace/Log_Priority.h>

#include "tvx/vehicles/tvx_vehicle.h"

class TVX_Event;
class TVX_Vehicle_Classes;

// A note of the builder for the unit of work: its priority and text.
using AD_Message = std::pair<ACE_Log_Priority, std::string>;

// The vehicles of one lane from the pulses of digital channel `channel`,
// sorted, and the messages about pulses and vehicles left out.  The axle
// offset is x + correction (m).  A lane without a speed gets no vehicles
// and one warning with the number of its pulses.  Only a bad channel
// index, the signals' time map and the classes' own errors throw.
std::pair<std::vector<TVX_Vehicle>, std::vector<AD_Message>>
ad_build_vehicles(const TVX_Event& event, const unsigned& channel, const unsigned& lane, const float& x,
                  const float& correction, const TVX_Vehicle_Classes& classes, const unsigned& max_axles,
                  const bool& force_split, const bool& split_single_axle, const float& split_distance);

// Every single-axle vehicle becomes a two-axle one with its axles
// split_distance / 2 (m) before and after the detected axle; the others stay.
void split_single_axle(std::vector<TVX_Vehicle>& vehicles, const TVX_Vehicle_Classes& classes,
                       const unsigned& sampling_rate, const float& split_distance);

// Deletes the vehicles of the lanes in S that lie within max_difference_ms
// of a vehicle of lane L, for every entry (L, S) of `lanes` (with
// `unclassified_only`, only unclassified ones).  Returns how many distinct
// vehicles were deleted.  A vehicle never deletes itself or a vehicle it
// cannot be told apart from.
int ad_remove_vehicles(std::vector<TVX_Vehicle>& vehicles, const std::map<unsigned, std::set<unsigned>>& lanes,
                       const unsigned& max_difference_ms, const bool& unclassified_only);

// Vehicles of one millisecond move apart by a millisecond each, in list order.
void ad_group_by_time(std::vector<TVX_Vehicle>& vehicles);

// By time at millisecond resolution, then lane; equal vehicles keep their
// order.
void ad_sort_vehicles(std::vector<TVX_Vehicle>::iterator first, std::vector<TVX_Vehicle>::iterator last);

// Consecutive vehicles joined in pairs; an odd last vehicle is kept as it is.
std::vector<TVX_Vehicle> ad_merge_vehicles(const std::vector<TVX_Vehicle>& vehicles,
                                           const TVX_Vehicle_Classes& classes);

// Some class has a single axle.
bool ad_has_single_axle_class(const TVX_Vehicle_Classes& classes);

#endif

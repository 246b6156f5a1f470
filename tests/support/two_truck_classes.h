#ifndef TVX_TESTS_SUPPORT_TWO_TRUCK_CLASSES_H
#define TVX_TESTS_SUPPORT_TWO_TRUCK_CLASSES_H

// A site's vehicle classes for opening sites: trucks of 2 and 3 axles, and
// axle groups split where a spacing exceeds 1.8 m, so spacings {3.0} make
// "11" and {3.0, 1.3} make "12".
inline const char* const kTwoTruckClasses =
    "[classes]\n"
    "country_code=XX\n"
    "group_max_distance__m=1.8\n"
    "unclassified_vehicle_subclass=99\n"
    "[subclass_41]\n"
    "category=3\n"
    "number_of_axles=2\n"
    "min_axle_distance__m=2.5\n"
    "max_axle_distance__m=5.5\n"
    "[subclass_42]\n"
    "category=3\n"
    "number_of_axles=3\n"
    "min_axle_distance__m=2.5,1.0\n"
    "max_axle_distance__m=5.5,1.6\n";

#endif

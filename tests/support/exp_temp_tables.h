#ifndef TVX_TESTS_SUPPORT_EXP_TEMP_TABLES_H
#define TVX_TESTS_SUPPORT_EXP_TEMP_TABLES_H

// Temperature tables of the export core's "set_temp" mode, as a site keeps
// them: the tests load them, and the fuzzing seeds start from them.

#include <string>
#include <vector>

namespace exp_temp_tables {

// A header, then 10 degrees at 00:00 and 20 at 01:00 on 2023-11-14.
inline const std::string two_rows = "time,T1\n2023-11-14 00:00:00,10\n2023-11-14T01:00:00Z,20\n";
// One row of five temperatures, the time to the minute.
inline const std::string five_columns = "2023-11-14-00-00,1,2,3,4,5.5\n";

// Every table the tests write, good and bad.
inline std::vector<std::string> all()
{
    return {two_rows,
            five_columns,
            "a,b,c,d,e,f,g\n2023-11-14 00:00:00,10\n",
            "2023-11-14 00:00:00,1\n2023-11-14 01:00:00\n",
            "2023-11-14 00:00:00,1,2,3,4,5,6\n2023-11-14 01:00:00,1,2,3,4,5,6\n",
            "2023-11-14 00:00:00,1\n2023-11-14 01:00:00,2\n2023-11-14 02:00:00,warm\n",
            "2023-11-14 00:00:00,1\n2023-11-14 00:00:00,2\n"};
}

}  // namespace exp_temp_tables

#endif

#ifndef TVX_OS_OS_TEMP_DIR_H
#define TVX_OS_OS_TEMP_DIR_H

#include <string>

// The user's directory for temporary files (TMPDIR, else /tmp), without a
// trailing "/".  Empty when it does not exist or is no directory, so that a
// caller can refuse instead of writing somewhere else.
std::string os_temp_dir();

#endif

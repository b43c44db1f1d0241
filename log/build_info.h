// log/build_info.h: what this build is, for the --version lines and the
// first record of the activity log.
#pragma once

inline constexpr const char* pelorin_version = "1.01";
inline constexpr const char* pelorin_date = "[19931110]";

// The commit the build was configured from ("unknown" outside a git
// checkout), with "-dirty" when the tree had uncommitted changes.
extern const char* const pelorin_commit;

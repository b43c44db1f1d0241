// settings/build_info.h: what this build is, for --version lines.
#pragma once

// The commit the build was configured from ("unknown" outside a git
// checkout), with "-dirty" when the tree had uncommitted changes.
extern const char* const pelorin_commit;

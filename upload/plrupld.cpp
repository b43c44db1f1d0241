// upload/plrupld.cpp: see plrupld.h.
#include "upload/plrupld.h"

#include "shell/settings.h"

// The upload client is not built yet: a request is taken and dropped, so it
// does not stay pending.
void upload_poll() { upload_request = 0; }

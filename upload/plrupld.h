// upload/plrupld.h: the FTL0 upload client.
#pragma once

// Starts on upload_request, else one step of a running upload.
void upload_poll();

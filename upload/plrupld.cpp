// upload/plrupld.cpp: being written.
#include "upload/plrupld.h"
void upload_poll() {}

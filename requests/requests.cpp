// requests/requests.cpp: being written.
#include "requests/requests.h"
void request_poll() {}

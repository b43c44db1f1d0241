// broadcast/intake.cpp: being written.
#include "broadcast/intake.h"
int bcast_intake() { return -1; }

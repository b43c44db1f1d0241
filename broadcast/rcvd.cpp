// broadcast/rcvd.cpp: being written.
#include "broadcast/rcvd.h"
void rcvd_rates_compute() {}

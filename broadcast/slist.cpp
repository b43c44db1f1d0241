// broadcast/slist.cpp: being written.
#include "broadcast/slist.h"
int slist_read() { return -1; }
int slist_write() { return 0; }

// broadcast/plrdirf.cpp: being written.
#include "broadcast/plrdirf.h"
void dir_load() {}
void dir_save() {}
int dir_count() { return 0; }

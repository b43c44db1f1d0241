// browser/listdir.cpp: being written.
#include "browser/listdir.h"
void listdir_poll() {}

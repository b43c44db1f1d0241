// broadcast/holes.cpp: being written.
#include "broadcast/holes.h"
constinit holes_record dir_holes{};

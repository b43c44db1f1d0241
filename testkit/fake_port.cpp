// testkit/fake_port.cpp: fake_port is all in its header; this file
// keeps the library's source list stable.
#include "testkit/fake_port.h"

// tests/support/fake_port.cpp: fake_port is all in its header; this file
// keeps the library's source list stable.
#include "tests/support/fake_port.h"

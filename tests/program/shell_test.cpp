// tests/program/shell_test.cpp: the pelorin program's start-up,
// configuration echoes, console keys, activity log and shutdown.
#include <gtest/gtest.h>

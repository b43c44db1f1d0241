// tests/upload/ftl0_sim_codes.h: the simulator's FTL0 packet types and
// error codes by name, for comparing them with the client's.
#pragma once

#include <string>
#include <vector>

struct ftl0_number {
  std::string name;
  int value;
};

std::vector<ftl0_number> sim_ftl0_numbers();

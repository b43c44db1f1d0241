// broadcast/write_report.cpp: see write_report.h.
#include "broadcast/write_report.h"

#include <cstdio>
#include <cstring>

#include "log/plr_log.h"

static constexpr int fault_slots = 32;
static constexpr int name_bytes = 32;

namespace {
struct fault_slot {
  char name[name_bytes];  // "" when the slot is free
  write_fault fault;
  int repeats;  // failures since the one that was printed
};
struct report_state {
  fault_slot slots[fault_slots];
  int used = 0;  // slots in use: a success with none costs nothing
};
}  // namespace

static constinit report_state local{};

// The console line and the log record of a fault, both once per file.
static void print_fault(const char* name, write_fault fault) {
  char record[80];
  switch (fault) {
    case write_fault::write_error:
      std::printf("Error: %s write error\n", name);
      std::snprintf(record, sizeof record, "ERROR: %s write error", name);
      break;
    case write_fault::act_cannot_open:
      std::printf("Error: act file[%s] can't open\n", name);
      std::snprintf(record, sizeof record, "ERROR: act file[%s] can't open",
                    name);
      break;
  }
  log_write(record);
}

void write_report_failure(const char* name, write_fault fault) {
  fault_slot* free_slot = nullptr;
  for (fault_slot& s : local.slots) {
    if (s.name[0] == '\0') {
      if (free_slot == nullptr) free_slot = &s;
      continue;
    }
    if (s.fault == fault && std::strcmp(s.name, name) == 0) {
      ++s.repeats;
      return;
    }
  }
  print_fault(name, fault);
  // A name too long for a slot is printed every time rather than mistaken
  // for another.
  if (free_slot == nullptr || std::strlen(name) >= name_bytes) return;
  std::snprintf(free_slot->name, name_bytes, "%s", name);
  free_slot->fault = fault;
  free_slot->repeats = 0;
  ++local.used;
}

void write_report_success(const char* name, write_fault fault) {
  if (local.used == 0) return;
  for (fault_slot& s : local.slots) {
    if (s.name[0] == '\0' || s.fault != fault || std::strcmp(s.name, name) != 0)
      continue;
    std::printf("%s written again; %d more errors were not shown\n", s.name,
                s.repeats);
    s = fault_slot{};
    --local.used;
  }
}

void write_report_test_reset() { local = report_state{}; }

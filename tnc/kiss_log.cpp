// tnc/kiss_log.cpp: see kiss_log.h.
#include "tnc/kiss_log.h"

#include "platform/clock.h"
#include "platform/files.h"

namespace {
struct kiss_log_locals {
  std::FILE* file = nullptr;  // the open log, or none
  char name[16] = "";         // current or last log name, for the messages
};
}  // namespace
static constinit kiss_log_locals local{};

void kiss_log_switch(bool on) {
  if (on) {
    if (local.file != nullptr) return;
    const local_time t = clock_local(clock_now());
    // From 2000 on the year count has three digits: "118041020.kss".
    std::snprintf(local.name, sizeof local.name, "%02d%02d%02d%02d.kss",
                  t.year % 1000, t.month, t.day, t.hour);
    // Appending: several sessions within the same hour share the file.
    local.file = file_open(local.name, "ab");
    if (local.file == nullptr) {
      std::printf("Error: KissLog file can't open[%s]\n", local.name);
      return;
    }
    std::printf("KissLog start[%s]\n", local.name);
    return;
  }
  if (local.file == nullptr) return;
  const bool written = file_close(local.file);
  local.file = nullptr;
  std::printf("KissLog stop[%s]\n", local.name);
  // The stop line alone would let a full disk pass unnoticed.
  if (!written) std::printf("Error: KissLog write error[%s]\n", local.name);
}

std::FILE* kiss_log() { return local.file; }

const char* kiss_log_name() { return local.name; }

void kiss_log_test_reset() {
  if (local.file != nullptr) file_close(local.file);
  local = kiss_log_locals{};
}

// log/plr_log.cpp: see plr_log.h.
#include "log/plr_log.h"

#include <cstdio>

#include "log/build_info.h"
#include "platform/clock.h"
#include "platform/files.h"

namespace {
struct log_locals {
  std::FILE* stream = nullptr;  // plr.log while open, else nullptr
};
}  // namespace
static constinit log_locals local{};

constexpr const char* log_name = "plr.log";

void log_open() {
  if (local.stream != nullptr) return;
  local.stream = file_open(log_name, "a");
  if (local.stream == nullptr) {
    std::printf("Error: log open error[%s]\n", log_name);
    return;
  }
  std::printf("log start[%s]\n", log_name);
  char text[40];
  std::snprintf(text, sizeof text, "Start %s %s", pelorin_version,
                pelorin_date);
  log_write(text);
}

void log_close() {
  if (local.stream == nullptr) return;
  std::printf("log end[%s]\n", log_name);
  log_write("End");
  file_close(local.stream);
  local.stream = nullptr;
}

void log_reopen() {
  if (local.stream == nullptr) return;
  file_close(local.stream);
  local.stream = file_open(log_name, "a");
  if (local.stream == nullptr) {
    std::printf("Error: log open error[%s]\n", log_name);
    return;
  }
  log_write("Log reopened");
}

// The last few error records, newest last, for the status file.
static constexpr int recent_errors = 5;
static constinit char recent[recent_errors][160]{};
static constinit int recent_count = 0;

const char* log_recent_error(int i) {
  if (i < 0 || i >= recent_errors || i >= recent_count) return nullptr;
  return recent[(recent_count - 1 - i) % recent_errors];
}

void log_write(const char* text) {
  if ((text[0] == 'E' || text[0] == 'e') &&
      (text[1] == 'R' || text[1] == 'r') &&
      (text[2] == 'R' || text[2] == 'r')) {
    const int slot = recent_count % recent_errors;
    std::snprintf(recent[slot], sizeof recent[slot], "%s", text);
    if (++recent_count >= 2 * recent_errors) recent_count -= recent_errors;
  }
  if (local.stream == nullptr) return;
  char when[32];
  clock_text(clock_now(), when);
  // The precision cuts the time text's own newline.
  std::fprintf(local.stream, "%-24.24s - %s\n", when, text);
  // A record is on disk as soon as it is written: a crash loses none.
  std::fflush(local.stream);
}

// sim/sim_log.cpp: the log file.
#include "sim/sim_log.h"

#include <cstdio>

namespace {
// One state for the whole process: sim_log_open sets both outputs, sim_log_line writes to each
// that is on, and sim_log_close ends only the file. Before opening, or with no path, file is null
// and skipped.
struct log_state {
  std::FILE* file = nullptr;
  bool to_stderr = false;
};
}  // namespace
static constinit log_state log_local{};

bool sim_log_open(const std::string& path, bool to_stderr) {
  log_local.to_stderr = to_stderr;
  if (path.empty()) return true;
  log_local.file = std::fopen(path.c_str(), "a");
  return log_local.file != nullptr;
}

void sim_log_line(std::int64_t ms, const std::string& text) {
  // 12345 ms prints as 12.345.
  const double s = static_cast<double>(ms) / 1000.0;
  if (log_local.file != nullptr) {
    std::fprintf(log_local.file, "%10.3f %s\n", s, text.c_str());
    std::fflush(log_local.file);
  }
  if (log_local.to_stderr) std::fprintf(stderr, "%10.3f %s\n", s, text.c_str());
}

void sim_log_close() {
  if (log_local.file != nullptr) std::fclose(log_local.file);
  log_local.file = nullptr;
}

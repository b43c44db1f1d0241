// web/site_file.cpp: see site_file.h.
#include "web/site_file.h"

#include <cstdio>
#include <set>

#include "broadcast/write_report.h"
#include "log/plr_log.h"
#include "platform/files.h"

namespace {
struct site_file_state {
  // A path stays here from its first reported failure until the folder can be made.
  std::set<std::string> folders_failed;  // said once each
};
}  // namespace

// Not constinit: it holds a std::set.
static site_file_state local{};

bool site_file_write(const std::string& path, const char* data,
                     std::size_t size) {
  durable_file d;
  bool ok = durable_begin(&d, path.c_str());
  if (ok) {
    // A short write counts as a failure and leads to the abort, so an incomplete file is never
    // committed over the old one.
    ok = std::fwrite(data, 1, size, d.stream) == size;
    if (ok)
      ok = durable_commit_unsynced(&d);
    else
      durable_abort(&d);
  }
  // Successes are reported as well as failures, since the once-only error message depends on
  // knowing when the file was written again.
  if (ok)
    write_report_success(path.c_str(), write_fault::write_error);
  else
    write_report_failure(path.c_str(), write_fault::write_error);
  return ok;
}

bool site_file_write(const std::string& path, const std::string& text) {
  return site_file_write(path, text.data(), text.size());
}

bool site_folder_make(const std::string& path) {
  if (directory_make(path.c_str())) {
    // Forgetting the path lets a later failure be reported anew.
    local.folders_failed.erase(path);
    return true;
  }
  // insert gives true only for a path not yet held, so repeated failures print and log once.
  if (local.folders_failed.insert(path).second) {
    std::printf("Error: %s can't make\n", path.c_str());
    const std::string record = "ERROR: " + path + " can't make";
    log_write(record.c_str());
  }
  return false;
}

void site_file_test_reset() { local = site_file_state{}; }

// broadcast/checkpoint.cpp: see checkpoint.h.
#include "broadcast/checkpoint.h"

#include <cstdint>

#include "broadcast/file_rx.h"
#include "broadcast/plrdirf.h"
#include "broadcast/slist.h"
#include "broadcast/write_report.h"
#include "platform/background.h"
#include "platform/clock.h"
#include "settings/flags.h"
#include "settings/settings.h"
#include "tnc/pbkiss.h"

// A change waits this long, so that one save takes the burst it belongs to.
static constexpr std::int64_t settle_seconds = 10;
// Downloads this many dirty are committed without waiting, bounding the
// work (and the loss) of one commit.
static constexpr int dirty_limit = 256;
// The directory files are large and rewritten whole: at most this often.
static constexpr std::int64_t dir_save_seconds = 60;
static constexpr std::int64_t never = INT64_MIN / 2;

namespace {
struct checkpoint_state {
  std::int64_t downloads_since = never;  // first dirty download seen
  std::int64_t dir_since = never;        // first unsaved header seen
  std::int64_t dir_saved = never;        // last directory save
  std::int64_t slist_since = never;      // first unsaved mark seen
};
}  // namespace

static constinit checkpoint_state local{};

// True when `since` marks a change that has waited long enough.
static bool due(std::int64_t* since, bool pending, std::int64_t now) {
  if (!pending) {
    *since = never;
    return false;
  }
  if (*since == never) *since = now;
  return now - *since >= settle_seconds;
}

void checkpoint_poll() {
  const std::int64_t now = clock_now();
  const int dirty = file_rx_dirty_count();
  const bool downloads_due =
      due(&local.downloads_since, dirty > 0, now) || dirty >= dirty_limit;
  // While frames wait, the commit goes on beside them, one at a time: while
  // the helper is still on earlier work the records stay dirty (in memory,
  // nothing queued) and the commit is taken up in a coming pass.
  const bool frames_waiting = rx_queue.head != nullptr;
  if (downloads_due && !(frames_waiting && background_busy())) {
    if (frames_waiting) {
      file_rx_commit_start();
    } else {
      (void)file_rx_commit();
    }
    local.downloads_since = file_rx_dirty_count() > 0 ? now : never;
    pass_work_done = 1;
  }
  if (due(&local.dir_since, dir_changed(), now) &&
      now - local.dir_saved >= dir_save_seconds) {
    // Whether or not it succeeded, the next try waits its turn.
    (void)dir_checkpoint();
    local.dir_saved = now;
    local.dir_since = dir_changed() ? now : never;
    pass_work_done = 1;
  }
  if (due(&local.slist_since, slist_changed(), now)) {
    if (slist_write() < 0) {
      write_report_failure("slist.dat", write_fault::write_error);
      local.slist_since = now;
    } else {
      write_report_success("slist.dat", write_fault::write_error);
    }
    pass_work_done = 1;
  }
}

bool checkpoint_waiting() {
  return local.downloads_since != never || local.dir_since != never ||
         local.slist_since != never;
}

void checkpoint_test_reset() { local = checkpoint_state{}; }

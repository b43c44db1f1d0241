// tests/broadcast/bcast_fixture.h: a fresh working directory and fresh
// module state for each broadcast test, plus small helpers for hole lists,
// console capture and PACSAT files.
#pragma once

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <csignal>
#include <cstdint>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "broadcast/checkpoint.h"
#include "broadcast/download.h"
#include "broadcast/file_rx.h"
#include "broadcast/holes.h"
#include "broadcast/intake.h"
#include "broadcast/pass_log.h"
#include "broadcast/plrdir.h"
#include "broadcast/plrdirf.h"
#include "broadcast/rcvd.h"
#include "broadcast/slist.h"
#include "broadcast/write_report.h"
#include "settings/settings.h"
#include "testkit/temp_dir.h"
#include "tests/broadcast/pacsat_files.h"
#include "tnc/pbkiss.h"

using ranges = std::vector<std::pair<std::uint32_t, std::uint32_t>>;

inline void reset_broadcast_modules() {
  file_rx_test_reset();
  checkpoint_test_reset();
  write_report_test_reset();
  plrdir_test_reset();
  plrdirf_test_reset();
  holes_test_reset();
  slist_test_reset();
  rcvd_test_reset();
  intake_test_reset();
  pass_log_test_reset();
  pbkiss_test_reset();
  settings_test_reset();
}

inline ranges holes_of(const holes_record* r) {
  ranges out;
  for (const hole* h = static_cast<const hole*>(r->holes.head); h != nullptr;
       h = h->link)
    out.emplace_back(h->first, h->last);
  return out;
}

inline ranges holes_of(const download_record* r) { return holes_of(&r->holes); }
inline ranges holes_of(const pfh_assembly* r) { return holes_of(&r->holes); }

// A record holding `holes` (freed by the caller with holes_free).
inline holes_record* make_holes(const ranges& holes) {
  holes_record* r = holes_new();
  for (const auto& [first, last] : holes) holes_append(r, first, last);
  return r;
}

// Everything printed on stdout between construction and text().
class stdout_capture {
 public:
  stdout_capture() {
    std::fflush(stdout);
    testing::internal::CaptureStdout();
  }
  ~stdout_capture() {
    if (!done_) text();
  }
  std::string text() {
    std::fflush(stdout);
    done_ = true;
    return testing::internal::GetCapturedStdout();
  }

 private:
  bool done_ = false;
};

// While it lives, no file may grow past `bytes`: writes beyond fail as on a
// full disk (EFBIG, with SIGXFSZ ignored).
class file_size_limit {
 public:
  explicit file_size_limit(rlim_t bytes) {
    old_handler_ = std::signal(SIGXFSZ, SIG_IGN);
    getrlimit(RLIMIT_FSIZE, &old_);
    rlimit now = old_;
    now.rlim_cur = bytes;
    setrlimit(RLIMIT_FSIZE, &now);
  }
  ~file_size_limit() {
    setrlimit(RLIMIT_FSIZE, &old_);
    std::signal(SIGXFSZ, old_handler_);
  }
  file_size_limit(const file_size_limit&) = delete;
  file_size_limit& operator=(const file_size_limit&) = delete;

 private:
  rlimit old_{};
  void (*old_handler_)(int) = nullptr;
};

// Runs `f` with stdout captured and returns what it printed. Checks belong
// after it: a failure printed while stdout is captured would be lost.
template <class F>
std::string printed(F f) {
  stdout_capture out;
  f();
  return out.text();
}

struct BroadcastTest : testing::Test {
  BroadcastTest() { reset_broadcast_modules(); }
  ~BroadcastTest() override { reset_broadcast_modules(); }
  temp_dir dir;
};

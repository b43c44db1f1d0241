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

#include "broadcast/file_rx.h"
#include "broadcast/holes.h"
#include "broadcast/intake.h"
#include "broadcast/plrdir.h"
#include "broadcast/plrdirf.h"
#include "broadcast/rcvd.h"
#include "broadcast/slist.h"
#include "shell/settings.h"
#include "sim/bcast_build.h"
#include "sim/pfh_build.h"
#include "tests/support/temp_dir.h"
#include "tnc/pbkiss.h"

using ranges = std::vector<std::pair<std::uint32_t, std::uint32_t>>;

inline void reset_broadcast_modules() {
  file_rx_test_reset();
  plrdir_test_reset();
  plrdirf_test_reset();
  holes_test_reset();
  slist_test_reset();
  rcvd_test_reset();
  intake_test_reset();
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

// A PACSAT file as a satellite holds it: header, then `body`.
inline byte_vector pacsat_file(std::uint32_t id, std::size_t body_size,
                               std::uint32_t upload_time = 1000,
                               const std::string& title = "test file") {
  pfh_fields f;
  f.file_number = id;
  f.file_name = "F" + std::to_string(id);
  f.file_ext = "TXT";
  f.source = "AB1CD";
  f.destination = "ALL";
  f.upload_time = upload_time;
  f.title = title;
  byte_vector body(body_size);
  for (std::size_t i = 0; i < body_size; ++i)
    body[i] = static_cast<std::uint8_t>((i * 7 + id) & 0xFF);
  return pfh_build(f, body);
}

// The header part of a file made by pacsat_file.
inline byte_vector header_of(const byte_vector& file) {
  // Walk the items to the terminator.
  std::size_t pos = 2;
  while (pos + 3 <= file.size()) {
    const int id = file[pos] | (file[pos + 1] << 8);
    const int n = file[pos + 2];
    pos += 3 + static_cast<std::size_t>(n);
    if (id == 0 && n == 0) break;
  }
  return byte_vector(file.begin(), file.begin() + static_cast<long>(pos));
}

// The info field of a file broadcast carrying file[offset, offset + n).
inline byte_vector file_piece(std::uint32_t id, const byte_vector& file,
                              std::uint32_t offset, std::uint32_t n) {
  file_bcast_header h;
  h.file_id = id;
  h.offset = offset;
  const std::uint32_t end = offset + n > file.size()
                                ? static_cast<std::uint32_t>(file.size())
                                : offset + n;
  return file_bcast_info(
      h, byte_vector(file.begin() + offset, file.begin() + end));
}

inline std::string bytes_text(const byte_vector& b) {
  return std::string(b.begin(), b.end());
}

// The file `name` holds exactly `want`; on failure says where they part.
inline testing::AssertionResult file_is(const std::string& name,
                                        const byte_vector& want) {
  const std::string got = read_file(name);
  if (got == bytes_text(want)) return testing::AssertionSuccess();
  std::size_t i = 0;
  while (i < got.size() && i < want.size() &&
         static_cast<std::uint8_t>(got[i]) == want[i])
    ++i;
  return testing::AssertionFailure()
         << name << " holds " << got.size() << " bytes, want " << want.size()
         << ", first difference at " << i;
}

struct BroadcastTest : testing::Test {
  BroadcastTest() { reset_broadcast_modules(); }
  ~BroadcastTest() override { reset_broadcast_modules(); }
  temp_dir dir;
};

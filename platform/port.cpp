// platform/port.cpp: the installed backend, the choice of backend from the
// settings, and the descriptor plumbing the serial and TCP backends share.
#include "platform/port.h"

#include <errno.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "platform/clock.h"
#include "platform/port_backends.h"

namespace {
struct port_locals {
  port_backend* current = nullptr;
  port_report report = nullptr;
};
}  // namespace
static constinit port_locals local{};

// How long a lost connection waits between attempts to get it back.
static constexpr std::int64_t retry_interval_ms = 2000;

port_backend* port_use(port_backend* b) {
  port_backend* old = local.current;
  local.current = b;
  return old;
}

port_backend* port_current() { return local.current; }

port_report port_report_use(port_report r) {
  const port_report old = local.report;
  local.report = r;
  return old;
}

static void report(const char* format, const char* what) {
  if (local.report == nullptr) return;
  char text[320];
  std::snprintf(text, sizeof text, format, what);
  local.report(text);
}

static bool same_word(const char* a, const char* b) {
  for (; *a != '\0' && *b != '\0'; ++a, ++b) {
    char ca = *a >= 'A' && *a <= 'Z' ? static_cast<char>(*a - 'A' + 'a') : *a;
    if (ca != *b) return false;
  }
  return *a == '\0' && *b == '\0';
}

static bool is_tcp(const char* device) {
  return std::strncmp(device, "tcp:", 4) == 0 ||
         std::strncmp(device, "TCP:", 4) == 0;
}

bool port_device_valid(const char* device) {
  if (device == nullptr || !is_tcp(device)) return true;
  char host[128];
  char service[32];
  return tcp_address_split(device, host, sizeof host, service, sizeof service);
}

bool port_baud_supported(long baud) { return serial_speed_supported(baud); }

port_backend* port_make(const char* device, int port, long baud) {
  if (device == nullptr || device[0] == '\0') {
    char path[32];
    std::snprintf(path, sizeof path, "/dev/ttyS%d", port);
    return port_make_serial(path, baud);
  }
  if (same_word(device, "none")) return port_make_none();
  if (is_tcp(device)) return port_make_tcp(device);
  return port_make_serial(device, baud);
}

// ---------------------------------------------------------------------------
// stream_port

stream_port::~stream_port() { close_fd(); }

void stream_port::set_error(int err) {
  std::snprintf(what_, sizeof what_, "%s: %s", device(), std::strerror(err));
}

void stream_port::set_error_text(const char* text) {
  std::snprintf(what_, sizeof what_, "%s: %s", device(), text);
}

void stream_port::attach(int fd) {
  close_fd();
  fd_ = fd;
  in_pos_ = in_len_ = 0;
  out_pos_ = out_len_ = 0;
  was_up_ = true;
  lost_ = false;
  ++connections_;
}

void stream_port::close_fd() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

void stream_port::mark_lost(int err) {
  if (err != 0)
    set_error(err);
  else
    set_error_text(end_text_);
  std::printf("Error: TNC connection lost[%s]\n", what_);
  std::fflush(stdout);
  report("ERROR: TNC connection lost[%s]", what_);
  close_fd();
  in_pos_ = in_len_ = 0;
  out_pos_ = out_len_ = 0;
  lost_ = true;
  next_try_ms_ = clock_monotonic_ms() + retry_interval_ms;
}

bool stream_port::usable() {
  if (fd_ >= 0 && !lost_) return true;
  if (!was_up_ || !lost_) return false;  // never opened: nothing to get back
  const std::int64_t now = clock_monotonic_ms();
  if (now < next_try_ms_) return false;
  const int r = reconnect_step();
  if (r == 0) return false;  // an attempt is under way
  if (r < 0) {
    next_try_ms_ = now + retry_interval_ms;
    return false;
  }
  std::printf("TNC connection restored[%s]\n", device());
  std::fflush(stdout);
  report("TNC connection restored[%s]", device());
  return true;
}

long stream_port::write_some(const std::uint8_t* data, std::size_t n) {
  return static_cast<long>(::write(fd_, data, n));
}

bool stream_port::flush_pending() {
  while (out_pos_ < out_len_) {
    const long n = write_some(out_ + out_pos_, out_len_ - out_pos_);
    if (n > 0) {
      out_pos_ += static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR))
      return false;
    mark_lost(n < 0 ? errno : 0);
    return false;
  }
  out_pos_ = out_len_ = 0;
  return true;
}

bool stream_port::rx_ready() {
  if (in_pos_ < in_len_) return true;
  if (!usable()) return false;
  if (out_len_ > 0) flush_pending();
  if (fd_ < 0) return false;
  const long n = static_cast<long>(::read(fd_, in_, in_size));
  if (n > 0) {
    in_pos_ = 0;
    in_len_ = static_cast<std::size_t>(n);
    return true;
  }
  if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR))
    return false;
  mark_lost(n < 0 ? errno : 0);
  return false;
}

std::size_t stream_port::read_some(std::uint8_t* buf, std::size_t n) {
  if (n == 0) return 0;
  if (in_pos_ >= in_len_) {
    if (!usable()) return 0;
    if (out_len_ > 0) flush_pending();
    if (fd_ < 0) return 0;
    // Straight into the caller's buffer: no copy through in_.
    const long r = static_cast<long>(::read(fd_, buf, n));
    if (r > 0) return static_cast<std::size_t>(r);
    if (r < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR))
      return 0;
    mark_lost(r < 0 ? errno : 0);
    return 0;
  }
  const std::size_t k = n < in_len_ - in_pos_ ? n : in_len_ - in_pos_;
  std::memcpy(buf, in_ + in_pos_, k);
  in_pos_ += k;
  return k;
}

long stream_port::wait_hint_ms() {
  if (!lost_ || !was_up_) return -1;
  // Past the time, an attempt is under way (a TCP connect in progress):
  // look again shortly rather than at once, again and again.
  const std::int64_t left = next_try_ms_ - clock_monotonic_ms();
  return left > 0 ? static_cast<long>(left) : 20;
}

std::uint8_t stream_port::get() {
  if (in_pos_ >= in_len_) return 0;  // rx_ready() was not asked first
  return in_[in_pos_++];
}

bool stream_port::tx_ready() {
  if (!usable()) return false;
  if (out_len_ > 0 && !flush_pending()) return false;
  return lines_allow_tx();
}

void stream_port::put(std::uint8_t byte) { put_block(&byte, 1); }

void stream_port::put_block(const std::uint8_t* data, std::size_t n) {
  if (fd_ < 0 || lost_ || n == 0) return;  // nobody to take them
  std::size_t taken = 0;
  if (out_len_ == 0) {
    const long w = write_some(data, n);
    if (w > 0) {
      taken = static_cast<std::size_t>(w);
    } else if (w < 0 && errno != EAGAIN && errno != EWOULDBLOCK &&
               errno != EINTR) {
      mark_lost(errno);
      return;
    }
    if (taken == n) return;
  }
  // The kernel is full: keep the rest for the next calls (tx_ready sends it
  // first). Beyond the buffer bytes are dropped as a full UART would drop
  // them; only a caller that does not ask tx_ready first (BPQ mode) gets
  // there.
  if (out_pos_ > 0) {
    std::memmove(out_, out_ + out_pos_, out_len_ - out_pos_);
    out_len_ -= out_pos_;
    out_pos_ = 0;
  }
  const std::size_t room = out_size - out_len_;
  const std::size_t keep = n - taken < room ? n - taken : room;
  std::memcpy(out_ + out_len_, data + taken, keep);
  out_len_ += keep;
}

bool stream_port::tx_blocked() {
  return fd_ >= 0 && !lost_ && out_pos_ < out_len_;
}

// platform/idle.cpp: see idle.h.
#include "platform/idle.h"

#include <poll.h>
#include <time.h>

#include <cstdint>

#include "platform/clock.h"
#include "platform/console.h"

// Milliseconds until the system's calendar clock starts its next second
// (at least 1). The one-second timers of the loop then see every second.
static int ms_to_next_second() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  return 1000 - static_cast<int>(ts.tv_nsec / 1000000);
}

void idle_wait(int max_ms, int port_fd, bool port_write) {
  // No early return for a signal already seen: callers that pause on the
  // clock (the TNC set-up and leave pauses, which run during the shutdown a
  // signal starts) would spin. A signal during the poll still ends it.
  if (max_ms <= 0) return;
  const std::int64_t start = clock_monotonic_ms();
  int budget = max_ms;
  int to_second = ms_to_next_second();
  if (to_second < budget) budget = to_second;
  const std::int64_t deadline = start + budget;
  for (;;) {
    pollfd fds[2];
    nfds_t n = 0;
    // A key already waiting is not a key arriving: whoever owns the
    // keyboard has not read it yet (a TNC pause reads no keys). Polling the
    // keyboard then would return at once, again and again.
    int key_fd = console_key_waiting() ? -1 : console_fd();
    if (key_fd >= 0) fds[n++] = {key_fd, POLLIN, 0};
    int port_index = -1;
    if (port_fd >= 0) {
      port_index = static_cast<int>(n);
      const short events = port_write ? POLLIN | POLLOUT : POLLIN;
      fds[n++] = {port_fd, events, 0};
    }
    int left = static_cast<int>(deadline - clock_monotonic_ms());
    if (left <= 0) return;
    int r = ::poll(fds, n, left);
    if (r <= 0) return;  // timeout, or a signal (EINTR)
    // A port that only reports hang-up or error would wake the poll at
    // once, again and again; wait out the rest on the keyboard alone.
    if (port_index >= 0 &&
        (fds[port_index].revents & (POLLIN | POLLOUT)) == 0 &&
        fds[port_index].revents != 0) {
      bool key_ready = port_index > 0 && fds[0].revents != 0;
      if (key_ready) return;
      port_fd = -1;
      continue;
    }
    return;
  }
}

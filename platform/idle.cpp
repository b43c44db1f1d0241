// platform/idle.cpp: see idle.h.
#include "platform/idle.h"

#include <poll.h>
#include <signal.h>
#include <time.h>

#include <cstdint>

#include "platform/clock.h"
#include "platform/console.h"
#include "platform/signals.h"

// How soon a wait looks again at a key already read but not yet taken.
constexpr int key_recheck_ms = 5;

int idle_ms_to_next_second() {
  // A fake clock's seconds pass as it is read, not in real time: waiting for
  // the real next second would only slow the test down.
  if (clock_is_faked()) return 10;
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  return 1000 - static_cast<int>(ts.tv_nsec / 1000000);
}

int idle_wait(int max_ms, bool until_next_second, int port_fd,
              bool port_write) {
  if (max_ms == 0) return 0;
  int budget = max_ms;
  if (until_next_second) {
    const int to_second = idle_ms_to_next_second();
    if (budget < 0 || to_second < budget) budget = to_second;
  }
  const std::int64_t deadline = budget < 0 ? -1 : clock_monotonic_ms() + budget;
  // The quit signals are held back from the test of the flag to the wait,
  // and let in only during the wait itself (ppoll), so one that arrives in
  // between still ends it instead of waiting for the next event.
  sigset_t quit_set;
  sigset_t old_set;
  sigemptyset(&quit_set);
  sigaddset(&quit_set, SIGINT);
  sigaddset(&quit_set, SIGTERM);
  sigaddset(&quit_set, SIGHUP);
  sigaddset(&quit_set, SIGUSR1);  // a log to reopen: the loop's next pass
  sigprocmask(SIG_BLOCK, &quit_set, &old_set);
  int result = 0;
  for (;;) {
    // No early return for a signal already seen on a bounded wait: callers
    // that pause on the clock (the TNC set-up and leave pauses, which run
    // during the shutdown a signal starts) would spin. An unbounded wait
    // would never end.
    if (deadline < 0 && (signal_quit_pending() || signal_log_reopen_pending()))
      break;
    pollfd fds[2];
    nfds_t n = 0;
    // A key already waiting is not a key arriving: whoever owns the
    // keyboard has not read it yet (a TNC pause reads no keys). Polling the
    // keyboard then would return at once, again and again.
    const bool key_waiting = console_key_waiting();
    const int key_fd = key_waiting ? -1 : console_fd();
    int key_index = -1;
    if (key_fd >= 0) {
      key_index = static_cast<int>(n);
      fds[n++] = {key_fd, POLLIN, 0};
    }
    int port_index = -1;
    if (port_fd >= 0) {
      port_index = static_cast<int>(n);
      const short events = port_write ? POLLIN | POLLOUT : POLLIN;
      fds[n++] = {port_fd, events, 0};
    }
    // The keyboard test above may have read the start of an escape
    // sequence that the caller's budget did not know of: its bytes are off
    // the descriptor now, so only the sequence's own deadline can end it.
    std::int64_t until = deadline;
    // Likewise a key that the test above completed: no descriptor will wake
    // the wait for it, so look again shortly (a pause that reads no keys
    // then wakes every few milliseconds, never spins).
    if (key_waiting) {
      const std::int64_t key_until = clock_monotonic_ms() + key_recheck_ms;
      if (until < 0 || key_until < until) until = key_until;
    }
    const long esc_left = console_wait_hint_ms();
    if (esc_left >= 0) {
      const std::int64_t esc_until = clock_monotonic_ms() + esc_left;
      if (until < 0 || esc_until < until) until = esc_until;
    }
    timespec left_ts{};
    timespec* timeout = nullptr;
    if (until >= 0) {
      const std::int64_t left = until - clock_monotonic_ms();
      if (left <= 0) break;
      left_ts.tv_sec = static_cast<time_t>(left / 1000);
      left_ts.tv_nsec = static_cast<long>(left % 1000) * 1000000L;
      timeout = &left_ts;
    }
    const int r = ::ppoll(fds, n, timeout, &old_set);
    if (r <= 0) break;  // timeout, or a signal (EINTR)
    if (key_index >= 0 && fds[key_index].revents != 0) result |= idle_key;
    if (port_index >= 0) {
      // A hang-up or an error counts as readable: the port's next read
      // sees the loss, reports it and stops polling the descriptor.
      if (fds[port_index].revents != 0) result |= idle_port;
    }
    break;
  }
  sigprocmask(SIG_SETMASK, &old_set, nullptr);
  return result;
}

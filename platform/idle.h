// platform/idle.h: the main loop's wait when a pass found nothing to do.
#pragma once

// What ended a wait (bits of idle_wait's result).
constexpr int idle_key = 1;   // the keyboard's descriptor became readable
constexpr int idle_port = 2;  // the port's descriptor became readable

// Waits until a key or a port byte arrives, `max_ms` milliseconds pass (-1:
// no limit), or, with `until_next_second`, the calendar clock's next second
// begins, whichever is first. `port_fd` -1: only the keyboard.
// `port_write`: the wait also ends when `port_fd` can take bytes again
// (asked only while the kernel holds back bytes put earlier, as a writable
// port would end every wait at once). A quit or log signal (platform/signals.h)
// ends the wait, also one that arrived just before it began when the wait
// has no limit. Result: idle_key and idle_port for the descriptors seen
// ready (readable, writable when asked, or hung up), 0 for a timeout or a
// signal.
int idle_wait(int max_ms, bool until_next_second, int port_fd,
              bool port_write = false);

// Milliseconds until the calendar clock's next second begins (1 to 1000;
// 10 while a fake clock is installed).
[[nodiscard]] int idle_ms_to_next_second();

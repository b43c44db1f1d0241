// platform/idle.h: the main loop's wait when a pass found nothing to do.
#pragma once

// Waits until a key or a port byte arrives, `max_ms` milliseconds pass, or
// the calendar clock's next second begins, whichever is first. `port_fd` -1:
// only the keyboard. `port_write`: the wait also ends when `port_fd` can take
// bytes again (asked only while the kernel holds back bytes put earlier, as
// a writable port would end every wait at once). Returns at once when a
// signal arrives.
void idle_wait(int max_ms, int port_fd, bool port_write = false);

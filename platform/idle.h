// platform/idle.h: the main loop's wait when a pass found nothing to do.
#pragma once

// Waits until a key or a port byte arrives, `max_ms` milliseconds pass, or
// the calendar clock's next second begins, whichever is first. `port_fd` -1:
// only the keyboard. Returns at once when a signal arrives.
void idle_wait(int max_ms, int port_fd);

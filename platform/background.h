// platform/background.h: slow file work (syncs, and the renames and writes
// that must follow them) done on a helper thread while the main loop goes
// on, its results taken up by the main loop.
//
// Jobs run one at a time in the order they were given, so a job sees the
// files as every earlier job left them. A job's `work` runs on the helper
// thread and may only use files and the data it owns; its `then` runs on
// the main thread, in the same order, from background_poll or
// background_drain. When no helper thread can be started, `work` runs at
// once in the caller.
#pragma once

#include <functional>

void background_run(std::function<void()> work, std::function<void()> then);

// Runs the `then` of every job whose work is done, in order. Main thread.
void background_poll();

// Waits until every job's work is done, then runs their `then`; what was
// printed is written out (console_flush) before it waits. Main thread.
void background_drain();

// True while a job's work is waiting for the helper or being done.
[[nodiscard]] bool background_busy();

// True while a job has been given whose `then` has not started.
[[nodiscard]] bool background_pending();

// platform/background.cpp: see background.h. One helper thread, started at
// the first job, takes jobs from a queue; finished jobs wait on a second
// queue for the main thread.
#include "platform/background.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <utility>

#include "platform/console.h"

namespace {

struct job {
  std::function<void()> work;
  std::function<void()> then;
};

struct background_state {
  std::mutex lock;
  std::condition_variable wake;  // a job for the helper
  std::condition_variable done;  // a job finished
  std::deque<job> waiting;       // not yet started
  std::deque<job> finished;      // work done, `then` not yet run
  int running = 0;               // jobs the helper holds
  bool helper_started = false;
  bool helper_failed = false;
  std::size_t given = 0;  // jobs whose `then` has not started
};

// Never destroyed: the helper may still wait on it while the process exits.
background_state& state() {
  static background_state* const s = new background_state;
  return *s;
}

void helper_main() {
  background_state& s = state();
  std::unique_lock<std::mutex> held(s.lock);
  for (;;) {
    s.wake.wait(held, [&s] { return !s.waiting.empty(); });
    job j = std::move(s.waiting.front());
    s.waiting.pop_front();
    ++s.running;
    held.unlock();
    j.work();
    held.lock();
    --s.running;
    s.finished.push_back(std::move(j));
    s.done.notify_all();
  }
}

// Runs the `then` of the jobs on `finished`, without the lock held (a
// `then` may give new jobs).
void run_finished(std::unique_lock<std::mutex>* held) {
  background_state& s = state();
  while (!s.finished.empty()) {
    job j = std::move(s.finished.front());
    s.finished.pop_front();
    --s.given;  // before it runs: a `then` may itself drain
    held->unlock();
    if (j.then) j.then();
    held->lock();
  }
}

}  // namespace

void background_run(std::function<void()> work, std::function<void()> then) {
  background_state& s = state();
  std::unique_lock<std::mutex> held(s.lock);
  if (!s.helper_started && !s.helper_failed) {
    try {
      std::thread(helper_main).detach();
      s.helper_started = true;
    } catch (...) {
      s.helper_failed = true;
    }
  }
  ++s.given;
  if (!s.helper_started) {
    // No helper: the work is done here, its `then` waits its turn.
    held.unlock();
    work();
    held.lock();
    s.finished.push_back({nullptr, std::move(then)});
    return;
  }
  s.waiting.push_back({std::move(work), std::move(then)});
  s.wake.notify_one();
}

void background_poll() {
  background_state& s = state();
  std::unique_lock<std::mutex> held(s.lock);
  if (s.given == 0) return;
  run_finished(&held);
}

void background_drain() {
  background_state& s = state();
  std::unique_lock<std::mutex> held(s.lock);
  for (;;) {
    run_finished(&held);
    if (s.given == 0) return;
    // What was printed (an earlier job's end too) is shown before the wait
    // for the disk, not after it.
    held.unlock();
    console_flush();
    held.lock();
    s.done.wait(held, [&s] {
      return !s.finished.empty() || (s.waiting.empty() && s.running == 0);
    });
  }
}

bool background_busy() {
  background_state& s = state();
  std::lock_guard<std::mutex> held(s.lock);
  return !s.waiting.empty() || s.running > 0;
}

bool background_pending() {
  background_state& s = state();
  std::lock_guard<std::mutex> held(s.lock);
  return s.given > 0;
}

// bench/idle_cpu.cpp: runs pelorin idle (no TNC traffic, no keys, stdin on a
// pty as for a user at a terminal) and reports the CPU it used. Exit status
// 0 when it stayed under 1% of one core, 1 when not, 2 when it did not run.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "testkit/program_harness.h"
#include "testkit/temp_dir.h"

int main(int argc, char** argv) {
  const int seconds = argc > 1 ? std::atoi(argv[1]) : 10;
  if (seconds <= 0) {
    std::fprintf(stderr, "usage: idle_cpu [seconds]\n");
    return 2;
  }
  temp_dir dir;
  write_file("plr.cfg", "DEVICE none\nKISSTNC 1\nMYCALL N0CALL\n");
  program_run run({});
  if (!run.started() || !run.wait_for("Pelorin Start!!!")) {
    std::fprintf(stderr, "pelorin did not start: %s\n%s\n", run.error().c_str(),
                 run.output().c_str());
    return 2;
  }
  const long long cpu_before = run.cpu_us();
  const auto wall_before = std::chrono::steady_clock::now();
  std::this_thread::sleep_for(std::chrono::seconds(seconds));
  const long long cpu_after = run.cpu_us();
  const auto wall_after = std::chrono::steady_clock::now();
  run.send("q");
  if (!run.wait_exit()) {
    std::fprintf(stderr, "pelorin did not end on q\n");
    return 2;
  }
  if (cpu_before < 0 || cpu_after < 0) {
    std::fprintf(stderr, "CPU time not readable\n");
    return 2;
  }
  const double wall_ms =
      std::chrono::duration<double, std::milli>(wall_after - wall_before)
          .count();
  const double cpu_ms = static_cast<double>(cpu_after - cpu_before) / 1000.0;
  const double percent = 100.0 * cpu_ms / wall_ms;
  std::printf(
      "idle main loop: %.1f ms CPU in %.0f ms wall = %.3f%% of one core"
      " (goal < 1%%): %s\n",
      cpu_ms, wall_ms, percent, percent < 1.0 ? "ok" : "TOO HIGH");
  return percent < 1.0 ? 0 : 1;
}

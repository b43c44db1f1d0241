// bench/stalled_send_cpu.cpp: runs pelorin with frames waiting that the TNC
// cannot take, and reports the CPU it used meanwhile and its peak memory.
//   gone:   a KISS TCP TNC that went away (reconnects are refused) while a
//           directory request waits to be sent;
//   stuck:  a serial TNC (a pty) that never reads, after enough requests
//           to fill the line's buffer and the send queue.
// Exit status 0 when each case stayed under 2% of one core (idle costs about
// 1%), 1 when not, 2 when it did not run.
//   ./build/bench/stalled_send_cpu [seconds] [requests] [pelorin binary]
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>

#include "bench/bench_util.h"
#include "testkit/program_harness.h"
#include "testkit/temp_dir.h"

namespace {

// A raw pty whose master is never read; the slave's path in `path`. -1 on
// failure.
int stuck_pty(std::string* path, int* slave) {
  const int m = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  char name[128] = "";
  if (m < 0 || ::grantpt(m) != 0 || ::unlockpt(m) != 0 ||
      ::ptsname_r(m, name, sizeof name) != 0)
    return -1;
  // Held open so the line never hangs up; raw so nothing is echoed back.
  *slave = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
  termios t{};
  ::tcgetattr(*slave, &t);
  ::cfmakeraw(&t);
  ::tcsetattr(*slave, TCSANOW, &t);
  *path = name;
  return m;
}

// Runs one case; returns the share of one core in percent, -1 on failure.
double run_case(const char* name, bool gone, int seconds, int requests,
                const char* binary) {
  temp_dir dir;
  int port = 0;
  int listener = -1;
  int master = -1;
  int slave = -1;
  std::string device;
  if (gone) {
    listener = listen_loopback(&port, 4096);
    device = "tcp:127.0.0.1:" + std::to_string(port);
  } else {
    master = stuck_pty(&device, &slave);
  }
  if (listener < 0 && master < 0) return -1;
  write_file("plr.cfg", "MYCALL N0CALL\nKISSTNC 1\nDEVICE " + device + "\n");
  program_options o;
  o.input = program_stdin::pipe;
  if (binary != nullptr) o.binary = binary;
  program_run run({}, o);
  if (!run.started() || !run.wait_for("Pelorin Start!!!")) {
    std::fprintf(stderr, "pelorin did not start: %s\n", run.output().c_str());
    return -1;
  }
  if (gone) {
    ::close(::accept(listener, nullptr, nullptr));
    ::close(listener);
    if (!run.wait_for("Error: TNC connection lost")) return -1;
    run.send("dd");  // one under way, one on the queue
  } else {
    run.send(std::string(static_cast<std::size_t>(requests), 'd'));
    // Every key taken: the last request line is printed.
    if (!run.wait_for_count("Man: Requesting Directory Fill", requests))
      return -1;
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  const long long cpu_before = run.cpu_us();
  const auto wall_before = std::chrono::steady_clock::now();
  std::this_thread::sleep_for(std::chrono::seconds(seconds));
  const long long cpu_after = run.cpu_us();
  const auto wall_after = std::chrono::steady_clock::now();
  const long peak = proc_status(run.pid(), "VmHWM");
  run.send("q");
  run.wait_exit(5000);
  if (!gone) {
    ::close(master);  // the line hangs up: the leave pause ends
    ::close(slave);
  }
  if (!run.wait_exit()) return -1;
  const double wall_ms =
      std::chrono::duration<double, std::milli>(wall_after - wall_before)
          .count();
  const double cpu_ms = static_cast<double>(cpu_after - cpu_before) / 1000.0;
  const double percent = 100.0 * cpu_ms / wall_ms;
  std::printf(
      "stalled send (%s): %.1f ms CPU in %.0f ms wall = %.3f%% of one core"
      " (goal < 2%%, idle about 1%%), peak memory %ld kB: %s\n",
      name, cpu_ms, wall_ms, percent, peak, percent < 2.0 ? "ok" : "TOO HIGH");
  return percent;
}

}  // namespace

int main(int argc, char** argv) {
  const int seconds = argc > 1 ? std::atoi(argv[1]) : 5;
  const int requests = argc > 2 ? std::atoi(argv[2]) : 20000;
  if (seconds <= 0 || requests <= 0) {
    std::fprintf(stderr,
                 "usage: stalled_send_cpu [seconds] [requests] [binary]\n");
    return 2;
  }
  const char* binary = argc > 3 ? argv[3] : nullptr;
  const double gone = run_case("TNC gone", true, seconds, requests, binary);
  const double stuck =
      run_case("TNC never reads", false, seconds, requests, binary);
  if (gone < 0 || stuck < 0) return 2;
  return gone < 2.0 && stuck < 2.0 ? 0 : 1;
}

// bench/reception_replay.cpp: replays a large generated KISS file of
// broadcast frames through the whole pelorin program (KISSIN, DEVICE none)
// and reports frames per second and peak memory. Two orders:
//   sequential   - files one after another, with repeated pieces and the
//                  directory repeated now and then, as a satellite sends
//   interleaved  - pieces of nine files in turn, so every piece reopens a
//                  download pushed out of the five kept open (worst case)
// Every file is checked byte for byte afterwards.
//   ./build/bench/reception_replay [frames per order, at least 20000]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "bench/bench_util.h"
#include "sim/bcast_build.h"
#include "testkit/pacsat_files.h"
#include "testkit/program_harness.h"
#include "testkit/temp_dir.h"

namespace {

// Files of varied sizes (about 1 kB to 120 kB) until their pieces number
// at least `frames_wanted`.
std::vector<bench_file> make_files(std::size_t frames_wanted,
                                   std::uint32_t first_id) {
  std::vector<bench_file> files;
  std::mt19937 rng(7);
  std::size_t pieces = 0;
  std::uint32_t t_old = 0;
  while (pieces < frames_wanted) {
    const std::size_t body = 1000 + rng() % 120000;
    const auto id = first_id + static_cast<std::uint32_t>(files.size());
    const std::uint32_t t =
        200000 + 60 * static_cast<std::uint32_t>(files.size());
    files.push_back({id, pacsat_file(id, body, t, "bench"), t_old, t});
    t_old = t + 1;
    pieces += (files.back().bytes.size() + 243) / 244;
  }
  return files;
}

frames sequential(const std::vector<bench_file>& files) {
  const frames dir = directory_of(files);
  frames out = dir;
  std::mt19937 rng(8);
  for (const bench_file& f : files) {
    for (const byte_vector& p : pieces_of(f)) {
      out.push_back(p);
      if (rng() % 10 == 0) out.push_back(p);  // heard again
      if (out.size() % 500 == 0) out.push_back(dir[rng() % dir.size()]);
    }
  }
  return out;
}

frames interleaved(const std::vector<bench_file>& files) {
  frames out;
  for (std::size_t start = 0; start < files.size(); start += 9) {
    std::vector<frames> group;
    for (std::size_t i = start; i < files.size() && i < start + 9; ++i)
      group.push_back(pieces_of(files[i]));
    for (bool more = true; more;) {
      more = false;
      for (frames& g : group) {
        if (g.empty()) continue;
        out.push_back(g.front());
        g.erase(g.begin());
        more = true;
      }
    }
  }
  return out;
}

// Runs one replay; false when pelorin did not get through it.
bool run_order(const char* what, const std::vector<bench_file>& files,
               const frames& list) {
  temp_dir dir;
  const byte_vector stream = kiss_stream(list);
  write_file("replay.kss", bytes_text(stream));
  write_file("plr.cfg",
             "MYCALL N0CALL\nBDCSTCALL PFS3-11\nKISSTNC 1\nKISSIN replay.kss\n"
             "DEVICE none\n");
  const auto t0 = std::chrono::steady_clock::now();
  program_run run({});
  if (!run.started() || !run.wait_for("Msg 7ffffff0 Holes:", wait_ms)) {
    std::fprintf(stderr, "%s: pelorin did not get through the replay: %s\n",
                 what, run.error().c_str());
    return false;
  }
  const auto t1 = std::chrono::steady_clock::now();
  const long rss = proc_status(run.pid(), "VmHWM");
  const long long cpu = run.cpu_us();
  run.send("q");
  if (!run.wait_exit(wait_ms)) {
    std::fprintf(stderr, "%s: pelorin did not end on q\n", what);
    return false;
  }
  int whole = 0;
  for (const bench_file& f : files) {
    char name[32];
    std::snprintf(name, sizeof name, "%lx.dl",
                  static_cast<unsigned long>(f.id));
    if (read_file(name) == bytes_text(f.bytes)) ++whole;
  }
  const double seconds = std::chrono::duration<double>(t1 - t0).count();
  std::printf(
      "%-11s %6zu frames (%5.1f MB) in %6.2f s wall, %6.2f s CPU: %8.0f "
      "frames/s; peak RSS %ld kB; %d of %zu files whole\n",
      what, list.size(), static_cast<double>(stream.size()) / 1e6, seconds,
      static_cast<double>(cpu) / 1e6,
      static_cast<double>(list.size()) / seconds, rss, whole, files.size());
  return whole == static_cast<int>(files.size());
}

}  // namespace

int main(int argc, char** argv) {
  const long wanted = argc > 1 ? std::atol(argv[1]) : 20000;
  if (wanted < 20000) {
    std::fprintf(stderr, "usage: reception_replay [frames >= 20000]\n");
    return 2;
  }
  const auto n = static_cast<std::size_t>(wanted);
  const std::vector<bench_file> a = make_files(n, 0x1000);
  const std::vector<bench_file> b = make_files(n, 0x1000);
  const bool ok = run_order("sequential", a, sequential(a)) &&
                  run_order("interleaved", b, interleaved(b));
  return ok ? 0 : 1;
}

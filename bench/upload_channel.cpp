// bench/upload_channel.cpp: uploads through pacsat-sim as over a real
// channel, and counts what went on the air. The simulator paces the
// station's frames at the channel rate (--uplink-pace: a burst takes its air
// time, frame after frame, as a TNC's queue sends it) and acknowledges each
// I frame as it arrives (--bbs-ack-each, as Direwolf does); frames from the
// ground are lost with the chance given. For each rate (9600, 1200 bit/s),
// MAXFRAME (1, 2, 4, 7) and uplink loss (0, 0.1, 0.2) one pelorin uploads
// one file with key U; the runs go side by side (each is mostly waiting for
// air time). Printed per run:
//   I frames   I frames the station sent (lost ones included)
//   per frame  that divided by the I frames the upload needs (UPLOAD_CMD,
//              the DATA packets, DATA_END); goals: <= 1.05 without loss,
//              <= 1.25 / (1 - p) at loss p
//   share      file bytes per second from the first DATA to DATA_END,
//              against the channel's raw byte rate (bit rate / 8); goal
//              with MAXFRAME 4, no loss, 9600 bit/s: >= 70 %
//
//   ./build/bench/upload_channel [--bytes N] [--rate BPS] [--seeds N]
//       [--pelorin BINARY] (another build, to compare) [--timeout SECONDS]
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "testkit/program_harness.h"
#include "testkit/temp_dir.h"
#include "wire/pfh_format.h"

namespace {

// The longest one upload may take (1200 bit/s with 20 % loss is slow);
// --timeout changes it. --pelorin names the station's binary.
int upload_wait_ms = 20 * 60 * 1000;
std::string pelorin_binary;
constexpr int data_per_packet = 126;  // PACLEN 128

struct run_case {
  long rate;
  int maxframe;
  double loss;
  std::uint64_t seed;
  // Results.
  bool ok = false;
  std::string why;
  int i_frames = 0;
  int needed = 0;
  double seconds = 0;  // first DATA to DATA_END, on the simulator's clock
  double share = 0;
};

// A file as pelorin-mkupload makes one: a PACSAT File Header, then a text.
std::string upload_file(std::size_t bytes) {
  std::string body;
  for (unsigned line = 0; body.size() < bytes; ++line) {
    char b[64];
    std::snprintf(b, sizeof b, "Line %05u of the benchmark's upload.\n", line);
    body += b;
  }
  pfh_make_fields f;
  f.file_name = "BENCH";
  f.file_ext = "TXT";
  f.source = "N0CALL";
  f.destination = "ALL";
  f.title = "Upload benchmark";
  std::vector<std::uint8_t> header;
  const auto* p = reinterpret_cast<const std::uint8_t*>(body.data());
  // The header's length depends only on the fields: cut the body so that
  // header and body are `bytes` together.
  (void)pfh_make(f, body.size(), pfh_make_sum(0, p, body.size()), &header);
  body.resize(bytes > header.size() ? bytes - header.size() : 1);
  (void)pfh_make(f, body.size(), pfh_make_sum(0, p, body.size()), &header);
  return std::string(header.begin(), header.end()) + body;
}

// The time stamp (seconds) of the first line of `log` holding `key` at or
// after `from`, and where that line is; -1 when there is none.
double time_of(const std::string& log, const std::string& key,
               std::size_t* at) {
  const std::size_t p = log.find(key, *at);
  if (p == std::string::npos) return -1;
  const std::size_t line = log.rfind('\n', p);
  *at = p + key.size();
  return std::atof(log.c_str() + (line == std::string::npos ? 0 : line + 1));
}

// Uplink I frames in a simulator log, lost ones included.
int uplink_i_frames(const std::string& log) {
  int n = 0;
  const std::string key = "rx frame N0CALL>PACSAT-12 ";
  for (std::size_t p = log.find(key); p != std::string::npos;
       p = log.find(key, p + 1)) {
    const std::size_t c = log.find("ctl=", p);
    if (c == std::string::npos) break;
    if ((std::strtol(log.c_str() + c + 4, nullptr, 16) & 1) == 0) ++n;
  }
  return n;
}

void run_one(run_case* c, const std::string& dir, const std::string& file) {
  std::filesystem::create_directories(dir + "/served");
  std::filesystem::create_directories(dir + "/station");
  write_file(dir + "/served/note.txt", "A note the satellite serves.\n");
  write_file(dir + "/station/MSG.OUT", file);
  char loss[32];
  std::snprintf(loss, sizeof loss, "%.3f", c->loss);
  program_options so;
  so.binary = PACSAT_SIM_BIN;
  so.input = program_stdin::null;
  so.work_dir = dir;
  program_run sim({"--tcp", "0", "--kiss", "--rate", std::to_string(c->rate),
                   "--uplink-pace", "--bbs-ack-each", "--uplink-loss", loss,
                   "--seed", std::to_string(c->seed), "--no-round-robin",
                   "--log", "sim.log", "served"},
                  so);
  if (!sim.started() || !sim.wait_for("listening on 127.0.0.1:")) {
    c->why = "simulator did not start";
    return;
  }
  const std::string out = sim.output();
  const std::size_t p = out.find("127.0.0.1:") + 10;
  const std::string port = out.substr(p, out.find('\n', p) - p);
  write_file(dir + "/station/plr.cfg",
             "MYCALL N0CALL\nBDCSTCALL PACSAT-11\nBBSCALL PACSAT-12\n"
             "KISSTNC 1\nMAXFRAME " +
                 std::to_string(c->maxframe) +
                 "\nDEVICE tcp:127.0.0.1:" + port + "\n");
  program_options po;
  po.binary = pelorin_binary;
  po.work_dir = dir + "/station";
  program_run pelorin({}, po);
  if (!pelorin.started() || !pelorin.wait_for("Pelorin Start!!!")) {
    c->why = "pelorin did not start";
    return;
  }
  pelorin.send("u");
  const bool ended =
      pelorin.wait_for("FTL0: DISCONNECTED", upload_wait_ms) &&
      pelorin.output().find("FTL0: UL_ACK_RESP") != std::string::npos;
  pelorin.send("q");
  pelorin.wait_exit(60000);
  sim.signal(SIGTERM);
  sim.wait_exit(30000);
  const std::string log = read_file(dir + "/sim.log");
  c->i_frames = uplink_i_frames(log);
  if (!ended) {
    c->why = "upload did not finish: " + std::to_string(c->i_frames) +
             " I frames sent by then";
    return;
  }
  c->needed = 2 + static_cast<int>((file.size() + data_per_packet - 1) /
                                   data_per_packet);
  std::size_t at = 0;
  const double first = time_of(log, "ftl0: rx DATA 0..", &at);
  const double last = time_of(log, "ftl0: rx DATA_END", &at);
  if (first < 0 || last < first) {
    c->why = "no DATA in the log";
    return;
  }
  // The first DATA is logged once it is off the air: its air time counts.
  const double first_air = (17.0 + 2 + data_per_packet + 2) * 8 / c->rate;
  c->seconds = last - first + first_air;
  c->share = static_cast<double>(file.size()) / c->seconds / (c->rate / 8.0);
  c->ok = true;
}

}  // namespace

int main(int argc, char** argv) {
  std::size_t bytes = 10240;
  long only_rate = 0;
  int seeds = 1;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--bytes") == 0) {
      bytes = static_cast<std::size_t>(std::atol(argv[i + 1]));
    } else if (std::strcmp(argv[i], "--rate") == 0) {
      only_rate = std::atol(argv[i + 1]);
    } else if (std::strcmp(argv[i], "--seeds") == 0) {
      seeds = std::atoi(argv[i + 1]);
    } else if (std::strcmp(argv[i], "--pelorin") == 0) {
      pelorin_binary = argv[i + 1];
    } else if (std::strcmp(argv[i], "--timeout") == 0) {
      upload_wait_ms = std::atoi(argv[i + 1]) * 1000;
    } else {
      std::fprintf(stderr,
                   "usage: upload_channel [--bytes N] [--rate BPS] "
                   "[--seeds N] [--pelorin BINARY] [--timeout SECONDS]\n");
      return 2;
    }
  }
  temp_dir dir;
  const std::string file = upload_file(bytes);
  std::vector<run_case> cases;
  for (long rate : {9600L, 1200L}) {
    if (only_rate != 0 && rate != only_rate) continue;
    for (int m : {1, 2, 4, 7})
      for (double loss : {0.0, 0.1, 0.2})
        for (int s = 1; s <= (loss > 0 ? seeds : 1); ++s)
          cases.push_back(run_case{rate, m, loss, static_cast<std::uint64_t>(s),
                                   false, "", 0, 0, 0, 0});
  }
  const auto start = std::chrono::steady_clock::now();
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    threads.emplace_back(run_one, &cases[i],
                         dir.path() + "/run" + std::to_string(i), file);
  }
  for (std::thread& t : threads) t.join();
  const double wall =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start)
          .count();

  std::printf(
      "Upload of %zu bytes through pacsat-sim (paced uplink, an RR "
      "for each I frame)\n",
      file.size());
  std::printf("%6s %8s %5s %5s %8s %9s %6s %8s %7s  %s\n", "rate", "maxframe",
              "loss", "seed", "I frames", "per frame", "goal", "seconds",
              "share", "");
  bool all_met = true;
  for (const run_case& c : cases) {
    if (!c.ok) {
      std::printf("%6ld %8d %5.2f %5llu  %s\n", c.rate, c.maxframe, c.loss,
                  static_cast<unsigned long long>(c.seed), c.why.c_str());
      all_met = false;
      continue;
    }
    const double per = static_cast<double>(c.i_frames) / c.needed;
    const double goal = c.loss == 0 ? 1.05 : 1.25 / (1 - c.loss);
    bool met = per <= goal;
    std::string note = met ? "" : "frames over the goal";
    if (c.rate == 9600 && c.maxframe == 4 && c.loss == 0 && c.share < 0.70) {
      met = false;
      note = "share under 70 %";
    }
    all_met = all_met && met;
    std::printf("%6ld %8d %5.2f %5llu %8d %9.3f %6.3f %8.1f %6.1f%%  %s\n",
                c.rate, c.maxframe, c.loss,
                static_cast<unsigned long long>(c.seed), c.i_frames, per, goal,
                c.seconds, 100 * c.share, note.c_str());
  }
  std::printf("%zu uploads in %.0f s; %s\n", cases.size(), wall,
              all_met ? "every goal met" : "GOALS MISSED");
  return 0;
}

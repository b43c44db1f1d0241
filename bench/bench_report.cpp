// bench/bench_report.cpp: every throughput, idle and latency figure of the
// program in one run, each beside the floor measured in the same run, as a
// table on stdout and in a report file. It asserts nothing: the figures are
// for reading. bench/run.sh builds Release and runs it.
//
//   replay, file by file  300 files (7 over 1.2 MB) through KISSIN, pieces in
//                         order with loss (the lost pieces again at the end),
//                         duplicates, bad CRCs and noise frames
//   replay, shuffled      the same frames in random order
//   open-table worst      small files sent round-robin in groups larger than
//                         the open table, so that every piece pushes a
//                         download out and reopens another
//   floors                `cat FILE > /dev/null` and kiss_split (a minimal
//                         KISS splitter) on the same KISS file
//   idle                  connected to a silent TCP TNC: CPU share and
//                         voluntary context switches (wake-ups) per second
//   latency               a frame written to the TNC socket until its
//                         monitor line is printed: median and p99
//   many files            2000 files of 1 to 90 kB (as the 300's small ones)
//                         and 20000 of 1 to 9 kB,
//                         file by file as above: frames/s against the
//                         300-file case, each file downloaded exactly once
//   station page          WEBDIR set: the file-by-file replay, idle and
//                         latency again, the CPU of a 9600 bit/s pass with
//                         and without the page, and the index of 20000
//                         entries built and written in-process
//   start-up              2000, 20000 and 100000 directory entries, 1000
//                         selection records, 1400 .hol files: start until
//                         "Pelorin Start!!!", the entries loaded, peak RSS,
//                         the first page of L and of LA
//
//   ./build-release/bench/bench_report [--idle SECONDS] [--out FILE]
//       [--case in-order|shuffled|worst|2000-files|20000-files|idle|start-up|
//              webdir]
//       (one case only, to profile it; the many-file cases run the 300-file
//       case too, to compare) [--keep DIR]   (leave each replay's input in
//       DIR/<case>)
#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_util.h"
#include "broadcast/plrdirf.h"
#include "broadcast/rcvd.h"
#include "broadcast/slist.h"
#include "sim/bcast_build.h"
#include "testkit/pacsat_files.h"
#include "testkit/program_harness.h"
#include "testkit/slist_file.h"
#include "testkit/temp_dir.h"
#include "web/index_page.h"
#include "web/site_file.h"

extern char** environ;

namespace {

using clock_type = std::chrono::steady_clock;

std::FILE* report = nullptr;
// With --keep DIR, each replay's input (replay.kss, plr.cfg) is also left in
// DIR/<case>, to run pelorin on it by hand under a profiler.
std::string keep_dir;

[[gnu::format(printf, 1, 2)]] void out(const char* format, ...) {
  std::va_list a;
  va_start(a, format);
  std::vfprintf(stdout, format, a);
  va_end(a);
  if (report != nullptr) {
    va_start(a, format);
    std::vfprintf(report, format, a);
    va_end(a);
  }
  std::fflush(stdout);
}

double seconds_since(clock_type::time_point t0) {
  return std::chrono::duration<double>(clock_type::now() - t0).count();
}

// Files numbered from `first_id`, `count` of them, sizes from `sizes`.
template <typename Sizes>
std::vector<bench_file> make_files(std::uint32_t first_id, int count,
                                   Sizes sizes) {
  std::vector<bench_file> files;
  std::uint32_t t_old = 0;
  for (int i = 0; i < count; ++i) {
    const auto id = first_id + static_cast<std::uint32_t>(i);
    const std::uint32_t t = 200000 + 60 * static_cast<std::uint32_t>(i);
    files.push_back({id, pacsat_file(id, sizes(i), t, "bench"), t_old, t});
    t_old = t + 1;
  }
  return files;
}

// What a satellite sends file by file: the directory first, then each
// file's pieces, the directory repeated now and then.
frames file_by_file(const std::vector<bench_file>& files) {
  const frames dir = directory_of(files);
  frames list = dir;
  std::mt19937 rng(8);
  for (const bench_file& f : files)
    for (const byte_vector& p : pieces_of(f)) {
      list.push_back(p);
      if (list.size() % 500 == 0) list.push_back(dir[rng() % dir.size()]);
    }
  return list;
}

// Small files in groups of `group`, their pieces in turn within a group.
frames round_robin(const std::vector<bench_file>& files, std::size_t group) {
  frames list;
  for (std::size_t start = 0; start < files.size(); start += group) {
    std::vector<frames> g;
    for (std::size_t i = start; i < files.size() && i < start + group; ++i)
      g.push_back(pieces_of(files[i]));
    for (std::size_t k = 0;; ++k) {
      bool more = false;
      for (const frames& f : g)
        if (k < f.size()) {
          list.push_back(f[k]);
          more = true;
        }
      if (!more) break;
    }
  }
  return list;
}

// The channel: 3 % lost (sent again after everything else, as a later pass
// would), 5 % heard twice, 1 % preceded by a copy with a bad CRC, a noise
// frame every 200 frames.
frames channel(const frames& sent, std::uint32_t seed) {
  std::mt19937 rng(seed);
  frames heard;
  frames lost;
  for (const byte_vector& f : sent) {
    if (rng() % 100 < 1 && f.size() > 40) {
      byte_vector bad = f;
      bad[30] ^= 0x5A;
      heard.push_back(bad);
    }
    if (rng() % 100 < 3) {
      lost.push_back(f);
      continue;
    }
    heard.push_back(f);
    if (rng() % 100 < 5) heard.push_back(f);
    if (heard.size() % 200 == 0) {
      byte_vector noise(1 + rng() % 300);
      for (std::uint8_t& b : noise) b = static_cast<std::uint8_t>(rng());
      heard.push_back(noise);
    }
  }
  heard.insert(heard.end(), lost.begin(), lost.end());
  return heard;
}

struct floor_run {
  double seconds = -1;
};

// Runs `argv` with stdout on /dev/null; the best wall time of three.
floor_run run_floor(std::vector<std::string> args) {
  floor_run best;
  for (int round = 0; round < 3; ++round) {
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    const auto t0 = clock_type::now();
    const int e =
        posix_spawnp(&pid, argv[0], &fa, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    if (e != 0) return best;
    int status = 0;
    ::waitpid(pid, &status, 0);
    const double s = seconds_since(t0);
    if (best.seconds < 0 || s < best.seconds) best.seconds = s;
  }
  return best;
}

struct replay_result {
  std::size_t frames = 0;
  std::size_t bytes = 0;
  double seconds = -1;
  double cpu_seconds = -1;
  double durable_seconds = -1;  // until the last file's "downloaded" line
  long rss_kb = -1;
  int whole = 0;
  int downloaded_lines = 0;  // "Message %lx downloaded." lines in the run
  std::size_t files = 0;
  int site_pages = -1;       // with WEBDIR: the message pages written
  double exit_seconds = -1;  // from Q to the end of the program
  floor_run cat, split;
};

// The entries of a folder, "." and ".." left out; -1 when it cannot be read.
int count_files(const char* folder) {
  DIR* d = ::opendir(folder);
  if (d == nullptr) return -1;
  int n = 0;
  while (const dirent* e = ::readdir(d))
    if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0)
      ++n;
  ::closedir(d);
  return n;
}

// One replay through pelorin from an empty working folder, then the floors
// on the same KISS file.
replay_result replay(const char* name, const std::vector<bench_file>& files,
                     const frames& list, bool floors,
                     const std::string& extra_cfg = "") {
  replay_result r;
  const byte_vector stream = kiss_stream(list);
  const std::string cfg =
      "MYCALL N0CALL\nBDCSTCALL PFS3-11\nKISSTNC 1\nKISSIN replay.kss\n"
      "DEVICE none\n" +
      extra_cfg;
  if (!keep_dir.empty()) {
    const std::string d = keep_dir + "/" + name;
    ::mkdir(keep_dir.c_str(), 0755);
    ::mkdir(d.c_str(), 0755);
    write_file(d + "/replay.kss", bytes_text(stream));
    write_file(d + "/plr.cfg", cfg);
  }
  temp_dir dir;
  write_file("replay.kss", bytes_text(stream));
  write_file("plr.cfg", cfg);
  r.frames = list.size() + 1;
  r.bytes = stream.size();
  r.files = files.size();
  const auto t0 = clock_type::now();
  program_run run({});
  if (!run.started() || !run.wait_for("Msg 7ffffff0 Holes:", wait_ms)) {
    std::fprintf(stderr, "pelorin did not get through the replay: %s\n",
                 run.error().c_str());
    return r;
  }
  r.seconds = seconds_since(t0);
  r.rss_kb = proc_status(run.pid(), "VmHWM");
  r.cpu_seconds = static_cast<double>(run.cpu_us()) / 1e6;
  // A file's line comes once it is on disk: the last one tells when the
  // replay's work was durable, which can be after its last frame's line.
  if (run.wait_for_count("downloaded.\n", static_cast<int>(files.size()),
                         wait_ms))
    r.durable_seconds = seconds_since(t0);
  const auto q = clock_type::now();
  run.send("q");
  if (run.wait_exit(wait_ms)) r.exit_seconds = seconds_since(q);
  r.downloaded_lines = run.count(" downloaded.\n");
  for (const bench_file& f : files) {
    char name[32];
    std::snprintf(name, sizeof name, "%lx.dl",
                  static_cast<unsigned long>(f.id));
    if (read_file(name) == bytes_text(f.bytes)) ++r.whole;
  }
  if (!extra_cfg.empty()) r.site_pages = count_files("www/msg");
  if (floors) {
    const std::string path = dir.path() + "/replay.kss";
    r.cat = run_floor({"cat", path});
    r.split = run_floor({KISS_SPLIT_BIN, path});
  }
  return r;
}

void print_replay(const char* what, const replay_result& r) {
  if (r.seconds <= 0) {
    out("%-22s did not complete\n", what);
    return;
  }
  const double fps = static_cast<double>(r.frames) / r.seconds;
  const double mbs = static_cast<double>(r.bytes) / 1e6 / r.seconds;
  out("%-22s %8zu %6.1f %7.3f %6.3f %10.0f %7.1f %7ld  %d/%zu\n", what,
      r.frames, static_cast<double>(r.bytes) / 1e6, r.seconds, r.cpu_seconds,
      fps, mbs, r.rss_kb, r.whole, r.files);
  // No peak RSS for the floors: a child started by posix_spawn (vfork)
  // inherits this process's high-water mark across exec.
  const auto floor_line = [&](const char* name, const floor_run& f) {
    if (f.seconds <= 0) return;
    out("  %-20s %8zu %6.1f %7.3f %6s %10.0f %7.1f %7s  pelorin %.1fx "
        "slower\n",
        name, r.frames, static_cast<double>(r.bytes) / 1e6, f.seconds, "",
        static_cast<double>(r.frames) / f.seconds,
        static_cast<double>(r.bytes) / 1e6 / f.seconds, "-",
        r.seconds / f.seconds);
  };
  if (r.durable_seconds > 0)
    out("  every file durable   at %.3f s\n", r.durable_seconds);
  out("  %d \"downloaded\" lines for %zu files%s\n", r.downloaded_lines,
      r.files,
      r.downloaded_lines == static_cast<int>(r.files) ? " (each once)"
                                                      : " (NOT each once)");
  if (r.exit_seconds >= 0)
    out("  Q to the end          %.3f s\n", r.exit_seconds);
  if (r.site_pages >= 0)
    out("  station page: %d message pages written\n", r.site_pages);
  floor_line("cat", r.cat);
  floor_line("kiss_split", r.split);
}

double percentile(std::vector<double> v, double p) {
  if (v.empty()) return -1;
  std::sort(v.begin(), v.end());
  const auto i =
      static_cast<std::size_t>(p * static_cast<double>(v.size() - 1));
  return v[i];
}

// Pelorin in a fresh folder on a TCP TNC of this process's, past its KISS
// set-up pauses; `ready` false when it did not get that far.
struct tcp_station {
  temp_dir dir;
  std::unique_ptr<program_run> run;
  int tnc = -1;
  bool ready = false;
  explicit tcp_station(const std::string& extra_cfg) {
    int port = 0;
    const int listener = listen_loopback(&port);
    if (listener < 0) return;
    write_file("plr.cfg",
               "MYCALL N0CALL\nBDCSTCALL PFS3-11\nKISSTNC 1\n"
               "DEVICE tcp:127.0.0.1:" +
                   std::to_string(port) + "\n" + extra_cfg);
    run = std::make_unique<program_run>(std::vector<std::string>{});
    tnc = ::accept(listener, nullptr, nullptr);
    ::close(listener);
    if (!run->started() || tnc < 0 || !run->wait_for("Pelorin Start!!!"))
      return;
    std::this_thread::sleep_for(std::chrono::seconds(3));
    ready = true;
  }
  ~tcp_station() {
    if (tnc >= 0) ::close(tnc);
  }
  tcp_station(const tcp_station&) = delete;
  tcp_station& operator=(const tcp_station&) = delete;
};

// Idle on a silent TCP TNC for `idle_s` seconds, then the latency of
// `count` frames written one at a time.
void idle_and_latency(int idle_s, int count, const std::string& extra_cfg,
                      const char* label) {
  tcp_station station(extra_cfg);
  if (!station.ready) {
    out("idle/latency: pelorin did not start\n");
    return;
  }
  program_run& run = *station.run;
  const int tnc = station.tnc;
  const long long cpu0 = run.cpu_us();
  const long sw0 = proc_status(run.pid(), "voluntary_ctxt_switches");
  const long inv0 = proc_status(run.pid(), "nonvoluntary_ctxt_switches");
  const auto t0 = clock_type::now();
  std::this_thread::sleep_for(std::chrono::seconds(idle_s));
  const long long cpu1 = run.cpu_us();
  const long sw1 = proc_status(run.pid(), "voluntary_ctxt_switches");
  const long inv1 = proc_status(run.pid(), "nonvoluntary_ctxt_switches");
  const double wall = seconds_since(t0);
  const long idle_rss = proc_status(run.pid(), "VmHWM");
  out("\nidle, silent TCP TNC%s, %.1f s:\n", label, wall);
  out("  CPU %.4f %% of a core, %.2f wake-ups/s (voluntary switches; %.2f/s "
      "involuntary), peak RSS %ld kB\n",
      100.0 * static_cast<double>(cpu1 - cpu0) / 1e6 / wall,
      static_cast<double>(sw1 - sw0) / wall,
      static_cast<double>(inv1 - inv0) / wall, idle_rss);

  std::vector<double> ms;
  std::vector<std::uint8_t> data(200, 0x55);
  for (int i = 0; i < count; ++i) {
    file_bcast_header h;
    h.file_id = 0x2000;
    h.offset = static_cast<std::uint32_t>(i) * 200;
    const byte_vector k = kiss_encode(file_bcast_frame(bench_sat, h, data));
    const std::string want = "Offset:" + std::to_string(h.offset) + " Rcvd:";
    const std::size_t from = run.output().size();
    const auto w0 = clock_type::now();
    if (::write(tnc, k.data(), k.size()) != static_cast<ssize_t>(k.size()) ||
        !run.wait_for(want, 5000, from))
      break;
    ms.push_back(seconds_since(w0) * 1000.0);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  out("\nlatency%s, frame written to the TNC socket -> its monitor line, "
      "%zu frames:\n",
      label, ms.size());
  out("  median %.3f ms, p99 %.3f ms, max %.3f ms, peak RSS %ld kB\n",
      percentile(ms, 0.5), percentile(ms, 0.99), percentile(ms, 1.0),
      proc_status(run.pid(), "VmHWM"));
  run.send("q");
  run.wait_exit();
}

// Frames of `list` written to a TCP TNC at the pace of 9600 bit/s for
// `seconds`: pelorin's CPU share and wake-ups meanwhile, and how many of
// the frames it had shown by the end.
void paced_pass(const frames& list, int seconds, const std::string& extra_cfg) {
  tcp_station station(extra_cfg);
  if (!station.ready) {
    out("9600 bit/s pass: pelorin did not start\n");
    return;
  }
  program_run& run = *station.run;
  const int tnc = station.tnc;
  const long long cpu0 = run.cpu_us();
  const long sw0 = proc_status(run.pid(), "voluntary_ctxt_switches");
  const auto t0 = clock_type::now();
  double air = 0;  // seconds of air time sent so far
  std::size_t sent = 0;
  while (sent < list.size() && air < seconds) {
    const byte_vector k = kiss_encode(list[sent]);
    if (::write(tnc, k.data(), k.size()) != static_cast<ssize_t>(k.size()))
      break;
    ++sent;
    air += static_cast<double>(k.size()) * 8.0 / 9600.0;
    const double ahead = air - seconds_since(t0);
    if (ahead > 0)
      std::this_thread::sleep_for(std::chrono::duration<double>(ahead));
  }
  const double wall = seconds_since(t0);
  const long long cpu1 = run.cpu_us();
  const long sw1 = proc_status(run.pid(), "voluntary_ctxt_switches");
  out("\n9600 bit/s pass%s, %zu frames in %.1f s:\n",
      extra_cfg.empty() ? "" : " with WEBDIR www", sent, wall);
  out("  CPU %.3f %% of a core, %.1f wake-ups/s, peak RSS %ld kB\n",
      100.0 * static_cast<double>(cpu1 - cpu0) / 1e6 / wall,
      static_cast<double>(sw1 - sw0) / wall, proc_status(run.pid(), "VmHWM"));
  run.send("q");
  run.wait_exit(wait_ms);
  if (!extra_cfg.empty()) {
    const long long index =
        static_cast<long long>(read_file("www/index.html").size());
    out("  station page: index.html %lld bytes, %d message pages\n", index,
        count_files("www/msg"));
  }
}

// The index page of a directory of `entries` (a tenth of them downloaded,
// the rest partly received), built and written in this process: the first
// build, a second one with every row kept, and the write.
void index_of(int entries) {
  temp_dir dir;
  for (int i = 0; i < entries; ++i) {
    pfh_fields f;
    f.file_number = 0x40000 + static_cast<std::uint32_t>(i);
    f.file_name = "F" + std::to_string(i);
    f.file_ext = "TXT";
    f.source = "AB1CD";
    f.destination = i % 50 == 0 ? "N0CALL" : "ALL";
    f.upload_time = 200000 + 60 * static_cast<std::uint32_t>(i);
    f.title = "Message number " + std::to_string(i) + " <of many>";
    const byte_vector h = header_of(pfh_build(f, byte_vector(100)));
    (void)dir_add_pfh(h.data(), static_cast<int>(h.size()));
    if (i % 10 == 0)
      slist_set_mark(f.file_number, mark_downloaded);
    else
      rcvd_table_set(f.file_number, static_cast<std::uint16_t>(i % 100));
  }
  const auto has_page = [](std::uint32_t id) { return id % 10 == 0; };
  const station_facts s = station_facts_now();
  auto t0 = clock_type::now();
  const std::string first = index_page_text(s, has_page);
  const double first_ms = seconds_since(t0) * 1000.0;
  t0 = clock_type::now();
  const std::string again = index_page_text(s, has_page);
  const double again_ms = seconds_since(t0) * 1000.0;
  ::mkdir("www", 0755);
  t0 = clock_type::now();
  const bool written = site_file_write("www/index.html", again);
  const double write_ms = seconds_since(t0) * 1000.0;
  out("\nstation page index, %d entries (%d downloaded):\n", dir_count(),
      entries / 10);
  out("  built %.1f ms, built again (rows kept) %.1f ms, written %.1f ms%s, "
      "%.1f MB (goal: under 1 s in all)\n",
      first_ms, again_ms, write_ms, written ? "" : " (FAILED)",
      static_cast<double>(again.size()) / 1e6);
  plrdirf_test_reset();
  slist_test_reset();
  rcvd_test_reset();
  index_page_test_reset();
}

// A directory of `entries` made by pelorin itself (directory entries heard,
// the first piece of `hol_files` files heard so that they are kept partly
// received, all saved at the end), plus `marks` selection records marked
// Auto (the oldest files); then, best and median of five starts, the time
// from start to the start line, and what was loaded (the List-Dir prompt's
// count, which every start must read back whole). In the last start: the
// first page of L and of LA (whose marked entries are the last ones the
// listing reaches), from the command's CR to its page prompt.
void start_up(int entries, int marks, int hol_files) {
  temp_dir dir;
  {
    std::vector<bench_file> files =
        make_files(0x3000, entries, [hol_files](int i) -> std::size_t {
          return i < hol_files ? 2000 : 100;
        });
    frames list = directory_of(files);
    for (int i = 0; i < hol_files; ++i)
      list.push_back(pieces_of(files[static_cast<std::size_t>(i)]).front());
    write_file("replay.kss", bytes_text(kiss_stream(list)));
  }
  write_file("plr.cfg",
             "MYCALL N0CALL\nBDCSTCALL PFS3-11\nKISSTNC 1\nKISSIN replay.kss\n"
             "DEVICE none\n");
  {
    program_run fill({});
    if (!fill.started() || !fill.wait_for("Msg 7ffffff0 Holes:", wait_ms)) {
      out("start-up: the tables could not be made\n");
      return;
    }
    fill.send("q");
    fill.wait_exit(wait_ms);
  }
  std::vector<slist_rec> sl;
  for (int i = 0; i < marks; ++i)
    sl.push_back({0x3000 + static_cast<std::uint32_t>(i), mark_auto,
                  200000 + 60 * static_cast<std::uint32_t>(i)});
  slist_file_write(sl);
  ::unlink((dir.path() + "/replay.kss").c_str());
  write_file("plr.cfg",
             "MYCALL N0CALL\nBDCSTCALL PFS3-11\nKISSTNC 1\n"
             "DEVICE none\n");
  int hol = 0;
  for (int i = 0; i < entries; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "%lx.hol",
                  static_cast<unsigned long>(0x3000 + i));
    if (::access(name, F_OK) == 0) ++hol;
  }
  std::vector<double> ms;
  long rss = -1;
  int loaded_min = -1;
  int loaded_max = -1;
  double page_ms = -1;
  double filtered_ms = -1;
  const std::string prompt_end = "]L,R,A,G,N,P,H,?>";
  const std::string page_end = "S/skip,B/back [";
  const auto timed = [](program_run& run, const char* keys,
                        const std::string& until) {
    const std::size_t from = run.output().size();
    const auto t0 = clock_type::now();
    run.send(keys);
    if (!run.wait_for(until, 60000, from)) return -1.0;
    return seconds_since(t0) * 1000.0;
  };
  for (int round = 0; round < 5; ++round) {
    const auto t0 = clock_type::now();
    program_run run({});
    if (!run.started() || !run.wait_for("Pelorin Start!!!", wait_ms)) break;
    ms.push_back(seconds_since(t0) * 1000.0);
    rss = proc_status(run.pid(), "VmHWM");
    run.send("l");
    if (run.wait_for(prompt_end)) {
      const std::string o = run.output();
      const int n = std::atoi(o.c_str() + o.find("List-Dir[") + 9);
      if (loaded_min < 0 || n < loaded_min) loaded_min = n;
      if (n > loaded_max) loaded_max = n;
    }
    if (round == 4) {
      page_ms = timed(run, "L\r", page_end);
      const std::size_t from = run.output().size();
      run.send("Q");
      run.wait_for(prompt_end, 60000, from);
      filtered_ms = timed(run, "LA\r", page_end);
      run.send("Q");
    }
    run.send("\x1b");
    run.wait_for("bye...");
    run.send("q");
    run.wait_exit(wait_ms);
  }
  out("\nstart-up, %d directory entries heard, %zu selection records, %d "
      ".hol files:\n",
      entries, sl.size(), hol);
  out("  loaded %d..%d entries in 5 starts; best %.1f ms, median %.1f ms "
      "(spawn to \"Pelorin Start!!!\"), peak RSS %ld kB\n",
      loaded_min, loaded_max, percentile(ms, 0.0), percentile(ms, 0.5), rss);
  out("  listing page: L %.1f ms, LA %.1f ms (CR to the page prompt)\n",
      page_ms, filtered_ms);
}

}  // namespace

int main(int argc, char** argv) {
  int idle_s = 20;
  const char* out_name = "bench-report.txt";
  std::string only;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--idle") == 0) idle_s = std::atoi(argv[i + 1]);
    if (std::strcmp(argv[i], "--out") == 0) out_name = argv[i + 1];
    if (std::strcmp(argv[i], "--case") == 0) only = argv[i + 1];
    if (std::strcmp(argv[i], "--keep") == 0) keep_dir = argv[i + 1];
  }
  if (idle_s <= 0 || argc % 2 == 0) {
    std::fprintf(stderr,
                 "usage: bench_report [--idle SECONDS] [--out FILE] [--case "
                 "in-order|shuffled|worst|2000-files|20000-files|idle|"
                 "start-up|webdir] [--keep DIR]\n");
    return 2;
  }
  report = std::fopen(out_name, "w");

  // 300 files: 7 of 1.2 to 1.6 MB, the rest 1 kB to 90 kB.
  std::mt19937 rng(7);
  const std::vector<bench_file> mixed =
      make_files(0x1000, 300, [&rng](int i) -> std::size_t {
        if (i % 43 == 21) return 1200000 + rng() % 400000;
        return 1000 + rng() % 89000;
      });
  const frames in_order = channel(file_by_file(mixed), 11);
  frames shuffled = file_by_file(mixed);
  std::shuffle(shuffled.begin(), shuffled.end(), std::mt19937(12));
  shuffled = channel(shuffled, 13);
  // 400 files of 10 to 40 kB, 16 at a time against an open table of 5.
  const std::vector<bench_file> small =
      make_files(0x1000, 400,
                 [&rng](int) -> std::size_t { return 10000 + rng() % 30000; });
  const frames worst = round_robin(small, 16);

  out("%-22s %8s %6s %7s %6s %10s %7s %7s  %s\n", "case", "frames", "MB",
      "wall s", "CPU s", "frames/s", "MB/s", "RSS kB", "files whole");
  const auto wanted = [&only](const char* name) {
    return only.empty() || only == name;
  };
  replay_result base;
  if (wanted("in-order") || wanted("2000-files") || wanted("20000-files")) {
    base = replay("in-order", mixed, in_order, wanted("in-order"));
    print_replay("replay, file by file", base);
  }
  // Archives of many files: the cost per frame must not grow with them.
  const auto against_base = [&base](const replay_result& r) {
    if (base.seconds <= 0 || r.seconds <= 0) return;
    const double fps = static_cast<double>(r.frames) / r.seconds;
    const double base_fps = static_cast<double>(base.frames) / base.seconds;
    out("  frames/s %.2f of the 300-file case's (goal: at least 0.5)\n",
        fps / base_fps);
  };
  if (wanted("2000-files")) {
    const std::vector<bench_file> many =
        make_files(0x10000, 2000,
                   [&rng](int) -> std::size_t { return 1000 + rng() % 89000; });
    const replay_result r =
        replay("2000-files", many, channel(file_by_file(many), 14), true);
    print_replay("replay, 2000 files", r);
    against_base(r);
  }
  if (wanted("20000-files")) {
    const std::vector<bench_file> many =
        make_files(0x20000, 20000,
                   [&rng](int) -> std::size_t { return 1000 + rng() % 8000; });
    const replay_result r =
        replay("20000-files", many, channel(file_by_file(many), 15), true);
    print_replay("replay, 20000 files", r);
    against_base(r);
  }
  if (wanted("shuffled"))
    print_replay("replay, shuffled",
                 replay("shuffled", mixed, shuffled, false));
  if (wanted("worst"))
    print_replay("open-table worst case", replay("worst", small, worst, false));
  if (wanted("idle")) idle_and_latency(idle_s, 300, "", "");
  if (wanted("webdir")) {
    // The station page on: the same replay, idle and latency, a pass at
    // 9600 bit/s with and without it, and the index of a large directory.
    if (base.seconds <= 0) {
      base = replay("in-order", mixed, in_order, false);
      print_replay("replay, file by file", base);
    }
    const replay_result r =
        replay("webdir", mixed, in_order, false, "WEBDIR www\n");
    print_replay("replay, WEBDIR www", r);
    if (base.seconds > 0 && r.seconds > 0)
      out("  frames/s %.2f of the same replay without the page\n",
          base.seconds / r.seconds);
    // 20000 small files: the index of a large directory made again every
    // 10 s while they come in, and their pages.
    const std::vector<bench_file> many =
        make_files(0x20000, 20000,
                   [&rng](int) -> std::size_t { return 1000 + rng() % 8000; });
    const frames many_frames = channel(file_by_file(many), 15);
    const replay_result plain = replay("20000-files", many, many_frames, false);
    print_replay("replay, 20000 files", plain);
    const replay_result with_page =
        replay("20000-webdir", many, many_frames, false, "WEBDIR www\n");
    print_replay("  the same, WEBDIR www", with_page);
    if (plain.seconds > 0 && with_page.seconds > 0)
      out("  frames/s %.2f of the same replay without the page\n",
          plain.seconds / with_page.seconds);
    if (!wanted("idle")) idle_and_latency(idle_s, 300, "", "");
    idle_and_latency(idle_s, 300, "WEBDIR www\n", " with WEBDIR www");
    // A pass of 40 small files, each heard whole, at the channel's pace.
    const std::vector<bench_file> few =
        make_files(0x5000, 40, [](int) -> std::size_t { return 400; });
    const frames pass = file_by_file(few);
    paced_pass(pass, 25, "");
    paced_pass(pass, 25, "WEBDIR www\n");
    index_of(20000);
  }
  if (wanted("start-up")) {
    start_up(2000, 1000, 1400);
    start_up(20000, 1000, 1400);
    start_up(100000, 1000, 1400);
  }
  if (report != nullptr) {
    std::fclose(report);
    std::printf("\nreport written to %s\n", out_name);
  }
  return 0;
}

// tests/e2e/requests_test.cpp: automatic requests against pacsat-sim with its
// own round-robin broadcasting off, so that only requests bring data: the
// directory fills up, the marked files arrive, a file the satellite does not
// hold is given up; and with xmitok off no request leaves the station.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "sim/catalog.h"
#include "sim/sim_folder.h"
#include "tests/support/program_harness.h"
#include "tests/support/temp_dir.h"

namespace {

const std::string samples =
    std::string(PELORIN_SOURCE_DIR) + "/sim/sample-files";

// Generous: the machines are shared and slow.
constexpr int long_wait_ms = 180000;

// The files as the simulator serves them, built the same way from the same
// folder, so that downloads can be compared byte for byte.
catalog served_files() {
  std::vector<catalog_source> src;
  std::string error;
  EXPECT_TRUE(folder_read(samples, &src, &error, nullptr)) << error;
  return catalog_build(src, {}, nullptr);
}

std::string hex(std::uint32_t v) {
  char b[16];
  std::snprintf(b, sizeof b, "%lx", static_cast<unsigned long>(v));
  return b;
}

bool eventually(const std::function<bool()>& done, int timeout_ms) {
  const auto end =
      std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (std::chrono::steady_clock::now() < end) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return done();
}

// slist.dat: 12-byte little-endian records {file_id, mark, upload_time}.
void write_slist(
    const std::vector<std::pair<std::uint32_t, std::uint32_t>>& marks) {
  std::string bytes;
  auto le32 = [&bytes](std::uint32_t v) {
    for (int i = 0; i < 4; ++i)
      bytes.push_back(static_cast<char>(v >> (8 * i)));
  };
  for (const auto& [id, mark] : marks) {
    le32(id);
    le32(mark);
    le32(0);
  }
  write_file("slist.dat", bytes);
}

std::vector<std::pair<std::uint32_t, std::uint32_t>> read_slist() {
  const std::string b = read_file("slist.dat");
  auto le32 = [&b](std::size_t at) {
    std::uint32_t v = 0;
    for (int i = 3; i >= 0; --i)
      v = v << 8 |
          static_cast<std::uint8_t>(b[at + static_cast<std::size_t>(i)]);
    return v;
  };
  std::vector<std::pair<std::uint32_t, std::uint32_t>> out;
  for (std::size_t at = 0; at + 12 <= b.size(); at += 12)
    out.emplace_back(le32(at), le32(at + 4));
  return out;
}

// The end of a long text, for failure messages.
std::string tail(const std::string& text, std::size_t n = 4000) {
  return text.size() <= n ? text : text.substr(text.size() - n);
}

int count_of(const std::string& text, const std::string& what) {
  int n = 0;
  for (std::size_t at = text.find(what); at != std::string::npos;
       at = text.find(what, at + 1))
    ++n;
  return n;
}

program_options sim_options() {
  program_options o;
  o.binary = PACSAT_SIM_BIN;
  o.input = program_stdin::null;
  return o;
}

// The simulator on loopback TCP, already in KISS mode; its port in `port`.
void start_tcp_sim(program_run* sim, std::string* port) {
  ASSERT_TRUE(sim->started()) << sim->error();
  ASSERT_TRUE(sim->wait_for("listening on 127.0.0.1:")) << sim->output();
  const std::string out = sim->output();
  const std::size_t p = out.find("127.0.0.1:") + 10;
  *port = out.substr(p, out.find('\n', p) - p);
}

void quit(program_run* pelorin) {
  ASSERT_TRUE(pelorin->send("q"));
  ASSERT_TRUE(pelorin->wait_exit(60000)) << pelorin->output().substr(0, 2000);
  EXPECT_TRUE(pelorin->exited());
  EXPECT_EQ(pelorin->exit_code(), 0);
}

void stop_sim(program_run* sim) {
  ASSERT_TRUE(sim->signal(SIGTERM));
  ASSERT_TRUE(sim->wait_exit(30000));
  EXPECT_EQ(sim->exit_code(), 0);
}

const std::string station_cfg =
    "MYCALL N0CALL\nBDCSTCALL PACSAT-11\nBBSCALL PACSAT-12\nAUTOMODE 1\n";

TEST(RequestsAgainstSim, OnlyRequestsFillTheDirectoryAndTheMarkedFiles) {
  temp_dir dir;
  const catalog files = served_files();
  ASSERT_EQ(files.files.size(), 3u);
  const std::uint32_t missing = 0x7777;  // not on the satellite
  ASSERT_EQ(catalog_find(files, missing), nullptr);

  program_run sim(
      {"--tcp", "0", "--kiss", "--rate", "0", "--no-round-robin", "--loss",
       "0.2", "--seed", "7", "--pb-idle", "500", "--log", "sim.log", samples},
      sim_options());
  std::string port;
  ASSERT_NO_FATAL_FAILURE(start_tcp_sim(&sim, &port));
  write_file("plr.cfg",
             station_cfg + "KISSTNC 1\nDEVICE tcp:127.0.0.1:" + port + "\n");

  // First run, from an empty working directory, nothing marked: directory
  // fill requests alone make the directory complete.
  {
    program_run pelorin({});
    ASSERT_TRUE(pelorin.started()) << pelorin.error();
    ASSERT_TRUE(pelorin.wait_for("Directory Up-To-Date", long_wait_ms))
        << tail(pelorin.output()) << "\n--- sim log ---\n"
        << tail(read_file("sim.log"));
    const std::size_t mark = pelorin.output().size();
    ASSERT_TRUE(pelorin.send("s"));
    ASSERT_TRUE(pelorin.wait_for("DIR: Up-To-Date AUTO: Enable",
                                 program_default_timeout_ms, mark))
        << pelorin.output().substr(mark);
    quit(&pelorin);
    EXPECT_GE(pelorin.count("Auto: Request Directory Fill"), 1);
    EXPECT_EQ(pelorin.count("Auto: Message "), 0);
  }
  for (const sim_file& f : files.files) {
    EXPECT_EQ(read_file(hex(f.file_id) + ".act"), "") << "no file data unasked";
    EXPECT_EQ(read_file(hex(f.file_id) + ".dl"), "");
  }

  // Second run: a file the satellite lacks and two real ones Priority, the
  // third Auto, in an order that puts Auto first in the table.
  const std::uint32_t a = files.files[0].file_id;
  const std::uint32_t b = files.files[1].file_id;
  const std::uint32_t c = files.files[2].file_id;
  write_slist({{a, 2}, {missing, 8}, {c, 8}, {b, 8}});
  program_run pelorin({});
  ASSERT_TRUE(pelorin.started()) << pelorin.error();
  auto all_downloaded = [&files] {
    for (const sim_file& f : files.files)
      if (read_file(hex(f.file_id) + ".dl").size() != f.file.size())
        return false;
    return true;
  };
  ASSERT_TRUE(eventually(all_downloaded, long_wait_ms))
      << tail(pelorin.output()) << "\n--- sim log ---\n"
      << tail(read_file("sim.log"));
  ASSERT_TRUE(pelorin.wait_for("Error: message 7777 not exist"));
  quit(&pelorin);
  stop_sim(&sim);

  for (const sim_file& f : files.files) {
    SCOPED_TRACE(f.name);
    EXPECT_EQ(read_file(hex(f.file_id) + ".dl"),
              std::string(f.file.begin(), f.file.end()));
  }
  const std::string out = pelorin.output();
  // The missing file is given up (mark 16) and never asked for again.
  const std::size_t refused = out.rfind("Error: message 7777 not exist");
  EXPECT_LT(out.rfind("Auto: Message 7777 request"), refused);
  // Priority files in table order, the Auto file only after both.
  const std::size_t first_a = out.find("Auto: Message " + hex(a) + " request");
  const std::size_t first_b = out.find("Auto: Message " + hex(b) + " request");
  ASSERT_NE(first_a, std::string::npos);
  ASSERT_NE(first_b, std::string::npos);
  EXPECT_LT(out.find("Auto: Message " + hex(c) + " request"), first_b);
  EXPECT_GT(first_b, out.find("Message " + hex(c) + " downloaded."));
  EXPECT_GT(first_a, out.find("Message " + hex(b) + " downloaded."));
  // Bounded: each request asks for up to ten holes, and a fifth of the
  // frames is lost.
  EXPECT_LE(count_of(out, "Auto: Message "), 30) << tail(out);
  EXPECT_EQ(count_of(read_file("sim.log"), "sat: no file 7777"),
            count_of(out, "Auto: Message 7777 request"));

  // Mark 16 is not kept; the downloads are.
  const auto saved = read_slist();
  for (const auto& [id, m] : saved) EXPECT_NE(id, missing);
  const std::vector<std::pair<std::uint32_t, std::uint32_t>> want = {
      {a, 1}, {c, 1}, {b, 1}};
  EXPECT_EQ(saved, want);
}

TEST(RequestsAgainstSim, WithXmitokOffRequestsNeverReachTheSatellite) {
  temp_dir dir;
  const std::string link = dir.path() + "/tnc";
  program_run sim({"--pty", link, "--rate", "0", "--pb-idle", "300", "--log",
                   "sim.log", samples},
                  sim_options());
  ASSERT_TRUE(sim.started()) << sim.error();
  ASSERT_TRUE(sim.wait_for("linked at")) << sim.output();
  // A file the satellite lacks stays wanted: every list brings a request.
  write_slist({{0x7777, 8}});
  write_file("plr.cfg",
             station_cfg + "XMITOK 0\nHEADERS 1\nDEVICE " + link + "\n");

  program_run pelorin({});
  ASSERT_TRUE(pelorin.started()) << pelorin.error();
  ASSERT_TRUE(pelorin.wait_for("Pelorin Start!!!", long_wait_ms))
      << pelorin.output();
  ASSERT_TRUE(pelorin.send("d"));
  ASSERT_TRUE(pelorin.wait_for("Man: Requesting Directory Fill"));
  ASSERT_TRUE(
      pelorin.wait_for_count("Auto: Message 7777 request", 2, long_wait_ms))
      << tail(pelorin.output());
  quit(&pelorin);

  // Shown on the monitor: the fill (PID BD) and the file requests (BB).
  const std::string out = pelorin.output();
  int fills = 0;
  int file_requests = 0;
  for (std::size_t at = out.find("N0CALL>PACSAT-11"); at != std::string::npos;
       at = out.find("N0CALL>PACSAT-11", at + 1)) {
    const std::string line = out.substr(at, out.find('\n', at) - at);
    if (line.find("pid=bd") != std::string::npos) ++fills;
    if (line.find("pid=bb") != std::string::npos) ++file_requests;
  }
  EXPECT_GE(fills, 1) << tail(out);
  EXPECT_GE(file_requests, 2);
  EXPECT_EQ(count_of(out, "Error: message 7777 not exist"), 0);

  // The TNC leaving KISS mode comes after everything the station wrote, so
  // once the simulator has seen it, it has seen all there was.
  ASSERT_TRUE(eventually(
      [] {
        return read_file("sim.log").find("tnc: leave KISS mode") !=
               std::string::npos;
      },
      long_wait_ms));
  stop_sim(&sim);
  const std::string log = read_file("sim.log");
  EXPECT_EQ(log.find("rx frame"), std::string::npos) << tail(log);
  EXPECT_NE(log.find("0 requests taken, 0 refused"), std::string::npos);
}

}  // namespace

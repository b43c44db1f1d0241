// tests/e2e/requests_test.cpp: automatic requests against pacsat-sim with its
// own round-robin broadcasting off, so that only requests bring data: the
// directory fills up, the marked files arrive, a file the satellite does not
// hold is given up; and with xmitok off no request leaves the station.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "sim/catalog.h"
#include "testkit/program_harness.h"
#include "testkit/slist_file.h"
#include "testkit/temp_dir.h"
#include "tests/e2e/e2e_support.h"
#include "tests/support/test_util.h"

namespace {

// The (file id, mark) pairs of the records in slist.dat, in file order.
std::vector<std::pair<std::uint32_t, std::uint32_t>> slist_marks() {
  std::vector<std::pair<std::uint32_t, std::uint32_t>> out;
  for (const slist_rec& r : slist_file_read())
    out.emplace_back(r.file_id, r.mark);
  return out;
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
  slist_file_write({{a, 2, 0}, {missing, 8, 0}, {c, 8, 0}, {b, 8, 0}});
  program_run pelorin({});
  ASSERT_TRUE(pelorin.started()) << pelorin.error();
  ASSERT_TRUE(eventually([&] { return all_downloaded(files); }, long_wait_ms))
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
  const auto saved = slist_marks();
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
  slist_file_write({{0x7777, 8, 0}});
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

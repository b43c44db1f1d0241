// tests/e2e/current_servers_test.cpp: pelorin against pacsat-sim behaving as
// current PACSAT servers do: empty pieces for bytes past a file's end, no
// last-fragment flag on directory broadcasts, no mark on the newest entry.
// Only requests bring data (round robin off).
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <vector>

#include "sim/catalog.h"
#include "sim/sim_folder.h"
#include "testkit/program_harness.h"
#include "testkit/slist_file.h"
#include "testkit/temp_dir.h"
#include "tests/e2e/e2e_support.h"
#include "tests/support/test_util.h"

namespace {

const std::string station_cfg =
    "MYCALL N0CALL\nBDCSTCALL PACSAT-11\nBBSCALL PACSAT-12\nAUTOMODE 1\n"
    "KISSTNC 1\n";

// A folder holding one file of `size` bytes, and the catalog the simulator
// builds from it.
catalog one_file_folder(const std::string& folder, std::size_t size) {
  ::mkdir(folder.c_str(), 0755);
  std::string body;
  for (std::size_t i = 0; i < size; ++i)
    body.push_back(static_cast<char>('A' + (i * 7 + i / 251) % 26));
  write_file(folder + "/big.bin", body);
  std::vector<catalog_source> src;
  std::string error;
  EXPECT_TRUE(folder_read(folder, &src, &error, nullptr)) << error;
  return catalog_build(src, {}, nullptr);
}

// A 60 kB file marked Priority and never heard is asked for whole in one
// request; the empty piece that answers for the bytes past its end is
// taken silently, and the file completes with that one request.
TEST(CurrentServers, EmptyEndPiecesAndALongHoleInOneRequest) {
  temp_dir dir;
  const catalog files = one_file_folder("served", 60000);
  ASSERT_EQ(files.files.size(), 1u);
  const sim_file& f = files.files[0];
  program_run sim(
      {"--tcp", "0", "--kiss", "--rate", "0", "--no-round-robin",
       "--empty-end-pieces", "--pb-idle", "300", "--log", "sim.log", "served"},
      sim_options());
  std::string port;
  ASSERT_NO_FATAL_FAILURE(start_tcp_sim(&sim, &port));
  write_file("plr.cfg", station_cfg + "DEVICE tcp:127.0.0.1:" + port + "\n");
  slist_file_write({{f.file_id, 8, 0}});

  program_run pelorin({});
  ASSERT_TRUE(pelorin.started()) << pelorin.error();
  ASSERT_TRUE(pelorin.wait_for("Message " + hex(f.file_id) + " downloaded.",
                               long_wait_ms))
      << tail(pelorin.output()) << "\n--- sim log ---\n"
      << tail(read_file("sim.log"));
  quit(&pelorin);
  stop_sim(&sim);
  EXPECT_EQ(read_file(hex(f.file_id) + ".dl"),
            std::string(f.file.begin(), f.file.end()));
  const std::string out = pelorin.output();
  EXPECT_EQ(count_of(out, "Auto: Message " + hex(f.file_id) + " request"), 1)
      << tail(out);
  EXPECT_EQ(count_of(out, "Error: rcv frame error"), 0);
  EXPECT_GE(count_of(read_file("sim.log"), "empty end piece"), 1)
      << "the simulator never sent an empty piece: nothing was tested";
}

// Directory broadcasts without the last-fragment flag (each header one
// frame) and no newest mark: every header still completes, and fills that
// bring nothing new wait longer instead of going out on every list.
TEST(CurrentServers, UnflaggedHeadersAndFillsThatBringNothing) {
  temp_dir dir;
  const catalog files = served_files();
  ASSERT_EQ(files.files.size(), 3u);
  program_run sim({"--tcp", "0", "--kiss", "--rate", "0", "--no-round-robin",
                   "--no-last-flag", "--no-newest-mark", "--pb-idle", "200",
                   "--log", "sim.log", samples},
                  sim_options());
  std::string port;
  ASSERT_NO_FATAL_FAILURE(start_tcp_sim(&sim, &port));
  write_file("plr.cfg", station_cfg + "DEVICE tcp:127.0.0.1:" + port + "\n");

  program_run pelorin({});
  ASSERT_TRUE(pelorin.started()) << pelorin.error();
  for (const sim_file& f : files.files)
    ASSERT_TRUE(
        pelorin.wait_for("Dir " + hex(f.file_id) + " Size:", long_wait_ms))
        << tail(pelorin.output()) << "\n--- sim log ---\n"
        << tail(read_file("sim.log"));
  // Lists come every 200 ms: some 40 in these 8 seconds.
  ::usleep(8000 * 1000);
  const int lists = count_of(read_file("sim.log"), "PB: Empty.");
  const int fills = pelorin.count("Auto: Request Directory Fill");
  EXPECT_GE(lists, 20) << "too few lists to tell";
  EXPECT_LE(fills, 4) << tail(pelorin.output());
  EXPECT_EQ(pelorin.count(" Err\n"), 0);
  // The key D asks at once and puts the pace back to normal.
  ASSERT_TRUE(pelorin.send("d"));
  ASSERT_TRUE(pelorin.wait_for("Man: Requesting Directory Fill"));
  ASSERT_TRUE(eventually(
      [&] { return pelorin.count("Auto: Request Directory Fill") > fills; },
      10000))
      << tail(pelorin.output());
  quit(&pelorin);
  stop_sim(&sim);
}

}  // namespace

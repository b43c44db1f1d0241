// tests/e2e/sim_e2e_test.cpp: pelorin against pacsat-sim serving the sample
// files, over a pty (text-mode TNC set up into KISS) and over TCP (a TNC
// already in KISS mode), with a lossy channel. Every served file must end
// up byte-identical as a .dl file and the directory complete.
#include <gtest/gtest.h>

#include <cstddef>
#include <string>

#include "sim/catalog.h"
#include "testkit/program_harness.h"
#include "testkit/temp_dir.h"
#include "tests/e2e/e2e_support.h"
#include "tests/support/test_util.h"

namespace {

void expect_identical_downloads(const catalog& c) {
  for (const sim_file& f : c.files) {
    SCOPED_TRACE(f.name);
    EXPECT_EQ(read_file(hex(f.file_id) + ".dl"),
              std::string(f.file.begin(), f.file.end()));
    EXPECT_EQ(read_file(hex(f.file_id) + ".act"), "");
  }
}

// The directory's hole list after exit: one hole, above the newest file.
void expect_directory_complete(const catalog& c) {
  const sim_file* newest = catalog_newest(c);
  ASSERT_NE(newest, nullptr);
  const std::string hol = read_file("pfhdir.hol");
  EXPECT_NE(hol.find("1 holes"), std::string::npos) << hol;
  EXPECT_NE(hol.find(std::to_string(newest->upload_time + 1) + ", 4294967295"),
            std::string::npos)
      << hol;
}

TEST(PelorinAgainstSim, OverAPtyWithLossEveryFileArrivesWhole) {
  temp_dir dir;
  const catalog files = served_files();
  ASSERT_EQ(files.files.size(), 3u);
  const std::string link = dir.path() + "/tnc";
  program_run sim(
      {"--pty", link, "--rate", "0", "--loss", "0.2", "--bit-errors", "0.05",
       "--duplicates", "0.05", "--seed", "11", "--log", "sim.log", samples},
      sim_options());
  ASSERT_TRUE(sim.started()) << sim.error();
  ASSERT_TRUE(sim.wait_for("linked at")) << sim.output();

  write_file("plr.cfg",
             "MYCALL N0CALL\nBDCSTCALL PACSAT-11\nBBSCALL PACSAT-12\n"
             "PERSIST 630\nSLOTTIME 100\nDEVICE " +
                 link + "\n");
  program_run pelorin({});
  ASSERT_TRUE(pelorin.started()) << pelorin.error();
  ASSERT_TRUE(eventually([&] { return all_downloaded(files); }, long_wait_ms))
      << pelorin.output().substr(0, 3000) << "\n--- sim log ---\n"
      << read_file("sim.log").substr(0, 3000);
  ASSERT_TRUE(pelorin.wait_for("Directory Up-To-Date", long_wait_ms));
  quit(&pelorin);
  stop_sim(&sim);

  expect_identical_downloads(files);
  expect_directory_complete(files);
  // Damaged frames were caught by the broadcast CRC, not stored.
  EXPECT_NE(pelorin.output().find("Error: CRC error["), std::string::npos);

  // The TNC was set up in text mode, then given its parameters, and taken
  // out of KISS mode at the end.
  const std::string log = read_file("sim.log");
  const char* const in_order[] = {
      "tnc: starts in text mode",
      "tnc: text command \"KISS ON\"",
      "tnc: text command \"RESTART\"",
      "tnc: enter KISS mode",
      "tnc: KISS parameter frame port=0 cmd=1 TXDELAY value=30",
      "tnc: KISS parameter frame port=0 cmd=2 PERSIST value=63",
      "tnc: KISS parameter frame port=0 cmd=3 SLOTTIME value=10",
      "tnc: leave KISS mode",
  };
  std::size_t at = 0;
  for (const char* line : in_order) {
    const std::size_t found = log.find(line, at);
    EXPECT_NE(found, std::string::npos) << line;
    if (found != std::string::npos) at = found;
  }
  EXPECT_NE(log.find("(lost)"), std::string::npos);
  EXPECT_NE(log.find("(bit error"), std::string::npos);
}

TEST(PelorinAgainstSim, OverTcpWithAKissTnc) {
  temp_dir dir;
  const catalog files = served_files();
  program_run sim({"--tcp", "0", "--kiss", "--rate", "0", "--loss", "0.2",
                   "--seed", "5", "--log", "sim.log", samples},
                  sim_options());
  std::string port;
  ASSERT_NO_FATAL_FAILURE(start_tcp_sim(&sim, &port));

  write_file("plr.cfg",
             "MYCALL N0CALL\nBDCSTCALL PACSAT-11\nBBSCALL PACSAT-12\n"
             "KISSTNC 1\nDEVICE tcp:127.0.0.1:" +
                 port + "\n");
  program_run pelorin({});
  ASSERT_TRUE(pelorin.started()) << pelorin.error();
  ASSERT_TRUE(eventually([&] { return all_downloaded(files); }, long_wait_ms))
      << pelorin.output().substr(0, 3000);
  ASSERT_TRUE(pelorin.wait_for("Directory Up-To-Date", long_wait_ms));
  quit(&pelorin);
  stop_sim(&sim);

  expect_identical_downloads(files);
  expect_directory_complete(files);
  // A KISS TNC gets no text commands, no parameters and no way out.
  const std::string log = read_file("sim.log");
  EXPECT_NE(log.find("tcp: client connected"), std::string::npos);
  EXPECT_EQ(log.find("tnc: text command"), std::string::npos);
  EXPECT_EQ(log.find("KISS parameter frame"), std::string::npos);
  EXPECT_EQ(log.find("leave KISS mode"), std::string::npos);
  EXPECT_NE(log.find("(lost)"), std::string::npos);
}

// The README's first command, less the build: the demo script runs pelorin
// against pacsat-sim on the sample files; the directory and a completed
// download show, and Q ends both programs.
TEST(Demo, ShowsTheDirectoryAndADownloadAndQuitsOnQ) {
  temp_dir dir;
  const std::string bin = PELORIN_BIN;  // <build>/shell/pelorin
  const std::string build = bin.substr(0, bin.rfind('/', bin.rfind('/') - 1));
  program_options o;
  o.binary = std::string(PELORIN_SOURCE_DIR) + "/demo.sh";
  o.env = {"PELORIN_BUILD_DIR=" + build, "TMPDIR=" + dir.path()};
  program_run demo({"--no-build"}, o);
  ASSERT_TRUE(demo.started()) << demo.error();
  ASSERT_TRUE(demo.wait_for("Dir 100 Size:", long_wait_ms)) << demo.output();
  ASSERT_TRUE(demo.wait_for(" downloaded.", long_wait_ms)) << demo.output();
  ASSERT_TRUE(demo.send("q"));
  ASSERT_TRUE(demo.wait_exit(60000)) << demo.output();
  EXPECT_TRUE(demo.exited());
  EXPECT_EQ(demo.exit_code(), 0);
  const std::string out = demo.output();
  const std::size_t at = out.find("demo: the working directory was ");
  ASSERT_NE(at, std::string::npos) << out;
  const std::size_t start = at + 32;
  const std::string work = out.substr(start, out.find(' ', start) - start);
  // The simulator was stopped by the script and its log closed properly.
  const std::string log = read_file(work + "/sim.log");
  EXPECT_NE(log.find("tnc: leave KISS mode"), std::string::npos);
  EXPECT_NE(log.find(" end: "), std::string::npos);
  // The demo writes the station page: the index, and a downloaded file's
  // page linked from it.
  const std::size_t m = out.find("Message ");
  ASSERT_NE(m, std::string::npos);
  const std::string id = out.substr(m + 8, out.find(' ', m + 8) - m - 8);
  const std::string index = read_file(work + "/www/index.html");
  EXPECT_NE(index.find("<a href=\"msg/" + id + ".html\">"), std::string::npos)
      << id << "\n"
      << index;
  EXPECT_FALSE(read_file(work + "/www/msg/" + id + ".html").empty());
}

}  // namespace

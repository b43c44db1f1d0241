// tests/e2e/rules_test.cpp: download rules against pacsat-sim, with keys
// from /dev/null: the rules mark what the directory brings, automatic mode
// fetches it, and a file the user marked or already holds is left alone.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdint>
#include <string>

#include "sim/catalog.h"
#include "testkit/program_harness.h"
#include "testkit/slist_file.h"
#include "testkit/temp_dir.h"
#include "tests/e2e/e2e_support.h"
#include "tests/support/test_util.h"

namespace {

TEST(RulesAgainstSim, RulesMarkNewFilesAndAutomaticModeFetchesThem) {
  temp_dir dir;
  const catalog files = served_files();
  ASSERT_EQ(files.files.size(), 3u);
  const sim_file& wanted = files.files[0];
  const sim_file& refused = files.files[1];  // the user said never
  const sim_file& held = files.files[2];     // downloaded before

  // Round-robin off: only requests bring file data.
  program_run sim({"--tcp", "0", "--kiss", "--rate", "0", "--no-round-robin",
                   "--pb-idle", "500", "--log", "sim.log", samples},
                  sim_options());
  std::string port;
  ASSERT_NO_FATAL_FAILURE(start_tcp_sim(&sim, &port));
  write_file("plr.cfg",
             "MYCALL N0CALL\nBDCSTCALL PACSAT-11\nBBSCALL PACSAT-12\n"
             "AUTOMODE 1\nKISSTNC 1\nRULES Station.rules\n"
             "DEVICE tcp:127.0.0.1:" +
                 port + "\n");
  write_file("Station.rules",
             "# every file, automatically\n"
             "AUTO SIZE<\n"
             "AUTO\n");
  write_file(hex(held.file_id) + ".dl",
             std::string(held.file.begin(), held.file.end()));
  slist_file_write({{refused.file_id, 4, 0}, {held.file_id, 1, 0}});

  program_options o;
  o.input = program_stdin::null;
  program_run pelorin({}, o);
  ASSERT_TRUE(pelorin.started()) << pelorin.error();
  ASSERT_TRUE(pelorin.wait_for(
      "Message " + hex(wanted.file_id) + " downloaded.", long_wait_ms))
      << tail(pelorin.output()) << "\n--- sim log ---\n"
      << tail(read_file("sim.log"));
  ASSERT_TRUE(pelorin.signal(SIGTERM));
  ASSERT_TRUE(pelorin.wait_exit());
  stop_sim(&sim);

  const std::string out = pelorin.output();
  EXPECT_EQ(count_of(out,
                     "Error: rules Station.rules line 2: bad condition "
                     "SIZE<\n"),
            1)
      << tail(out);
  EXPECT_EQ(read_file(hex(wanted.file_id) + ".dl"),
            std::string(wanted.file.begin(), wanted.file.end()));
  EXPECT_EQ(count_of(out, "Auto: Message " + hex(refused.file_id) + " "), 0);
  EXPECT_EQ(count_of(out, "Auto: Message " + hex(held.file_id) + " "), 0);
  EXPECT_EQ(read_file(hex(refused.file_id) + ".act"), "");
  // The marks saved: the user's never, both downloads.
  int seen = 0;
  for (const slist_rec& r : slist_file_read()) {
    if (r.file_id == refused.file_id) {
      EXPECT_EQ(r.mark, 4u);
      ++seen;
    } else if (r.file_id == held.file_id || r.file_id == wanted.file_id) {
      EXPECT_EQ(r.mark, 1u);
      ++seen;
    }
  }
  EXPECT_EQ(seen, 3);
}

}  // namespace

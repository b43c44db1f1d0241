// tests/e2e/e2e_support.cpp: see e2e_support.h.
#include "tests/e2e/e2e_support.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <cstdio>
#include <vector>

#include "sim/sim_folder.h"
#include "testkit/temp_dir.h"

const std::string samples =
    std::string(PELORIN_SOURCE_DIR) + "/sim/sample-files";

// A failed read is reported but still returns a catalog, so callers check the number of files
// before indexing.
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

bool all_downloaded(const catalog& c) {
  // Only sizes are compared, which makes this cheap enough to poll; the tests compare contents
  // afterwards. An empty catalog counts as downloaded.
  for (const sim_file& f : c.files) {
    if (read_file(hex(f.file_id) + ".dl").size() != f.file.size()) return false;
  }
  return true;
}

program_options sim_options() {
  program_options o;
  o.binary = PACSAT_SIM_BIN;
  o.input = program_stdin::null;
  return o;
}

// A failed ASSERT leaves only this function, hence the ASSERT_NO_FATAL_FAILURE around calls to it.
void start_tcp_sim(program_run* sim, std::string* port) {
  ASSERT_TRUE(sim->started()) << sim->error();
  ASSERT_TRUE(sim->wait_for("listening on 127.0.0.1:")) << sim->output();
  const std::string out = sim->output();
  // Ten is the length of the address with its colon; the wait above ensures that find succeeds.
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
  // Exit code 0 is required, so the simulator must end by itself on SIGTERM.
  EXPECT_TRUE(sim->exited());
  EXPECT_EQ(sim->exit_code(), 0);
}

// tests/e2e/e2e_support.h: what the end-to-end tests share: the sample files
// pacsat-sim serves, the same files built here for comparison, and starting
// and stopping the simulator and pelorin.
#pragma once

#include <cstdint>
#include <string>

#include "sim/catalog.h"
#include "testkit/program_harness.h"

// The folder of sample files the simulator is given.
extern const std::string samples;

// Generous: the machines are shared and slow.
inline constexpr int long_wait_ms = 180000;

// The files as the simulator serves them, built the same way from the same
// folder, so that downloads can be compared byte for byte.
catalog served_files();

// A file id as pelorin names its files: lower-case hex, no leading zeros.
std::string hex(std::uint32_t v);

// Whether every file of `c` is in the working directory as <id>.dl of its
// full size.
bool all_downloaded(const catalog& c);

// Options that run pacsat-sim with its stdin on /dev/null.
program_options sim_options();

// Checks that `sim`, started with "--tcp 0 --kiss", is listening, and puts
// the loopback port it took in `port`.
void start_tcp_sim(program_run* sim, std::string* port);

// Quits pelorin with Q and checks that it ended cleanly.
void quit(program_run* pelorin);

// Stops the simulator with SIGTERM and checks that it ended cleanly.
void stop_sim(program_run* sim);

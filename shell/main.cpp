// shell/main.cpp: the program entry: command line, banner, plr.cfg, the
// working directory's lock, then the main loop.
#include <cstdio>
#include <cstring>
#include <iterator>
#include <vector>

#include "log/build_info.h"
#include "log/plr_log.h"
#include "platform/console.h"
#include "platform/fatal.h"
#include "platform/folder_lock.h"
#include "platform/options.h"
#include "platform/port.h"
#include "platform/signals.h"
#include "settings/flags.h"
#include "settings/settings.h"
#include "shell/config.h"
#include "shell/main_loop.h"

// The file whose lock says a station runs in this folder.
constexpr const char* lock_name = "plr.lock";

constexpr const char* usage_line =
    "Usage: pelorin [-q] [-debug] [--help] [--version] [configuration-file]\n";

static void print_help() {
  std::printf("%s", usage_line);
  std::printf(
      "A ground station for PACSAT satellites: works in the current folder,\n"
      "reads its settings from plr.cfg or the file named.\n"
      "  -q         start up, make one pass of the main loop, shut down\n"
      "  -debug     the upload client's debug mode\n"
      "  --help     this text\n"
      "  --version  the version and the commit it was built from\n");
}

namespace {
enum class command_action { run, help, version, usage_error };

struct command_line_locals {
  // A configuration file name too long to hold, told after the banner.
  const char* refused_name = nullptr;
};

// Long option codes, beyond every short option character.
enum long_code : int { opt_help = 256, opt_version, opt_debug };
}  // namespace
static constinit command_line_locals local{};

// A bare argument names the configuration file; a lone "-" names nothing.
static void take_file_name(const char* name) {
  if (std::strcmp(name, "-") == 0) return;
  if (std::strlen(name) >= sizeof settings.config_file_name) {
    // Cutting the name would read some other file; keep the previous one.
    local.refused_name = name;
    return;
  }
  std::strcpy(settings.config_file_name, name);
}

// Reads the options: -q (any "-q..." / "-Q...") makes one pass, -debug turns
// debug on, other one-dash words are ignored as they always were, and a bare
// argument names the configuration file (the last one wins). --help and
// --version are answered; an unknown long option is an error.
static command_action read_command_line(int argc, char** argv) {
  // The old command line's words are not getopt's letters: "-debug" would
  // read as d, e, b, u, g and "-xq" as a -q. Each one-dash word is passed on
  // as what it always meant: "-q" for any "-q..." / "-Q...", "--debug" for
  // exactly "-debug", and nothing for any other (ignored, as always).
  static char quit_short[] = "-q";
  static char debug_long[] = "--debug";
  std::vector<char*> args{argv[0]};
  bool names_only = false;  // after "--"
  for (int i = 1; i < argc; ++i) {
    char* a = argv[i];
    if (std::strcmp(a, "--") == 0) names_only = true;
    if (names_only || a[0] != '-' || a[1] == '-' || a[1] == '\0') {
      args.push_back(a);  // a name, a long option, "--" or a lone "-"
    } else if (a[1] == 'q' || a[1] == 'Q') {
      args.push_back(quit_short);
    } else if (std::strcmp(a, "-debug") == 0) {
      args.push_back(debug_long);
    }
  }
  const int count = static_cast<int>(args.size());
  args.push_back(nullptr);

  static constexpr option_spec long_options[] = {
      {"help", false, opt_help},
      {"version", false, opt_version},
      {"debug", false, opt_debug},
  };
  command_action action = command_action::run;
  options_start();
  for (;;) {
    const char* value = nullptr;
    const int c =
        options_next(count, args.data(), "q", long_options,
                     static_cast<int>(std::size(long_options)), &value);
    if (c == options_end) break;
    switch (c) {
      case 'q':
        quit_requested = 1;
        break;
      case opt_debug:
        settings.debug = 1;
        break;
      case opt_help:
        if (action == command_action::run) action = command_action::help;
        break;
      case opt_version:
        if (action == command_action::run) action = command_action::version;
        break;
      case options_bare:
        take_file_name(value);
        break;
      default:  // a long option unknown, ambiguous or given a value
        std::fprintf(stderr, "pelorin: unknown option %s\n", value);
        return command_action::usage_error;
    }
  }
  return action;
}

// Only one station works in a folder: a second one would write the same
// header files and selection list. The lock is the kernel's (flock), so it
// ends with the process that held it and a stale file never blocks.
static void lock_working_folder() {
  long holder = 0;
  const int r = folder_lock_take(lock_name, &holder);
  if (r == 0) return;
  if (r == 1) {
    if (holder > 0)
      std::printf("Error: this folder is in use by Pelorin process %ld (%s).\n",
                  holder, lock_name);
    else
      std::printf("Error: this folder is in use by another Pelorin (%s).\n",
                  lock_name);
    program_exit(1);
  }
  // No lock can be had (a read-only folder): the station runs unguarded.
  std::printf("Error: %s: %s; the folder is not locked.\n", lock_name,
              folder_lock_error());
}

int main(int argc, char** argv) {
  const command_action action = read_command_line(argc, argv);
  switch (action) {
    case command_action::help:
      print_help();
      return 0;
    case command_action::version:
      std::printf("pelorin %s %s, commit %s\n", pelorin_version, pelorin_date,
                  pelorin_commit);
      return 0;
    case command_action::usage_error:
      std::fprintf(stderr, "%s", usage_line);
      return 2;
    case command_action::run:
      break;
  }
  // The terminal goes into key mode first, so that every way out from here
  // on (including a missing configuration file) puts it back.
  console_buffer_output();
  signals_install();
  console_open();
  std::printf("*** Pelorin for IBM-PC/PC-9801 ***\n");
  std::printf("PLR ver%s%s\n", pelorin_version, pelorin_date);
  if (local.refused_name != nullptr)
    std::printf("NG config_file_name[%s]\n", local.refused_name);
  read_config();
  if (!mycall_valid()) {
    // Receiving and replaying need no callsign; sending does.
    std::printf("Error: no valid MYCALL in %s: nothing will be transmitted.\n",
                settings.config_file_name);
    settings.automode = 0;
  }
  lock_working_folder();
  port_report_use(log_write);
  main_loop();
  console_close();
  return 0;
}

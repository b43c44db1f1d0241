// shell/main.cpp: the program entry: banner, command line, plr.cfg, then the
// main loop.
#include <cstdio>
#include <cstring>

#include "platform/console.h"
#include "platform/signals.h"
#include "settings/settings.h"
#include "shell/config.h"
#include "shell/main_loop.h"

// Reads the options: -q (any "-q..." / "-Q...") makes one pass, -debug turns
// debug on, other "-..." are ignored, and a bare argument names the
// configuration file (the last one wins).
static void read_command_line(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    const char* a = argv[i];
    if (a[0] == '-') {
      if (a[1] == 'Q' || a[1] == 'q')
        quit_requested = 1;
      else if (std::strcmp(a, "-debug") == 0)
        settings.debug = 1;
      continue;
    }
    if (std::strlen(a) >= sizeof settings.config_file_name) {
      // Cutting the name would read some other file; keep the previous one.
      std::printf("NG config_file_name[%s]\n", a);
      continue;
    }
    std::strcpy(settings.config_file_name, a);
  }
}

int main(int argc, char** argv) {
  // The terminal goes into key mode first, so that every way out from here
  // on (including a missing configuration file) puts it back.
  console_buffer_output();
  signals_install();
  console_open();
  std::printf("*** Pelorin for IBM-PC/PC-9801 ***\n");
  std::printf("PLR ver%s%s\n", pelorin_version, pelorin_date);
  read_command_line(argc, argv);
  read_config();
  main_loop();
  console_close();
  return 0;
}

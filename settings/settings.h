// settings/settings.h: the program-wide settings record (plr.cfg and the
// command line) and the check of a station callsign. Every subsystem reads
// the record; the configuration reader (shell/config.h) fills it. The
// run-time flags of the main loop are settings/flags.h.
#pragma once

#include <cstdint>

#include "framelib/pblib.h"
#include "log/build_info.h"  // the version, for its many users

// Configuration values and display flags, named after the keywords. Filled
// with the defaults, then by the command line (`debug`), then read_config;
// afterwards changed only by the console toggles and the KISS link
// (`kissin_active`). Flags: 0 off, anything else on.
struct settings_record {
  char bdcstcall[10] = "";
  ax25_addr bdcstcall_addr{};  // all zero: no frame matches until set
  char bbscall[10] = "";
  char mycall[10] = "";
  ax25_addr mycall_addr{};
  std::int16_t txd = 300;
  std::int16_t persist = -1;
  std::int16_t slottime = -1;
  std::int16_t txtail = -1;
  std::int16_t fullduplex = -1;
  std::int16_t sethardware = -1;
  std::int16_t softdcd = -1;
  std::uint8_t kisstnc = 0;
  std::uint8_t tncid = 0;
  std::int16_t paclen = 128;
  std::int16_t maxframe = 2;
  std::uint8_t port = 0;  // COM1 = 0
  std::uint8_t debug = 0;
  std::uint8_t verbose = 0;
  std::uint8_t hex = 0;
  std::uint8_t headers = 0;
  std::uint8_t automode = 0;
  std::uint8_t xmitok = 1;
  std::uint8_t bpq = 0;
  std::uint8_t kisslog = 0;
  std::uint8_t zipupload = 0;  // upload files made here carry a .zip body
  // Waiting files go up without a key when the BBS is heard open.
  std::uint8_t autoupload = 0;
  std::uint8_t status = 0;  // status.json kept for scripts and pages
  char kissin[32] = "";
  std::uint8_t kissin_active = 0;
  char rules[32] = "rules.txt";  // the download rules file (broadcast/rules.h)
  // The folder the station page is written into; "" keeps it off.
  char webdir[128] = "";
  char config_file_name[128] = "plr.cfg";
  // Where the TNC is (see port_make) and its speed.
  char device[128] = "";
  std::int32_t baud = 9600;
};
extern constinit settings_record settings;

// True when `text` is a callsign a station can transmit under: one to six
// letters or digits, then optionally "-" and an SSID of 0 to 15 (upper case,
// as the configuration reader stores it).
[[nodiscard]] bool station_callsign_valid(const char* text);

// True when settings.mycall holds such a callsign. Without one the program
// sends nothing (no request, no automatic mode, no upload, no connection):
// a frame must never leave under an empty or broken source address.
[[nodiscard]] bool mycall_valid();

// Restores the defaults and the flags' start values (flags_test_reset) and
// closes the activity log (tests only).
void settings_test_reset();

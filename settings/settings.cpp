// settings/settings.cpp: see settings.h.
#include "settings/settings.h"

#include "log/plr_log.h"
#include "settings/flags.h"

// Holds the one settings record and checks callsigns in a single left-to-right scan; mycall_valid
// reads the record afresh at each call.
constinit settings_record settings{};

static bool is_letter_or_digit(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

bool station_callsign_valid(const char* text) {
  int places = 0;
  const char* p = text;
  for (; *p != '\0' && *p != '-'; ++p) {
    if (!is_letter_or_digit(*p) || ++places > 6) return false;
  }
  if (places == 0) return false;
  if (*p == '\0') return true;
  const char* ssid = p + 1;
  int digits = 0;
  int value = 0;
  for (const char* q = ssid; *q != '\0'; ++q) {
    // Two digits at most keep value under 100: "ABC-15" passes, "ABC-16" fails the range,
    // "ABC-015" fails at its third digit.
    if (*q < '0' || *q > '9' || ++digits > 2) return false;
    value = value * 10 + (*q - '0');
  }
  return digits > 0 && value <= 15;
}

bool mycall_valid() { return station_callsign_valid(settings.mycall); }

void settings_test_reset() {
  log_close();
  settings = settings_record{};
  flags_test_reset();
}

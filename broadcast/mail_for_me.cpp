// broadcast/mail_for_me.cpp: see mail_for_me.h.
#include "broadcast/mail_for_me.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>

#include "broadcast/pfh.h"
#include "console/render.h"
#include "log/plr_log.h"
#include "platform/console.h"
#include "settings/settings.h"

// The callsign without SSID and blanks, upper case.
static std::string base_call(const char* s, std::size_t n) {
  // The field may fill all n bytes with no NUL, so strnlen bounds the read.
  std::string t(s, strnlen(s, n));
  const std::size_t first = t.find_first_not_of(' ');
  if (first == std::string::npos) return "";
  t.erase(0, first);
  // Leading blanks must be gone by now, or this cut would leave an empty string. " n0call-3 "
  // becomes "n0call-3 ", then "n0call", then "N0CALL".
  const std::size_t end = t.find_first_of(" -");
  if (end != std::string::npos) t.erase(end);
  for (char& c : t)
    c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return t;
}

bool mail_is_for_me(const char* destination, std::size_t n) {
  const std::string me = base_call(settings.mycall, sizeof settings.mycall);
  // Without the empty test, an unset MYCALL would match a blank destination, since both reduce to
  // "".
  return !me.empty() && base_call(destination, n) == me;
}

// The log takes one line: control bytes would cut or forge records.
static std::string log_safe(const char* s, std::size_t n) {
  std::string t(s, strnlen(s, n));
  // Bytes from 0x80 up are left alone, so UTF-8 text reaches the log unchanged.
  for (char& c : t)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '.';
  return t;
}

void mail_announce(std::uint32_t file_id, const pfh_text& text) {
  if (!mail_is_for_me(text.destination, sizeof text.destination)) return;
  const auto id = static_cast<unsigned long>(file_id);
  const char* me = settings.mycall;
  const bool utf8 = console_utf8();
  const std::string from = render_field(text.source, sizeof text.source, utf8);
  const std::string title = render_field(text.title, sizeof text.title, utf8);
  if (title.empty())
    std::printf("Mail for %s: %lx from %s\n", me, id, from.c_str());
  else
    std::printf("Mail for %s: %lx from %s, %s\n", me, id, from.c_str(),
                title.c_str());
  // The log gets its own copies of the raw fields, since the console strings depend on what the
  // terminal can show.
  const std::string log_from = log_safe(text.source, sizeof text.source);
  const std::string log_title = log_safe(text.title, sizeof text.title);
  // The two texts are held to 250 characters each, which leaves room for the fixed words, the
  // callsign and the number.
  char record[600];
  if (log_title.empty())
    std::snprintf(record, sizeof record, "Mail for %s: %lx from %.250s", me, id,
                  log_from.c_str());
  else
    std::snprintf(record, sizeof record, "Mail for %s: %lx from %.250s, %.250s",
                  me, id, log_from.c_str(), log_title.c_str());
  log_write(record);
}

// broadcast/rules.h: download rules (the RULES file, rules.txt): marks set
// on newly heard headers by conditions on their fields.
//
// One rule a line: a mark (PRIORITY, AUTO, NEVER) and conditions, all of
// which must hold: TO=call, FROM=call (a callsign, either case, SSID
// ignored; TO=MYCALL is this station, TO=ALL the ALL destination), TYPE=n,
// SIZE<n, SIZE>n (bytes), TITLE~word, KEYWORDS~word (contained, any case),
// NEWER=n (uploaded less than n days ago). Blank lines and lines starting
// with '#' or ';' say nothing. Words are case-free; values keep what they
// say.
#pragma once

#include <cstdint>
#include <string>

struct pfh_info;
struct pfh_text;

struct download_rule {
  std::uint32_t mark = 0;  // mark_priority, mark_auto or mark_never
  std::string to;          // base callsign, "MYCALL" or "" (no condition)
  std::string from;
  int type = -1;                 // -1: any
  std::int64_t size_below = -1;  // -1: no bound
  std::int64_t size_above = -1;
  std::string title_word;  // upper case, "" none
  std::string keywords_word;
  std::int64_t newer_days = -1;  // -1: any age
};

// Parses one line. 1: a rule in `r`; 0: a blank or comment line; -1: a bad
// rule, `why` says what is wrong ("unknown mark FOO", "bad condition X").
[[nodiscard]] int rule_parse(const char* line, download_rule* r,
                             std::string* why);

// True when every condition of `r` holds for the header (`now`: calendar
// seconds, for NEWER).
[[nodiscard]] bool rule_matches(const download_rule& r, const pfh_info& info,
                                const pfh_text& text, std::int64_t now);

// Start: reads the file named by settings.rules from the working
// directory. Each bad line prints "Error: rules %s line %d: %s" and is
// left out; no file means no rules, silently. Replaces the rules held.
void rules_load();

// The number of rules held.
[[nodiscard]] int rules_count();

// A header new to the directory (bytes[0..length)): the first rule that
// matches sets its mark in the selection list, unless the file already
// has a mark (one the user set, or downloaded). Nothing when no rule
// matches or the header does not parse.
void rules_header_heard(const std::uint8_t* bytes, int length);

void rules_test_reset();

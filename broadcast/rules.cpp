// broadcast/rules.cpp: see rules.h.
#include "broadcast/rules.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "broadcast/mail_for_me.h"
#include "broadcast/pfh.h"
#include "broadcast/slist.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "settings/settings.h"

namespace {
// Rules stay in the order of the file's lines, which decides between them: rules_header_heard
// stops at the first match.
struct rules_state {
  std::vector<download_rule> rules;
};
rules_state local;
}  // namespace

// Changes only ASCII a to z, whatever the locale; other bytes pass through unchanged.
static char upper(char c) {
  return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

static std::string upper_text(const char* s, std::size_t n) {
  // A header field may fill all n bytes with no terminator, so the length is bounded by n.
  std::string t(s, strnlen(s, n));
  for (char& c : t) c = upper(c);
  return t;
}

// The callsign without blanks and SSID, upper case.
static std::string base_call(const char* s, std::size_t n) {
  // " n0call-11" becomes "N0CALL": leading blanks go first, then everything from the first blank
  // or hyphen. A blank field gives "".
  std::string t = upper_text(s, n);
  const std::size_t first = t.find_first_not_of(' ');
  if (first == std::string::npos) return "";
  t.erase(0, first);
  const std::size_t end = t.find_first_of(" -");
  if (end != std::string::npos) t.erase(end);
  return t;
}

// A decimal number of at most 12 digits, nothing after it.
static bool read_count(const std::string& s, std::int64_t* out) {
  // Twelve digits keep the value below 10^12, so neither the sum here nor the days times 86400 in
  // rule_matches can overflow 64 bits.
  if (s.empty() || s.size() > 12) return false;
  std::int64_t n = 0;
  for (const char c : s) {
    if (c < '0' || c > '9') return false;
    n = n * 10 + (c - '0');
  }
  *out = n;
  return true;
}

// Expects text already in upper case, as rule_parse supplies it. Nine characters fit a
// six-character callsign, a hyphen and a two-digit SSID.
static bool call_word(const std::string& s) {
  if (s.empty() || s.size() > 9) return false;
  for (const char c : s)
    if (!((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-'))
      return false;
  return true;
}

static bool take_condition(const std::string& word, download_rule* r) {
  // The first operator splits the word, so later ones belong to the value: TITLE~A=B looks for
  // "A=B". A key given twice keeps its last value.
  const std::size_t op = word.find_first_of("=<>~");
  if (op == std::string::npos || op == 0) return false;
  const std::string key = word.substr(0, op);
  const char how = word[op];
  const std::string value = word.substr(op + 1);
  if (value.empty()) return false;
  std::int64_t n = 0;
  if ((key == "TO" || key == "FROM") && how == '=') {
    if (!call_word(value)) return false;
    (key == "TO" ? r->to : r->from) =
        value == "MYCALL" ? value : base_call(value.c_str(), value.size());
    return true;
  }
  if (key == "TYPE" && how == '=') {
    if (!read_count(value, &n) || n > 255) return false;
    r->type = static_cast<int>(n);
    return true;
  }
  if (key == "SIZE" && (how == '<' || how == '>')) {
    // Zero is a real bound, since -1 marks an unset one. SIZE>1000 and SIZE<5000 fill separate
    // fields, so together they make a range that excludes both ends.
    if (!read_count(value, &n)) return false;
    (how == '<' ? r->size_below : r->size_above) = n;
    return true;
  }
  if ((key == "TITLE" || key == "KEYWORDS") && how == '~') {
    (key == "TITLE" ? r->title_word : r->keywords_word) = value;
    return true;
  }
  if (key == "NEWER" && how == '=') {
    if (!read_count(value, &n) || n == 0) return false;
    // A day counts as 86400 seconds in rule_matches: NEWER=2 holds at an age of 172799 seconds and
    // fails at 172800.
    r->newer_days = n;
    return true;
  }
  return false;
}

// The rule is reset first and filled as conditions are read, so after -1 it may be half filled;
// use it only when the result is 1.
int rule_parse(const char* line, download_rule* r, std::string* why) {
  *r = download_rule{};
  std::vector<std::string> words;
  for (const char* p = line; *p != '\0';) {
    while (*p == ' ' || *p == '\t' || *p == '\r' || *p == '\n') ++p;
    if (*p == '\0') break;
    const char* start = p;
    while (*p != '\0' && *p != ' ' && *p != '\t' && *p != '\r' && *p != '\n')
      ++p;
    // The whole word is put in upper case, values included, which the later comparisons rely on.
    // Blanks always split, so a TITLE or KEYWORDS value is a single word.
    words.push_back(upper_text(start, static_cast<std::size_t>(p - start)));
  }
  // A comment sign counts only at the start of the line's first word; further along, it is read as
  // a condition and makes the rule bad.
  if (words.empty() || words[0][0] == '#' || words[0][0] == ';') return 0;
  if (words[0] == "PRIORITY")
    r->mark = mark_priority;
  else if (words[0] == "AUTO")
    r->mark = mark_auto;
  else if (words[0] == "NEVER")
    r->mark = mark_never;
  else {
    *why = "unknown mark " + words[0];
    return -1;
  }
  // One bad condition rejects the whole line, as dropping just that condition would make the rule
  // match more files than written. A mark with no conditions is accepted and matches every header.
  for (std::size_t i = 1; i < words.size(); ++i) {
    if (!take_condition(words[i], r)) {
      *why = "bad condition " + words[i];
      return -1;
    }
  }
  return 1;
}

static bool call_holds(const std::string& want, const char* field,
                       std::size_t n) {
  if (want.empty()) return true;
  // The station's own call is not stored in the rule; the question is passed on at each match.
  if (want == "MYCALL") return mail_is_for_me(field, n);
  return base_call(field, n) == want;
}

static bool word_holds(const std::string& word, const char* field,
                       std::size_t n) {
  // An empty word means no condition. Otherwise the word may sit anywhere in the field, even
  // inside a longer word.
  return word.empty() || upper_text(field, n).find(word) != std::string::npos;
}

// Unset conditions are passed over, and the first one that fails decides.
bool rule_matches(const download_rule& r, const pfh_info& info,
                  const pfh_text& text, std::int64_t now) {
  if (!call_holds(r.to, text.destination, sizeof text.destination))
    return false;
  if (!call_holds(r.from, text.source, sizeof text.source)) return false;
  if (r.type >= 0 && info.file_type != r.type) return false;
  if (r.size_below >= 0 && !(info.file_size < r.size_below)) return false;
  if (r.size_above >= 0 && !(info.file_size > r.size_above)) return false;
  if (!word_holds(r.title_word, text.title, sizeof text.title)) return false;
  if (!word_holds(r.keywords_word, text.keywords, sizeof text.keywords))
    return false;
  // An upload time in the future (a satellite clock ahead) counts as new.
  if (r.newer_days >= 0 &&
      now - static_cast<std::int64_t>(info.upload_time) >= r.newer_days * 86400)
    return false;
  return true;
}

void rules_load() {
  // Cleared before the file is opened, so a file that has gone missing leaves no rules rather than
  // the old ones.
  local.rules.clear();
  // Opening a directory for reading can succeed on some systems, so one is ruled out first and
  // treated like a missing file.
  std::FILE* f = file_is_directory(settings.rules)
                     ? nullptr
                     : file_open(settings.rules, "r");
  if (f == nullptr) return;
  char buf[256];
  int line = 0;
  bool continued = false;  // the rest of a line too long for buf
  while (text_read_line(f, buf, sizeof buf)) {
    const std::size_t n = std::strlen(buf);
    const bool whole = n > 0 && buf[n - 1] == '\n';
    // The remaining pieces of an overlong line are dropped up to its line end; otherwise its tail
    // could be parsed as a rule of its own.
    if (continued) {
      continued = !whole;
      continue;
    }
    // Counted once per line of the file, blank, comment and overlong ones included, so the number
    // printed matches an editor's.
    ++line;
    // A last line without a line break is still parsed, provided it does not fill the buffer.
    if (!whole && n == sizeof buf - 1) {
      std::printf("Error: rules %s line %d: line too long\n", settings.rules,
                  line);
      continued = true;
      continue;
    }
    download_rule r;
    std::string why;
    const int got = rule_parse(buf, &r, &why);
    if (got < 0)
      std::printf("Error: rules %s line %d: %s\n", settings.rules, line,
                  why.c_str());
    else if (got > 0)
      local.rules.push_back(r);
  }
  file_close(f);
}

int rules_count() { return static_cast<int>(local.rules.size()); }

void rules_header_heard(const std::uint8_t* bytes, int length) {
  // With no rules held, the header is not even parsed.
  if (local.rules.empty()) return;
  pfh_info info{};
  // File number 0 must not reach the selection list: slist_read takes a zero id as the end of the
  // data and would lose the records after it.
  if (pfh_parse(&info, bytes, length) != 0 || info.file_number == 0) return;
  // A mark already there (the user's, or a finished download) stays.
  const int s = slist_find(info.file_number);
  // Being listed is not enough to stop here: a record with none of these four bits set can still
  // take a rule's mark.
  if (s >= 0) {
    slist_rec rec;
    slist_get(s, &rec);
    if ((rec.mark &
         (mark_downloaded | mark_auto | mark_never | mark_priority)) != 0)
      return;
  }
  pfh_text text{};
  pfh_get_text(&text, bytes, length);
  // Read once, so every rule judges the header's age against the same moment.
  const std::int64_t now = clock_now();
  for (const download_rule& r : local.rules) {
    if (!rule_matches(r, info, text, now)) continue;
    (void)slist_set_mark(info.file_number, r.mark);
    // Later rules are not tried, so a narrow exception has to stand above the broader rule it
    // limits.
    return;
  }
}

void rules_test_reset() { local.rules.clear(); }

// shell/status_file.cpp: see status_file.h.
#include "shell/status_file.h"

#include <cstdio>

#include "ax25/ax25lnk.h"
#include "broadcast/download.h"
#include "broadcast/holes.h"
#include "broadcast/pass_log.h"
#include "broadcast/plrdirf.h"
#include "browser/outbox.h"
#include "log/plr_log.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "tnc/last_heard.h"
#include "tnc/pbkiss.h"

namespace {
// Builds a JSON snapshot of the station from the link, TNC, pass, directory, download, outbox and
// error state, and decides when it goes to disk. status_poll does the timing: it remembers work as
// stale, limits its looks to one per look interval, and compares the full text and a shorter event
// key with those kept in `local`. A changed key is written at once, other changed text waits for
// the write interval. text_and_key makes both strings in one go, so that they describe the same
// moment. status_wait_hint_ms reads the same timers to tell the caller how long it may sleep.
struct status_state {
  bool stale = true;  // work since the last look
  // Far enough back that the first poll passes both interval tests even when the clock starts near
  // 0: 0 - (-1000000) is well over 5000.
  std::int64_t last_look_ms = -1000000;
  std::int64_t last_write_ms = -1000000;
  bool pending = false;  // a change waits for its 5 s
  // Set only after a successful commit, so later looks compare with what really reached the file.
  std::string written;   // the text last written
  std::string event_key;
};
}  // namespace

// Not constinit: it holds std::string texts.
static status_state local{};

static constexpr std::int64_t look_interval_ms = 1000;
static constexpr std::int64_t write_interval_ms = 5000;
static const char status_name[] = "status.json";

// The length of the valid UTF-8 sequence at `p` (at most `n` bytes), 0 when
// the bytes there are not one (overlong forms, surrogates and code points
// above U+10FFFF included).
static std::size_t utf8_sequence(const unsigned char* p, std::size_t n) {
  const unsigned char c = p[0];
  std::size_t len = 0;
  std::uint32_t cp = 0;
  // 0x80..0xC1 are left out: continuation bytes, and the two lead bytes that could only start an
  // overlong form.
  if (c >= 0xC2 && c <= 0xDF) {
    len = 2;
    cp = c & 0x1Fu;
  } else if (c >= 0xE0 && c <= 0xEF) {
    len = 3;
    cp = c & 0x0Fu;
  } else if (c >= 0xF0 && c <= 0xF4) {
    len = 4;
    cp = c & 0x07u;
  } else {
    return 0;
  }
  // A sequence cut off by the end of the input counts as invalid.
  if (n < len) return 0;
  for (std::size_t i = 1; i < len; ++i) {
    if ((p[i] & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (p[i] & 0x3Fu);
  }
  // The lead byte alone does not exclude these: E0 80 80 decodes to 0, and ED A0 80 to the
  // surrogate D800.
  if (len == 3 && (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF))) return 0;
  // F0 80 80 80 decodes to 0 (overlong), F4 90 80 80 to 0x110000, just past the last code point.
  if (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)) return 0;
  return len;
}

std::string json_escape(const char* bytes, std::size_t n) {
  static const char hex[] = "0123456789abcdef";
  const auto* p = reinterpret_cast<const unsigned char*>(bytes);
  std::string out;
  out.reserve(n);
  for (std::size_t i = 0; i < n;) {
    const unsigned char c = p[i];
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
      ++i;
    } else if (c < 0x20 || c == 0x7F) {
      out += "\\u00";
      out += hex[c >> 4];
      out += hex[c & 0x0F];
      ++i;
    } else if (c < 0x80) {
      out += static_cast<char>(c);
      ++i;
    } else if (const std::size_t len = utf8_sequence(p + i, n - i); len > 0) {
      out.append(bytes + i, len);
      i += len;
    } else {
      out += "\\ufffd";
      ++i;
    }
  }
  return out;
}

std::string json_escape(const std::string& s) {
  return json_escape(s.data(), s.size());
}

static std::string quoted(const std::string& s) {
  return "\"" + json_escape(s) + "\"";
}

// The upload files and their states, from their names.
static std::string outbox_json() {
  std::string out = "[";
  bool first = true;
  for (const outbox_file& f : outbox_files()) {
    out += first ? "" : ", ";
    first = false;
    out += "{\"name\": " + quoted(f.name) + ", \"state\": \"" + f.state + "\"}";
  }
  return out + "]";
}

// Everything but the time of the last frame and the percentages: a change
// here is an event, written at once.
static std::string event_fields(const std::string& outbox, int downloads,
                                const char* program_state) {
  std::string key = program_state;
  key += kiss_port_up() ? " up " : " down ";
  // The spaces keep neighbouring numbers apart; without them 1 and 12 would read the same as 11
  // and 2.
  key += std::to_string(ax25_link.state) + ' ';
  key += pass_log_in_progress() ? "pass " : "- ";
  key += std::to_string(dir_count()) + ' ';
  key += std::to_string(dir_holes.holes_count) + ' ';
  key += std::to_string(downloads) + ' ' + outbox;
  // The texts themselves go into the key, so a new error counts as an event even when the number
  // of errors stays the same.
  for (int i = 0; log_recent_error(i) != nullptr; ++i)
    key += log_recent_error(i);
  return key;
}

static std::string text_and_key(const char* program_state, std::string* key) {
  std::string t = "{\n";
  t += "  \"program\": " + quoted(program_state) + ",\n";
  t += "  \"time\": " + std::to_string(clock_now()) + ",\n";
  t += std::string("  \"tnc\": ") + (kiss_port_up() ? "\"up\"" : "\"down\"") +
       ",\n";
  // Reported one higher than stored: state 0 appears as 1.
  t += "  \"link\": {\"state\": " + std::to_string(ax25_link.state + 1) +
       ", \"connected\": " + (ax25_link.state == ax25_s5 ? "true" : "false") +
       "},\n";
  if (const last_heard_info heard = last_heard(); heard.heard)
    t += "  \"last_frame\": {\"time\": " + std::to_string(heard.time) +
         ", \"from\": " + quoted(heard.from) + "},\n";
  else
    t += "  \"last_frame\": null,\n";
  t += std::string("  \"pass_in_progress\": ") +
       (pass_log_in_progress() ? "true" : "false") + ",\n";
  t += "  \"directory\": {\"entries\": " + std::to_string(dir_count()) +
       ", \"holes\": " + std::to_string(dir_holes.holes_count) + "},\n";
  t += "  \"downloads\": [";
  int downloads = 0;
  // The cast needs each node pointer of the list to be the address of its download_record.
  for (void* p = download_list.head; p != nullptr; p = queue_next(p)) {
    const auto* r = static_cast<const download_record*>(p);
    char id[16];
    std::snprintf(id, sizeof id, "%lx", static_cast<unsigned long>(r->file_id));
    t += downloads == 0 ? "" : ", ";
    t += "{\"file\": \"" + std::string(id) +
         "\", \"percent\": " + std::to_string(r->percent) + "}";
    ++downloads;
  }
  t += "],\n";
  // Fetched once and used for both the text and the key, so the two cannot disagree about the
  // outbox.
  const std::string outbox = outbox_json();
  t += "  \"outbox\": " + outbox + ",\n";
  t += "  \"errors\": [";
  for (int i = 0; log_recent_error(i) != nullptr; ++i)
    t += (i == 0 ? "" : ", ") + quoted(log_recent_error(i));
  t += "]\n}\n";
  if (key != nullptr) *key = event_fields(outbox, downloads, program_state);
  return t;
}

std::string status_text(const char* program_state) {
  return text_and_key(program_state, nullptr);
}

static void write_text(const std::string& text) {
  durable_file d;
  // On this return `pending` and the write time stay as they were, so a waiting write is still due
  // at the next poll.
  if (!durable_begin(&d, status_name)) return;
  std::fwrite(text.data(), 1, text.size(), d.stream);
  // Renamed whole over the old one, so a reader never sees half a file;
  // the folder is not synced each time (a power cut may lose the latest).
  if (durable_commit_unsynced(&d)) local.written = text;
  local.last_write_ms = clock_monotonic_ms();
  local.pending = false;
}

// Writes without comparing or checking any interval, then records the key, so the next look does
// not take the same state for a new event.
void status_write_now(const char* program_state) {
  std::string key;
  write_text(text_and_key(program_state, &key));
  local.event_key = key;
}

void status_poll(bool worked) {
  // Stays set until a look happens, so work done inside the look interval is not forgotten.
  if (worked) local.stale = true;
  const std::int64_t now = clock_monotonic_ms();
  // Comes before the look test and ignores `stale`: a change already seen must get out even if no
  // more work follows.
  if (local.pending && now - local.last_write_ms >= write_interval_ms) {
    status_write_now("running");
    return;
  }
  if (!local.stale || now - local.last_look_ms < look_interval_ms) return;
  local.stale = false;
  local.last_look_ms = now;
  std::string key;
  const std::string text = text_and_key("running", &key);
  if (key != local.event_key ||
      now - local.last_write_ms >= write_interval_ms) {
    // The text contains the time, so it differs once the clock value has moved on, even if nothing
    // else has.
    if (text != local.written || key != local.event_key) write_text(text);
    local.event_key = key;
  } else if (text != local.written) {
    // Example: after a write at 10000 a look at 11000 finds only a new percentage and stops here;
    // the first poll from 15000 on writes a freshly built text.
    local.pending = true;
  }
}

long status_wait_hint_ms() {
  const std::int64_t now = clock_monotonic_ms();
  long hint = -1;
  if (local.stale) {
    // A look made 300 ms ago gives 700; one that is overdue gives 0.
    const std::int64_t left = local.last_look_ms + look_interval_ms - now;
    hint = left <= 0 ? 0 : static_cast<long>(left);
  }
  if (local.pending) {
    const std::int64_t left = local.last_write_ms + write_interval_ms - now;
    const long l = left <= 0 ? 0 : static_cast<long>(left);
    // The earlier of the two deadlines wins; a negative hint means that none has been set yet.
    if (hint < 0 || l < hint) hint = l;
  }
  return hint;
}

void status_test_reset() { local = status_state{}; }

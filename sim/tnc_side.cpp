// sim/tnc_side.cpp: text-mode TNC and KISS decoder.
#include "sim/tnc_side.h"

#include <cctype>
#include <cstdio>

#include "sim/bcast_build.h"

namespace {
// A command line longer than this is cut (a TNC has a small line buffer).
constexpr std::size_t max_line = 255;
}  // namespace

// In text mode host_in_kiss starts false, and frame_done sets it once the first complete KISS
// frame arrives.
tnc_side tnc_make(tnc_mode mode) {
  tnc_side t;
  t.mode = mode;
  t.host_in_kiss = mode == tnc_mode::kiss;
  return t;
}

std::string tnc_param_name(int command) {
  static const char* const names[] = {"DATA",       "TXDELAY", "PERSIST",
                                      "SLOTTIME",   "TXTAIL",  "FULLDUPLEX",
                                      "SETHARDWARE"};
  // The bounds test protects the table lookup: command 1 gives "TXDELAY", while 7 to 15, which a
  // command byte's low four bits can also hold, give names such as "PARAM15".
  if (command >= 0 && command <= 6) return names[command];
  char buf[16];
  std::snprintf(buf, sizeof buf, "PARAM%d", command);
  return buf;
}

static void append_text(tnc_output* out, const char* text) {
  for (const char* p = text; *p != '\0'; ++p) {
    out->echo.push_back(static_cast<std::uint8_t>(*p));
  }
}

// The bytes in last stay as they are: with seen at 0 the FF C0 FF test ignores them until two new
// raw bytes have come in.
static void reset_decoder(tnc_side* t) {
  t->frame.clear();
  t->in_frame = false;
  t->escaped = false;
  t->seen = 0;
}

static void leave_kiss(tnc_side* t, tnc_output* out) {
  reset_decoder(t);
  t->mode = tnc_mode::text;
  // Clearing this means that RESTART alone cannot enter KISS mode again; the host must send KISS
  // ON first.
  t->kiss_on = false;
  t->host_in_kiss = false;
  t->line.clear();
  out->log.push_back("tnc: leave KISS mode");
}

static std::string trimmed_upper(const std::string& s) {
  std::size_t a = 0;
  std::size_t b = s.size();
  while (a < b && std::isspace(static_cast<unsigned char>(s[a]))) ++a;
  while (b > a && std::isspace(static_cast<unsigned char>(s[b - 1]))) --b;
  std::string r;
  for (std::size_t i = a; i < b; ++i) {
    r.push_back(
        static_cast<char>(std::toupper(static_cast<unsigned char>(s[i]))));
  }
  return r;
}

static void text_command(tnc_side* t, tnc_output* out) {
  const std::string cmd = trimmed_upper(t->line);
  t->line.clear();
  if (cmd.empty()) {
    append_text(out, "\ncmd:");
    return;
  }
  out->log.push_back("tnc: text command \"" + cmd + "\"");
  if (cmd == "KISS ON") {
    t->kiss_on = true;
  } else if (cmd == "KISS OFF") {
    t->kiss_on = false;
  } else if (cmd == "RESTART" && t->kiss_on) {
    append_text(out, "\n");
    t->mode = tnc_mode::kiss;
    reset_decoder(t);
    out->log.push_back("tnc: enter KISS mode");
    // Returns before the prompt is added, since the host now expects KISS and not text.
    return;
  }
  append_text(out, "\ncmd:");
}

static void text_byte(tnc_side* t, std::uint8_t b, tnc_output* out) {
  // Echoed before the command runs, so the CR precedes the reply. Bytes past max_line and line
  // feeds are echoed too, but not stored.
  out->echo.push_back(b);
  if (b == '\r') {
    text_command(t, out);
  } else if (b != '\n' && t->line.size() < max_line) {
    t->line.push_back(static_cast<char>(b));
  }
}

// Needs a non-empty frame, which tnc_feed checks. A command byte of 0x21 splits into port 2 and
// command 1, TXDELAY.
static void frame_done(tnc_side* t, tnc_output* out) {
  t->host_in_kiss = true;
  const int command = t->frame[0] & 0x0F;
  const int port = t->frame[0] >> 4;
  if (command == 0) {
    out->frames.push_back(t->frame);
    return;
  }
  char line[96];
  if (t->frame.size() >= 2) {
    std::snprintf(line, sizeof line,
                  "tnc: KISS parameter frame port=%d cmd=%d %s value=%d", port,
                  command, tnc_param_name(command).c_str(), t->frame[1]);
  } else {
    std::snprintf(line, sizeof line,
                  "tnc: KISS parameter frame port=%d cmd=%d %s (no value)",
                  port, command, tnc_param_name(command).c_str());
  }
  out->log.push_back(line);
}

void tnc_feed(tnc_side* t, const std::uint8_t* bytes, std::size_t count,
              tnc_output* out) {
  for (std::size_t i = 0; i < count; ++i) {
    const std::uint8_t b = bytes[i];
    if (t->mode == tnc_mode::text) {
      const bool drop = t->drop_ff && b == 0xFF;
      // Cleared by whichever byte comes first in text mode, so a later FF is handled as ordinary
      // input.
      t->drop_ff = false;
      if (!drop) text_byte(t, b, out);
      continue;
    }
    // The ground station's way out: FF C0 FF, seen on the raw bytes so that
    // it works whatever state the decoder is in.
    if (b == 0xFF && t->seen >= 2 && t->last[0] == 0xFF &&
        t->last[1] == KISS_FEND) {
      leave_kiss(t, out);
      continue;
    }
    // Shifted only after the test above, so that last holds the two bytes before b. From a fresh
    // decoder, FF is skipped, C0 opens a frame, and the next FF finds FF C0 in last and leaves
    // KISS mode.
    t->last[0] = t->last[1];
    t->last[1] = b;
    if (t->seen < 2) ++t->seen;

    if (b == KISS_FEND) {
      // An empty frame is no frame, so repeated FENDs merely keep one open.
      if (t->in_frame && !t->frame.empty()) {
        if (t->frame.size() == 1 && t->frame[0] == 0xFF) {
          // The standard return frame C0 FF C0, or the first FF C0 of
          // FF C0 FF: either way the host wants the text mode back; a
          // following FF is the end of that sequence, not a text byte.
          leave_kiss(t, out);
          t->drop_ff = true;
          continue;
        }
        frame_done(t, out);
      }
      // The FEND that closes one frame also opens the next, so two frames may share a single
      // delimiter.
      t->frame.clear();
      t->in_frame = true;
      t->escaped = false;
      continue;
    }
    // After a dropped frame this skips the rest of its bytes until the next FEND.
    if (!t->in_frame) continue;
    std::uint8_t value = b;
    if (t->escaped) {
      t->escaped = false;
      if (b == KISS_TFEND) {
        value = KISS_FEND;
      } else if (b == KISS_TFESC) {
        value = KISS_FESC;
      } else {
        out->log.push_back("tnc: bad KISS escape, frame dropped");
        t->frame.clear();
        t->in_frame = false;
        continue;
      }
    } else if (b == KISS_FESC) {
      // Kept in t, so an escape pair may be split between two calls.
      t->escaped = true;
      continue;
    }
    // Counts decoded bytes, command byte included: a frame of 4096 is kept, and the 4097th byte
    // drops it.
    if (t->frame.size() >= tnc_max_frame) {
      out->log.push_back("tnc: oversize KISS frame dropped");
      t->frame.clear();
      t->in_frame = false;
      continue;
    }
    t->frame.push_back(value);
  }
}

// browser/msg_read.cpp: see msg_read.h.
#include "browser/msg_read.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "broadcast/file_rx.h"
#include "broadcast/holes.h"
#include "browser/dl_view.h"
#include "browser/file_number.h"
#include "browser/text_encoding.h"
#include "console/line_input.h"
#include "console/render.h"
#include "platform/console.h"
#include "platform/files.h"
#include "platform/spawn.h"
#include "settings/flags.h"
#include "settings/settings.h"

namespace {
// command_step values of a reading.
enum class read_step : std::uint8_t { start = 0, converting, showing, paused };

struct msg_read_locals {
  std::uint32_t read_file_id = 0;
  std::string text;  // what is shown: CRs dropped, in the console's set
  std::size_t text_pos = 0;
  std::int16_t read_page_lines = 0;  // screen rows since the last prompt
  bool non_stop = false;             // N: no more prompts
  bool row_open = false;  // the last row shown did not end in a line feed
  std::vector<std::size_t> page_starts;  // where each page shown began
  spawn_handle roco{};
};
}  // namespace
static msg_read_locals local{};  // holds a std::string: not constinit

constexpr const char* roco_output = "roco.txt";
constexpr const char* roco_input = "roco.in";
constexpr const char* read_separators = "Rr, \r\n\t";
constexpr const char* page_prompt =
    "Q/quit,N/non-stop,<CR>/next,S/skip,B/back\n";
constexpr int tab_stop = 8;
// Rows of the screen kept for the prompt and what stood above the page:
// 21 rows of text on a 24-row screen.
constexpr int rows_kept = 3;

static void close_source() {
  local.text.clear();
  local.text.shrink_to_fit();
  local.text_pos = 0;
  local.page_starts.clear();
  local.non_stop = false;
  local.row_open = false;
}

// The number of R or RO, and which of the two the line is.
static std::uint32_t read_command_number(const char* line, bool* romaji) {
  char copy[line_input_capacity];
  std::snprintf(copy, sizeof copy, "%s", line);
  char* save = nullptr;
  char* piece = strtok_r(copy, read_separators, &save);
  *romaji = false;
  if (piece == nullptr) return 0;
  if (piece[0] == 'O' || piece[0] == 'o') {
    *romaji = true;
    if (piece[1] != '\0') return read_file_number(piece + 1);
    return read_file_number(strtok_r(nullptr, read_separators, &save));
  }
  return read_file_number(piece);
}

static bool write_text_file(const char* name, const std::string& text) {
  std::FILE* f = file_open(name, "wb");
  if (f == nullptr) return false;
  const bool written =
      std::fwrite(text.data(), 1, text.size(), f) == text.size();
  return file_close(f) && written;
}

// A message file read whole, as text mode reads it: a ctrl-Z ends it.
// false (with the error line) when it cannot be read or is too long.
static bool load_text_file(const char* path) {
  const std::int64_t size = file_size(path);
  if (size > static_cast<std::int64_t>(dl_view_limit)) {
    std::printf("Error: %s too large to show\n", path);
    return false;
  }
  std::FILE* f = size < 0 ? nullptr : file_open(path, "rb");
  if (f == nullptr) {
    std::printf("Error: read error[%s]\n", path);
    return false;
  }
  local.text.resize(static_cast<std::size_t>(size));
  local.text.resize(std::fread(local.text.data(), 1, local.text.size(), f));
  file_close(f);
  const std::size_t eof = local.text.find('\x1a');
  if (eof != std::string::npos) local.text.resize(eof);
  return true;
}

// The .dl file as the text; false (with an error line) when it cannot be.
// `body_at` is where its body's own bytes begin.
static bool load_dl(const char* path, std::size_t* body_at) {
  int code = 0;
  const int r = dl_view_text(path, &local.text, &code, body_at);
  switch (r) {
    case dl_view_ok:
      return true;
    case dl_view_unreadable:
      std::printf("Error: read error[%s]\n", path);
      return false;
    case dl_view_too_large:
      std::printf("Error: %s too large to show\n", path);
      return false;
    case dl_view_bad_header:
      std::printf("Error: %s PFH error[%d]\n", path, code);
      return false;
  }
  return false;
}

// The loaded text made ready to show: its body in the console's character
// set (Japanese mail comes in Shift-JIS, EUC-JP or JIS), CRs dropped.
static void prepare_text(std::size_t body_at) {
  (void)text_to_console_set(&local.text, body_at, console_codeset());
  std::erase(local.text, '\r');
  local.text_pos = 0;
  local.read_page_lines = 0;
  local.non_stop = false;
  local.row_open = false;
  local.page_starts.assign(1, 0);
}

// Bytes of file `id` received so far, as reception knows them now: what lies
// outside the holes, up to the file's length when known.
static void report_partial(std::uint32_t id) {
  holes_record* r = holes_new();
  if (r == nullptr) return;
  std::uint32_t file_length = 0;
  if (file_rx_holes(id, r, &file_length) < 0) {
    holes_free(r);
    return;
  }
  std::uint64_t received = 0;
  std::uint64_t at = 0;
  for (const void* p = r->holes.head; p != nullptr; p = queue_next(p)) {
    const hole* h = static_cast<const hole*>(p);
    if (h->first > at) received += h->first - at;
    at = static_cast<std::uint64_t>(h->last) + 1;
  }
  holes_free(r);
  const std::uint64_t length = file_length;
  if (length > at) received += length - at;
  if (length == 0) {
    // Without its header the file's length is not known yet.
    std::printf(
        "Error: message %lx not complete: %llu bytes received, length not "
        "known yet\n",
        static_cast<unsigned long>(id),
        static_cast<unsigned long long>(received));
  } else {
    if (received > length) received = length;
    std::printf(
        "Error: message %lx not complete: %llu of %llu bytes received "
        "(%d%%)\n",
        static_cast<unsigned long>(id),
        static_cast<unsigned long long>(received),
        static_cast<unsigned long long>(length),
        static_cast<int>(received * 100 / length));
  }
}

// read_step::start: finds the file, starts the converter for RO (next:
// converting) or loads the text (next: showing). false when the reading
// ends here.
static bool start_reading(const char* line, read_step* next) {
  bool romaji = false;
  local.read_file_id = read_command_number(line, &romaji);
  const auto id = static_cast<unsigned long>(local.read_file_id);
  char name[24];
  std::snprintf(name, sizeof name, "%lx.msg", id);
  // Message files written by DOS software have upper-case names.
  std::string path;
  if (!file_find_ignoring_case("msgs", name, &path))
    (void)file_find_ignoring_case("mymsgs", name, &path);
  char dl[32];
  std::snprintf(dl, sizeof dl, "%lx.dl", id);
  const bool found = file_exists(path.c_str());
  const bool use_dl = !found && file_exists(dl);
  std::size_t body_at = 0;
  if (use_dl && !load_dl(dl, &body_at)) return false;
  // RO runs the converter on a missing path all the same: roco says what
  // is wrong in roco.txt.
  if (!found && !use_dl && !romaji) {
    std::printf("Error: read error[%s]\n", path.c_str());
    char act[32];
    std::snprintf(act, sizeof act, "%lx.act", id);
    if (file_exists(act)) report_partial(local.read_file_id);
    return false;
  }

  if (romaji) {
    const char* input = path.c_str();
    if (use_dl) {
      if (!write_text_file(roco_input, local.text)) {
        std::printf("Error: %s write error\n", roco_input);
        close_source();
        return false;
      }
      close_source();
      input = roco_input;
    }
    std::printf("Please wait...[roco %s > roco.txt]\n", input);
    // What roco prints itself must come after this line.
    console_flush();
    const int r = spawn_to_file("roco", input, roco_output, &local.roco);
    if (r == -1) {
      std::printf("Error: roco.txt can't open\n");
      return false;
    }
    if (r != 0) {
      std::printf("Error: roco can't start[roco %s > roco.txt]\n", input);
      return false;
    }
    *next = read_step::converting;
    return true;
  }
  if (!use_dl && !load_text_file(path.c_str())) return false;
  prepare_text(body_at);
  *next = read_step::showing;
  return true;
}

// One screen row of the text from text_pos: up to a line feed (taken with
// it) or as much as fills `columns`. Each byte as the satellite renderer
// shows it; a tab runs to the next stop within the row.
static std::string next_row(int columns, bool* ended_line) {
  const render_options o{console_utf8(), true};
  std::string row;
  int used = 0;
  *ended_line = false;
  const auto* b = reinterpret_cast<const std::uint8_t*>(local.text.data());
  const std::size_t n = local.text.size();
  while (local.text_pos < n) {
    const std::uint8_t c = b[local.text_pos];
    if (c == '\n') {
      row += '\n';
      ++local.text_pos;
      *ended_line = true;
      break;
    }
    if (c == '\t') {
      // A terminal's tab stops at the last column at most and never wraps
      // (on a full row it does nothing): it stays in the row.
      row += '\t';
      if (used < columns)
        used = std::max(
            used, std::min(columns - 1, (used / tab_stop + 1) * tab_stop));
      ++local.text_pos;
      continue;
    }
    const rendered_char r =
        render_char(b + local.text_pos, n - local.text_pos, o);
    // A character that does not fit goes to the next row; one wider than
    // the whole row is shown all the same.
    if (used + r.columns > columns && used > 0) break;
    row.append(r.text, r.length);
    used += r.columns;
    local.text_pos += r.taken;
  }
  return row;
}

// read_step::showing: shows one row, or the end line; at a full page asks
// for a key (next: paused). true when the reading has ended.
static bool show_line(read_step* next) {
  if (abort_key_pressed()) return true;
  pass_work_done = 1;
  if (local.text_pos >= local.text.size()) {
    // The end line starts on a line of its own.
    if (local.row_open) std::fputs("\n", stdout);
    std::printf("--- end of message %lx ---\n",
                static_cast<unsigned long>(local.read_file_id));
    return true;
  }
  const console_size_cells screen = console_size();
  bool ended_line = false;
  const std::string row = next_row(std::max(1, screen.columns), &ended_line);
  std::fwrite(row.data(), 1, row.size(), stdout);
  local.row_open = !ended_line;
  // A last line without a line feed is not counted: the end line follows.
  if (!ended_line && local.text_pos >= local.text.size()) return false;
  if (local.non_stop) return false;
  if (++local.read_page_lines >= std::max(1, screen.rows - rows_kept)) {
    local.read_page_lines = 0;
    if (local.row_open) std::fputs("\n", stdout);
    local.row_open = false;
    std::printf("%s", page_prompt);
    *next = read_step::paused;
  }
  return false;
}

// read_step::paused: takes one key at the page prompt. true when the
// reading has ended.
static bool page_key(read_step* next) {
  if (!console_key_waiting()) return false;
  const int key = console_read_key();
  pass_work_done = 1;
  switch (key) {
    case 0x0D:  // the next page
      local.page_starts.push_back(local.text_pos);
      *next = read_step::showing;
      return false;
    case 'N':
    case 'n':  // the rest without prompts
      local.non_stop = true;
      *next = read_step::showing;
      return false;
    case 'S':
    case 's':  // the rest skipped: straight to the end line
      local.text_pos = local.text.size();
      *next = read_step::showing;
      return false;
    case 'B':
    case 'b': {  // the page before the one just shown (the first again)
      const std::size_t k =
          local.page_starts.size() > 1 ? local.page_starts.size() - 2 : 0;
      local.page_starts.resize(k + 1);
      local.text_pos = local.page_starts[k];
      *next = read_step::showing;
      return false;
    }
    case 0x1B:
    case 'a':
    case 'A':
    case 'Q':
    case 'q':
      return true;
    default:
      return false;  // read and ignored
  }
}

int read_message(const char* line, std::uint8_t* step) {
  auto current = static_cast<read_step>(*step);
  read_step next = current;
  bool done = false;
  switch (current) {
    case read_step::start:
      pass_work_done = 1;
      done = !start_reading(line, &next);
      break;
    case read_step::converting: {
      if (abort_key_pressed()) {
        spawn_stop(&local.roco);
        done = true;
        break;
      }
      int status = 0;
      if (spawn_poll(&local.roco, &status) != 0) break;  // still converting
      pass_work_done = 1;
      // The converter's exit status says nothing we act on: whatever it
      // left in roco.txt is shown.
      done = !load_text_file(roco_output);
      if (!done) prepare_text(0);
      next = read_step::showing;
      break;
    }
    case read_step::showing:
      done = show_line(&next);
      break;
    case read_step::paused:
      done = page_key(&next);
      break;
  }
  if (done) {
    close_source();
    *step = 0;
    return 1;
  }
  *step = static_cast<std::uint8_t>(next);
  return 0;
}

void msg_read_test_reset() {
  close_source();
  spawn_stop(&local.roco);
  local = msg_read_locals{};
}

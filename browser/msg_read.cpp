// browser/msg_read.cpp: see msg_read.h.
#include "browser/msg_read.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "browser/dl_view.h"
#include "browser/file_number.h"
#include "browser/line_input.h"
#include "platform/console.h"
#include "platform/files.h"
#include "platform/spawn.h"
#include "settings/settings.h"

namespace {
// command_step values of a reading.
enum class read_step : std::uint8_t { start = 0, converting, showing, paused };

struct msg_read_locals {
  std::uint32_t read_file_id = 0;
  std::FILE* read_stream = nullptr;  // the file shown, or none
  std::string text;                  // or the prepared text of a .dl file
  std::size_t text_pos = 0;
  bool from_text = false;
  bool at_end = false;  // the source has given its last byte
  std::int16_t read_page_lines = 0;
  spawn_handle roco{};
};
}  // namespace
static msg_read_locals local{};  // holds a std::string: not constinit

constexpr int piece_chars = 127;
constexpr int lines_per_page = 21;
constexpr const char* roco_output = "roco.txt";
constexpr const char* roco_input = "roco.in";
constexpr const char* read_separators = "Rr, \r\n\t";

static void close_source() {
  if (local.read_stream != nullptr) file_close(local.read_stream);
  local.read_stream = nullptr;
  local.text.clear();
  local.text.shrink_to_fit();
  local.text_pos = 0;
  local.from_text = false;
  local.at_end = false;
}

// One byte of the text as text mode reads it: -1 at its end, which a
// ctrl-Z also is.
static int source_get() {
  if (local.at_end) return -1;
  int c = -1;
  if (local.from_text) {
    if (local.text_pos < local.text.size())
      c = static_cast<unsigned char>(local.text[local.text_pos++]);
  } else {
    c = std::fgetc(local.read_stream);
    if (c == EOF) c = -1;
  }
  if (c < 0 || c == 0x1A) {
    local.at_end = true;
    return -1;
  }
  return c;
}

// The next line or piece of one, CRs dropped: its length (0 at the end of
// the text), and whether the end came before a line feed or a full piece.
static int next_piece(char* buf, bool* met_end) {
  int n = 0;
  *met_end = false;
  while (n < piece_chars) {
    const int c = source_get();
    if (c < 0) {
      *met_end = true;
      break;
    }
    if (c == '\r') continue;
    buf[n++] = static_cast<char>(c);
    if (c == '\n') break;
  }
  return n;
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

// Opens `path` as the source shown; false (with the error line) when it
// cannot be opened.
static bool open_file_source(const char* path) {
  local.read_stream = file_open(path, "rb");
  if (local.read_stream == nullptr) {
    std::printf("Error: read error[%s]\n", path);
    return false;
  }
  return true;
}

// The .dl file as the source; false (with an error line) when it cannot be.
static bool prepare_dl(const char* path) {
  int code = 0;
  const int r = dl_view_text(path, &local.text, &code);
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

// Steps 1 to 4: find the file, convert it for RO, open it.
static bool start_reading(const char* line, read_step* next) {
  bool romaji = false;
  local.read_file_id = read_command_number(line, &romaji);
  const auto id = static_cast<unsigned long>(local.read_file_id);
  char path[32];
  std::snprintf(path, sizeof path, "msgs/%lx.msg", id);
  if (!file_exists(path))
    std::snprintf(path, sizeof path, "mymsgs/%lx.msg", id);
  char dl[32];
  std::snprintf(dl, sizeof dl, "%lx.dl", id);
  const bool use_dl = !file_exists(path) && file_exists(dl);
  if (use_dl && !prepare_dl(dl)) return false;

  if (romaji) {
    const char* input = path;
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
  if (use_dl) {
    local.from_text = true;
  } else if (!open_file_source(path)) {
    return false;
  }
  local.read_page_lines = 0;
  *next = read_step::showing;
  return true;
}

// Step 5: one line. true when the reading has ended.
static bool show_line(read_step* next) {
  if (abort_key_pressed()) return true;
  pass_work_done = 1;
  char buf[piece_chars + 1];
  bool met_end = false;
  const int n = next_piece(buf, &met_end);
  if (n == 0) {
    std::printf("--- end of message %lx ---\n",
                static_cast<unsigned long>(local.read_file_id));
    return true;
  }
  std::fwrite(buf, 1, static_cast<std::size_t>(n), stdout);
  if (met_end) return false;
  if (++local.read_page_lines >= lines_per_page) {
    local.read_page_lines = 0;
    std::printf("Q/quit,N/non-stop,<CR>/next,S/skip,B/back\n");
    *next = read_step::paused;
  }
  return false;
}

// Step 6: one key. true when the reading has ended.
static bool page_key(read_step* next) {
  if (!console_key_waiting()) return false;
  const int key = console_read_key();
  pass_work_done = 1;
  if (key == 0x0D) *next = read_step::showing;
  return key == 0x1B || key == 'a' || key == 'A' || key == 'Q';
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
      done = !open_file_source(roco_output);
      local.read_page_lines = 0;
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

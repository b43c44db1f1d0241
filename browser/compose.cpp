// browser/compose.cpp: see compose.h.
#include "browser/compose.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "broadcast/pfh.h"
#include "browser/dl_view.h"
#include "browser/file_number.h"
#include "console/line_input.h"
#include "console/render.h"
#include "platform/clock.h"
#include "platform/console.h"
#include "platform/files.h"
#include "platform/spawn.h"
#include "settings/flags.h"
#include "settings/settings.h"
#include "wire/out_file.h"

namespace {
// Writes a new message or a reply as an upload file, one step per call, so that the caller can go
// on between calls while the user types. compose_run advances the caller's step number and returns
// 0 until the message is written, refused or abandoned; what must last between calls sits in
// `local`. Both commands clear `local` at step 0, and a reply then fills in To, Title and quote
// and skips the prompts. The body comes from an external editor within a single call or from typed
// lines, and finish_body decides whether it is written.
enum class compose_step : std::uint8_t {
  start = 0,
  to_input,
  title_prompt,
  title_input,
  body,
  line,
};

// The state of a message between calls. There is a single instance, so only one message can be in
// progress at a time.
struct compose_locals {
  std::string to;
  std::string title;
  std::string quote;  // a reply's opening, "" for W
  std::string body;
  bool to_given = false;  // a reply knows its To and Title
  char line[line_input_capacity] = {};
};
}  // namespace
static compose_locals local;

// edit_body removes this file on each of its ways out, so that the text of one message is not left
// in the folder.
constexpr const char* edit_file = "compose.tmp";

// The cast to unsigned char is needed because toupper is undefined for a negative char, which a
// byte above 0x7F can be.
static std::string upper(std::string s) {
  for (char& c : s)
    c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// Takes blanks and tabs off both ends: " ab " has its first other character at 1 and its last at
// 2, so substr(1, 2) gives "ab". The npos test must come first, because substr throws on a start
// past the end.
static std::string trimmed(const char* s) {
  std::string t = s;
  const std::size_t a = t.find_first_not_of(" \t");
  if (a == std::string::npos) return "";
  return t.substr(a, t.find_last_not_of(" \t") - a + 1);
}

static std::string shown(const std::string& s) {
  return render_field(s.c_str(), s.size(), console_utf8());
}

// An empty string counts as blank too, since the search then finds nothing.
static bool blank(const std::string& s) {
  return s.find_first_not_of(" \t\r\n") == std::string::npos;
}

// The first "MSGnnnnn.OUT" that is not there; "" when all are taken.
static std::string free_name() {
  // Counts up from 1, so a gap is filled first: with MSG00001.OUT and MSG00003.OUT present the
  // result is MSG00002.OUT.
  for (int n = 1; n <= 99999; ++n) {
    char name[16];
    std::snprintf(name, sizeof name, "MSG%05d.OUT", n);
    if (!file_exists(name)) return name;
  }
  return "";
}

// Writes the upload file for the message in `local`; one line either way.
static void write_upload() {
  const std::string out_name = free_name();
  if (out_name.empty()) {
    std::printf("Error: cannot write MSG*.OUT\n");
    return;
  }
  // Drops the four characters of ".OUT": MSG00007.OUT gives MSG00007, used as MSG00007.TXT in the
  // header fields and as msg00007.txt for the archive entry.
  const std::string stem = out_name.substr(0, out_name.size() - 4);
  const pfh_make_fields fields =
      out_file_fields(stem + ".TXT", settings.mycall, local.to, local.title, "",
                      static_cast<std::uint32_t>(clock_now()));
  std::string entry = stem + ".txt";
  for (char& c : entry)
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  const std::vector<std::uint8_t> body(local.body.begin(), local.body.end());
  std::size_t header_length = 0;
  std::size_t body_length = 0;
  const int r = out_file_write(fields, body, settings.zipupload != 0, entry,
                               out_name, &header_length, &body_length);
  if (r != out_file_ok) {
    std::printf("Error: cannot write %s\n", out_name.c_str());
    return;
  }
  std::printf("Wrote %s: header %lu bytes, body %lu bytes; U sends it.\n",
              out_name.c_str(), static_cast<unsigned long>(header_length),
              static_cast<unsigned long>(body_length));
}

// The body in the user's editor; true when `local.body` holds what it left.
static bool edit_body(const char* editor) {
  // A new message has no quote and starts as an empty file: writing 0 bytes returns 0, which
  // equals the quote's size and so passes as success.
  std::FILE* f = file_open(edit_file, "wb");
  if (f == nullptr || std::fwrite(local.quote.data(), 1, local.quote.size(),
                                  f) != local.quote.size()) {
    if (f != nullptr) (void)file_close(f);
    file_remove(edit_file);
    std::printf("Error: cannot write %s\n", edit_file);
    return false;
  }
  // Buffered bytes may reach the disk only on closing, so a failed close counts as a failed write
  // and the editor is not started on an incomplete quote.
  if (!file_close(f)) {
    file_remove(edit_file);
    std::printf("Error: cannot write %s\n", edit_file);
    return false;
  }
  // The console is given up while the editor has the terminal. The messages below depend on
  // console_open having run first.
  console_flush();
  console_close();
  const int status = spawn_wait(editor, edit_file);
  console_open();
  pass_work_done = 1;
  // -2 means that no editor ran; any other non-zero value is reported as the status it ended with.
  if (status == -2) {
    file_remove(edit_file);
    std::printf("Error: editor can't start[%s]\n", shown(editor).c_str());
    return false;
  }
  if (status != 0) {
    file_remove(edit_file);
    std::printf("Error: editor ended with status %d, nothing written\n",
                status);
    return false;
  }
  // From here the body is what the editor left. A file longer than dl_view_limit or a read error
  // clears ok, and the caller must then not use the body.
  local.body.clear();
  f = file_open(edit_file, "rb");
  bool ok = f != nullptr;
  if (ok) {
    char buf[4096];
    std::size_t n = 0;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) {
      local.body.append(buf, n);
      if (local.body.size() > dl_view_limit) ok = false;
    }
    // fread returns 0 both at the end and on an error; ferror tells them apart and needs the file
    // still open.
    ok = ok && std::ferror(f) == 0;
    (void)file_close(f);
  }
  file_remove(edit_file);
  if (!ok) {
    std::printf("Error: cannot read %s\n", edit_file);
    return false;
  }
  return true;
}

// Writes the message unless its body holds nothing the user wrote.
static void finish_body() {
  // Only a reply has a quote to compare with; an empty new message is caught by blank. The
  // comparison is byte for byte, so any edit to the quote makes the reply count as changed.
  const bool unchanged = !local.quote.empty() && local.body == local.quote;
  if (blank(local.body) || unchanged) {
    std::printf("Error: empty message, nothing written\n");
    return;
  }
  write_upload();
}

// The steps W and RE share once To (and for RE Title) are known.
static int compose_run(std::uint8_t* step) {
  // A new value in *step takes effect at the next call. done becomes 1 for success, error and
  // abort alike.
  int done = 0;
  switch (static_cast<compose_step>(*step)) {
    case compose_step::start:
      // Tested before the first prompt, so that nobody types a message that is then refused for
      // want of a sender.
      if (!mycall_valid()) {
        std::printf("Error: MYCALL is not set\n");
        done = 1;
        break;
      }
      if (local.to_given) {
        *step = static_cast<std::uint8_t>(compose_step::body);
        break;
      }
      std::printf("To:");
      (void)line_input(nullptr);
      *step = static_cast<std::uint8_t>(compose_step::to_input);
      break;
    case compose_step::to_input:
      // While the line is unfinished the default case changes nothing, so the next call asks again
      // in the same step.
      switch (line_input_text(local.line)) {
        case line_done: {
          const std::string to = upper(trimmed(local.line));
          // The default is filled in before the check below, so ALL passes through the same test
          // as a typed destination.
          local.to = to.empty() ? "ALL" : to;
          if (!out_file_valid_destination(local.to)) {
            std::printf("Error: bad destination %s\n", shown(local.to).c_str());
            done = 1;
          } else {
            *step = static_cast<std::uint8_t>(compose_step::title_prompt);
          }
          break;
        }
        case line_escape:
        case line_interrupt:
          std::printf("\n");
          done = 1;
          break;
        default:
          break;
      }
      break;
    case compose_step::title_prompt:
      std::printf("Title:");
      (void)line_input(nullptr);
      *step = static_cast<std::uint8_t>(compose_step::title_input);
      break;
    case compose_step::title_input:
      switch (line_input_text(local.line)) {
        case line_done:
          local.title = trimmed(local.line);
          if (local.title.empty()) {
            std::printf("Error: no title\n");
            done = 1;
          } else {
            *step = static_cast<std::uint8_t>(compose_step::body);
          }
          break;
        case line_escape:
        case line_interrupt:
          std::printf("\n");
          done = 1;
          break;
        default:
          break;
      }
      break;
    case compose_step::body: {
      pass_work_done = 1;
      if (const char* editor = spawn_editor(); editor != nullptr) {
        // edit_body has already printed the reason when it returns false, so the command ends here
        // without another message.
        if (edit_body(editor)) finish_body();
        done = 1;
        break;
      }
      if (!local.quote.empty()) {
        std::string q;
        // Only the displayed copy is rendered; local.quote keeps its own bytes, and those go into
        // the message.
        render_text(reinterpret_cast<const std::uint8_t*>(local.quote.data()),
                    local.quote.size(), render_options{console_utf8(), true},
                    &q);
        std::printf("%s", q.c_str());
      }
      std::printf("Type the message; a line holding only \".\" ends it.\n");
      // Typed lines are added after an exact copy of the quote, which lets finish_body recognise a
      // reply ended at once with ".".
      local.body = local.quote;
      (void)line_input(nullptr);
      *step = static_cast<std::uint8_t>(compose_step::line);
      break;
    }
    case compose_step::line:
      switch (line_input_text(local.line)) {
        case line_done:
          // The match is exact: ".." or " ." is kept as text.
          if (std::strcmp(local.line, ".") == 0) {
            finish_body();
            done = 1;
            break;
          }
          local.body += local.line;
          local.body += '\n';
          (void)line_input(nullptr);
          break;
        case line_escape:
        case line_interrupt:
          std::printf("\nAbort...\n");
          done = 1;
          break;
        default:
          break;
      }
      break;
  }
  // Every ending passes here, so no finished text stays behind and step 0 makes the next call a
  // fresh start.
  if (done != 0) {
    compose_test_reset();
    *step = 0;
  }
  return done;
}

int write_message(const char* /*line*/, std::uint8_t* step) {
  if (*step == 0) compose_test_reset();
  return compose_run(step);
}

// "Re: " before a title that does not have one already.
static std::string reply_title(const std::string& title) {
  // "news" becomes "Re: news", while "RE: news" is returned unchanged. The cut to pfh_item_max
  // applies only where the prefix was added.
  if (title.size() >= 3 && upper(title.substr(0, 3)) == "RE:") return title;
  const std::string t = "Re: " + title;
  return t.size() > pfh_item_max ? t.substr(0, pfh_item_max) : t;
}

// The opening of a reply to `text` (the message as R shows it, its body
// from `body_at`): the attribution line, then each line quoted.
static std::string quoted(std::uint32_t when, const std::string& from,
                          const std::string& text, std::size_t body_at) {
  char date[32];
  clock_text(when, date);
  // Cuts at the first newline, if there is one, to keep the attribution on one line.
  date[std::strcspn(date, "\n")] = '\0';
  std::string q = "On " + std::string(date) + ", " + from + " wrote:\n";
  std::size_t at = body_at;
  // "a\r\n\r\nb" becomes "> a\n> \n> b\n". A final newline adds no extra quoted line, because `at`
  // then equals the size and the loop ends.
  while (at < text.size()) {
    std::size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    std::string l = text.substr(at, end - at);
    if (!l.empty() && l.back() == '\r') l.pop_back();
    q += "> " + l + "\n";
    at = end + 1;
  }
  return q;
}

// Reads the header of "%lx.dl" and sets up the reply; false after an
// "Error: " line.
static bool start_reply(const char* line) {
  std::uint32_t id = read_file_number(line);
  char path[32];
  std::snprintf(path, sizeof path, "%lx.dl", static_cast<unsigned long>(id));
  std::string text;
  std::size_t body_at = 0;
  int code = 0;
  // When the body cannot be shown, dl_view_text still succeeds with body_at at the end of the
  // text, so the reply quotes nothing below the attribution line.
  if (!file_exists(path) ||
      dl_view_text(path, &text, &code, &body_at) != dl_view_ok) {
    std::printf("Error: message %lx not downloaded\n",
                static_cast<unsigned long>(id));
    return false;
  }
  // The header is read again because dl_view_text returns finished display text, while the reply
  // needs the source, title and upload time themselves.
  std::vector<std::uint8_t> header(4096);
  std::FILE* f = file_open(path, "rb");
  const std::size_t n =
      f == nullptr ? 0 : std::fread(header.data(), 1, header.size(), f);
  if (f != nullptr) (void)file_close(f);
  pfh_info info{};
  pfh_text t{};
  const int length = pfh_scan_length(header.data(), static_cast<int>(n));
  if (length <= 0 || pfh_parse(&info, header.data(), length) != 0) {
    std::printf("Error: message %lx not downloaded\n",
                static_cast<unsigned long>(id));
    return false;
  }
  pfh_get_text(&t, header.data(), length);
  // The attribution keeps the source as it was spelled; only the destination is put in capitals.
  const std::string from = trimmed(t.source);
  local.to = upper(from);
  if (!out_file_valid_destination(local.to)) {
    std::printf("Error: no address to reply to\n");
    return false;
  }
  local.title = reply_title(trimmed(t.title));
  local.quote = quoted(info.upload_time, from, text, body_at);
  local.to_given = true;
  std::printf("To: %s\n", shown(local.to).c_str());
  std::printf("Title: %s\n", shown(local.title).c_str());
  return true;
}

int reply_message(const char* line, std::uint8_t* step) {
  if (*step == 0) {
    compose_test_reset();
    // The number follows "RE".
    while (*line == ' ') ++line;
    // "RE 1a" leaves " 1a" and "re1a" leaves "1a" for read_file_number.
    if (*line == 'R' || *line == 'r') ++line;
    if (*line == 'E' || *line == 'e') ++line;
    if (!mycall_valid()) {
      std::printf("Error: MYCALL is not set\n");
      return 1;
    }
    if (!start_reply(line)) {
      // start_reply may already have stored a destination before it failed.
      compose_test_reset();
      return 1;
    }
  }
  return compose_run(step);
}

// Normal running depends on this too: both commands call it at their start and compose_run at each
// ending.
void compose_test_reset() { local = compose_locals{}; }

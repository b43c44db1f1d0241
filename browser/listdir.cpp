// browser/listdir.cpp: see listdir.h.
#include "browser/listdir.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "broadcast/pfh.h"
#include "broadcast/plrdirf.h"
#include "broadcast/rcvd.h"
#include "broadcast/slist.h"
#include "browser/compose.h"
#include "browser/mail_list.h"
#include "browser/marks.h"
#include "browser/msg_read.h"
#include "browser/outbox.h"
#include "browser/save_file.h"
#include "console/line_input.h"
#include "console/render.h"
#include "platform/clock.h"
#include "platform/console.h"
#include "settings/flags.h"
#include "settings/settings.h"

namespace {
// Runs the interactive directory browser as a state machine that takes one step per listdir_poll
// call, so that waiting for a key does not block the caller. A line is prompted for, edited and
// turned into a command code; run_command then hands the same line to the matching handler on each
// poll until the result is not 0. Handlers that need several calls keep their place in
// command_step, which has to be 0 when a command starts. The listing walks its positions
// downwards, through the table itself or through a snapshot sorted by upload time, and keeps its
// place in `local`.
enum class listdir_state : std::uint8_t { idle, prompt, input, command, leave };

// command_step values of the listing.
enum class list_step : std::uint8_t { start = 0, header, lines, prompt, key };

// What the browser remembers from one poll to the next; assigning a fresh listdir_locals puts it
// back to idle.
struct listdir_locals {
  listdir_state state = listdir_state::idle;
  // Its meaning belongs to the running command: for the listing it is a list_step, for the mark
  // commands an open question.
  std::uint8_t command_step = 0;
  // Has to stay unchanged while a command runs, since every step is handed the line again.
  char command_line[line_input_capacity] = {};
  std::int16_t command_code = 0;
  // The listing.
  std::uint32_t list_filter = 0;
  // The position shown next; it falls below 0 when the listing is finished.
  int list_index = 0;  // the directory grows past 16 bits
  std::int16_t page_lines = 0;
  bool non_stop = false;
  // With T on the L line the listing runs through the entries in this
  // order, oldest upload first (list_index is then a position in it, and
  // the listing runs downwards); empty: the table's own order.
  std::vector<int> by_upload_time;
};
}  // namespace
// constinit makes the build fail if this ever needed code to run at startup, so a new member must
// be constant-initialized too.
static constinit listdir_locals local{};

constexpr int page_entries = 20;
// Size of the stack copy that list_entry parses; a longer header is cut to this many bytes.
constexpr int longest_header = 1024;

// Looks at no more than the letters that tell the commands apart. The rest of the line, such as
// marks or a file number, is left to the handler.
int parse_listdir_command(const char* line) {
  while (*line == ' ') ++line;
  switch (*line) {
    case 'L':
    case 'l':
      // M and U count only directly after the L: "LAU" is a plain list, in which start_listing
      // takes the A and ignores the U.
      if (line[1] == 'M' || line[1] == 'm') return listdir_mail;
      if (line[1] == 'U' || line[1] == 'u') return listdir_outbox;
      return listdir_list;
    case 'X':
    case 'x':
      return listdir_save;
    case 'U':
    case 'u':
      if (line[1] == 'R' || line[1] == 'r') return listdir_resend;
      return listdir_none;
    // strchr also finds the NUL that ends its string, so a bare "RE" is taken as a reply as well.
    case 'R':
    case 'r':
      // "RE num" answers; "RE5" without a blank stays R of file e5.
      return (line[1] == 'E' || line[1] == 'e') &&
                     std::strchr(" \t,", line[2]) != nullptr
                 ? listdir_reply
                 : listdir_read;
    case 'W':
    case 'w':
      return listdir_write;
    case 'A':
    case 'a':
      return listdir_auto;
    case 'P':
    case 'p':
      return listdir_priority;
    case 'N':
    case 'n':
      return listdir_never;
    case 'G':
    case 'g':
      return listdir_grab_all;
    case 'B':
    case 'b':
    case 'Q':
    case 'q':
      return listdir_leave;
    case 'H':
    case 'h':
    case '?':
      return listdir_help_code;
    default:
      return listdir_none;
  }
}

void listdir_help() {
  std::printf("--- List-Dir Help ------------\n");
  std::printf("L     ... List\n");
  std::printf("LA    ... List Auto\n");
  std::printf("LP    ... List Priority\n");
  std::printf("LD    ... List Download\n");
  std::printf("LN    ... List Never\n");
  std::printf("LT    ... List by upload time\n");
  std::printf("LM    ... List mail for me\n");
  std::printf("LU    ... List uploads (outbox)\n");
  std::printf("UR Num... Upload refused file again\n");
  std::printf("X Num ... Save download to files/\n");
  std::printf("R Num ... Read message\n");
  std::printf("RO Num... Read romaji message\n");
  std::printf("W     ... Write a message\n");
  std::printf("RE Num... Reply to a message\n");
  std::printf("A Num ... Set Auto\n");
  std::printf("P Num ... Set Priority\n");
  std::printf("N Num ... Set Never\n");
  std::printf("G Num ... Set GrabAll\n");
  std::printf("B     ... Bye\n");
  std::printf("H,?   ... Help\n");
  std::printf("------------------------------\n");
}

// A file without a record in the selection list is treated as if it were marked mark_grab_all, so
// callers need no separate case for it.
static std::uint32_t mark_of(std::uint32_t file_id) {
  const int i = slist_find(file_id);
  if (i < 0) return mark_grab_all;
  slist_rec r;
  slist_get(i, &r);
  return r.mark;
}

// First match wins: a downloaded file that is also marked shows *.
char status_letter(std::uint32_t mark) {
  if ((mark & mark_downloaded) != 0) return '*';
  if ((mark & mark_auto) != 0) return 'A';
  if ((mark & mark_priority) != 0) return 'P';
  if ((mark & mark_never) != 0) return 'n';
  // Compared as a whole value, where the tests above look at single bits; a mark with only some
  // other bit set ends up as E.
  if (mark == mark_grab_all) return 'g';
  return 'E';
}

// "hhmm ddMmmyy" in local time; `out` holds 16 bytes.
static void upload_time_text(std::uint32_t t, char* out) {
  static constexpr const char* months[] = {"Jan", "Feb", "Mar", "Apr",
                                           "May", "Jun", "Jul", "Aug",
                                           "Sep", "Oct", "Nov", "Dec"};
  const local_time lt = clock_local(t);
  // Checked before it indexes the table: a month outside 1 to 12 is shown as Jan instead of
  // reading past the array.
  const int m = lt.month >= 1 && lt.month <= 12 ? lt.month - 1 : 0;
  // The text is 12 characters and a NUL, within the 16 bytes. Adding 100 before the second
  // remainder keeps a negative year from printing a sign: -1 becomes 99.
  std::snprintf(out, 16, "%02d%02d %02d%s%02d", lt.hour % 100, lt.minute % 100,
                lt.day % 100, months[m], (lt.year % 100 + 100) % 100);
}

// Parses a local copy of the stored header and takes the file number from there for the mark, the
// percentage and the printed line. The filter is applied before the texts are fetched and
// rendered, so an entry left out costs little.
int list_entry(int index, std::uint32_t filter) {
  dir_entry e{};
  dir_get(index, &e);
  std::uint8_t header[longest_header];
  const int length =
      e.pfh_length < longest_header ? e.pfh_length : longest_header;
  std::memcpy(header, e.pfh, static_cast<std::size_t>(length));
  pfh_info info{};
  (void)pfh_parse(&info, header, length);  // it parsed when it was added
  const std::uint32_t mark = mark_of(info.file_number);
  if (filter != 0 && (mark & filter) == 0) return 0;
  pfh_text text{};
  pfh_get_text(&text, header, length);
  if (text.title[0] == '\0') {
    // The name is copied as a block of fixed size, without counting on a NUL inside it, so the end
    // is written explicitly.
    std::memcpy(text.title, info.file_name, sizeof info.file_name);
    text.title[sizeof info.file_name] = '\0';
  }
  char when[16];
  upload_time_text(info.upload_time, when);
  char percent[8] = "";
  if ((mark & mark_downloaded) == 0)
    std::snprintf(percent, sizeof percent, "%2d",
                  static_cast<int>(rcvd_table_get(info.file_number)));
  // The header's texts are anyone's: shown, never obeyed by the terminal,
  // and cut to their columns as shown.
  const bool utf8 = console_utf8();
  const std::string to =
      render_field(text.destination, sizeof text.destination, 6, utf8);
  const std::string from =
      render_field(text.source, sizeof text.source, 6, utf8);
  const std::string title =
      render_field(text.title, sizeof text.title, 26, utf8);
  // The rendered texts go through a plain %s because a printf width counts bytes, which would
  // misalign or split multi-byte characters.
  std::printf("%-8lx %c %s %s %-12.12s %s %6ld %s\n",
              static_cast<unsigned long>(info.file_number), status_letter(mark),
              to.c_str(), from.c_str(), when, title.c_str(),
              static_cast<long>(static_cast<std::int32_t>(info.file_size)),
              percent);
  return 1;
}

// Ascending, so that the listing, which runs from the last position down,
// shows the newest upload first; entries uploaded at the same second keep
// the table's order among them.
static void sort_by_upload_time() {
  const int n = dir_count();
  std::vector<std::pair<std::uint32_t, int>> keyed;
  keyed.reserve(static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i) {
    dir_entry e{};
    dir_get(i, &e);
    keyed.emplace_back(e.upload_time, i);
  }
  // Only the time is compared, and stability settles ties. Times 50, 30, 50 at indexes 0, 1, 2
  // give the order 1, 0, 2, which the listing shows from the end as 2, 0, 1.
  std::stable_sort(
      keyed.begin(), keyed.end(),
      [](const auto& a, const auto& b) { return a.first < b.first; });
  // The indexes are appended, so by_upload_time must be empty here; start_listing clears it just
  // before the call.
  local.by_upload_time.reserve(keyed.size());
  for (const auto& k : keyed) local.by_upload_time.push_back(k.second);
}

// The directory index of listing position `position`.
static int entry_at(int position) {
  // Without a snapshot a position is already a table index.
  if (local.by_upload_time.empty()) return position;
  return local.by_upload_time[static_cast<std::size_t>(position)];
}

// Positions in the listing: the sorted snapshot's, or the table's (which
// may grow while it is listed).
static int listing_count() {
  // A snapshot keeps its size, so entries added during a listing by upload time do not appear in
  // it.
  return local.by_upload_time.empty()
             ? dir_count()
             : static_cast<int>(local.by_upload_time.size());
}

// Sets up every field the listing reads before its first header, because `local` still holds what
// the previous listing left there.
static void start_listing(const char* line) {
  local.list_filter = 0;
  bool sorted = false;
  // Starts after the command letter, but stays on the NUL of an empty line. The letters add up:
  // "LAP" shows entries that have the Auto or the Priority bit.
  for (const char* p = line[0] != '\0' ? line + 1 : line; *p != '\0'; ++p) {
    switch (*p) {
      case 'A':
      case 'a':
        local.list_filter |= mark_auto;
        break;
      case 'P':
      case 'p':
        local.list_filter |= mark_priority;
        break;
      case 'D':
      case 'd':
        local.list_filter |= mark_downloaded;
        break;
      case 'N':
      case 'n':
        local.list_filter |= mark_never;
        break;
      case 'T':
      case 't':
        sorted = true;
        break;
      default:
        break;
    }
  }
  // Without this, a plain L after an LT would still run in the old sorted order.
  local.by_upload_time.clear();
  if (sorted) sort_by_upload_time();
  // The last position in either order, since a snapshot has just been built with one item per
  // entry. An empty directory gives -1, which list_directory takes as the end.
  local.list_index = dir_count() - 1;
  local.non_stop = false;
}

// Entries the filter leaves out are passed over by their mark alone, up to
// this many in one call, so that a filtered page of a large directory takes
// a few passes, not one per entry.
constexpr int filtered_out_per_call = 4096;

// Moves list_index down to the next entry that passes the filter. It can also stop on one that
// does not: at position 0, which is not tested, or when the limit is used up. list_entry therefore
// applies the filter again. A run of 10000 unwanted entries takes three calls, each passing 4096
// here and one more in list_entry.
static void skip_filtered_out() {
  if (local.list_filter == 0) return;
  for (int n = 0; n < filtered_out_per_call && local.list_index > 0; ++n) {
    dir_entry e{};
    dir_get(entry_at(local.list_index), &e);
    if ((mark_of(e.file_id) & local.list_filter) != 0) return;
    --local.list_index;
  }
}

int list_directory(const char* line, std::uint8_t* step) {
  auto current = static_cast<list_step>(*step);
  // A branch that leaves `next` alone repeats the same step on the following call.
  list_step next = current;
  bool done = false;
  switch (current) {
    case list_step::start:
      pass_work_done = 1;
      // The line's command letter may stand after blanks.
      while (*line == ' ') ++line;
      start_listing(line);
      if (local.list_index < 0)
        done = true;
      else
        next = list_step::header;
      break;
    case list_step::header:
      pass_work_done = 1;
      std::printf("FileNum  S To     From   Upload Time  Titl");
      std::printf("e                        Size  %%\n");
      local.page_lines = 1;
      next = list_step::lines;
      break;
    case list_step::lines:
      pass_work_done = 1;
      // Looked at before each line, so a listing running without prompts can be ended too.
      if (abort_key_pressed()) {
        done = true;
        break;
      }
      if (local.list_index >= listing_count()) {
        done = true;  // cannot happen: entries are never removed
        break;
      }
      skip_filtered_out();
      // An entry the filter rejects takes up a position but no line of the page.
      if (list_entry(entry_at(local.list_index), local.list_filter) != 0)
        ++local.page_lines;
      // The end is tested before the full page, so a listing whose last entry fills the page
      // finishes without a prompt.
      if (--local.list_index < 0) {
        done = true;
      } else if (!local.non_stop && local.page_lines > page_entries) {
        next = list_step::prompt;
      }
      break;
    case list_step::prompt:
      pass_work_done = 1;
      std::printf("Q/quit,N/non-stop,<CR>/next,S/skip,B/back [%d]:\n",
                  local.list_index);
      next = list_step::key;
      break;
    case list_step::key: {
      // With no key waiting the step repeats, and pass_work_done is left alone because nothing was
      // done.
      if (!console_key_waiting()) break;
      const int key = console_read_key();
      pass_work_done = 1;
      switch (key) {
        case 'B':
        case 'b': {
          const int last = listing_count() - 1;
          // list_index is already past the page just shown, so going back one page takes two page
          // lengths. With 100 entries, the second page (79 to 60) leaves it at 59, and 59 + 40 =
          // 99 starts the first page again; after the first page 79 + 40 = 119 is cut to 99.
          const int back = local.list_index + 2 * page_entries;
          local.list_index = back > last ? last : back;
          next = list_step::header;
          break;
        }
        case 'S':
        case 's':
          // Counts positions, not printed lines, so with a filter fewer than 20 matching entries
          // may be skipped.
          local.list_index -= page_entries;
          if (local.list_index < 0)
            done = true;
          else
            next = list_step::header;
          break;
        case 0x0D:
          next = list_step::header;
          break;
        case 'N':
        case 'n':
          // Holds until the next start_listing. The lines simply go on, without a new header.
          local.non_stop = true;
          next = list_step::lines;
          break;
        case 'Q':
        case 'q':
          done = true;
          break;
        default:
          break;  // read and ignored
      }
      break;
    }
  }
  if (done) {
    *step = 0;
    return 1;
  }
  *step = static_cast<std::uint8_t>(next);
  return 0;
}

// One call of the running command. 1 done, 0 still running, -1 leave.
static int run_command() {
  // With the blanks gone the command letter is at line[0], which the offsets below rely on:
  // resend_upload gets what follows "UR", save_download what follows "X".
  const char* line = local.command_line;
  while (*line == ' ') ++line;
  switch (local.command_code) {
    case listdir_leave:
      return -1;
    case listdir_help_code:
      listdir_help();
      return 1;
    case listdir_list:
      return list_directory(line, &local.command_step);
    case listdir_mail:
      list_mail();
      return 1;
    case listdir_outbox:
      list_outbox();
      return 1;
    case listdir_resend:
      return resend_upload(line + 2, &local.command_step);
    case listdir_save:
      save_download(line + 1);
      return 1;
    case listdir_read:
      return read_message(line, &local.command_step);
    case listdir_write:
      return write_message(line, &local.command_step);
    case listdir_reply:
      return reply_message(line, &local.command_step);
    case listdir_auto:
      return set_mark_command(line, mark_auto, true, &local.command_step);
    case listdir_priority:
      return set_mark_command(line, mark_priority, true, &local.command_step);
    case listdir_never:
      return set_mark_command(line, mark_never, true, &local.command_step);
    case listdir_grab_all:
      return set_mark_command(line, mark_grab_all, false, &local.command_step);
    default:
      return 1;
  }
}

static void leave_browser() {
  monitor = 1;
  // Must be cleared before the state goes back to idle: the idle state enters the browser again
  // whenever it finds console_mode 1.
  console_mode = 0;
  std::printf("bye...\n");
  local.state = listdir_state::idle;
}

// Every state returns after its own part, so one call makes at most one change of state.
void listdir_poll() {
  switch (local.state) {
    case listdir_state::idle:
      if (console_mode != 1) return;
      monitor = 0;
      pass_work_done = 1;
      local.state = listdir_state::prompt;
      return;
    case listdir_state::prompt:
      std::printf("List-Dir[%d]L,R,A,G,N,P,H,?>", dir_count());
      (void)line_input(nullptr);
      pass_work_done = 1;
      local.state = listdir_state::input;
      return;
    case listdir_state::input:
      switch (line_input_text(local.command_line)) {
        case line_done:
          local.command_code = static_cast<std::int16_t>(
              parse_listdir_command(local.command_line));
          // An unknown command or an empty line prints no error; the prompt just appears again.
          if (local.command_code == listdir_none) {
            local.state = listdir_state::prompt;
          } else {
            // A step left over from another command would make the new one resume in the middle.
            local.command_step = 0;
            local.state = listdir_state::command;
          }
          return;
        case line_escape:
          leave_browser();
          return;
        case line_interrupt:
          local.state = listdir_state::prompt;
          return;
        // Any other result keeps the state, so the same line is asked for again on the next poll.
        default:
          return;
      }
    case listdir_state::command: {
      const int r = run_command();
      pass_work_done = 1;
      // B and Q say goodbye one poll later, through the leave state, while ESC at the prompt
      // leaves at once.
      if (r < 0)
        local.state = listdir_state::leave;
      else if (r > 0)
        local.state = listdir_state::prompt;
      return;
    }
    case listdir_state::leave:
      pass_work_done = 1;
      leave_browser();
      return;
  }
}

// The commands keep state outside `local`, such as the converter run by msg_read or the question
// open in marks, so their modules are reset as well.
void listdir_test_reset() {
  msg_read_test_reset();
  marks_test_reset();
  outbox_test_reset();
  compose_test_reset();
  line_input_test_reset();
  local = listdir_locals{};
}

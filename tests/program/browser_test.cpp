// tests/program/browser_test.cpp: the List-Dir browser of the pelorin
// program, driven through a pty as a user drives it: listing in pages and by
// mark, reading messages and downloaded files, the romaji converter, the
// mark commands, reception going on under a listing, and bad input.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <termios.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "sim/bcast_build.h"
#include "sim/pfh_build.h"
#include "testkit/program_harness.h"
#include "testkit/slist_file.h"
#include "testkit/temp_dir.h"
#include "tests/support/fake_tnc.h"
#include "tests/support/test_util.h"
#include "wire/pfh_format.h"

namespace {

const std::string no_tnc_config =
    "MYCALL N0CALL\nBDCSTCALL PFS3-11\nDEVICE none\nKISSTNC 1\n";
const std::string start_line = "Pelorin Start!!!(Help=?,H)\n";
const std::string list_header =
    "FileNum  S To     From   Upload Time  Title                        Size  "
    "%\n";
// 1993-11-05 09:31:00 UTC (the harness runs the program with TZ=UTC).
constexpr std::uint32_t upload_0931_05nov93 = 752491860;

std::string prompt(int entries) {
  return "List-Dir[" + std::to_string(entries) + "]L,R,A,G,N,P,H,?>";
}

std::string page_prompt(int index) {
  return "Q/quit,N/non-stop,<CR>/next,S/skip,B/back [" + std::to_string(index) +
         "]:\n";
}

const std::string read_prompt = "Q/quit,N/non-stop,<CR>/next,S/skip,B/back\n";

std::string end_line(const std::string& id) {
  return "--- end of message " + id + " ---\n";
}

struct entry {
  std::uint32_t id;
  std::string title;  // "" leaves the TITLE item out
  std::string file_name = "";
  std::size_t body = 100;
  std::uint32_t upload_time = upload_0931_05nov93;
};

pfh_fields fields_of(const entry& e) {
  pfh_fields f;
  f.file_number = e.id;
  char name[16];
  std::snprintf(name, sizeof name, "F%x", e.id);
  f.file_name = e.file_name.empty() ? name : e.file_name;
  f.file_ext = "TXT";
  f.source = "AB1CD";
  f.destination = "ALL";
  f.upload_time = e.upload_time;
  f.title = e.title;
  return f;
}

byte_vector file_of(const entry& e, const byte_vector& body) {
  return pfh_build(fields_of(e), body);
}

byte_vector header_bytes(const entry& e, std::size_t* file_size = nullptr) {
  std::size_t length = 0;
  const byte_vector whole =
      pfh_build(fields_of(e), byte_vector(e.body, 'x'), &length);
  if (file_size != nullptr) *file_size = whole.size();
  return byte_vector(whole.begin(), whole.begin() + static_cast<long>(length));
}

// The directory as the program keeps it between runs: one header file.
void write_directory(const std::vector<entry>& entries) {
  std::string bytes;
  for (const entry& e : entries) {
    const byte_vector h = header_bytes(e);
    bytes.append(h.begin(), h.end());
  }
  write_file("PB__0000.PFH", bytes);
}

std::vector<entry> numbered_entries(int n) {
  std::vector<entry> out;
  for (int i = 0; i < n; ++i)
    out.push_back(
        {0x100u + static_cast<std::uint32_t>(i), "title " + std::to_string(i)});
  return out;
}

// The file numbers of the listing lines in `text`, in order.
std::vector<std::string> listed_ids(const std::string& text) {
  std::vector<std::string> ids;
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(at, end - at);
    at = end + 1;
    // A listing line: the number, blanks to column 9, a status letter.
    if (line.size() > 60 && line[8] == ' ' && line[10] == ' ' &&
        line.compare(0, 7, "FileNum") != 0)
      ids.push_back(line.substr(0, line.find(' ')));
  }
  return ids;
}

std::vector<std::string> id_range(int from_index, int down_to_index) {
  std::vector<std::string> out;
  for (int i = from_index; i >= down_to_index; --i) {
    char t[16];
    std::snprintf(t, sizeof t, "%x", 0x100 + i);
    out.push_back(t);
  }
  return out;
}

program_options pty_options(std::vector<std::string> env = {}) {
  program_options o;
  o.input = program_stdin::pty;
  o.pty_rows = 24;  // pages of 21 rows of text, as on an 80 x 24 screen
  o.env = std::move(env);
  return o;
}

// One pelorin run in the current directory, with a cursor in its output.
class session {
 public:
  explicit session(const program_options& o = pty_options()) : run_({}, o) {}

  bool started() {
    return run_.started() && run_.wait_for(start_line) && mark_end();
  }
  // Sends `keys` and waits for `until` after the cursor; returns the text
  // from the cursor through `until` and moves the cursor past it. On a
  // timeout returns "<timeout>" and the output's tail.
  std::string step(const std::string& keys, const std::string& until) {
    if (!keys.empty()) run_.send(keys);
    if (!run_.wait_for(until, program_default_timeout_ms, cursor_))
      return "<timeout> waiting for [" + until +
             "] in: " + tail(run_.output().substr(cursor_), 3000);
    const std::string out = run_.output();
    const std::size_t at = out.find(until, cursor_) + until.size();
    std::string piece = out.substr(cursor_, at - cursor_);
    cursor_ = at;
    return piece;
  }
  // Quits from the main console and waits for the end.
  bool quit() {
    run_.send("q");
    return run_.wait_exit() && run_.exited() && run_.exit_code() == 0;
  }
  program_run& run() { return run_; }

 private:
  bool mark_end() {
    cursor_ = run_.output().find(start_line) + start_line.size();
    return true;
  }
  program_run run_;
  std::size_t cursor_ = 0;
};

TEST(BrowserProgram, ListsFortyFiveEntriesInPages) {
  temp_dir dir;
  write_file("plr.cfg", no_tnc_config);
  write_directory(numbered_entries(45));
  session s;
  ASSERT_TRUE(s.started()) << s.run().output();
  EXPECT_EQ(s.step("l", prompt(45)), prompt(45));

  std::string page = s.step("L\r", page_prompt(24));
  EXPECT_EQ(page.substr(0, 3 + list_header.size()), "L\n\r" + list_header);
  EXPECT_EQ(listed_ids(page), id_range(44, 25));
  // B from the first page: the same first page, under a new header.
  page = s.step("B", page_prompt(24));
  EXPECT_EQ(page.substr(0, list_header.size()), list_header);
  EXPECT_EQ(listed_ids(page), id_range(44, 25));
  // S skips 20: entries 4 down to 0 after a new header, then the prompt.
  page = s.step("S", prompt(45));
  EXPECT_EQ(page.substr(0, list_header.size()), list_header);
  EXPECT_EQ(listed_ids(page), id_range(4, 0));

  // CR: the next page; N: the rest with no more prompts. Keys that the
  // page prompt does not know are read and ignored.
  s.step("L\r", page_prompt(24));
  page = s.step("xz\r", page_prompt(4));
  EXPECT_EQ(listed_ids(page), id_range(24, 5));
  page = s.step("N", prompt(45));
  EXPECT_EQ(listed_ids(page), id_range(4, 0));
  EXPECT_EQ(count_of(page, "Q/quit"), 0);

  // Q ends the listing at the page prompt.
  s.step("L\r", page_prompt(24));
  EXPECT_EQ(s.step("Q", prompt(45)), prompt(45));

  // The abort key between lines: the key before it is swallowed with one
  // line, the a ends the listing.
  page = s.step("L\rxa", prompt(45));
  EXPECT_EQ(listed_ids(page), id_range(44, 44));
  EXPECT_EQ(count_of(page, "Abort...\n"), 1);
  // And in the non-stop listing.
  s.step("L\r", page_prompt(24));
  page = s.step("Nxa", prompt(45));
  EXPECT_EQ(listed_ids(page), id_range(24, 24));
  EXPECT_EQ(count_of(page, "Abort...\n"), 1);

  EXPECT_EQ(s.step("\x1b", "bye...\n"), "bye...\n");
  EXPECT_TRUE(s.quit());
}

TEST(BrowserProgram, StatusLettersPercentAndFilters) {
  temp_dir dir;
  write_file("plr.cfg", no_tnc_config);
  const std::vector<entry> entries = {
      {0x11, "downloaded"}, {0x12, "auto", "", 101}, {0x13, "priority"},
      {0x14, "never"},      {0x15, "no record"},     {0x16, "not on sat"},
      {0x17, "grab all"},   {0x18, "", "NOTITLE1"},
  };
  write_directory(entries);
  slist_file_write({{0x11, 1, 0},
                    {0x12, 2, 0},
                    {0x13, 8, 0},
                    {0x14, 4, 0},
                    {0x16, 16, 0},
                    {0x17, 0, 0}});
  // Half of file 0x12 (226 bytes) is in.
  std::size_t size12 = 0;
  header_bytes(entries[1], &size12);
  write_file("12.hol", "1 pfh header received\r\n" + std::to_string(size12) +
                           " pfh file length\r\n1 holes\r\n" +
                           std::to_string(size12 / 2) + ", " +
                           std::to_string(size12 - 1) + "\r\n");
  session s;
  ASSERT_TRUE(s.started()) << s.run().output();
  s.step("v", prompt(8));

  const std::string all = s.step("L\r", prompt(8));
  auto line_of = [&](const std::string& id) {
    const std::size_t at = all.find("\n" + id + " ");
    return at == std::string::npos
               ? std::string("<none>")
               : all.substr(at + 1, all.find('\n', at + 1) - at);
  };
  auto size_of = [&](std::size_t i) {
    std::size_t n = 0;
    header_bytes(entries[i], &n);
    char t[16];
    std::snprintf(t, sizeof t, "%6zu", n);
    return std::string(t);
  };
  struct letter_case {
    const char* id;
    const char* columns;  // number, letter, To, From, time, title
    std::size_t index;
    const char* percent;
  };
  const letter_case letters[] = {
      {"11", "11       * ALL    AB1CD  0931 05Nov93 downloaded                ",
       0, ""},
      {"12", "12       A ALL    AB1CD  0931 05Nov93 auto                      ",
       1, "50"},
      {"13", "13       P ALL    AB1CD  0931 05Nov93 priority                  ",
       2, " 0"},
      {"14", "14       n ALL    AB1CD  0931 05Nov93 never                     ",
       3, " 0"},
      {"15", "15       g ALL    AB1CD  0931 05Nov93 no record                 ",
       4, " 0"},
      {"16", "16       E ALL    AB1CD  0931 05Nov93 not on sat                ",
       5, " 0"},
      {"17", "17       g ALL    AB1CD  0931 05Nov93 grab all                  ",
       6, " 0"},
      {"18", "18       g ALL    AB1CD  0931 05Nov93 NOTITLE1                  ",
       7, " 0"},
  };
  for (const letter_case& c : letters) {
    SCOPED_TRACE(c.id);
    EXPECT_EQ(line_of(c.id), std::string(c.columns) + " " + size_of(c.index) +
                                 " " + c.percent + "\n");
  }
  // Newest first: the table from its last entry down.
  EXPECT_EQ(listed_ids(all),
            (std::vector<std::string>{"18", "17", "16", "15", "14", "13", "12",
                                      "11"}));

  struct filter_case {
    const char* command;
    std::vector<std::string> ids;
  };
  const filter_case filters[] = {
      {"LA\r", {"12"}},
      {"lp\r", {"13"}},
      {"LD\r", {"11"}},
      {"Ln\r", {"14"}},
      {"LAP\r", {"13", "12"}},
      {"LDN\r", {"14", "11"}},
      {"LX\r", {"18", "17", "16", "15", "14", "13", "12", "11"}},
  };
  for (const filter_case& c : filters) {
    SCOPED_TRACE(c.command);
    const std::string out = s.step(c.command, prompt(8));
    EXPECT_EQ(count_of(out, list_header), 1);
    EXPECT_EQ(listed_ids(out), c.ids);
  }
  s.step("B\r", "bye...\n");
  EXPECT_TRUE(s.quit());
}

TEST(BrowserProgram, LeavingAndLineEditing) {
  temp_dir dir;
  write_file("plr.cfg", no_tnc_config);
  session s;
  ASSERT_TRUE(s.started()) << s.run().output();
  // An empty directory: L lists nothing, not even the header.
  s.step("v", prompt(0));
  EXPECT_EQ(s.step("L\r", prompt(0)), "L\n\r" + prompt(0));
  // Unknown commands and empty lines bring the prompt back, nothing else.
  EXPECT_EQ(s.step("z\r", prompt(0)), "z\n\r" + prompt(0));
  EXPECT_EQ(s.step("\r", prompt(0)), "\n\r" + prompt(0));
  // ESC on a line erases it on the screen and stays in the browser;
  // backspace erases one character; ctrl-C abandons the line and the new
  // prompt follows on the same screen line.
  EXPECT_EQ(s.step("ab\x1b", "\b \b\b \b"), "ab\b \b\b \b");
  EXPECT_EQ(s.step("lq\b\r", prompt(0)), "lq\b \b\n\r" + prompt(0));
  EXPECT_EQ(s.step("rz\x03", prompt(0)), "rz" + prompt(0));
  // Q typed in the browser is a character of the line, not the quit key.
  EXPECT_TRUE(s.run().running());

  // Every way out says bye and switches the monitor back on: the Space key
  // at the main console then reports on the manual request.
  const char* leave_keys[] = {"\x1b", "B\r",   "b\r",  "Q\r",
                              "q\r",  "  b\r", "Bye\r"};
  for (const char* keys : leave_keys) {
    SCOPED_TRACE(keys);
    EXPECT_NE(s.step(keys, "bye...\n"), "");
    EXPECT_EQ(s.step(" ", "Man: request message not found.\n"),
              "Man: request message not found.\n");
    s.step("V", prompt(0));
  }
  // The help, then out.
  const std::string help = s.step("?\r", prompt(0));
  EXPECT_EQ(help,
            "?\n\r"
            "--- List-Dir Help ------------\n"
            "L     ... List\n"
            "LA    ... List Auto\n"
            "LP    ... List Priority\n"
            "LD    ... List Download\n"
            "LN    ... List Never\n"
            "LT    ... List by upload time\n"
            "LM    ... List mail for me\n"
            "LU    ... List uploads (outbox)\n"
            "UR Num... Upload refused file again\n"
            "X Num ... Save download to files/\n"
            "R Num ... Read message\n"
            "RO Num... Read romaji message\n"
            "W     ... Write a message\n"
            "RE Num... Reply to a message\n"
            "A Num ... Set Auto\n"
            "P Num ... Set Priority\n"
            "N Num ... Set Never\n"
            "G Num ... Set GrabAll\n"
            "B     ... Bye\n"
            "H,?   ... Help\n"
            "------------------------------\n" +
                prompt(0));
  s.step("\x1b", "bye...\n");
  EXPECT_TRUE(s.quit());
}

// The rows of a `columns`-wide terminal that `text` fills: a line feed ends
// a row, a character past the last column wraps to the next, a tab moves to
// the next stop of 8 but never past the last column.
int screen_rows(const std::string& text, int columns) {
  int rows = 0;
  int column = 0;  // == columns: the row is full, the next character wraps
  for (char c : text) {
    if (c == '\n') {
      ++rows;
      column = 0;
    } else if (c == '\t') {
      if (column < columns)
        column = std::max(column, std::min(columns - 1, (column / 8 + 1) * 8));
    } else {
      if (column == columns) {
        ++rows;
        column = 0;
      }
      ++column;
    }
  }
  return rows + (column > 0 ? 1 : 0);
}

std::string numbered_lines(int n, bool last_line_feed = true) {
  std::string text;
  for (int i = 1; i <= n; ++i) {
    text += "line " + std::to_string(i);
    if (i < n || last_line_feed) text += "\n";
  }
  return text;
}

TEST(BrowserProgram, ReadsMessagesAPageAtATime) {
  temp_dir dir;
  write_file("plr.cfg", no_tnc_config);
  std::filesystem::create_directory("msgs");
  std::filesystem::create_directory("mymsgs");
  write_file("msgs/21.msg", numbered_lines(21));
  write_file("msgs/2a.msg", numbered_lines(21, false));
  write_file("msgs/30.msg",
             "one\r\ntwo\r\n\x1a"
             "after ctrl-Z\n");
  write_file("msgs/1a2b.msg", "from msgs\n");
  write_file("mymsgs/1a2b.msg", "from mymsgs\n");
  write_file("mymsgs/77.msg", "only mymsgs\n");
  write_file("msgs/40.msg", numbered_lines(45));
  session s;
  ASSERT_TRUE(s.started()) << s.run().output();
  s.step("l", prompt(0));

  // 21 lines ending in a line feed: the page prompt after the 21st, CR then
  // shows the end line and the browser prompt.
  EXPECT_EQ(s.step("R 21\r", read_prompt),
            "R 21\n\r" + numbered_lines(21) + read_prompt);
  EXPECT_EQ(s.step("\r", prompt(0)), end_line("21") + prompt(0));
  // No line feed after the 21st line: no page prompt, and the end line
  // starts on a line of its own.
  EXPECT_EQ(s.step("r2a\r", prompt(0)), "r2a\n\r" + numbered_lines(21, false) +
                                            "\n" + end_line("2a") + prompt(0));

  struct read_case {
    const char* keys;
    std::string shown;
  };
  const read_case reads[] = {
      {"R1a2b\r", "from msgs\n" + end_line("1a2b")},
      {"R,1a2b\r", "from msgs\n" + end_line("1a2b")},
      {"r 0x1A2B\r", "from msgs\n" + end_line("1a2b")},
      {"R +77\r", "only mymsgs\n" + end_line("77")},
      {"R 30\r", "one\ntwo\n" + end_line("30")},
      {"R 99\r", "Error: read error[mymsgs/99.msg]\n"},
      {"R\r", "Error: read error[mymsgs/0.msg]\n"},
      {"R -21\r", "Error: read error[mymsgs/0.msg]\n"},
      {"R 123456789abc\r", "Error: read error[mymsgs/ffffffff.msg]\n"},
  };
  for (const read_case& c : reads) {
    SCOPED_TRACE(c.keys);
    const std::string out = s.step(c.keys, prompt(0));
    const std::size_t echo = out.find("\n\r");
    EXPECT_EQ(out.substr(echo + 2), c.shown + prompt(0));
  }

  // The reading prompt's keys, either case: N the rest without prompts, S
  // skips to the end line, B shows the page before (the first page again
  // from the first prompt), Q ends at once; other keys are ignored.
  const std::string page1 = numbered_lines(21);
  const std::string page2 = numbered_lines(42).substr(page1.size());
  const std::string rest = numbered_lines(45).substr(page1.size());
  for (const char* non_stop : {"N", "n"}) {
    SCOPED_TRACE(non_stop);
    s.step("R 40\r", read_prompt);
    EXPECT_EQ(s.step(std::string("x") + non_stop, prompt(0)),
              rest + end_line("40") + prompt(0));
  }
  s.step("R 40\r", read_prompt);
  EXPECT_EQ(s.step("b", read_prompt), page1 + read_prompt);
  EXPECT_EQ(s.step("\r", read_prompt), page2 + read_prompt);
  EXPECT_EQ(s.step("B", read_prompt), page1 + read_prompt);
  EXPECT_EQ(s.step("\r", read_prompt), page2 + read_prompt);
  EXPECT_EQ(s.step("s", prompt(0)), end_line("40") + prompt(0));
  s.step("R 40\r", read_prompt);
  EXPECT_EQ(s.step("S", prompt(0)), end_line("40") + prompt(0));
  for (const char* quit : {"Q", "q"}) {
    SCOPED_TRACE(quit);
    s.step("R 40\r", read_prompt);
    EXPECT_EQ(s.step(quit, prompt(0)), prompt(0));
  }
  // ESC and a at the reading prompt end it too, and the abort key between
  // lines ("Abort...").
  s.step("R 40\r", read_prompt);
  EXPECT_EQ(s.step("\x1b", prompt(0)), prompt(0));
  s.step("R 40\r", read_prompt);
  EXPECT_EQ(s.step("a", prompt(0)), prompt(0));
  const std::string aborted = s.step("R 40\rxA", prompt(0));
  EXPECT_EQ(count_of(aborted, "Abort...\n"), 1);
  EXPECT_EQ(count_of(aborted, "line 1\n"), 1);
  EXPECT_EQ(count_of(aborted, "line 2\n"), 0);
  s.step("\x1b", "bye...\n");
  EXPECT_TRUE(s.quit());
}

// A fake converter: writes what it was given, upper-cased, and a mark.
void write_fake_roco(const std::string& folder) {
  std::filesystem::create_directory(folder);
  const std::string path = folder + "/roco";
  write_file(path,
             "#!/bin/sh\n"
             "printf 'roco got [%s]\\n' \"$#:$1\"\n"
             "tr a-z A-Z < \"$1\"\n");
  ::chmod(path.c_str(), 0755);
}

TEST(BrowserProgram, RomajiThroughRocoAndWithoutIt) {
  temp_dir dir;
  write_file("plr.cfg", no_tnc_config);
  std::filesystem::create_directory("msgs");
  write_file("msgs/1a2b.msg", "konnichiwa\n");
  write_file("roco.txt", "OLD TEXT\n");
  write_fake_roco("bin");
  const byte_vector dl =
      file_of({0x3c, "plain title"}, byte_vector{'h', 'i', '\n'});
  write_file("3c.dl", std::string(dl.begin(), dl.end()));
  {
    session s(pty_options({"PATH=" + dir.path() + "/bin:/usr/bin:/bin"}));
    ASSERT_TRUE(s.started()) << s.run().output();
    s.step("l", prompt(0));
    const char* forms[] = {"RO1a2b\r", "ro1a2b\r", "RO 1a2b\r", "R o1a2b\r"};
    for (const char* keys : forms) {
      SCOPED_TRACE(keys);
      const std::string out = s.step(keys, prompt(0));
      EXPECT_EQ(out.substr(out.find("\n\r") + 2),
                "Please wait...[roco msgs/1a2b.msg > roco.txt]\n"
                "roco got [1:msgs/1a2b.msg]\nKONNICHIWA\n" +
                    end_line("1a2b") + prompt(0));
    }
    EXPECT_EQ(read_file("roco.txt"),
              "roco got [1:msgs/1a2b.msg]\nKONNICHIWA\n");
    // A downloaded file goes through roco as R shows it.
    const std::string out = s.step("RO3c\r", prompt(0));
    EXPECT_EQ(out.substr(out.find("\n\r") + 2),
              "Please wait...[roco roco.in > roco.txt]\n"
              "roco got [1:roco.in]\n"
              "SUBJECT: PLAIN TITLE\nFROM: AB1CD\nTO: ALL\n\nHI\n" +
                  end_line("3c") + prompt(0));
    s.step("\x1b", "bye...\n");
    EXPECT_TRUE(s.quit());
  }
  {
    // No roco anywhere: an error line, never the old roco.txt.
    write_file("roco.txt", "OLD TEXT\n");
    session s(pty_options({"PATH=" + dir.path() + "/nothing"}));
    ASSERT_TRUE(s.started()) << s.run().output();
    s.step("l", prompt(0));
    const std::string out = s.step("RO 1a2b\r", prompt(0));
    EXPECT_EQ(out.substr(out.find("\n\r") + 2),
              "Please wait...[roco msgs/1a2b.msg > roco.txt]\n"
              "Error: roco can't start[roco msgs/1a2b.msg > roco.txt]\n" +
                  prompt(0));
    EXPECT_EQ(count_of(s.run().output(), "OLD TEXT"), 0);
    s.step("\x1b", "bye...\n");
    EXPECT_TRUE(s.quit());
  }
}

TEST(BrowserProgram, MarkCommands) {
  temp_dir dir;
  write_file("plr.cfg", no_tnc_config);
  write_directory(
      {{0x21, "was downloaded"}, {0x22, "was priority"}, {0x23, "unmarked"}});
  slist_file_write({{0x22, 8, 0}, {0x21, 1, 0}});
  session s;
  ASSERT_TRUE(s.started()) << s.run().output();
  s.step("l", prompt(3));

  struct mark_case {
    const char* keys;
    std::string shown;
  };
  const mark_case marks[] = {
      {"A 999\r", "Error: msg 999 not found.\n"},
      {"P,999\r", "Error: msg 999 not found.\n"},
      {"n\t0x999\r", "Error: msg 999 not found.\n"},
      {"A\r", "Error: msg 0 not found.\n"},
      {"A -23\r", "Error: msg 0 not found.\n"},
      {"P 1000000023\r", "Error: msg ffffffff not found.\n"},
      {"G 999\r", ""},
      {"G 22\r", ""},
      {"A +0x23\r", ""},
  };
  for (const mark_case& c : marks) {
    SCOPED_TRACE(c.keys);
    const std::string out = s.step(c.keys, prompt(3));
    EXPECT_EQ(out.substr(out.find("\n\r") + 2), c.shown + prompt(3));
  }
  // A downloaded file is fetched again only when the user says so.
  const std::string ask = "Message 21 is downloaded. Fetch it again? (Y/N)\n";
  const std::string asked = s.step("P 21\r", ask);
  EXPECT_EQ(asked.substr(asked.find("\n\r") + 2), ask);
  EXPECT_EQ(s.step("y", prompt(3)),
            "Message 21 will be fetched again.\n" + prompt(3));
  const std::string listing = s.step("L\r", prompt(3));
  EXPECT_NE(listing.find("\n21       P "), std::string::npos) << listing;
  EXPECT_NE(listing.find("\n22       g "), std::string::npos) << listing;
  EXPECT_NE(listing.find("\n23       A "), std::string::npos) << listing;
  // The downloaded file marked priority is the next one requested.
  s.step("\x1b", "bye...\n");
  EXPECT_EQ(s.step(" ", "Man: Message 21 request\n"),
            "Man: Message 21 request\n");
  ASSERT_TRUE(s.quit());
  // Marks 0 (G) are not saved; 999 was never given a saved mark.
  const std::vector<slist_rec> saved = slist_file_read();
  ASSERT_EQ(saved.size(), 2u);
  EXPECT_EQ(saved[0].file_id, 0x21u);
  EXPECT_EQ(saved[0].mark, 8u);
  EXPECT_EQ(saved[1].file_id, 0x23u);
  EXPECT_EQ(saved[1].mark, 2u);
}

TEST(BrowserProgram, FileCompletesUnderAListing) {
  temp_dir dir;
  auto tnc = fake_tnc::on_tcp();
  ASSERT_NE(tnc, nullptr);
  write_file("plr.cfg", "MYCALL N0CALL\nBDCSTCALL PFS3-11\nKISSTNC 1\nDEVICE " +
                            tnc->device() + "\n");
  write_directory(numbered_entries(45));
  session s;
  ASSERT_TRUE(s.started()) << s.run().output();
  s.step("l", prompt(45));
  s.step("L\r", page_prompt(24));

  // While the listing waits at its page prompt a whole file arrives.
  const entry e{0x500, "heard meanwhile"};
  const byte_vector file = file_of(e, byte_vector(600, 'm'));
  std::string stream;
  for (const byte_vector& f :
       file_bcast_frames("PFS3-11", e.id, 0, file, 0,
                         static_cast<std::uint32_t>(file.size()), 244)) {
    const byte_vector k = kiss_encode(f);
    stream.append(k.begin(), k.end());
  }
  tnc->send(stream);
  ASSERT_TRUE(eventually([] { return std::filesystem::exists("500.dl"); },
                         program_default_timeout_ms));
  const std::string rest = s.step("\r", page_prompt(4));
  // The next page, whole, with nothing of the reception in between but the
  // bell of the completed download.
  EXPECT_EQ(listed_ids(rest), id_range(24, 5));
  std::string without_bell = rest;
  std::erase(without_bell, '\a');
  EXPECT_EQ(without_bell.substr(0, list_header.size()), list_header);
  EXPECT_EQ(count_of(without_bell, "\n"), 22);  // header, 20 lines, prompt
  EXPECT_EQ(count_of(s.run().output(), "Msg 500"), 0);
  EXPECT_EQ(count_of(s.run().output(), "Message 500 downloaded."), 0);
  s.step("Q", prompt(46));
  // The file joined the directory and reads as downloaded.
  const std::string listing = s.step("LD\r", prompt(46));
  EXPECT_EQ(listed_ids(listing), std::vector<std::string>{"500"});
  s.step("\x1b", "bye...\n");
  EXPECT_TRUE(s.quit());
}

std::string data_file(const std::string& name) {
  const std::string path = std::string(PELORIN_DATA_DIR) + "/uploads/" + name;
  return std::filesystem::exists(path) ? read_file(path) : "";
}

TEST(BrowserProgram, ReadsDownloadedFiles) {
  temp_dir dir;
  write_file("plr.cfg", no_tnc_config);
  const std::string plain_body = "Hello from orbit.\nSecond line\n";
  const byte_vector plain = file_of(
      {0x31, "plain title"}, byte_vector(plain_body.begin(), plain_body.end()));
  write_file("31.dl", std::string(plain.begin(), plain.end()));
  std::string bad_header(plain.begin(), plain.end());
  bad_header[5] ^= 0x01;  // inside FILE_NUMBER: the header checksum fails
  write_file("32.dl", bad_header);
  session s;
  ASSERT_TRUE(s.started()) << s.run().output();
  s.step("l", prompt(0));

  auto shown = [&](const std::string& keys) {
    const std::string out = s.step(keys, prompt(0));
    const std::size_t echo = out.find("\n\r");
    return out.substr(echo + 2, out.size() - echo - 2 - prompt(0).size());
  };
  EXPECT_EQ(shown("R 31\r"), "Subject: plain title\nFrom: AB1CD\nTo: ALL\n\n" +
                                 plain_body + end_line("31"));
  EXPECT_EQ(shown("R 32\r"), "Error: 32.dl PFH error[4]\n");

  const std::string zip = data_file("G0KLA6.zip.20231006_0058.ul");
  const std::string jpeg = data_file("G0KLA9.jpg.20231006_0059.ul");
  if (zip.empty() || jpeg.empty()) {
    s.step("\x1b", "bye...\n");
    EXPECT_TRUE(s.quit());
    GTEST_SKIP() << "no upload recordings in " << PELORIN_DATA_DIR;
  }
  write_file("48.dl", zip);
  write_file("4b.dl", jpeg);
  // The compressed data of the message damaged (its header stays good).
  std::string damaged = zip;
  damaged[218 + 60] =
      static_cast<char>(damaged[218 + 60] ^ 0x55);  // deflate data
  write_file("49.dl", damaged);
  std::string cut = zip.substr(0, zip.size() - 40);  // no central directory
  write_file("4a.dl", cut);

  // The message unpacked: nine long lines (two pieces each) and blank
  // ones, so the first page ends in the reading prompt.
  const std::string block =
      "Subject: MoonSat-1 123456\nFrom: VE2/G0KLA\nTo: PARTNER1\n\n";
  const std::string text_line =
      "12133413413841829347182w8e7r98qw749812749812794872\t9w8er789wacrn8r";
  std::string message = s.step("R 48\r", read_prompt);
  message = message.substr(message.find("\n\r") + 2);
  EXPECT_EQ(message.substr(0, block.size() + text_line.size()),
            block + text_line);
  EXPECT_EQ(count_of(message, "PK"), 0) << message;
  // 21 rows of the 80-column screen (the long lines take several), and
  // the prompt on a line of its own, also when a line goes on after it.
  const std::string page =
      message.substr(0, message.size() - read_prompt.size());
  EXPECT_EQ(screen_rows(page, 80), 21) << message;
  EXPECT_EQ(page.back(), '\n');
  const std::string rest = s.step("N", prompt(0));
  EXPECT_EQ(count_of(rest, read_prompt), 0);
  EXPECT_EQ(
      rest.substr(rest.size() - prompt(0).size() - end_line("48").size() - 1),
      "\n" + end_line("48") + prompt(0));

  EXPECT_EQ(
      shown("R 4b\r"),
      "Subject: AX5043 Radio chips picture\nFrom: VE2/G0KLA\nTo: AC2CZ\n\n"
      "[Binary file G0KLA9.jpg: type 16, 24907 bytes, not shown]\n" +
          end_line("4b"));
  for (const char* keys : {"R 49\r", "R 4a\r"}) {
    SCOPED_TRACE(keys);
    const std::string out = shown(keys);
    EXPECT_NE(out.find("\n\nError: compressed body damaged ("),
              std::string::npos)
        << out;
    EXPECT_EQ(count_of(out, "\n"), 6) << out;  // block, error, end line
  }
  s.step("\x1b", "bye...\n");
  EXPECT_TRUE(s.quit());
}

// The header of an upload file `f` as (title, destination, compression) and
// its body; false when `f` does not start with a whole header.
struct out_parts {
  std::string title;
  std::string destination;
  int compression = 0;
  std::string body;
};
bool split_out(const std::string& f, out_parts* p) {
  const auto* b = reinterpret_cast<const std::uint8_t*>(f.data());
  const int n = static_cast<int>(f.size());
  if (n < 2 || b[0] != 0xAA || b[1] != 0x55) return false;
  int pos = 2;
  pfh_item_at it;
  for (;;) {
    const pfh_step s = pfh_next_item(b, n, &pos, &it);
    if (s == pfh_step::cut_short) return false;
    if (s == pfh_step::end) break;
    const std::string data = f.substr(static_cast<std::size_t>(it.data_at),
                                      static_cast<std::size_t>(it.length));
    if (it.id == pfh_item_title) p->title = data;
    if (it.id == pfh_item_destination) p->destination = data;
    if (it.id == pfh_item_compression_type) p->compression = b[it.data_at];
  }
  p->body = f.substr(static_cast<std::size_t>(pos));
  return true;
}

// An editor for the tests: keeps what it was given in seen.txt and adds a
// line; with FAIL in the environment it ends with status 3 instead.
std::string write_editor_script() {
  write_file("ed.sh",
             "#!/bin/sh\ncp \"$1\" seen.txt\n"
             "[ -n \"$FAIL\" ] && exit 3\n"
             "printf 'My answer.\\n' >> \"$1\"\n");
  ::chmod("ed.sh", 0755);
  return std::filesystem::absolute("ed.sh").string();
}

TEST(BrowserProgram, ReplyQuotesTheMessageAndAddressesTheSender) {
  temp_dir dir;
  write_file("plr.cfg", no_tnc_config);
  const std::string plain_body = "Hello from orbit.\r\nSecond line\n";
  const byte_vector plain = file_of(
      {0x31, "plain title"}, byte_vector(plain_body.begin(), plain_body.end()));
  write_file("31.dl", std::string(plain.begin(), plain.end()));
  const byte_vector again =
      file_of({0x33, "RE: plain title"}, byte_vector{'o', 'k', '\n'});
  write_file("33.dl", std::string(again.begin(), again.end()));
  const std::string zip = data_file("G0KLA6.zip.20231006_0058.ul");
  if (!zip.empty()) write_file("48.dl", zip);
  // The name of the reply written after the first one (and the PKZIP one).
  const std::string next_out = zip.empty() ? "MSG00002.OUT" : "MSG00003.OUT";

  {
    // Through the editor: it starts on the quote, and what it leaves is the
    // body.
    session s(pty_options({"EDITOR=" + write_editor_script(), "VISUAL="}));
    ASSERT_TRUE(s.started()) << s.run().output();
    s.step("l", prompt(0));
    const std::string out = s.step("RE 31\r", prompt(0));
    EXPECT_NE(out.find("To: AB1CD\nTitle: Re: plain title\n"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("Wrote MSG00001.OUT: header "), std::string::npos)
        << out;
    const std::string quote =
        ", AB1CD wrote:\n> Hello from orbit.\n> Second line\n";
    const std::string seen = read_file("seen.txt");
    EXPECT_EQ(seen.substr(0, 3), "On ");
    EXPECT_NE(seen.find(quote), std::string::npos) << seen;
    out_parts p;
    ASSERT_TRUE(split_out(read_file("MSG00001.OUT"), &p));
    EXPECT_EQ(p.destination, "AB1CD");
    EXPECT_EQ(p.title, "Re: plain title");
    EXPECT_EQ(p.compression, 0);
    EXPECT_EQ(p.body, seen + "My answer.\n");
    EXPECT_FALSE(std::filesystem::exists("compose.tmp"));

    if (!zip.empty()) {
      // A PKZIP message is quoted as its unpacked text.
      const std::string z = s.step("re 48\r", prompt(0));
      EXPECT_NE(z.find("To: VE2/G0KLA\nTitle: Re: MoonSat-1 123456\n"),
                std::string::npos)
          << z;
      EXPECT_NE(z.find("Wrote MSG00002.OUT"), std::string::npos) << z;
      const std::string zseen = read_file("seen.txt");
      EXPECT_NE(
          zseen.find(", VE2/G0KLA wrote:\n> 12133413413841829347182w8e7r"),
          std::string::npos)
          << zseen;
      EXPECT_EQ(count_of(zseen, "PK"), 0);
      ASSERT_TRUE(split_out(read_file("MSG00002.OUT"), &p));
      EXPECT_EQ(p.destination, "VE2/G0KLA");
    }
    // Without a blank it is R of a number that begins with E.
    const std::string r = s.step("RE31\r", prompt(0));
    EXPECT_NE(r.find("Error: read error["), std::string::npos) << r;
    EXPECT_EQ(r.find("To:"), std::string::npos) << r;
    EXPECT_EQ(s.step("RE 77\r", prompt(0))
                  .find("Error: message 77 not "
                        "downloaded\n"),
              std::string("RE 77\n\r").size());
    s.step("\x1b", "bye...\n");
    EXPECT_TRUE(s.quit());
  }
  {
    // An editor that fails writes nothing.
    session s(
        pty_options({"EDITOR=" + write_editor_script(), "VISUAL=", "FAIL=1"}));
    ASSERT_TRUE(s.started()) << s.run().output();
    s.step("l", prompt(0));
    const std::string out = s.step("RE 31\r", prompt(0));
    EXPECT_NE(out.find("Error: editor ended with status 3, nothing written\n"),
              std::string::npos)
        << out;
    EXPECT_FALSE(std::filesystem::exists(next_out));
    EXPECT_FALSE(std::filesystem::exists("compose.tmp"));
    s.step("\x1b", "bye...\n");
    EXPECT_TRUE(s.quit());
  }
  {
    // Typed lines follow the quote; "Re:" is not doubled; a reply with
    // nothing added writes nothing.
    session s(pty_options({"EDITOR=", "VISUAL="}));
    ASSERT_TRUE(s.started()) << s.run().output();
    s.step("l", prompt(0));
    const std::string none = s.step("RE 33\r", "ends it.\n");
    EXPECT_NE(none.find("Title: RE: plain title\n"), std::string::npos) << none;
    EXPECT_NE(s.step(".\r", prompt(0))
                  .find("Error: empty message, nothing written\n"),
              std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(next_out));
    s.step("RE 33\r", "ends it.\n");
    EXPECT_NE(s.step("Fine.\r.\r", prompt(0)).find("Wrote " + next_out),
              std::string::npos);
    out_parts p;
    ASSERT_TRUE(split_out(read_file(next_out), &p));
    EXPECT_EQ(p.title, "RE: plain title");
    EXPECT_NE(p.body.find(" wrote:\n> ok\nFine.\n"), std::string::npos)
        << p.body;
    s.step("\x1b", "bye...\n");
    EXPECT_TRUE(s.quit());
  }
  if (zip.empty())
    GTEST_SKIP() << "no upload recordings in " << PELORIN_DATA_DIR;
}

TEST(BrowserProgram, WriteRefusesWhatCannotBeSentAndWritesNothing) {
  temp_dir dir;
  write_file("plr.cfg", no_tnc_config);
  session s(pty_options({"EDITOR=", "VISUAL="}));
  ASSERT_TRUE(s.started()) << s.run().output();
  s.step("l", prompt(0));
  struct attempt {
    const char* what;
    std::string keys;
    std::string said;
  };
  const attempt attempts[] = {
      {"bad destination", "W\rg0 kla\r", "Error: bad destination G0 KLA\n"},
      {"no title", "W\r\r\r", "Error: no title\n"},
      {"empty body", "W\r\rHello\r \r.\r",
       "Error: empty message, nothing written\n"},
      {"abandoned", "W\rG0KLA\rHello\rsome text\r\x1b", "Abort...\n"},
  };
  for (const attempt& a : attempts) {
    SCOPED_TRACE(a.what);
    const std::string out = s.step(a.keys, prompt(0));
    EXPECT_NE(out.find(a.said), std::string::npos) << out;
  }
  s.step("\x1b", "bye...\n");
  EXPECT_TRUE(s.quit());
  for (const auto& f : std::filesystem::directory_iterator("."))
    EXPECT_EQ(f.path().extension().string().find(".OUT"), std::string::npos)
        << f.path();
}

TEST(BrowserProgram, BadInputNeverBreaksTheProgramOrTheTerminal) {
  temp_dir dir;
  write_file("plr.cfg", no_tnc_config);
  std::filesystem::create_directory("msgs");
  const std::string long_line(127 * 21, 'x');
  write_file("msgs/5.msg", std::string("ab\0cd\n", 6) + long_line + "\nend\n");
  session s;
  ASSERT_TRUE(s.started()) << s.run().output();
  s.step("l", prompt(0));

  // 300 characters: 255 are taken and echoed, the rest dropped.
  const std::string typed = "R" + std::string(299, '5');
  std::string out = s.step(typed + "\r", prompt(0));
  EXPECT_EQ(out.substr(0, 257), typed.substr(0, 255) + "\n\r");
  EXPECT_EQ(out.substr(257),
            "Error: read error[mymsgs/ffffffff.msg]\n" + prompt(0));

  // A NUL shows as ^@; a long line takes rows of the screen's 80 columns,
  // so the page prompt follows the 20th row after the first line, on a
  // line of its own.
  out = s.step("R5\r", read_prompt);
  EXPECT_EQ(out, "R5\n\rab^@cd\n" + long_line.substr(0, 80 * 20) + "\n" +
                     read_prompt);
  EXPECT_EQ(s.step("\r", prompt(0)),
            long_line.substr(80 * 20) + "\nend\n" + end_line("5") + prompt(0));

  // Every byte value typed, a line at a time; then the browser still works.
  for (int first = 0; first < 256; first += 32) {
    std::string keys;
    for (int b = first; b < first + 32; ++b)
      if (b != 0x0D && b != 0x03 && b != 0x1B) keys += static_cast<char>(b);
    s.run().send(keys + "\x1b\x1b");
    s.step("", "bye...\n");
    s.step("l", prompt(0));
  }
  for (int b = 0; b < 256; ++b) {
    const std::string keys = std::string(1, static_cast<char>(b)) + "\r";
    // ESC would leave an empty line, B and Q leave the browser.
    if (b == 0x1B || b == 'B' || b == 'b' || b == 'Q' || b == 'q') continue;
    s.run().send(keys);
  }
  const std::string last =
      s.step("\x03\x03R 5abc\r", "Error: read error[mymsgs/5abc.msg]\n");
  EXPECT_EQ(last.find("<timeout>"), std::string::npos) << last;
  EXPECT_EQ(s.step("", prompt(0)), prompt(0));
  s.step("\x1b", "bye...\n");
  ASSERT_TRUE(s.quit());
  termios mode{};
  ASSERT_TRUE(s.run().terminal_mode(&mode));
  EXPECT_EQ(mode.c_lflag, s.run().initial_terminal_mode().c_lflag);
  EXPECT_EQ(mode.c_iflag, s.run().initial_terminal_mode().c_iflag);
}

TEST(BrowserProgram, PagerKeysInEitherCaseAndListingByUploadTime) {
  temp_dir dir;
  write_file("plr.cfg", no_tnc_config);
  // Table order 0x100..0x12c; upload times run the other way for the first
  // ten, so that by upload time 0x100 is the newest.
  std::vector<entry> entries = numbered_entries(45);
  for (int i = 0; i < 45; ++i)
    entries[static_cast<std::size_t>(i)].upload_time =
        upload_0931_05nov93 + static_cast<std::uint32_t>(i < 10 ? 1000 - i : i);
  write_directory(entries);
  session s;
  ASSERT_TRUE(s.started()) << s.run().output();
  s.step("l", prompt(45));
  // A control key typed at the prompt does not go into the line.
  EXPECT_EQ(s.step("\x0c\x01L\r", page_prompt(24)).substr(0, 3), "L\n\r");
  std::string page = s.step("b", page_prompt(24));
  EXPECT_EQ(listed_ids(page), id_range(44, 25));
  page = s.step("s", prompt(45));
  EXPECT_EQ(listed_ids(page), id_range(4, 0));
  s.step("l\r", page_prompt(24));
  page = s.step("n", prompt(45));
  EXPECT_EQ(listed_ids(page), id_range(24, 0));
  s.step("L\r", page_prompt(24));
  EXPECT_EQ(s.step("q", prompt(45)), prompt(45));

  // LT: newest upload first (0x100 .. 0x109, then the table's order).
  std::vector<std::string> want;
  for (int i = 0; i < 10; ++i) want.push_back(id_range(i, i)[0]);
  for (const std::string& id : id_range(44, 10)) want.push_back(id);
  page = s.step("LT\r", page_prompt(24));
  EXPECT_EQ(listed_ids(page),
            std::vector<std::string>(want.begin(), want.begin() + 20));
  page = s.step("N", prompt(45));
  EXPECT_EQ(listed_ids(page),
            std::vector<std::string>(want.begin() + 20, want.end()));
  // With a filter letter, either case: nothing is marked Auto.
  EXPECT_EQ(listed_ids(s.step("lta\r", prompt(45))),
            std::vector<std::string>{});
  s.step("\x1b", "bye...\n");
  EXPECT_TRUE(s.quit());
}

TEST(BrowserProgram, SatelliteTextNeverDrivesTheTerminal) {
  temp_dir dir;
  write_file("plr.cfg", no_tnc_config);
  // What crafted uploads did: clear the screen and rename the window in a
  // title; switch to the alternate screen, hide the cursor and write the
  // clipboard (OSC 52) in a body; a bell and backspaces over the text.
  const std::string title = "\x1b[2J\x1b]0;pwned\x07 hi\b\b";
  const std::string body =
      "Dear all\n\x1b[?1049h\x1b[?25l\x1b]52;c;ZWNobw==\x07\x9b"
      "2J\x07\n";
  write_directory({{0x41, title}});
  const byte_vector dl =
      file_of({0x41, title}, byte_vector(body.begin(), body.end()));
  write_file("41.dl", std::string(dl.begin(), dl.end()));
  std::filesystem::create_directory("msgs");
  write_file("msgs/42.msg", body);
  session s;
  ASSERT_TRUE(s.started()) << s.run().output();
  s.step("l", prompt(1));
  const std::string listing = s.step("L\r", prompt(1));
  EXPECT_NE(listing.find(" ^[[2J^[]0;pwned^G hi^H^H "), std::string::npos)
      << listing;
  const std::string shown_body =
      "Dear all\n^[[?1049h^[[?25l^[]52;c;ZWNobw==^G~[2J^G\n";
  EXPECT_EQ(
      s.step("R 41\r", prompt(1)),
      "R 41\n\rSubject: ^[[2J^[]0;pwned^G hi^H^H\nFrom: AB1CD\nTo: ALL\n\n" +
          shown_body + end_line("41") + prompt(1));
  EXPECT_EQ(s.step("R 42\r", prompt(1)),
            "R 42\n\r" + shown_body + end_line("42") + prompt(1));
  s.step("\x1b", "bye...\n");
  EXPECT_TRUE(s.quit());
  const std::string all = s.run().output();
  EXPECT_EQ(count_of(all, "\x1b"), 0);
  EXPECT_EQ(count_of(all, "\x07"), 0);
  EXPECT_EQ(count_of(all, "\x9b"), 0);
}

// "こんにちは、ｺﾝﾆﾁﾊ" in UTF-8, Shift-JIS, EUC-JP and JIS.
const std::string hello_utf8 =
    "\xe3\x81\x93\xe3\x82\x93\xe3\x81\xab\xe3\x81\xa1\xe3\x81\xaf\xe3\x80"
    "\x81\xef\xbd\xba\xef\xbe\x9d\xef\xbe\x86\xef\xbe\x81\xef\xbe\x8a\n";
const std::string hello_sjis =
    "\x82\xb1\x82\xf1\x82\xc9\x82\xbf\x82\xcd\x81\x41\xba\xdd\xc6\xc1"
    "\xca\n";
const std::string hello_euc =
    "\xa4\xb3\xa4\xf3\xa4\xcb\xa4\xc1\xa4\xcf\xa1\xa2\x8e\xba\x8e\xdd"
    "\x8e\xc6\x8e\xc1\x8e\xca\n";
const std::string hello_jis = "\x1b$B$3$s$K$A$O!\"\x1b(I:]FAJ\x1b(B\n";

TEST(BrowserProgram, JapaneseMailOnAUtf8Terminal) {
  temp_dir dir;
  write_file("plr.cfg", no_tnc_config);
  std::filesystem::create_directory("msgs");
  write_file("msgs/1.msg", hello_sjis);
  write_file("msgs/2.msg", hello_euc);
  write_file("msgs/3.msg", hello_jis);
  const byte_vector dl =
      file_of({0x4, "sjis"}, byte_vector(hello_sjis.begin(), hello_sjis.end()));
  write_file("4.dl", std::string(dl.begin(), dl.end()));
  // Half-width katakana alone, in Shift-JIS, through the real roco.
  write_file("msgs/5.msg", "\xba\xdd\xc6\xc1\xca \xca\xdd\xb6\xb8\n");
  const bool have_kakasi = std::system("command -v kakasi >/dev/null") == 0;
  std::filesystem::create_directory("bin");
  std::filesystem::copy_file(std::string(PELORIN_SOURCE_DIR) + "/tools/roco",
                             "bin/roco");
  ::chmod("bin/roco", 0755);
  session s(pty_options(
      {"LC_ALL=C.UTF-8", "PATH=" + dir.path() + "/bin:/usr/bin:/bin"}));
  ASSERT_TRUE(s.started()) << s.run().output();
  s.step("l", prompt(0));
  for (const char* keys : {"R 1\r", "R 2\r", "R 3\r"}) {
    SCOPED_TRACE(keys);
    const std::string out = s.step(keys, prompt(0));
    EXPECT_EQ(out.substr(out.find("\n\r") + 2),
              hello_utf8 + end_line(std::string(1, keys[2])) + prompt(0));
  }
  const std::string out = s.step("R 4\r", prompt(0));
  EXPECT_EQ(out.substr(out.find("\n\r") + 2),
            "Subject: sjis\nFrom: AB1CD\nTo: ALL\n\n" + hello_utf8 +
                end_line("4") + prompt(0));
  if (have_kakasi) {
    const std::string romaji = s.step("RO5\r", prompt(0));
    EXPECT_EQ(romaji.substr(romaji.find("\n\r") + 2),
              "Please wait...[roco msgs/5.msg > roco.txt]\n"
              "konnichiha hankaku\n" +
                  end_line("5") + prompt(0));
  }
  s.step("\x1b", "bye...\n");
  EXPECT_TRUE(s.quit());
  if (!have_kakasi) GTEST_SKIP() << "kakasi is not installed: RO not tried";
}

TEST(BrowserProgram, WhatRocoSaysComesAfterPleaseWait) {
  temp_dir dir;
  write_file("plr.cfg", no_tnc_config);
  std::filesystem::create_directory("msgs");
  write_file("msgs/9.msg", "text\n");
  std::filesystem::create_directory("bin");
  write_file("bin/roco",
             "#!/bin/sh\necho 'roco: a word on stderr' >&2\ncat \"$1\"\n");
  ::chmod("bin/roco", 0755);
  session s(pty_options({"PATH=" + dir.path() + "/bin:/usr/bin:/bin"}));
  ASSERT_TRUE(s.started()) << s.run().output();
  s.step("l", prompt(0));
  const std::string out = s.step("RO9\r", prompt(0));
  EXPECT_EQ(out.substr(out.find("\n\r") + 2),
            "Please wait...[roco msgs/9.msg > roco.txt]\n"
            "roco: a word on stderr\ntext\n" +
                end_line("9") + prompt(0));
  s.step("\x1b", "bye...\n");
  EXPECT_TRUE(s.quit());
}

TEST(BrowserProgram, UpperCaseNamesAndFilesStillBeingReceived) {
  temp_dir dir;
  write_file("plr.cfg", no_tnc_config);
  std::filesystem::create_directory("MSGS");
  write_file("MSGS/6A0.MSG", "from DOS\r\n");
  // Half of a 1000-byte file is in; another one whose header is not.
  write_file("77.act", std::string(500, 'x'));
  write_file("77.hol",
             "1 pfh header received\r\n1000 pfh file length\r\n1 holes\r\n"
             "500, 999\r\n");
  write_file("78.act", std::string(300, 'x'));
  write_file("78.hol",
             "0 pfh header received\r\n0 pfh file length\r\n2 holes\r\n"
             "0, 99\r\n300, 4294967295\r\n");
  session s;
  ASSERT_TRUE(s.started()) << s.run().output();
  s.step("l", prompt(0));
  struct read_case {
    const char* keys;
    std::string shown;
  };
  const read_case reads[] = {
      {"R 6a0\r", "from DOS\n" + end_line("6a0")},
      {"R 77\r",
       "Error: read error[mymsgs/77.msg]\n"
       "Error: message 77 not complete: 500 of 1000 bytes received (50%)\n"},
      {"R 78\r",
       "Error: read error[mymsgs/78.msg]\n"
       "Error: message 78 not complete: 200 bytes received, length not known "
       "yet\n"},
  };
  for (const read_case& c : reads) {
    SCOPED_TRACE(c.keys);
    const std::string out = s.step(c.keys, prompt(0));
    EXPECT_EQ(out.substr(out.find("\n\r") + 2), c.shown + prompt(0));
  }
  s.step("\x1b", "bye...\n");
  EXPECT_TRUE(s.quit());
}

}  // namespace

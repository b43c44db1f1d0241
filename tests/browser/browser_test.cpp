// tests/browser/browser_test.cpp: the browser's modules on their own: the
// line editor and abort key (keys from a pipe on stdin), file numbers,
// command letters, the mark commands, the listing line, the view of a
// downloaded file and the PKZIP reader.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "broadcast/plrdirf.h"
#include "broadcast/rcvd.h"
#include "broadcast/slist.h"
#include "browser/dl_view.h"
#include "browser/file_number.h"
#include "browser/listdir.h"
#include "browser/marks.h"
#include "browser/msg_read.h"
#include "browser/pkzip.h"
#include "browser/text_encoding.h"
#include "console/line_input.h"
#include "platform/console.h"
#include "platform/files.h"
#include "settings/flags.h"
#include "settings/settings.h"
#include "sim/bcast_build.h"
#include "sim/pfh_build.h"
#include "testkit/temp_dir.h"
#include "testkit/terminal_safe.h"
#include "tests/broadcast/pacsat_files.h"
#include "tests/support/piped_keys.h"
#include "tests/support/test_util.h"

namespace {

// Calls line_input until it gives a result other than 0, or a generous
// while has passed (a lone ESC is only known as such after a short wait).
int line_input_result(char* dest, std::string* echo) {
  int r = 0;
  // The deadline turns an editor that gives no result into a failed expectation instead of a test
  // that hangs; the caller then sees 0.
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (r == 0 && std::chrono::steady_clock::now() < deadline)
    *echo += printed([&] { r = line_input(dest); });
  return r;
}

// The modules under test keep their state in globals, so it is reset on both sides of each test.
// The temporary directory is a member: it exists before the constructor body runs and is removed
// after the destructor body. The aliases further down reuse this fixture so that tests are grouped
// under their own names.
struct BrowserTest : testing::Test {
  BrowserTest() { reset(); }
  ~BrowserTest() override { reset(); }
  static void reset() {
    console_codeset_test_set(nullptr);
    listdir_test_reset();
    plrdirf_test_reset();
    slist_test_reset();
    rcvd_test_reset();
    settings_test_reset();
  }
  temp_dir dir;
};

using LineInputTest = BrowserTest;

TEST_F(LineInputTest, EditsAndCompletesLines) {
  piped_keys keys;
  struct edit_case {
    const char* what;
    std::string typed;
    int result;
    std::string line;  // in dest after a completed line
    std::string echo;
  };
  // Each erased character echoes as "\b \b", and a backspace with nothing to erase echoes nothing.
  // ESC has two meanings: with text typed it erases the text and editing goes on, on an empty line
  // it ends the call with line_escape. The ESC literal is split because \x1b followed by c would
  // be read as one longer hex escape.
  const edit_case cases[] = {
      {"a line", "L 1a\r", line_done, "L 1a", "L 1a\n\r"},
      {"backspace", "ab\bc\r", line_done, "ac", "ab\b \bc\n\r"},
      {"backspace on nothing", "\b\bx\r", line_done, "x", "x\n\r"},
      {"ESC erases a line",
       "ab\x1b"
       "c\r",
       line_done, "c", "ab\b \b\b \bc\n\r"},
      {"ESC on an empty line", "\x1b", line_escape, "", ""},
      {"empty line", "\r", line_done, "", "\n\r"},
      {"ctrl-C", "xy\x03", line_interrupt, "", "xy"},
  };
  for (const edit_case& c : cases) {
    SCOPED_TRACE(c.what);
    (void)line_input(nullptr);
    keys.type(c.typed);
    char dest[line_input_capacity] = "untouched";
    std::string echo;
    EXPECT_EQ(line_input_result(dest, &echo), c.result);
    EXPECT_EQ(echo, c.echo);
    // dest is compared for completed lines alone; after ESC or ctrl-C the result and the echo are
    // what count.
    if (c.result == line_done) {
      EXPECT_EQ(std::string(dest), c.line);
    }
  }
  // ctrl-C (the last case) leaves what was typed in the editor until the
  // next reset.
  EXPECT_EQ(std::string(line_input_test_view().text), "xy");
  (void)line_input(nullptr);
  EXPECT_EQ(line_input_test_view().length, 0);
}

TEST_F(LineInputTest, SixteenKeysACallAndAtMost255Characters) {
  piped_keys keys;
  (void)line_input(nullptr);
  // Forty keys against sixteen a call: the first call takes 16, the second brings the line to 32,
  // and 8 stay unread in the pipe for the next part.
  keys.type(std::string(40, 'k'));
  char dest[line_input_capacity];
  // Cleared first, so that the 1 expected below can only come from this call having taken keys.
  pass_work_done = 0;
  int r = -1;
  EXPECT_EQ(printed([&] { r = line_input(dest); }), std::string(16, 'k'));
  EXPECT_EQ(r, line_pending);
  EXPECT_EQ(line_input_test_view().length, 16);
  EXPECT_EQ(pass_work_done, 1);
  (void)printed([&] { r = line_input(dest); });
  EXPECT_EQ(r, line_pending);
  EXPECT_EQ(line_input_test_view().length, 32);

  (void)line_input(nullptr);
  // The reset before this empties the editor but not the pipe, so the 8 unread k's come first. Of
  // the 300 z's 247 fit, 8 + 247 = 255, and the other 53 are dropped; the CR still completes the
  // line.
  keys.type(std::string(300, 'z') + "\r");
  std::string echo;
  EXPECT_EQ(line_input_result(dest, &echo), line_done);
  // The 8 k's left over from above, then z's up to 255; the rest unechoed.
  EXPECT_EQ(std::string(dest), std::string(8, 'k') + std::string(247, 'z'));
  EXPECT_EQ(echo, std::string(dest) + "\n\r");
}

TEST_F(LineInputTest, AbortKey) {
  piped_keys keys;
  EXPECT_FALSE(abort_key_pressed());  // no key
  // Each call takes one key: x is dropped, a and A both abort, and the last call finds the pipe
  // empty again.
  keys.type("xaA");
  std::string out = printed([] { EXPECT_FALSE(abort_key_pressed()); });
  EXPECT_EQ(out, "");  // a key that is not the abort key is thrown away
  out = printed([] { EXPECT_TRUE(abort_key_pressed()); });
  EXPECT_EQ(out, "Abort...\n");
  out = printed([] { EXPECT_TRUE(abort_key_pressed()); });
  EXPECT_EQ(out, "Abort...\n");
  EXPECT_FALSE(abort_key_pressed());
}

TEST(ReadFileNumber, Cases) {
  struct number_case {
    const char* text;
    std::uint32_t value;
  };
  // The digits are hexadecimal with or without 0x, and reading stops at the first character that
  // is not one, so "1a2bz" gives 0x1a2b. A value too large sticks at the top: 100000000 is one
  // past ffffffff and gives ffffffff. Text without a number gives 0, the same as a negative one.
  const number_case cases[] = {
      {"1a2b", 0x1a2b},
      {"  \t1A2B", 0x1a2b},
      {"+1a2b", 0x1a2b},
      {"0x1a2b", 0x1a2b},
      {"0X1A2B,9", 0x1a2b},
      {"+0x10", 0x10},
      {"1a2bz", 0x1a2b},
      {"", 0},
      {"zz", 0},
      {"-5", 0},
      {"0x", 0},
      {"ffffffff", 0xffffffff},
      {"100000000", 0xffffffff},
      {"123456789abcdef0123", 0xffffffff},
      {"000000000000001a", 0x1a},  // leading zeros are not overlong
  };
  for (const number_case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(read_file_number(c.text), c.value);
  }
  EXPECT_EQ(read_file_number(nullptr), 0u);
}

TEST(ParseListdirCommand, Cases) {
  struct command_case {
    const char* line;
    int code;
  };
  // The first letter decides, in either case, and what follows is ignored, so "lap" is the same as
  // L. Exceptions are pairs such as LM, LU and UR, which have codes of their own; U alone is no
  // command. Leading spaces are skipped but a tab is not. Code 0 stands for no command, control
  // and high bytes included.
  const command_case cases[] = {
      {"L", 1},     {"lap", 1},   {"  R 1a", 9}, {"ro12", 9}, {"A 1", 3},
      {"p1", 4},    {"N 1", 5},   {"g 1", 6},    {"B", 12},   {"q", 12},
      {"Quit", 12}, {"H", 13},    {"?", 13},     {"", 0},     {"   ", 0},
      {"z", 0},     {"\tL", 0},   {"\x01", 0},   {"\xff", 0}, {"LM", 22},
      {"lu", 23},   {"X 4b", 24}, {"ur 1", 25},  {"U", 0},
  };
  for (const command_case& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(parse_listdir_command(c.line), c.code);
  }
}

// Returns the header alone, cut from a complete file. The optional `length` receives the size of
// the complete file, body included, which is what the listing shows.
byte_vector header_of_file(std::uint32_t id, const std::string& title,
                           std::uint32_t size_body = 10,
                           std::size_t* length = nullptr) {
  pfh_fields f;
  f.file_number = id;
  f.file_name = "NAME1234";
  f.file_ext = "TXT";
  // Both callsigns are longer than the six columns the listing gives them, so its test can see
  // them cut.
  f.source = "SOURCECALL";
  f.destination = "DESTINATION";
  // This is 5 November 1993, 09:31:00 UTC. The listing shows it as "0931 05Nov93", and the version
  // name of a kept copy has it as 19931105-093100.
  f.upload_time = 752491860;
  f.title = title;
  std::size_t n = 0;
  const byte_vector whole = pfh_build(f, byte_vector(size_body, 'b'), &n);
  if (length != nullptr) *length = whole.size();
  return byte_vector(whole.begin(), whole.begin() + static_cast<long>(n));
}

using MarkCommandTest = BrowserTest;

// A mark command that is done in one call.
int set_mark(const char* line, std::uint32_t mark, bool check) {
  // `step` carries a command's place from one call to the next. A fresh one is dropped after this
  // call, so a command that asks a question cannot be followed through this helper.
  std::uint8_t step = 0;
  return set_mark_command(line, mark, check, &step);
}

// The whole file of header_of_file's header (its body too).
byte_vector pfh_file_of(std::uint32_t id) {
  pfh_fields f;
  f.file_number = id;
  f.file_name = "NAME1234";
  f.file_ext = "TXT";
  f.source = "SOURCECALL";
  f.destination = "DESTINATION";
  f.upload_time = 752491860;
  f.title = "t";
  return pfh_build(f, byte_vector(10, 'b'), nullptr);
}

TEST_F(MarkCommandTest, DirectoryCheckAndNumbers) {
  const byte_vector h = header_of_file(0x1a2b, "t");
  (void)printed([&] { dir_add_pfh(h.data(), static_cast<int>(h.size())); });
  struct mark_case {
    const char* line;
    std::uint32_t mark;
    bool check;
    const char* printed_text;
    std::uint32_t id;  // the record expected afterwards, 0 for none
  };
  // With the check on, a number missing from the directory is refused with an error; with it off,
  // G 999 makes a record without a directory entry. A G with no number makes none. The result is 1
  // even for a refusal, since it means that the command is finished, not that it succeeded.
  const mark_case cases[] = {
      {"A 1a2b", mark_auto, true, "", 0x1a2b},
      {"P,0x1A2B", mark_priority, true, "", 0x1a2b},
      {"N\t+1a2b", mark_never, true, "", 0x1a2b},
      {"A 999", mark_auto, true, "Error: msg 999 not found.\n", 0},
      {"A", mark_auto, true, "Error: msg 0 not found.\n", 0},
      {"G 999", mark_grab_all, false, "", 0x999},
      {"G", mark_grab_all, false, "", 0},
  };
  for (const mark_case& c : cases) {
    SCOPED_TRACE(c.line);
    // Only the selection list is cleared between cases; the directory entry added above has to
    // stay for the checks to find.
    slist_test_reset();
    const std::string out =
        printed([&] { EXPECT_EQ(set_mark(c.line, c.mark, c.check), 1); });
    EXPECT_EQ(out, c.printed_text);
    EXPECT_EQ(slist_count(), c.id != 0 ? 1 : 0);
    if (c.id != 0) {
      // This must stop the test when the record is missing, as the index goes straight into
      // slist_get below.
      ASSERT_GE(slist_find(c.id), 0);
      slist_rec r;
      slist_get(slist_find(c.id), &r);
      EXPECT_EQ(r.mark, c.mark);
    }
  }
  // N and G replace a downloaded mark without a question.
  for (std::uint32_t m : {mark_never, mark_grab_all}) {
    slist_test_reset();
    const slist_rec downloaded{0x1a2b, mark_downloaded, 5};
    slist_add(&downloaded);
    EXPECT_EQ(set_mark(m == mark_never ? "N 1a2b" : "G 1a2b", m, true), 1);
    EXPECT_EQ(slist_mark_of(0x1a2b), m);
  }
}

// A or P on a downloaded file asks before the file is received again; yes
// keeps the old copy under its version name.
TEST_F(MarkCommandTest, DownloadedFileAsksBeforeFetchingAgain) {
  const byte_vector h = header_of_file(0x1a2b, "t");
  (void)printed([&] { dir_add_pfh(h.data(), static_cast<int>(h.size())); });
  struct ask_case {
    const char* line;
    std::uint32_t mark;
    const char* key;
    bool dl_present;
    std::uint32_t mark_after;
    const char* answer;
  };
  // Y counts in either case, while n and ESC both leave the file downloaded. The second row has no
  // .dl on disk, so its answer does not speak of a kept copy.
  const ask_case cases[] = {
      {"A 1a2b", mark_auto, "y", true, mark_auto,
       "Message 1a2b will be fetched again; 1a2b.dl kept as "
       "1a2b-19931105-093100.dl.\n"},
      {"P 1a2b", mark_priority, "Y", false, mark_priority,
       "Message 1a2b will be fetched again.\n"},
      {"P 1a2b", mark_priority, "n", true, mark_downloaded,
       "Message 1a2b stays downloaded.\n"},
      {"A 1a2b", mark_auto, "\x1b", true, mark_downloaded,
       "Message 1a2b stays downloaded.\n"},
  };
  for (const ask_case& c : cases) {
    SCOPED_TRACE(std::string(c.line) + " " + c.key);
    slist_test_reset();
    // The cases share one directory, so a .dl or a versioned copy from the case before would upset
    // the file checks at the end.
    std::remove("1a2b.dl");
    std::remove("1a2b-19931105-093100.dl");
    const byte_vector whole = pfh_file_of(0x1a2b);
    if (c.dl_present) write_file("1a2b.dl", bytes_text(whole));
    const slist_rec downloaded{0x1a2b, mark_downloaded, 752491860};
    slist_add(&downloaded);
    piped_keys keys;
    std::uint8_t step = 0;
    // The first call only prints the question and returns 0; `step` remembers that it was asked.
    // The command does not wait for the key, so the caller has to keep calling it with the same
    // `step`.
    std::string out = printed(
        [&] { EXPECT_EQ(set_mark_command(c.line, c.mark, true, &step), 0); });
    EXPECT_EQ(out, "Message 1a2b is downloaded. Fetch it again? (Y/N)\n");
    EXPECT_EQ(slist_mark_of(0x1a2b), mark_downloaded) << "nothing before Y";
    keys.press(c.key);
    int r = 0;
    out = printed([&] {
      // The answer may take several calls to arrive, a lone ESC above all, as it is known as such
      // only after a short wait. The limit of 1000 keeps a missing answer from looping forever.
      for (int i = 0; i < 1000 && r == 0; ++i)
        r = set_mark_command(c.line, c.mark, true, &step);
    });
    EXPECT_EQ(r, 1);
    EXPECT_EQ(out, c.answer);
    EXPECT_EQ(slist_mark_of(0x1a2b), c.mark_after);
    const bool asked_again = c.mark_after != mark_downloaded;
    // 1a2b.dl must remain exactly when it was there and the answer was no. After a yes it has
    // moved to the version name, with its bytes unchanged.
    EXPECT_EQ(file_exists("1a2b.dl"), c.dl_present && !asked_again);
    if (c.dl_present && asked_again) {
      EXPECT_TRUE(file_is("1a2b-19931105-093100.dl", whole));
    }
  }
}

// The list has no fixed size: a mark is never refused.
TEST_F(MarkCommandTest, ManyMarksAreAllKept) {
  for (std::uint32_t id = 1; id <= 5000; ++id) {
    const slist_rec r{id, mark_auto, 0};
    slist_add(&r);
  }
  // The number is hexadecimal, 0x9000 being 36864, so it lies clear of the 5000 ids above. With
  // mark 0 slist_mark_of cannot tell the record from a missing one, and so slist_find is asked as
  // well.
  EXPECT_EQ(set_mark("G 9000", 0, false), 1);
  EXPECT_EQ(slist_mark_of(0x9000), 0);
  EXPECT_GE(slist_find(0x9000), 0);
  EXPECT_EQ(slist_find_mark(mark_auto), 0);
}

using ListEntryTest = BrowserTest;

TEST_F(ListEntryTest, LineColumnsAreCut) {
  std::size_t size = 0;
  const byte_vector h = header_of_file(
      0xabcdef12, "a title longer than twenty-six characters", 10, &size);
  (void)printed([&] { dir_add_pfh(h.data(), static_cast<int>(h.size())); });
  rcvd_table_set(0xabcdef12, 7);
  // Upload times are shown in local time; this test's zone is UTC.
  setenv("TZ", "UTC", 1);
  // A change of TZ is sure to reach the local time functions only after tzset.
  tzset();
  char want[200];
  // The callsigns are cut to 6 columns and the title to 26, which ends just after "twenty". The
  // size is that of the whole file, not of the header that was added, and the last column is the
  // received percentage set above.
  std::snprintf(want, sizeof want,
                "abcdef12 g DESTIN SOURCE 0931 05Nov93 "
                "a title longer than twenty %6zu  7\n",
                size);
  const std::string out = printed([] { EXPECT_EQ(list_entry(0, 0), 1); });
  EXPECT_EQ(out, want);
  // A filter that the mark does not meet prints nothing.
  EXPECT_EQ(printed([] { EXPECT_EQ(list_entry(0, mark_auto), 0); }), "");
}

// Each call overwrites the same 1.dl, so a returned name must be used before the next call.
std::string dl_file(const byte_vector& bytes) {
  write_file("1.dl", std::string(bytes.begin(), bytes.end()));
  return "1.dl";
}

byte_vector pacsat(const std::string& body, std::uint8_t file_type = 0,
                   int compression = -1) {
  pfh_fields f;
  f.file_number = 1;
  f.file_name = "MSG";
  f.file_ext = "TXT";
  f.source = "FROMCALL";
  f.destination = "TOCALL";
  f.title = "A title";
  f.file_type = file_type;
  // A negative compression leaves the item out of the header altogether, which is not the same as
  // stating a compression of 0.
  if (compression >= 0)
    f.extra.push_back(
        {pfh_item::COMPRESSION_TYPE, {static_cast<std::uint8_t>(compression)}});
  return pfh_build(f, byte_vector(body.begin(), body.end()));
}

TEST_F(BrowserTest, DownloadedFileViews) {
  const std::string block = "Subject: A title\nFrom: FROMCALL\nTo: TOCALL\n\n";
  struct view_case {
    const char* what;
    byte_vector file;
    std::string text;
  };
  byte_vector longer = pacsat("body\n");
  longer.push_back('!');  // past FILE_SIZE: not part of the body
  // A NUL makes a body binary, and so does a body mainly of control bytes: 40 of them and 4
  // letters give the 44 bytes reported. The ESCs of JIS text do not. Bodies that cannot be shown
  // still give dl_view_ok, with a line in place of the text.
  const view_case cases[] = {
      {"text", pacsat("hello\nworld\n"), block + "hello\nworld\n"},
      {"Shift-JIS text", pacsat("\x82\xb1\x82\xf1\n"),
       block + "\x82\xb1\x82\xf1\n"},
      {"JIS text with ESC", pacsat("\x1b$B$3$s\x1b(B\n"),
       block + "\x1b$B$3$s\x1b(B\n"},
      {"empty body", pacsat(""), block},
      {"bytes past FILE_SIZE", longer, block + "body\n"},
      {"NUL in the body", pacsat(std::string("ab\0cd", 5), 3),
       block + "[Binary file MSG.TXT: type 3, 5 bytes, not shown]\n"},
      {"control bytes", pacsat(std::string(40, '\x01') + "text"),
       block + "[Binary file MSG.TXT: type 0, 44 bytes, not shown]\n"},
      {"other compression", pacsat("xxxx", 0, 5),
       block + "[Compressed file MSG.TXT: compression 5, 4 bytes, not "
               "shown]\n"},
      {"PKZIP body that is not one", pacsat("this is no archive", 0, 2),
       block + "Error: compressed body damaged (Not a zip archive)\n"},
  };
  for (const view_case& c : cases) {
    SCOPED_TRACE(c.what);
    // Old contents in the string would show up in the comparison if the view were appended to them
    // instead of replacing them.
    std::string text = "stale";
    int code = -1;
    EXPECT_EQ(dl_view_text(dl_file(c.file).c_str(), &text, &code), dl_view_ok);
    EXPECT_EQ(text, c.text);
  }
  std::string text;
  int code = 0;
  EXPECT_EQ(dl_view_text("missing.dl", &text, &code), dl_view_unreadable);
  byte_vector bad = pacsat("x\n");
  bad[0] = 0x55;
  EXPECT_EQ(dl_view_text(dl_file(bad).c_str(), &text, &code),
            dl_view_bad_header);
  EXPECT_EQ(code, 2);
  EXPECT_EQ(text, "");
  // The first byte is put right again so that the cut to 20 bytes is the one thing wrong with the
  // next file.
  bad[0] = 0xAA;
  EXPECT_EQ(
      dl_view_text(dl_file(byte_vector(bad.begin(), bad.begin() + 20)).c_str(),
                   &text, &code),
      dl_view_bad_header);
}

// Texts made of every byte value but NUL (which ends a text item): the
// lower half and the upper half, each short enough for one item.
std::vector<std::string> every_byte_texts() {
  std::string low;
  std::string high;
  // The conditional picks the string to append to: 0x01 to 0x7f go to `low`, 127 characters, and
  // 0x80 to 0xff to `high`, 128 characters. The third text returned below holds working terminal
  // sequences, which would act on the screen if they were passed through.
  for (int b = 1; b < 256; ++b) (b < 0x80 ? low : high) += static_cast<char>(b);
  return {low, high, "\x1b[2J\x1b]0;pwned\x07\x1b]52;c;ZWNobw==\x07"};
}

// The consoles every such test runs on.
struct console_case {
  const char* codeset;
  bool utf8;
};
// The first console can show no byte above 0x7f as a character, the second takes well-formed
// UTF-8; `utf8` tells terminal_unsafe which of the two to judge by.
const console_case consoles[] = {{"ANSI_X3.4-1968", false}, {"UTF-8", true}};

TEST_F(ListEntryTest, EveryByteValueInTheTextsIsShownNeverObeyed) {
  setenv("TZ", "UTC", 1);
  tzset();
  // Ids run from 0x100 in the order of the texts, so the one with the terminal sequences is
  // directory entry 2, which is listed by itself at the end.
  std::uint32_t id = 0x100;
  for (const std::string& text : every_byte_texts()) {
    pfh_fields f;
    f.file_number = id++;
    f.file_name = "NAME";
    f.file_ext = "TXT";
    f.source = text;
    f.destination = text;
    f.title = text;
    std::size_t n = 0;
    const byte_vector whole = pfh_build(f, byte_vector(10, 'b'), &n);
    (void)printed([&] { dir_add_pfh(whole.data(), static_cast<int>(n)); });
  }
  for (const console_case& c : consoles) {
    SCOPED_TRACE(c.codeset);
    console_codeset_test_set(c.codeset);
    for (int i = 0; i < dir_count(); ++i) {
      SCOPED_TRACE(i);
      const std::string line = printed([&] { EXPECT_EQ(list_entry(i, 0), 1); });
      EXPECT_EQ(terminal_unsafe(line, c.utf8, "\n"), "");
      // One line, its columns where they belong: every character shown
      // here takes one column on an 8-bit console.
      EXPECT_EQ(line.find('\n'), line.size() - 1);
      // Columns equal byte offsets only where each character is one byte, hence not on UTF-8.
      // Eight digits, a space and the mark put a space at 10; the six-column callsigns put spaces
      // at 17 and 24; the title fills 38 to 63, between spaces at 37 and 64.
      if (!c.utf8) {
        EXPECT_EQ(line[10], ' ');
        EXPECT_EQ(line[17], ' ');
        EXPECT_EQ(line[24], ' ');
        EXPECT_EQ(line.substr(37, 1) + line.substr(64, 1), "  ") << line;
      }
    }
  }
  console_codeset_test_set("ANSI_X3.4-1968");
  const std::string crafted = printed([&] { EXPECT_EQ(list_entry(2, 0), 1); });
  // Control bytes are made visible before the title is cut, so each takes two of the 26 columns.
  // The text therefore ends at the first Z, with column 26.
  EXPECT_NE(crafted.find(" ^[[2J^[]0;pwned^G^[]52;c;Z "), std::string::npos)
      << crafted;
}

// Reads message `line` to its end with read_message, answering every page
// prompt with CR; what it printed.
std::string read_through(piped_keys& keys, const char* line) {
  std::string out;
  std::uint8_t step = 0;
  for (int calls = 0; calls < 100000; ++calls) {
    int done = 0;
    out += printed([&] { done = read_message(line, &step); });
    if (done != 0) return out;
    // The prompt is recognised as the end of what has been printed so far, so a CR is sent only
    // while the reader stands at a page break.
    if (out.ends_with("S/skip,B/back\n")) keys.press("\r");
  }
  ADD_FAILURE() << "no end";
  return out;
}

TEST_F(BrowserTest, ReaderShowsEveryByteValueNeverObeyed) {
  piped_keys keys;
  std::filesystem::create_directory("msgs");
  std::string bytes;
  for (int b = 0; b < 256; ++b)
    if (b != 0x1A) bytes += static_cast<char>(b);  // ctrl-Z would end it
  write_file("msgs/5.msg", bytes + "\n" + every_byte_texts()[2] + "\n");
  // A .dl with every byte in its texts and in a text body, and one whose
  // body is not text, named with every byte.
  std::uint32_t id = 0x10;
  for (const std::string& text : every_byte_texts()) {
    pfh_fields f;
    f.file_number = id;
    f.file_name = "MSG";
    f.file_ext = "TXT";
    f.source = text;
    f.destination = text;
    f.title = text;
    // The first byte, NUL, is left out because it would make the body binary. The 600 x's keep the
    // control bytes a small part of the body, so that it is still shown as text.
    const std::string body = bytes.substr(1) + std::string(600, 'x') + "\n";
    const byte_vector dl = pfh_build(f, byte_vector(body.begin(), body.end()));
    char name[16];
    // Names are in hexadecimal, like the numbers in the commands. Three texts with two files each
    // give 10.dl to 15.dl: even numbers have a text body, odd ones a binary body, and 14 and 15
    // carry the terminal sequences.
    std::snprintf(name, sizeof name, "%x.dl", id);
    write_file(name, std::string(dl.begin(), dl.end()));
    // With the short name and extension empty, the text in the extra item is what the reader gives
    // as the file's name; the check on R 15 below relies on this.
    f.file_name = "";
    f.file_ext = "";
    f.extra.push_back({0x26, byte_vector(text.begin(), text.end())});
    const byte_vector bin = pfh_build(f, byte_vector{0, 1, 2, 3});
    std::snprintf(name, sizeof name, "%x.dl", id + 1);
    write_file(name, std::string(bin.begin(), bin.end()));
    id += 2;
  }
  for (const console_case& c : consoles) {
    SCOPED_TRACE(c.codeset);
    console_codeset_test_set(c.codeset);
    for (const char* line :
         {"R 5", "R 10", "R 11", "R 12", "R 13", "R 14", "R 15"}) {
      SCOPED_TRACE(line);
      const std::string out = read_through(keys, line);
      EXPECT_EQ(terminal_unsafe(out, c.utf8, "\n\t"), "");
      // Without this a message that could not be opened would pass as well, since a short error
      // holds nothing for the terminal to obey.
      EXPECT_NE(out.find("--- end of message "), std::string::npos) << out;
    }
  }
  console_codeset_test_set("ANSI_X3.4-1968");
  const std::string binary = read_through(keys, "R 15");
  EXPECT_NE(binary.find("[Binary file ^[[2J^[]0;pwned^G^[]52;c;ZWNobw==^G: "
                        "type 0, 4 bytes, not shown]\n"),
            std::string::npos)
      << binary;
  const std::string crafted = read_through(keys, "R 14");
  // The first 46 characters are 9 for "Subject: ", 35 for the title in its visible form, the
  // newline and the F of the next line. Unlike the listing, the reader does not cut the title.
  EXPECT_EQ(crafted.substr(0, 46),
            "Subject: ^[[2J^[]0;pwned^G^[]52;c;ZWNobw==^G\nF");
}

TEST_F(BrowserTest, CtrlZEndsTheBodyOnly) {
  piped_keys keys;
  pfh_fields f;
  f.file_number = 0x20;
  f.file_name = "MSG";
  f.file_ext = "TXT";
  f.source = "FROM\x1a";
  f.destination = "TO";
  f.title = "before\x1a after";
  // The literal is split because the a of "after" is a hex digit and would be taken into the \x1a
  // escape.
  const std::string body =
      "body line\n\x1a"
      "after the end\n";
  const byte_vector dl = pfh_build(f, byte_vector(body.begin(), body.end()));
  write_file("20.dl", std::string(dl.begin(), dl.end()));
  // In the title and the callsign ctrl-Z is shown as ^Z and reading goes on; in the body it ends
  // the text, so "after the end" is missing and the closing line follows at once.
  EXPECT_EQ(read_through(keys, "R 20"),
            "Subject: before^Z after\nFrom: FROM^Z\nTo: TO\n\nbody line\n"
            "--- end of message 20 ---\n");
}

// "こんにちは、ｺﾝﾆﾁﾊ 日本" in each set, as iconv writes it.
const std::string hello_utf8 =
    "\xe3\x81\x93\xe3\x82\x93\xe3\x81\xab\xe3\x81\xa1\xe3\x81\xaf\xe3\x80"
    "\x81\xef\xbd\xba\xef\xbe\x9d\xef\xbe\x86\xef\xbe\x81\xef\xbe\x8a \xe6"
    "\x97\xa5\xe6\x9c\xac\n";
// Full-width characters take two bytes here and half-width katakana one, the run
// \xba\xdd\xc6\xc1\xca.
const std::string hello_sjis =
    "\x82\xb1\x82\xf1\x82\xc9\x82\xbf\x82\xcd\x81\x41\xba\xdd\xc6\xc1"
    "\xca \x93\xfa\x96\x7b\n";
// EUC-JP puts \x8e before each half-width katakana, so the bytes after it are the same as in the
// Shift-JIS string.
const std::string hello_euc =
    "\xa4\xb3\xa4\xf3\xa4\xcb\xa4\xc1\xa4\xcf\xa1\xa2\x8e\xba\x8e\xdd"
    "\x8e\xc6\x8e\xc1\x8e\xca \xc6\xfc\xcb\xdc\n";
const std::string hello_jis =
    "\x1b$B$3$s$K$A$O!\"\x1b(I:]FAJ\x1b(B \x1b$BF|K\\\x1b(B\n";

TEST(TextEncoding, DetectedFromTheBytes) {
  struct detect_case {
    const char* what;
    std::string bytes;
    text_encoding encoding;
  };
  // Bytes that fit no known set give unknown, whereas an empty text and one with a foreign ESC
  // sequence count as ASCII, since neither has a high byte or a JIS escape.
  const detect_case cases[] = {
      {"ASCII", "hello\n", text_encoding::ascii},
      {"empty", "", text_encoding::ascii},
      {"UTF-8", hello_utf8, text_encoding::utf8},
      {"Shift-JIS", hello_sjis, text_encoding::shift_jis},
      {"EUC-JP", hello_euc, text_encoding::euc_jp},
      {"JIS", hello_jis, text_encoding::jis},
      // Valid in both sets: half-width katakana alone reads as Shift-JIS,
      // hiragana in EUC-JP as EUC-JP.
      {"half-width katakana only", "\xca\xdd\xb6\xb8 \xb6\xc0\xb6\xc5\n",
       text_encoding::shift_jis},
      {"EUC-JP hiragana only", "\xa4\xc1\xa4\xcf\n", text_encoding::euc_jp},
      {"Latin-1", "caf\xe9 cr\xe8me\xff\n", text_encoding::unknown},
      {"ESC that is no JIS", "\x1b[2J", text_encoding::ascii},
  };
  for (const detect_case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(text_encoding_detect(
                  reinterpret_cast<const std::uint8_t*>(c.bytes.data()),
                  c.bytes.size()),
              c.encoding);
  }
}

TEST(TextEncoding, ConvertedToTheConsoleSet) {
  for (const std::string& text : {hello_sjis, hello_euc, hello_jis}) {
    std::string t = "Subject: x\n\n" + text;
    // The 12 is the length of "Subject: x" and its two newlines: conversion starts there, and the
    // block in front is kept as it is.
    EXPECT_TRUE(text_to_console_set(&t, 12, "UTF-8"));
    EXPECT_EQ(t, "Subject: x\n\n" + hello_utf8);
  }
  // To EUC-JP from Shift-JIS; nothing when it is in the console's set
  // already, or cannot be written in it (an ASCII console).
  std::string t = hello_sjis;
  EXPECT_TRUE(text_to_console_set(&t, 0, "EUC-JP"));
  EXPECT_EQ(t, hello_euc);
  t = hello_utf8;
  EXPECT_FALSE(text_to_console_set(&t, 0, "UTF-8"));
  EXPECT_FALSE(text_to_console_set(&t, 0, "ANSI_X3.4-1968"));
  // Compared after both refusals, so it shows that a false result leaves the string untouched in
  // either case.
  EXPECT_EQ(t, hello_utf8);
}

std::string upload_body(const char* name, std::size_t header_length) {
  const std::string path = std::string(PELORIN_DATA_DIR) + "/uploads/" + name;
  const std::string all = read_file(path);
  // A file no longer than its header gives an empty string, which the test below takes as a reason
  // to skip.
  return all.size() > header_length ? all.substr(header_length) : "";
}

TEST(Pkzip, RealMessageDamageAndLimits) {
  const std::string zip = upload_body("G0KLA6.zip.20231006_0058.ul", 218);
  if (zip.empty()) GTEST_SKIP() << "no upload recordings in " PELORIN_DATA_DIR;
  // The wrapper hides the member name and count, which these checks do not use, and leaves the
  // limit and the two strings to vary.
  auto unpack = [](const std::string& bytes, std::size_t limit,
                   std::string* out, std::string* error) {
    std::string name;
    long count = -1;
    return pkzip_single_file(
        reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size(),
        limit, out, &name, error, &count);
  };
  std::string out;
  std::string error;
  // Asserted, not just expected, because the size and text checks that follow mean nothing unless
  // the archive was unpacked.
  ASSERT_EQ(unpack(zip, dl_view_limit, &out, &error), pkzip_ok) << error;
  EXPECT_EQ(out.size(), 2256u);
  EXPECT_EQ(out.substr(0, 12), "121334134138");
  EXPECT_TRUE(dl_view_is_text(reinterpret_cast<const std::uint8_t*>(out.data()),
                              out.size()));

  // The limit is on the unpacked size: 2256 bytes do not fit in 1000, although the archive itself
  // is sound.
  EXPECT_EQ(unpack(zip, 1000, &out, &error), pkzip_too_large);
  std::string damaged = zip;
  // Flipping bits with a non-zero value is certain to change the byte, whatever the recording
  // holds there.
  damaged[60] = static_cast<char>(damaged[60] ^ 0x55);
  EXPECT_EQ(unpack(damaged, dl_view_limit, &out, &error), pkzip_damaged);
  EXPECT_FALSE(error.empty());
  // A zip archive keeps its directory at the end, so losing the last 30 bytes counts as damage,
  // while an empty input is not taken for an archive at all.
  EXPECT_EQ(unpack(zip.substr(0, zip.size() - 30), dl_view_limit, &out, &error),
            pkzip_damaged);
  EXPECT_EQ(unpack("", dl_view_limit, &out, &error), pkzip_not_one);
}

}  // namespace

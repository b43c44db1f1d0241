// tests/platform/files_test.cpp: wildcard search, text reading, durable and
// non-replacing renames, in a fresh working directory.
#include "platform/files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "testkit/temp_dir.h"

using names = std::vector<std::string>;

TEST(FileSearch, DosPatternsIgnoreCaseAndMatchOrdinaryFilesOnly) {
  temp_dir dir;
  for (const char* n : {"a.out", "B.OUT", "c.Out", "x.outx", "out", "1a2b.PUL",
                        "PB__0000.PFH", "PB__0001.pfh", "PB__12.PFH"})
    write_file(n, "x");
  ASSERT_EQ(::mkdir("d.out", 0700), 0);  // a directory never matches
  const struct {
    const char* pattern;
    names found;
  } cases[] = {
      {"*.OUT", {"B.OUT", "a.out", "c.Out"}},
      {"*.out", {"B.OUT", "a.out", "c.Out"}},
      {"*.PUL", {"1a2b.PUL"}},
      {"PB__????.PFH", {"PB__0000.PFH", "PB__0001.pfh"}},
      {"?.OUT", {"B.OUT", "a.out", "c.Out"}},
      {"*OUT*", {"B.OUT", "a.out", "c.Out", "out", "x.outx"}},
      {"*.XUL", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.pattern);
    // The order of the result counts too: names come by byte value, so B.OUT stands before a.out.
    EXPECT_EQ(file_search(c.pattern), c.found);
  }
  // The second argument limits the number of names, and the first ones in order are kept.
  EXPECT_EQ(file_search("*.OUT", 2), (names{"B.OUT", "a.out"}));
  EXPECT_TRUE(file_exists("a.out"));
  EXPECT_FALSE(file_exists("d.out"));
}

// Reads the text back through text_read_line with the given buffer size. The size must not exceed
// the 256 bytes of buf; a small one forces long lines to come in pieces.
static std::vector<std::string> lines_of(const std::string& content, int size) {
  write_file("t.txt", content);
  std::FILE* f = file_open("t.txt", "r");
  std::vector<std::string> lines;
  char buf[256];
  while (text_read_line(f, buf, size)) lines.emplace_back(buf);
  file_close(f);
  return lines;
}

TEST(TextReadLine, DropsCarriageReturnsAndStopsAtCtrlZ) {
  temp_dir dir;
  // With size 4 a piece holds three characters and the NUL, so "abcdefgh\n" comes as "abc", "def"
  // and "gh\n". Only the last piece ends in a newline, which is how a caller can tell that a line
  // is complete.
  const struct {
    const char* what;
    std::string content;
    int size;
    names lines;
  } cases[] = {
      {"CR LF lines", "ab\r\ncd\r\n", 128, {"ab\n", "cd\n"}},
      {"last line without newline", "ab\ncd", 128, {"ab\n", "cd"}},
      {"lone CR dropped", "a\rb\n", 128, {"ab\n"}},
      {"ctrl-Z ends the text",
       std::string("ab\ncd\x1a"
                   "ef\ngh\n"),
       128,
       {"ab\n", "cd"}},
      {"ctrl-Z at a line start",
       std::string("ab\n\x1a"
                   "cd\n"),
       128,
       {"ab\n"}},
      {"long line read in pieces", "abcdefgh\n", 4, {"abc", "def", "gh\n"}},
      {"empty file", "", 128, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(lines_of(c.content, c.size), c.lines);
  }
}

TEST(DurableFile, CommitReplacesAbortAndFailureKeepTheOldFile) {
  temp_dir dir;
  write_file("slist.dat", "old");
  // New contents go to the stream while the old file stays in place under its name; commit swaps
  // them in, abort drops them. Each round below starts from what the one before left in slist.dat.
  durable_file d;
  ASSERT_TRUE(durable_begin(&d, "slist.dat"));
  std::fputs("new contents", d.stream);
  EXPECT_EQ(read_file("slist.dat"), "old");  // untouched until commit
  ASSERT_TRUE(durable_commit(&d));
  EXPECT_EQ(read_file("slist.dat"), "new contents");
  EXPECT_EQ(file_search("*"), names{"slist.dat"});  // no temporary left

  durable_file a;
  ASSERT_TRUE(durable_begin(&a, "slist.dat"));
  std::fputs("half", a.stream);
  durable_abort(&a);
  EXPECT_EQ(read_file("slist.dat"), "new contents");
  EXPECT_EQ(file_search("*"), names{"slist.dat"});

  durable_file w;
  ASSERT_TRUE(durable_begin(&w, "slist.dat"));
  std::fputs("torn", w.stream);
  // Setting the flag makes the commit refuse, so a partly written file never takes the place of a
  // good one. The temporary must be gone after the refusal as well.
  w.failed = true;  // a write the caller saw fail
  EXPECT_FALSE(durable_commit(&w));
  EXPECT_EQ(read_file("slist.dat"), "new contents");
  EXPECT_EQ(file_search("*"), names{"slist.dat"});

  durable_file fresh;
  ASSERT_TRUE(durable_begin(&fresh, "pfhdir.hol"));
  ASSERT_TRUE(durable_commit(&fresh));  // an empty new file is a file
  EXPECT_TRUE(file_exists("pfhdir.hol"));
  EXPECT_EQ(file_size("pfhdir.hol"), 0);
}

TEST(FileRenameNew, NeverReplacesAnExistingFile) {
  temp_dir dir;
  write_file("1a.act", "data");
  write_file("1b.dl", "other");
  // A refused rename must leave both files as they were, the source included.
  EXPECT_FALSE(file_rename_new("1a.act", "1b.dl"));
  EXPECT_EQ(read_file("1b.dl"), "other");
  EXPECT_EQ(read_file("1a.act"), "data");
  EXPECT_TRUE(file_rename_new("1a.act", "1a.dl"));
  EXPECT_FALSE(file_exists("1a.act"));
  EXPECT_EQ(read_file("1a.dl"), "data");
  EXPECT_FALSE(file_rename_new("missing", "x"));
}

TEST(FileBasics, SizeRemoveExists) {
  temp_dir dir;
  // A missing file gives -1, which keeps it apart from an empty file, whose size is 0.
  EXPECT_EQ(file_size("nothing"), -1);
  write_file("f", "12345");
  EXPECT_EQ(file_size("f"), 5);
  EXPECT_TRUE(file_remove("f"));
  // Removing a file that is already gone reports failure.
  EXPECT_FALSE(file_remove("f"));
  EXPECT_FALSE(file_exists("f"));
  EXPECT_EQ(file_open("nothing", "rb"), nullptr);
}

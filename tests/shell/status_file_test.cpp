// tests/shell/status_file_test.cpp: JSON escaping of outside bytes, and the
// status text as a JSON document.
#include "shell/status_file.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "log/plr_log.h"

namespace {

// True when python3's json module takes `text` (skipped without python3).
bool python_accepts(const std::string& text) {
  // The text goes down a pipe to python's standard input, so no shell quoting touches it. Reading
  // sys.stdin.buffer hands json the raw bytes, and broken UTF-8 is refused too.
  std::FILE* p = ::popen(
      "python3 -c 'import json,sys; json.loads(sys.stdin.buffer.read())'", "w");
  if (p == nullptr) return false;
  std::fwrite(text.data(), 1, text.size(), p);
  // pclose waits for python; a parse error raises an exception there and gives a status other than
  // 0.
  return ::pclose(p) == 0;
}

bool have_python() { return std::system("python3 -c 1 2>/dev/null") == 0; }

TEST(JsonEscape, EveryByteValueAlone) {
  for (int b = 0; b < 256; ++b) {
    SCOPED_TRACE(b);
    const char c = static_cast<char>(b);
    // The length is passed along, so byte 0 is escaped like the others and does not end the text.
    const std::string got = json_escape(&c, 1);
    char want[8];
    if (b == '"' || b == '\\')
      std::snprintf(want, sizeof want, "\\%c", b);
    else if (b < 0x20 || b == 0x7F)
      std::snprintf(want, sizeof want, "\\u00%02x", b);
    else if (b < 0x80)
      std::snprintf(want, sizeof want, "%c", b);
    else  // a lone byte above 0x7F is never whole UTF-8
      std::snprintf(want, sizeof want, "\\ufffd");
    EXPECT_EQ(got, want);
  }
}

TEST(JsonEscape, Utf8KeptAndBrokenSequencesReplaced) {
  struct utf8_case {
    const char* in;
    const char* out;
  };
  const utf8_case cases[] = {
      {"caf\xc3\xa9", "caf\xc3\xa9"},             // 2 bytes
      {"\xe3\x81\x82", "\xe3\x81\x82"},           // 3 bytes
      {"\xf0\x9f\x93\xa1", "\xf0\x9f\x93\xa1"},   // 4 bytes
      {"\xc3", "\\ufffd"},                        // cut short
      {"\xc3(", "\\ufffd("},                      // bad continuation
      {"\xc0\xaf", "\\ufffd\\ufffd"},             // overlong '/'
      {"\xe0\x80\xaf", "\\ufffd\\ufffd\\ufffd"},  // overlong, 3 bytes
      {"\xed\xa0\x80", "\\ufffd\\ufffd\\ufffd"},  // a surrogate
      {"\xf4\x90\x80\x80", "\\ufffd\\ufffd\\ufffd\\ufffd"},  // > U+10FFFF
      {"a\"b\\c\nd", "a\\\"b\\\\c\\u000ad"},
  };
  for (const utf8_case& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(json_escape(std::string(c.in)), c.out);
  }
}

TEST(JsonEscape, AllBytesTogetherMakeAValidJsonString) {
  if (!have_python()) GTEST_SKIP() << "python3 not found";
  std::string all;
  // In rising order no lead byte is followed by a continuation byte, so everything from 0x80 up is
  // replaced.
  for (int b = 0; b < 256; ++b) all += static_cast<char>(b);
  EXPECT_TRUE(python_accepts("\"" + json_escape(all) + "\""));
}

TEST(StatusText, IsValidJsonWithHostileErrorText) {
  if (!have_python()) GTEST_SKIP() << "python3 not found";
  status_test_reset();
  // No log is opened here, yet the text must still reach status_text.
  log_write("ERROR: \"quoted\" \\ \x01\x1b[2J \xff\xfe title");
  const std::string text = status_text("running");
  EXPECT_TRUE(python_accepts(text)) << text;
  EXPECT_NE(text.find("\"program\": \"running\""), std::string::npos);
  EXPECT_NE(text.find("\\u0001\\u001b[2J \\ufffd\\ufffd"), std::string::npos)
      << text;
}

}  // namespace

// tests/platform/options_test.cpp: a command line read item by item.
#include "platform/options.h"

#include <gtest/gtest.h>

#include <iterator>
#include <string>
#include <vector>

namespace {

// Each table row is turned into a fake argv, read to its end through options_next, and compared as
// "code:value" strings, so one comparison checks order, codes and values together. The long-name
// codes start at 256, above any single-byte letter code such as 113 for q.
constexpr int opt_help = 256, opt_to = 257;
constexpr option_spec specs[] = {{"help", false, opt_help},
                                 {"to", true, opt_to}};

// Every item of `args` (after the program's name) as "code:value".
std::vector<std::string> read_all(std::vector<std::string> args) {
  std::vector<char*> argv;
  static char name[] = "prog";
  argv.push_back(name);
  // The pointers lead into the by-value copy `args`, which stays unchanged in size and alive until
  // the loop ends.
  for (std::string& a : args) argv.push_back(a.data());
  const int argc = static_cast<int>(argv.size());
  // Added after argc is taken, so argv[argc] is null as in main and is not counted.
  argv.push_back(nullptr);
  std::vector<std::string> out;
  options_start();
  for (;;) {
    const char* value = nullptr;
    const int c = options_next(argc, argv.data(), "q", specs,
                               static_cast<int>(std::size(specs)), &value);
    if (c == options_end) break;
    out.push_back(std::to_string(c) + ":" + (value ? value : ""));
    // Stops after 21 items, so a reader that never gives options_end fails the comparison instead
    // of hanging.
    if (out.size() > 20) break;
  }
  return out;
}

}  // namespace

TEST(Options, ItemsInOrder) {
  using v = std::vector<std::string>;
  const struct {
    const char* what;
    v args;
    v items;
  } cases[] = {
      {"letters, long names, bare words in order",
       {"a", "-q", "--help", "b"},
       {"1:a", "113:", "256:", "1:b"}},
      {"a value after a space or an =",
       {"--to", "X", "--to=Y"},
       {"257:X", "257:Y"}},
      {"a shortened name", {"--he"}, {"256:"}},
      {"an unknown name", {"--bcc", "a"}, {"2:--bcc", "1:a"}},
      {"an unknown letter", {"-x"}, {"2:-x"}},
      {"a value where none is taken", {"--help=1"}, {"2:--help=1"}},
      {"no value where one is needed", {"--to"}, {"3:--to"}},
      {"after -- all is bare",
       {"a", "--", "-q", "--help"},
       {"1:a", "1:-q", "1:--help"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(read_all(c.args), c.items);
  }
}

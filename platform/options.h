// platform/options.h: reads a command line with the system's getopt_long.
//
// Options are short letters ("-q") and long names ("--help",
// "--to VALUE", "--to=VALUE"; a long name may be shortened while it stays
// unambiguous). Bare arguments come back in their order among the options;
// after "--" everything is bare. Nothing is printed: the caller says what
// was wrong.
#pragma once

struct option_spec {
  const char* name;  // the long name, without "--"
  bool has_value;    // takes a value
  int code;          // what options_next returns for it: 256 or above
};

// What options_next returns besides a letter or an option's code.
constexpr int options_end = -1;      // nothing left to read
constexpr int options_bare = 1;      // a bare argument, in *value
constexpr int options_unknown = 2;   // unknown, ambiguous or misused option
constexpr int options_no_value = 3;  // the option that needs a value came last

// Starts reading a command line (again) from argv[1].
void options_start();

// Reads the next item of `argv` (argc entries, argv[argc] nullptr): a letter
// of `letters`, the code of one of the `count` specs, or one of the results
// above. *value is the option's value, the bare argument, or for
// options_unknown and options_no_value the argument in question.
// Letters not in `letters` are options_unknown as well. At most 16 specs.
[[nodiscard]] int options_next(int argc, char** argv, const char* letters,
                               const option_spec* specs, int count,
                               const char** value);

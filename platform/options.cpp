// platform/options.cpp: see options.h.
#include "platform/options.h"

#include <getopt.h>

#include <cstdio>
#include <cstring>

constexpr int max_specs = 16;

namespace {
struct options_locals {
  bool rest = false;      // past "--": argv[optind..] are bare
  char letter[3] = "-?";  // "-x" of an unknown letter
};
}  // namespace
static constinit options_locals local{};

void options_start() {
  optind = 0;  // 0, not 1: glibc then also forgets a half-read word
  opterr = 0;  // the caller tells the user
  local = options_locals{};
}

// The argument an error is about: an unknown letter by itself (its word
// may hold more letters), else the word getopt has just passed.
static const char* offending(char** argv) {
  if (optopt > 0 && optopt < 256) {
    local.letter[1] = static_cast<char>(optopt);
    return local.letter;
  }
  return argv[optind - 1];
}

int options_next(int argc, char** argv, const char* letters,
                 const option_spec* specs, int count, const char** value) {
  *value = nullptr;
  if (local.rest) {
    if (optind >= argc) return options_end;
    *value = argv[optind++];
    return options_bare;
  }
  option table[max_specs + 1] = {};
  if (count > max_specs) count = max_specs;
  for (int i = 0; i < count; ++i)
    table[i] = {specs[i].name,
                specs[i].has_value ? required_argument : no_argument, nullptr,
                specs[i].code};
  // "-": bare arguments in order, as code 1; ":": a missing value is told
  // apart from an unknown option.
  char optstring[64];
  std::snprintf(optstring, sizeof optstring, "-:%s", letters);
  const int c = getopt_long(argc, argv, optstring, table, nullptr);
  switch (c) {
    case -1:
      // Only "--" or the end stop getopt here; after "--" all is bare.
      local.rest = true;
      return options_next(argc, argv, letters, specs, count, value);
    case 1:
      *value = optarg;
      return options_bare;
    case ':':
      *value = offending(argv);
      return options_no_value;
    case '?':
      *value = offending(argv);
      return options_unknown;
    default:
      *value = optarg;
      return c;
  }
}

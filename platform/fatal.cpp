// platform/fatal.cpp: see fatal.h.
#include "platform/fatal.h"

#include <cstdio>
#include <cstdlib>

namespace {
struct fatal_locals {
  restore_fn restore = nullptr;
};
}  // namespace
// Constant-initialized, so a check failing during static initialization already finds a valid null
// restore.
static constinit fatal_locals local{};

void fatal_set_restore(restore_fn f) { local.restore = f; }

void fatal_check(const char* module, int line) {
  // abort need not flush stdio, so buffered output could be lost without this.
  std::fflush(stdout);
  if (local.restore != nullptr) local.restore();
  std::fprintf(stderr, "Assertion failed: 0, file %s, line %d\n", module, line);
  std::fflush(stderr);
  std::abort();
}

void program_exit(int status) {
  std::fflush(stdout);
  if (local.restore != nullptr) local.restore();
  // Unlike abort, exit runs atexit handlers and static destructors.
  std::exit(status);
}

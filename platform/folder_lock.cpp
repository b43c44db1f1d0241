// platform/folder_lock.cpp: see folder_lock.h.
#include "platform/folder_lock.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {
struct lock_locals {
  int fd = -1;    // the locked file while held
  int error = 0;  // errno of the last failure
};
}  // namespace
static constinit lock_locals local{};

// The id written by the holder: digits and a newline.
static long read_holder(int fd) {
  char text[32] = {};
  const ssize_t n = ::pread(fd, text, sizeof text - 1, 0);
  if (n <= 0) return 0;
  char* end = nullptr;
  const long pid = std::strtol(text, &end, 10);
  return end != text && pid > 0 ? pid : 0;
}

int folder_lock_take(const char* name, long* holder) {
  *holder = 0;
  const int fd = ::open(name, O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) {
    local.error = errno;
    return -1;
  }
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    const int err = errno;
    if (err == EWOULDBLOCK) *holder = read_holder(fd);
    ::close(fd);
    if (err == EWOULDBLOCK) return 1;
    local.error = err;
    return -1;
  }
  char text[32];
  const int n =
      std::snprintf(text, sizeof text, "%ld\n", static_cast<long>(::getpid()));
  // The id is for the message of a second copy; the lock holds without it.
  if (::ftruncate(fd, 0) == 0) (void)!::pwrite(fd, text, n, 0);
  local.fd = fd;
  return 0;
}

const char* folder_lock_error() { return std::strerror(local.error); }

void folder_lock_test_reset() {
  if (local.fd >= 0) ::close(local.fd);
  local = lock_locals{};
}

// platform/files.cpp: see files.h.
#include "platform/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <mutex>

std::FILE* file_open(const char* name, const char* mode) {
  return std::fopen(name, mode);
}

bool file_close(std::FILE* f) { return f != nullptr && std::fclose(f) == 0; }

bool file_exists(const char* name) {
  struct stat st {};
  return ::stat(name, &st) == 0 && S_ISREG(st.st_mode);
}

bool file_remove(const char* name) { return ::unlink(name) == 0; }

bool file_rename_new(const char* from, const char* to) {
  // renameat2 with RENAME_NOREPLACE refuses an existing `to` atomically.
  // Filesystems without it (EINVAL) fall back to link(), which also fails on
  // an existing name, and those without hard links to a checked rename.
  if (::renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) == 0)
    return true;
  if (errno != EINVAL && errno != ENOSYS) return false;
  if (::link(from, to) == 0) {
    ::unlink(from);
    return true;
  }
  if (errno == EEXIST || file_exists(to)) return false;
  return std::rename(from, to) == 0;
}

bool file_same_content(const char* a, const char* b) {
  const std::int64_t size_b = file_size(b);
  if (size_b < 0 || file_size(a) != size_b) return false;
  std::FILE* fa = std::fopen(a, "rb");
  std::FILE* fb = std::fopen(b, "rb");
  bool same = fa != nullptr && fb != nullptr;
  while (same) {
    char ba[4096];
    char bb[4096];
    const std::size_t na = std::fread(ba, 1, sizeof ba, fa);
    const std::size_t nb = std::fread(bb, 1, sizeof bb, fb);
    if (na != nb || std::memcmp(ba, bb, na) != 0) same = false;
    if (na == 0) break;
  }
  if (fa != nullptr) std::fclose(fa);
  if (fb != nullptr) std::fclose(fb);
  return same;
}

std::int64_t file_size(const char* name) {
  struct stat st {};
  if (::stat(name, &st) != 0) return -1;
  return static_cast<std::int64_t>(st.st_size);
}

std::int64_t file_modified_ns(const char* name) {
  struct stat st {};
  if (::stat(name, &st) != 0) return -1;
  return static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 +
         st.st_mtim.tv_nsec;
}

static bool wild_match(const char* p, const char* s) {
  for (;;) {
    if (*p == '\0') return *s == '\0';
    if (*p == '*') {
      while (*p == '*') ++p;
      if (*p == '\0') return true;
      for (; *s != '\0'; ++s)
        if (wild_match(p, s)) return true;
      return false;
    }
    if (*s == '\0') return false;
    if (*p != '?' && std::toupper(static_cast<unsigned char>(*p)) !=
                         std::toupper(static_cast<unsigned char>(*s)))
      return false;
    ++p;
    ++s;
  }
}

std::vector<std::string> file_search(const char* pattern, int limit) {
  std::vector<std::string> names;
  DIR* d = ::opendir(".");
  if (d == nullptr) return names;
  while (dirent* e = ::readdir(d)) {
    if (!wild_match(pattern, e->d_name)) continue;
    if (!file_exists(e->d_name)) continue;
    names.emplace_back(e->d_name);
  }
  ::closedir(d);
  std::sort(names.begin(), names.end());
  if (static_cast<int>(names.size()) > limit) names.resize(limit);
  return names;
}

// The entry of folder `dir` named `name` ignoring case, exact match first.
static bool entry_ignoring_case(const std::string& dir, const char* name,
                                std::string* found) {
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) return false;
  bool any = false;
  while (dirent* e = ::readdir(d)) {
    if (std::strcmp(e->d_name, name) == 0) {
      *found = e->d_name;
      any = true;
      break;
    }
    if (!any && ::strcasecmp(e->d_name, name) == 0) {
      *found = e->d_name;
      any = true;
    }
  }
  ::closedir(d);
  return any;
}

bool file_find_ignoring_case(const char* folder, const char* name,
                             std::string* path) {
  *path = std::string(folder) + "/" + name;
  if (file_exists(path->c_str())) return true;
  std::string dir;
  std::string file;
  if (!entry_ignoring_case(".", folder, &dir)) return false;
  if (!entry_ignoring_case(dir, name, &file)) return false;
  const std::string candidate = dir + "/" + file;
  if (!file_exists(candidate.c_str())) return false;
  *path = candidate;
  return true;
}

bool text_read_line(std::FILE* f, char* buf, int size) {
  int n = 0;
  while (n < size - 1) {
    int c = std::fgetc(f);
    if (c == EOF) break;
    if (c == 0x1A) {
      // Ctrl-Z ends the text: park the stream at its end.
      std::fseek(f, 0, SEEK_END);
      std::fgetc(f);
      break;
    }
    if (c == '\r') continue;
    buf[n++] = static_cast<char>(c);
    if (c == '\n') break;
  }
  buf[n] = '\0';
  return n > 0;
}

bool durable_begin(durable_file* d, const char* name) {
  d->name = name;
  d->temp_name = d->name + ".tmp";
  d->failed = false;
  d->stream = std::fopen(d->temp_name.c_str(), "wb");
  return d->stream != nullptr;
}

bool file_sync(std::FILE* f) {
  if (std::fflush(f) != 0) return false;
  return ::fsync(::fileno(f)) == 0;
}

// Closes the temporary file (syncing it first when `sync`) and renames it
// over its name; on any failure the temporary goes and false is returned.
static bool close_and_rename(durable_file* d, bool sync) {
  if (d->stream == nullptr) return false;
  bool ok = !d->failed && std::ferror(d->stream) == 0 &&
            (!sync || file_sync(d->stream));
  if (std::fclose(d->stream) != 0) ok = false;
  d->stream = nullptr;
  if (ok && std::rename(d->temp_name.c_str(), d->name.c_str()) != 0) ok = false;
  if (!ok) ::unlink(d->temp_name.c_str());
  return ok;
}

bool durable_commit(durable_file* d) {
  if (!close_and_rename(d, true)) return false;
  (void)directory_sync();
  return true;
}

void durable_abort(durable_file* d) {
  if (d->stream != nullptr) std::fclose(d->stream);
  d->stream = nullptr;
  ::unlink(d->temp_name.c_str());
}

bool file_write_at(std::FILE* f, std::int64_t offset, const void* data,
                   std::size_t count) {
  if (f == nullptr || offset < 0) return false;
  if (::fseeko(f, static_cast<off_t>(offset), SEEK_SET) != 0) return false;
  return std::fwrite(data, 1, count, f) == count;
}

bool file_same(std::FILE* a, std::FILE* b) {
  if (a == nullptr || b == nullptr) return false;
  struct stat sa {};
  struct stat sb {};
  if (::fstat(::fileno(a), &sa) != 0 || ::fstat(::fileno(b), &sb) != 0)
    return false;
  return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

bool file_sync_name(const char* name) {
  const int fd = ::open(name, O_RDONLY);
  if (fd < 0) return false;
  const bool ok = ::fsync(fd) == 0;
  ::close(fd);
  return ok;
}

bool durable_commit_unsynced(durable_file* d) {
  return close_and_rename(d, true);
}

void durable_start(durable_file* d) {
  if (d->stream != nullptr && std::fflush(d->stream) != 0) d->failed = true;
}

bool durable_rename(durable_file* d) { return close_and_rename(d, false); }

// syncfs reports the write errors seen on the file system since the
// descriptor it is given last reported one (or was opened): the descriptor
// is kept for the whole run, opened when the first file is opened for
// writing by descriptor (watch_file_system), so that an error of a
// background writeback long before the sync is not missed. It is opened
// again when the working directory is now on another file system; a sync
// that had to open it cannot vouch for what came before and answers false,
// so that its caller syncs each file itself that once.
// The helper thread's syncs use it while the main loop opens files.
namespace {
struct fs_watch {
  int fd = -1;
  dev_t dev = 0;
};
fs_watch watch;
std::mutex watch_lock;

// Opens the watch descriptor if there is none for the working directory's
// file system; true when one was already open.
bool watch_file_system() {
  struct stat here {};
  if (::stat(".", &here) != 0) return false;
  if (watch.fd >= 0 && here.st_dev == watch.dev) return true;
  // The old descriptor stays open: a sync on the helper thread may still be
  // using it (a working directory that moves to another file system is
  // rare; tests do it).
  watch.fd = ::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  watch.dev = here.st_dev;
  return false;
}
}  // namespace

bool file_system_sync() {
  bool watched = false;
  int fd = -1;
  {
    std::lock_guard<std::mutex> held(watch_lock);
    watched = watch_file_system();
    fd = watch.fd;
  }
  if (fd < 0) return false;
  const bool ok = ::syncfs(fd) == 0;
  return ok && watched;
}

bool directory_sync() {
  const int fd = ::open(".", O_RDONLY | O_DIRECTORY);
  if (fd < 0) return false;
  const bool ok = ::fsync(fd) == 0;
  ::close(fd);
  return ok;
}

bool file_is_directory(const char* name) {
  struct stat st {};
  return ::stat(name, &st) == 0 && S_ISDIR(st.st_mode);
}

int file_fd_open(const char* name, bool create) {
  {
    // The first file sets the watch up; a move to another file system is
    // seen by file_system_sync itself, so later opens cost no stat.
    std::lock_guard<std::mutex> held(watch_lock);
    if (watch.fd < 0) (void)watch_file_system();
  }
  const int flags = O_RDWR | O_CLOEXEC | (create ? O_CREAT : 0);
  int fd;
  do {
    fd = ::open(name, flags, 0666);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

bool file_fd_write_at(int fd, std::int64_t offset, const void* data,
                      std::size_t count) {
  if (fd < 0 || offset < 0) return false;
  const auto* p = static_cast<const char*>(data);
  while (count > 0) {
    const ssize_t n = ::pwrite(fd, p, count, static_cast<off_t>(offset));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    count -= static_cast<std::size_t>(n);
    offset += n;
  }
  return true;
}

std::int64_t file_fd_read_at(int fd, std::int64_t offset, void* data,
                             std::size_t count) {
  if (fd < 0 || offset < 0) return -1;
  auto* p = static_cast<char*>(data);
  std::int64_t got = 0;
  while (count > 0) {
    const ssize_t n = ::pread(fd, p, count, static_cast<off_t>(offset));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return -1;
    if (n == 0) break;
    p += n;
    count -= static_cast<std::size_t>(n);
    offset += n;
    got += n;
  }
  return got;
}

std::int64_t file_fd_size(int fd) {
  struct stat st {};
  if (fd < 0 || ::fstat(fd, &st) != 0) return -1;
  return st.st_size;
}

bool file_fd_sync(int fd) { return fd >= 0 && ::fsync(fd) == 0; }

int file_fd_copy(int fd) {
  return fd < 0 ? -1 : ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
}

bool file_fd_close(int fd) {
  if (fd < 0) return true;
  // After an interrupted close the descriptor is gone on Linux: no retry.
  return ::close(fd) == 0;
}

bool directory_make(const char* name) {
  if (::mkdir(name, 0755) == 0) return true;
  return errno == EEXIST && file_is_directory(name);
}

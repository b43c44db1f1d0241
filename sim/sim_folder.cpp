// sim/sim_folder.cpp: the served folder, read with POSIX calls.
#include "sim/sim_folder.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

// Turns a folder into catalog sources in two passes: it first collects and sorts the names of the
// regular files, then loads each file with its sidecar. Sorting matters because readdir gives
// names in no set order. A file may vanish between the passes, so the second one checks again and
// skips it with a log line, while only a failed opendir makes the whole read fail.
static bool read_whole(const std::string& path, std::string* out) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) return false;
  out->clear();
  char buf[8192];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out->append(buf, n);
  const bool ok = std::ferror(f) == 0;
  std::fclose(f);
  return ok;
}

static bool ends_with(const std::string& s, const char* tail) {
  const std::size_t n = std::strlen(tail);
  return s.size() >= n && s.compare(s.size() - n, n, tail) == 0;
}

bool folder_read(const std::string& path, std::vector<catalog_source>* out,
                 std::string* error, std::vector<std::string>* log) {
  DIR* d = ::opendir(path.c_str());
  if (d == nullptr) {
    *error = path + ": " + std::strerror(errno);
    return false;
  }
  std::vector<std::string> names;
  while (const dirent* e = ::readdir(d)) {
    const std::string name = e->d_name;
    if (name.empty() || name[0] == '.' || ends_with(name, ".meta")) continue;
    struct stat st;
    // stat follows symlinks, so a link to a regular file is served as well.
    if (::stat((path + "/" + name).c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
      continue;
    }
    names.push_back(name);
  }
  ::closedir(d);
  std::sort(names.begin(), names.end());
  out->clear();
  for (const std::string& name : names) {
    const std::string full = path + "/" + name;
    struct stat st;
    std::string body;
    if (::stat(full.c_str(), &st) != 0 || !read_whole(full, &body)) {
      if (log != nullptr) log->push_back("folder: cannot read " + full);
      continue;
    }
    catalog_source s;
    s.name = name;
    s.body.assign(body.begin(), body.end());
    s.mtime = st.st_mtime;
    // A missing sidecar is normal; clear drops text from a read that failed midway.
    if (!read_whole(full + ".meta", &s.meta)) s.meta.clear();
    out->push_back(std::move(s));
  }
  return true;
}

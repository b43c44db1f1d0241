// sim/bbs_disk.cpp: the BBS's uploads on disk (POSIX).
#include "sim/bbs_disk.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Keeps uploads as files in one folder, ordering the writes so that a recorded offset covers only
// bytes already synced. A partial upload goes through create, a run of append calls, and then
// finish or discard; append, read and load go by the offset record, not by the size of the part
// file. Records and finished files are put in place through a temporary name and a rename. load
// rebuilds both lists from the file names alone, so the object itself holds nothing but the folder
// and a flag telling whether it is usable.
bool write_all(int fd, const std::uint8_t* b, std::size_t n, off_t at) {
  while (n > 0) {
    const ssize_t w = ::pwrite(fd, b, n, at);
    if (w < 0 && errno == EINTR) continue;
    // Zero counts as failure too, since retrying a write that makes no progress could loop for
    // ever.
    if (w <= 0) return false;
    b += w;
    n -= static_cast<std::size_t>(w);
    at += w;
  }
  return true;
}

// `out` is untouched when the open fails, but after a read error it holds the bytes read so far.
bool read_whole(const std::string& path, byte_vector* out) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  out->clear();
  std::uint8_t buf[8192];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      ::close(fd);
      return false;
    }
    if (n == 0) break;
    out->insert(out->end(), buf, buf + n);
  }
  ::close(fd);
  return true;
}

// Syncing a file does not secure its name: a rename or unlink is durable only once the folder is
// synced as well.
bool sync_folder(const std::string& folder) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool ok = ::fsync(fd) == 0;
  ::close(fd);
  return ok;
}

// Writes `bytes` to `path` through a synced temporary file and a rename.
bool replace_file(const std::string& folder, const std::string& path,
                  const std::uint8_t* bytes, std::size_t count) {
  const std::string tmp = path + ".tmp";
  const int fd =
      ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  // The sync must come before the rename; otherwise a crash could leave the final name on a file
  // whose bytes never reached the disk.
  bool ok = write_all(fd, bytes, count, 0) && ::fsync(fd) == 0;
  // close stands on the left of && so that the descriptor is released even when the write failed.
  ok = ::close(fd) == 0 && ok;
  if (!ok || ::rename(tmp.c_str(), path.c_str()) != 0) {
    ::unlink(tmp.c_str());
    return false;
  }
  // A false from here comes after the rename: the new content is already in place, only its
  // durability is not confirmed.
  return sync_folder(folder);
}

// "N.ext" with N lower-case hex: its number, or false.
bool number_of(const std::string& name, const char* ext, std::uint32_t* no) {
  // Splits at the first dot, so "1a.off.tmp" has the extension "off.tmp", which remove_all relies
  // on.
  const std::size_t dot = name.find('.');
  if (dot == 0 || dot == std::string::npos || name.substr(dot + 1) != ext)
    return false;
  char* end = nullptr;
  const unsigned long v = std::strtoul(name.c_str(), &end, 16);
  // The digits must reach exactly to the dot, and 0 is not accepted as a file number.
  if (end != name.c_str() + dot || v == 0 || v > 0xFFFFFFFFul) return false;
  char canonical[32];
  // strtoul also takes "0x1a", "01A", a sign or leading blanks. Printing the number back and
  // comparing leaves one accepted spelling per number, the one path() makes.
  std::snprintf(canonical, sizeof canonical, "%lx.%s", v, ext);
  *no = static_cast<std::uint32_t>(v);
  return name == canonical;
}

}  // namespace

bbs_disk_store::bbs_disk_store(std::string folder)
    : folder_(std::move(folder)) {
  // `ok_` keeps its initial false on this return. EEXIST goes on, because the folder may be left
  // from an earlier run.
  if (::mkdir(folder_.c_str(), 0755) != 0 && errno != EEXIST) return;
  struct stat st;
  // EEXIST is also reported for a plain file of that name, hence the directory test.
  ok_ = ::stat(folder_.c_str(), &st) == 0 && S_ISDIR(st.st_mode) &&
        ::access(folder_.c_str(), W_OK) == 0;
}

std::string bbs_disk_store::path(std::uint32_t file_no, const char* ext) const {
  char name[32];
  std::snprintf(name, sizeof name, "/%lx.%s",
                static_cast<unsigned long>(file_no), ext);
  return folder_ + name;
}

bool bbs_disk_store::write_offset(std::uint32_t file_no, std::uint32_t length,
                                  std::uint32_t offset) {
  char text[32];
  // Two 32-bit numbers of up to 10 digits, a blank, a newline and the NUL need 23 bytes at most.
  const int n = std::snprintf(text, sizeof text, "%lu %lu\n",
                              static_cast<unsigned long>(length),
                              static_cast<unsigned long>(offset));
  return replace_file(folder_, path(file_no, "off"),
                      reinterpret_cast<const std::uint8_t*>(text),
                      static_cast<std::size_t>(n));
}

bool bbs_disk_store::length_of(std::uint32_t file_no, std::uint32_t* length,
                               std::uint32_t* offset) const {
  byte_vector text;
  if (!read_whole(path(file_no, "off"), &text)) return false;
  const std::string t(text.begin(), text.end());
  unsigned long l = 0;
  unsigned long o = 0;
  // With the offset no larger than the length, one range check on the length covers both. The
  // outputs are set only on success.
  if (std::sscanf(t.c_str(), "%lu %lu", &l, &o) != 2 || o > l ||
      l > 0xFFFFFFFFul) {
    return false;
  }
  *length = static_cast<std::uint32_t>(l);
  *offset = static_cast<std::uint32_t>(o);
  return true;
}

// False can come with filled lists: a bad entry is left out and the rest are still returned. A
// part file without an offset record is passed over silently.
bool bbs_disk_store::load(std::vector<bbs_partial>* partial,
                          std::vector<bbs_finished>* finished) {
  partial->clear();
  finished->clear();
  DIR* d = ::opendir(folder_.c_str());
  if (d == nullptr) return false;
  std::vector<std::string> names;
  while (const dirent* e = ::readdir(d)) names.emplace_back(e->d_name);
  ::closedir(d);
  bool ok = true;
  for (const std::string& name : names) {
    std::uint32_t no = 0;
    if (number_of(name, "off", &no)) {
      bbs_partial p{no, 0, 0};
      struct stat st;
      // A part file longer than its offset is accepted, as the surplus is ignored by read and cut
      // by append; a shorter one is refused.
      if (!length_of(no, &p.length, &p.offset) ||
          ::stat(path(no, "part").c_str(), &st) != 0 ||
          static_cast<std::uint64_t>(st.st_size) < p.offset) {
        ok = false;  // unreadable or bytes missing: not offered
        continue;
      }
      partial->push_back(p);
    } else if (number_of(name, "ul", &no)) {
      bbs_finished f{no, {}};
      if (!read_whole(path(no, "ul"), &f.file)) {
        ok = false;
        continue;
      }
      finished->push_back(std::move(f));
    }
  }
  // readdir gives no useful order, so sorting makes the result the same from run to run.
  std::sort(partial->begin(), partial->end(),
            [](const bbs_partial& a, const bbs_partial& b) {
              return a.file_no < b.file_no;
            });
  std::sort(finished->begin(), finished->end(),
            [](const bbs_finished& a, const bbs_finished& b) {
              return a.file_no < b.file_no;
            });
  return ok;
}

bool bbs_disk_store::create(std::uint32_t file_no, std::uint32_t length) {
  const std::string p = path(file_no, "part");
  const int fd =
      ::open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  bool ok = ::fsync(fd) == 0;
  ok = ::close(fd) == 0 && ok;
  // The record is written last, and its folder sync also secures the name of the new part file.
  return ok && write_offset(file_no, length, 0);
}

bool bbs_disk_store::append(std::uint32_t file_no, std::uint32_t offset,
                            const std::uint8_t* bytes, std::size_t count) {
  std::uint32_t length = 0;
  std::uint32_t stored = 0;
  // An append must start exactly at the stored offset, so repeats and gaps are refused. With
  // length 1000 and 600 stored, 400 bytes at 600 fit and 401 do not.
  if (!length_of(file_no, &length, &stored) || stored != offset ||
      offset + count > length) {
    return false;
  }
  const int fd = ::open(path(file_no, "part").c_str(), O_WRONLY | O_CLOEXEC);
  if (fd < 0) return false;
  // Bytes past the stored offset are left from an append that did not
  // finish: they are replaced.
  bool ok = ::ftruncate(fd, offset) == 0 &&
            write_all(fd, bytes, count, static_cast<off_t>(offset)) &&
            ::fsync(fd) == 0;
  ok = ::close(fd) == 0 && ok;
  // Only now do the new bytes count: after a crash before this the old offset still holds and the
  // same append can be repeated.
  return ok && write_offset(file_no, length,
                            static_cast<std::uint32_t>(offset + count));
}

bool bbs_disk_store::read(std::uint32_t file_no, byte_vector* out) {
  std::uint32_t length = 0;
  std::uint32_t offset = 0;
  if (!length_of(file_no, &length, &offset)) return false;
  if (!read_whole(path(file_no, "part"), out) || out->size() < offset)
    return false;
  // Drops the tail of an unfinished append: offset 500 with 700 bytes on disk returns 500.
  out->resize(offset);
  return true;
}

bool bbs_disk_store::finish(std::uint32_t file_no, const byte_vector& file) {
  if (!replace_file(folder_, path(file_no, "ul"), file.data(), file.size()))
    return false;
  // Runs only once the finished file is in place, so a crash in between leaves both forms rather
  // than neither.
  discard(file_no);
  return true;
}

void bbs_disk_store::discard(std::uint32_t file_no) {
  // The offset goes first: without it the bytes are never offered again.
  ::unlink(path(file_no, "off").c_str());
  ::unlink(path(file_no, "part").c_str());
  sync_folder(folder_);
}

void bbs_disk_store::remove_all() {
  DIR* d = ::opendir(folder_.c_str());
  if (d == nullptr) return;
  // The names are collected first so that nothing is unlinked while the folder is being read.
  std::vector<std::string> names;
  while (const dirent* e = ::readdir(d)) names.emplace_back(e->d_name);
  ::closedir(d);
  for (const std::string& name : names) {
    std::uint32_t no = 0;
    // The two .tmp forms are what an interrupted replace_file leaves. Files with other names stay,
    // and then rmdir fails and the folder remains.
    for (const char* ext : {"off", "part", "ul", "off.tmp", "ul.tmp"}) {
      if (number_of(name, ext, &no)) ::unlink((folder_ + "/" + name).c_str());
    }
  }
  ::rmdir(folder_.c_str());
}

std::string bbs_temp_folder() {
  const std::string templ = "/tmp/pacsat-sim-bbs-XXXXXX";
  // mkdtemp writes the chosen name into its argument, so it needs a writable copy ending in NUL.
  std::vector<char> buf(templ.begin(), templ.end());
  buf.push_back('\0');
  if (::mkdtemp(buf.data()) == nullptr) return "";
  return buf.data();
}

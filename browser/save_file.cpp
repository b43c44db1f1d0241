// browser/save_file.cpp: see save_file.h.
#include "browser/save_file.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <vector>

#include "browser/dl_body.h"
#include "browser/file_number.h"
#include "console/render.h"
#include "platform/console.h"
#include "platform/files.h"

// Saves the body of a downloaded message as a new file in one folder. The name is the first usable
// one of the archive's inner name, the user name and the header name, reduced to a plain file
// name, with the hexadecimal file number as the last resort. The data goes to a temporary file
// first and is renamed once complete, with a counter added when the name is taken.
constexpr std::size_t longest_name = 100;
constexpr const char* folder = "files";

// Keeps what follows the last slash or backslash, drops control bytes, lowers ASCII letters and
// strips leading dots and blanks: "DIR\..READ ME.TXT" becomes "read me.txt". A name such as ".."
// ends up empty, which makes save_file_name try the next one.
static std::string safe_name(const std::string& raw) {
  std::string s = raw;
  const std::size_t sep = s.find_last_of("/\\");
  if (sep != std::string::npos) s.erase(0, sep + 1);
  std::string t;
  for (const char c : s) {
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7F) continue;
    // Bytes from 0x80 up are kept as they are, since they may be parts of multibyte characters.
    t += static_cast<char>(u < 0x80 ? std::tolower(u) : u);
  }
  const std::size_t first = t.find_first_not_of(". ");
  t.erase(0, first == std::string::npos ? t.size() : first);
  while (!t.empty() && t.back() == ' ') t.pop_back();
  // The limit counts bytes, not characters.
  if (t.size() > longest_name) t.resize(longest_name);
  return t;
}

std::string save_file_name(const std::string& inner,
                           const std::string& user_name,
                           const std::string& header_name,
                           std::uint32_t file_id) {
  for (const std::string* raw : {&inner, &user_name, &header_name}) {
    const std::string s = safe_name(*raw);
    if (!s.empty()) return s;
  }
  char number[16];
  std::snprintf(number, sizeof number, "%lx",
                static_cast<unsigned long>(file_id));
  return number;
}

// Writes data to a temporary file in files/ and gives it the first free
// name of "base.ext", "base-1.ext" ...; the path in `path`.
static bool write_new(const std::string& name, const std::uint8_t* data,
                      std::size_t size, std::string* path) {
  *path = std::string(folder) + "/" + name;
  // The path is set before this point so that the caller's error message can name it on any
  // failure.
  if (!directory_make(folder)) return false;
  // Saved names cannot begin with a dot, so none of them equals this one. A leftover from an
  // earlier run is overwritten.
  const std::string temp = std::string(folder) + "/.saving.tmp";
  std::FILE* f = file_open(temp.c_str(), "wb");
  if (f == nullptr) return false;
  const bool written = std::fwrite(data, 1, size, f) == size;
  const bool synced = file_sync(f);
  // file_close stands first in the condition so that the file is closed even when the write or
  // sync failed.
  if (!file_close(f) || !written || !synced) {
    file_remove(temp.c_str());
    return false;
  }
  // Splits at the last dot: "a.tar.gz" gives "a.tar" and ".gz", so the second copy is
  // "a.tar-1.gz".
  const std::size_t dot = name.find_last_of('.');
  const std::string base =
      dot == std::string::npos ? name : name.substr(0, dot);
  const std::string ext = dot == std::string::npos ? "" : name.substr(dot);
  for (int n = 0; n < 10000; ++n) {
    *path = std::string(folder) + "/" +
            (n == 0 ? name : base + "-" + std::to_string(n) + ext);
    // The numbering relies on this call failing when the target exists, rather than replacing it.
    if (file_rename_new(temp.c_str(), path->c_str())) {
      (void)directory_sync();
      return true;
    }
    if (!file_exists(path->c_str()) && !file_is_directory(path->c_str()))
      break;  // not taken: the rename itself failed
  }
  file_remove(temp.c_str());
  return false;
}

void save_download(const char* args) {
  const std::uint32_t id = read_file_number(args);
  char dl[32];
  std::snprintf(dl, sizeof dl, "%lx.dl", static_cast<unsigned long>(id));
  dl_body d;
  int code = 0;
  // Each case that returns does so before anything is written in the folder.
  switch (dl_body_read(dl, &d, &code)) {
    case dl_body_unreadable:
      std::printf("Error: read error[%s]\n", dl);
      return;
    case dl_body_bad_header:
      std::printf("Error: %s PFH error[%d]\n", dl, code);
      return;
    case dl_body_zip_not_one:
      std::printf("Error: compressed body holds %ld files\n", d.zip_count);
      return;
    case dl_body_zip_damaged:
      std::printf("Error: compressed body damaged (%s)\n", d.zip_error.c_str());
      return;
    default:
      break;
  }
  const std::string name =
      save_file_name(d.inner_name, d.user_name, d.header_name, id);
  std::string path;
  const bool utf8 = console_utf8();
  if (!write_new(name, reinterpret_cast<const std::uint8_t*>(d.body.data()),
                 d.body.size(), &path)) {
    std::printf("Error: files can't write[%s]\n",
                render_field(path.c_str(), path.size(), utf8).c_str());
    return;
  }
  std::printf("Saved %lx as %s\n", static_cast<unsigned long>(id),
              render_field(path.c_str(), path.size(), utf8).c_str());
}

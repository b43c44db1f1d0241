// browser/save_file.cpp: see save_file.h.
#include "browser/save_file.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <vector>

#include "broadcast/pfh.h"
#include "browser/dl_view.h"
#include "browser/file_number.h"
#include "browser/pkzip.h"
#include "console/render.h"
#include "platform/console.h"
#include "platform/files.h"

constexpr std::uint16_t item_user_file_name = 0x26;
constexpr std::uint16_t item_compression_type = 0x19;
constexpr std::uint8_t compression_pkzip = 2;
constexpr int longest_header = 0xFFFF;
constexpr std::size_t longest_name = 100;
constexpr const char* folder = "files";

static std::string safe_name(const std::string& raw) {
  std::string s = raw;
  const std::size_t sep = s.find_last_of("/\\");
  if (sep != std::string::npos) s.erase(0, sep + 1);
  std::string t;
  for (const char c : s) {
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7F) continue;
    t += static_cast<char>(u < 0x80 ? std::tolower(u) : u);
  }
  const std::size_t first = t.find_first_not_of(". ");
  t.erase(0, first == std::string::npos ? t.size() : first);
  while (!t.empty() && t.back() == ' ') t.pop_back();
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

static std::string trimmed(const char* s, std::size_t n) {
  std::string t(s, strnlen(s, n));
  while (!t.empty() && t.back() == ' ') t.pop_back();
  return t;
}

static std::string item_text(const std::uint8_t* hdr, int length,
                             std::uint16_t id) {
  const std::uint8_t* data = nullptr;
  int n = 0;
  if (!pfh_find_item(hdr, length, id, &data, &n)) return "";
  const char* s = reinterpret_cast<const char*>(data);
  return std::string(s, strnlen(s, static_cast<std::size_t>(n)));
}

static bool read_whole(const char* path, std::vector<std::uint8_t>* bytes) {
  const std::int64_t size = file_size(path);
  if (size < 0 || static_cast<std::uint64_t>(size) >
                      dl_view_limit + static_cast<std::size_t>(longest_header))
    return false;
  std::FILE* f = file_open(path, "rb");
  if (f == nullptr) return false;
  bytes->resize(static_cast<std::size_t>(size));
  const std::size_t got = std::fread(bytes->data(), 1, bytes->size(), f);
  file_close(f);
  return got == bytes->size();
}

// Writes data to a temporary file in files/ and gives it the first free
// name of "base.ext", "base-1.ext" ...; the path in `path`.
static bool write_new(const std::string& name, const std::uint8_t* data,
                      std::size_t size, std::string* path) {
  *path = std::string(folder) + "/" + name;
  if (!directory_make(folder)) return false;
  const std::string temp = std::string(folder) + "/.saving.tmp";
  std::FILE* f = file_open(temp.c_str(), "wb");
  if (f == nullptr) return false;
  const bool written = std::fwrite(data, 1, size, f) == size;
  const bool synced = file_sync(f);
  if (!file_close(f) || !written || !synced) {
    file_remove(temp.c_str());
    return false;
  }
  const std::size_t dot = name.find_last_of('.');
  const std::string base =
      dot == std::string::npos ? name : name.substr(0, dot);
  const std::string ext = dot == std::string::npos ? "" : name.substr(dot);
  for (int n = 0; n < 10000; ++n) {
    *path = std::string(folder) + "/" +
            (n == 0 ? name : base + "-" + std::to_string(n) + ext);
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
  std::vector<std::uint8_t> bytes;
  if (!read_whole(dl, &bytes)) {
    std::printf("Error: read error[%s]\n", dl);
    return;
  }
  const int available = bytes.size() > static_cast<std::size_t>(longest_header)
                            ? longest_header
                            : static_cast<int>(bytes.size());
  const int length = pfh_scan_length(bytes.data(), available);
  pfh_info info{};
  int code = length < 0 ? 2 : pfh_parse(&info, bytes.data(), length);
  if (length < 0 || code != 0) {
    std::printf("Error: %s PFH error[%d]\n", dl, code == 0 ? 3 : code);
    return;
  }
  std::size_t end = bytes.size();
  if (info.file_size >= static_cast<std::uint32_t>(length) &&
      info.file_size < end)
    end = info.file_size;
  const std::uint8_t* body = bytes.data() + length;
  std::size_t body_size = end - static_cast<std::size_t>(length);

  std::string header_name = trimmed(info.file_name, sizeof info.file_name);
  const std::string ext = trimmed(info.file_ext, sizeof info.file_ext);
  if (!ext.empty()) header_name += "." + ext;
  const std::string user_name =
      item_text(bytes.data(), length, item_user_file_name);
  const std::uint8_t* data = nullptr;
  int n = 0;
  const bool zipped =
      pfh_find_item(bytes.data(), length, item_compression_type, &data, &n) &&
      n >= 1 && data[0] == compression_pkzip;
  std::string unpacked;
  std::string inner;
  if (zipped) {
    std::string reason;
    long count = 0;
    const int r = pkzip_single_file(body, body_size, dl_view_limit, &unpacked,
                                    &inner, &reason, &count);
    if (r == pkzip_not_one) {
      std::printf("Error: compressed body holds %ld files\n", count);
      return;
    }
    if (r != pkzip_ok) {
      std::printf("Error: compressed body damaged (%s)\n", reason.c_str());
      return;
    }
    body = reinterpret_cast<const std::uint8_t*>(unpacked.data());
    body_size = unpacked.size();
  }
  const std::string name = save_file_name(inner, user_name, header_name, id);
  std::string path;
  const bool utf8 = console_utf8();
  if (!write_new(name, body, body_size, &path)) {
    std::printf("Error: files can't write[%s]\n",
                render_field(path.c_str(), path.size(), utf8).c_str());
    return;
  }
  std::printf("Saved %lx as %s\n", static_cast<unsigned long>(id),
              render_field(path.c_str(), path.size(), utf8).c_str());
}

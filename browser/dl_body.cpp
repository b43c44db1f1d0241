// browser/dl_body.cpp: see dl_body.h.
#include "browser/dl_body.h"

#include <cstdio>
#include <cstring>

#include "browser/dl_view.h"
#include "browser/pkzip.h"
#include "platform/files.h"

// Loads a downloaded file into one buffer and splits it into header, names and body, unpacking a
// PKZIP body. The header, user name and compression type are copied out first, because the body is
// then made by cutting and moving that same buffer. A failed unpacking therefore still leaves the
// header results and the packed bytes in place.
constexpr std::uint16_t item_user_file_name = 0x26;
constexpr std::uint16_t item_compression_type = 0x19;
constexpr int compression_pkzip = 2;
constexpr int longest_header = 0xFFFF;

// A fixed field that is full has no terminating zero, so strnlen stops at its size.
static std::string trimmed(const char* s, std::size_t n) {
  std::string t(s, strnlen(s, n));
  while (!t.empty() && t.back() == ' ') t.pop_back();
  return t;
}

// The size is checked before memory is taken, and a read shorter than that size is a failure.
static bool read_whole(const char* path, std::string* bytes) {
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

int dl_body_read(const char* path, dl_body* out, int* pfh_code) {
  *out = dl_body{};
  *pfh_code = 0;
  std::string file;
  if (!read_whole(path, &file)) return dl_body_unreadable;
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(file.data());
  const int available = file.size() > static_cast<std::size_t>(longest_header)
                            ? longest_header
                            : static_cast<int>(file.size());
  const int length = pfh_scan_length(bytes, available);
  const int code = length < 0 ? 2 : pfh_parse(&out->info, bytes, length);
  if (length < 0 || code != 0) {
    *pfh_code = code == 0 ? 3 : code;
    return dl_body_bad_header;
  }
  out->header_length = length;
  out->header.assign(bytes, bytes + length);
  out->user_name = pfh_item_text(bytes, length, item_user_file_name);
  const std::uint8_t* data = nullptr;
  int n = 0;
  if (pfh_find_item(bytes, length, item_compression_type, &data, &n) && n >= 1)
    out->compression = data[0];
  // The body is what stays of the file's own buffer: no second copy.
  std::size_t end = file.size();
  // With a 100-byte header in a 5000-byte file, a FILE_SIZE of 4000 gives a 3900-byte body; 50 or
  // 6000 is ignored and gives 4900.
  if (out->info.file_size >= static_cast<std::uint32_t>(length) &&
      out->info.file_size < end)
    end = out->info.file_size;
  // The tail goes first, because `end` counts from the start of the file, header included.
  file.resize(end);
  file.erase(0, static_cast<std::size_t>(length));
  out->body = std::move(file);

  out->header_name = trimmed(out->info.file_name, sizeof out->info.file_name);
  const std::string ext =
      trimmed(out->info.file_ext, sizeof out->info.file_ext);
  if (!ext.empty()) out->header_name += "." + ext;
  // A body of any other compression type is returned still packed, with `unpacked` false.
  if (out->compression != compression_pkzip) return dl_body_ok;
  std::string unpacked;
  const int r =
      pkzip_single_file(reinterpret_cast<const std::uint8_t*>(out->body.data()),
                        out->body.size(), dl_view_limit, &unpacked,
                        &out->inner_name, &out->zip_error, &out->zip_count);
  if (r == pkzip_not_one) return dl_body_zip_not_one;
  if (r != pkzip_ok) return dl_body_zip_damaged;
  out->body = std::move(unpacked);
  out->unpacked = true;
  return dl_body_ok;
}

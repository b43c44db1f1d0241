// browser/dl_body.h: a file this program downloaded ("%lx.dl") read whole
// and taken apart: its header, its names, and its body, unpacked when it is
// PKZIP-compressed. Shared by the X command and the station page.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "broadcast/pfh.h"

struct dl_body {
  int header_length = 0;
  pfh_info info{};
  std::vector<std::uint8_t> header;  // the header's bytes
  int compression = 0;    // COMPRESSION_TYPE (item 0x19), 0 when absent
  bool unpacked = false;  // `body` was unpacked from a PKZIP archive
  // The body: the bytes after the header up to FILE_SIZE (the whole rest
  // when FILE_SIZE is shorter than the header or longer than the file),
  // unpacked when the compression type is PKZIP (2).
  std::string body;
  std::string inner_name;   // the name inside the archive ("" when none)
  std::string user_name;    // the uploader's file name (item 0x26)
  std::string header_name;  // "NAME.EXT" from FILE_NAME and FILE_EXT
  std::string zip_error;    // why a PKZIP body could not be unpacked
  long zip_count = 0;       // how many files the archive holds
};

inline constexpr int dl_body_ok = 0;
inline constexpr int dl_body_unreadable = 1;   // missing, unreadable, or
                                               // longer than dl_view_limit
inline constexpr int dl_body_bad_header = 2;   // *pfh_code: pfh_parse's
                                               // result (3 when cut short)
inline constexpr int dl_body_zip_damaged = 3;  // zip_error says why
inline constexpr int dl_body_zip_not_one = 4;  // zip_count files in it

// Reads `path` into `out`. On dl_body_zip_damaged and dl_body_zip_not_one
// the header fields and names are filled and `body` holds the packed bytes.
[[nodiscard]] int dl_body_read(const char* path, dl_body* out, int* pfh_code);

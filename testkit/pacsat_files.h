// testkit/pacsat_files.h: PACSAT files, their headers and their broadcast
// pieces as fixtures. Used by the broadcast unit tests, the reception
// program tests and the benchmarks (no GoogleTest here: the comparison for
// tests is tests/broadcast/pacsat_files.h).
#pragma once

#include <cstdint>
#include <string>

#include "sim/bcast_build.h"
#include "sim/pfh_build.h"
#include "testkit/temp_dir.h"

// A PACSAT file as a satellite holds it: header, then `body`.
inline byte_vector pacsat_file(std::uint32_t id, std::size_t body_size,
                               std::uint32_t upload_time = 1000,
                               const std::string& title = "test file") {
  pfh_fields f;
  f.file_number = id;
  f.file_name = "F" + std::to_string(id);
  f.file_ext = "TXT";
  f.source = "AB1CD";
  f.destination = "ALL";
  f.upload_time = upload_time;
  f.title = title;
  byte_vector body(body_size);
  for (std::size_t i = 0; i < body_size; ++i)
    body[i] = static_cast<std::uint8_t>((i * 7 + id) & 0xFF);
  return pfh_build(f, body);
}

// The header part of a file made by pacsat_file.
inline byte_vector header_of(const byte_vector& file) {
  // Walk the items to the terminator.
  std::size_t pos = 2;
  while (pos + 3 <= file.size()) {
    const int id = file[pos] | (file[pos + 1] << 8);
    const int n = file[pos + 2];
    pos += 3 + static_cast<std::size_t>(n);
    if (id == 0 && n == 0) break;
  }
  return byte_vector(file.begin(), file.begin() + static_cast<long>(pos));
}

// The info field of a file broadcast carrying file[offset, offset + n).
inline byte_vector file_piece(std::uint32_t id, const byte_vector& file,
                              std::uint32_t offset, std::uint32_t n) {
  file_bcast_header h;
  h.file_id = id;
  h.offset = offset;
  const std::uint32_t end = offset + n > file.size()
                                ? static_cast<std::uint32_t>(file.size())
                                : offset + n;
  return file_bcast_info(
      h, byte_vector(file.begin() + offset, file.begin() + end));
}

inline std::string bytes_text(const byte_vector& b) {
  return std::string(b.begin(), b.end());
}

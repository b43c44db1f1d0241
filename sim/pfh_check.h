// sim/pfh_check.h: checks the PACSAT File Header of an uploaded file the way
// a PACSAT server does, and fills in the fields a server owns.
//
// Independent of the ground station's header parser, so that each checks the
// other. Item layout as in sim/pfh_build.h.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "sim/bcast_build.h"

enum class pfh_verdict {
  good,
  bad_header,    // no header: bad magic, no terminator in the file, a
                 // mandatory item missing or of the wrong width, BODY_OFFSET
                 // not the header's length, FILE_SIZE not the file's length
  header_check,  // HEADER_CHECKSUM differs from the header's sum
  body_check,    // BODY_CHECKSUM present and differs from the body's sum
};

// What the check read from a good header.
struct pfh_upload_info {
  std::size_t header_length = 0;
  std::uint32_t file_number = 0;
  std::uint8_t file_type = 0;
  std::string name;   // FILE_NAME and FILE_EXT without blanks, "." between
                      // them when there is an extension; "" when blank
  std::string title;  // TITLE, "" when absent
  std::uint32_t upload_time = 0;  // UPLOAD_TIME (4 bytes), 0 when absent
};

// Checks `file` (header and body). The mandatory items are FILE_NUMBER (4
// bytes), FILE_SIZE (4), HEADER_CHECKSUM (2) and BODY_OFFSET (2). The header
// sum is the 16-bit sum of every header byte with the data of the checksum
// item taken as zero; the body sum that of every byte after the header.
// `info` (when not null) is filled for a good header only.
[[nodiscard]] pfh_verdict pfh_check_upload(const byte_vector& file,
                                           pfh_upload_info* info);

// Sets FILE_NUMBER to `file_number` and UPLOAD_TIME to `upload_time` in a
// file whose header passed pfh_check_upload, adding an UPLOAD_TIME item
// before the terminator when there is none (BODY_OFFSET and FILE_SIZE grow
// with it), then redoes BODY_CHECKSUM (when present) and HEADER_CHECKSUM.
// Returns the new header length; 0 (file unchanged) when the header does not
// pass the check.
std::size_t pfh_stamp_upload(byte_vector* file, std::uint32_t file_number,
                             std::uint32_t upload_time);

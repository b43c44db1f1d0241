// sim/catalog.h: the files the simulated satellite holds, each with its
// PACSAT File Header, file number, upload time and directory time range.
//
// Files are numbered in the order given (the folder's name order), from a
// first number on. Upload times are strictly increasing in that order: the
// file's modification time, or an epoch plus a minute per file, raised where
// needed so that no two files share a second. The directory ranges tile the
// upload times from 0: the oldest file vouches for [0, its time], each later
// file for (previous time, its time]. So a station that has heard every
// entry holds one directory hole, above the newest file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "sim/bcast_build.h"
#include "sim/pfh_build.h"

// One file of the served folder, as read.
struct catalog_source {
  std::string name;        // file name, without folder
  byte_vector body;        // its bytes
  std::int64_t mtime = 0;  // modification time, seconds since 1970
  // The text of its sidecar "<name>.meta", "" when none: lines "KEY value"
  // with the keys TITLE, SOURCE, DESTINATION, KEYWORDS, UPLOADER, FILE_TYPE,
  // PRIORITY, UPLOAD_TIME, NAME, EXT (case ignored, "#" lines skipped).
  std::string meta;
};

struct catalog_options {
  std::uint32_t first_number = 0x100;
  std::int64_t epoch = -1;       // >= 0: upload times epoch, epoch + 60, ...
  std::string uploader = "SIM";  // default SOURCE and AX25_UPLOADER
};

struct sim_file {
  std::uint32_t file_id = 0;
  std::string name;  // as served
  std::uint32_t upload_time = 0;
  std::uint32_t t_old = 0;  // directory range
  std::uint32_t t_new = 0;
  std::uint8_t file_type = 0;
  std::string title;
  byte_vector file;  // header and body: what a download must reproduce
  std::size_t header_length = 0;

  [[nodiscard]] byte_vector header() const {
    return byte_vector(file.begin(), file.begin() + header_length);
  }
};

struct catalog {
  std::vector<sim_file> files;  // in file-number order
};

// Builds the catalog. Files too large for 24-bit broadcast offsets are left
// out with a line in `log` (when not null).
[[nodiscard]] catalog catalog_build(const std::vector<catalog_source>& sources,
                                    const catalog_options& options,
                                    std::vector<std::string>* log);

// The file with this number, or nullptr.
[[nodiscard]] const sim_file* catalog_find(const catalog& c, std::uint32_t id);

// The file with the latest upload time, or nullptr when empty.
[[nodiscard]] const sim_file* catalog_newest(const catalog& c);

// Adds a file (an upload): the next file number, an upload time of at least
// `now` and above every other, its header built from `fields` (file number
// and upload time replaced) and the ranges recomputed. Returns its number.
std::uint32_t catalog_add(catalog* c, pfh_fields fields,
                          const byte_vector& body, std::int64_t now);

// The upload time a file added at `now` gets: at least `now` and above
// every file held.
[[nodiscard]] std::uint32_t catalog_next_upload_time(const catalog& c,
                                                     std::int64_t now);

// Adds a file whose header is complete as it is (an upload the BBS has
// stamped): `f` keeps its number, upload time and bytes; the ranges are
// recomputed. False, nothing added, when its number is taken.
bool catalog_add_file(catalog* c, sim_file f);

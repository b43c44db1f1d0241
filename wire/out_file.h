// wire/out_file.h: an upload file ("NAME.OUT": a PACSAT File Header, then
// the body) made from a body in memory, the one way pelorin-mkupload and the
// browser's message composer make them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "wire/pfh_format.h"

// A destination: a callsign, a BBS address such as G0KLA@GBR or a name such
// as ALL; one word of upper-case letters, digits and - / @ . _ that fits its
// item.
[[nodiscard]] bool out_file_valid_destination(const std::string& s);

// An AX.25 callsign in upper case: 1 to 6 letters or digits, optionally "-"
// and an SSID of 0 to 15.
[[nodiscard]] bool out_file_valid_callsign(const std::string& s);

// A plain name of 1 to 8 characters, then ".OUT" in any case.
[[nodiscard]] bool out_file_valid_name(const std::string& s);

// Fills the header fields of a message from `source` (upper case, a valid
// callsign), `destination`, `title` and `keywords`, named after `input_name`
// (a file name; folders are dropped, FILE_NAME and FILE_EXT are its stem and
// extension in upper case, cut to 8 and 3 characters, with '_' for what a
// DOS name cannot hold). The uploader is the source without SSID; create and
// modification times are `now`; file number and upload time stay 0 (the
// server fills them).
[[nodiscard]] pfh_make_fields out_file_fields(const std::string& input_name,
                                              const std::string& source,
                                              const std::string& destination,
                                              const std::string& title,
                                              const std::string& keywords,
                                              std::uint32_t now);

// Packs `body` as the one file `entry_name` of a standard .zip (deflated)
// into `*zipped`. False when the archive cannot be made (`*zipped` empty).
[[nodiscard]] bool out_file_zip(const std::vector<std::uint8_t>& body,
                                const std::string& entry_name,
                                std::vector<std::uint8_t>* zipped);

inline constexpr int out_file_ok = 0;
inline constexpr int out_file_write_error = 1;  // cannot write (nothing left)
inline constexpr int out_file_exists = 2;       // `out_name` is there already
inline constexpr int out_file_too_large = 3;    // a text or the size misfits
inline constexpr int out_file_zip_error = 4;    // the body cannot be zipped

// Writes `out_name`: the header built from `fields` (with the body's length
// and checksum), then `body` -- or, when `zip` is true, the body packed by
// out_file_zip as `zip_entry` with COMPRESSION_TYPE set to 2 (PKZIP). The
// file is written and synced under `out_name` + ".tmp", which the upload
// client's "*.OUT" search does not match, then renamed without replacing
// anything: no half file is ever offered for upload, and an existing file
// is never overwritten. On any result but out_file_ok nothing is left.
// `header_length` and `body_length` (when not null) get the sizes written.
[[nodiscard]] int out_file_write(pfh_make_fields fields,
                                 const std::vector<std::uint8_t>& body,
                                 bool zip, const std::string& zip_entry,
                                 const std::string& out_name,
                                 std::size_t* header_length,
                                 std::size_t* body_length);

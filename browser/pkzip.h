// browser/pkzip.h: the one file inside a PKZIP archive held in memory, as
// current satellites compress their messages (PFH compression type 2).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

inline constexpr int pkzip_ok = 0;
inline constexpr int pkzip_damaged = 1;    // not an archive, or it fails its
                                           // checks (CRC, sizes, method)
inline constexpr int pkzip_not_one = 2;    // it holds no file, or several
inline constexpr int pkzip_too_large = 3;  // the file is longer than `limit`
inline constexpr int pkzip_no_memory = 4;

// Unpacks the single file of the archive in data[0..size) into `out`, and
// its name in the archive into `name`. Reads nothing outside the buffer and
// writes nothing to disk. An archive that does not hold exactly one file
// gives pkzip_not_one (`count` says how many); one whose file unpacks to
// more than `limit` bytes gives pkzip_too_large, checked while unpacking, so
// a lying size field cannot make it allocate more. On any result but
// pkzip_ok, `error` holds a short English reason and `out` may be partial.
[[nodiscard]] int pkzip_single_file(const std::uint8_t* data, std::size_t size,
                                    std::size_t limit, std::string* out,
                                    std::string* name, std::string* error,
                                    long* count);

// testkit/slist_file.h: slist.dat as it lies on disk, for tests that
// build one or check what the program left: 12-byte records, each three
// little-endian 32-bit words {file_id, mark, upload_time}.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "broadcast/slist.h"

// The 12 bytes of one record.
std::string slist_record_bytes(const slist_rec& r);

// Writes `records` to `name` as a whole file, in the order given.
void slist_file_write(const std::vector<slist_rec>& records,
                      const std::string& name = "slist.dat");

// The whole records in `name`, in file order; a short tail is left out, a
// missing file gives none.
std::vector<slist_rec> slist_file_read(const std::string& name = "slist.dat");

// web/site_file.h: one file of the station page written so that a browser
// or a web server reading it never sees half of it.
#pragma once

#include <cstddef>
#include <string>

// Writes `size` bytes to `path` through a temporary file ("PATH.tmp")
// renamed over it; the old file stays whole until the rename. Not synced to
// the disk: the page is made again from the station's own files. A failure
// prints "Error: %s write error" once for the file (and once more when it
// is written again, see write_report.h); false then, and the old file is
// left as it was.
bool site_file_write(const std::string& path, const char* data,
                     std::size_t size);
bool site_file_write(const std::string& path, const std::string& text);

// Makes the folder `path` when it is not there; false (with
// "Error: %s can't make" printed once) when it cannot be made.
bool site_folder_make(const std::string& path);

void site_file_test_reset();

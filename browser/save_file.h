// browser/save_file.h: the List-Dir command X: a downloaded file's body
// saved as an ordinary file in files/, so that any program can open it.
#pragma once

#include <cstdint>
#include <string>

// X num (`args` is what follows the X; see read_file_number): reads
// "%lx.dl", takes the body after its header (up to FILE_SIZE), unpacked
// when its compression type is PKZIP (2), and writes it to a new file in
// the folder files/ (made when missing), named by save_file_name. A file of
// that name is never replaced: "NAME-1.EXT", "NAME-2.EXT" ... are tried.
// The bytes are written to a temporary file, synced and then renamed, so no
// half-written file ever carries the name. Prints "Saved %lx as %s\n" with
// the path, or one of:
//   "Error: read error[%s]\n"                   no readable %lx.dl
//   "Error: %s PFH error[%d]\n"                 its header does not parse
//   "Error: compressed body damaged (%s)\n"     the zip cannot be unpacked
//   "Error: compressed body holds %ld files\n"
//   "Error: files can't write[%s]\n"            files/ or the file failed
void save_download(const char* args);

// The name a body is saved under: for a zip the name of the file inside it
// (`inner`), else the uploader's file name (header item 0x26,
// `user_name`), else "NAME.EXT" from the header (`header_name`), the first
// one that is not empty once made safe: only its last path component
// (after '/' or '\'), control bytes (0x00-0x1F, 0x7F) left out, leading
// dots and blanks and trailing blanks taken off, ASCII letters lower case,
// at most 100 bytes. None left: the file number "%lx".
[[nodiscard]] std::string save_file_name(const std::string& inner,
                                         const std::string& user_name,
                                         const std::string& header_name,
                                         std::uint32_t file_id);

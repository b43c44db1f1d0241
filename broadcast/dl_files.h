// broadcast/dl_files.h: finished downloads on disk ("%lx.dl") and the
// downloaded mark that stands for them in the selection list.
//
// A downloaded record keeps the UPLOAD_TIME of the version on disk. When the
// directory takes a newer header of that file number (the satellite has
// re-issued the file), the file is downloaded no more: "%lx.dl" is set aside
// under a name that says which version it holds, and the new version is
// received like any other file.
#pragma once

#include <cstdint>

// Start, after dir_load and slist_read:
// - every "%lx.dl" with a header that parses and names that file, whose
//   record is not marked downloaded or never, is marked downloaded with its
//   upload time ("Message %lx on disk: marked downloaded."): a file that was
//   finished just before the program was stopped is not asked for again;
// - every downloaded file with a newer header in the directory is set
//   aside as dl_files_header_taken does.
void dl_files_reconcile();

// The directory took a header of `file_id` that it did not hold before (a
// new file number, or a newer version). A file marked downloaded whose
// version on disk is older loses the mark (GrabAll) and its "%lx.dl" is set
// aside (dl_files_set_aside), with "Message %lx has a newer version: %s
// kept as %s." when `monitor` is on. A downloaded record without a known
// upload time has it filled in from its "%lx.dl". "Error: %s rename error"
// (whatever `monitor` says) when the file cannot be set aside: the mark then
// stays. Nothing is read from disk unless the record says the version may
// be older.
void dl_files_header_taken(std::uint32_t file_id);

// Renames "%lx.dl" to the name of the version it holds:
// "%lx-YYYYMMDD-hhmmss.dl" from its header's UPLOAD_TIME (UTC), "%lx-old.dl"
// when the header cannot be read, with "-2", "-3" ... before ".dl" when that
// name is taken by other bytes; the same bytes under that name already make
// "%lx.dl" go. `kept` (32 bytes) gets the name. false when there is no
// "%lx.dl" or it could not be renamed (nothing changed).
bool dl_files_set_aside(std::uint32_t file_id, char* kept);

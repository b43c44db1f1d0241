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

// How making the .dl of a finished "%lx.act" went.
enum class dl_make_result {
  made,            // renamed to its .dl name (`dl` says which)
  same_as_before,  // "%lx.dl" held the same bytes already: the .act is gone
  rename_failed    // no free name, or the rename was refused: the .act stays
};

// Makes the finished (and synced) "%lx.act" the file's .dl: renamed to
// "%lx.dl", or, when that name holds other bytes, to "%lx-1.dl",
// "%lx-2.dl" ... (nothing is ever replaced). `dl` (32 bytes) gets the name
// tried last. The folder is not synced here. Only files are touched, so it
// may run on the helper thread.
dl_make_result dl_files_make(std::uint32_t file_id, char* dl);

// A finished file is on disk as its .dl: marked downloaded in the selection
// list (added when it has no record) with `upload_time`, its header's
// UPLOAD_TIME (0: unknown, the record's time stays), and recorded in plr.log
// as "Message %lx downloaded. Title: %s" with the title of the directory's
// header (control bytes written as '.'), or "Message %lx downloaded." when
// there is none.
void dl_files_downloaded(std::uint32_t file_id, std::uint32_t upload_time);

// Renames "%lx.dl" to the name of the version it holds:
// "%lx-YYYYMMDD-hhmmss.dl" from its header's UPLOAD_TIME (UTC), "%lx-old.dl"
// when the header cannot be read, with "-2", "-3" ... before ".dl" when that
// name is taken by other bytes; the same bytes under that name already make
// "%lx.dl" go. `kept` (32 bytes) gets the name. false when there is no
// "%lx.dl" or it could not be renamed (nothing changed).
bool dl_files_set_aside(std::uint32_t file_id, char* kept);

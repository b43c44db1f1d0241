// broadcast/download_disk.h: the disk work of downloads. Each file is
// assembled in "%lx.act", its holes stored in "%lx.hol" and, once whole and
// sound, made "%lx.dl" (dl_files_make). Writes are positioned and never
// synced here; the syncs, .hol stores and renames run as jobs on the helper
// thread (platform/background.h), one at a time and in order, and their ends
// are taken up on the main thread.
//
// What is on disk never claims more than is there: bytes taken count as
// received in memory at once and reach the .act with the run of consecutive
// pieces they belong to (put back among the holes when the write fails);
// every run is written before a commit takes the hole lists, a .hol is
// written only after the .act data it describes was synced, and a finished
// file is renamed only after its .act was synced, its .hol removed only
// after the rename was made durable.
//
// Write faults are reported through write_report.h: "Error: %s write
// error" and "Error: act file[%s] can't open", once per file until the
// fault clears.
#pragma once

#include <cstdint>

#include "broadcast/download.h"

// Opens the .act of `r`, a record just read from its .hol: an existing
// .act is never truncated, a missing one is created. Then what the .act can
// back up bounds the record: with a new .act every byte is missing (and
// pfh_received and file_length are 0); otherwise nothing at or past its end
// counts as received, its first bytes fill pfh_buf, and a header said to be
// received that does not parse there is not believed. false when the .act
// cannot be opened ("Error: act file[%s] can't open"): `r` is then unchanged
// and act_fd -1.
[[nodiscard]] bool download_disk_open(download_record* r);

// Opens the .act of a parked record again (its holes are in memory). false
// when the file is gone or unreadable: the record cannot be trusted.
[[nodiscard]] bool download_disk_reopen(download_record* r);

// Writes what `r` has gathered (download_disk_flush), then closes its .act
// (act_fd -1).
void download_disk_close(download_record* r);

// Take these bytes: `length` bytes of the file at `offset`, whose range the
// caller has already taken out of r->holes. Consecutive pieces of an open
// download gather into one run of up to 8192 bytes, written when the next
// piece does not follow, when the run is full, on download_disk_flush, or
// when download_disk_settle says so. A write that fails is reported and its
// range put back among the holes (cut at the file's length when known).
// REQUIRES: r->act_fd is open.
void download_disk_take(download_record* r, std::uint32_t offset,
                        const std::uint8_t* data, std::uint32_t length);

// Is it on disk: writes what `r` has gathered. true when nothing was
// gathered or the write succeeded; false when it failed (its range is
// missing again).
bool download_disk_flush(download_record* r);

// Finish it: `r` has no hole left, every byte written, and is in no table.
// Checks the .act against the file's own header (a header that parses, and
// where it states them FILE_SIZE and BODY_CHECKSUM). A body that misses
// BODY_CHECKSUM twice with the same bytes is how the satellite holds the
// file: it is kept (body_mismatch_kept). true: the record is set aside to be
// finished and belongs to this module (its .hol is no longer committed;
// pieces of it change nothing, see download_disk_finishing). false: the file
// is unsound ("Error: message %lx checksum error, receiving it again" with
// `monitor` on) and the caller receives it again (the record stays the
// caller's, its .act in place).
[[nodiscard]] bool download_disk_finish(download_record* r);

// True while `file_id` is set aside, being finished, or handed back by
// download_disk_returned and not yet taken.
[[nodiscard]] bool download_disk_finishing(std::uint32_t file_id);

// Hands every download set aside to one job: their .act files synced (one
// file system sync for a group of 8 or more), each made its .dl, the folder
// synced once, their .hol files removed. The job's end, on the main thread:
// "Warning: message %lx body checksum does not match its header" for a
// file kept so, "Message %lx downloaded." (monitor on), the BEL, "Message
// %lx saved as %s, %s exists." when the plain .dl name was taken, the mark
// and log record (dl_files_downloaded); "Error: %s rename error" when it
// could not be renamed (the .act stays, with a .hol that says nothing is
// missing). A download whose .act could not be synced is reported and
// handed back (download_disk_returned). _start returns at once;
// download_disk_finish_wait also waits for every job to end.
void download_disk_finish_start();
void download_disk_finish_wait();

// A finished download handed back because its .act could not be synced,
// its act_fd still open; nullptr when none. The caller then owns it and
// receives it again.
[[nodiscard]] download_record* download_disk_returned();

// Called once per main-loop pass: takes up the ends of finished jobs. With
// no frame waiting (`frames_waiting` false) it writes every gathered run
// and finishes everything at once (download_disk_finish_wait). While frames
// wait it does so without waiting when 32 downloads are set aside (256
// while the helper is busy) or the oldest of them, or of the gathered runs,
// has waited 100 ms: a burst of frames costs few writes and few syncs.
void download_disk_settle(bool frames_waiting);

// Stores every dirty download (download_for_each_kept) together, after
// handing over the finished ones and writing every run: a job syncs every
// .act, writes every .hol temporary, syncs them, renames them, then syncs
// the folder once (file by file when a file system sync fails, to find the
// files at fault). The records count as clean once handed over; one whose
// .act cannot be synced or whose .hol cannot be written is dirty again at
// the job's end (its old .hol stays) and its fault is reported.
// download_disk_commit_start returns at once; download_disk_commit waits for
// every job to end. Result: the records stored.
void download_disk_commit_start();
int download_disk_commit();

// Waits for every job, then frees the records set aside or handed back and
// forgets gathered runs, noted faults and noted mismatches
// (download_check_test_reset) (tests).
void download_disk_test_reset();

// broadcast/file_rx.h: file broadcasts (PID 0xBB): piece intake (which
// files are taken, which download a piece belongs to, its header) and the
// decision that a file is complete. The records it keeps are download.h's
// (download_list, the parked set); their files are download_disk.h's work:
// assembled in "%lx.act", stored as "%lx.hol", completed as "%lx.dl".
#pragma once

#include <cstdint>

#include "broadcast/download.h"
#include "broadcast/holes.h"

// Handles one file broadcast's info field (CRC excluded): skips files marked
// downloaded or never (a first piece of a downloaded file whose header is a
// newer version than the directory's goes to the directory first, which
// makes the file downloaded no more: see dl_files.h), opens the download
// (pushing the least recently used of five out: its record stays in memory, its
// .act closed, so taking it up again reads nothing back), takes new data for
// the .act file at its offset (consecutive pieces gathered into one write, see
// file_rx_settle; never synced here), finds the file's header, and completes
// the file when no hole is left. A piece with no data (9 bytes) brings nothing
// and prints nothing; a piece flagged 0x20 ends the file, so while the file's
// header is unread the holes past its end are cut. Every changed record is
// dirty until file_rx_commit stores it. Besides the usual lines it may print
// (the first two once per file until the fault clears, see write_report.h):
//   "Error: act file[%s] can't open"    the broadcast is dropped
//   "Error: %s write error"             a .act write failed (disk full): the
//                                       data stays missing, and an older
//                                       .hol stays as it was
//   "Error: rcv frame error"            an info field under 9 bytes
//   "Error: message %lx checksum error, receiving it again"  (monitor on)
//                                       the assembled file disagrees with its
//                                       own header's FILE_SIZE or
//                                       BODY_CHECKSUM: it is not declared
//                                       downloaded, its holes become the whole
//                                       file again (less the directory's copy
//                                       of its header) and its .act stays
//   "Warning: message %lx body checksum does not match its header"
//                                       the second time the same bytes fail
//                                       BODY_CHECKSUM alone: the satellite
//                                       holds the file so; it is completed
//   "Message %lx saved as %s, %s exists."  a finished file whose "%lx.dl" is
//                                       already there goes to "%lx-1.dl",
//                                       "%lx-2.dl" ...; nothing is replaced
//   "Error: %s rename error"            the .act stays, with a .hol that
//                                       says nothing is missing
// When a piece brings header bytes that differ from those in place (the
// directory's copy of a log file that has grown since), the file's own
// bytes win: the header range counts as missing again, and the header and
// file length are taken anew from the file's own bytes.
// A .hol file never claims more than its .act holds: it is written only
// after the .act was synced, and one whose .act is gone (or shorter than
// what it claims) is not believed.
void file_bcast_handle(const std::uint8_t* info, int length);

// A download with no hole left that agrees with its header is finished in
// steps. file_bcast_handle has it checked and set aside (its repeats are
// ignored from then on). file_rx_finish_start hands every download set
// aside to one job on the helper thread (download_disk_finish_start), which
// syncs them (one file system sync for a group), makes each its .dl, syncs
// the folder once and removes their .hol files; the job's end, on the main
// thread, marks them downloaded and prints "Message %lx downloaded."
// (monitor on), the BEL and "Message %lx saved as ...". A download whose
// .act cannot be synced is received again ("Error: %s write error").
// file_rx_finish does the same and waits for every job to end.
void file_rx_finish_start();
void file_rx_finish();

// Called once per main-loop pass (download_disk_settle, then what it handed
// back received again). Takes up the ends of finished jobs. When
// no frame is waiting to be taken (`frames_waiting` false) it writes the
// pieces gathered for the open downloads and finishes everything at once
// (file_rx_finish). While frames wait it does so without waiting
// (file_rx_finish_start) when 32 downloads are set aside or the oldest of
// them, or of the gathered pieces, has waited 100 ms. So a burst of frames
// costs few writes and its syncs go on beside it, and a completion is never
// left waiting for a save.
void file_rx_settle(bool frames_waiting);

// Stores every dirty download together (download_disk_commit), after
// handing over the finished ones: a job on the helper thread syncs every .act,
// writes every .hol temporary, syncs them, renames them, then syncs the folder
// once (one file system sync for each step; file by file when that fails, to
// find the files at fault). The records count as clean once handed over; one
// whose .act cannot be synced or whose .hol cannot be written is dirty again at
// the job's end (its old .hol stays) and its fault is reported.
// file_rx_commit_start returns at once; file_rx_commit waits for every job
// to end. Result: the records stored.
void file_rx_commit_start();
int file_rx_commit();

// The record of `file_id` among the open and the parked downloads (its holes
// as received so far, which its .hol on disk may not yet say), nullptr when
// it has none. Constant time. Valid until the next call into this module.
[[nodiscard]] const download_record* file_rx_find(std::uint32_t file_id);

// The holes of `file_id` as reception knows them now, copied into `out`
// (cleared first): those of its download in memory (open or parked, newer
// than its .hol on disk), else those of its "%lx.hol" file, else (a file
// never heard) the single hole [0, 4294967295]. `file_length` (when not
// null) gets the file's length, 0 while unknown. Result: the holes in
// `out`, -1 when memory ran out (`out` is then incomplete and must not be
// relied on).
int file_rx_holes(std::uint32_t file_id, holes_record* out,
                  std::uint32_t* file_length);

// The records changed since their .hol was stored.
[[nodiscard]] int file_rx_dirty_count();

// Stop hook: every open download announced by "Storing partial message
// %lx." whatever `monitor` says, all dirty records committed, every record
// (open or pushed out) closed and freed.
void file_rx_store_all();

void file_rx_test_reset();

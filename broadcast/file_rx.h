// broadcast/file_rx.h: file broadcasts (PID 0xBB): files assembled in
// "%lx.act" with their holes, stored as "%lx.hol", completed as "%lx.dl".
#pragma once

#include <cstdint>

#include "framelib/pblib.h"

// Open downloads (holes_record with act_file open), most recently used
// first, at most 5.
extern constinit frame_queue download_list;

// Handles one file broadcast's info field (CRC excluded): skips files marked
// downloaded or never, opens the download (pushing the least recently used
// of five out), writes new data into the .act file at its offset (flushed at
// once), finds the file's header, and completes the file when no hole is
// left. Besides the usual lines it may print:
//   "Error: rcv frame error"            an info field of 9 bytes or less
//   "Error: act file[%s] can't open"    the broadcast is dropped
//   "Error: %s write error"             a .act or .hol write failed (disk
//                                       full): the data stays missing, and
//                                       an older .hol stays as it was
//   "Error: message %lx checksum error, receiving it again"  (monitor on)
//                                       the assembled file disagrees with its
//                                       own header's FILE_SIZE or
//                                       BODY_CHECKSUM: it is not declared
//                                       downloaded, its holes become the whole
//                                       file again and its .act stays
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

// Stop hook: every open download closed and stored with its .hol file, each
// announced by "Storing partial message %lx." whatever `monitor` says.
void file_rx_store_all();

void file_rx_test_reset();

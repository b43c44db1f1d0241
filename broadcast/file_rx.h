// broadcast/file_rx.h: file broadcasts (PID 0xBB): files assembled in
// "%lx.act" with their holes, stored as "%lx.hol", completed as "%lx.dl".
#pragma once

#include <cstdint>

#include "framelib/pblib.h"

// Open downloads (holes_record with act_file open), most recently used
// first, at most 5.
extern constinit frame_queue download_list;

// Handles one file broadcast's info field (CRC excluded).
void file_bcast_handle(const std::uint8_t* info, int length);

// Stop hook: every open download closed and stored with its .hol file, each
// announced by "Storing partial message %lx.".
void file_rx_store_all();

void file_rx_test_reset();

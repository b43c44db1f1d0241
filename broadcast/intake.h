// broadcast/intake.h: picks broadcast frames off the head of rx_queue.
#pragma once

// Offered the head of rx_queue: a UI frame to QST-1 from bdcstcall_addr on
// KISS port tncid, longer than 17 bytes. Its CRC is tested before its PID: a
// bad one (or a frame too short to hold one) is dropped, and with `monitor`
// on counted and shown as "Error: CRC error[%d]" with the count so far: at
// the first error, and then at most once every 10 seconds (a flood of
// damaged frames gives a line now and then, not one each). PID 0xBD goes to
// dir_bcast_handle, 0xBB to file_bcast_handle.
// 0 when it consumed (and freed) the head frame; -1 when the queue was empty
// or the frame was not a broadcast for it (back at the head).
int bcast_intake();

// Prints "Error: CRC error[%d]" with the count when errors came after the
// last such line (at the end of a run, so the total is seen).
void crc_report_flush();

void intake_test_reset();

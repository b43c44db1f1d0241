// requests/requests.h: directory fill and file requests, the satellite's
// answers and its broadcast list.
//
// Requests are AX.25 UI frames from mycall to bdcstcall, appended to tx_queue
// at once (no local queue, no timer, no retry); the KISS link decides whether
// they go on the air (xmitok). Answers and broadcast lists are taken from the
// head of rx_queue only. Console lines are printed only while `monitor` is
// on; the requests and the handling of answers happen regardless.
#pragma once

#include <cstdint>

// One pass, called once per main loop pass after broadcast intake. Without
// a valid mycall (settings.h) nothing is sent: the two request flags are
// dropped and automatic requests wait.
// 1. man_dir_request (key D): cleared, "Man: Requesting Directory Fill",
//    a directory fill request.
// 2. man_msg_request (Space): cleared, a file chosen by pick_request_file,
//    "Man: Message %lx request" and a file request, or "Man: request message
//    not found." when there is none.
// 3. With automode on (and a valid mycall): take_pb_list; when a broadcast
//    list did not name this station, exactly one request: the chosen file
//    ("Auto: Message %lx request"), else a directory fill while the
//    directory is not up to date ("Auto: Request Directory Fill"), else
//    nothing.
// 4. take_request_reply, whatever automode says.
// 5. A non-zero answer code is reported once: -2 "Error: message %lx not
//    exist" with the file last chosen, which then gets mark 16 (not on the
//    satellite) and is forgotten; -1 "Error: queue full"; others
//    "Error: rescode=%d".
void request_poll();

// The file id of the first selection record marked 8 (Priority), else of the
// first marked 2 (Auto), in table order; 0 when there is none.
[[nodiscard]] std::uint32_t pick_request_file();

// Queues a directory fill request (PID 0xBD, flags 0x10, block size 244)
// carrying the first holes of dir_holes, at most 10, each as its first and
// last upload time (4 + 4 bytes). With no hole the frame is 20 bytes. Each
// request queued is recorded in plr.log. false when no frame could be
// allocated or settings.mycall is no valid callsign (nothing queued).
bool send_dir_fill_request();

// Queues a file request (PID 0xBB, flags 0x12, the file id, block size 244)
// for the holes of `file_id` as reception knows them now (file_rx_holes: its
// download in memory, else its "%lx.hol" file, else the whole file).
// At most the first 10 holes are examined; each becomes a 24-bit start and a
// 16-bit length of at most 32767. When the directory holds the file's header
// a hole starting at 0 starts after it instead, and a hole lying wholly
// inside the header adds nothing (but still counts towards the 10). Each
// request queued is recorded in plr.log. false when memory ran out or
// settings.mycall is no valid callsign (nothing queued).
bool send_file_request(std::uint32_t file_id);

// The answer test on the head of rx_queue: a UI frame (P/F ignored) with at
// least one information byte, from bdcstcall to mycall, KISS command byte
// tncid*16. Such a frame is taken and freed; with PID 0xBB, "OK " sets the
// answer code to 0 and "NO <code>" to the code; other text changes nothing.
// 0 when the frame was taken; -1 when the queue was empty or the head was
// not an answer (it stays at the head, unchanged).
int take_request_reply();

// The broadcast list test on the head of rx_queue: as take_request_reply but
// addressed to PBLIST (SSID 0). With PID 0xF0 and text beginning "PB: " or
// "PB ", the list names this station when mycall's text (an empty one
// always) occurs anywhere in the information field; a list that names it
// cancels a pending automatic request, one that does not makes one due.
// 0 when taken, -1 otherwise (the head stays as it was).
int take_pb_list();

// The module's state, for tests.
struct requests_state {
  bool auto_request_due;            // a list did not name this station
  std::uint32_t requested_file_id;  // the file last chosen, 0 for none
  std::int16_t rescode;             // latest answer code not yet reported
};
[[nodiscard]] requests_state requests_test_state();

// All state back to zero (tests only).
void requests_test_reset();

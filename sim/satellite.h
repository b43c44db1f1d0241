// sim/satellite.h: the simulated PACSAT satellite's broadcast side.
//
// It holds a catalog of files and sends, one frame per call of
// sat_next_frame, in this order of precedence:
//   1. answers and broadcast lists ("OK CALL", "NO -2 CALL", "PB: ...");
//   2. the broadcasts asked for by the request at the head of its queue
//      (the request stays in the queue, and so in the "PB: " lists, until
//      its last frame is out);
//   3. when the queue is empty and round-robin broadcasting is on: each file
//      in turn, its directory entry then all of its bytes;
//   4. when idle, a broadcast list every pb_idle_ms.
// A broadcast list also follows every change of the queue and every
// pb_every frames.
//
// Requests (UI frames to the broadcast callsign, from any station):
// - directory fill, PID 0xBD, flags 0x10, block size, then
//   (first, last) upload-time holes, as many as the frame holds: the directory
//   entries whose ranges meet a hole, oldest first, at most dir_fill_max of
//   them; a hole above the newest file brings the newest entry (flag 0x40), so
//   that the station can tell that nothing newer exists.
// - file request, PID 0xBB: flags 0x12 with the file id, block size and
//   (24-bit offset, 16-bit length) ranges: those ranges; flags 0x10: the
//   whole file; flags 0x11: the station's request is withdrawn.
// Answers go from the broadcast callsign to the requester, PID 0xBB, text
// ended by CR as satellites send it: "OK CALL" (queued), "NO -1 CALL" (the
// queue is full), "NO -2 CALL" (no such file). A station already queued has
// its request replaced. Malformed requests get no answer (logged).
// Broadcast lists go to PBLIST, PID 0xF0: "PB: " and the queued stations,
// each with "\D" after it when it asked for a directory fill, or
// "PB: Empty."; ended by CR.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <utility>
#include <vector>

#include "sim/bcast_build.h"
#include "sim/catalog.h"

struct sat_config {
  std::string bdcstcall = "PACSAT-11";
  std::uint8_t kiss_byte = 0;  // command byte of every frame sent
  bool round_robin = true;
  int queue_limit = 4;             // stations served at a time
  std::size_t block = 244;         // file bytes per broadcast (round robin)
  std::size_t fragment = 200;      // header bytes per directory broadcast
  std::size_t dir_fill_max = 10;   // entries sent for one fill request
  int pb_every = 10;               // frames between lists while busy
  std::int64_t pb_idle_ms = 2000;  // between lists while idle
  // Habits of current servers:
  bool empty_end_pieces = false;  // a request past a file's end gets an
                                  // empty piece flagged 0x20 at its length
  bool no_last_flag = false;      // directory broadcasts never flagged 0x20
  bool no_newest_mark = false;    // the newest entry never flagged 0x40
  // The BBS state sent to BBSTAT from bbscall with each broadcast list,
  // one text after another, the last repeated; none when empty.
  std::vector<std::string> bbstat;
  std::string bbscall = "PACSAT-12";
};

enum class sat_request_kind { dir_fill, file };

struct sat_request {
  std::string station;  // requester's callsign text
  sat_request_kind kind = sat_request_kind::file;
  std::uint32_t file_id = 0;
  // dir_fill: (first, last) upload times; file: (offset, length) ranges.
  std::vector<std::pair<std::uint32_t, std::uint32_t>> ranges;
  std::size_t block = 244;
};

// One frame to send, with a line saying what it is (for the log).
struct sat_frame {
  byte_vector frame;
  std::string what;
};

struct satellite {
  sat_config config;
  catalog files;
  std::deque<sat_request> queue;
  std::deque<sat_frame> urgent;   // answers and lists
  std::deque<sat_frame> serving;  // frames of the head request
  bool serving_head = false;      // `serving` was built for the head request
  std::deque<sat_frame> rr;       // round-robin frames of the current file
  std::size_t rr_next = 0;        // index in `files` of the next file
  int since_pb = 0;               // frames since the last list
  std::int64_t last_pb_ms = -1;   // when the last list went out; -1 never
  long requests = 0;              // requests taken (answered OK)
  long refusals = 0;              // answered NO
  std::size_t bbstat_next = 0;    // the next of config.bbstat
};

[[nodiscard]] satellite sat_make(const sat_config& config, catalog files);

// Takes one frame from the ground (KISS command byte first). Returns true
// when it was addressed to the satellite's broadcast side (a request, good
// or not); false for frames it does not handle (left for others, such as a
// BBS). Lines for the log are appended to `log`.
bool sat_receive(satellite* s, const byte_vector& frame,
                 std::vector<std::string>* log);

// The next frame to send at time `now_ms`; false when there is none now.
bool sat_next_frame(satellite* s, std::int64_t now_ms, sat_frame* out);

// The broadcast list as it would be sent now (for tests and the log).
[[nodiscard]] std::string sat_pb_text(const satellite& s);

// upload/plrupld.h: the FTL0 upload client. Sends files of the working
// directory to the BBS (`bbscall`) over the connected link ax25_link, one
// connection per press of the upload key, and records each file's progress
// in its name:
//   "*.OUT"    waiting for its first upload (made by the user);
//   "%lx.PUL"  begun: the server gave it that number, and may hold part;
//   "%lx.UL"   uploaded;
//   "%lx.XUL"  failed and given up.
#pragma once

#include <cstdint>
#include <cstdio>

// 0 Idle, 1 Connect requested, 2 Connecting, 3 Awaiting login, 4 Offering,
// 5 Awaiting go, 6 Transferring, 7 Disconnect, 8 Disconnecting.
extern constinit std::uint8_t upload_state;

// What the file being handled is.
enum class upload_kind {
  none,       // no file
  fresh,      // a new file (*.OUT): the server gives it a number
  continued,  // a file begun before (*.PUL): the server holds part of it
};

// Where the transfer of the offered file stands.
enum class upload_step {
  open,    // the file is opened and set to the offset next
  send,    // DATA packets go out, then DATA_END
  answer,  // waiting for the server's UL_ACK_RESP or UL_NAK_RESP
};

// The file being offered or sent in the current connection.
struct upload_ctx_record {
  upload_kind kind = upload_kind::none;
  // The name whole: any name the file system allows (255 bytes on Linux)
  // fits; a longer one is never a candidate.
  char file_name[256] = "";
  std::uint32_t file_no = 0;      // server's number; 0 for a new file
  std::uint32_t file_length = 0;  // size offered in UPLOAD_CMD
  std::uint32_t offset = 0;       // next byte to send
  upload_step step = upload_step::open;
  std::int64_t start_time = 0;   // clock when the file was opened
  std::int64_t start_ms = 0;     // clock_measure_ms() then, for throughput
  std::int64_t end_time = 0;     // clock at UL_ACK_RESP
  std::uint32_t sent_bytes = 0;  // data bytes queued in this connection
  std::FILE* file = nullptr;     // open while sending (steps send, answer)
  // Each name is offered at most once per connection: the search goes on
  // after the last name offered from each pattern (file_search sorts by
  // name). Cleared when a connection starts.
  char offered_pul[256] = "";
  char offered_out[256] = "";
  // The name the file had when it was offered, and whether the server's
  // go answer came (so `offset` holds what it had stored).
  char offered_name[256] = "";
  bool go_seen = false;
};
extern constinit upload_ctx_record upload_ctx;

// Sets ctx->kind to none, then looks among the ordinary files of the working
// directory (case ignored) for the first name matching "*.PUL" after
// ctx->offered_pul; if there is one, copies it into file_name and sets kind
// continued. Otherwise the same for "*.OUT" after ctx->offered_out, kind
// fresh. Returns kind. A continued file always comes before a new one. Only a
// file that begins with a valid PACSAT File Header (ul_header_check_file) is a
// candidate: any other is passed over, left as it is, with one line saying
// why ("Upload: %s passed over: %s\n", on the console while monitor is on,
// and in the log), and the search goes on after it.
upload_kind upload_find(upload_ctx_record* ctx);

// One step per main-loop pass: starts a connection on upload_request (and
// clears it) while idle, else moves the running upload on by one step.
// When an offered file's upload ends early (the link lost, the BBS gone,
// an answer that ends the transfer), one line on the console (while monitor
// is on) and one log record say which file stays under which name and how
// many of its bytes the server acknowledged:
//   "Upload stopped: NAME kept[ as NEW], N of LENGTH bytes acknowledged;
//    the next upload continues it." (or "...; given up." for "%lx.XUL",
//   "...; the next upload offers it again." when it was never renamed, and
//   ", the offer was not answered;" before the go answer). It
// drives ax25_link through its requests only (addresses, kiss_port, window,
// conn_req, disc_req, state, snd_queue, rcv_queue); at most one packet is
// queued per call and no more than five are ever outstanding. Sets
// pass_work_done when it changed state or queued or took a packet. Running
// out of memory for a packet stops the program ("file plrupld, line 251"
// for UPLOAD_CMD, "line 440" for DATA and DATA_END).
void upload_poll();

// Closes an open file and restores the start values.
void plrupld_test_reset();

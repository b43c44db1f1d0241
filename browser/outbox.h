// browser/outbox.h: the List-Dir commands LU (the upload files and where
// each stands) and UR (a refused file made ready to be sent again).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// LU: every upload file of the working directory (names matched ignoring
// case): "*.OUT" waiting, "*.PUL" partly sent, "*.UL" sent, "*.XUL"
// refused, in that order and by name within each, under the line
//   "File                 To        Title                      State\n"
// one line each: "%-20s %-9s %-26s %s\n" with the name, the header's
// DESTINATION and TITLE (shown as render_field shows them, cut to their
// columns; "(no valid header)" in place of the title when the file does
// not begin with one) and the state:
//   "waiting"
//   "partly sent %lx" [", server holds %lu of %lu bytes"]
//   "sent %lx"
//   "refused %lx" [", code %d"]
// The bytes the server holds are the last "Upload stopped:" record of
// plr.log about that file; a refusal's code is the last UL_ERROR_RESP or
// UL_NAK_RESP record that followed the file's offer or number there. No
// upload file: "No upload files\n".
void list_outbox();

// The upload files of the working directory in LU's order, each with the
// first word of its state ("waiting", "partly sent", "sent", "refused"),
// from the names alone: no file is opened.
struct outbox_file {
  std::string name;
  const char* state;
};
[[nodiscard]] std::vector<outbox_file> outbox_files();

// What LU shows, as data: one row per upload file in LU's order, the texts
// as the header holds them (not yet made safe to show: every caller shows
// them by its own rule).
struct outbox_row {
  std::string name;
  bool header_valid = false;  // the file begins with a valid header
  std::string destination;    // DESTINATION, "" without a valid header
  std::string title;          // TITLE, "" without a valid header
  std::string state;          // "waiting", "partly sent 1a2, ..." as above
};
[[nodiscard]] std::vector<outbox_row> outbox_rows();

// The server's code for file number `file_no` and the bytes it holds of it,
// read from plr.log as above; -1 where the log says nothing (tests).
struct outbox_log_facts {
  int refusal_code = -1;
  long held = -1;
  long length = -1;
};
[[nodiscard]] outbox_log_facts outbox_log_lookup(std::uint32_t file_no);

// UR num, one step per call (`step` is the browser's command_step, 0 at the
// start): finds "%lx.XUL" (case ignored) and asks
//   "Send %s again? (Y/N)" ; Y or y: its header's file number is set to 0
// (ul_header_set_file_number) and it is renamed "%lx.OUT" ("%lx-1.OUT" ...
// when taken), "%s is %s again: U sends it.\n"; any other key
// "Not changed.\n". "Error: no refused file %lx\n" when there is none,
// "Error: %s can't change\n" when the header or the rename fails (the
// file then keeps its name). 0 while asking, 1 when done.
int resend_upload(const char* args, std::uint8_t* step);

// Forgets a pending question (tests).
void outbox_test_reset();

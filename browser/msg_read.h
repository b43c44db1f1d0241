// browser/msg_read.h: the List-Dir commands R and RO: a message shown a page
// at a time, RO after the romaji converter `roco` has turned it into
// roco.txt.
#pragma once

#include <cstdint>

// Where a message is looked for, in this order: "msgs/%lx.msg",
// "mymsgs/%lx.msg" (both made by other software; folder and file names
// matched ignoring case, so "MSGS/6A0.MSG" is found), then the file this
// program downloaded, "%lx.dl", shown through dl_view (header block, the
// body unpacked or described). None there: "Error: read error[%s]\n" with
// the mymsgs path, and when the file is being received ("%lx.act") how
// much of it is in:
//   "Error: message %lx not complete: %llu of %llu bytes received (%d%%)\n"
//   "Error: message %lx not complete: %llu bytes received, length not
//   known yet\n" (no header yet)
// from the open download or its .hol file.
//
// The number: `line` is split at R, r, commas, blanks, CR, LF and tabs and
// the first piece taken; a piece that begins with O or o is RO with the
// rest of the piece as the number, or, when nothing follows the O, the next
// piece ("RO1a2b", "ro1a2b", "RO 1a2b" read 1a2b); otherwise the piece is
// the number ("R 1a2b", "R,1a2b", "R1a2b"); see read_file_number.
//
// RO prints "Please wait...[roco %s > roco.txt]\n" with the path (written
// out before roco starts, so it comes first) and starts `roco` with the
// path as its one argument and its output in a freshly truncated roco.txt,
// without a shell (spawn_to_file); for a .dl file the text shown by R is
// written to roco.in first and roco is given that. While roco runs the
// browser waits (the main loop goes on); the abort key ends it and the
// command. roco that cannot be started prints
// "Error: roco can't start[%s]\n" with the command, roco.txt that cannot be
// created "Error: roco.txt can't open\n"; either ends the command.
//
// The text is read whole (at most dl_view_limit bytes, else
// "Error: %s too large to show\n") in text mode: CR dropped, a ctrl-Z ends
// a message file or a .dl body (never the header lines). A body in
// Shift-JIS, EUC-JP, JIS or UTF-8 is converted to the console's character
// set (text_to_console_set). Every byte is shown by the satellite text
// rule (render_char: control bytes as ^X, ~X; LF and tab as layout).
//
// Showing: one screen row per call, counted by the terminal's width
// (console_size; a long line takes several rows, a tab runs to the next
// stop of 8). After every rows - 3 rows (21 on a 24-row screen)
// "Q/quit,N/non-stop,<CR>/next,S/skip,B/back\n" on a line of its own and
// one key per call, either case: CR the next page, N the rest without
// prompts, S straight to the end line, B the page before the one just shown
// (the first page again from the first prompt), Q, ESC and a end the
// reading; other keys are ignored. A last line without a line feed is not
// counted. At the end "--- end of message %lx ---\n", on a line of its
// own. The abort key (ESC, a, A: "Abort...\n") while rows are shown ends
// it. A file that cannot be opened prints "Error: read error[%s]\n" with
// its path.
//
// `step` is the browser's command_step: 0 when the command starts; the
// routine keeps its steps in it. Returns 0 while running, 1 when done; every
// way of ending closes what it opened.
int read_message(const char* line, std::uint8_t* step);

// Frees what a reading holds (an open file, a running roco) (tests).
void msg_read_test_reset();

// browser/listdir.h: the List-Dir browser (console_mode 1): its dialogue,
// command line, help and the directory listing. Reading and the mark
// commands are msg_read's and marks'.
#pragma once

#include <cstdint>

// Command codes of a List-Dir command line.
inline constexpr int listdir_none = 0;
inline constexpr int listdir_list = 1;        // L
inline constexpr int listdir_auto = 3;        // A
inline constexpr int listdir_priority = 4;    // P
inline constexpr int listdir_never = 5;       // N
inline constexpr int listdir_grab_all = 6;    // G
inline constexpr int listdir_read = 9;        // R, RO
inline constexpr int listdir_write = 20;      // W
inline constexpr int listdir_reply = 21;      // RE
inline constexpr int listdir_leave = 12;      // B, Q
inline constexpr int listdir_help_code = 13;  // H, ?
inline constexpr int listdir_mail = 22;       // LM
inline constexpr int listdir_outbox = 23;     // LU
inline constexpr int listdir_save = 24;       // X
inline constexpr int listdir_resend = 25;     // UR

// One step of the browser per call; does nothing while it is idle and
// console_mode is not 1. Entering (console_mode 1) switches `monitor` off;
// it prompts "List-Dir[%d]L,R,A,G,N,P,H,?>" with the directory's size,
// edits a line (line_input), runs the command one step per call, and on B,
// Q or ESC on an empty line prints "bye...\n", switches `monitor` on and
// gives the keyboard back (console_mode 0). ctrl-C abandons the line; other
// control keys are not taken into it (line_input_text). Sets
// pass_work_done whenever a step did something.
void listdir_poll();

// The command of `line`: its first character that is not a blank, either
// case (table above; LM, LU and UR by their first two characters);
// anything else, or an empty line, is listdir_none.
[[nodiscard]] int parse_listdir_command(const char* line);

// The L command, one step per call (`step` is the browser's command_step, 0
// at the start). Letters after the L choose marks (A 2, P 8, D 1, N 4, any
// case, others ignored); none lists every entry. T (either case) lists by
// upload time, newest first (entries of the same second in the table's
// order), instead of the table's order. Lists from the last entry down, 20
// to a page, each page under the header line, then
// "Q/quit,N/non-stop,<CR>/next,S/skip,B/back [%d]:\n" with the position of
// the next entry and one key per call, either case: B back 40 (to at most
// the last entry), S skips 20, CR next page, N the rest without prompts, Q
// ends; other keys are ignored. The abort key (ESC, a, A) ends it between
// lines. An empty directory ends at once, without a header. Entries a
// filter leaves out are passed over by their mark, up to 4096 in a call, so
// a filtered page of a large directory takes a few calls. 0 while listing,
// 1 when done.
int list_directory(const char* line, std::uint8_t* step);

// Prints the line of directory entry `index` (0 <= index < dir_count()):
//   "%-8lx %c %-6.6s %-6.6s %-12.12s %-26.26s %6ld %s\n"
// where the texts from the header are shown as render_field shows them (no
// byte of them can drive the terminal), cut and padded by the columns they
// take:
// file number, status letter (* downloaded, A Auto, P Priority, n Never, g
// no mark, E any other), destination, source, upload time in local time as
// "hhmm ddMmmyy", title (the 8 characters of FILE_NAME when it has none),
// FILE_SIZE, percent received ("%2d", empty when downloaded). With a
// nonzero `filter`, an entry whose mark has none of its bits is not
// printed. 1 printed, 0 filtered out.
int list_entry(int index, std::uint32_t filter);

// The status letter of a mark, as list_entry shows it.
[[nodiscard]] char status_letter(std::uint32_t mark);

// Prints the List-Dir help block.
void listdir_help();

// Back to idle with everything closed (tests).
void listdir_test_reset();

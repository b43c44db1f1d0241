// browser/compose.h: the List-Dir commands W (write a message) and RE
// (reply to one): the message typed or edited, then written as an upload
// file "MSGnnnnn.OUT" that key U sends.
#pragma once

#include <cstdint>

// W: prompts "To:" (a callsign or other destination; an empty line is ALL)
// and "Title:" through the line editor, then takes the body:
//   - with $VISUAL or $EDITOR set (spawn_editor), that program is run on
//     the temporary file "compose.tmp" of the working directory, on the
//     terminal, without a shell; the file's bytes are the body. An editor
//     that ends with a non-zero status, or cannot start, writes nothing;
//   - otherwise typed lines, ended by a line holding only "."; ESC on an
//     empty line or ctrl-C abandons the message.
// A body that is empty (only blanks and line ends) writes nothing. The
// upload file is what pelorin-mkupload makes of a file "MSGnnnnn.TXT" with
// the same destination and title and --from MYCALL (file number and upload
// time 0), named after the first free "MSGnnnnn.OUT"; with ZIPUPLOAD on, the
// body is packed as "msgnnnnn.txt" in a .zip (compression type 2). Prints
// "Wrote %s: header %lu bytes, body %lu bytes; U sends it.\n".
// Errors end the command with one line: "Error: MYCALL is not set\n",
// "Error: bad destination %s\n", "Error: no title\n",
// "Error: editor can't start[%s]\n", "Error: editor ended with status %d,
// nothing written\n", "Error: empty message, nothing written\n",
// "Error: cannot write %s\n".
//
// `step` is the browser's command_step (0 at the start). Returns 0 while
// running, 1 when done.
int write_message(const char* line, std::uint8_t* step);

// RE num: (RE, then a blank, tab or comma, or nothing: "RE5" is R of file
// e5) a reply to the downloaded message "%lx.dl": To is its source,
// Title "Re: " and its title (a title that begins with "Re:" in any case is
// kept as it is), both shown ("To: %s\n", "Title: %s\n"); the body begins
// with "On <upload time>, <source> wrote:" and the message's text (a PKZIP
// body unpacked, as R shows it) with "> " before each line. In the editor
// the file starts with that; typed lines follow it (it is shown first). A
// reply to which nothing was added writes nothing ("Error: empty message,
// nothing written\n"). A message not downloaded:
// "Error: message %lx not downloaded\n"; one whose source is no address:
// "Error: no address to reply to\n". Otherwise as W.
int reply_message(const char* line, std::uint8_t* step);

// Forgets a message being written (tests).
void compose_test_reset();

// browser/marks.h: the List-Dir commands A, P, N and G, which set a file's
// mark in the selection list.
#pragma once

#include <cstdint>

// Sets the mark of the file named on `line` ("A 1a2b": the first word after
// the command letter, words separated by commas, blanks, CR, LF and tabs;
// read with read_file_number). With `check_directory` (A, P, N) a number
// that is not in the directory prints "Error: msg %lx not found.\n" and sets
// nothing; without it (G) the mark is set all the same. The number 0 names
// no file (a record of file id 0 would end slist.dat when it is read back):
// A, P and N report it as not found, G sets nothing.
//
// A or P on a file marked downloaded would have it received again (and
// drop its *), so it asks first: "Message %lx is downloaded. Fetch it
// again? (Y/N)\n", then one key per call (`step`, the browser's
// command_step, 0 at the start). Y or y: "%lx.dl" is set aside under its
// version name (dl_files_set_aside), the mark is set, and "Message %lx
// will be fetched again; %s kept as %s.\n" (or "Message %lx will be fetched
// again.\n" when there is no .dl); any other key: "Message %lx stays
// downloaded.\n" and nothing changes. Returns 0 while it waits for the key,
// 1 when done.
int set_mark_command(const char* line, std::uint32_t mark, bool check_directory,
                     std::uint8_t* step);

// Forgets a question left open (tests).
void marks_test_reset();

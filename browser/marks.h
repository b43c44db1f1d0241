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
// A, P and N report it as not found, G sets nothing. A full selection list
// with no record for the number sets and prints nothing. Always done in one
// call: returns 1.
int set_mark_command(const char* line, std::uint32_t mark,
                     bool check_directory);

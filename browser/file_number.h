// browser/file_number.h: reading a file number typed on a command line.
#pragma once

#include <cstdint>

// Reads an unsigned hexadecimal file number at the start of `text`: blanks
// and tabs are skipped, then an optional + and an optional 0x or 0X; the
// digits end at the first character that is not one. No digit, a minus sign
// or a null `text` give 0. A number beyond 32 bits gives 0xffffffff (it
// names no file), never its low bits (which could name another file).
[[nodiscard]] std::uint32_t read_file_number(const char* text);

// browser/file_number.h: a file number read from a command line, and
// written as the program names files ("%lx").
#pragma once

#include <cstdint>
#include <string>

// Reads an unsigned hexadecimal file number at the start of `text`: blanks
// and tabs are skipped, then an optional + and an optional 0x or 0X; the
// digits end at the first character that is not one. No digit, a minus sign
// or a null `text` give 0. A number beyond 32 bits gives 0xffffffff (it
// names no file), never its low bits (which could name another file).
[[nodiscard]] std::uint32_t read_file_number(const char* text);

// `file_id` as lower-case hexadecimal without leading zeros ("1a2").
[[nodiscard]] std::string file_number_text(std::uint32_t file_id);

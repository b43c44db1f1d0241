// browser/text_encoding.h: which character set a message is written in,
// told from its bytes, and the message made readable in the console's set.
// Japanese mail comes in Shift-JIS, EUC-JP or JIS (ISO-2022-JP) as often
// as in UTF-8, and none of them says so.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

enum class text_encoding : std::uint8_t {
  ascii,      // 7-bit and no JIS escape: the same in every set
  utf8,       // well-formed UTF-8 with at least one multi-byte character
  shift_jis,  // Shift-JIS (CP932), half-width katakana included
  euc_jp,     // EUC-JP
  jis,        // ISO-2022-JP: 7 bits, switched by ESC $ B, ESC ( B, ESC ( I
  unknown,    // 8-bit text that is none of these (Latin-1, damage)
};

// The set the bytes are most likely written in. Well-formed UTF-8 wins;
// then JIS (an ESC $ or ESC ( with no 8-bit byte); then the one of
// Shift-JIS and EUC-JP the bytes are valid in. Text valid in both (only
// bytes 0xA1-0xFE) counts as Shift-JIS when every 8-bit byte reads as a
// half-width katakana there and fewer than a quarter of its EUC-JP
// characters are kana (rows 0xA4, 0xA5), else as EUC-JP.
[[nodiscard]] text_encoding text_encoding_detect(const std::uint8_t* bytes,
                                                 std::size_t n);

// The iconv name of the set ("UTF-8", "CP932", "EUC-JP", "ISO-2022-JP-3"),
// or nullptr for ascii and unknown.
[[nodiscard]] const char* text_encoding_name(text_encoding e);

// The kakasi input option of the set ("utf8", "sjis", "euc", "newjis"), or
// nullptr for ascii and unknown.
[[nodiscard]] const char* text_encoding_kakasi_name(text_encoding e);

// Converts text[from..] in place into the character set `codeset`
// (console_codeset) when it is in another set of the table above and
// converts whole; otherwise leaves it as it is. true when converted.
bool text_to_console_set(std::string* text, std::size_t from,
                         const char* codeset);

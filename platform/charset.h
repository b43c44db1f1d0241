// platform/charset.h: text from one character set into another (iconv).
#pragma once

#include <cstddef>
#include <string>

// Converts `n` bytes of `in`, written in the character set `from`, into the
// set `to` (iconv names: "UTF-8", "CP932", "EUC-JP", "ISO-2022-JP-3"),
// replacing `out`. false when either set is unknown here, `in` is not
// valid text of `from`, or a character has no form in `to`: `out` is then
// empty. Shift states (JIS escapes) are followed to the end of `in`.
[[nodiscard]] bool charset_convert(const char* from, const char* to,
                                   const char* in, std::size_t n,
                                   std::string* out);

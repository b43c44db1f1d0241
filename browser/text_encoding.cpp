// browser/text_encoding.cpp: see text_encoding.h.
#include "browser/text_encoding.h"

#include "platform/charset.h"

namespace {
// What one pass over the bytes in a given set found.
struct parse_count {
  // Cleared at the first malformed byte, where the parse also stops. The counts then cover only
  // the text before it, so they mean something only while this is true.
  bool valid = true;
  std::size_t multi = 0;        // characters of two or more bytes
  std::size_t kana = 0;         // of these, kana (EUC rows 0xA4/0xA5)
  std::size_t single_kana = 0;  // half-width katakana bytes (Shift-JIS)
  std::size_t high = 0;         // bytes 0x80-0xFF
};
}  // namespace

// Walks the text one character at a time and gives up at the first bad sequence. One stray byte is
// enough to rule UTF-8 out, which is what lets text_encoding_detect trust a match before it tries
// the looser Japanese sets.
static bool utf8_valid(const std::uint8_t* b, std::size_t n,
                       std::size_t* multi) {
  *multi = 0;
  for (std::size_t i = 0; i < n;) {
    const std::uint8_t c = b[i];
    if (c < 0x80) {
      ++i;
      continue;
    }
    std::size_t len = 0;
    std::uint32_t v = 0;
    std::uint32_t least = 0;
    // 0xC0 and 0xC1 are left out because they could only start overlong forms of ASCII. `least` is
    // the smallest code point that needs this length, for the check after the loop.
    if (c >= 0xC2 && c <= 0xDF) {
      len = 2, v = c & 0x1F, least = 0x80;
    } else if (c >= 0xE0 && c <= 0xEF) {
      len = 3, v = c & 0x0F, least = 0x800;
    } else if (c >= 0xF0 && c <= 0xF4) {
      len = 4, v = c & 0x07, least = 0x10000;
    } else {
      return false;
    }
    // A character cut off by the end of the text makes the whole text invalid, and the loop below
    // never reads past n.
    if (i + len > n) return false;
    for (std::size_t k = 1; k < len; ++k) {
      if ((b[i + k] & 0xC0) != 0x80) return false;
      v = v << 6 | (b[i + k] & 0x3F);
    }
    // E0 80 80 decodes to 0, below 0x800, and is refused as overlong. ED A0 80 decodes to 0xD800,
    // a surrogate.
    if (v < least || v > 0x10FFFF || (v >= 0xD800 && v <= 0xDFFF)) return false;
    ++*multi;
    i += len;
  }
  return true;
}

static parse_count shift_jis_parse(const std::uint8_t* b, std::size_t n) {
  parse_count p;
  for (std::size_t i = 0; i < n;) {
    const std::uint8_t c = b[i];
    if (c < 0x80) {
      ++i;
      continue;
    }
    ++p.high;
    // These bytes stand alone as characters, so they must be taken before the lead-byte test.
    if (c >= 0xA1 && c <= 0xDF) {
      ++p.single_kana;
      ++i;
      continue;
    }
    const bool lead = (c >= 0x81 && c <= 0x9F) || (c >= 0xE0 && c <= 0xFC);
    // At the last byte t is a dummy 0; a lead byte there counts as damage.
    const std::uint8_t t = i + 1 < n ? b[i + 1] : 0;
    if (!lead || i + 1 >= n || t < 0x40 || t == 0x7F || t > 0xFC) {
      p.valid = false;
      return p;
    }
    ++p.multi;
    // The second byte is counted even when it is below 0x80, as in 83 5C. A pair thus adds two to
    // `high` and none to `single_kana`, so the two are equal only when no pair was found.
    ++p.high;
    i += 2;
  }
  return p;
}

static parse_count euc_jp_parse(const std::uint8_t* b, std::size_t n) {
  parse_count p;
  // Both bytes of an ordinary EUC character lie in this range.
  auto in_row = [](std::uint8_t x) { return x >= 0xA1 && x <= 0xFE; };
  for (std::size_t i = 0; i < n;) {
    const std::uint8_t c = b[i];
    if (c < 0x80) {
      ++i;
      continue;
    }
    // Stays 0 when the bytes at i form no complete character, which ends the parse below.
    std::size_t len = 0;
    if (c == 0x8E) {  // SS2: a half-width katakana
      len = i + 1 < n && b[i + 1] >= 0xA1 && b[i + 1] <= 0xDF ? 2 : 0;
    } else if (c == 0x8F) {  // SS3: JIS X 0212
      len = i + 2 < n && in_row(b[i + 1]) && in_row(b[i + 2]) ? 3 : 0;
    } else if (in_row(c)) {
      len = i + 1 < n && in_row(b[i + 1]) ? 2 : 0;
      if (len != 0 && (c == 0xA4 || c == 0xA5)) ++p.kana;
    }
    if (len == 0) {
      p.valid = false;
      return p;
    }
    ++p.multi;
    p.high += len;
    i += len;
  }
  return p;
}

text_encoding text_encoding_detect(const std::uint8_t* bytes, std::size_t n) {
  bool high = false;
  bool jis_escape = false;
  for (std::size_t i = 0; i < n; ++i) {
    if (bytes[i] >= 0x80) high = true;
    // The escape needs a following byte, so an ESC at the very end doesn't count.
    if (bytes[i] == 0x1B && i + 1 < n &&
        (bytes[i + 1] == '$' || bytes[i + 1] == '('))
      jis_escape = true;
  }
  if (!high) return jis_escape ? text_encoding::jis : text_encoding::ascii;
  std::size_t multi = 0;
  if (utf8_valid(bytes, n, &multi)) return text_encoding::utf8;
  const parse_count s = shift_jis_parse(bytes, n);
  const parse_count e = euc_jp_parse(bytes, n);
  if (s.valid && !e.valid) return text_encoding::shift_jis;
  if (e.valid && !s.valid) return text_encoding::euc_jp;
  // Both verdicts are equal here, so this one test means that neither set fits.
  if (!s.valid) return text_encoding::unknown;
  // Valid in both: only bytes 0xA1-0xFE. Half-width katakana text reads as
  // EUC characters from odd rows; real EUC text is full of kana.
  if (s.single_kana == s.high && e.kana * 4 < e.multi)
    return text_encoding::shift_jis;
  // A4 A2 A4 A4 ends here: four single katakana of four high bytes, but both EUC characters are
  // kana, and 2 * 4 < 2 fails. B1 B2 B3 B4 has no EUC kana, 0 < 2 holds, and it counts as
  // Shift-JIS.
  return text_encoding::euc_jp;
}

const char* text_encoding_name(text_encoding e) {
  switch (e) {
    case text_encoding::utf8:
      return "UTF-8";
    case text_encoding::shift_jis:
      return "CP932";
    case text_encoding::euc_jp:
      return "EUC-JP";
    case text_encoding::jis:
      return "ISO-2022-JP-3";
    case text_encoding::ascii:
    case text_encoding::unknown:
      return nullptr;
  }
  return nullptr;
}

const char* text_encoding_kakasi_name(text_encoding e) {
  switch (e) {
    case text_encoding::utf8:
      return "utf8";
    case text_encoding::shift_jis:
      return "sjis";
    case text_encoding::euc_jp:
      return "euc";
    case text_encoding::jis:
      return "newjis";
    case text_encoding::ascii:
    case text_encoding::unknown:
      return nullptr;
  }
  return nullptr;
}

// Names of one set as iconv and locales spell it.
static bool same_set(const char* a, const char* b) {
  // Setting bit 0x20 lower-cases letters and leaves digits alone, so "EUC-JP" and "eucJP" both
  // become "eucjp".
  auto canon = [](const char* s) {
    std::string t;
    for (; *s != '\0'; ++s)
      if (*s != '-' && *s != '_') t += static_cast<char>(*s | 0x20);
    // Aliases are folded into one spelling: "Shift_JIS" becomes "shiftjis" and then "cp932", equal
    // to the name used for Shift-JIS above.
    if (t == "sjis" || t == "shiftjis" || t == "windows31j") t = "cp932";
    if (t == "eucjpms" || t == "ujis") t = "eucjp";
    return t;
  };
  return canon(a) == canon(b);
}

bool text_to_console_set(std::string* text, std::size_t from,
                         const char* codeset) {
  // Also keeps the subtraction below from wrapping round.
  if (from >= text->size()) return false;
  const auto* b = reinterpret_cast<const std::uint8_t*>(text->data()) + from;
  const std::size_t n = text->size() - from;
  const char* name = text_encoding_name(text_encoding_detect(b, n));
  // The null test must come first, because same_set reads both strings up to their NUL. `codeset`
  // must therefore not be null.
  if (name == nullptr || same_set(name, codeset)) return false;
  std::string converted;
  if (!charset_convert(name, codeset, text->data() + from, n, &converted))
    return false;
  // The length may change, so pointers into the text and offsets beyond `from` no longer hold
  // afterwards.
  text->replace(from, n, converted);
  return true;
}

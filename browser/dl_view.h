// browser/dl_view.h: the text that the reader shows for a file this program
// downloaded ("%lx.dl": a PACSAT File Header, then the body).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// The longest .dl file read, and the longest body unpacked from one: a
// broadcast's offsets have 24 bits, so no satellite file is longer.
inline constexpr std::size_t dl_view_limit = 16u << 20;

inline constexpr int dl_view_ok = 0;
inline constexpr int dl_view_unreadable = 1;  // cannot be opened or read
inline constexpr int dl_view_too_large = 2;   // longer than dl_view_limit
inline constexpr int dl_view_bad_header = 3;  // *pfh_code: pfh_parse's result

// Builds in `text` what reading the file `path` shows, as lines of text:
//   "Subject: %s\n", "From: %s\n", "To: %s\n" (title, source, destination,
//   each shown on its line as render_field shows a field: no byte of them
//   can drive the terminal or end the text) and a blank line; then the body:
//   - a text body as it is, up to a ctrl-Z (0x1A), which ends a text;
//   - a PKZIP body (COMPRESSION_TYPE 2) unpacked, shown when it is text;
//   - a body that is not text, in one line:
//     "[Binary file %s: type %d, %lu bytes, not shown]\n" with the name
//     (FILE_NAME.FILE_EXT, else the uploader's name of item 0x26, else the
//     name inside the archive), FILE_TYPE and the body's length;
//   - another compression type, in one line:
//     "[Compressed file %s: compression %d, %lu bytes, not shown]\n";
//   - a PKZIP body that cannot be unpacked, in one line:
//     "Error: compressed body damaged (%s)\n" with the reason, or
//     "Error: compressed body holds %ld files\n".
// Names in these lines are shown as render_field shows them. `body_at`,
// when not null, is set to where the body's own bytes begin in `text` (its
// size when the body is not shown as text): the part a caller may convert
// from the body's character set.
// A body is text when its first 4 KiB hold no NUL and few other control
// characters (TAB, LF, FF, CR, ctrl-Z and ESC, which JIS-coded Japanese
// uses, count as text; bytes above 0x7F do too). Results as above; on any
// but dl_view_ok `text` is empty.
[[nodiscard]] int dl_view_text(const char* path, std::string* text,
                               int* pfh_code, std::size_t* body_at = nullptr);

// True when `bytes` count as text by the rule above.
[[nodiscard]] bool dl_view_is_text(const std::uint8_t* bytes, std::size_t n);

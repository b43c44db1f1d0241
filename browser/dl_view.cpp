// browser/dl_view.cpp: see dl_view.h.
#include "browser/dl_view.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <vector>

#include "broadcast/pfh.h"
#include "browser/pkzip.h"
#include "console/render.h"
#include "platform/console.h"
#include "platform/files.h"

// Item 0x26 is not in the PACSAT File Header definition; current ground
// stations put the uploader's own file name there ("G0KLA6.zip").
constexpr std::uint16_t item_user_file_name = 0x26;
// The item is optional; without it the body is treated as uncompressed.
constexpr std::uint16_t item_compression_type = 0x19;
constexpr std::uint8_t compression_pkzip = 2;
// Long enough for any header: BODY_OFFSET has 16 bits.
constexpr int longest_header = 0xFFFF;
// Only this much of the start of a body decides between text and binary.
constexpr std::size_t sniff_bytes = 4096;

// A single zero byte means binary. Other control characters are tolerated up to one in sixteen:
// 256 in 4096 bytes still pass as text, 257 do not. Bytes from 0x80 up are not counted, so
// accented or UTF-8 text passes, and an empty body is text.
bool dl_view_is_text(const std::uint8_t* bytes, std::size_t n) {
  if (n > sniff_bytes) n = sniff_bytes;
  std::size_t control = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const std::uint8_t c = bytes[i];
    if (c == 0) return false;
    const bool texty = c == '\t' || c == '\n' || c == '\f' || c == '\r' ||
                       c == 0x1A || c == 0x1B;
    if ((c < 0x20 && !texty) || c == 0x7F) ++control;
  }
  return control * 16 <= n;  // one in sixteen is noise, more is data
}

static bool read_whole(const char* path, std::vector<std::uint8_t>* bytes,
                       int* result) {
  const std::int64_t size = file_size(path);
  if (size < 0) {
    *result = dl_view_unreadable;
    return false;
  }
  // Refused before any memory is taken. The header's greatest length is added so that a body of
  // just dl_view_limit bytes still fits.
  if (static_cast<std::uint64_t>(size) > dl_view_limit + longest_header) {
    *result = dl_view_too_large;
    return false;
  }
  std::FILE* f = file_open(path, "rb");
  if (f == nullptr) {
    *result = dl_view_unreadable;
    return false;
  }
  bytes->resize(static_cast<std::size_t>(size));
  const std::size_t got = std::fread(bytes->data(), 1, bytes->size(), f);
  file_close(f);
  // A short read is not an error here: the buffer shrinks to what arrived, and the later steps
  // work with that length.
  bytes->resize(got);
  return true;
}

// "NAME.EXT" from the blank-padded fixed fields, "" when both are blank.
static std::string header_name(const pfh_info& info) {
  // strnlen keeps within the field, which has no terminating zero when it is full.
  auto trimmed = [](const char* s, std::size_t n) {
    std::string t(s, strnlen(s, n));
    while (!t.empty() && t.back() == ' ') t.pop_back();
    return t;
  };
  std::string name = trimmed(info.file_name, sizeof info.file_name);
  const std::string ext = trimmed(info.file_ext, sizeof info.file_ext);
  if (!ext.empty()) name += "." + ext;
  return name == "." ? "" : name;
}

// printf into a std::string, for the few lines made here.
[[gnu::format(printf, 2, 3)]] static void append_line(std::string* out,
                                                      const char* format, ...) {
  // vsnprintf cuts a longer result to 599 bytes and a terminator.
  char line[600];
  va_list args;
  va_start(args, format);
  std::vsnprintf(line, sizeof line, format, args);
  va_end(args);
  *out += line;
}

// A name in a one-line message: cut, and padding taken off again.
constexpr int longest_name_shown = 128;
static std::string shown(const std::string& s) {
  std::string t =
      render_field(s.c_str(), s.size(), longest_name_shown, console_utf8());
  while (!t.empty() && t.back() == ' ') t.pop_back();
  return t;
}

// Builds the three header lines, an empty line and then the body or one line saying why it is not
// shown. Such a line still returns dl_view_ok; only an unreadable, too large or badly headed file
// returns another result, and `text` is then empty.
int dl_view_text(const char* path, std::string* text, int* pfh_code,
                 std::size_t* body_at) {
  text->clear();
  *pfh_code = 0;
  std::size_t no_body = 0;
  if (body_at == nullptr) body_at = &no_body;
  *body_at = 0;
  std::vector<std::uint8_t> bytes;
  int result = dl_view_ok;
  if (!read_whole(path, &bytes, &result)) return result;
  // The cap also keeps the conversion to int within range for a large file.
  const int available = bytes.size() > static_cast<std::size_t>(longest_header)
                            ? longest_header
                            : static_cast<int>(bytes.size());
  const int length = pfh_scan_length(bytes.data(), available);
  pfh_info info{};
  *pfh_code = length < 0 ? 2 : pfh_parse(&info, bytes.data(), length);
  if (length < 0 || *pfh_code != 0) {
    if (*pfh_code == 0) *pfh_code = 3;
    return dl_view_bad_header;
  }
  pfh_text items{};
  pfh_get_text(&items, bytes.data(), length);
  const bool utf8 = console_utf8();
  append_line(text, "Subject: %s\n",
              render_field(items.title, sizeof items.title, utf8).c_str());
  append_line(text, "From: %s\n",
              render_field(items.source, sizeof items.source, utf8).c_str());
  append_line(
      text, "To: %s\n",
      render_field(items.destination, sizeof items.destination, utf8).c_str());
  *text += "\n";
  *body_at = text->size();

  // The body ends at FILE_SIZE when the file is longer (bytes from before
  // its length was known).
  std::size_t end = bytes.size();
  // A FILE_SIZE smaller than the header is ignored, which keeps the subtraction below from
  // wrapping round. For a 100-byte header and a 5000-byte file, 4000 gives a body of 3900 bytes
  // and 50 gives 4900.
  if (info.file_size >= static_cast<std::uint32_t>(length) &&
      info.file_size < end)
    end = info.file_size;
  const std::uint8_t* body = bytes.data() + length;
  std::size_t body_size = end - static_cast<std::size_t>(length);

  // The name is taken from the fixed fields first, then from the uploader's item, and for an
  // archive last from the name inside it.
  std::string name = header_name(info);
  if (name.empty())
    name = pfh_item_text(bytes.data(), length, item_user_file_name);
  const std::uint8_t* data = nullptr;
  int n = 0;
  const int compression =
      pfh_find_item(bytes.data(), length, item_compression_type, &data, &n) &&
              n >= 1
          ? data[0]
          : 0;
  // Declared outside the block because `body` points into it until the final append.
  std::string unpacked;
  if (compression == compression_pkzip) {
    std::string inner;
    std::string reason;
    long count = 0;
    const int r = pkzip_single_file(body, body_size, dl_view_limit, &unpacked,
                                    &inner, &reason, &count);
    if (r == pkzip_not_one) {
      // Moving body_at to the end, here and at the other notices, keeps the notice out of the
      // body: a reply that quotes from body_at quotes none of it.
      append_line(text, "Error: compressed body holds %ld files\n", count);
      *body_at = text->size();
      return dl_view_ok;
    }
    if (r != pkzip_ok) {
      append_line(text, "Error: compressed body damaged (%s)\n",
                  reason.c_str());
      *body_at = text->size();
      return dl_view_ok;
    }
    if (name.empty()) name = inner;
    // From here the unpacked bytes stand in for the stored ones, so the text test and the size in
    // the notice refer to them.
    body = reinterpret_cast<const std::uint8_t*>(unpacked.data());
    body_size = unpacked.size();
  } else if (compression != 0) {
    // The bytes of a type that is not unpacked here are never tested for text.
    append_line(text,
                "[Compressed file %s: compression %d, %lu bytes, not shown]\n",
                name.empty() ? "(no name)" : shown(name).c_str(), compression,
                static_cast<unsigned long>(body_size));
    *body_at = text->size();
    return dl_view_ok;
  }
  if (!dl_view_is_text(body, body_size)) {
    append_line(text, "[Binary file %s: type %d, %lu bytes, not shown]\n",
                name.empty() ? "(no name)" : shown(name).c_str(),
                static_cast<int>(info.file_type),
                static_cast<unsigned long>(body_size));
    *body_at = text->size();
    return dl_view_ok;
  }
  // Text mode: a ctrl-Z ends the body's text.
  const void* eof = std::memchr(body, 0x1A, body_size);
  // "abc", 0x1A, "def" leaves a body_size of 3; the mark itself is dropped too.
  if (eof != nullptr)
    body_size =
        static_cast<std::size_t>(static_cast<const std::uint8_t*>(eof) - body);
  // The body is added byte for byte, without the render_field applied to the header lines, so
  // rendering it is left to whoever prints it.
  text->append(reinterpret_cast<const char*>(body), body_size);
  return dl_view_ok;
}

// sim/pfh_check.cpp: the server's header check and stamp.
#include "sim/pfh_check.h"

#include <optional>

#include "sim/pfh_build.h"

namespace {

// Where an item sits: its id and length bytes at `at`, its data after them.
struct item_at {
  std::size_t at = 0;
  std::uint8_t length = 0;
  // The data follows two id bytes and one length byte, so an item at 2 has its data at 5.
  std::size_t data() const { return at + 3; }
};

// The header walked: the place of each item a server looks at.
struct header_map {
  std::size_t length = 0;  // through the terminator
  // Index of the terminator's first id byte, which is `length` - 3 after walk; pfh_stamp_upload
  // inserts a missing item here.
  std::size_t terminator = 0;
  // Empty when the item is absent. walk assigns on every match, so of duplicate items the last one
  // counts.
  std::optional<item_at> number, name, ext, size, type, body_sum, header_sum,
      body_offset, upload_time, title;
};

// Works from the highest byte down: bytes 34 12 with width 2 give 0x12, then 0x1234. There is no
// bounds check here, so the caller must know that `width` bytes (at most 4) exist at `at`.
std::uint32_t le(const byte_vector& b, std::size_t at, int width) {
  std::uint32_t v = 0;
  for (int i = width - 1; i >= 0; --i) v = (v << 8) | b[at + i];
  return v;
}

// Overwrites bytes that must already exist and never grows the file. Bits of `v` above `width`
// bytes are dropped.
void put_le(byte_vector* b, std::size_t at, std::uint32_t v, int width) {
  for (int i = 0; i < width; ++i) (*b)[at + i] = (v >> (8 * i)) & 0xFF;
}

// Walks the items; false when the magic is wrong or the terminator does not
// lie within the file.
bool walk(const byte_vector& f, header_map* m) {
  if (f.size() < 2 || f[0] != 0xAA || f[1] != 0x55) return false;
  std::size_t at = 2;
  for (;;) {
    if (at + 3 > f.size()) return false;
    const std::uint16_t id = static_cast<std::uint16_t>(f[at] | f[at + 1] << 8);
    const std::uint8_t length = f[at + 2];
    // Both must be zero to end the header; an id 0 that carries data is stepped over like an
    // unknown item.
    if (id == 0 && length == 0) {
      m->terminator = at;
      m->length = at + 3;
      return true;
    }
    // Tested before the item is recorded, so every item in the map has its data inside the file.
    // The later reads through le and text_of rely on this.
    if (at + 3 + length > f.size()) return false;
    const item_at it{at, length};
    switch (id) {
      case pfh_item::FILE_NUMBER:
        m->number = it;
        break;
      case pfh_item::FILE_NAME:
        m->name = it;
        break;
      case pfh_item::FILE_EXT:
        m->ext = it;
        break;
      case pfh_item::FILE_SIZE:
        m->size = it;
        break;
      case pfh_item::FILE_TYPE:
        m->type = it;
        break;
      case pfh_item::BODY_CHECKSUM:
        m->body_sum = it;
        break;
      case pfh_item::HEADER_CHECKSUM:
        m->header_sum = it;
        break;
      case pfh_item::BODY_OFFSET:
        m->body_offset = it;
        break;
      case pfh_item::UPLOAD_TIME:
        m->upload_time = it;
        break;
      case pfh_item::TITLE:
        m->title = it;
        break;
      default:
        break;
    }
    at += 3 + length;
  }
}

// False for an absent item too, so a true result also allows the caller to dereference it.
bool width_is(const std::optional<item_at>& it, int width) {
  return it && it->length == width;
}

// The header's sum with the checksum item's data counted as zero.
std::uint16_t header_sum(const byte_vector& f, const header_map& m) {
  // The sum wraps at 16 bits and so does the subtraction, so taking the two data bytes off again
  // equals having counted them as zero. The checksum item must be present and 2 bytes wide, which
  // check establishes before calling.
  std::uint16_t sum = pfh_sum16(f.data(), m.length);
  const std::size_t d = m.header_sum->data();
  return static_cast<std::uint16_t>(sum - f[d] - f[d + 1]);
}

std::string text_of(const byte_vector& f, const std::optional<item_at>& it) {
  if (!it) return "";
  std::string s(
      f.begin() + static_cast<std::ptrdiff_t>(it->data()),
      f.begin() + static_cast<std::ptrdiff_t>(it->data() + it->length));
  // The text ends at the first NUL, and only then are blanks trimmed at both ends, so blanks in
  // front of a NUL go as well.
  const std::size_t nul = s.find('\0');
  if (nul != std::string::npos) s.resize(nul);
  while (!s.empty() && s.back() == ' ') s.pop_back();
  while (!s.empty() && s.front() == ' ') s.erase(0, 1);
  return s;
}

// The order matters: the widths are settled before any value is read, and the lengths before any
// sum is taken. A file with both sums wrong is reported as header_check.
pfh_verdict check(const byte_vector& f, header_map* m) {
  if (!walk(f, m)) return pfh_verdict::bad_header;
  if (!width_is(m->number, 4) || !width_is(m->size, 4) ||
      !width_is(m->header_sum, 2) || !width_is(m->body_offset, 2)) {
    return pfh_verdict::bad_header;
  }
  if (le(f, m->body_offset->data(), 2) != m->length ||
      le(f, m->size->data(), 4) != f.size()) {
    return pfh_verdict::bad_header;
  }
  if (header_sum(f, *m) != le(f, m->header_sum->data(), 2))
    return pfh_verdict::header_check;
  // BODY_CHECKSUM is optional, but one that is present with another width makes the header bad.
  if (m->body_sum) {
    if (m->body_sum->length != 2) return pfh_verdict::bad_header;
    const std::uint16_t body =
        pfh_sum16(f.data() + m->length, f.size() - m->length);
    if (body != le(f, m->body_sum->data(), 2)) return pfh_verdict::body_check;
  }
  return pfh_verdict::good;
}

}  // namespace

pfh_verdict pfh_check_upload(const byte_vector& file, pfh_upload_info* info) {
  header_map m;
  const pfh_verdict v = check(file, &m);
  // Any failure leaves `info` as the caller passed it.
  if (v != pfh_verdict::good || info == nullptr) return v;
  info->header_length = m.length;
  info->file_number = le(file, m.number->data(), 4);
  info->file_type = m.type && m.type->length >= 1 ? file[m.type->data()] : 0;
  info->name = text_of(file, m.name);
  const std::string ext = text_of(file, m.ext);
  // FILE_NAME "REPORT  " with FILE_EXT "TXT" gives "REPORT.TXT"; a blank extension adds no dot.
  if (!ext.empty()) info->name += "." + ext;
  info->title = text_of(file, m.title);
  info->upload_time =
      width_is(m.upload_time, 4) ? le(file, m.upload_time->data(), 4) : 0;
  return v;
}

std::size_t pfh_stamp_upload(byte_vector* file, std::uint32_t file_number,
                             std::uint32_t upload_time) {
  header_map m;
  // The check runs before the first write, which keeps the file unchanged on failure and fills the
  // map with the positions used below.
  if (check(*file, &m) != pfh_verdict::good) return 0;
  byte_vector& f = *file;
  put_le(&f, m.number->data(), file_number, 4);
  if (width_is(m.upload_time, 4)) {
    put_le(&f, m.upload_time->data(), upload_time, 4);
  } else {
    // Goes in front of the terminator; an UPLOAD_TIME of another width
    // stays, and the later item is the one readers keep.
    const std::uint8_t item[7] = {
        pfh_item::UPLOAD_TIME & 0xFF,
        pfh_item::UPLOAD_TIME >> 8,
        4,
        static_cast<std::uint8_t>(upload_time & 0xFF),
        static_cast<std::uint8_t>((upload_time >> 8) & 0xFF),
        static_cast<std::uint8_t>((upload_time >> 16) & 0xFF),
        static_cast<std::uint8_t>(upload_time >> 24)};
    // The mapped items all lie in front of the terminator, so their positions still hold after the
    // insert; only the terminator and the body move up.
    f.insert(f.begin() + static_cast<std::ptrdiff_t>(m.terminator), item,
             item + 7);
    // Three bytes of id and length plus four of data: a header of 100 bytes becomes 107. The body
    // sum below needs this new length to find where the body starts.
    m.length += 7;
    put_le(&f, m.body_offset->data(), static_cast<std::uint32_t>(m.length), 2);
    put_le(&f, m.size->data(), static_cast<std::uint32_t>(f.size()), 4);
  }
  if (m.body_sum) {
    put_le(&f, m.body_sum->data(),
           pfh_sum16(f.data() + m.length, f.size() - m.length), 2);
  }
  // Done last, because the sum covers every field written above, the body checksum included. With
  // the item's data zeroed first, a plain sum over the header is the right one.
  put_le(&f, m.header_sum->data(), 0, 2);
  put_le(&f, m.header_sum->data(), pfh_sum16(f.data(), m.length), 2);
  return m.length;
}

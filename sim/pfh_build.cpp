// sim/pfh_build.cpp: PACSAT File Header builder.
#include "sim/pfh_build.h"

#include <algorithm>

namespace {

// Collects the items and remembers where the fields that depend on the
// finished header sit, so they can be written once its length is known.
struct header_writer {
  // Positions in it are kept as indexes, not pointers, because appending may move the storage.
  std::vector<std::uint8_t> out;

  // Appends one item and returns the index of its first data byte.
  std::size_t item(std::uint16_t id, const std::uint8_t* data,
                   std::size_t length) {
    // The length field is a single byte, so longer data is cut to 255 bytes.
    length = std::min<std::size_t>(length, 255);
    out.push_back(static_cast<std::uint8_t>(id & 0xFF));
    out.push_back(static_cast<std::uint8_t>(id >> 8));
    out.push_back(static_cast<std::uint8_t>(length));
    const std::size_t at = out.size();
    out.insert(out.end(), data, data + length);
    return at;
  }

  // Writes the low byte first. `width` must be at most 4, the size of the buffer; higher bytes of
  // a value that does not fit are dropped.
  std::size_t number(std::uint16_t id, std::uint32_t value, int width) {
    std::uint8_t b[4];
    for (int i = 0; i < width; ++i) b[i] = (value >> (8 * i)) & 0xFF;
    return item(id, b, static_cast<std::size_t>(width));
  }

  // A fixed-width text, blank padded and cut to `width`.
  void padded(std::uint16_t id, const std::string& text, std::size_t width) {
    std::vector<std::uint8_t> b(width, ' ');
    for (std::size_t i = 0; i < width && i < text.size(); ++i) {
      b[i] = static_cast<std::uint8_t>(text[i]);
    }
    item(id, b.data(), width);
  }

  void text(std::uint16_t id, const std::string& t) {
    item(id, reinterpret_cast<const std::uint8_t*>(t.data()), t.size());
  }

  // Overwrites bytes already written at an index from item(); the header does not grow, so its
  // measured length stays true.
  void put_le(std::size_t at, std::uint32_t value, int width) {
    for (int i = 0; i < width; ++i) out[at + i] = (value >> (8 * i)) & 0xFF;
  }
};

}  // namespace

// Wraps modulo 65536: 300 bytes of 0xFF add up to 76500 and give 10964.
std::uint16_t pfh_sum16(const std::uint8_t* bytes, std::size_t count) {
  std::uint16_t sum = 0;
  for (std::size_t i = 0; i < count; ++i) {
    sum = static_cast<std::uint16_t>(sum + bytes[i]);
  }
  return sum;
}

// Works in two passes: the items are written with zeros where a value depends on the finished
// header, then those places are filled in.
std::vector<std::uint8_t> pfh_build(const pfh_fields& f,
                                    const std::vector<std::uint8_t>& body,
                                    std::size_t* header_length) {
  using namespace pfh_item;
  header_writer w;
  w.out = {0xAA, 0x55};
  w.number(FILE_NUMBER, f.file_number, 4);
  w.padded(FILE_NAME, f.file_name, 8);
  w.padded(FILE_EXT, f.file_ext, 3);
  // The data index is 29 here: 2 lead bytes, items of 7, 11 and 6 bytes, and this item's own
  // 3-byte head.
  const std::size_t size_at = w.number(FILE_SIZE, 0, 4);
  w.number(CREATE_TIME, f.create_time, 4);
  w.number(LAST_MODIFIED_TIME, f.last_modified_time, 4);
  w.number(SEU_FLAG, f.seu_flag, 1);
  w.number(FILE_TYPE, f.file_type, 1);
  const std::size_t body_sum_at = w.number(BODY_CHECKSUM, 0, 2);
  const std::size_t header_sum_at = w.number(HEADER_CHECKSUM, 0, 2);
  const std::size_t offset_at = w.number(BODY_OFFSET, 0, 2);
  if (f.extended) {
    w.text(SOURCE, f.source);
    w.padded(AX25_UPLOADER, f.ax25_uploader, 6);
    w.number(UPLOAD_TIME, f.upload_time, 4);
    w.number(DOWNLOAD_COUNT, f.download_count, 1);
    w.text(DESTINATION, f.destination);
    w.number(EXPIRE_TIME, f.expire_time, 4);
    w.number(PRIORITY, f.priority, 1);
  }
  if (!f.title.empty()) w.text(TITLE, f.title);
  if (!f.keywords.empty()) w.text(KEYWORDS, f.keywords);
  for (const pfh_extra_item& e : f.extra) {
    // An id of 0 is skipped because it would look like the end item written below.
    if (e.id != 0) w.item(e.id, e.data.data(), e.data.size());
  }
  w.out.insert(w.out.end(), {0x00, 0x00, 0x00});

  // Measured before the body is appended. With no optional items it is 73, so a body of 100 bytes
  // gives a file size of 173 and a body offset of 73.
  const std::size_t length = w.out.size();
  w.put_le(size_at, static_cast<std::uint32_t>(length + body.size()), 4);
  w.put_le(offset_at, static_cast<std::uint32_t>(length), 2);
  w.put_le(body_sum_at, pfh_sum16(body.data(), body.size()), 2);
  // The checksum item's data is still zero here, as the rule wants.
  w.put_le(header_sum_at, pfh_sum16(w.out.data(), length), 2);

  if (header_length != nullptr) *header_length = length;
  w.out.insert(w.out.end(), body.begin(), body.end());
  return w.out;
}

// wire/pfh_format.cpp: see pfh_format.h.
#include "wire/pfh_format.h"

#include <cstddef>

namespace {

// Collects the items; the fields that depend on the finished header (size,
// offset, checksum) are written as zero first and filled in at the end.
struct item_writer {
  // Borrowed from the caller of pfh_make; items are appended to it directly.
  std::vector<std::uint8_t>* out;

  // Appends one item (data at most 255 bytes) and returns where its data
  // starts.
  std::size_t item(std::uint16_t id, const std::uint8_t* data,
                   std::size_t length) {
    out->push_back(static_cast<std::uint8_t>(id & 0xFF));
    out->push_back(static_cast<std::uint8_t>(id >> 8));
    out->push_back(static_cast<std::uint8_t>(length));
    // An index and not a pointer, because later items may make the vector reallocate.
    const std::size_t at = out->size();
    out->insert(out->end(), data, data + length);
    return at;
  }

  // Low byte first, `width` at most 4 to fit the buffer: 0x0102 with width 2 is stored as 02 01.
  // The returned position lets put_le fill the value in later.
  std::size_t number(std::uint16_t id, std::uint32_t value, int width) {
    std::uint8_t b[4];
    for (int i = 0; i < width; ++i) b[i] = (value >> (8 * i)) & 0xFF;
    return item(id, b, static_cast<std::size_t>(width));
  }

  // `width` may be at most 8, the size of the buffer. Longer text would be cut here, so pfh_make
  // checks the lengths beforehand.
  void padded(std::uint16_t id, const std::string& text, std::size_t width) {
    std::uint8_t b[8];
    for (std::size_t i = 0; i < width; ++i) {
      b[i] = i < text.size() ? static_cast<std::uint8_t>(text[i]) : ' ';
    }
    item(id, b, width);
  }

  void text(std::uint16_t id, const std::string& t) {
    item(id, reinterpret_cast<const std::uint8_t*>(t.data()), t.size());
  }

  // Overwrites bytes already in the header without growing it, so `width` must match the one the
  // item was written with.
  void put_le(std::size_t at, std::uint32_t value, int width) {
    for (int i = 0; i < width; ++i) (*out)[at + i] = (value >> (8 * i)) & 0xFF;
  }
};

}  // namespace

static bool fits(const std::string& text, std::size_t low, std::size_t high) {
  return text.size() >= low && text.size() <= high;
}

int pfh_make(const pfh_make_fields& f, std::uint64_t body_length,
             std::uint16_t body_checksum, std::vector<std::uint8_t>* header) {
  header->clear();
  // Checked before any item is written: the 255 limit keeps each length in its single byte, and
  // the smaller ones match the padded widths below.
  if (!fits(f.file_name, 0, 8) || !fits(f.file_ext, 0, 3) ||
      !fits(f.source, 1, pfh_item_max) || !fits(f.ax25_uploader, 0, 6) ||
      !fits(f.destination, 1, pfh_item_max) ||
      !fits(f.title, 1, pfh_item_max) || !fits(f.keywords, 0, pfh_item_max)) {
    return -1;
  }

  item_writer w{header};
  header->assign({pfh_magic_0, pfh_magic_1});
  w.number(pfh_item_file_number, f.file_number, 4);
  w.padded(pfh_item_file_name, f.file_name, 8);
  w.padded(pfh_item_file_ext, f.file_ext, 3);
  // The positions of size, checksum and offset are kept, since their values are known only once
  // the whole header stands.
  const std::size_t size_at = w.number(pfh_item_file_size, 0, 4);
  w.number(pfh_item_create_time, f.create_time, 4);
  w.number(pfh_item_last_modified_time, f.last_modified_time, 4);
  w.number(pfh_item_seu_flag, f.seu_flag, 1);
  w.number(pfh_item_file_type, f.file_type, 1);
  w.number(pfh_item_body_checksum, body_checksum, 2);
  const std::size_t sum_at = w.number(pfh_item_header_checksum, 0, 2);
  const std::size_t offset_at = w.number(pfh_item_body_offset, 0, 2);
  w.text(pfh_item_source, f.source);
  w.padded(pfh_item_ax25_uploader, f.ax25_uploader, 6);
  w.number(pfh_item_upload_time, f.upload_time, 4);
  w.number(pfh_item_download_count, f.download_count, 1);
  w.text(pfh_item_destination, f.destination);
  w.number(pfh_item_expire_time, f.expire_time, 4);
  w.number(pfh_item_priority, f.priority, 1);
  w.number(pfh_item_compression_type, f.compression_type, 1);
  w.number(pfh_item_bbs_message_type, f.bbs_message_type, 1);
  w.text(pfh_item_title, f.title);
  if (!f.keywords.empty()) w.text(pfh_item_keywords, f.keywords);
  // The terminator, id 0 and length 0, at which pfh_next_item reports the end.
  header->insert(header->end(), {0x00, 0x00, 0x00});

  // At most 22 items of at most 258 bytes: the length fits BODY_OFFSET.
  const std::size_t length = header->size();
  // Subtracting on the right avoids a sum that could wrap for a huge `body_length`. With a
  // 200-byte header the largest body allowed is 4294967095 bytes.
  if (body_length > 0xFFFFFFFFu - length) {
    header->clear();
    return -1;
  }
  // Size and offset must be in place before the header checksum is taken, because it covers their
  // bytes; filled in afterwards, they would make the stored sum wrong.
  w.put_le(size_at, static_cast<std::uint32_t>(length + body_length), 4);
  w.put_le(offset_at, static_cast<std::uint32_t>(length), 2);
  // The checksum item's data is still zero here, as the rule wants.
  w.put_le(sum_at, pfh_make_sum(0, header->data(), length), 2);
  return 0;
}

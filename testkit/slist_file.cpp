// testkit/slist_file.cpp: see slist_file.h.
#include "testkit/slist_file.h"

#include "testkit/temp_dir.h"

std::string slist_record_bytes(const slist_rec& r) {
  std::string b;
  // Shifting takes the low byte first whatever the host's byte order: 0x01020304 is stored as 04
  // 03 02 01.
  for (std::uint32_t v : {r.file_id, r.mark, r.upload_time})
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<char>(v >> (8 * i)));
  return b;
}

void slist_file_write(const std::vector<slist_rec>& records,
                      const std::string& name) {
  std::string bytes;
  for (const slist_rec& r : records) bytes += slist_record_bytes(r);
  write_file(name, bytes);
}

std::vector<slist_rec> slist_file_read(const std::string& name) {
  const std::string b = read_file(name);
  auto le = [&b](std::size_t at) {
    std::uint32_t v = 0;
    // Going through uint8_t prevents sign extension: where char is signed, byte 0x80 would widen
    // to 0xFFFFFF80 and spoil the higher bytes.
    for (std::size_t i = 0; i < 4; ++i)
      v |= static_cast<std::uint32_t>(static_cast<std::uint8_t>(b[at + i]))
           << (8 * i);
    return v;
  };
  std::vector<slist_rec> out;
  // With 30 bytes, records start at 0 and 12 and the last 6 bytes are skipped, so le() stays
  // inside b.
  for (std::size_t at = 0; at + 12 <= b.size(); at += 12)
    out.push_back({le(at), le(at + 4), le(at + 8)});
  return out;
}

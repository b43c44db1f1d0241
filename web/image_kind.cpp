// web/image_kind.cpp: see image_kind.h.
#include "web/image_kind.h"

#include <cstring>

// Recognises a picture by its first bytes and reads its size from the header of that format.
// image_recognise tests the signatures, leaves JPEG to jpeg_size, which steps from segment to
// segment, and reads PNG and GIF at fixed offsets. Each read is preceded by a check against `n`,
// and a size that cannot be read leaves the kind set with 0 x 0.
static int be16(const std::uint8_t* p) { return p[0] << 8 | p[1]; }

// Where long has 32 bits, a value from 0x80000000 up comes out negative; the caller's > 0 test
// rejects it.
static long be32(const std::uint8_t* p) {
  return static_cast<long>(static_cast<std::uint32_t>(p[0]) << 24 |
                           static_cast<std::uint32_t>(p[1]) << 16 |
                           static_cast<std::uint32_t>(p[2]) << 8 | p[3]);
}

// Walks the JPEG's marker segments up to the first frame header.
static void jpeg_size(const std::uint8_t* b, std::size_t n, image_facts* f) {
  std::size_t i = 2;
  while (i + 4 <= n) {
    if (b[i] != 0xFF) return;  // not at a marker: damaged
    const std::uint8_t m = b[i + 1];
    if (m == 0xFF) {  // fill byte
      ++i;
      continue;
    }
    if (m == 0xD8 || m == 0x01 || (m >= 0xD0 && m <= 0xD7)) {
      i += 2;  // markers without a length
      continue;
    }
    if (m == 0xD9 || m == 0xDA) return;  // end, or the data: no frame seen
    // The length counts its own two bytes but not the marker: 16 moves `i` on by 18.
    const int length = be16(b + i + 2);
    if (length < 2) return;
    // C4, C8 and CC lie in the SOF range but are no frame headers.
    const bool frame =
        m >= 0xC0 && m <= 0xCF && m != 0xC4 && m != 0xC8 && m != 0xCC;
    if (frame) {
      // Marker 2, length 2, precision 1, height 2 and width 2 make 9 bytes.
      if (i + 9 > n) return;
      f->height = be16(b + i + 5);
      f->width = be16(b + i + 7);
      return;
    }
    i += 2 + static_cast<std::size_t>(length);
  }
}

image_facts image_recognise(const std::uint8_t* b, std::size_t n) {
  image_facts f;
  static const std::uint8_t png_sig[8] = {0x89, 'P',  'N',  'G',
                                          '\r', '\n', 0x1A, '\n'};
  if (n >= 3 && b[0] == 0xFF && b[1] == 0xD8 && b[2] == 0xFF) {
    f.kind = image_kind::jpeg;
    jpeg_size(b, n, &f);
  } else if (n >= 8 && std::memcmp(b, png_sig, 8) == 0) {
    f.kind = image_kind::png;
    if (n >= 24 && std::memcmp(b + 12, "IHDR", 4) == 0) {
      const long w = be32(b + 16);
      const long h = be32(b + 20);
      if (w > 0 && h > 0 && w < 1L << 24 && h < 1L << 24) {
        f.width = static_cast<int>(w);
        f.height = static_cast<int>(h);
      }
    }
  } else if (n >= 6 && (std::memcmp(b, "GIF87a", 6) == 0 ||
                        std::memcmp(b, "GIF89a", 6) == 0)) {
    f.kind = image_kind::gif;
    if (n >= 10) {
      f.width = b[6] | b[7] << 8;
      f.height = b[8] | b[9] << 8;
    }
  }
  // Both or neither: callers need to test only the width.
  if (f.width <= 0 || f.height <= 0) f.width = f.height = 0;
  return f;
}

const char* image_extension(image_kind k) {
  switch (k) {
    case image_kind::jpeg:
      return ".jpg";
    case image_kind::png:
      return ".png";
    case image_kind::gif:
      return ".gif";
    case image_kind::none:
      break;
  }
  return "";
}

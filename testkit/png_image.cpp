// testkit/png_image.cpp: see png_image.h.
#include "testkit/png_image.h"

#include <algorithm>
#include <array>
#include <cstdint>

namespace {

constexpr char png_signature[] = "\x89PNG\r\n\x1a\n";
// The array above is one byte longer, with its terminating NUL, so the size is spelled out and
// sizeof is not used.
constexpr std::size_t png_signature_size = 8;
// At 10000 x 10000 the raw data are 10000 * 30001 bytes, about 300 MB, which still fits a chunk's
// 32-bit length.
constexpr int png_max_side = 10000;
// LEN is a 16-bit field, so one stored block can hold no more than this.
constexpr std::size_t stored_block_max = 65535;

}  // namespace

// CRC-32 as PNG and zlib use it: reflected, poly 0xEDB88320, init and final
// xor 0xFFFFFFFF.
static std::uint32_t crc32_of(const std::string& bytes) {
  // Built once, on the first call. Entry n is the result of eight shift steps on the byte n, so
  // the loop below needs one lookup per byte.
  static const std::array<std::uint32_t, 256> table = [] {
    std::array<std::uint32_t, 256> t{};
    for (std::uint32_t n = 0; n < 256; ++n) {
      std::uint32_t c = n;
      for (int k = 0; k < 8; ++k)
        c = (c & 1) != 0 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      t[n] = c;
    }
    return t;
  }();
  std::uint32_t c = 0xFFFFFFFFu;
  for (const char ch : bytes)
    c = table[(c ^ static_cast<unsigned char>(ch)) & 0xFF] ^ (c >> 8);
  return c ^ 0xFFFFFFFFu;
}

static std::uint32_t adler32_of(const std::string& bytes) {
  std::uint32_t a = 1;
  std::uint32_t b = 0;
  for (const char ch : bytes) {
    // Reducing at every byte keeps both sums below 65521, so they cannot overflow. The cast
    // matters where char is signed: a byte above 0x7F would otherwise be added as a negative
    // number. For the single byte 97, a and b both end at 98 and the result is 0x00620062.
    a = (a + static_cast<unsigned char>(ch)) % 65521;
    b = (b + a) % 65521;
  }
  return (b << 16) | a;
}

static void put_u32_be(std::string* out, std::uint32_t v) {
  out->push_back(static_cast<char>(v >> 24));
  out->push_back(static_cast<char>(v >> 16));
  out->push_back(static_cast<char>(v >> 8));
  out->push_back(static_cast<char>(v));
}

// Length, type, data, then the CRC of type and data.
static void put_chunk(std::string* out, const char* type,
                      const std::string& data) {
  // The length counts the data alone, while the CRC below also covers the type.
  put_u32_be(out, static_cast<std::uint32_t>(data.size()));
  const std::string typed = type + data;
  *out += typed;
  put_u32_be(out, crc32_of(typed));
}

// A zlib stream (deflate, 32K window, no dictionary) of stored blocks.
static std::string zlib_stored(const std::string& raw) {
  std::string z = "\x78\x01";  // CMF/FLG: (0x78 << 8 | 0x01) % 31 == 0
  std::size_t at = 0;
  // The body runs at least once, so empty input still gets the final block that a deflate stream
  // must have. 70000 bytes become a block of 65535 and a last one of 4465.
  do {
    const std::size_t n = std::min(stored_block_max, raw.size() - at);
    const bool last = at + n == raw.size();
    z.push_back(last ? 1 : 0);                 // BFINAL, BTYPE 00 (stored)
    z.push_back(static_cast<char>(n & 0xFF));  // LEN, little-endian
    z.push_back(static_cast<char>(n >> 8));
    // NLEN is the ones' complement of LEN: for n = 5 the four bytes are 05 00 FA FF.
    z.push_back(static_cast<char>(~n & 0xFF));  // NLEN
    z.push_back(static_cast<char>((~n >> 8) & 0xFF));
    z.append(raw, at, n);
    at += n;
  } while (at < raw.size());
  put_u32_be(&z, adler32_of(raw));
  return z;
}

std::string png_image(int width, int height) {
  if (width < 1 || height < 1 || width > png_max_side || height > png_max_side)
    return "";
  static constexpr unsigned char stripes[4][3] = {
      {0xE0, 0x20, 0x20}, {0xFF, 0xFF, 0xFF}, {0x20, 0x40, 0xE0}, {0, 0, 0}};
  std::string raw;
  raw.reserve(static_cast<std::size_t>(height) * (1 + 3 * width));
  for (int y = 0; y < height; ++y) {
    raw.push_back(0);  // filter type None
    // Columns 0 to 3 take stripe 0 and 4 to 7 stripe 1; column 17 gives 17 / 4 = 4, and 4 % 4 is
    // stripe 0 again.
    for (int x = 0; x < width; ++x)
      for (const unsigned char c : stripes[(x / 4) % 4])
        raw.push_back(static_cast<char>(c));
  }
  std::string ihdr;
  put_u32_be(&ihdr, static_cast<std::uint32_t>(width));
  put_u32_be(&ihdr, static_cast<std::uint32_t>(height));
  // The explicit length 5 is needed because the literal holds NULs; without it the string would
  // end after two bytes.
  ihdr += std::string("\x08\x02\x00\x00\x00", 5);  // 8-bit RGB, no interlace
  std::string png(png_signature, png_signature_size);
  put_chunk(&png, "IHDR", ihdr);
  put_chunk(&png, "IDAT", zlib_stored(raw));
  put_chunk(&png, "IEND", "");
  return png;
}

// The caller must make sure that at + 4 bytes exist. Going through unsigned char stops a byte such
// as 0x89 from spreading its sign over the higher bits.
static std::uint32_t get_u32_be(const std::string& s, std::size_t at) {
  return static_cast<std::uint32_t>(static_cast<unsigned char>(s[at])) << 24 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(s[at + 1]))
             << 16 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(s[at + 2]))
             << 8 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(s[at + 3]));
}

// The size check guarantees 24 bytes, so the reads at offsets 8 to 23 stay in bounds. The outputs
// are written only after the last check.
bool png_size(const std::string& bytes, int* w, int* h) {
  // Signature, IHDR's length (13) and type, then width and height.
  if (bytes.size() < png_signature_size + 16) return false;
  if (bytes.compare(0, png_signature_size, png_signature, png_signature_size) !=
      0)
    return false;
  if (get_u32_be(bytes, 8) != 13 || bytes.compare(12, 4, "IHDR") != 0)
    return false;
  const std::uint32_t width = get_u32_be(bytes, 16);
  const std::uint32_t height = get_u32_be(bytes, 20);
  // PNG allows up to 2^31 - 1 on each side.
  if (width == 0 || height == 0 || width > 0x7FFFFFFFu || height > 0x7FFFFFFFu)
    return false;
  *w = static_cast<int>(width);
  *h = static_cast<int>(height);
  return true;
}

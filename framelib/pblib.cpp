// framelib/pblib.cpp: see pblib.h.
#include "framelib/pblib.h"

#include <array>
#include <cstdlib>
#include <cstring>
#include <new>

#include "platform/fatal.h"

frame_buf* frame_alloc(int capacity) {
  if (capacity < 0 || capacity > 0x7FFF) return nullptr;
  void* block =
      std::malloc(sizeof(frame_buf) + static_cast<std::size_t>(capacity));
  if (block == nullptr) return nullptr;
  frame_buf* f = new (block) frame_buf;
  f->link = nullptr;
  f->capacity = static_cast<std::int16_t>(capacity);
  f->length = 0;
  return f;
}

void frame_free(frame_buf* f) { std::free(f); }

void frame_put(frame_buf* f, const void* src, int count) {
  if (count <= 0) return;
  // What fits is stored first, as a byte-by-byte copy would have stored it
  // before reaching the byte past the capacity.
  const int room = f->capacity - f->length;
  const int n = count < room ? count : room;
  if (n > 0) {
    std::memcpy(f->bytes() + f->length, src, static_cast<std::size_t>(n));
    f->length = static_cast<std::int16_t>(f->length + n);
  }
  if (n < count) fatal_check("pblib", 268);
}

int frame_check_crc(const std::uint8_t* bytes, int length) {
  // The sender appends the CRC high byte first and the CRC has no reflection
  // and no final inversion, so running it over data and CRC leaves 0.
  if (length - 17 < 2) return 0;
  return crc16_block(0, bytes + 17, length - 17) == 0 ? 1 : 0;
}

static void*& link_of(void* r) { return *static_cast<void**>(r); }

void queue_init(frame_queue* q) {
  q->head = nullptr;
  q->tail = nullptr;
}

void queue_append(frame_queue* q, void* r) {
  if (q == nullptr || r == nullptr) fatal_check("pblib", 30);
  link_of(r) = nullptr;
  if (q->head == nullptr) {
    q->head = r;
    q->tail = r;
  } else {
    link_of(q->tail) = r;
    q->tail = r;
  }
}

void queue_push_front(frame_queue* q, void* r) {
  if (q == nullptr || r == nullptr) fatal_check("pblib", 30);
  if (q->head == nullptr) {
    queue_append(q, r);
    return;
  }
  link_of(r) = q->head;
  q->head = r;
}

void* queue_pop(frame_queue* q) {
  if (q == nullptr) fatal_check("pblib", 65);
  void* r = q->head;
  if (r == nullptr) return nullptr;
  q->head = link_of(r);
  if (q->head == nullptr) q->tail = nullptr;
  return r;
}

void queue_remove(frame_queue* q, void* r) {
  frame_queue kept{};
  while (void* x = queue_pop(q)) {
    if (x != r) queue_append(&kept, x);
  }
  *q = kept;
}

int queue_count(const frame_queue* q) {
  int n = 0;
  for (void* r = q->head; r != nullptr; r = queue_next(r)) ++n;
  return n;
}

static bool is_alnum(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
         (c >= '0' && c <= '9');
}

// Decimal number as the configuration reader reads it: blanks and tabs,
// an optional sign, digits up to the first non-digit; no digits give 0.
static long read_decimal(const char* s) {
  while (*s == ' ' || *s == '\t') ++s;
  bool neg = false;
  if (*s == '+' || *s == '-') neg = (*s++ == '-');
  long v = 0;
  while (*s >= '0' && *s <= '9') {
    v = v * 10 + (*s++ - '0');
    if (v > 1000000) break;
  }
  return neg ? -v : v;
}

void callsign_to_addr(const char* text, ax25_addr* addr) {
  for (int i = 0; i < 6; ++i) addr->b[i] = 0x40;
  addr->b[6] = 0x60;
  int i = 0;
  for (const char* p = text; i < 7 && *p != '\0'; ++p) {
    if (is_alnum(*p)) {
      addr->b[i++] = static_cast<std::uint8_t>(*p << 1);
    } else if (*p == '-') {
      addr->b[6] |= static_cast<std::uint8_t>(read_decimal(p + 1) << 1);
      break;
    } else {
      ++i;
    }
  }
}

bool callsign_fits(const char* text) {
  int places = 0;
  for (const char* p = text; *p != '\0'; ++p) {
    if (*p == '-') {
      const char* d = p + 1;
      if (*d == '\0') return true;
      for (const char* q = d; *q != '\0'; ++q)
        if (*q < '0' || *q > '9') return false;
      long ssid = read_decimal(d);
      return ssid >= 0 && ssid <= 15;
    }
    if (++places > 6) return false;
  }
  return true;
}

void addr_to_callsign(const ax25_addr* addr, char* text) {
  int n = 0;
  for (int i = 0; i < 6; ++i) {
    char c = static_cast<char>(addr->b[i] >> 1);
    if (!is_alnum(c)) break;
    text[n++] = c;
  }
  int ssid = (addr->b[6] >> 1) & 0x0F;
  if (ssid != 0) {
    text[n++] = '-';
    if (ssid >= 10) text[n++] = '1';
    text[n++] = static_cast<char>('0' + ssid % 10);
  }
  text[n] = '\0';
}

int addr_compare(const ax25_addr* a, const ax25_addr* b) {
  for (int i = 0; i < 6; ++i)
    if ((a->b[i] & 0xFE) != (b->b[i] & 0xFE)) return -1;
  if ((a->b[6] & 0x1E) != (b->b[6] & 0x1E)) return -1;
  return 0;
}

void addr_copy(ax25_addr* dst, const ax25_addr* src) {
  for (int i = 0; i < 6; ++i) dst->b[i] = src->b[i] & 0xFE;
  dst->b[6] = src->b[6] & 0x1E;
}

// The register after one byte, for every value of the register's high byte
// xored with that byte: the eight bitwise steps done once, at compile time.
// Row k is the same for the byte followed by k zero bytes, so eight bytes
// are taken in one step of eight lookups (slicing-by-8): the register's two
// bytes meet the first two bytes and go through all eight steps, the byte
// at place i through the 7 - i that follow it.
using crc_rows = std::array<std::array<std::uint16_t, 256>, 8>;
static constexpr crc_rows make_crc_table() {
  crc_rows t{};
  for (unsigned i = 0; i < 256; ++i) {
    std::uint16_t crc = static_cast<std::uint16_t>(i << 8);
    for (int bit = 0; bit < 8; ++bit)
      crc = static_cast<std::uint16_t>((crc & 0x8000) != 0 ? (crc << 1) ^ 0x1021
                                                           : crc << 1);
    t[0][i] = crc;
  }
  for (std::size_t k = 1; k < 8; ++k)
    for (unsigned i = 0; i < 256; ++i) {
      const std::uint16_t p = t[k - 1][i];
      t[k][i] = static_cast<std::uint16_t>((p << 8) ^ t[0][p >> 8]);
    }
  return t;
}
static constexpr crc_rows crc_table = make_crc_table();

std::uint16_t crc16_update(std::uint16_t crc, std::uint8_t byte) {
  return static_cast<std::uint16_t>((crc << 8) ^
                                    crc_table[0][(crc >> 8) ^ byte]);
}

std::uint16_t crc16_block(std::uint16_t crc, const std::uint8_t* bytes,
                          int count) {
  int i = 0;
  for (; i + 8 <= count; i += 8) {
    const std::uint8_t* b = bytes + i;
    crc = static_cast<std::uint16_t>(
        crc_table[7][(crc >> 8) ^ b[0]] ^ crc_table[6][(crc & 0xFF) ^ b[1]] ^
        crc_table[5][b[2]] ^ crc_table[4][b[3]] ^ crc_table[3][b[4]] ^
        crc_table[2][b[5]] ^ crc_table[1][b[6]] ^ crc_table[0][b[7]]);
  }
  for (; i < count; ++i)
    crc = static_cast<std::uint16_t>((crc << 8) ^
                                     crc_table[0][(crc >> 8) ^ bytes[i]]);
  return crc;
}

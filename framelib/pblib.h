// framelib/pblib.h: frame buffers, intrusive queues, AX.25 addresses and the
// broadcast CRC-16. Holds no state and knows no other module.
#pragma once

#include <cstdint>

// One frame: these fields, then `capacity` bytes in the same heap block.
// Byte layout of `bytes`: [0] KISS command byte, [1..7] destination address,
// [8..14] source address, [15] control, [16] PID, [17..] information field.
struct frame_buf {
  frame_buf* link;        // next record while queued; meaningless otherwise
  std::int16_t capacity;  // fixed at allocation
  std::int16_t length;    // bytes in use, 0..capacity

  // The `capacity` frame bytes, directly after this header in the block.
  std::uint8_t* bytes() { return reinterpret_cast<std::uint8_t*>(this + 1); }
  const std::uint8_t* bytes() const {
    return reinterpret_cast<const std::uint8_t*>(this + 1);
  }
};

// A new frame with `capacity` set, `length` 0 and `link` unset; nullptr when
// memory is exhausted (the caller checks). Release it with frame_free.
[[nodiscard]] frame_buf* frame_alloc(int capacity);

// Releases a frame from frame_alloc; nullptr is ignored.
void frame_free(frame_buf* f);

// Appends `count` bytes at `length`, one by one. A byte that would go past
// `capacity` stops the program with "Assertion failed: 0, file pblib, line
// 268".
void frame_put(frame_buf* f, const void* src, int count);

// 1 when the information field (bytes[17..length-1], its last two bytes the
// CRC, high byte first) checks to 0 under CRC-16/XMODEM, else 0. A field of
// fewer than two bytes fails. Reads nothing at or past `length`.
[[nodiscard]] int frame_check_crc(const std::uint8_t* bytes, int length);

// A FIFO of records whose first field is their link pointer. It owns nothing.
struct frame_queue {
  void* head = nullptr;
  void* tail = nullptr;
};

void queue_init(frame_queue* q);

// Appends `r` (its link set to nullptr). A null `q` or `r` stops the program
// with "Assertion failed: 0, file pblib, line 30".
void queue_append(frame_queue* q, void* r);

// Puts `r` at the head (on an empty queue: as queue_append).
void queue_push_front(frame_queue* q, void* r);

// Takes off and returns the head, or nullptr when empty. The caller then owns
// the record. A null `q` stops the program with "... file pblib, line 65".
[[nodiscard]] void* queue_pop(frame_queue* q);

// Takes `r` out of `q`, keeping the order of the others; `r` is not freed.
// A queue without `r` is left as it was.
void queue_remove(frame_queue* q, void* r);

// The number of records, counted from `head`.
[[nodiscard]] int queue_count(const frame_queue* q);

// The link of a queued record (its first field), for walking a queue.
inline void* queue_next(const void* r) { return *static_cast<void* const*>(r); }

// 7-byte AX.25 address field: six shifted callsign characters (blank 0x40
// padding), then the SSID octet (C bit, reserved bits 0x60, SSID << 1, E bit).
struct ax25_addr {
  std::uint8_t b[7];
};

// Builds an address from text such as N0CALL-7: bytes 0..5 0x40, byte 6 0x60,
// letters and digits stored shifted, another character leaves a blank place,
// "-" ORs (number << 1) into byte 6 and ends the text. Letters are not
// case-converted.
void callsign_to_addr(const char* text, ax25_addr* addr);

// True when `text` is a callsign this program can turn into an address
// without spilling: at most six letters or digits before an optional "-n"
// with n from 0 to 15.
[[nodiscard]] bool callsign_fits(const char* text);

// Writes the callsign text ("N0CALL", "N0CALL-3"): at most 9 characters and
// the terminator, so `text` must hold 10 bytes.
void addr_to_callsign(const ax25_addr* addr, char* text);

// 0 when the six callsign bytes agree under mask 0xFE and the SSID octets
// under mask 0x1E; -1 otherwise.
[[nodiscard]] int addr_compare(const ax25_addr* a, const ax25_addr* b);

// Copies callsign bytes under 0xFE and the SSID octet under 0x1E (C, reserved
// and E bits all 0; the caller sets them).
void addr_copy(ax25_addr* dst, const ax25_addr* src);

// One CRC-16/XMODEM step: poly 0x1021, init 0, MSB first, not reflected, no
// final xor. "123456789" checks to 0x31C3.
// Table-driven: the same register as the eight bitwise steps.
[[nodiscard]] std::uint16_t crc16_update(std::uint16_t crc, std::uint8_t byte);

// crc16_update over `count` bytes in order (none when count <= 0).
[[nodiscard]] std::uint16_t crc16_block(std::uint16_t crc,
                                        const std::uint8_t* bytes, int count);

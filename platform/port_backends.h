// platform/port_backends.h: the port backends behind port_make, and the
// descriptor plumbing the serial and TCP backends share. Used by port.cpp
// and the backend files only; the rest of the program sees port.h.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/port.h"

// A serial device (termios raw 8N1, no flow control, `baud` bit/s). nullptr
// when memory is exhausted.
[[nodiscard]] port_backend* port_make_serial(const char* path, long baud);

// A KISS TCP connection; `address` is the whole "tcp:HOST:PORT" text.
[[nodiscard]] port_backend* port_make_tcp(const char* address);

// Splits "tcp:HOST:PORT" (HOST may be "[v6 address]"; the port is after the
// last colon) into its host and its port number, 1 to 65535. false when the
// text is not of that form or a part does not fit.
[[nodiscard]] bool tcp_address_split(const char* address, char* host,
                                     std::size_t host_size, char* service,
                                     std::size_t service_size);

// True when the serial backend can set `baud`.
[[nodiscard]] bool serial_speed_supported(long baud);

// No TNC: opens as present, never a byte to read, takes every byte.
[[nodiscard]] port_backend* port_make_none();

// A byte pipe over a non-blocking descriptor: reads in blocks into a buffer,
// keeps bytes the kernel did not take yet and sends them first. When the
// descriptor reports end of file or an error after a good open, the loss is
// printed once ("Error: TNC connection lost[...]"), the descriptor closed,
// and the backend tries to get it back every two seconds from its rx/tx
// calls ("TNC connection restored[...]"). While it is lost nothing is read,
// tx_ready says no, and bytes put are dropped.
class stream_port : public port_backend {
 public:
  ~stream_port() override;
  bool rx_ready() override;
  std::uint8_t get() override;
  std::size_t read_some(std::uint8_t* buf, std::size_t n) override;
  long wait_hint_ms() override;
  bool tx_ready() override;
  void put(std::uint8_t byte) override;
  void put_block(const std::uint8_t* data, std::size_t n) override;
  int fd() override { return fd_; }
  const char* describe() override { return what_; }
  unsigned long connection() override { return connections_; }
  bool tx_blocked() override;
  bool up() override { return fd_ >= 0 && !lost_; }

 protected:
  // The device text for messages ("/dev/ttyUSB0", "tcp:host:8001").
  virtual const char* device() const = 0;
  // One non-blocking attempt to get the descriptor back after a loss: 1 up
  // again (fd_ set), 0 still trying (call again later), -1 failed this time.
  virtual int reconnect_step() = 0;
  // Clear to send, where the device reports it.
  virtual bool lines_allow_tx() { return true; }
  // Writes what the kernel takes now: a count, or -1 with errno set.
  virtual long write_some(const std::uint8_t* data, std::size_t n);

  // Fills `what_` with "<device>: <text of err>".
  void set_error(int err);
  void set_error_text(const char* text);
  // Puts a descriptor (from open) in place of a closed one and forgets the
  // buffered bytes of the old one.
  void attach(int fd);
  void close_fd();

  int fd_ = -1;
  char what_[256] = "";
  // What a read of 0 bytes (end of file) means on this kind of device.
  const char* end_text_ = "closed by the other end";

 private:
  bool usable();  // up, or brought back now
  void mark_lost(int err);
  bool flush_pending();  // true when nothing is left waiting

  static constexpr std::size_t in_size = 4096;
  static constexpr std::size_t out_size = 16384;
  std::uint8_t in_[in_size];
  std::size_t in_pos_ = 0;
  std::size_t in_len_ = 0;
  std::uint8_t out_[out_size];  // bytes put that the kernel has not taken
  std::size_t out_pos_ = 0;
  std::size_t out_len_ = 0;
  bool was_up_ = false;  // the open succeeded once, so a loss is a loss
  bool lost_ = false;
  std::int64_t next_try_ms_ = 0;
  unsigned long connections_ = 0;  // descriptors attached so far
};

// platform/port.h: the byte pipe to the TNC behind serial_open .. serial_puts.
// One backend at a time is in use, chosen by the settings (port_make) or
// installed by a test (port_use).
#pragma once

#include <cstddef>
#include <cstdint>

struct port_backend {
  virtual ~port_backend() = default;
  virtual int open(int port) = 0;  // 1 ready, 2 present but DSR down, 3 absent
  virtual bool rx_ready() = 0;     // a byte is waiting; never blocks
  virtual std::uint8_t get() = 0;  // only after rx_ready() said yes
  virtual bool tx_ready() = 0;     // a byte may go now (CTS included)
  virtual void put(std::uint8_t byte) = 0;
  // Takes `n` bytes as `n` calls of put would, in one piece: a backend with
  // a descriptor writes them with one call. The default calls put.
  virtual void put_block(const std::uint8_t* data, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) put(data[i]);
  }
  virtual int fd() { return -1; }  // for the idle wait; -1 none
  // Takes up to `n` waiting bytes into `buf`, never blocking: the count,
  // 0 when none waits. The default asks rx_ready and get byte by byte.
  virtual std::size_t read_some(std::uint8_t* buf, std::size_t n) {
    std::size_t count = 0;
    while (count < n && rx_ready()) buf[count++] = get();
    return count;
  }
  // Milliseconds until the backend wants to be called again by itself (a
  // reconnect attempt is due), or -1 when it has no such time.
  virtual long wait_hint_ms() { return -1; }
  // The device and the system's error text of the last failure, for the
  // line printed after the fixed error messages; "" when there is none.
  virtual const char* describe() { return ""; }
  // Counts the connections made, the first open included (0 for a backend
  // that never reconnects). A new value means the byte stream started
  // afresh: whatever was cut by the loss is gone on both sides.
  virtual unsigned long connection() { return 0; }
  // False while a connection that was made is lost and not yet back (or
  // was never made); a backend without connections is always up.
  virtual bool up() { return true; }
  // True while bytes put earlier still wait for the kernel to take them:
  // tx_ready says no until fd() becomes writable.
  virtual bool tx_blocked() { return false; }
};

// Installs `b` (it stays the caller's and must outlive its use) and returns
// the previous backend.
port_backend* port_use(port_backend* b);

// The installed backend, or nullptr.
[[nodiscard]] port_backend* port_current();

// Where the backends record a lost and a restored TNC connection besides
// the console (the activity log): called with the record's text, no
// newline. nullptr: nowhere. Returns the previous one.
using port_report = void (*)(const char* text);
port_report port_report_use(port_report r);

// True when `device` is a DEVICE value port_make can use: "tcp:HOST:PORT"
// needs a host and a port number from 1 to 65535 (anything else would reach
// some other port); "none", "" and device paths are looked at only when
// opened.
[[nodiscard]] bool port_device_valid(const char* device);

// True when a serial device can be set to `baud` bit/s (the standard rates
// from 300 to 1000000).
[[nodiscard]] bool port_baud_supported(long baud);

// Makes the backend the settings name: `device` "" means /dev/ttyS<port>,
// "tcp:HOST:PORT" a KISS TCP connection, "none" no TNC at all, anything else
// a serial device path; `baud` its speed. The program owns the result.
[[nodiscard]] port_backend* port_make(const char* device, int port, long baud);

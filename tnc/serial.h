// tnc/serial.h: the serial driver seam the KISS link uses. Each call goes to
// the installed port backend (platform/port.h). Only serial_open takes a
// port number (it makes the program's backend when none is installed); the
// other calls act on the one installed backend.
#pragma once

#include <cstddef>
#include <cstdint>

// 3 no such port/device; 1 present with DSR up; 2 present, DSR down.
[[nodiscard]] int serial_open(int port);
[[nodiscard]] bool serial_rx_ready();
[[nodiscard]] std::uint8_t serial_getc();
[[nodiscard]] bool serial_tx_ready();
void serial_putc(std::uint8_t byte);
// Takes up to `n` waiting bytes into `buf` without blocking; the count, 0
// when none waits (or no port).
[[nodiscard]] std::size_t serial_read(std::uint8_t* buf, std::size_t n);
// Hands `n` bytes to the port in one piece (one write where the port has a
// descriptor), as serial_putc would hand each of them.
void serial_write(const std::uint8_t* data, std::size_t n);
void serial_puts(const char* text);
// The backend's connection count (port_backend::connection): a new value
// means the TNC's byte stream started afresh.
[[nodiscard]] unsigned long serial_connection();
// False while the backend's connection is lost (port_backend::up); true
// when there is no backend.
[[nodiscard]] bool serial_port_up();
// True while the kernel holds back bytes already put (wait for writable).
[[nodiscard]] bool serial_tx_blocked();

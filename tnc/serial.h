// tnc/serial.h: the serial driver seam the KISS link uses. Each call goes to
// the installed port backend (platform/port.h).
#pragma once

#include <cstddef>
#include <cstdint>

// 3 no such port/device; 1 present with DSR up; 2 present, DSR down.
[[nodiscard]] int serial_open(int port);
[[nodiscard]] bool serial_rx_ready(int port);
[[nodiscard]] std::uint8_t serial_getc(int port);
[[nodiscard]] bool serial_tx_ready(int port);
void serial_putc(int port, std::uint8_t byte);
// Takes up to `n` waiting bytes into `buf` without blocking; the count, 0
// when none waits (or no port).
[[nodiscard]] std::size_t serial_read(int port, std::uint8_t* buf,
                                      std::size_t n);
// Hands `n` bytes to the port in one piece (one write where the port has a
// descriptor), as serial_putc would hand each of them.
void serial_write(int port, const std::uint8_t* data, std::size_t n);
void serial_puts(int port, const char* text);
// The backend's connection count (port_backend::connection): a new value
// means the TNC's byte stream started afresh.
[[nodiscard]] unsigned long serial_connection(int port);
// False while the backend's connection is lost (port_backend::up); true
// when there is no backend.
[[nodiscard]] bool serial_port_up(int port);
// True while the kernel holds back bytes already put (wait for writable).
[[nodiscard]] bool serial_tx_blocked(int port);

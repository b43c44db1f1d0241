// tnc/serial.cpp: the serial driver seam over the installed port backend.
#include "tnc/serial.h"

#include <cstring>

#include "platform/port.h"
#include "settings/settings.h"

// Forwards each call to whichever backend port_current() returns at that moment, keeping no state
// of its own. A backend installed beforehand is therefore used as it is, and settings.device and
// settings.baud matter only when serial_open has to make one. With no backend, reads give 0 and
// writes are dropped.
int serial_open(int port) {
  port_backend* b = port_current();
  if (b == nullptr) {
    // The program's own backend, chosen by the settings; it lives for the
    // whole run.
    b = port_make(settings.device, port, settings.baud);
    // Nothing is installed on this path, so a later serial_open tries to make the backend again.
    if (b == nullptr) return 3;
    port_use(b);
  }
  return b->open(port);
}

bool serial_rx_ready() {
  port_backend* b = port_current();
  return b != nullptr && b->rx_ready();
}

// A returned 0 may also be a real data byte; serial_rx_ready tells the two apart.
std::uint8_t serial_getc() {
  port_backend* b = port_current();
  return b != nullptr ? b->get() : 0;
}

std::size_t serial_read(std::uint8_t* buf, std::size_t n) {
  port_backend* b = port_current();
  return b != nullptr ? b->read_some(buf, n) : 0;
}

bool serial_tx_ready() {
  port_backend* b = port_current();
  return b != nullptr && b->tx_ready();
}

void serial_putc(std::uint8_t byte) {
  port_backend* b = port_current();
  if (b != nullptr) b->put(byte);
}

void serial_write(const std::uint8_t* data, std::size_t n) {
  port_backend* b = port_current();
  if (b != nullptr) b->put_block(data, n);
}

void serial_puts(const char* text) {
  serial_write(reinterpret_cast<const std::uint8_t*>(text), std::strlen(text));
}

unsigned long serial_connection() {
  port_backend* b = port_current();
  return b != nullptr ? b->connection() : 0;
}

bool serial_tx_blocked() {
  port_backend* b = port_current();
  return b != nullptr && b->tx_blocked();
}

bool serial_port_up() {
  port_backend* b = port_current();
  return b == nullptr || b->up();
}

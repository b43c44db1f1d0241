// testkit/fake_port.h: a TNC on a string, installed with port_use.
// It delivers `to_program` byte by byte, appends every byte written to
// `from_program`, and answers `open_result` and `clear_to_send` for the
// modem lines; `connections` plays a reconnect.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/port.h"

struct fake_port final : port_backend {
  int open(int port) override {
    ++open_calls;
    opened_port = port;
    return open_result;
  }
  bool rx_ready() override { return read_pos < to_program.size(); }
  std::uint8_t get() override {
    return static_cast<std::uint8_t>(to_program.at(read_pos++));
  }
  // No while clear_to_send is off or tx_room is used up.
  bool tx_ready() override { return clear_to_send && tx_room != 0; }
  void put(std::uint8_t byte) override {
    from_program.push_back(static_cast<char>(byte));
    if (tx_room > 0) --tx_room;
  }
  void put_block(const std::uint8_t* data, std::size_t n) override {
    writes.emplace_back(reinterpret_cast<const char*>(data), n);
    for (std::size_t i = 0; i < n; ++i) put(data[i]);
  }
  bool tx_blocked() override { return blocked; }
  const char* describe() override { return detail.c_str(); }
  unsigned long connection() override { return connections; }

  // What the program has not read yet.
  std::string unread() const { return to_program.substr(read_pos); }

  std::string to_program;    // bytes the TNC sends
  std::size_t read_pos = 0;  // next byte of to_program to deliver
  std::string from_program;  // every byte the program wrote
  int open_result = 1;       // 1 DSR up, 2 DSR down, 3 absent
  bool clear_to_send = true;
  long tx_room = -1;   // bytes that may go before tx_ready says no; -1 any
  std::string detail;  // what describe() answers
  int open_calls = 0;
  int opened_port = -1;  // the index the last open() was given
  // What connection() answers; raise it to play a lost and restored link.
  unsigned long connections = 0;
  // What tx_blocked() answers: bytes written that the "kernel" still holds.
  bool blocked = false;
  std::vector<std::string> writes;  // each put_block call, in order
};

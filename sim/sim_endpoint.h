// sim/sim_endpoint.h: the simulated TNC's serial side, as a pty or a TCP
// listener on the loopback interface, plus the process's clock, wait and
// signals. Every descriptor is non-blocking.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

struct sim_endpoint {
  bool tcp = false;
  int fd = -1;         // the byte stream: pty master or the TCP client
  int slave_fd = -1;   // pty: the slave, held open so the master never hangs up
  int listen_fd = -1;  // tcp: the listener
  int tcp_port = 0;    // tcp: the port bound
  std::string slave_path;  // pty: /dev/pts/N
  std::string link_path;   // pty: the symlink made, "" when none
};

// Makes a pty whose slave is raw (no echo, no line editing, 8 bits), so that
// bytes pass unchanged before the ground station opens it. With `link_path`
// not empty, a symlink to the slave is made there (an existing symlink is
// replaced; any other file there is an error). False with `error` set.
bool endpoint_open_pty(sim_endpoint* e, const std::string& link_path,
                       std::string* error);

// Listens on 127.0.0.1:`port` (0: a free port, see tcp_port). One client at
// a time; a newer connection replaces the older one.
bool endpoint_open_tcp(sim_endpoint* e, int port, std::string* error);

// True while bytes can flow: always for a pty, with a client for TCP.
[[nodiscard]] bool endpoint_connected(const sim_endpoint& e);

// TCP: takes a waiting connection; true when a new client was accepted
// (replacing the old one).
bool endpoint_accept(sim_endpoint* e);

// Reads what is waiting: > 0 bytes read, 0 nothing now, -1 the client went
// away (TCP; the endpoint is then unconnected).
long endpoint_read(sim_endpoint* e, std::uint8_t* buf, std::size_t size);

// Writes what can go now: the bytes taken (0 when the stream is full), -1
// when the client went away.
long endpoint_write(sim_endpoint* e, const std::uint8_t* bytes,
                    std::size_t count);

// Waits until the stream has bytes, can take bytes (when `want_write`), a
// connection arrives, a signal comes, or `timeout_ms` passes.
void endpoint_wait(const sim_endpoint& e, bool want_write, int timeout_ms);

// Closes everything and removes the symlink.
void endpoint_close(sim_endpoint* e);

// Milliseconds on a monotonic clock.
[[nodiscard]] std::int64_t sim_clock_ms();

// Calendar seconds since 1970.
[[nodiscard]] std::int64_t sim_wall_seconds();

// SIGINT, SIGTERM and SIGHUP end the simulator at its next pass; SIGPIPE is
// ignored.
void sim_signals_install();
[[nodiscard]] bool sim_quit_requested();

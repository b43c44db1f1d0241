// tests/support/fake_tnc.h: a TNC for program-level tests, behind a pty pair
// or a loopback TCP listener, run by a thread of the test.
//
// In text mode it echoes every byte it receives, as a TNC in command mode
// does; the command lines "KISS ON\r" and then "RESTART\r" put it into KISS
// mode, where it echoes nothing, and the bytes FF C0 FF take it back to text
// mode. It records every byte the program writes, in order, and sends the
// bytes a test gives it (scripted KISS frames, text).
//
//   auto tnc = fake_tnc::on_pty();
//   write_file("plr.cfg", "DEVICE " + tnc->device() + "\n");
//   program_run run({});
//   ASSERT_TRUE(tnc->wait_received("RESTART\r"));
//   tnc->send(kiss_frame(ui_frame));
#pragma once

#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

class fake_tnc {
 public:
  enum class mode { text, kiss };

  // A pty pair; the program opens device(), the slave's path. nullptr (with
  // the reason on stderr) when no pty can be had.
  static std::unique_ptr<fake_tnc> on_pty(mode start = mode::text);
  // A listener on 127.0.0.1 at a free port; device() is
  // "tcp:127.0.0.1:<port>". It takes one connection at a time; a new one
  // replaces the old. Soft TNCs are in KISS mode from the start.
  static std::unique_ptr<fake_tnc> on_tcp(mode start = mode::kiss);

  ~fake_tnc();
  fake_tnc(const fake_tnc&) = delete;
  fake_tnc& operator=(const fake_tnc&) = delete;

  // The DEVICE value that reaches this TNC.
  const std::string& device() const { return device_; }
  int tcp_port() const { return tcp_port_; }

  // Every byte the program wrote so far.
  std::string received() const;
  // Waits until `bytes` occurs in what was received (at or after byte
  // `from`); false on timeout.
  bool wait_received(const std::string& bytes, int timeout_ms = 30000,
                     std::size_t from = 0);
  // Waits until at least `n` bytes were received.
  bool wait_received_size(std::size_t n, int timeout_ms = 30000);

  // Queues bytes for the program; they go out as soon as it can take them
  // (for TCP: once a client is connected).
  void send(const std::string& bytes);
  // Waits until everything queued by send() has been written.
  bool wait_sent(int timeout_ms = 30000);

  mode current_mode() const;

  // TCP: the number of connections accepted so far; waits until there are
  // at least `n`.
  int connections() const;
  bool wait_connections(int n, int timeout_ms = 30000);
  // TCP: closes the current connection (queued bytes stay queued) and stops
  // accepting new ones until accept_again().
  void drop_connection();
  void accept_again();

 private:
  fake_tnc() = default;
  bool start_thread();
  void run();
  void take(const char* data, std::size_t n);  // with mutex_ held
  void close_client();                         // with mutex_ held

  std::string device_;
  int tcp_port_ = -1;
  int master_fd_ = -1;  // pty master
  int slave_fd_ = -1;   // kept open so the master never reads end of file
  int listen_fd_ = -1;
  int client_fd_ = -1;
  int wake_fd_[2] = {-1, -1};

  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::string received_;
  std::string to_send_;
  std::string line_;  // the current text-mode command line
  mode mode_ = mode::text;
  bool kiss_on_ = false;  // "KISS ON" seen, waiting for "RESTART"
  int connections_ = 0;
  bool accepting_ = true;
  bool stopping_ = false;
  std::thread thread_;
};

// The KISS encoding of `frame` (its command byte first): FEND, the bytes with
// FEND and FESC escaped, FEND.
std::string kiss_frame(const std::string& frame);

// A UI frame as the KISS link carries it, before KISS encoding: KISS command
// byte `command`, destination (C bit set), source (last address), control
// 0x03, PID, information field.
std::string ui_frame(const char* dest, const char* src, int pid,
                     const std::string& info, int command = 0x00);

// A loopback TCP port nobody listens on (bound once and closed again), for
// a connection that must be refused.
int free_port();

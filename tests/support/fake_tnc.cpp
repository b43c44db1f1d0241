// tests/support/fake_tnc.cpp: see fake_tnc.h.
#include "tests/support/fake_tnc.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>

#include "framelib/pblib.h"

// A worker thread does the terminal or socket I/O here: run() polls the wake pipe, the one data
// descriptor and the listener, hands incoming bytes to take(), and writes out to_send_. The
// factories set up descriptors and the starting mode before start_thread(), so those writes need
// no lock. After that, tests and worker share the byte buffers, mode and connection state under
// mutex_. The worker signals changed_ on progress, which the wait functions sleep on, while send()
// and accept_again() write to the wake pipe to cut a poll short.
static void set_nonblocking(int fd) {
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
  ::fcntl(fd, F_SETFD, FD_CLOEXEC);
}

// Storing -1 makes a second close harmless and marks the descriptor as absent, which is what run()
// tests for.
static void close_fd(int* fd) {
  if (*fd >= 0) ::close(*fd);
  *fd = -1;
}

// Escaping keeps a data byte from being read as a frame end: 41 C0 DB becomes C0 41 DB DC DB DD
// C0.
std::string kiss_frame(const std::string& frame) {
  std::string out = "\xC0";
  for (char c : frame) {
    if (c == '\xC0')
      out += "\xDB\xDC";
    else if (c == '\xDB')
      out += "\xDB\xDD";
    else
      out += c;
  }
  out += '\xC0';
  return out;
}

std::unique_ptr<fake_tnc> fake_tnc::on_pty(mode start) {
  std::unique_ptr<fake_tnc> t(new fake_tnc());
  t->mode_ = start;
  t->master_fd_ = ::posix_openpt(O_RDWR | O_NOCTTY);
  char name[128] = "";
  if (t->master_fd_ < 0 || ::grantpt(t->master_fd_) != 0 ||
      ::unlockpt(t->master_fd_) != 0 ||
      ::ptsname_r(t->master_fd_, name, sizeof name) != 0) {
    std::fprintf(stderr, "fake_tnc: no pty: %s\n", std::strerror(errno));
    return nullptr;
  }
  set_nonblocking(t->master_fd_);
  t->slave_fd_ = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (t->slave_fd_ < 0) {
    std::fprintf(stderr, "fake_tnc: pty slave: %s\n", std::strerror(errno));
    return nullptr;
  }
  // Raw from the start, so that nothing sent before the program opens the
  // device is echoed or translated by the line discipline.
  termios tio{};
  ::tcgetattr(t->slave_fd_, &tio);
  ::cfmakeraw(&tio);
  ::tcsetattr(t->slave_fd_, TCSANOW, &tio);
  t->device_ = name;
  if (!t->start_thread()) return nullptr;
  return t;
}

std::unique_ptr<fake_tnc> fake_tnc::on_tcp(mode start) {
  std::unique_ptr<fake_tnc> t(new fake_tnc());
  t->mode_ = start;
  t->listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (t->listen_fd_ < 0) {
    std::fprintf(stderr, "fake_tnc: socket: %s\n", std::strerror(errno));
    return nullptr;
  }
  const int one = 1;
  ::setsockopt(t->listen_fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the kernel choose; getsockname() then overwrites the address with the chosen port,
  // which is read back below.
  a.sin_port = 0;
  socklen_t len = sizeof a;
  if (::bind(t->listen_fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
      ::listen(t->listen_fd_, 4) != 0 ||
      ::getsockname(t->listen_fd_, reinterpret_cast<sockaddr*>(&a), &len) !=
          0) {
    std::fprintf(stderr, "fake_tnc: listen: %s\n", std::strerror(errno));
    return nullptr;
  }
  set_nonblocking(t->listen_fd_);
  t->tcp_port_ = ntohs(a.sin_port);
  t->device_ = "tcp:127.0.0.1:" + std::to_string(t->tcp_port_);
  if (!t->start_thread()) return nullptr;
  return t;
}

bool fake_tnc::start_thread() {
  if (::pipe(wake_fd_) != 0) return false;
  // run() drains the read end until a read fails, so a blocking pipe would hang it there. The
  // nonblocking write end keeps a caller from stalling when the pipe is full.
  set_nonblocking(wake_fd_[0]);
  set_nonblocking(wake_fd_[1]);
  thread_ = std::thread([this] { run(); });
  return true;
}

// The thread must be joined before the descriptors are closed, since run() still uses them. A
// factory that fails before start_thread() also ends up here, with no pipe and no thread, hence
// the two checks.
fake_tnc::~fake_tnc() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  if (wake_fd_[1] >= 0) {
    const char c = 0;
    [[maybe_unused]] ssize_t n = ::write(wake_fd_[1], &c, 1);
  }
  if (thread_.joinable()) thread_.join();
  close_fd(&client_fd_);
  close_fd(&listen_fd_);
  close_fd(&master_fd_);
  close_fd(&slave_fd_);
  close_fd(&wake_fd_[0]);
  close_fd(&wake_fd_[1]);
}

void fake_tnc::take(const char* data, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) {
    const char c = data[i];
    received_ += c;
    if (mode_ == mode::kiss) {
      // The match runs on the whole record, not on this buffer, so FF C0 at the end of one read
      // and FF at the start of the next still leave KISS mode.
      if (received_.size() >= 3 &&
          received_.compare(received_.size() - 3, 3, "\xFF\xC0\xFF") == 0) {
        mode_ = mode::text;
        kiss_on_ = false;
        line_.clear();
      }
      continue;
    }
    // Command mode: echo, and act on whole lines.
    to_send_ += c;
    // A line feed is echoed but kept out of the line, so a program sending "\r\n" still matches
    // the next command.
    if (c != '\r') {
      if (c != '\n') line_ += c;
      continue;
    }
    // Commands must match exactly, in upper case. RESTART switches modes only after KISS ON, and
    // bytes after its carriage return, even in the same buffer, are no longer echoed.
    if (line_ == "KISS ON")
      kiss_on_ = true;
    else if (line_ == "RESTART" && kiss_on_)
      mode_ = mode::kiss;
    line_.clear();
  }
}

void fake_tnc::close_client() { close_fd(&client_fd_); }

void fake_tnc::run() {
  for (;;) {
    pollfd fds[3];
    nfds_t n = 0;
    int io_fd = -1;
    bool want_accept = false;
    {
      // The poll set is built under the lock, which is released before poll() so that tests can
      // queue or read data meanwhile.
      std::lock_guard<std::mutex> lock(mutex_);
      if (stopping_) return;
      io_fd = master_fd_ >= 0 ? master_fd_ : client_fd_;
      want_accept = listen_fd_ >= 0 && accepting_;
      fds[n++] = {wake_fd_[0], POLLIN, 0};
      if (io_fd >= 0) {
        short ev = POLLIN;
        // Write readiness is asked for only with data queued; an idle writable descriptor would
        // otherwise make poll() return at once, over and over.
        if (!to_send_.empty()) ev |= POLLOUT;
        fds[n++] = {io_fd, ev, 0};
      }
      if (want_accept) fds[n++] = {listen_fd_, POLLIN, 0};
    }
    // A short timeout: drop_connection and accept_again change the set.
    ::poll(fds, n, 50);
    char buf[4096];
    while (::read(wake_fd_[0], buf, sizeof buf) > 0) {
    }
    std::lock_guard<std::mutex> lock(mutex_);
    if (stopping_) return;
    // accepting_ is checked again because drop_connection() may have run during the poll.
    if (want_accept && accepting_) {
      const int c =
          ::accept4(listen_fd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
      if (c >= 0) {
        close_client();
        client_fd_ = c;
        ++connections_;
        changed_.notify_all();
      }
    }
    // Chosen afresh, as the accept above or a drop during the poll may have changed the client.
    io_fd = master_fd_ >= 0 ? master_fd_ : client_fd_;
    if (io_fd < 0) continue;
    for (;;) {
      const ssize_t r = ::read(io_fd, buf, sizeof buf);
      if (r > 0) {
        take(buf, static_cast<std::size_t>(r));
        changed_.notify_all();
        continue;
      }
      // End of file counts only for a TCP client; with a pty, client_fd_ stays -1 and never equals
      // io_fd.
      if (r == 0 && io_fd == client_fd_) {
        close_client();  // the program went away
        changed_.notify_all();
      }
      break;
    }
    // After a disconnect this is -1, so queued bytes wait for the next client.
    io_fd = master_fd_ >= 0 ? master_fd_ : client_fd_;
    while (io_fd >= 0 && !to_send_.empty()) {
      // MSG_NOSIGNAL turns a write to a closed peer into an error instead of a SIGPIPE that would
      // end the test process. A short write removes only the bytes taken.
      const ssize_t w =
          io_fd == client_fd_
              ? ::send(io_fd, to_send_.data(), to_send_.size(), MSG_NOSIGNAL)
              : ::write(io_fd, to_send_.data(), to_send_.size());
      if (w <= 0) break;
      to_send_.erase(0, static_cast<std::size_t>(w));
      changed_.notify_all();
    }
  }
}

std::string fake_tnc::received() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return received_;
}

bool fake_tnc::wait_received(const std::string& bytes, int timeout_ms,
                             std::size_t from) {
  std::unique_lock<std::mutex> lock(mutex_);
  return changed_.wait_for(lock, std::chrono::milliseconds(timeout_ms), [&] {
    return received_.size() >= from &&
           received_.find(bytes, from) != std::string::npos;
  });
}

bool fake_tnc::wait_received_size(std::size_t n, int timeout_ms) {
  std::unique_lock<std::mutex> lock(mutex_);
  return changed_.wait_for(lock, std::chrono::milliseconds(timeout_ms),
                           [&] { return received_.size() >= n; });
}

void fake_tnc::send(const std::string& bytes) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    to_send_ += bytes;
  }
  const char c = 0;
  [[maybe_unused]] ssize_t n = ::write(wake_fd_[1], &c, 1);
}

bool fake_tnc::wait_sent(int timeout_ms) {
  std::unique_lock<std::mutex> lock(mutex_);
  // Text-mode echoes share this queue, so they must drain too. Empty means handed to the kernel,
  // not yet read by the program.
  return changed_.wait_for(lock, std::chrono::milliseconds(timeout_ms),
                           [&] { return to_send_.empty(); });
}

fake_tnc::mode fake_tnc::current_mode() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return mode_;
}

int fake_tnc::connections() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return connections_;
}

bool fake_tnc::wait_connections(int n, int timeout_ms) {
  std::unique_lock<std::mutex> lock(mutex_);
  return changed_.wait_for(lock, std::chrono::milliseconds(timeout_ms),
                           [&] { return connections_ >= n; });
}

void fake_tnc::drop_connection() {
  std::lock_guard<std::mutex> lock(mutex_);
  // Cleared under the same lock as the close, so the worker cannot accept a new client in between.
  accepting_ = false;
  close_client();
}

void fake_tnc::accept_again() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    accepting_ = true;
  }
  const char c = 0;
  [[maybe_unused]] ssize_t n = ::write(wake_fd_[1], &c, 1);
}

std::string ui_frame(const char* dest, const char* src, int pid,
                     const std::string& info, int command) {
  ax25_addr d{};
  ax25_addr s{};
  callsign_to_addr(dest, &d);
  callsign_to_addr(src, &s);
  d.b[6] |= 0x80;
  s.b[6] |= 0x01;
  // Resulting offsets: command 0, destination 1 to 7, source 8 to 14, control 15, PID 16,
  // information from 17.
  std::string f(1, static_cast<char>(command));
  f.append(reinterpret_cast<const char*>(d.b), 7);
  f.append(reinterpret_cast<const char*>(s.b), 7);
  f.push_back('\x03');
  f.push_back(static_cast<char>(pid));
  f += info;
  return f;
}

int free_port() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  // The port stays zero, so bind() picks a free one; without listen(), connections to it are
  // refused.
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  ::close(fd);
  return ntohs(a.sin_port);
}

// platform/port_tcp.cpp: a soft TNC (Direwolf, soundmodem, UZ7HO ...) on a
// KISS TCP port, "tcp:HOST:PORT".
#include <errno.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <new>

#include "platform/port_backends.h"

namespace {

// How long the first connection may take before the TNC counts as absent.
constexpr int connect_timeout_ms = 10000;

class tcp_port final : public stream_port {
 public:
  explicit tcp_port(const char* address) {
    std::snprintf(address_, sizeof address_, "%s", address);
  }
  ~tcp_port() override {
    if (pending_fd_ >= 0) ::close(pending_fd_);
  }

  int open(int) override {
    close_fd();
    what_[0] = '\0';
    char host[128];
    char service[32];
    if (!tcp_address_split(address_, host, sizeof host, service,
                           sizeof service)) {
      set_error_text("not of the form tcp:HOST:PORT");
      return 3;
    }
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* list = nullptr;
    const int g = ::getaddrinfo(host, service, &hints, &list);
    if (g != 0) {
      set_error_text(::gai_strerror(g));
      return 3;
    }
    int err = ECONNREFUSED;
    for (addrinfo* a = list; a != nullptr; a = a->ai_next) {
      const int fd = start_connect(a->ai_addr, a->ai_addrlen, &err);
      if (fd < 0) continue;
      pollfd p{fd, POLLOUT, 0};
      int ready = 0;
      do {
        ready = ::poll(&p, 1, connect_timeout_ms);
      } while (ready < 0 && errno == EINTR);
      if (ready == 0) {
        err = ETIMEDOUT;
        ::close(fd);
        continue;
      }
      err = connect_result(fd);
      if (err != 0) {
        ::close(fd);
        continue;
      }
      // Kept for reconnecting without asking the resolver again.
      std::memcpy(&addr_, a->ai_addr, a->ai_addrlen);
      addr_len_ = a->ai_addrlen;
      ::freeaddrinfo(list);
      attach(fd);
      return 1;
    }
    ::freeaddrinfo(list);
    set_error(err);
    return 3;
  }

 protected:
  const char* device() const override { return address_; }

  int reconnect_step() override {
    if (pending_fd_ < 0) {
      int err = 0;
      pending_fd_ = start_connect(reinterpret_cast<const sockaddr*>(&addr_),
                                  addr_len_, &err);
      if (pending_fd_ < 0) return -1;
    }
    pollfd p{pending_fd_, POLLOUT, 0};
    if (::poll(&p, 1, 0) <= 0) return 0;
    const int fd = pending_fd_;
    pending_fd_ = -1;
    if (connect_result(fd) != 0) {
      ::close(fd);
      return -1;
    }
    attach(fd);
    return 1;
  }

  // MSG_NOSIGNAL: a peer that went away must not kill the program with
  // SIGPIPE; the error comes back as EPIPE and is reported as a loss.
  long write_some(const std::uint8_t* data, std::size_t n) override {
    return static_cast<long>(::send(fd_, data, n, MSG_NOSIGNAL));
  }

 private:
  // A non-blocking socket with its connect under way (or done): the
  // descriptor, or -1 with *err set.
  static int start_connect(const sockaddr* a, socklen_t len, int* err) {
    const int fd =
        ::socket(a->sa_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) {
      *err = errno;
      return -1;
    }
    // Frames are small and each should go out as soon as it is written.
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    ::setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &one, sizeof one);
    if (::connect(fd, a, len) == 0 || errno == EINPROGRESS) return fd;
    *err = errno;
    ::close(fd);
    return -1;
  }

  static int connect_result(int fd) {
    int err = 0;
    socklen_t len = sizeof err;
    if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0) return errno;
    return err;
  }

  char address_[128];
  sockaddr_storage addr_{};
  socklen_t addr_len_ = 0;
  int pending_fd_ = -1;  // a reconnect under way
};

}  // namespace

bool tcp_address_split(const char* address, char* host, std::size_t host_size,
                       char* service, std::size_t service_size) {
  const char* h = address + 4;
  const char* colon = std::strrchr(h, ':');
  if (colon == nullptr || colon == h || colon[1] == '\0') return false;
  std::size_t n = static_cast<std::size_t>(colon - h);
  if (n >= 2 && h[0] == '[' && h[n - 1] == ']') {
    ++h;
    n -= 2;
  }
  if (n == 0 || n >= host_size) return false;
  // A number, not a service name: the resolver would take 182011 modulo
  // 65536 and connect to some other port.
  long number = 0;
  int digits = 0;
  for (const char* p = colon + 1; *p != '\0'; ++p) {
    if (*p < '0' || *p > '9' || ++digits > 5) return false;
    number = number * 10 + (*p - '0');
  }
  if (number < 1 || number > 65535) return false;
  std::memcpy(host, h, n);
  host[n] = '\0';
  std::snprintf(service, service_size, "%ld", number);
  return true;
}

port_backend* port_make_tcp(const char* address) {
  return new (std::nothrow) tcp_port(address);
}

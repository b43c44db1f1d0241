// sim/sim_endpoint.cpp: pty and TCP with POSIX calls.
#include "sim/sim_endpoint.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

// Carries the simulator's byte stream over a pty or a loopback TCP client behind one sim_endpoint.
// An open call fills the descriptors, then the caller repeats accept, read, write and wait, and
// endpoint_close gives everything back. A descriptor of -1 means absent, and the calls test for
// it, so a TCP endpoint without a client reads and writes 0 bytes. The signal handler shares
// nothing with the rest but quit_flag, which the main loop polls through sim_quit_requested.
static volatile sig_atomic_t quit_flag = 0;

static void on_signal(int) { quit_flag = 1; }

void sim_signals_install() {
  struct sigaction sa;
  // Zeroing leaves sa_flags without SA_RESTART, so a signal can end a system call with EINTR,
  // which endpoint_read and endpoint_write report as 0 bytes.
  std::memset(&sa, 0, sizeof sa);
  sa.sa_handler = on_signal;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGTERM, &sa, nullptr);
  sigaction(SIGHUP, &sa, nullptr);
  signal(SIGPIPE, SIG_IGN);
}

bool sim_quit_requested() { return quit_flag != 0; }

std::int64_t sim_clock_ms() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  // 12 s and 345678901 ns give 12345; the division drops the rest of the millisecond.
  return std::int64_t{ts.tv_sec} * 1000 + ts.tv_nsec / 1000000;
}

std::int64_t sim_wall_seconds() {
  return static_cast<std::int64_t>(::time(nullptr));
}

static void set_nonblocking(int fd) {
  const int flags = fcntl(fd, F_GETFL, 0);
  fcntl(fd, F_SETFL, flags | O_NONBLOCK);
}

static std::string sys_error(const std::string& what) {
  return what + ": " + std::strerror(errno);
}

bool endpoint_open_pty(sim_endpoint* e, const std::string& link_path,
                       std::string* error) {
  const int master = posix_openpt(O_RDWR | O_NOCTTY);
  if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) {
    *error = sys_error("pty");
    // The error text is built before close, which may change errno.
    if (master >= 0) close(master);
    return false;
  }
  const char* name = ptsname(master);
  if (name == nullptr) {
    *error = sys_error("ptsname");
    close(master);
    return false;
  }
  const int slave = open(name, O_RDWR | O_NOCTTY);
  if (slave < 0) {
    *error = sys_error(name);
    close(master);
    return false;
  }
  termios tio;
  if (tcgetattr(slave, &tio) == 0) {
    // The settings belong to the pty, so they still hold when another program opens the slave by
    // its path.
    cfmakeraw(&tio);
    tcsetattr(slave, TCSANOW, &tio);
  }
  set_nonblocking(master);
  // Filled in before the symlink step, so that endpoint_close can release both descriptors if that
  // step fails.
  e->tcp = false;
  e->fd = master;
  e->slave_fd = slave;
  e->slave_path = name;
  if (!link_path.empty()) {
    struct stat st;
    // lstat looks at the link itself, so a link left dangling by an earlier run is found and
    // replaced too.
    if (lstat(link_path.c_str(), &st) == 0) {
      if (!S_ISLNK(st.st_mode)) {
        *error = link_path + ": exists and is not a symlink";
        endpoint_close(e);
        return false;
      }
      unlink(link_path.c_str());
    }
    if (symlink(name, link_path.c_str()) != 0) {
      *error = sys_error(link_path);
      endpoint_close(e);
      return false;
    }
    // Recorded only once the link exists, because endpoint_close unlinks whatever path stands
    // here.
    e->link_path = link_path;
  }
  return true;
}

bool endpoint_open_tcp(sim_endpoint* e, int port, std::string* error) {
  const int s = socket(AF_INET, SOCK_STREAM, 0);
  if (s < 0) {
    *error = sys_error("socket");
    return false;
  }
  const int one = 1;
  // Lets a restarted simulator bind the same port while old connections linger in TIME_WAIT.
  setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in a;
  std::memset(&a, 0, sizeof a);
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<std::uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
      listen(s, 4) != 0) {
    *error = sys_error("127.0.0.1:" + std::to_string(port));
    close(s);
    return false;
  }
  socklen_t len = sizeof a;
  // With port 0 the system picks the port at bind, so the real number has to be read back.
  getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
  set_nonblocking(s);
  e->tcp = true;
  e->listen_fd = s;
  e->tcp_port = ntohs(a.sin_port);
  return true;
}

bool endpoint_connected(const sim_endpoint& e) { return e.fd >= 0; }

bool endpoint_accept(sim_endpoint* e) {
  if (!e->tcp || e->listen_fd < 0) return false;
  const int c = accept(e->listen_fd, nullptr, nullptr);
  // The listener is non-blocking: with no connection waiting, accept fails at once.
  if (c < 0) return false;
  if (e->fd >= 0) close(e->fd);
  set_nonblocking(c);
  const int one = 1;
  // Small writes such as echoes go out without being held back to be joined.
  setsockopt(c, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  e->fd = c;
  return true;
}

static void drop_client(sim_endpoint* e) {
  if (e->tcp && e->fd >= 0) {
    close(e->fd);
    e->fd = -1;
  }
}

long endpoint_read(sim_endpoint* e, std::uint8_t* buf, std::size_t size) {
  if (e->fd < 0) return 0;
  const ssize_t n = read(e->fd, buf, size);
  if (n > 0) return n;
  // A TCP read of 0 bytes is the end of the stream and falls through to drop_client.
  if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
    return 0;
  }
  if (!e->tcp) return 0;  // a pty master whose slave is ours never ends
  drop_client(e);
  return -1;
}

long endpoint_write(sim_endpoint* e, const std::uint8_t* bytes,
                    std::size_t count) {
  if (e->fd < 0) return 0;
  const ssize_t n = write(e->fd, bytes, count);
  if (n >= 0) return n;
  if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) return 0;
  if (!e->tcp) return 0;
  drop_client(e);
  return -1;
}

void endpoint_wait(const sim_endpoint& e, bool want_write, int timeout_ms) {
  pollfd p[2];
  int n = 0;
  if (e.fd >= 0) {
    p[n].fd = e.fd;
    p[n].events = static_cast<short>(POLLIN | (want_write ? POLLOUT : 0));
    p[n].revents = 0;
    ++n;
  }
  if (e.listen_fd >= 0) {
    p[n].fd = e.listen_fd;
    p[n].events = POLLIN;
    p[n].revents = 0;
    ++n;
  }
  // poll takes a negative timeout as no limit.
  if (timeout_ms < 0) timeout_ms = 0;
  poll(p, static_cast<nfds_t>(n), timeout_ms);
}

void endpoint_close(sim_endpoint* e) {
  if (!e->link_path.empty()) {
    unlink(e->link_path.c_str());
    e->link_path.clear();
  }
  for (int* fd : {&e->fd, &e->slave_fd, &e->listen_fd}) {
    if (*fd >= 0) close(*fd);
    *fd = -1;
  }
}

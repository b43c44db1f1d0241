// bench/bench_util.cpp: see bench_util.h.
#include "bench/bench_util.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include "testkit/pacsat_files.h"

// Prepares input for the benchmarks and takes measurements around them. Generated files become
// lists of broadcast frames, either pieces or directory entries, and kiss_stream encodes such a
// list into one byte stream with an end marker. The /proc reader and the listener work
// independently of these, and no state is kept between calls.
frames pieces_of(const bench_file& f) {
  return file_bcast_frames(bench_sat, f.id, 0, f.bytes, 0,
                           static_cast<std::uint32_t>(f.bytes.size()),
                           piece_size);
}

frames directory_of(const std::vector<bench_file>& files) {
  frames out;
  for (const bench_file& f : files) {
    const frames d = dir_bcast_frames(bench_sat, f.id, f.t_old, f.t_new,
                                      header_of(f.bytes), piece_size, 0);
    out.insert(out.end(), d.begin(), d.end());
  }
  return out;
}

byte_vector kiss_stream(const frames& list) {
  byte_vector stream;
  for (const byte_vector& f : list) {
    const byte_vector k = kiss_encode(f);
    stream.insert(stream.end(), k.begin(), k.end());
  }
  file_bcast_header h;
  h.file_id = sentinel_id;
  const byte_vector end =
      kiss_encode(file_bcast_frame(bench_sat, h, byte_vector{1}));
  stream.insert(stream.end(), end.begin(), end.end());
  return stream;
}

long proc_status(pid_t pid, const char* field) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  const std::size_t n = std::strlen(field);
  // The colon must follow the name directly, so "Vm" does not match "VmHWM:". atol skips the
  // blanks and stops at the unit: "VmHWM: 5120 kB" gives 5120.
  while (std::getline(status, line))
    if (line.compare(0, n, field) == 0 && line.size() > n && line[n] == ':')
      return std::atol(line.c_str() + n + 1);
  // Also reached when the process is gone, as reads from an unopened stream fail at once.
  return -1;
}

int listen_loopback(int* port, int rcvbuf) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  // Set before listen, because accepted connections inherit the size.
  if (rcvbuf > 0)
    ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &rcvbuf, sizeof rcvbuf);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  // Port 0 lets the kernel choose; getsockname then writes the chosen port into a.
  if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
      ::listen(fd, 1) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
    ::close(fd);
    return -1;
  }
  *port = ntohs(a.sin_port);
  return fd;
}

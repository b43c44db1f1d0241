// bench/kiss_split.cpp: the floor for KISS reception. Reads a KISS file in
// 64 kB blocks, splits it into frames (FEND, FESC TFEND, FESC TFESC) into a
// frame buffer and counts them; nothing else. Prints the count.
//   ./build/bench/kiss_split FILE
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: kiss_split FILE\n");
    return 2;
  }
  const int fd = ::open(argv[1], O_RDONLY);
  if (fd < 0) return 2;
  static std::uint8_t block[65536];
  static std::uint8_t frame[2048];
  std::size_t length = 0;
  bool escaped = false;
  unsigned long frames = 0;
  unsigned long sum = 0;  // keeps the frame bytes live
  for (;;) {
    const ssize_t n = ::read(fd, block, sizeof block);
    if (n <= 0) break;
    for (ssize_t i = 0; i < n; ++i) {
      std::uint8_t b = block[i];
      if (b == 0xC0) {
        if (length > 0) {
          ++frames;
          sum += frame[length - 1];
        }
        length = 0;
        escaped = false;
        continue;
      }
      if (b == 0xDB) {
        escaped = true;
        continue;
      }
      if (escaped) {
        b = b == 0xDC ? 0xC0 : b == 0xDD ? 0xDB : b;
        escaped = false;
      }
      if (length < sizeof frame) frame[length++] = b;
    }
  }
  ::close(fd);
  std::printf("%lu frames (%lu)\n", frames, sum);
  return 0;
}

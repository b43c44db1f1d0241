// fuzz/upload_fuzz.cpp: runs the FTL0 upload client against arbitrary link
// states and server packets. Each input is a script of commands; after every
// pass the client's promises are checked: a known state, at most five
// packets outstanding, every DATA packet the file's own bytes at the offset
// it stands for, and the file present under exactly one allowed name. Run
// it from an empty scratch directory: it makes a folder per run there.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "ax25/ax25lnk.h"
#include "framelib/pblib.h"
#include "platform/clock.h"
#include "settings/flags.h"
#include "settings/settings.h"
#include "upload/plrupld.h"

namespace {

constexpr int file_bytes = 700;

std::int64_t fake_now = 1'000'000;
std::string work;     // the scratch folder, made once
std::string content;  // the file's bytes at the start

void check(bool ok, const char* what) {
  if (ok) return;
  std::fprintf(stderr, "upload_fuzz: %s\n", what);
  std::abort();
}

void release_all(frame_queue* q) {
  while (auto* f = static_cast<frame_buf*>(queue_pop(q))) frame_free(f);
}

bool allowed_name(const std::string& n) {
  if (n == "plr.log" || n == "a.OUT") return true;
  const std::size_t dot = n.find('.');
  if (dot == 0 || dot == std::string::npos) return false;
  for (std::size_t i = 0; i < dot; ++i)
    if (!std::isxdigit(static_cast<unsigned char>(n[i])) ||
        std::isupper(static_cast<unsigned char>(n[i])))
      return false;
  const std::string ext = n.substr(dot);
  return ext == ".PUL" || ext == ".UL" || ext == ".XUL";
}

// The file sits under one allowed name with its length kept; a patch may
// only have changed the header, so `content` follows what is on disk.
void check_folder() {
  int files = 0;
  std::string name;
  for (const auto& e : std::filesystem::directory_iterator(".")) {
    const std::string n = e.path().filename().string();
    check(allowed_name(n), "a file under a name not allowed");
    if (n == "plr.log") continue;
    ++files;
    name = n;
  }
  check(files == 1, "the file is not there exactly once");
  check(std::filesystem::file_size(name) == file_bytes, "file length changed");
}

// Walks snd_queue: no more than five records; every DATA packet new since
// the last look holds the file's bytes at the offset it stands for.
void check_sent(std::size_t* seen) {
  const int count = queue_count(&ax25_link.snd_queue);
  check(count <= 5, "more than five packets outstanding");
  std::size_t i = 0;
  for (auto* f = static_cast<frame_buf*>(ax25_link.snd_queue.head);
       f != nullptr; f = static_cast<frame_buf*>(queue_next(f)), ++i) {
    if (i < *seen) continue;
    const std::uint8_t* b = f->bytes();
    check(f->length >= 2, "packet without a header");
    if (b[1] == 3) {  // UPLOAD_CMD: data starts where the server says
      continue;
    }
    if (b[1] != 0) continue;
    const int n = f->length - 2;
    check(n >= 1 && n == b[0], "DATA size byte wrong");
    const std::uint32_t at = upload_ctx.offset - static_cast<std::uint32_t>(n);
    check(at + n <= file_bytes, "DATA past the end of the file");
    std::FILE* file = std::fopen(upload_ctx.file_name, "rb");
    check(file != nullptr, "file under transfer has gone");
    std::vector<std::uint8_t> disk(static_cast<std::size_t>(n));
    std::fseek(file, at, SEEK_SET);
    const std::size_t got = std::fread(disk.data(), 1, disk.size(), file);
    std::fclose(file);
    check(got == disk.size() && std::memcmp(disk.data(), b + 2, n) == 0,
          "DATA bytes differ from the file's");
  }
  *seen = i;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  if (size > 2048) return 0;
  if (work.empty()) {
    char templ[] = "upload-fuzz-XXXXXX";
    check(::mkdtemp(templ) != nullptr, "no scratch folder");
    work = templ;
    check(::chdir(work.c_str()) == 0, "cannot enter the scratch folder");
    clock_use([] { return fake_now; });
  }
  for (const auto& e : std::filesystem::directory_iterator("."))
    std::filesystem::remove(e.path());
  content.clear();
  for (int i = 0; i < file_bytes; ++i)
    content.push_back(static_cast<char>(i * 13 + 1));
  // Odd first bytes start the file with a valid PACSAT File Header, so the
  // file number is written into it when the server gives one.
  if (size > 0 && (data[0] & 1) != 0) {
    std::uint8_t h[] = {0xAA, 0x55, 0x01, 0x00, 0x04, 0, 0,    0,
                        0,    0x0A, 0x00, 0x02, 0,    0, 0x0B, 0x00,
                        0x02, 22,   0,    0,    0,    0};
    unsigned sum = 0;
    for (std::size_t i = 0; i < sizeof h; ++i)
      if (i != 12 && i != 13) sum += h[i];
    h[12] = static_cast<std::uint8_t>(sum);
    h[13] = static_cast<std::uint8_t>(sum >> 8);
    content.replace(0, sizeof h, reinterpret_cast<const char*>(h), sizeof h);
  }
  {
    std::FILE* f = std::fopen("a.OUT", "wb");
    std::fwrite(content.data(), 1, content.size(), f);
    std::fclose(f);
  }
  plrupld_test_reset();
  release_all(&ax25_link.rcv_queue);
  release_all(&ax25_link.snd_queue);
  ax25_link = ax25_link_record{};
  monitor = 0;
  settings.paclen = 128;
  settings.debug = 0;
  upload_request = 1;

  std::size_t seen = 0;
  std::size_t at = 0;
  while (at < size) {
    const std::uint8_t op = data[at++];
    switch (op % 8) {
      case 0:                      // the link takes requests and changes state
        if (ax25_link.conn_req) {  // a connect request resets the link
          release_all(&ax25_link.rcv_queue);
          release_all(&ax25_link.snd_queue);
          seen = 0;
        }
        ax25_link.conn_req = 0;
        ax25_link.disc_req = 0;
        ax25_link.state = static_cast<std::uint8_t>((op >> 3) % 8);
        break;
      case 1:  // the peer acknowledges some packets
        for (int k = op >> 3; k > 0; --k) {
          auto* f = static_cast<frame_buf*>(queue_pop(&ax25_link.snd_queue));
          if (f == nullptr) break;
          frame_free(f);
          if (seen > 0) --seen;
        }
        break;
      case 2: {  // a server packet: length byte, then that many bytes
        if (at >= size) break;
        const std::size_t want = data[at];
        ++at;
        const std::size_t n = std::min<std::size_t>(want, size - at);
        frame_buf* f = frame_alloc(static_cast<int>(n));
        frame_put(f, data + at, static_cast<int>(n));
        queue_append(&ax25_link.rcv_queue, f);
        at += n;
        break;
      }
      case 3:
        fake_now += op >> 3;
        break;
      case 4:
        upload_request = 1;
        break;
      case 5:
        settings.paclen = static_cast<std::int16_t>(3 + (op >> 3) * 8);
        break;
      case 6:
        settings.debug = static_cast<std::uint8_t>(op >> 7);
        break;
      case 7:
        break;  // just a pass
    }
    upload_poll();
    check(upload_state <= 8, "unknown upload_state");
    check_sent(&seen);
    check_folder();
  }
  plrupld_test_reset();
  release_all(&ax25_link.rcv_queue);
  release_all(&ax25_link.snd_queue);
  return 0;
}

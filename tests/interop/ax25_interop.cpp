// tests/interop/ax25_interop.cpp: runs the real link (ax25lnk over pbkiss)
// against another AX.25 stack behind a KISS TCP port. It connects to PEER,
// sends COUNT lines, waits until the peer has echoed every byte back,
// disconnects and prints what happened. With BYTES it sends that many bytes
// instead, in fields of 126 (as an upload with PACLEN 128 does), and waits
// for the peer's "GOT BYTES" (agw_echo.py as a sink). It ends with the I
// frames it sent (and of those, the ones sent again). Not part of the
// tests: see run.sh.
//   ax25_interop tcp:127.0.0.1:8101 N0CALL ECHO 20 2 [BYTES]
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "ax25/ax25lnk.h"
#include "framelib/pblib.h"
#include "platform/clock.h"
#include "platform/idle.h"
#include "settings/settings.h"
#include "tnc/pbkiss.h"

int main(int argc, char** argv) {
  if (argc < 6) {
    std::printf(
        "usage: ax25_interop DEVICE MYCALL PEER COUNT WINDOW [BYTES]\n");
    return 2;
  }
  const long bytes = argc > 6 ? std::atol(argv[6]) : 0;
  std::snprintf(settings.device, sizeof settings.device, "%s", argv[1]);
  std::snprintf(settings.mycall, sizeof settings.mycall, "%s", argv[2]);
  std::snprintf(settings.bbscall, sizeof settings.bbscall, "%s", argv[3]);
  const int count = std::atoi(argv[4]);
  settings.kisstnc = 1;
  monitor = 0;
  kiss_open();
  ax25_init();
  ax25_link.window = static_cast<std::uint8_t>(std::atoi(argv[5]));
  ax25_link.conn_req = 1;

  std::string sent, echoed;
  bool queued = false, disconnecting = false, ok = false;
  std::uint8_t last_state = 0xFF;
  const std::int64_t start = clock_now();
  while (clock_now() - start < 600) {
    pass_work_done = 0;
    void* head = rx_queue.head;
    (void)ax25_poll();
    if (head != nullptr && rx_queue.head == head)
      frame_free(static_cast<frame_buf*>(queue_pop(&rx_queue)));
    kiss_receive();
    kiss_transmit();
    if (ax25_link.state != last_state) {
      last_state = ax25_link.state;
      std::printf("%3lld s: S%d V(S)=%d V(R)=%d retry=%d snd=%u rcv=%u\n",
                  static_cast<long long>(clock_now() - start),
                  ax25_link.state + 1, ax25_link.vs, ax25_link.vr,
                  ax25_link.retry, static_cast<unsigned>(ax25_link.snd_bytes),
                  static_cast<unsigned>(ax25_link.rcv_bytes));
      std::fflush(stdout);
    }
    if (ax25_link.state == 4 && !queued && bytes > 0) {
      queued = true;
      for (long at = 0; at < bytes; at += 126) {
        const int n = static_cast<int>(bytes - at < 126 ? bytes - at : 126);
        std::string field;
        for (int k = 0; k < n; ++k)
          field.push_back(static_cast<char>('A' + (at + k) % 26));
        frame_buf* f = frame_alloc(n);
        frame_put(f, field.data(), n);
        queue_append(&ax25_link.snd_queue, f);
      }
      sent = "GOT " + std::to_string(bytes) + "\r";
    }
    if (ax25_link.state == 4 && !queued) {
      queued = true;
      for (int i = 0; i < count; ++i) {
        char line[64];
        const int n = std::snprintf(line, sizeof line,
                                    "line %02d of the interop check\r", i);
        frame_buf* f = frame_alloc(n);
        frame_put(f, line, n);
        queue_append(&ax25_link.snd_queue, f);
        sent.append(line, static_cast<std::size_t>(n));
      }
    }
    while (void* r = queue_pop(&ax25_link.rcv_queue)) {
      frame_buf* f = static_cast<frame_buf*>(r);
      echoed.append(reinterpret_cast<const char*>(f->bytes()),
                    static_cast<std::size_t>(f->length));
      frame_free(f);
    }
    if (queued && !disconnecting && echoed.size() >= sent.size() &&
        queue_count(&ax25_link.snd_queue) == 0) {
      ok = echoed == sent;
      std::printf("echo %s: %zu bytes sent, %zu back\n",
                  ok ? "matches" : "DIFFERS", sent.size(), echoed.size());
      disconnecting = true;
      ax25_link.disc_req = 1;
    }
    if (disconnecting && ax25_link.state == 0) break;
    if (queued && !disconnecting && ax25_link.state == 0) {
      std::printf("link lost\n");
      break;
    }
    if (pass_work_done == 0 && !kiss_busy()) {
      if (idle_wait(50, false, kiss_port_fd()) & idle_port)
        kiss_port_readable();
    }
  }
  kiss_close();
  std::printf("I frames sent: %u, of them sent again: %u\n",
              static_cast<unsigned>(ax25_link.i_frames_sent),
              static_cast<unsigned>(ax25_link.i_frames_again));
  std::printf("%s after %lld s\n", ok ? "PASS" : "FAIL",
              static_cast<long long>(clock_now() - start));
  return ok ? 0 : 1;
}

// ax25/ax25lnk.h: the one connected-mode AX.25 link (uploads, terminal).
// The link's protocol machine is not built yet: the record exists so the
// status block can show it, and the two calls keep their place in the loop.
#pragma once

#include <cstdint>

#include "framelib/pblib.h"

struct ax25_link_record {
  std::uint8_t state = 0;  // S1 = 0
  std::uint8_t conn_req = 0;
  std::uint8_t disc_req = 0;
  ax25_addr own_addr{};
  ax25_addr peer_addr{};
  std::uint8_t kiss_port = 0;
  std::uint8_t vr = 0;
  std::uint8_t vs = 0;
  std::uint16_t pending_ctl = 0;
  std::uint16_t pending = 0;
  std::uint8_t t1_on = 0;
  std::int16_t t1 = 0;
  std::int16_t t2 = 0;
  std::uint8_t t3_on = 0;
  std::int16_t t3 = 0;
  std::int16_t retry = 0;
  frame_queue rcv_queue{};
  frame_queue snd_queue{};
  std::uint8_t window = 0;
  std::uint16_t rcv_bytes = 0;
  std::uint16_t snd_bytes = 0;
};
extern constinit ax25_link_record ax25_link;

// Sets the link up from bbscall and mycall, idle.
void ax25_init();

// Offered the head of rx_queue; runs the link's timers. Takes nothing yet.
void ax25_poll();

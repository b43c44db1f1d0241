// sim/channel.h: the radio channel between satellite and ground station:
// frame loss, bit errors and duplicates drawn from a seeded generator (the
// same seed and the same traffic give the same run), and the air time of a
// frame at the channel's bit rate.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "sim/bcast_build.h"

struct channel_config {
  std::uint64_t seed = 1;
  double loss = 0.0;       // chance that a frame is not received at all
  double bit_error = 0.0;  // chance that a received frame has one bit flipped
  double duplicate = 0.0;  // chance that a received frame arrives twice
  long bit_rate = 9600;    // bit/s; 0: unlimited
};

struct channel {
  channel_config config;
  std::uint64_t state = 0;         // generator of the downlink
  std::uint64_t uplink_state = 0;  // a separate one for the uplink
  long sent = 0;                   // frames offered
  long lost = 0;
  long damaged = 0;
  long duplicated = 0;
};

[[nodiscard]] channel channel_make(const channel_config& config);

// A number in [0, 1) from the channel's generator (splitmix64).
[[nodiscard]] double channel_uniform(channel* c);

// Puts `frame` (KISS command byte first) through the channel: the copies the
// ground station receives are appended to `out` (none when lost, two when
// duplicated; a bit error flips one bit after the command byte). `what`
// (when not null) receives "", "lost", "bit error" or "duplicate" and such.
void channel_pass(channel* c, const byte_vector& frame,
                  std::vector<byte_vector>* out, std::string* what);

// The uplink's loss alone, from its own generator (so that requests do not
// shift the downlink's draws): true when a frame from the ground gets through.
[[nodiscard]] bool channel_uplink_ok(channel* c, double loss);

// Milliseconds the frame occupies the channel: its AX.25 bytes (not the
// KISS command byte) plus frame check sequence and one flag, 8 bits each.
// 0 when the rate is unlimited.
[[nodiscard]] double channel_air_ms(const channel& c, std::size_t frame_bytes);

// sim/channel.cpp: seeded loss, damage, duplicates and air time.
#include "sim/channel.h"

// Turns frames into what the ground station would receive, repeatably for a given seed.
// channel_make derives two generator states from one seed; channel_pass and channel_uniform
// advance the downlink state, channel_uplink_ok the other. Callers must keep one channel alive
// across calls, since the states and counters live in it.
channel channel_make(const channel_config& config) {
  channel c;
  c.config = config;
  c.state = config.seed;
  c.uplink_state = config.seed ^ 0x6A09E667F3BCC908ull;
  return c;
}

// splitmix64: simple, fast and the same on every platform.
static double uniform_from(std::uint64_t* state) {
  std::uint64_t z = (*state += 0x9E3779B97F4A7C15ull);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  z ^= z >> 31;
  // Keeps the top 53 bits, as many as a double holds exactly, and scales by 2^-53, so 1.0 is never
  // reached.
  return static_cast<double>(z >> 11) * (1.0 / 9007199254740992.0);
}

double channel_uniform(channel* c) { return uniform_from(&c->state); }

void channel_pass(channel* c, const byte_vector& frame,
                  std::vector<byte_vector>* out, std::string* what) {
  ++c->sent;
  // Every draw is made for every frame, so that changing one chance does not
  // shift the others' outcomes.
  const double u_loss = channel_uniform(c);
  const double u_error = channel_uniform(c);
  const double u_dup = channel_uniform(c);
  const double u_bit = channel_uniform(c);
  if (what != nullptr) what->clear();
  if (u_loss < c->config.loss) {
    ++c->lost;
    if (what != nullptr) *what = "lost";
    return;
  }
  byte_vector copy = frame;
  if (u_error < c->config.bit_error && copy.size() > 1) {
    const std::size_t bits = (copy.size() - 1) * 8;
    // A 5-byte frame has 32 candidate bits; a draw of 0.5 picks bit 16, which is bit 0 of byte 3.
    std::size_t bit =
        static_cast<std::size_t>(u_bit * static_cast<double>(bits));
    if (bit >= bits) bit = bits - 1;
    copy[1 + bit / 8] ^= static_cast<std::uint8_t>(1u << (bit % 8));
    ++c->damaged;
    if (what != nullptr) *what = "bit error";
  }
  // A duplicate is pushed from this same copy, so it repeats any flipped bit.
  out->push_back(copy);
  if (u_dup < c->config.duplicate) {
    out->push_back(copy);
    ++c->duplicated;
    if (what != nullptr) *what += what->empty() ? "duplicate" : ", duplicate";
  }
}

bool channel_uplink_ok(channel* c, double loss) {
  // With loss 0 every frame passes and with loss 1 none does, as the draw stays below 1.
  return uniform_from(&c->uplink_state) >= loss;
}

double channel_air_ms(const channel& c, std::size_t frame_bytes) {
  if (c.config.bit_rate <= 0) return 0.0;
  const std::size_t on_air = (frame_bytes > 0 ? frame_bytes - 1 : 0) + 3;
  return static_cast<double>(on_air) * 8.0 * 1000.0 /
         static_cast<double>(c.config.bit_rate);
}

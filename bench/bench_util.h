// bench/bench_util.h: what the whole-program benchmarks share: generated
// broadcast files and their frames, the KISS replay ended by a sentinel
// piece, /proc figures of the measured process, a loopback listener.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <vector>

#include "sim/bcast_build.h"

// The broadcast callsign of the generated frames.
inline constexpr const char* bench_sat = "PFS3-11";
// The file whose one piece ends every replay: its monitor line
// ("Msg 7ffffff0 Holes:") tells that every frame before it was taken.
inline constexpr std::uint32_t sentinel_id = 0x7ffffff0;
// The longest a benchmark waits for the program (it is slow, not stuck).
inline constexpr int wait_ms = 30 * 60 * 1000;
// File bytes per broadcast piece and header bytes per directory fragment.
inline constexpr std::size_t piece_size = 244;

struct bench_file {
  std::uint32_t id;
  byte_vector bytes;  // PACSAT File Header and body
  std::uint32_t t_old, t_new;
};
using frames = std::vector<byte_vector>;

// The file's pieces in order, piece_size bytes each.
[[nodiscard]] frames pieces_of(const bench_file& f);
// The directory entries of `files`, in order.
[[nodiscard]] frames directory_of(const std::vector<bench_file>& files);
// The KISS stream of `list`, ended by the sentinel's piece.
[[nodiscard]] byte_vector kiss_stream(const frames& list);

// A field of /proc/PID/status in its own units ("VmHWM": peak resident
// memory in kB; "voluntary_ctxt_switches"); -1 when unknown.
[[nodiscard]] long proc_status(pid_t pid, const char* field);

// A TCP listener on 127.0.0.1 with a free port (stored in `port`); a
// receive buffer of `rcvbuf` bytes when above 0. -1 on failure.
[[nodiscard]] int listen_loopback(int* port, int rcvbuf = 0);

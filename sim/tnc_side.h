// sim/tnc_side.h: the simulated TNC as the ground station's host sees it.
//
// Before KISS mode it behaves like a text-mode TNC: it echoes every byte,
// answers each command line with a "cmd:" prompt, and enters KISS mode when
// "RESTART" follows "KISS ON" (commands in either case). In KISS mode it
// decodes KISS frames: data frames (low four bits of the command byte 0, any
// port) are handed on, parameter frames (low bits 1 to 15) are logged with
// their port, command and value. It leaves KISS mode on the bytes
// 0xFF 0xC0 0xFF (what ground stations send) or on the standard return frame
// C0 FF C0, and is then a text-mode TNC again. Frames over tnc_max_frame
// bytes and frames with a bad escape are dropped (logged).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

enum class tnc_mode { text, kiss };

// What one call of tnc_feed produced.
struct tnc_output {
  std::vector<std::uint8_t> echo;                 // bytes to send back at once
  std::vector<std::vector<std::uint8_t>> frames;  // KISS data frames, command
                                                  // byte first
  std::vector<std::string> log;                   // lines for the sim's log
};

// The largest KISS frame taken; longer ones are dropped.
inline constexpr std::size_t tnc_max_frame = 4096;

struct tnc_side {
  tnc_mode mode = tnc_mode::text;
  bool kiss_on = false;             // "KISS ON" seen, waiting for "RESTART"
  std::string line;                 // text command being typed
  std::vector<std::uint8_t> frame;  // KISS frame being collected
  bool in_frame = false;
  bool escaped = false;
  std::uint8_t last[2] = {0, 0};  // the two raw bytes before this one
  int seen = 0;                   // raw bytes seen in KISS mode, up to 2
  bool drop_ff = false;  // left KISS on FF C0: a next FF ends that sequence
  // A KISS frame has come from the host since KISS mode began (or the TNC
  // started in KISS mode): the host is past its set-up and reads frames.
  bool host_in_kiss = false;
};

// A TNC in `mode` (text: as after power-on; kiss: as with --kiss, the host
// taken to be in KISS already).
[[nodiscard]] tnc_side tnc_make(tnc_mode mode);

// Feeds `count` received bytes; results are appended to `out`.
void tnc_feed(tnc_side* t, const std::uint8_t* bytes, std::size_t count,
              tnc_output* out);

// The name of a KISS parameter command (1 "TXDELAY" .. 6 "SETHARDWARE"),
// "PARAM<n>" for the others.
[[nodiscard]] std::string tnc_param_name(int command);

// sim/bbs_link.h: the BBS's end of an AX.25 connected-mode link (version 2,
// modulo-8 sequence numbers, no digipeaters), one connection at a time.
//
// Frames are KISS data frames as elsewhere in the simulator: the KISS
// command byte, destination, source, control, PID (I frames), information.
// The link answers every frame addressed to its callsign:
//   - SABM: UA (F copies P); the link (re)starts with all counters at zero.
//     A SABM from another station while connected gets DM.
//   - DISC: UA when connected (the link ends), DM otherwise.
//   - When not connected, any other command or I frame gets DM (F copies P);
//     UA and DM are ignored.
//   - I frames in sequence are taken: their information fields are appended
//     to `received`. A frame with P set is answered at once with RR (F=1);
//     frames without poll are acknowledged together by one RR at the next
//     bbs_link_poll (or by an I frame sent then, which carries N(R)), or,
//     with `ack_each`, each by an RR of its own at once (as Direwolf does).
//   - An I frame out of sequence is dropped; the first one of a gap gets
//     REJ, later ones RR only when they poll (both carry the expected N(S)).
//   - RR, RNR and REJ acknowledge the frames before their N(R); an RR
//     command with P set is answered with RR (F=1). An N(R) outside the
//     outstanding frames is logged and ignored.
//   - DM from the peer ends the link. UI, FRMR and others are logged.
// Its own information fields (bbs_link_send) go out as I frames, at most
// `window` outstanding, P set on the last of each burst. When T1 runs out
// with frames unacknowledged the peer is polled with RR (P=1); its answer's
// N(R) sends again every frame after it. After `max_retries` polls without
// an answer the link gives up: DM, disconnected.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "framelib/pblib.h"
#include "sim/bcast_build.h"

struct bbs_link_config {
  std::string bbscall = "PACSAT-12";
  std::uint8_t kiss_byte = 0;  // command byte of every frame sent
  int window = 4;              // outstanding I frames, 1..7
  std::int64_t t1_ms = 4000;   // acknowledgement wait before a poll
  int max_retries = 10;
  bool ack_each = false;  // an RR for every I frame taken, at once
};

enum class bbs_link_event { connected, disconnected };

// One frame to send, with a line saying what it is (for the log).
struct bbs_frame {
  byte_vector frame;
  std::string what;
};

struct bbs_link {
  bbs_link_config config;
  ax25_addr own{};
  bool connected = false;
  ax25_addr peer{};
  std::string peer_call;  // callsign text of the peer, "" when none
  std::uint8_t vs = 0;    // N(S) of the next new I frame
  std::uint8_t vr = 0;    // N(S) expected next
  std::uint8_t va = 0;    // oldest unacknowledged N(S)
  // Fields not yet acknowledged, oldest first: the first `in_flight` have
  // been sent (N(S) va, va+1, ...), the rest wait for the window.
  std::deque<byte_vector> unacked;
  std::size_t in_flight = 0;
  std::size_t sent_before = 0;  // leading fields sent before a go-back
  bool reject_sent = false;     // REJ sent for the current gap
  bool ack_owed = false;        // frames taken that no frame has acknowledged
  bool polling = false;         // RR poll sent, its answer awaited
  std::int64_t t1_due = -1;     // ms when T1 runs out; -1 stopped
  int retries = 0;
  std::deque<byte_vector> received;   // information fields taken, in order
  std::deque<bbs_link_event> events;  // for the user of the link
  std::deque<bbs_frame> tx;           // frames to send, oldest first
  // Counters over the whole run.
  long connections = 0;
  long frames_taken = 0;
  long frames_resent = 0;  // I frames sent again
  long polls = 0;          // T1 polls sent
};

[[nodiscard]] bbs_link bbs_link_make(const bbs_link_config& config);

// Offers one frame from the ground at time `now_ms`. Returns false, touching
// nothing, when it is not addressed to `config.bbscall` (or is too short to
// be an AX.25 frame, or has a digipeater path): such frames are for others.
// Frames to send go to `tx`; lines for the log are appended to `log`.
bool bbs_link_receive(bbs_link* l, const byte_vector& frame,
                      std::int64_t now_ms, std::vector<std::string>* log);

// Queues one information field for the peer. Ignored (false) when not
// connected.
bool bbs_link_send(bbs_link* l, const byte_vector& info);

// One step at time `now_ms`: owed acknowledgements, new I frames within the
// window, T1 expiry (poll, or giving up). Frames go to `tx`.
void bbs_link_poll(bbs_link* l, std::int64_t now_ms,
                   std::vector<std::string>* log);

// Ends the connection from this side without a word but a DM (F=0): what is
// queued or received is dropped, and so are frames to the peer still in `tx`.
// Nothing happens when not connected.
void bbs_link_drop(bbs_link* l, const char* reason,
                   std::vector<std::string>* log);

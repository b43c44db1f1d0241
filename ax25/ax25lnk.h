// ax25/ax25lnk.h: the one connected-mode AX.25 link (uploads, terminal).
// A table-driven subset of AX.25 v2, modulo 8, with go-back-N: SABM, UA,
// DISC, DM, RR and I frames are spoken; RNR counts as an acknowledgement,
// REJ as an acknowledgement that asks for the frames after it again; REJ,
// RNR and FRMR are never sent; no digipeaters.
//
// Sending: each information field goes on the air once as the window opens
// (V(S) is the next new one, V(A) the oldest unacknowledged). Fields already
// sent go again only after a REJ (from its N(R)) or after T1 ran out and
// the peer's answer to the poll (F=1) told where it stands; never on a
// plain RR. I frames carry P=0: a peer answers every P=1 with a frame of
// its own, and with P on I frames the answer to a poll could not be told
// from the answer to an I frame, so fields the peer holds would go again.
//
// T1 follows the channel: the link estimates when each frame it handed to
// the TNC has finished on the air (frames leave one after another at the
// channel's byte time, learnt from the acknowledgements, assumed 1200 bit/s
// until then), measures the round trip of each frame sent once from when it
// could have started on the air to its acknowledgement, smooths it (the
// first alone, then 7/8 old, 1/8 new, as AX.25 2.2 does) and its variation,
// and waits the round trip plus 4 x the variation (doubled for each retry
// in a row), 3 s to 30 s, counted from when the newest outstanding frame
// could have finished on the air.
//
// The window (1..7) bounds the frames outstanding; so does the round trip:
// no more are outstanding than keep the channel busy until the next
// acknowledgement can come (5/4 of the round trip in air time, at least
// two), so that a lost frame costs the few queued behind it in the TNC
// rather than a whole window.
//
// While the TNC port is down (or after it came back as a new connection)
// the link sends nothing and counts no retries: a link that was not in S1
// falls to S1 at once and its frames still waiting on tx_queue are dropped.
// An in-sequence I frame from the peer without P is acknowledged within T2
// by an RR, or earlier by an I frame of ours. In S2 and S4 only UA and DM
// end the wait for the peer; in S7 only its answer to the poll.
//
// Frames come from rx_queue and go to tx_queue (tnc/pbkiss.h) as KISS data
// frames laid out as wire/ax25_frame.h says, the KISS byte holding
// kiss_port; the PID of I frames is 0xF0 when sent and not examined when
// received.
#pragma once

#include <cstdint>

#include "framelib/pblib.h"

// States in use (`state` holds these numbers; they show as S<number + 1>).
constexpr std::uint8_t ax25_s1 = 0;  // disconnected
constexpr std::uint8_t ax25_s2 = 1;  // SABM sent, waiting for UA
constexpr std::uint8_t ax25_s4 = 3;  // DISC sent, waiting for UA or DM
constexpr std::uint8_t ax25_s5 = 4;  // connected, data flows both ways
constexpr std::uint8_t ax25_s7 = 6;  // peer polled after T1 or T3, waiting

// Timers and the retry limit. T2 and T3 count seconds of the calendar
// clock; T1 is kept in milliseconds (see above) and shown in seconds.
constexpr std::int32_t ax25_t1_min_ms = 3000;
constexpr std::int32_t ax25_t1_max_ms = 30000;
constexpr std::int32_t ax25_srt_start_ms = 1500;   // before any is measured
constexpr std::int32_t ax25_byte_us_start = 6667;  // 1200 bit/s
constexpr std::int32_t ax25_byte_us_floor = 80;    // 100 kbit/s
constexpr std::int16_t ax25_t2_seconds = 2;        // acknowledgement delay
constexpr std::int16_t ax25_t3_seconds = 60;       // inactivity
constexpr std::int16_t ax25_retry_limit = 10;

// Most information fields kept on rcv_queue; an I frame in sequence that
// arrives while it is full is dropped unacknowledged, so the peer sends it
// again later and nothing is lost.
constexpr int ax25_rcv_queue_limit = 64;

// Bounds of `window`: a burst is built with the value clamped to 1..7, so
// modulo-8 numbers never repeat within one burst. The field itself is left
// as the user wrote it.
constexpr std::uint8_t ax25_window_min = 1;
constexpr std::uint8_t ax25_window_max = 7;

struct ax25_link_record {
  std::uint8_t state = 0;         // ax25_s1 .. ax25_s7 above
  std::uint8_t conn_req = 0;      // set by a user: reset, then connect to peer
  std::uint8_t disc_req = 0;      // set by a user: disconnect
  ax25_addr own_addr{};           // source of frames sent, destination received
  ax25_addr peer_addr{};          // destination of frames sent, source received
  std::uint8_t kiss_port = 0;     // KISS port of frames sent and received
  std::uint8_t vr = 0;            // N(S) expected in the next I frame, 0..7
  std::uint8_t vs = 0;            // V(S): N(S) of the next new I frame
  std::uint8_t va = 0;            // V(A): N(S) of the head of snd_queue
  std::uint16_t pending_ctl = 0;  // S or U frame waiting: low 8 bits control
                                  // with P/F; 0x100: T1 starts once sent
  std::uint16_t pending = 0;      // pending_ctl waits to be sent
  std::uint8_t t1_on = 0;
  std::int16_t t1 = 0;  // seconds left on T1 (rounded up)
  std::int16_t t2 = 0;  // seconds before the pending frame may go
  std::uint8_t t3_on = 0;
  std::int16_t t3 = 0;          // seconds left on T3
  std::int16_t retry = 0;       // T1 expiries since the last frame received
  frame_queue rcv_queue{};      // information fields received, oldest first
  frame_queue snd_queue{};      // fields handed in, until acknowledged
  std::uint8_t window = 0;      // most I frames in one burst (see above)
  std::uint16_t rcv_bytes = 0;  // information bytes received (wraps)
  std::uint16_t snd_bytes = 0;  // information bytes acknowledged (wraps)
  // Beyond the status line: T1 and what it is made of, and counters.
  std::int64_t t1_due_ms = 0;                 // when T1 runs out (link clock)
  std::int32_t srt_ms = ax25_srt_start_ms;    // smoothed round trip
  std::int32_t rttvar_ms = 0;                 // its smoothed variation
  std::int32_t byte_us = ax25_byte_us_start;  // channel time per byte
  std::uint32_t i_frames_sent = 0;            // every I frame handed to the TNC
  std::uint32_t i_frames_again = 0;           // of those, fields sent before
};
extern constinit ax25_link_record ax25_link;

// How users drive the link between passes, by writing the record:
// - Connect: set peer_addr (and where wanted own_addr, kiss_port, window),
//   then conn_req = 1. The next pass resets the link (both queues emptied)
//   and sends SABM; conn_req reads 0 once taken.
// - Disconnect: disc_req = 1.
// - Send: queue_append a frame_buf holding only the information bytes to
//   snd_queue; the link owns it from then on and frees it once acknowledged.
// - Receive: queue_pop rcv_queue; each record is one I frame's information
//   field (possibly empty); the taker owns and frees it.
// - state 0 means disconnected, 4 connected, others a change under way.

// Sets own_addr from mycall and peer_addr from bbscall (callsign_to_addr),
// window to 1, kiss_port to 0, then ax25_reset. Call once at start-up.
void ax25_init();

// Back to S1: conn_req, disc_req, vr, vs, va, pending, t1_on, t3_on, retry,
// rcv_bytes and snd_bytes 0; every record of rcv_queue and snd_queue freed.
// Addresses, kiss_port, window, pending_ctl and the timer values stay.
void ax25_reset();

// One pass: takes at most one frame of the link off rx_queue, raises at
// most one local event (connect, disconnect, T1, T3, data waiting), sends
// the pending frame or I burst to tx_queue once its delay is over, then
// counts one second off each running timer if the clock's second changed.
// A frame that is not the link's (shorter than 16 bytes, other KISS port,
// other destination than own_addr, other source than peer_addr) is put back
// at the head of rx_queue. Sets pass_work_done when it took a frame, queued
// one or changed state. Returns 0 when it took a frame, -1 otherwise.
// Running out of memory stops the program: "Assertion failed: 0, file
// ax25lnk, line 201" (keeping a received field), 384 (an S or U frame) or
// 423 (an I frame).
std::int16_t ax25_poll();

// True while the link counts seconds: it is not in S1, a timer (T1, T2,
// T3) runs, or a frame waits for T2. The main loop's idle wait then ends at
// every new second of the clock; an idle link in S1 needs no wake-up.
[[nodiscard]] bool ax25_timers_running();

// The link's millisecond clock: by default the monotonic clock, or, while a
// fake calendar clock is installed (clock_use), that clock's seconds x 1000.
// Tests install a finer fake here; nullptr restores the default.
using ax25_ms_source = std::int64_t (*)();
void ax25_ms_clock_use(ax25_ms_source s);

// Frees both queues and restores the start values (and the clock second last
// seen). For tests.
void ax25lnk_test_reset();

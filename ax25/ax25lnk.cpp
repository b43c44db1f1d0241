// ax25/ax25lnk.cpp: see ax25lnk.h.
#include "ax25/ax25lnk.h"

#include <array>
#include <cstddef>
#include <cstdint>

#include "platform/clock.h"
#include "platform/fatal.h"
#include "settings/flags.h"
#include "settings/settings.h"
#include "tnc/pbkiss.h"
#include "wire/ax25_frame.h"

constinit ax25_link_record ax25_link{};

namespace {

// One I frame handed to the TNC, by its N(S): when it was handed over and
// when it could have started and finished on the air.
struct sent_frame {
  std::int64_t handed_ms = 0;
  std::int64_t start_ms = 0;
  std::int64_t first_start_ms = 0;  // start_ms as estimated when handed
  std::int64_t done_ms = 0;
  int air_bytes = 0;
  bool again = false;  // the field had been sent before
  // The TNC had nothing left to send at busy_since_ms; since then it was
  // handed busy_bytes (air bytes, this frame's included).
  std::int64_t busy_since_ms = 0;
  std::int64_t busy_bytes = 0;
};

struct link_locals {
  std::int64_t last_second = 0;  // clock second seen by the last timer tick
  std::array<sent_frame, 8> sent{};
  std::int64_t tnc_free_ms = 0;  // when the frames handed so far are on air
  std::int64_t busy_since_ms = 0;
  std::int64_t busy_bytes = 0;
  int sent_before = 0;        // fields from V(A) on that went out at least once
  bool i_due = false;         // new I frames go in this pass's transmit step
  bool srt_measured = false;  // srt_ms holds a measured round trip
  bool port_seen = false;
  unsigned long port_connection = 0;
  ax25_ms_source ms_source = nullptr;
};

// Control bytes without P/F; 0x100 marks a command that starts T1 once sent.
// I (0x000) stands for the new I frames that the window lets go.
namespace ctl {
constexpr std::uint16_t DM = 0x00F;
constexpr std::uint16_t UA = 0x063;
constexpr std::uint16_t RR = 0x001;
constexpr std::uint16_t I = 0x000;
constexpr std::uint16_t SABM_T1 = 0x12F;
constexpr std::uint16_t DISC_T1 = 0x143;
constexpr std::uint16_t RR_POLL_T1 = 0x101;
constexpr std::uint16_t none = 0xFFFF;   // no frame
constexpr std::uint16_t unset = 0xFFFE;  // cell never filled in
}  // namespace ctl

constexpr std::uint16_t t1_start_bit = 0x100;
constexpr std::uint8_t pf_bit = ax25_frame::PF;
using ax25_frame::DISC;
using ax25_frame::DM;
using ax25_frame::SABM;
using ax25_frame::UA;
constexpr std::uint8_t PID_none = ax25_frame::PID_NONE;
constexpr int su_frame_length = ax25_frame::su_length;
constexpr int i_header_length = ax25_frame::header_length;
// On the air a frame is its AX.25 bytes (not the KISS byte) plus the frame
// check sequence and a flag.
constexpr int air_overhead = 3 - 1;

namespace st {
constexpr std::uint8_t stay = 0xFF;
}  // namespace st

// What a cell does beside sending its frame and changing state.
namespace act {
constexpr std::uint8_t none = 0;
// V(S) goes back to the N(R) just received: the fields after it go again.
constexpr std::uint8_t go_back = 1;
}  // namespace act

struct link_cell {
  std::uint16_t ctl;
  std::uint8_t next;
  std::uint8_t action = act::none;
};

// The events, one row each. RNR counts as RR. An out-of-sequence I frame is
// split by its poll bit: a peer that repeats its oldest unacknowledged frame
// with P=1 needs an RR F=1 carrying V(R) to learn that it arrived.
enum class link_event : std::uint8_t {
  i_in_seq_p1,
  i_in_seq_p0,
  i_out_of_seq_p1,
  i_out_of_seq_p0,
  rr_cmd_p1,
  rr_cmd_p0,
  rr_rsp_f1,
  rr_rsp_f0,
  rej_cmd_p1,
  rej_cmd_p0,
  rej_rsp_f1,
  rej_rsp_f0,
  sabm,
  disc,
  ua,
  dm,
  connect_request,
  disconnect_request,
  t1_expiry,
  retries_exhausted,
  t3_expiry,
  data_waiting,
  count
};
constexpr std::size_t event_count = static_cast<std::size_t>(link_event::count);
constexpr std::size_t index_of(link_event e) {
  return static_cast<std::size_t>(e);
}

// Columns S1 S2 S4 S5 S7.
constexpr std::size_t state_columns = 5;
using link_row = std::array<link_cell, state_columns>;

}  // namespace

static constinit link_locals local{};

static constexpr std::size_t column_of(std::uint8_t state) {
  switch (state) {
    case ax25_s1:
      return 0;
    case ax25_s2:
      return 1;
    case ax25_s4:
      return 2;
    case ax25_s5:
      return 3;
    default:
      return 4;  // ax25_s7: nothing else is ever entered
  }
}

// Every state change stops T1 (the wait it timed is over; a cell that sends
// a command starts it again), and one caused by a frame from the peer
// clears the retry count. In S2 and S4 only UA and DM end the wait: other
// frames leave T1 running, so a lost UA costs one T1. In S7 only the answer
// to the poll (a response with F=1) ends it.
static constexpr auto ax25_table = [] {
  std::array<link_row, event_count> t{};
  for (link_row& r : t) r.fill({ctl::unset, st::stay});
  auto row = [&t](link_event e) -> link_row& { return t[index_of(e)]; };
  constexpr link_cell none{ctl::none, st::stay};
  // I frames are dropped before they reach the table below S5.
  constexpr link_cell ignored{ctl::none, st::stay};
  constexpr link_cell to_s1{ctl::none, ax25_s1};
  constexpr link_cell to_s5{ctl::none, ax25_s5};
  constexpr link_cell rr{ctl::RR, st::stay};
  constexpr link_cell dm_reply{ctl::DM, st::stay};
  constexpr link_cell dm_s1{ctl::DM, ax25_s1};
  constexpr link_cell back{ctl::I, st::stay, act::go_back};
  constexpr link_cell back_s5{ctl::I, ax25_s5, act::go_back};
  constexpr link_cell rr_back{ctl::RR, st::stay, act::go_back};
  constexpr link_cell rr_back_s5{ctl::RR, ax25_s5, act::go_back};
  constexpr link_cell sabm_t1{ctl::SABM_T1, ax25_s2};
  constexpr link_cell disc_t1{ctl::DISC_T1, ax25_s4};
  constexpr link_cell poll{ctl::RR_POLL_T1, st::stay};
  constexpr link_cell poll_s7{ctl::RR_POLL_T1, ax25_s7};
  using enum link_event;
  // clang-format off
  //                          S1       S2       S4       S5       S7
  row(i_in_seq_p1)        = {{ignored, ignored, ignored, rr,      rr}};
  row(i_in_seq_p0)        = {{ignored, ignored, ignored, rr,      rr}};
  row(i_out_of_seq_p1)    = {{ignored, ignored, ignored, rr,      rr}};
  row(i_out_of_seq_p0)    = {{ignored, ignored, ignored, none,    none}};
  row(rr_cmd_p1)          = {{dm_reply, none,   dm_s1,   rr,      rr}};
  row(rr_cmd_p0)          = {{none,    none,    none,    none,    none}};
  row(rr_rsp_f1)          = {{none,    none,    none,    none,    back_s5}};
  row(rr_rsp_f0)          = {{none,    none,    none,    none,    none}};
  row(rej_cmd_p1)         = {{dm_reply, none,   dm_s1,   rr_back, rr_back_s5}};
  row(rej_cmd_p0)         = {{none,    none,    none,    back,    back_s5}};
  row(rej_rsp_f1)         = {{none,    none,    none,    back,    back_s5}};
  row(rej_rsp_f0)         = {{none,    none,    none,    back,    back_s5}};
  row(sabm)               = {{{ctl::UA, ax25_s5}, {ctl::UA, ax25_s5},
                              dm_s1,   {ctl::UA, st::stay},
                              {ctl::UA, ax25_s5}}};
  row(disc)               = {{dm_reply, dm_s1,  {ctl::UA, ax25_s1},
                              {ctl::UA, ax25_s1}, {ctl::UA, ax25_s1}}};
  row(ua)                 = {{none,    to_s5,   to_s1,   none,    none}};
  row(dm)                 = {{none,    to_s1,   to_s1,   to_s1,   to_s1}};
  row(connect_request)    = {{sabm_t1, sabm_t1, sabm_t1, sabm_t1, sabm_t1}};
  row(disconnect_request) = {{none,    disc_t1, none,    disc_t1, disc_t1}};
  row(t1_expiry)          = {{none,    {ctl::SABM_T1, st::stay},
                              {ctl::DISC_T1, st::stay}, poll_s7, poll}};
  row(retries_exhausted)  = {{none,    to_s1,   to_s1,   to_s1,   to_s1}};
  row(t3_expiry)          = {{none,    {ctl::SABM_T1, st::stay},
                              {ctl::DISC_T1, st::stay}, poll_s7, none}};
  row(data_waiting)       = {{none,    none,    none,    {ctl::I, st::stay},
                              none}};
  // clang-format on
  return t;
}();

static constexpr bool every_cell_filled(
    const std::array<link_row, event_count>& t) {
  for (const link_row& r : t)
    for (const link_cell& c : r)
      if (c.ctl == ctl::unset) return false;
  return true;
}
static_assert(every_cell_filled(ax25_table), "an (event, state) cell is unset");

static std::int64_t now_ms() {
  if (local.ms_source != nullptr) return local.ms_source();
  if (clock_is_faked()) return clock_now() * 1000;
  return clock_monotonic_ms();
}

// Frees every record of `q` and leaves it empty.
static void release_all(frame_queue* q) {
  while (void* r = queue_pop(q)) frame_free(static_cast<frame_buf*>(r));
}

static int outstanding() { return (ax25_link.vs - ax25_link.va) & 7; }

static int window_size() {
  std::uint8_t window = ax25_link.window;
  if (window < ax25_window_min) window = ax25_window_min;
  if (window > ax25_window_max) window = ax25_window_max;
  return window;
}

// The round trip and four times its variation (2 x the round trip before
// one is measured), doubled for each retry in a row (a peer that is slow to
// answer is not polled again before it could have answered).
static std::int32_t t1_length_ms() {
  std::int64_t t = local.srt_measured
                       ? static_cast<std::int64_t>(ax25_link.srt_ms) +
                             4 * ax25_link.rttvar_ms
                       : 2 * static_cast<std::int64_t>(ax25_link.srt_ms);
  if (t < ax25_t1_min_ms) t = ax25_t1_min_ms;
  const int doublings = ax25_link.retry < 2 ? ax25_link.retry : 2;
  t <<= doublings > 0 ? doublings : 0;
  if (t > ax25_t1_max_ms) t = ax25_t1_max_ms;
  return static_cast<std::int32_t>(t);
}

// T1 from `from_ms` (when the frame it waits for could have left the air).
static void start_t1(std::int64_t from_ms) {
  ax25_link.t1_on = 1;
  ax25_link.t1_due_ms = from_ms + t1_length_ms();
}

// A frame of `length` bytes (KISS byte included) handed to the TNC now:
// when it could start and finish on the air, frames going one after another.
static std::int64_t air_ms(int air_bytes) {
  return static_cast<std::int64_t>(air_bytes) * ax25_link.byte_us / 1000;
}

// The byte time is never below the channel's (it starts slow and is only
// lowered to bounds the acknowledgements prove), so the estimates are
// never early: a TNC estimated idle is idle.
static sent_frame hand_over(int length) {
  sent_frame s;
  s.handed_ms = now_ms();
  const bool idle = local.tnc_free_ms <= s.handed_ms;
  if (idle) {
    local.busy_since_ms = s.handed_ms;
    local.busy_bytes = 0;
  }
  s.start_ms = idle ? s.handed_ms : local.tnc_free_ms;
  s.air_bytes = length + air_overhead;
  s.done_ms = s.start_ms + air_ms(s.air_bytes);
  s.first_start_ms = s.start_ms;
  local.busy_bytes += s.air_bytes;
  s.busy_since_ms = local.busy_since_ms;
  s.busy_bytes = local.busy_bytes;
  local.tnc_free_ms = s.done_ms;
  return s;
}

// What the acknowledgement of `s`, the newest frame it covered, tells
// when that frame went once (a repeated one may be answered for either
// copy): the round trip from when it could have started on the air, as
// estimated when it was handed over, smoothed with its variation (the
// first alone, then 7/8 old and 1/8 new, 3/4 and 1/4 for the variation);
// and a bound on the byte time, since the TNC sent every byte handed since
// it was last idle before the answer came.
static void measure(const sent_frame& s) {
  if (s.again) return;
  const std::int64_t now = now_ms();
  std::int64_t rtt = now - s.first_start_ms;
  if (rtt >= 0) {
    if (rtt > ax25_t1_max_ms) rtt = ax25_t1_max_ms;
    std::int64_t srt = ax25_link.srt_ms;
    std::int64_t var = ax25_link.rttvar_ms;
    if (!local.srt_measured) {
      srt = rtt;
      var = rtt / 2;
    } else {
      const std::int64_t d = srt > rtt ? srt - rtt : rtt - srt;
      var = (3 * var + d) / 4;
      srt = (7 * srt + rtt) / 8;
    }
    local.srt_measured = true;
    ax25_link.srt_ms = static_cast<std::int32_t>(srt);
    ax25_link.rttvar_ms = static_cast<std::int32_t>(var);
  }
  if (s.busy_bytes > 0 && now > s.busy_since_ms) {
    std::int64_t us = (now - s.busy_since_ms) * 1000 / s.busy_bytes;
    if (us < ax25_byte_us_floor) us = ax25_byte_us_floor;
    if (us < ax25_link.byte_us)
      ax25_link.byte_us = static_cast<std::int32_t>(us);
  }
}

// Once an acknowledgement came, the frames it covered are off the air: the
// ones still outstanding go from now on, one after another.
static void estimate_again() {
  std::int64_t t = now_ms();
  for (int i = 0; i < outstanding(); ++i) {
    sent_frame& s =
        local.sent[static_cast<std::size_t>((ax25_link.va + i) & 7)];
    s.start_ms = s.handed_ms > t ? s.handed_ms : t;
    s.done_ms = s.start_ms + air_ms(s.air_bytes);
    t = s.done_ms;
  }
  if (t < local.tnc_free_ms) local.tnc_free_ms = t;
}

// The only writer of `state` apart from the reset and a lost port.
// `from_frame`: the event came from a received frame, whose P/F bit is
// `poll`; a local event always polls and goes at once.
static void apply_event(link_event e, bool poll, bool from_frame) {
  const link_cell c = ax25_table[index_of(e)][column_of(ax25_link.state)];
  if (c.next != st::stay && c.next != ax25_link.state) {
    ax25_link.state = c.next;
    ax25_link.t1_on = 0;
    if (from_frame) ax25_link.retry = 0;
    pass_work_done = 1;
  }
  if ((c.action & act::go_back) != 0) ax25_link.vs = ax25_link.va;
  if (c.ctl == ctl::none) return;
  if (c.ctl == ctl::I) {
    local.i_due = true;
    return;
  }
  const bool at_once = poll || !from_frame;
  ax25_link.pending_ctl =
      static_cast<std::uint16_t>(c.ctl | (at_once ? pf_bit : 0));
  ax25_link.pending = 1;
  ax25_link.t2 = at_once ? 0 : ax25_t2_seconds;
  // A cell that answers and goes back sends the fields again as well.
  if ((c.action & act::go_back) != 0) local.i_due = true;
}

static bool is_supervisory_ack(std::uint8_t control) {
  const std::uint8_t low = control & 0x0F;
  return low == 0x01 || low == 0x05 || low == 0x09;
}

// N(R) acknowledges every frame before it: free the fields up to it. An
// N(R) outside V(A)..V(S) names no frame sent and is ignored. In S5 T1 then
// waits for what is still outstanding, or stops; in S7 it times the poll.
static void acknowledge(std::uint8_t control) {
  const int nr = control >> 5;
  const int k = (nr - ax25_link.va) & 7;
  if (k == 0 || k > outstanding()) return;
  const sent_frame newest = local.sent[static_cast<std::size_t>((nr - 1) & 7)];
  for (int i = 0; i < k; ++i) {
    frame_buf* f = static_cast<frame_buf*>(queue_pop(&ax25_link.snd_queue));
    if (f == nullptr) break;
    ax25_link.snd_bytes =
        static_cast<std::uint16_t>(ax25_link.snd_bytes + f->length);
    frame_free(f);
  }
  ax25_link.va = static_cast<std::uint8_t>(nr);
  local.sent_before = local.sent_before > k ? local.sent_before - k : 0;
  measure(newest);
  estimate_again();
  pass_work_done = 1;
  if (ax25_link.state != ax25_s5) return;
  ax25_link.retry = 0;
  if (outstanding() == 0) {
    ax25_link.t1_on = 0;
  } else {
    start_t1(
        local.sent[static_cast<std::size_t>((ax25_link.vs - 1) & 7)].done_ms);
  }
}

static void supervisory_path(const frame_buf* f) {
  const std::uint8_t* b = f->bytes();
  const std::uint8_t control = b[ax25_frame::control_at];
  if (is_supervisory_ack(control)) acknowledge(control);
  const bool command =
      (b[ax25_frame::dest_at + ax25_frame::ssid_at] & 0x80) != 0;
  const bool pf = (control & pf_bit) != 0;
  link_event e;
  using enum link_event;
  switch (control & 0x0F) {
    case 0x01:  // RR
    case 0x05:  // RNR: the peer's N(R) counts; it is not waited for
      e = command ? (pf ? rr_cmd_p1 : rr_cmd_p0) : (pf ? rr_rsp_f1 : rr_rsp_f0);
      break;
    case 0x09:  // REJ
      e = command ? (pf ? rej_cmd_p1 : rej_cmd_p0)
                  : (pf ? rej_rsp_f1 : rej_rsp_f0);
      break;
    default:
      switch (control & ~pf_bit) {
        case SABM:
          e = sabm;
          break;
        case DISC:
          e = disc;
          break;
        case UA:
          e = ua;
          break;
        case DM:
          e = dm;
          break;
        default:
          return;  // FRMR, UI, unknown: counted as heard, no event
      }
  }
  apply_event(e, pf, true);
}

static void i_frame_path(const frame_buf* f) {
  if (ax25_link.state < ax25_s5) return;  // not connected: dropped unread
  const std::uint8_t* b = f->bytes();
  const std::uint8_t control = b[ax25_frame::control_at];
  acknowledge(control);
  const bool poll = (control & pf_bit) != 0;
  const std::uint8_t ns = (control >> 1) & 7;
  // A frame in sequence that finds rcv_queue full is treated as out of
  // sequence: V(R) stays, so the peer repeats it once the user has read.
  const bool room = queue_count(&ax25_link.rcv_queue) < ax25_rcv_queue_limit;
  if (ns == ax25_link.vr && room) {
    ax25_link.vr = static_cast<std::uint8_t>((ax25_link.vr + 1) & 7);
    // A frame that ends at its control byte (no PID) carries an empty field.
    const int length =
        f->length > i_header_length ? f->length - i_header_length : 0;
    ax25_link.rcv_bytes =
        static_cast<std::uint16_t>(ax25_link.rcv_bytes + length);
    frame_buf* field = frame_alloc(length);
    if (field == nullptr) fatal_check("ax25lnk", 201);
    frame_put(field, b + i_header_length, length);
    queue_append(&ax25_link.rcv_queue, field);
    apply_event(poll ? link_event::i_in_seq_p1 : link_event::i_in_seq_p0, poll,
                true);
  } else {
    apply_event(
        poll ? link_event::i_out_of_seq_p1 : link_event::i_out_of_seq_p0, poll,
        true);
  }
}

// A frame on this link's KISS port from `from` to `to` (callsign and SSID
// compared, as addr_compare does).
static bool frame_between(const frame_buf* f, const ax25_addr& to,
                          const ax25_addr& from) {
  if (f->length < su_frame_length) return false;
  const std::uint8_t* b = f->bytes();
  if ((b[ax25_frame::kiss_at] >> 4) != ax25_link.kiss_port) return false;
  ax25_addr dest;
  ax25_addr src;
  for (int k = 0; k < 7; ++k) {
    dest.b[k] = b[ax25_frame::dest_at + k];
    src.b[k] = b[ax25_frame::source_at + k];
  }
  return addr_compare(&dest, &to) == 0 && addr_compare(&src, &from) == 0;
}

static bool is_link_frame(const frame_buf* f) {
  return frame_between(f, ax25_link.own_addr, ax25_link.peer_addr);
}

// A frame this link queued for its peer (to tx_queue).
static bool is_own_frame(const frame_buf* f) {
  return frame_between(f, ax25_link.peer_addr, ax25_link.own_addr);
}

static std::int16_t receive_step() {
  frame_buf* f = static_cast<frame_buf*>(queue_pop(&rx_queue));
  if (f == nullptr) return -1;
  if (!is_link_frame(f)) {
    queue_push_front(&rx_queue, f);
    return -1;
  }
  pass_work_done = 1;
  if ((f->bytes()[ax25_frame::control_at] & 0x01) != 0)
    supervisory_path(f);
  else
    i_frame_path(f);
  ax25_link.t3_on = 1;
  ax25_link.t3 = ax25_t3_seconds;
  frame_free(f);
  return 0;
}

// The field that would go next, or nullptr.
static const frame_buf* next_field() {
  const frame_buf* field =
      static_cast<const frame_buf*>(ax25_link.snd_queue.head);
  for (int i = 0; i < outstanding() && field != nullptr; ++i)
    field = static_cast<const frame_buf*>(queue_next(field));
  return field;
}

// How many frames may be outstanding: the window, but no more than keep
// the channel busy for one round trip (with a margin of a quarter), at
// least two. A peer that acknowledges each frame then gets a new one as
// each acknowledgement comes, and a frame lost costs only the few queued
// behind it in the TNC, not a whole window of them.
static int send_limit(const frame_buf* field) {
  const int window = window_size();
  if (field == nullptr || window <= 2) return window;
  const std::int64_t air =
      air_ms(i_header_length + field->length + air_overhead);
  if (air <= 0) return window;
  const std::int64_t srt = static_cast<std::int64_t>(ax25_link.srt_ms) * 5 / 4;
  std::int64_t n = (srt + air - 1) / air;
  if (n < 2) n = 2;
  return n < window ? static_cast<int>(n) : window;
}

// New fields may go: connected, a field not yet sent, and room for it.
static bool data_may_go() {
  if (ax25_link.state != ax25_s5) return false;
  const frame_buf* field = next_field();
  return field != nullptr && outstanding() < send_limit(field);
}

static void local_event_step() {
  if (ax25_link.conn_req != 0) {
    ax25_link.conn_req = 0;
    ax25_reset();
    apply_event(link_event::connect_request, true, false);
  } else if (ax25_link.disc_req != 0) {
    ax25_link.disc_req = 0;
    apply_event(link_event::disconnect_request, true, false);
  } else if (ax25_link.t1_on != 0 && now_ms() >= ax25_link.t1_due_ms) {
    // A command goes once and is repeated at most retry_limit times.
    const bool exhausted = ax25_link.retry >= ax25_retry_limit;
    ++ax25_link.retry;
    ax25_link.t1_on = 0;
    ax25_link.t1 = 0;
    apply_event(
        exhausted ? link_event::retries_exhausted : link_event::t1_expiry, true,
        false);
  } else if (ax25_link.t3_on != 0 && ax25_link.t3 == 0) {
    ax25_link.t3_on = 0;
    apply_event(link_event::t3_expiry, true, false);
  } else if (data_may_go()) {
    apply_event(link_event::data_waiting, true, false);
  }
}

// Writes the KISS byte and both addresses: the peer as destination, this
// station as source with the end-of-address bit; the C bit in the
// destination for a command, in the source for a response.
static void put_header(frame_buf* f, bool command) {
  using ax25_frame::control_at, ax25_frame::dest_at, ax25_frame::kiss_at,
      ax25_frame::source_at, ax25_frame::ssid_at;
  std::uint8_t h[control_at];
  h[kiss_at] = static_cast<std::uint8_t>(ax25_link.kiss_port << 4);
  for (int k = 0; k < 7; ++k) {
    h[dest_at + k] = ax25_link.peer_addr.b[k];
    h[source_at + k] = ax25_link.own_addr.b[k];
  }
  std::uint8_t& dest_ssid = h[dest_at + ssid_at];
  std::uint8_t& source_ssid = h[source_at + ssid_at];
  dest_ssid =
      static_cast<std::uint8_t>((dest_ssid & 0x7E) | (command ? 0x80 : 0x00));
  source_ssid = static_cast<std::uint8_t>((source_ssid & 0x7E) |
                                          (command ? 0x00 : 0x80) | 0x01);
  frame_put(f, h, sizeof h);
}

static void send_su_frame() {
  frame_buf* f = frame_alloc(su_frame_length);
  if (f == nullptr) fatal_check("ax25lnk", 384);
  std::uint8_t control = static_cast<std::uint8_t>(ax25_link.pending_ctl);
  if (is_supervisory_ack(control))
    control = static_cast<std::uint8_t>((control & 0x1F) | (ax25_link.vr << 5));
  put_header(f, (ax25_link.pending_ctl & t1_start_bit) != 0);
  frame_put(f, &control, 1);
  const sent_frame s = hand_over(f->length);
  queue_append(&tx_queue, f);
  if ((ax25_link.pending_ctl & t1_start_bit) != 0) start_t1(s.done_ms);
}

// Sends the fields from V(S) on while there is room (send_limit), each
// once. Returns the number sent.
static int send_new_i_frames() {
  int out = outstanding();
  const frame_buf* field = next_field();
  const int window = send_limit(field);
  int n = 0;
  for (; out < window && field != nullptr;
       ++out, ++n, field = static_cast<const frame_buf*>(queue_next(field))) {
    frame_buf* f = frame_alloc(i_header_length + field->length);
    if (f == nullptr) fatal_check("ax25lnk", 423);
    put_header(f, true);
    // P stays clear: the peer acknowledges on its own, and an F=1 answer
    // then only ever answers a poll (an F=1 that answered an I frame could
    // be taken for the poll's answer and send fields again for nothing).
    const std::uint8_t ns = ax25_link.vs;
    const std::uint8_t head[2] = {
        static_cast<std::uint8_t>((ax25_link.vr << 5) | (ns << 1)), PID_none};
    frame_put(f, head, 2);
    frame_put(f, field->bytes(), field->length);
    sent_frame s = hand_over(f->length);
    s.again = out < local.sent_before;
    if (s.again) ++ax25_link.i_frames_again;
    ++ax25_link.i_frames_sent;
    local.sent[ns] = s;
    if (out + 1 > local.sent_before) local.sent_before = out + 1;
    ax25_link.vs = static_cast<std::uint8_t>((ns + 1) & 7);
    queue_append(&tx_queue, f);
  }
  return n;
}

static void transmit_step() {
  const frame_buf* old_tail = static_cast<const frame_buf*>(tx_queue.tail);
  if (ax25_link.pending != 0 && ax25_link.t2 <= 0) {
    send_su_frame();
    ax25_link.pending = 0;
  }
  if (local.i_due) {
    local.i_due = false;
    if (ax25_link.state == ax25_s5 && send_new_i_frames() > 0) {
      // The I frames carry N(R): an acknowledgement still waiting for its
      // delay is no longer needed.
      if (ax25_link.pending != 0 && ax25_link.pending_ctl == ctl::RR)
        ax25_link.pending = 0;
      start_t1(
          local.sent[static_cast<std::size_t>((ax25_link.vs - 1) & 7)].done_ms);
    }
  }
  if (tx_queue.tail != old_tail) pass_work_done = 1;
}

// However long the pass took, a change of second counts as one second for
// T2 and T3. T1 shows the seconds left until its deadline.
static void timer_tick() {
  if (ax25_link.t1_on != 0) {
    const std::int64_t left = ax25_link.t1_due_ms - now_ms();
    std::int64_t secs = left > 0 ? (left + 999) / 1000 : 0;
    if (secs > 0x7FFF) secs = 0x7FFF;
    ax25_link.t1 = static_cast<std::int16_t>(secs);
  }
  const std::int64_t now = clock_now();
  if (now == local.last_second) return;
  local.last_second = now;
  if (ax25_link.t2 > 0) --ax25_link.t2;
  if (ax25_link.t3_on != 0 && ax25_link.t3 > 0) --ax25_link.t3;
}

// Takes this link's frames off tx_queue (a TNC that lost its connection
// would send them, stale, once it is back); other frames keep their order.
static void drop_own_frames() {
  frame_queue keep{};
  while (void* r = queue_pop(&tx_queue)) {
    frame_buf* f = static_cast<frame_buf*>(r);
    if (is_own_frame(f))
      frame_free(f);
    else
      queue_append(&keep, f);
  }
  while (void* r = queue_pop(&keep)) queue_append(&tx_queue, r);
}

// While the port is down, or once it came back as a new connection, the
// link is down: nothing is sent and no retry counted. Returns true while the
// port is down (the pass then does nothing else).
static bool port_lost() {
  const bool up = kiss_port_up();
  const unsigned long c = kiss_port_connection();
  const bool fresh = local.port_seen && c != local.port_connection;
  local.port_seen = true;
  local.port_connection = c;
  if (up && !fresh) return false;
  if (ax25_link.state != ax25_s1 || ax25_link.pending != 0 ||
      ax25_link.t1_on != 0) {
    ax25_link.state = ax25_s1;
    ax25_link.pending = 0;
    ax25_link.t1_on = 0;
    ax25_link.t3_on = 0;
    local.i_due = false;
    drop_own_frames();
    pass_work_done = 1;
  }
  local.tnc_free_ms = 0;
  if (up) return false;
  // Requests are taken and come to nothing: a connect ends in S1 at once.
  if (ax25_link.conn_req != 0) {
    ax25_link.conn_req = 0;
    ax25_reset();
    pass_work_done = 1;
  }
  ax25_link.disc_req = 0;
  return true;
}

void ax25_init() {
  callsign_to_addr(settings.mycall, &ax25_link.own_addr);
  callsign_to_addr(settings.bbscall, &ax25_link.peer_addr);
  ax25_link.kiss_port = 0;
  ax25_link.window = 1;
  ax25_reset();
}

void ax25_reset() {
  ax25_link.state = ax25_s1;
  ax25_link.conn_req = 0;
  ax25_link.disc_req = 0;
  ax25_link.vr = 0;
  ax25_link.vs = 0;
  ax25_link.va = 0;
  ax25_link.pending = 0;
  ax25_link.t1_on = 0;
  ax25_link.t3_on = 0;
  ax25_link.retry = 0;
  ax25_link.rcv_bytes = 0;
  ax25_link.snd_bytes = 0;
  release_all(&ax25_link.rcv_queue);
  release_all(&ax25_link.snd_queue);
  local.sent_before = 0;
  local.i_due = false;
}

std::int16_t ax25_poll() {
  if (port_lost()) {
    timer_tick();
    return -1;
  }
  const std::int16_t result = receive_step();
  local_event_step();
  transmit_step();
  timer_tick();
  return result;
}

bool ax25_timers_running() {
  return ax25_link.state != ax25_s1 || ax25_link.t1_on != 0 ||
         ax25_link.t3_on != 0 || ax25_link.t2 > 0 || ax25_link.pending != 0;
}

void ax25_ms_clock_use(ax25_ms_source s) { local.ms_source = s; }

void ax25lnk_test_reset() {
  release_all(&ax25_link.rcv_queue);
  release_all(&ax25_link.snd_queue);
  ax25_link = ax25_link_record{};
  const ax25_ms_source source = local.ms_source;
  local = link_locals{};
  local.ms_source = source;
}

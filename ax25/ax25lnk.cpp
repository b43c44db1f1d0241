// ax25/ax25lnk.cpp: see ax25lnk.h.
#include "ax25/ax25lnk.h"

#include <array>
#include <cstddef>
#include <cstdint>

#include "platform/clock.h"
#include "platform/fatal.h"
#include "settings/settings.h"
#include "tnc/pbkiss.h"

constinit ax25_link_record ax25_link{};

namespace {

struct link_locals {
  std::int64_t last_second = 0;  // clock second seen by the last timer tick
};

// Control bytes without P/F; 0x100 marks a command that starts T1 once sent.
// An I burst has bit 0 clear, S and U frames have it set.
namespace ctl {
constexpr std::uint16_t DM = 0x00F;
constexpr std::uint16_t UA = 0x063;
constexpr std::uint16_t RR = 0x001;
constexpr std::uint16_t I = 0x000;
constexpr std::uint16_t SABM_T1 = 0x12F;
constexpr std::uint16_t DISC_T1 = 0x143;
constexpr std::uint16_t RR_POLL_T1 = 0x101;
constexpr std::uint16_t I_T1 = 0x100;
constexpr std::uint16_t none = 0xFFFF;   // no frame
constexpr std::uint16_t unset = 0xFFFE;  // cell never filled in
}  // namespace ctl

constexpr std::uint16_t t1_start_bit = 0x100;
constexpr std::uint8_t pf_bit = 0x10;
constexpr std::uint8_t SABM = 0x2F;
constexpr std::uint8_t DISC = 0x43;
constexpr std::uint8_t UA = 0x63;
constexpr std::uint8_t DM = 0x0F;
constexpr std::uint8_t PID_none = 0xF0;
constexpr int su_frame_length = 16;  // KISS byte, two addresses, control
constexpr int i_header_length = 17;  // the same and the PID

namespace st {
constexpr std::uint8_t stay = 0xFF;
}  // namespace st

struct link_cell {
  std::uint16_t ctl;
  std::uint8_t next;
};

// The events, one row each. An out-of-sequence I frame is split by its poll
// bit: a peer that repeats its oldest unacknowledged frame with P=1 needs an
// RR F=1 carrying V(R) to learn that it arrived, or it gives up the link.
enum class link_event : std::uint8_t {
  i_in_seq_p1,
  i_in_seq_p0,
  i_out_of_seq_p1,
  i_out_of_seq_p0,
  rr_cmd_p1,
  rr_cmd_p0,
  rr_rsp_f1,
  rr_rsp_f0,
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
  constexpr link_cell i{ctl::I, st::stay};
  constexpr link_cell sabm_t1{ctl::SABM_T1, ax25_s2};
  constexpr link_cell disc_t1{ctl::DISC_T1, ax25_s4};
  using enum link_event;
  // clang-format off
  //                          S1       S2       S4       S5       S7
  row(i_in_seq_p1)        = {{ignored, ignored, ignored, rr,      rr}};
  row(i_in_seq_p0)        = {{ignored, ignored, ignored, i,       i}};
  row(i_out_of_seq_p1)    = {{ignored, ignored, ignored, rr,      rr}};
  row(i_out_of_seq_p0)    = {{ignored, ignored, ignored, none,    none}};
  row(rr_cmd_p1)          = {{{ctl::DM, st::stay}, none,
                              {ctl::DM, ax25_s1},          rr,      rr}};
  row(rr_cmd_p0)          = {{none,    none,    none,    i,  {ctl::I, ax25_s5}}};
  row(rr_rsp_f1)          = {{none,    none,    none,    i,  {ctl::I, ax25_s5}}};
  row(rr_rsp_f0)          = {{none,    none,    none,    i,  {ctl::I, ax25_s5}}};
  row(sabm) = {{{ctl::UA, ax25_s5}, {ctl::UA, ax25_s5},
                              {ctl::DM, ax25_s1}, {ctl::UA, st::stay},
                              {ctl::UA, ax25_s5}}};
  row(disc) = {{{ctl::DM, st::stay}, {ctl::DM, ax25_s1},
                              {ctl::UA, ax25_s1}, {ctl::UA, ax25_s1},
                              {ctl::UA, ax25_s1}}};
  row(ua)                 = {{none,    to_s5,   to_s1,   none,    none}};
  row(dm)                 = {{none,    to_s1,   to_s1,   to_s1,   to_s1}};
  row(connect_request)    = {{sabm_t1, sabm_t1, sabm_t1, sabm_t1, sabm_t1}};
  row(disconnect_request) = {{none,    disc_t1, none,    disc_t1, disc_t1}};
  row(t1_expiry)          = {{none, {ctl::SABM_T1, st::stay},
                              {ctl::DISC_T1, st::stay},
                              {ctl::RR_POLL_T1, ax25_s7},
                              {ctl::RR_POLL_T1, st::stay}}};
  row(retries_exhausted)  = {{none,    to_s1,   to_s1,   to_s1,   to_s1}};
  row(t3_expiry)          = {{none, {ctl::SABM_T1, st::stay},
                              {ctl::DISC_T1, st::stay},
                              {ctl::RR_POLL_T1, ax25_s7}, none}};
  row(data_waiting)       = {{none,    none,    none,  {ctl::I_T1, st::stay},
                              {ctl::I_T1, ax25_s5}}};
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

// Frees every record of `q` and leaves it empty.
static void release_all(frame_queue* q) {
  while (void* r = queue_pop(q)) frame_free(static_cast<frame_buf*>(r));
}

// The only writer of `state` apart from the reset. `from_frame`: the event
// came from a received frame, whose P/F bit is `poll`; a local event always
// polls and goes at once.
static void apply_event(link_event e, bool poll, bool from_frame) {
  const link_cell c = ax25_table[index_of(e)][column_of(ax25_link.state)];
  if (c.next != st::stay && c.next != ax25_link.state) {
    ax25_link.state = c.next;
    pass_work_done = 1;
  }
  if (c.ctl == ctl::none) return;
  const bool at_once = poll || !from_frame;
  ax25_link.pending_ctl =
      static_cast<std::uint16_t>(c.ctl | (at_once ? pf_bit : 0));
  ax25_link.pending = 1;
  ax25_link.t2 = at_once ? 0 : ax25_t2_seconds;
}

static bool is_supervisory_ack(std::uint8_t control) {
  const std::uint8_t low = control & 0x0F;
  return low == 0x01 || low == 0x05 || low == 0x09;
}

// N(R) acknowledges every frame before it: free the fields up to it. An
// N(R) beyond what is outstanding stops where snd_queue runs out.
static void acknowledge(std::uint8_t control) {
  const std::uint8_t nr = static_cast<std::uint8_t>(control >> 5);
  while (ax25_link.vs != nr) {
    frame_buf* f = static_cast<frame_buf*>(queue_pop(&ax25_link.snd_queue));
    if (f == nullptr) break;
    ax25_link.snd_bytes =
        static_cast<std::uint16_t>(ax25_link.snd_bytes + f->length);
    frame_free(f);
    ax25_link.vs = static_cast<std::uint8_t>((ax25_link.vs + 1) & 7);
  }
}

static void supervisory_path(const frame_buf* f) {
  const std::uint8_t* b = f->bytes();
  const std::uint8_t control = b[15];
  if (is_supervisory_ack(control)) acknowledge(control);
  const bool command = (b[7] & 0x80) != 0;
  const bool pf = (control & pf_bit) != 0;
  link_event e;
  if ((control & 0x0F) == 0x01) {
    using enum link_event;
    e = command ? (pf ? rr_cmd_p1 : rr_cmd_p0) : (pf ? rr_rsp_f1 : rr_rsp_f0);
  } else {
    switch (control & ~pf_bit) {
      case SABM:
        e = link_event::sabm;
        break;
      case DISC:
        e = link_event::disc;
        break;
      case UA:
        e = link_event::ua;
        break;
      case DM:
        e = link_event::dm;
        break;
      default:
        return;  // RNR, REJ, FRMR, UI, unknown: counted as heard, no event
    }
  }
  apply_event(e, pf, true);
}

static void i_frame_path(const frame_buf* f) {
  if (ax25_link.state < ax25_s5) return;  // not connected: dropped unread
  const std::uint8_t* b = f->bytes();
  const std::uint8_t control = b[15];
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

static bool is_link_frame(const frame_buf* f) {
  if (f->length < su_frame_length) return false;
  const std::uint8_t* b = f->bytes();
  if ((b[0] >> 4) != ax25_link.kiss_port) return false;
  ax25_addr dest;
  ax25_addr src;
  for (int k = 0; k < 7; ++k) {
    dest.b[k] = b[1 + k];
    src.b[k] = b[8 + k];
  }
  return addr_compare(&dest, &ax25_link.own_addr) == 0 &&
         addr_compare(&src, &ax25_link.peer_addr) == 0;
}

static std::int16_t receive_step() {
  frame_buf* f = static_cast<frame_buf*>(queue_pop(&rx_queue));
  if (f == nullptr) return -1;
  if (!is_link_frame(f)) {
    queue_push_front(&rx_queue, f);
    return -1;
  }
  pass_work_done = 1;
  // Any frame from the peer shows it is there.
  ax25_link.t1_on = 0;
  ax25_link.retry = 0;
  if ((f->bytes()[15] & 0x01) != 0)
    supervisory_path(f);
  else
    i_frame_path(f);
  ax25_link.t3_on = 1;
  ax25_link.t3 = ax25_t3_seconds;
  frame_free(f);
  return 0;
}

static void local_event_step() {
  if (ax25_link.conn_req != 0) {
    ax25_link.conn_req = 0;
    ax25_reset();
    apply_event(link_event::connect_request, true, false);
  } else if (ax25_link.disc_req != 0) {
    ax25_link.disc_req = 0;
    apply_event(link_event::disconnect_request, true, false);
  } else if (ax25_link.t1_on != 0 && ax25_link.t1 == 0) {
    // A command goes once and is repeated at most retry_limit times.
    const bool exhausted = ax25_link.retry >= ax25_retry_limit;
    ++ax25_link.retry;
    if (exhausted) {
      ax25_link.t1_on = 0;
      apply_event(link_event::retries_exhausted, true, false);
    } else {
      apply_event(link_event::t1_expiry, true, false);
    }
  } else if (ax25_link.t3_on != 0 && ax25_link.t3 == 0) {
    ax25_link.t3_on = 0;
    apply_event(link_event::t3_expiry, true, false);
  } else if (ax25_link.snd_queue.head != nullptr && ax25_link.t1_on == 0) {
    apply_event(link_event::data_waiting, true, false);
  }
}

// Writes the KISS byte and both addresses: the peer as destination, this
// station as source with the end-of-address bit; the C bit in the
// destination for a command, in the source for a response.
static void put_header(frame_buf* f, bool command) {
  std::uint8_t h[15];
  h[0] = static_cast<std::uint8_t>(ax25_link.kiss_port << 4);
  for (int k = 0; k < 7; ++k) {
    h[1 + k] = ax25_link.peer_addr.b[k];
    h[8 + k] = ax25_link.own_addr.b[k];
  }
  h[7] = static_cast<std::uint8_t>((h[7] & 0x7E) | (command ? 0x80 : 0x00));
  h[14] = static_cast<std::uint8_t>((h[14] & 0x7E) | (command ? 0x00 : 0x80) |
                                    0x01);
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
  queue_append(&tx_queue, f);
}

// Sends the oldest unacknowledged fields again from V(S), P on the last.
static void send_i_burst() {
  std::uint8_t window = ax25_link.window;
  if (window < ax25_window_min) window = ax25_window_min;
  if (window > ax25_window_max) window = ax25_window_max;
  int n = queue_count(&ax25_link.snd_queue);
  if (n > window) n = window;
  const frame_buf* field =
      static_cast<const frame_buf*>(ax25_link.snd_queue.head);
  for (int i = 0; i < n;
       ++i, field = static_cast<const frame_buf*>(queue_next(field))) {
    frame_buf* f = frame_alloc(i_header_length + field->length);
    if (f == nullptr) fatal_check("ax25lnk", 423);
    put_header(f, true);
    const std::uint8_t ns = static_cast<std::uint8_t>((ax25_link.vs + i) & 7);
    const std::uint8_t head[2] = {
        static_cast<std::uint8_t>((ax25_link.vr << 5) | (ns << 1) |
                                  (i == n - 1 ? pf_bit : 0)),
        PID_none};
    frame_put(f, head, 2);
    frame_put(f, field->bytes(), field->length);
    queue_append(&tx_queue, f);
  }
}

static void transmit_step() {
  if (ax25_link.pending == 0 || ax25_link.t2 > 0) return;
  const frame_buf* old_tail = static_cast<const frame_buf*>(tx_queue.tail);
  if ((ax25_link.pending_ctl & 0x01) != 0)
    send_su_frame();
  else
    send_i_burst();
  if (tx_queue.tail != old_tail) pass_work_done = 1;
  if ((ax25_link.pending_ctl & t1_start_bit) != 0) {
    ax25_link.t1_on = 1;
    ax25_link.t1 = ax25_t1_seconds;
  }
  ax25_link.pending = 0;
}

// However long the pass took, a change of second counts as one second.
static void timer_tick() {
  const std::int64_t now = clock_now();
  if (now == local.last_second) return;
  local.last_second = now;
  if (ax25_link.t2 > 0) --ax25_link.t2;
  if (ax25_link.t1_on != 0 && ax25_link.t1 > 0) --ax25_link.t1;
  if (ax25_link.t3_on != 0 && ax25_link.t3 > 0) --ax25_link.t3;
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
  ax25_link.pending = 0;
  ax25_link.t1_on = 0;
  ax25_link.t3_on = 0;
  ax25_link.retry = 0;
  ax25_link.rcv_bytes = 0;
  ax25_link.snd_bytes = 0;
  release_all(&ax25_link.rcv_queue);
  release_all(&ax25_link.snd_queue);
}

std::int16_t ax25_poll() {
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

void ax25lnk_test_reset() {
  release_all(&ax25_link.rcv_queue);
  release_all(&ax25_link.snd_queue);
  ax25_link = ax25_link_record{};
  local = link_locals{};
}

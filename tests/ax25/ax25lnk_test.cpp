// tests/ax25/ax25lnk_test.cpp: the connected-mode link driven frame by frame
// with a fake clock: connect, data both ways, polls, timers, retries, frames
// that are not the link's, and the status line.
#include "ax25/ax25lnk.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <deque>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "framelib/pblib.h"
#include "platform/clock.h"
#include "platform/port.h"
#include "settings/flags.h"
#include "settings/settings.h"
#include "shell/main_loop.h"
#include "tests/support/test_util.h"
#include "tnc/pbkiss.h"

namespace {

constexpr std::uint8_t SABM = 0x2F, DISC = 0x43, UA = 0x63, DM = 0x0F,
                       RR = 0x01, RNR = 0x05, REJ = 0x09, UI = 0x03, P = 0x10;

constexpr std::uint8_t I(int ns, int nr, bool poll = false) {
  return static_cast<std::uint8_t>(nr << 5 | ns << 1 | (poll ? P : 0));
}
constexpr std::uint8_t S(std::uint8_t kind, int nr, bool pf = false) {
  return static_cast<std::uint8_t>(kind | nr << 5 | (pf ? P : 0));
}

ax25_addr addr(const char* call) {
  ax25_addr a;
  callsign_to_addr(call, &a);
  return a;
}

// A frame as the TNC delivers it: KISS byte, `to`, `from` with its C bits
// (destination for a command, source for a response) and the end bit, the
// control byte, then for I frames the PID and the information field.
std::string frame(std::uint8_t control, bool command, const std::string& info,
                  bool with_pid, const char* to = "N0CALL",
                  const char* from = "PSAT-1", int port = 0) {
  std::string s(1, static_cast<char>(port << 4));
  ax25_addr d = addr(to), f = addr(from);
  d.b[6] = static_cast<std::uint8_t>(d.b[6] | (command ? 0x80 : 0x00));
  f.b[6] = static_cast<std::uint8_t>(f.b[6] | (command ? 0x00 : 0x80) | 1);
  s.append(reinterpret_cast<const char*>(d.b), 7);
  s.append(reinterpret_cast<const char*>(f.b), 7);
  s.push_back(static_cast<char>(control));
  if (with_pid) s.push_back(static_cast<char>(0xF0));
  return s + info;
}
std::string cmd(std::uint8_t control) {
  return frame(control, true, "", false);
}
std::string rsp(std::uint8_t control) {
  return frame(control, false, "", false);
}
std::string iframe(std::uint8_t control, const std::string& info) {
  return frame(control, true, info, true);
}

void push_rx(const std::string& bytes) {
  frame_buf* f = frame_alloc(static_cast<int>(bytes.size()));
  ASSERT_NE(f, nullptr);
  frame_put(f, bytes.data(), static_cast<int>(bytes.size()));
  queue_append(&rx_queue, f);
}

void push_field(const std::string& info) {
  frame_buf* f = frame_alloc(static_cast<int>(info.size()));
  ASSERT_NE(f, nullptr);
  frame_put(f, info.data(), static_cast<int>(info.size()));
  queue_append(&ax25_link.snd_queue, f);
}

std::string control_name(std::uint8_t c) {
  if ((c & 1) == 0)
    return "I" + std::to_string(c >> 1 & 7) + "/" + std::to_string(c >> 5);
  switch (c & 0x0F) {
    case RR:
      return "RR" + std::to_string(c >> 5);
    case RNR:
      return "RNR" + std::to_string(c >> 5);
    case REJ:
      return "REJ" + std::to_string(c >> 5);
  }
  switch (c & ~P) {
    case SABM:
      return "SABM";
    case DISC:
      return "DISC";
    case UA:
      return "UA";
    case DM:
      return "DM";
  }
  return "ctl?" + std::to_string(c);
}

// A frame the link sent, as text: "SABM P" (command, poll), "UA F"
// (response, final), "UA" (response), "RR2 F", "I0/1:data" (N(S)/N(R)),
// "I0/1:data" (command without poll). Anything malformed shows as "bad ...".
std::string describe(const frame_buf* f, const ax25_addr& peer,
                     const ax25_addr& own) {
  const std::uint8_t* b = f->bytes();
  if (f->length < 16) return "bad short";
  if (b[0] != (ax25_link.kiss_port << 4 & 0xFF)) return "bad kiss byte";
  ax25_addr d, s;
  std::memcpy(d.b, b + 1, 7);
  std::memcpy(s.b, b + 8, 7);
  if (addr_compare(&d, &peer) != 0) return "bad destination";
  if (addr_compare(&s, &own) != 0) return "bad source";
  if ((b[14] & 1) == 0 || (b[7] & 1) != 0) return "bad end bit";
  for (int k = 1; k < 14; ++k)
    if (k != 7 && (b[k] & 1) != 0) return "bad address byte";
  const bool command = (b[7] & 0x80) != 0;
  if (command == ((b[14] & 0x80) != 0)) return "bad C bits";
  const std::uint8_t c = b[15];
  std::string text = control_name(c);
  const bool pf = (c & P) != 0;
  if (command && !pf && (c & 1) != 0) text += " cmd";
  if (!command && (c & 1) == 0) text += " rsp";
  if (pf) text += command ? " P" : " F";
  if ((c & 1) == 0) {
    if (f->length < 17 || b[16] != 0xF0) return "bad PID";
    text += ":" + std::string(reinterpret_cast<const char*>(b + 17),
                              static_cast<std::size_t>(f->length - 17));
  } else if (f->length != 16) {
    return "bad length";
  }
  return text;
}

using frames = std::vector<std::string>;

struct Ax25Test : testing::Test {
  Ax25Test() {
    now_ms = 1'000'000'000;
    ax25_ms_clock_use([] { return now_ms; });
    settings_test_reset();
    pbkiss_test_reset();
    ax25lnk_test_reset();
    std::strcpy(settings.mycall, "N0CALL");
    std::strcpy(settings.bbscall, "PSAT-1");
    ax25_init();
    (void)ax25_poll();  // the first pass only takes the clock's second
  }
  ~Ax25Test() override {
    ax25lnk_test_reset();
    pbkiss_test_reset();
    settings_test_reset();
    clock_use(old_clock);
    ax25_ms_clock_use(nullptr);
  }

  // Takes every frame off tx_queue, described (see describe).
  static frames sent(const char* peer = "PSAT-1") {
    frames out;
    while (void* r = queue_pop(&tx_queue)) {
      frame_buf* f = static_cast<frame_buf*>(r);
      out.push_back(describe(f, addr(peer), ax25_link.own_addr));
      frame_free(f);
    }
    return out;
  }

  // One pass; with `seconds`, the clock moves on that far first.
  static std::int16_t pass(int seconds = 0) {
    now_ms += 1000LL * seconds;
    return ax25_poll();
  }

  // Passes, one clock second each, until `done` or `limit` passes.
  static void run_until(const std::function<bool()>& done, int limit = 200) {
    for (int i = 0; i < limit && !done(); ++i) pass(1);
  }

  // SABM, UA: the link in S5 with nothing outstanding.
  static void connect() {
    ax25_link.conn_req = 1;
    pass();
    push_rx(rsp(UA | P));
    pass();
    ASSERT_EQ(sent(), (frames{"SABM P"}));
    ASSERT_EQ(ax25_link.state, ax25_s5);
  }

  // The information fields on rcv_queue, oldest first (left there).
  static std::vector<std::string> received() {
    std::vector<std::string> out;
    for (void* r = ax25_link.rcv_queue.head; r != nullptr; r = queue_next(r)) {
      const frame_buf* f = static_cast<const frame_buf*>(r);
      out.emplace_back(reinterpret_cast<const char*>(f->bytes()),
                       static_cast<std::size_t>(f->length));
    }
    return out;
  }

  // The link's millisecond clock; the calendar clock is its seconds.
  static inline std::int64_t now_ms;
  clock_source old_clock = clock_use([] { return now_ms / 1000; });
};

// How a case brings the link into each state in use, by real exchanges.
enum class start { s1, s2, s4, s5, s7 };
const char* const start_names[] = {"S1", "S2", "S4", "S5", "S7"};

void reach(start s) {
  switch (s) {
    case start::s1:
      break;
    case start::s2:
      ax25_link.conn_req = 1;
      Ax25Test::pass();
      break;
    case start::s4:
      Ax25Test::connect();
      ax25_link.disc_req = 1;
      Ax25Test::pass();
      break;
    case start::s5:
      Ax25Test::connect();
      break;
    case start::s7:  // T3 runs out: the peer is polled
      Ax25Test::connect();
      Ax25Test::run_until([] { return ax25_link.state == ax25_s7; });
      break;
  }
  (void)Ax25Test::sent();
}

struct event_case {
  start from;
  std::string frame;  // received
  frames tx;          // queued on tx_queue in the same pass
  std::uint8_t next;  // state after the pass
  std::int16_t result;
  std::uint8_t from_state() const {
    constexpr std::uint8_t n[] = {ax25_s1, ax25_s2, ax25_s4, ax25_s5, ax25_s7};
    return n[static_cast<int>(from)];
  }
};

const std::string third = frame(DISC | P, true, "", false, "N0CALL", "W1AW");
const std::string other_dest = frame(SABM | P, true, "", false, "W1AW");
const std::string other_port =
    frame(SABM | P, true, "", false, "N0CALL", "PSAT-1", 1);

const event_case event_cases[] = {
    {start::s1, cmd(DISC | P), {"DM F"}, ax25_s1, 0},
    {start::s2, cmd(DISC | P), {"DM F"}, ax25_s1, 0},
    {start::s4, cmd(DISC | P), {"UA F"}, ax25_s1, 0},
    {start::s5, cmd(DISC | P), {"UA F"}, ax25_s1, 0},
    {start::s7, cmd(DISC | P), {"UA F"}, ax25_s1, 0},
    {start::s1, rsp(DM | P), {}, ax25_s1, 0},
    {start::s2, rsp(DM | P), {}, ax25_s1, 0},
    {start::s4, rsp(DM | P), {}, ax25_s1, 0},
    {start::s5, rsp(DM), {}, ax25_s1, 0},
    {start::s7, rsp(DM | P), {}, ax25_s1, 0},
    {start::s1, cmd(SABM | P), {"UA F"}, ax25_s5, 0},
    {start::s2, cmd(SABM | P), {"UA F"}, ax25_s5, 0},
    {start::s4, cmd(SABM | P), {"DM F"}, ax25_s1, 0},
    {start::s5, cmd(SABM | P), {"UA F"}, ax25_s5, 0},
    {start::s7, cmd(SABM | P), {"UA F"}, ax25_s5, 0},
    {start::s1, rsp(UA | P), {}, ax25_s1, 0},
    {start::s2, rsp(UA | P), {}, ax25_s5, 0},
    {start::s4, rsp(UA | P), {}, ax25_s1, 0},
    {start::s1, cmd(S(RR, 0, true)), {"DM F"}, ax25_s1, 0},
    {start::s2, cmd(S(RR, 0, true)), {}, ax25_s2, 0},
    {start::s4, cmd(S(RR, 0, true)), {"DM F"}, ax25_s1, 0},
    {start::s5, cmd(S(RR, 0, true)), {"RR0 F"}, ax25_s5, 0},
    {start::s7, cmd(S(RR, 0, true)), {"RR0 F"}, ax25_s7, 0},
    // Only the answer to the poll (a response with F=1) ends S7.
    {start::s7, rsp(S(RR, 0, true)), {}, ax25_s5, 0},
    {start::s7, cmd(S(RR, 0)), {}, ax25_s7, 0},
    {start::s7, rsp(S(RR, 0)), {}, ax25_s7, 0},
    {start::s5, rsp(S(RNR, 0)), {}, ax25_s5, 0},
    {start::s7, rsp(S(REJ, 0, true)), {}, ax25_s5, 0},
    {start::s5, cmd(S(REJ, 0, true)), {"RR0 F"}, ax25_s5, 0},
    {start::s1, cmd(S(REJ, 0, true)), {"DM F"}, ax25_s1, 0},
    // In S2 and S4 only UA and DM end the wait.
    {start::s2, cmd(S(RR, 0)), {}, ax25_s2, 0},
    {start::s2, iframe(I(0, 0), "x"), {}, ax25_s2, 0},
    {start::s4, rsp(S(RR, 0, true)), {}, ax25_s4, 0},
    {start::s5, cmd(UI), {}, ax25_s5, 0},
    {start::s1, iframe(I(0, 0, true), "x"), {}, ax25_s1, 0},
    {start::s2, iframe(I(0, 0, true), "x"), {}, ax25_s2, 0},
    {start::s4, iframe(I(0, 0, true), "x"), {}, ax25_s4, 0},
    {start::s5, iframe(I(0, 0, true), "x"), {"RR1 F"}, ax25_s5, 0},
    {start::s7, iframe(I(0, 0, true), "x"), {"RR1 F"}, ax25_s7, 0},
    // Not the link's: left at the head, nothing changes.
    {start::s1, third, {}, ax25_s1, -1},
    {start::s2, third, {}, ax25_s2, -1},
    {start::s4, third, {}, ax25_s4, -1},
    {start::s5, third, {}, ax25_s5, -1},
    {start::s7, third, {}, ax25_s7, -1},
    {start::s1, other_dest, {}, ax25_s1, -1},
    {start::s5, other_port, {}, ax25_s5, -1},
    {start::s5, cmd(DISC | P).substr(0, 15), {}, ax25_s5, -1},
};

TEST_F(Ax25Test, EveryStateAndFrame) {
  for (const event_case& c : event_cases) {
    SCOPED_TRACE(std::string(start_names[static_cast<int>(c.from)]) + " " +
                 testing::PrintToString(c.frame));
    ax25lnk_test_reset();
    pbkiss_test_reset();
    ax25_init();
    pass();
    reach(c.from);
    const std::int16_t t3 = ax25_link.t3;
    push_rx(c.frame);
    void* head = rx_queue.head;
    pass_work_done = 0;
    EXPECT_EQ(pass(), c.result);
    EXPECT_EQ(sent(), c.tx);
    EXPECT_EQ(ax25_link.state, c.next);
    if (c.result == 0) {
      EXPECT_EQ(rx_queue.head, nullptr);
      EXPECT_EQ(ax25_link.t3_on, 1);
      EXPECT_EQ(ax25_link.t3, ax25_t3_seconds);
      EXPECT_EQ(pass_work_done, 1);
      // T1 runs on in S2 and S4 unless the frame ended the wait.
      if (c.next == c.from_state() &&
          (c.next == ax25_s2 || c.next == ax25_s4)) {
        EXPECT_EQ(ax25_link.t1_on, 1);
      }
    } else {
      EXPECT_EQ(rx_queue.head, head);  // the same record, not freed
      EXPECT_EQ(ax25_link.t3, t3);
      EXPECT_EQ(pass_work_done, 0);
    }
    pbkiss_test_reset();
  }
}

TEST_F(Ax25Test, EmptyRxQueueChangesOnlyTimers) {
  pass_work_done = 0;
  EXPECT_EQ(pass(1), -1);
  EXPECT_EQ(sent(), frames{});
  EXPECT_EQ(ax25_link.state, ax25_s1);
  EXPECT_EQ(pass_work_done, 0);
}

TEST_F(Ax25Test, ConnectDataAndDisconnect) {
  ax25_link.conn_req = 1;
  pass();
  EXPECT_EQ(ax25_link.conn_req, 0);
  EXPECT_EQ(ax25_link.state, ax25_s2);
  EXPECT_EQ(ax25_link.t1_on, 1);
  // The shortest T1, 3 s, before any round trip is known, counted from when
  // the SABM could have left the air: 3.12 s, shown rounded up.
  EXPECT_EQ(ax25_link.t1, 4);
  EXPECT_EQ(sent(), (frames{"SABM P"}));
  push_rx(rsp(UA | P));
  pass();
  EXPECT_EQ(ax25_link.state, ax25_s5);
  EXPECT_EQ(ax25_link.t1_on, 0);

  // Peer to us: each field in sequence lands on rcv_queue.
  push_rx(iframe(I(0, 0), "hello"));
  pass();
  push_rx(iframe(I(1, 0, true), "world"));
  pass();
  EXPECT_EQ(sent(), (frames{"RR2 F"}));
  EXPECT_EQ(received(), (std::vector<std::string>{"hello", "world"}));
  EXPECT_EQ(ax25_link.vr, 2);
  EXPECT_EQ(ax25_link.rcv_bytes, 10);

  // Us to peer, then its acknowledgement frees the field.
  push_field("abc");
  pass();
  EXPECT_EQ(sent(), (frames{"I0/2:abc"}));  // P clear on I frames
  EXPECT_EQ(ax25_link.t1_on, 1);
  push_rx(rsp(S(RR, 1, true)));
  pass();
  EXPECT_EQ(sent(), frames{});
  EXPECT_EQ(queue_count(&ax25_link.snd_queue), 0);
  EXPECT_EQ(ax25_link.vs, 1);
  EXPECT_EQ(ax25_link.snd_bytes, 3);
  EXPECT_EQ(printed(show_status),
            "--- Status -----------------------------------\n"
            "DIR: Old AUTO: Disabled\n"
            "AX25:S5,T1:4,T2:0,T3:60,RETRY:0,V(S):1,V(R):2,snd:3,rcv:10\n"
            "BBS: not heard\n"
            "----------------------------------------------\n");

  ax25_link.disc_req = 1;
  pass();
  EXPECT_EQ(sent(), (frames{"DISC P"}));
  EXPECT_EQ(ax25_link.state, ax25_s4);
  push_rx(rsp(UA | P));
  pass();
  EXPECT_EQ(ax25_link.state, ax25_s1);
  // A disconnect keeps what was received for the user.
  EXPECT_EQ(received().size(), 2u);
}

TEST_F(Ax25Test, FramesAreByteExact) {
  ax25_link.kiss_port = 3;
  ax25_link.conn_req = 1;
  pass();
  const frame_buf* f = static_cast<const frame_buf*>(tx_queue.head);
  ASSERT_NE(f, nullptr);
  // 0x30, PSAT-1 with C bit, N0CALL with end bit, SABM with P.
  const std::string sabm =
      "\x30\xA0\xA6\x82\xA8\x40\x40\xE2\x9C\x60\x86\x82\x98\x98\x61\x3F";
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(f->bytes()),
                        static_cast<std::size_t>(f->length)),
            sabm);
  (void)sent();
  push_rx(frame(UA | P, false, "", false, "N0CALL", "PSAT-1", 3));
  pass();
  push_field("Z");
  pass();
  f = static_cast<const frame_buf*>(tx_queue.head);
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(f->bytes()),
                        static_cast<std::size_t>(f->length)),
            sabm.substr(0, 15) + std::string("\x00\xF0Z", 3));
}

struct burst_case {
  const char* what;
  std::uint8_t window;
  int fields;
  frames burst;
};

const burst_case burst_cases[] = {
    {"window 1", 1, 3, {"I0/0:f0"}},
    {"window 2", 2, 3, {"I0/0:f0", "I1/0:f1"}},
    {"window 0 clamped to 1", 0, 2, {"I0/0:f0"}},
    {"fewer fields than the window", 4, 2, {"I0/0:f0", "I1/0:f1"}},
    {"window 9 clamped to 7",
     9,
     9,
     {"I0/0:f0", "I1/0:f1", "I2/0:f2", "I3/0:f3", "I4/0:f4", "I5/0:f5",
      "I6/0:f6"}},
};

TEST_F(Ax25Test, BurstFollowsWindow) {
  for (const burst_case& c : burst_cases) {
    SCOPED_TRACE(c.what);
    ax25lnk_test_reset();
    ax25_init();
    pass();
    connect();
    ax25_link.window = c.window;
    for (int i = 0; i < c.fields; ++i) push_field("f" + std::to_string(i));
    pass();
    EXPECT_EQ(sent(), c.burst);
    EXPECT_EQ(queue_count(&ax25_link.snd_queue), c.fields);  // kept till RR
    EXPECT_EQ(ax25_link.window, c.window);
  }
}

TEST_F(Ax25Test, WindowOpensFrameByFrame) {
  connect();
  ax25_link.window = 2;
  for (const char* f : {"aa", "bbb", "c", "dd"}) push_field(f);
  pass();
  EXPECT_EQ(sent(), (frames{"I0/0:aa", "I1/0:bbb"}));
  EXPECT_EQ(ax25_link.vs, 2);
  EXPECT_EQ(ax25_link.va, 0);
  // N(R) = 1: the oldest arrived. Only the field the window now lets in
  // goes, the one still outstanding is not sent again.
  push_rx(rsp(S(RR, 1)));
  pass();
  EXPECT_EQ(ax25_link.va, 1);
  EXPECT_EQ(ax25_link.snd_bytes, 2);
  EXPECT_EQ(sent(), (frames{"I2/0:c"}));
  // The same N(R) again (a late RR) sends nothing.
  push_rx(rsp(S(RR, 1)));
  pass();
  EXPECT_EQ(sent(), frames{});
  // An N(R) beyond what was sent names no frame: ignored.
  push_rx(rsp(S(RR, 6, true)));
  pass();
  EXPECT_EQ(ax25_link.va, 1);
  EXPECT_EQ(sent(), frames{});
  push_rx(rsp(S(RR, 3)));
  pass();
  EXPECT_EQ(sent(), (frames{"I3/0:dd"}));
  push_rx(rsp(S(RR, 4)));
  pass();
  EXPECT_EQ(queue_count(&ax25_link.snd_queue), 0);
  EXPECT_EQ(ax25_link.t1_on, 0);  // nothing outstanding
  EXPECT_EQ(ax25_link.i_frames_sent, 4u);
  EXPECT_EQ(ax25_link.i_frames_again, 0u);
}

// REJ sends again from its N(R); a plain RR never does.
TEST_F(Ax25Test, RejectSendsAgainFromItsNumber) {
  connect();
  ax25_link.window = 4;
  for (int i = 0; i < 5; ++i) push_field("f" + std::to_string(i));
  pass();
  EXPECT_EQ(sent(), (frames{"I0/0:f0", "I1/0:f1", "I2/0:f2", "I3/0:f3"}));
  push_rx(rsp(S(RR, 1)));
  pass();
  EXPECT_EQ(sent(), (frames{"I4/0:f4"}));
  push_rx(rsp(S(REJ, 1)));  // f1 was lost
  pass();
  EXPECT_EQ(sent(), (frames{"I1/0:f1", "I2/0:f2", "I3/0:f3", "I4/0:f4"}));
  EXPECT_EQ(ax25_link.i_frames_again, 4u);
  push_rx(rsp(S(RR, 5, true)));
  pass();
  EXPECT_EQ(sent(), frames{});
  EXPECT_EQ(queue_count(&ax25_link.snd_queue), 0);
}

// The peer's I frames without poll are acknowledged on their own within T2,
// unless an I frame of ours carries the acknowledgement first.
TEST_F(Ax25Test, PeerDataIsAcknowledgedWithinT2) {
  connect();
  push_rx(iframe(I(0, 0), "a"));
  pass();
  push_rx(iframe(I(1, 0), "b"));
  pass();
  EXPECT_EQ(sent(), frames{});
  pass(1);
  EXPECT_EQ(sent(), frames{});
  pass(1);
  EXPECT_EQ(sent(), frames{});
  pass();
  EXPECT_EQ(sent(), (frames{"RR2"}));
  // Our own I frame goes first: it carries N(R), no RR follows.
  push_rx(iframe(I(2, 0), "c"));
  pass();
  push_field("x");
  pass();
  EXPECT_EQ(sent(), (frames{"I0/3:x"}));
  run_until([] { return ax25_link.t2 == 0; }, 5);
  pass();
  EXPECT_EQ(sent(), frames{});
}

TEST_F(Ax25Test, DataReceivedOutOfOrderOrWithoutRoom) {
  connect();
  // Out of sequence without poll: dropped, unanswered.
  push_rx(iframe(I(3, 0), "late"));
  pass();
  EXPECT_EQ(sent(), frames{});
  EXPECT_EQ(ax25_link.vr, 0);
  // No PID: an empty field, still counted in sequence.
  push_rx(frame(I(0, 0, true), true, "", false));
  pass();
  EXPECT_EQ(sent(), (frames{"RR1 F"}));
  EXPECT_EQ(received(), std::vector<std::string>{""});
  EXPECT_EQ(ax25_link.rcv_bytes, 0);

  // rcv_queue full: the next field in sequence is refused, V(R) stays.
  for (int i = 1; i < ax25_rcv_queue_limit; ++i) {
    push_rx(iframe(I(ax25_link.vr, 0), "d"));
    pass();
  }
  ASSERT_EQ(received().size(), static_cast<std::size_t>(ax25_rcv_queue_limit));
  const std::uint8_t vr = ax25_link.vr;
  push_rx(iframe(I(vr, 0, true), "more"));
  pass();
  EXPECT_EQ(sent(), (frames{"RR" + std::to_string(vr) + " F"}));
  EXPECT_EQ(ax25_link.vr, vr);
  EXPECT_EQ(received().size(), static_cast<std::size_t>(ax25_rcv_queue_limit));
  // Once the user reads one, the repeat is taken.
  frame_free(static_cast<frame_buf*>(queue_pop(&ax25_link.rcv_queue)));
  push_rx(iframe(I(vr, 0, true), "more"));
  pass();
  EXPECT_EQ(sent(), (frames{"RR" + std::to_string((vr + 1) & 7) + " F"}));
  EXPECT_EQ(received().back(), "more");
}

// The peer sends I0 without poll: it is acknowledged within T2. Should that
// RR be lost, the peer repeats I0 with P=1 after its T1: it must hear an RR
// F=1 with N(R) = 1, and the field is not taken twice.
TEST_F(Ax25Test, RepeatedIFrameWithPollIsAnswered) {
  connect();
  push_rx(iframe(I(0, 0), "once"));
  pass();
  run_until([] { return ax25_link.t2 == 0; });
  pass();
  EXPECT_EQ(sent(), (frames{"RR1"}));
  push_rx(iframe(I(0, 0, true), "once"));
  pass();
  EXPECT_EQ(sent(), (frames{"RR1 F"}));
  EXPECT_EQ(received(), std::vector<std::string>{"once"});
  EXPECT_EQ(ax25_link.vr, 1);
}

TEST_F(Ax25Test, SilenceIsPolledThenSentAgain) {
  connect();
  push_field("x");
  pass();
  EXPECT_EQ(sent(), (frames{"I0/0:x"}));
  // T1: 3 s from when the frame could have left the air: behind the SABM
  // (18 bytes on the air) and its own 20 bytes at the assumed 1200 bit/s.
  EXPECT_EQ(ax25_link.t1_due_ms - now_ms, 120 + 133 + 3000);
  now_ms = ax25_link.t1_due_ms - 1;
  pass();
  EXPECT_EQ(sent(), frames{});
  now_ms += 1;
  pass();
  EXPECT_EQ(sent(), (frames{"RR0 P"}));
  EXPECT_EQ(ax25_link.state, ax25_s7);
  EXPECT_EQ(ax25_link.retry, 1);
  // Frames other than the poll's answer do not end the wait.
  push_rx(cmd(S(RR, 0)));
  pass();
  EXPECT_EQ(ax25_link.state, ax25_s7);
  EXPECT_EQ(sent(), frames{});
  // The answer says x did not arrive: it goes again, T1 with it.
  push_rx(rsp(S(RR, 0, true)));
  pass();
  EXPECT_EQ(ax25_link.state, ax25_s5);
  EXPECT_EQ(ax25_link.retry, 0);
  EXPECT_EQ(sent(), (frames{"I0/0:x"}));
  EXPECT_EQ(ax25_link.t1_on, 1);
  // Polled again, the answer now acknowledges it: nothing goes again.
  run_until([] { return ax25_link.state == ax25_s7; });
  EXPECT_EQ(sent(), (frames{"RR0 P"}));
  push_rx(rsp(S(RR, 1, true)));
  pass();
  EXPECT_EQ(ax25_link.state, ax25_s5);
  EXPECT_EQ(sent(), frames{});
  EXPECT_EQ(ax25_link.t1_on, 0);
}

TEST_F(Ax25Test, EleventhExpiryGivesUp) {
  connect();
  push_field("x");
  pass();
  (void)sent();
  frames polls;
  std::vector<std::int64_t> at;  // seconds after the I frame
  const std::int64_t start = now_ms;
  for (int i = 0; i < 1000 && ax25_link.state != ax25_s1; ++i) {
    pass(1);
    for (const std::string& f : sent()) {
      polls.push_back(f);
      at.push_back((now_ms - start) / 1000);
    }
  }
  // The burst went once; each of ten expiries repeats a poll; the eleventh
  // gives up without a frame. T1 doubles for the second and third try.
  EXPECT_EQ(polls, frames(ax25_retry_limit, "RR0 P"));
  ASSERT_EQ(at.size(), 10u);
  EXPECT_EQ(at[0], 4);           // 3 s from the frame's end on the air
  EXPECT_EQ(at[1] - at[0], 7);   // 6 s, seen at the next whole second
  EXPECT_EQ(at[2] - at[1], 13);  // 12 s
  EXPECT_EQ(at[3] - at[2], 13);  // no longer
  EXPECT_EQ(ax25_link.retry, ax25_retry_limit + 1);
  EXPECT_EQ(ax25_link.t1_on, 0);
  EXPECT_EQ(queue_count(&ax25_link.snd_queue), 1);  // kept until a connect
  // Nothing more goes out.
  for (int i = 0; i < 10; ++i) pass(1);
  EXPECT_EQ(sent(), frames{});
  EXPECT_NE(printed(show_status).find("AX25:S1,T1:0,T2:0,T3:"),
            std::string::npos);
  EXPECT_NE(printed(show_status).find(",RETRY:11,V(S):1,V(R):0,snd:0,rcv:0\n"),
            std::string::npos);
}

TEST_F(Ax25Test, ConnectTimesOutAfterTenRepeats) {
  ax25_link.conn_req = 1;
  pass();
  run_until([] { return ax25_link.state == ax25_s1; }, 1000);
  EXPECT_EQ(sent(), frames(ax25_retry_limit + 1, "SABM P"));
  EXPECT_EQ(ax25_link.retry, ax25_retry_limit + 1);
}

TEST_F(Ax25Test, ResponseWithoutPollWaitsTwoSeconds) {
  push_rx(cmd(SABM));
  pass();
  EXPECT_EQ(ax25_link.state, ax25_s5);
  EXPECT_EQ(ax25_link.t2, ax25_t2_seconds);
  pass();
  pass(1);
  EXPECT_EQ(sent(), frames{});
  pass(1);
  EXPECT_EQ(sent(), frames{});
  pass();
  EXPECT_EQ(sent(), (frames{"UA"}));

  // A local event in the delay replaces the waiting response.
  push_rx(cmd(SABM));
  pass();
  ax25_link.disc_req = 1;
  pass();
  run_until([] { return false; }, 3);
  EXPECT_EQ(sent(), (frames{"DISC P"}));
}

TEST_F(Ax25Test, PassSpanningSecondsCountsOne) {
  ax25_link.t2 = 2;
  ax25_link.t3_on = 1;
  ax25_link.t3 = 60;
  pass(3);
  EXPECT_EQ(ax25_link.t2, 1);
  EXPECT_EQ(ax25_link.t3, 59);
  pass();  // the same second again
  EXPECT_EQ(ax25_link.t2, 1);
  EXPECT_EQ(ax25_link.t3, 59);
  ax25_link.t3_on = 0;
  pass(1);
  EXPECT_EQ(ax25_link.t2, 0);
  EXPECT_EQ(ax25_link.t3, 59);  // a stopped timer keeps its value
}

TEST_F(Ax25Test, SecondConnectDropsQueuesAndGoesToNewPeer) {
  connect();
  push_rx(iframe(I(0, 0), "kept?"));
  pass();
  push_field("unsent");
  ax25_link.window = 1;
  ax25_link.conn_req = 1;
  callsign_to_addr("W1AW-2", &ax25_link.peer_addr);
  pass();
  EXPECT_EQ(sent("W1AW-2"), (frames{"SABM P"}));
  EXPECT_EQ(ax25_link.state, ax25_s2);
  EXPECT_EQ(queue_count(&ax25_link.rcv_queue), 0);
  EXPECT_EQ(queue_count(&ax25_link.snd_queue), 0);
  EXPECT_EQ(ax25_link.vr, 0);
  EXPECT_EQ(ax25_link.rcv_bytes, 0);
  // The old peer is now a third station.
  push_rx(rsp(UA | P));
  EXPECT_EQ(pass(), -1);
  EXPECT_EQ(ax25_link.state, ax25_s2);
  frame_free(static_cast<frame_buf*>(queue_pop(&rx_queue)));
  push_rx(frame(UA | P, false, "", false, "N0CALL", "W1AW-2"));
  EXPECT_EQ(pass(), 0);
  EXPECT_EQ(ax25_link.state, ax25_s5);
}

TEST_F(Ax25Test, FreshLinkStatusLine) {
  EXPECT_EQ(ax25_link.window, 1);
  EXPECT_NE(printed(show_status)
                .find("AX25:S1,T1:0,T2:0,T3:0,RETRY:0,V(S):0,"
                      "V(R):0,snd:0,rcv:0\n"),
            std::string::npos);
}

// ---------------------------------------------------------------------------
// The link over a channel, frame by frame: a 9600 bit/s channel that carries
// frames one after another each way (as a TNC's queue sends them), a peer
// with one of the acknowledgement habits of real stacks, and frames lost on
// the way. Every case uploads the same fields and counts what went on air.

// The TNC port for the outage cases.
struct switch_port final : port_backend {
  int open(int) override { return 1; }
  bool rx_ready() override { return false; }
  std::uint8_t get() override { return 0; }
  bool tx_ready() override { return is_up; }
  void put(std::uint8_t) override {}
  bool up() override { return is_up; }
  unsigned long connection() override { return connections; }
  bool is_up = true;
  unsigned long connections = 1;
};

enum class habit {
  each,   // an RR for every I frame taken, as Direwolf does; a gap is silent
  burst,  // one RR once the channel falls quiet after a run of I frames
  rej,    // an RR for every frame, and one REJ at the first frame of a gap
};

// Loses the `nth` frame (1-based) of a kind: on the uplink "I" (our I
// frames), "SABM" or "poll"; on the downlink "UA", "RR", "REJ" or "answer"
// (the peer's answer to our poll).
struct loss {
  const char* kind;
  int nth;
};

struct channel_case {
  const char* what;
  habit peer;
  int window;
  std::vector<loss> lost;
  long outage_at_ms;  // the port goes down then for 5 s; -1 never
  // Expected: I frames sent, polls sent, SABMs sent.
  int i_frames;
  int polls;
  int sabms;
};

constexpr int channel_fields = 20;
constexpr int field_bytes = 100;
constexpr std::int64_t channel_byte_us = 833;  // 9600 bit/s
constexpr std::int64_t turnaround_ms = 30;

struct in_flight {
  std::int64_t arrives_ms;
  std::string bytes;  // the frame, KISS byte first
  bool lost;
};

struct channel_run {
  const channel_case& c;
  switch_port port;
  std::deque<in_flight> up, down;
  std::int64_t up_free = 0, down_free = 0;
  std::map<std::string, int> seen;  // frames of each kind so far
  int peer_vr = 0;
  bool ack_owed = false;
  bool rej_sent = false;
  bool polled = false;  // our poll awaits the peer's answer
  int polls = 0, sabms = 0, sent_while_down = 0;
  std::int64_t down_since = -1;
  std::int64_t start_ms = Ax25Test::now_ms;

  explicit channel_run(const channel_case& cc) : c(cc) {}

  bool lose(const std::string& kind) {
    const int n = ++seen[kind];
    for (const loss& l : c.lost)
      if (kind == l.kind && n == l.nth) return true;
    return false;
  }

  static std::int64_t air_ms(const std::string& f) {
    return static_cast<std::int64_t>(f.size() + 2) * channel_byte_us / 1000;
  }

  void to_peer(std::string f) {
    const std::uint8_t ctl = static_cast<std::uint8_t>(f[15]);
    std::string kind = (ctl & 1) == 0                    ? "I"
                       : (ctl & ~P) == SABM              ? "SABM"
                       : (ctl & 0x0F) == RR && (ctl & P) ? "poll"
                                                         : "other";
    if (kind == "SABM") ++sabms;
    if (kind == "poll") ++polls;
    const std::int64_t start = std::max(Ax25Test::now_ms, up_free);
    up_free = start + air_ms(f);
    up.push_back({up_free, std::move(f), lose(kind)});
  }

  void from_peer(std::uint8_t control, bool command, const std::string& kind) {
    std::string f = frame(control, command, "", false);
    const std::int64_t start =
        std::max(Ax25Test::now_ms + turnaround_ms, down_free);
    down_free = start + air_ms(f);
    down.push_back({down_free, f, lose(kind)});
  }

  void peer_takes(const std::string& f) {
    const std::uint8_t ctl = static_cast<std::uint8_t>(f[15]);
    const bool pf = (ctl & P) != 0;
    if ((ctl & 1) == 0) {
      const int ns = ctl >> 1 & 7;
      if (ns == peer_vr) {
        peer_vr = (peer_vr + 1) & 7;
        rej_sent = false;
        if (pf || c.peer != habit::burst) {
          from_peer(S(RR, peer_vr, pf), false, "RR");
          ack_owed = false;
        } else {
          ack_owed = true;
        }
      } else if (c.peer == habit::rej && !rej_sent) {
        rej_sent = true;
        from_peer(S(REJ, peer_vr, pf), false, "REJ");
      } else if (pf) {
        from_peer(S(RR, peer_vr, true), false, "RR");
      }
    } else if ((ctl & ~P) == SABM) {
      peer_vr = 0;
      from_peer(UA | (pf ? P : 0), false, "UA");
    } else if ((ctl & 0x0F) == RR && pf) {
      from_peer(S(RR, peer_vr, true), false, "answer");
    }
  }

  // One millisecond step: the link's pass, frames on both channels.
  void step() {
    const std::int64_t now = Ax25Test::now_ms;
    if (c.outage_at_ms >= 0 && down_since < 0 &&
        now - start_ms >= c.outage_at_ms) {
      port.is_up = false;
      down_since = now;
    }
    if (!port.is_up && now >= down_since + 5000) {
      port.is_up = true;
      ++port.connections;
    }
    (void)ax25_poll();
    while (void* r = queue_pop(&tx_queue)) {
      frame_buf* f = static_cast<frame_buf*>(r);
      if (!port.is_up) ++sent_while_down;
      to_peer(std::string(reinterpret_cast<const char*>(f->bytes()),
                          static_cast<std::size_t>(f->length)));
      frame_free(f);
    }
    while (!up.empty() && up.front().arrives_ms <= now) {
      const in_flight i = up.front();
      up.pop_front();
      if (!i.lost) peer_takes(i.bytes);
    }
    if (ack_owed && up.empty()) {
      ack_owed = false;
      from_peer(S(RR, peer_vr), false, "RR");
    }
    while (!down.empty() && down.front().arrives_ms <= now) {
      const in_flight i = down.front();
      down.pop_front();
      if (!i.lost) push_rx(i.bytes);
    }
    Ax25Test::now_ms += 1;
  }
};

const channel_case channel_cases[] = {
    // No loss: every field goes once, whatever the habit and the window.
    {"each, window 1", habit::each, 1, {}, -1, 20, 0, 1},
    {"each, window 4", habit::each, 4, {}, -1, 20, 0, 1},
    {"each, window 7", habit::each, 7, {}, -1, 20, 0, 1},
    {"burst, window 2", habit::burst, 2, {}, -1, 20, 0, 1},
    {"burst, window 4", habit::burst, 4, {}, -1, 20, 0, 1},
    {"rej, window 4", habit::rej, 4, {}, -1, 20, 0, 1},
    // A lost I frame: the REJecter names it at once, the others after a
    // poll; only the frames sent after it go again: with a peer that
    // answers each frame the link keeps two outstanding (the round trip is
    // short against a frame's air time), with one answering each burst the
    // window fills.
    {"rej, window 4, I 5 lost", habit::rej, 4, {{"I", 5}}, -1, 22, 0, 1},
    {"each, window 4, I 5 lost", habit::each, 4, {{"I", 5}}, -1, 22, 1, 1},
    {"burst, window 4, I 5 lost", habit::burst, 4, {{"I", 5}}, -1, 24, 1, 1},
    {"each, window 1, I 5 lost", habit::each, 1, {{"I", 5}}, -1, 21, 1, 1},
    {"each, window 4, last I lost", habit::each, 4, {{"I", 20}}, -1, 21, 1, 1},
    // Lost acknowledgements: a later one covers them, or the poll's answer.
    {"each, window 4, RR 3 lost", habit::each, 4, {{"RR", 3}}, -1, 20, 0, 1},
    {"each, window 1, RR 3 lost", habit::each, 1, {{"RR", 3}}, -1, 20, 1, 1},
    {"burst, window 4, RR 2 lost", habit::burst, 4, {{"RR", 2}}, -1, 20, 1, 1},
    // Set-up: a lost UA costs one T1 and one SABM more.
    {"each, window 4, UA lost", habit::each, 4, {{"UA", 1}}, -1, 20, 0, 2},
    {"each, window 4, SABM lost", habit::each, 4, {{"SABM", 1}}, -1, 20, 0, 2},
    // The answer to a poll lost: polled again, the field goes once more.
    {"each, window 4, last I and answer lost",
     habit::each,
     4,
     {{"I", 20}, {"answer", 1}},
     -1,
     21,
     2,
     1},
    {"each, window 1, poll lost",
     habit::each,
     1,
     {{"I", 5}, {"poll", 1}},
     -1,
     21,
     2,
     1},
    // The TNC's port goes down for 5 s mid-transfer: nothing is sent while
    // it is down; the link starts again afresh and sends the rest (the two
    // fields in flight when it fell go again).
    {"each, window 4, TNC outage", habit::each, 4, {}, 600, 22, 0, 2},
};

TEST_F(Ax25Test, UploadOverAChannel) {
  for (const channel_case& c : channel_cases) {
    SCOPED_TRACE(c.what);
    ax25lnk_test_reset();
    pbkiss_test_reset();
    channel_run run(c);
    port_backend* old_port = port_use(&run.port);
    ax25_init();
    pass();
    ax25_link.window = static_cast<std::uint8_t>(c.window);
    int acked = 0;   // fields acknowledged in earlier connections
    int queued = 0;  // fields handed to the link so far
    bool was_up = false;
    bool dropped = false;
    const std::int64_t start = now_ms;
    ax25_link.conn_req = 1;
    while (now_ms - start < 300'000) {
      run.step();
      if (ax25_link.state == ax25_s5 && !was_up) {
        was_up = true;
        for (; queued < channel_fields; ++queued)
          push_field(std::string(field_bytes, static_cast<char>('a' + queued)));
      }
      if (was_up && ax25_link.state == ax25_s1) {
        // The link fell: what the peer acknowledged stays sent, the rest is
        // handed in again on the next connection (as the upload client does).
        dropped = true;
        acked += ax25_link.snd_bytes / field_bytes;
        queued = acked;
        was_up = false;
        if (run.port.is_up) ax25_link.conn_req = 1;
      }
      if (dropped && !was_up && ax25_link.state == ax25_s1 && run.port.is_up &&
          ax25_link.conn_req == 0 && ax25_link.t1_on == 0)
        ax25_link.conn_req = 1;
      if (was_up && queue_count(&ax25_link.snd_queue) == 0 &&
          acked + ax25_link.snd_bytes / field_bytes == channel_fields)
        break;
    }
    std::int64_t i_frames = ax25_link.i_frames_sent;
    EXPECT_EQ(queue_count(&ax25_link.snd_queue), 0);
    EXPECT_EQ(run.sent_while_down, 0);
    EXPECT_EQ(c.outage_at_ms >= 0, dropped);
    EXPECT_EQ(i_frames, c.i_frames);
    EXPECT_EQ(run.polls, c.polls);
    EXPECT_EQ(run.sabms, c.sabms);
    std::printf(
        "%-40s I frames %2lld (%.2f per field), polls %d, SABMs %d, "
        "%.1f s\n",
        c.what, static_cast<long long>(i_frames),
        static_cast<double>(i_frames) / channel_fields, run.polls, run.sabms,
        static_cast<double>(now_ms - start) / 1000);
    port_use(old_port);
  }
}

// Frames the link queued before the port went down would reach the peer
// stale once it is back: they are dropped, others stay. Nothing is sent and
// no retry counted while it is down; a connect then fails at once.
TEST_F(Ax25Test, PortDownDropsTheLinkAndItsWaitingFrames) {
  switch_port port;
  port_backend* old_port = port_use(&port);
  connect();
  push_field("x");
  const std::string other = frame(UI, true, "req", true, "PSAT", "N0CALL");
  push_rx(other);  // stands for another module's frame: moved to tx_queue
  queue_append(&tx_queue, queue_pop(&rx_queue));
  pass();
  ASSERT_EQ(queue_count(&tx_queue), 2);
  port.is_up = false;
  pass();
  EXPECT_EQ(ax25_link.state, ax25_s1);
  ASSERT_EQ(queue_count(&tx_queue), 1);
  EXPECT_EQ(static_cast<frame_buf*>(tx_queue.head)->length,
            static_cast<int>(other.size()));
  frame_free(static_cast<frame_buf*>(queue_pop(&tx_queue)));
  for (int i = 0; i < 60; ++i) pass(1);
  EXPECT_EQ(queue_count(&tx_queue), 0);
  EXPECT_EQ(ax25_link.retry, 0);
  ax25_link.conn_req = 1;
  pass();
  EXPECT_EQ(ax25_link.conn_req, 0);
  EXPECT_EQ(ax25_link.state, ax25_s1);
  EXPECT_EQ(queue_count(&tx_queue), 0);
  // Back (as a new connection): the next connect goes out.
  port.is_up = true;
  ++port.connections;
  pass();
  ax25_link.conn_req = 1;
  pass();
  EXPECT_EQ(sent(), (frames{"SABM P"}));
  port_use(old_port);
}

}  // namespace

// tests/ax25/ax25lnk_test.cpp: the connected-mode link driven frame by frame
// with a fake clock: connect, data both ways, polls, timers, retries, frames
// that are not the link's, and the status line.
#include "ax25/ax25lnk.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "framelib/pblib.h"
#include "platform/clock.h"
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
// (response, final), "UA" (response), "RR2 F", "I0/1 P:data" (N(S)/N(R)),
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
    now = 1'000'000;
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
    now += seconds;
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

  static inline std::int64_t now;
  clock_source old_clock = clock_use([] { return now; });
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
    {start::s7, rsp(S(RR, 0, true)), {}, ax25_s5, 0},
    {start::s7, cmd(S(RR, 0)), {}, ax25_s5, 0},
    {start::s5, rsp(S(RNR, 0)), {}, ax25_s5, 0},
    {start::s7, rsp(S(REJ, 0, true)), {}, ax25_s7, 0},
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
  EXPECT_EQ(ax25_link.t1, ax25_t1_seconds);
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
  EXPECT_EQ(sent(), (frames{"I0/2 P:abc"}));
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
            "AX25:S5,T1:5,T2:0,T3:60,RETRY:0,V(S):1,V(R):2,snd:3,rcv:10\n"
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
            sabm.substr(0, 15) + "\x10\xF0Z");
}

struct burst_case {
  const char* what;
  std::uint8_t window;
  int fields;
  frames burst;
};

const burst_case burst_cases[] = {
    {"window 1", 1, 3, {"I0/0 P:f0"}},
    {"window 2", 2, 3, {"I0/0:f0", "I1/0 P:f1"}},
    {"window 0 clamped to 1", 0, 2, {"I0/0 P:f0"}},
    {"fewer fields than the window", 4, 2, {"I0/0:f0", "I1/0 P:f1"}},
    {"window 9 clamped to 7",
     9,
     9,
     {"I0/0:f0", "I1/0:f1", "I2/0:f2", "I3/0:f3", "I4/0:f4", "I5/0:f5",
      "I6/0 P:f6"}},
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

TEST_F(Ax25Test, WindowTwoAcknowledgedOneAtATime) {
  connect();
  ax25_link.window = 2;
  for (const char* s : {"aa", "bbb", "c"}) push_field(s);
  pass();
  EXPECT_EQ(sent(), (frames{"I0/0:aa", "I1/0 P:bbb"}));
  // N(R) = 1: only the oldest arrived. T1 stops, the rest goes at once.
  push_rx(rsp(S(RR, 1, true)));
  pass();
  EXPECT_EQ(ax25_link.vs, 1);
  EXPECT_EQ(ax25_link.snd_bytes, 2);
  EXPECT_EQ(sent(), (frames{"I1/0:bbb", "I2/0 P:c"}));
  // An N(R) beyond what is outstanding acknowledges everything there is.
  push_rx(rsp(S(RR, 6, true)));
  pass();
  EXPECT_EQ(ax25_link.vs, 3);
  EXPECT_EQ(ax25_link.snd_bytes, 6);
  EXPECT_EQ(queue_count(&ax25_link.snd_queue), 0);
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

// The peer sends I0 without poll and misses nothing from us (we have no data
// to carry the acknowledgement); after its T1 it repeats I0 with P=1. It must
// hear an RR F=1 with N(R) = 1, or it keeps repeating and drops the link.
TEST_F(Ax25Test, RepeatedIFrameWithPollIsAnswered) {
  connect();
  push_rx(iframe(I(0, 0), "once"));
  pass();
  run_until([] { return ax25_link.t2 == 0; });
  pass();
  EXPECT_EQ(sent(), frames{});
  push_rx(iframe(I(0, 0, true), "once"));
  pass();
  EXPECT_EQ(sent(), (frames{"RR1 F"}));
  EXPECT_EQ(received(), std::vector<std::string>{"once"});
  EXPECT_EQ(ax25_link.vr, 1);
}

TEST_F(Ax25Test, SilenceIsPolledThenRepeated) {
  connect();
  push_field("x");
  pass();
  EXPECT_EQ(sent(), (frames{"I0/0 P:x"}));
  for (int s = ax25_t1_seconds; s > 0; --s) {
    EXPECT_EQ(ax25_link.t1, s);
    pass(1);
    EXPECT_EQ(sent(), frames{});
  }
  pass();
  EXPECT_EQ(sent(), (frames{"RR0 P"}));
  EXPECT_EQ(ax25_link.state, ax25_s7);
  EXPECT_EQ(ax25_link.retry, 1);
  // The peer answers: back to S5, the field goes again, T1 with it.
  push_rx(rsp(S(RR, 0, true)));
  pass();
  EXPECT_EQ(ax25_link.state, ax25_s5);
  EXPECT_EQ(ax25_link.retry, 0);
  EXPECT_EQ(sent(), (frames{"I0/0 P:x"}));
  EXPECT_EQ(ax25_link.t1_on, 1);
  // An RR command without poll in S7 also returns and repeats.
  run_until([] { return ax25_link.state == ax25_s7; });
  EXPECT_EQ(sent(), (frames{"RR0 P"}));
  push_rx(cmd(S(RR, 0)));
  pass();
  EXPECT_EQ(ax25_link.state, ax25_s5);
  EXPECT_EQ(sent(), (frames{"I0/0 P:x"}));
}

TEST_F(Ax25Test, EleventhExpiryGivesUp) {
  connect();
  push_field("x");
  pass();
  (void)sent();
  frames polls;
  run_until([] { return ax25_link.state == ax25_s1; });
  polls = sent();
  // The burst went once; each of ten expiries repeats a poll; the eleventh
  // gives up without a frame.
  EXPECT_EQ(polls, frames(ax25_retry_limit, "RR0 P"));
  EXPECT_EQ(ax25_link.retry, ax25_retry_limit + 1);
  EXPECT_EQ(ax25_link.t1_on, 0);
  EXPECT_EQ(queue_count(&ax25_link.snd_queue), 1);  // kept until a connect
  // Nothing more goes out.
  for (int i = 0; i < 10; ++i) pass(1);
  EXPECT_EQ(sent(), frames{});
  EXPECT_NE(printed(show_status).find("AX25:S1,T1:0,T2:0,T3:"),
            std::string::npos);
  EXPECT_NE(printed(show_status).find(",RETRY:11,V(S):0,V(R):0,snd:0,rcv:0\n"),
            std::string::npos);
}

TEST_F(Ax25Test, ConnectTimesOutAfterTenRepeats) {
  ax25_link.conn_req = 1;
  pass();
  run_until([] { return ax25_link.state == ax25_s1; });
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
  run_until([] { return false; }, 4);
  EXPECT_EQ(sent(), (frames{"DISC P"}));
}

TEST_F(Ax25Test, PassSpanningSecondsCountsOne) {
  ax25_link.t1_on = 1;
  ax25_link.t1 = 5;
  ax25_link.t2 = 2;
  ax25_link.t3_on = 1;
  ax25_link.t3 = 60;
  pass(3);
  EXPECT_EQ(ax25_link.t1, 4);
  EXPECT_EQ(ax25_link.t2, 1);
  EXPECT_EQ(ax25_link.t3, 59);
  pass();  // the same second again
  EXPECT_EQ(ax25_link.t1, 4);
  EXPECT_EQ(ax25_link.t2, 1);
  EXPECT_EQ(ax25_link.t3, 59);
  ax25_link.t1_on = 0;
  ax25_link.t3_on = 0;
  pass(1);
  EXPECT_EQ(ax25_link.t1, 4);  // stopped timers keep their value
  EXPECT_EQ(ax25_link.t2, 0);
  EXPECT_EQ(ax25_link.t3, 59);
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

}  // namespace

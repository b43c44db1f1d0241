// tests/sim/tnc_side_test.cpp: the simulated TNC's text mode, KISS decoding
// and the ways out of KISS mode.
#include "sim/tnc_side.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using bytes = std::vector<std::uint8_t>;

tnc_output feed(tnc_side* t, const std::string& s) {
  tnc_output o;
  tnc_feed(t, reinterpret_cast<const std::uint8_t*>(s.data()), s.size(), &o);
  return o;
}

tnc_output feed(tnc_side* t, const bytes& b) {
  tnc_output o;
  tnc_feed(t, b.data(), b.size(), &o);
  return o;
}

std::string echo_of(const tnc_output& o) {
  return std::string(o.echo.begin(), o.echo.end());
}

bool logged(const tnc_output& o, const std::string& text) {
  for (const std::string& l : o.log) {
    if (l.find(text) != std::string::npos) return true;
  }
  return false;
}

// What the ground station sends at start, the way it sends it.
TEST(TncSide, TextModeEchoesAndEntersKissOnKissOnThenRestart) {
  tnc_side t = tnc_make(tnc_mode::text);
  tnc_output o = feed(&t, "\r");
  EXPECT_EQ(echo_of(o), "\r\ncmd:");
  o = feed(&t, "KISS ON\r");
  EXPECT_EQ(echo_of(o), "KISS ON\r\ncmd:");
  EXPECT_TRUE(logged(o, "\"KISS ON\""));
  EXPECT_EQ(t.mode, tnc_mode::text);
  o = feed(&t, "RESTART\r");
  EXPECT_EQ(echo_of(o), "RESTART\r\n");
  EXPECT_TRUE(logged(o, "\"RESTART\""));
  EXPECT_TRUE(logged(o, "enter KISS mode"));
  EXPECT_EQ(t.mode, tnc_mode::kiss);
  EXPECT_FALSE(t.host_in_kiss);  // until its first KISS frame
  feed(&t, bytes{0xC0, 0x01, 0x1E, 0xC0});
  EXPECT_TRUE(t.host_in_kiss);
  // From now on nothing is echoed.
  o = feed(&t, "hello\r");
  EXPECT_TRUE(o.echo.empty());
}

TEST(TncSide, RestartWithoutKissOnStaysInTextMode) {
  tnc_side t = tnc_make(tnc_mode::text);
  feed(&t, "kiss on\rkiss off\r");
  feed(&t, "restart\r");
  EXPECT_EQ(t.mode, tnc_mode::text);
  feed(&t, "kiss on\rrestart\r");  // either case
  EXPECT_EQ(t.mode, tnc_mode::kiss);
}

TEST(TncSide, KissFramesParametersAndEscapes) {
  tnc_side t = tnc_make(tnc_mode::kiss);
  EXPECT_TRUE(t.host_in_kiss);  // a KISS TNC from the start
  const tnc_output o =
      feed(&t, bytes{0x41, 0xC0, 0xC0, 0x01, 0x1E, 0xC0, 0x00, 0xDB, 0xDC, 0xDB,
                     0xDD, 0x42, 0xC0, 0x35, 0x07, 0xC0});
  ASSERT_EQ(o.frames.size(), 1u);
  EXPECT_EQ(o.frames[0], (bytes{0x00, 0xC0, 0xDB, 0x42}));
  EXPECT_TRUE(logged(o, "port=0 cmd=1 TXDELAY value=30"));
  EXPECT_TRUE(logged(o, "port=3 cmd=5 FULLDUPLEX value=7"));
  EXPECT_TRUE(o.echo.empty());
}

TEST(TncSide, BadEscapeDropsTheFrameOnly) {
  tnc_side t = tnc_make(tnc_mode::kiss);
  const tnc_output o =
      feed(&t, bytes{0xC0, 0x00, 0xDB, 0x41, 0x42, 0xC0, 0x00, 0x43, 0xC0});
  ASSERT_EQ(o.frames.size(), 1u);
  EXPECT_EQ(o.frames[0], (bytes{0x00, 0x43}));
}

struct leave_case {
  const char* what;
  bytes stream;  // after entering KISS mode
};

const leave_case leave_cases[] = {
    {"FF C0 FF straight after entering", {0xFF, 0xC0, 0xFF}},
    {"FF C0 FF after a frame", {0xC0, 0x00, 0x41, 0xC0, 0xFF, 0xC0, 0xFF}},
    {"the standard return frame", {0xC0, 0xFF, 0xC0}},
    {"FF C0 FF inside an unfinished frame",
     {0xC0, 0x00, 0x41, 0xFF, 0xC0, 0xFF}},
};

TEST(TncSide, LeavesKissModeAndEchoesAgain) {
  for (const leave_case& c : leave_cases) {
    SCOPED_TRACE(c.what);
    tnc_side t = tnc_make(tnc_mode::text);
    feed(&t, "KISS ON\rRESTART\r");
    ASSERT_EQ(t.mode, tnc_mode::kiss);
    const tnc_output o = feed(&t, c.stream);
    EXPECT_EQ(t.mode, tnc_mode::text);
    EXPECT_FALSE(t.host_in_kiss);
    EXPECT_TRUE(logged(o, "leave KISS mode"));
    EXPECT_TRUE(o.echo.empty()) << echo_of(o);
    // A text-mode TNC again, ready for the next start.
    EXPECT_EQ(echo_of(feed(&t, "KISS ON\r")), "KISS ON\r\ncmd:");
    feed(&t, "RESTART\r");
    EXPECT_EQ(t.mode, tnc_mode::kiss);
  }
}

// The bytes of FF C0 FF split across two reads still leave no stray FF.
TEST(TncSide, SplitLeaveSequence) {
  tnc_side t = tnc_make(tnc_mode::kiss);
  feed(&t, bytes{0xC0, 0x00, 0x41, 0xC0, 0xFF, 0xC0});
  EXPECT_EQ(t.mode, tnc_mode::text);
  EXPECT_TRUE(feed(&t, bytes{0xFF}).echo.empty());
  EXPECT_EQ(echo_of(feed(&t, "x")), "x");
}

}  // namespace

// tests/e2e/terminal_test.cpp: terminal mode of the real pelorin, keys
// through a pty: against pacsat-sim's BBS (text sessions echo each line),
// an upload that takes the link over, and a scripted peer behind a fake TNC
// that sends control bytes and full-size fields.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include "framelib/pblib.h"
#include "testkit/program_harness.h"
#include "testkit/temp_dir.h"
#include "tests/e2e/e2e_support.h"
#include "tests/support/fake_tnc.h"
#include "tests/support/test_util.h"

namespace {

const std::string banner = "\nTerminal mode(AX.25 LINK TEST)\n";

std::string config(const std::string& device) {
  return "MYCALL N0CALL\nBDCSTCALL PACSAT-11\nBBSCALL PACSAT-12\n"
         "KISSTNC 1\nDEVICE " +
         device + "\n";
}

// Sends `keys` and waits for `text` to appear once more than before.
::testing::AssertionResult type_and_see(program_run* p, const std::string& keys,
                                        const std::string& text) {
  const int before = p->count(text);
  if (!p->send(keys)) return ::testing::AssertionFailure() << "send failed";
  if (p->wait_for_count(text, before + 1)) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure()
         << "no new \"" << text << "\" after \"" << keys << "\"\n"
         << tail(p->output());
}

// The sim serving the samples over TCP as a KISS TNC, broadcasting only
// what is asked for, so that the console shows little else.
struct sim_run {
  explicit sim_run(bool text_only)
      : sim(text_only
                ? std::vector<std::string>{"--tcp", "0", "--kiss", "--rate",
                                           "0", "--no-round-robin",
                                           "--bbs-text", "--log", "sim.log",
                                           samples}
                : std::vector<std::string>{"--tcp", "0", "--kiss", "--rate",
                                           "0", "--no-round-robin", "--log",
                                           "sim.log", samples},
            sim_options()) {}
  program_run sim;
};

TEST(TerminalAgainstSim, CommandsConverseEscAndDisconnect) {
  temp_dir dir;
  sim_run s(true);
  std::string port;
  ASSERT_NO_FATAL_FAILURE(start_tcp_sim(&s.sim, &port));
  write_file("plr.cfg", config("tcp:127.0.0.1:" + port));
  program_run p({});
  ASSERT_TRUE(p.started()) << p.error();
  ASSERT_TRUE(p.wait_for("Pelorin Start!!!")) << p.output();

  ASSERT_TRUE(type_and_see(&p, "t", banner + "[S1]cmd:"));
  ASSERT_TRUE(type_and_see(&p, "co\r", "?EH\n"));
  ASSERT_TRUE(type_and_see(&p, "con\r", "?EH\n"));
  ASSERT_TRUE(type_and_see(&p, "MO\r", "?EH\n"));
  EXPECT_EQ(p.count("?EH\n"), 3);
  ASSERT_TRUE(type_and_see(&p, "m\r", "MONITOR is ON\n[S1]cmd:"));
  ASSERT_TRUE(type_and_see(&p, "m on\r", "MONITOR was ON\n[S1]cmd:"));
  ASSERT_TRUE(type_and_see(&p, "M OFF\r", "MONITOR was ON\n[S1]cmd:"));
  ASSERT_TRUE(type_and_see(&p, "m\r", "MONITOR is OFF\n[S1]cmd:"));

  ASSERT_TRUE(
      type_and_see(&p, "c PACSAT-12\r", "*** CONNECTED to PACSAT-12\n"));
  ASSERT_TRUE(p.wait_for("PACSAT-SIM BBS: type text, it is echoed\r\n"));
  ASSERT_TRUE(type_and_see(&p, "conv\r", "conv\n\r"));
  // The echo comes back ended by the CR the line was sent with. The monitor
  // is off, so only the terminal shows it.
  ASSERT_TRUE(type_and_see(&p, "Hello sim\r", "Hello sim\r\n"));
  ASSERT_TRUE(type_and_see(&p, "second line\r", "second line\r\n"));
  EXPECT_EQ(p.count("Hello sim\r\n"), 1);

  ASSERT_TRUE(type_and_see(&p, "half\x03", "half[S5]cmd:"));
  ASSERT_TRUE(type_and_see(&p, "m\r", "MONITOR is OFF\n[S5]cmd:"));

  // ESC leaves the terminal; the link stays up and T comes back to it.
  ASSERT_TRUE(type_and_see(&p, "\x1b", "\nExit terminal mode...\n"));
  ASSERT_TRUE(type_and_see(&p, "s", "AX25:S5,"));
  ASSERT_TRUE(type_and_see(&p, "t", banner + "[S5]cmd:"));
  EXPECT_EQ(p.count("*** CONNECTED to"), 1);
  ASSERT_TRUE(type_and_see(&p, "k\r", "k\n\r"));
  ASSERT_TRUE(type_and_see(&p, "back again\r", "back again\r\n"));
  ASSERT_TRUE(type_and_see(&p, "\x03", "[S5]cmd:"));

  ASSERT_TRUE(
      type_and_see(&p, "d\r", "\n*** DISCONNECTED\n" + banner + "[S1]cmd:"));
  ASSERT_TRUE(type_and_see(&p, "\x1b", "\nExit terminal mode...\n"));
  quit(&p);
  stop_sim(&s.sim);
}

TEST(TerminalAgainstSim, UploadTakesTheLinkOver) {
  const std::string upload =
      std::string(PELORIN_DATA_DIR) + "/uploads/G0KLA6.zip.20231006_0058.ul";
  if (!std::filesystem::exists(upload)) GTEST_SKIP() << upload << " absent";
  temp_dir dir;
  std::filesystem::copy_file(upload, "G0KLA6.OUT");
  sim_run s(false);
  std::string port;
  ASSERT_NO_FATAL_FAILURE(start_tcp_sim(&s.sim, &port));
  write_file("plr.cfg", config("tcp:127.0.0.1:" + port));
  program_run p({});
  ASSERT_TRUE(p.started()) << p.error();
  ASSERT_TRUE(p.wait_for("Pelorin Start!!!")) << p.output();

  // A text session first: the first line typed is no FTL0 packet.
  ASSERT_TRUE(type_and_see(&p, "t", banner + "[S1]cmd:"));
  ASSERT_TRUE(
      type_and_see(&p, "c pacsat-12\r", "*** CONNECTED to PACSAT-12\n"));
  ASSERT_TRUE(type_and_see(&p, "k\r", "k\n\r"));
  ASSERT_TRUE(type_and_see(&p, "hi\r", "PACSAT-SIM BBS"));
  ASSERT_TRUE(p.wait_for("hi\r\n"));
  ASSERT_TRUE(type_and_see(&p, "\x1b", "\nExit terminal mode...\n"));

  // The upload's connect request resets the link: a fresh FTL0 session.
  ASSERT_TRUE(type_and_see(&p, "u", "FTL0: CONNECT REQUEST\n"));
  ASSERT_TRUE(p.wait_for("FTL0: UL_ACK_RESP\n", long_wait_ms))
      << tail(p.output());
  ASSERT_TRUE(p.wait_for("FTL0: DISCONNECTED\n")) << tail(p.output());
  EXPECT_FALSE(std::filesystem::exists("G0KLA6.OUT"));
  bool uploaded = false;
  for (const auto& e : std::filesystem::directory_iterator("."))
    uploaded |= e.path().extension() == ".UL";
  EXPECT_TRUE(uploaded);

  // Back in the terminal, the link is down after the upload.
  ASSERT_TRUE(type_and_see(&p, "t", banner + "[S1]cmd:"));
  ASSERT_TRUE(type_and_see(&p, "\x1b", "\nExit terminal mode...\n"));
  quit(&p);
  stop_sim(&s.sim);
}

// An address field as a station sends it: the callsign shifted, SSID octet
// with the reserved bits, the C bit as given and the E bit on the last one.
std::string addr(const char* call, bool c_bit, bool last) {
  ax25_addr a{};
  callsign_to_addr(call, &a);
  a.b[6] = static_cast<std::uint8_t>((a.b[6] & 0x1E) | 0x60 |
                                     (c_bit ? 0x80 : 0) | (last ? 1 : 0));
  return std::string(reinterpret_cast<const char*>(a.b), 7);
}

// A frame from PEER-1 to N0CALL before KISS encoding.
std::string peer_frame(std::uint8_t control, const std::string& info = "",
                       bool with_pid = false) {
  std::string f(1, '\0');
  f += addr("N0CALL", false, false);
  f += addr("PEER-1", true, true);
  f.push_back(static_cast<char>(control));
  if (with_pid) f.push_back(static_cast<char>(0xF0));
  return f + info;
}

// What the screen should get for a received byte: CR and a line feed; the
// harmless controls as they are; other controls as ^X, 0x80-0x9F as ~X.
std::string as_shown(std::uint8_t b) {
  if (b == '\r') return "\r\n";
  if (b == '\n' || b == '\t' || b == '\b' || b == '\a')
    return std::string(1, static_cast<char>(b));
  if (b < 0x20) return {'^', static_cast<char>('@' + b)};
  if (b == 0x7F) return "^?";
  if (b >= 0x80 && b <= 0x9F) return {'~', static_cast<char>('@' + b - 0x80)};
  return std::string(1, static_cast<char>(b));
}

TEST(TerminalAgainstPeer, ControlBytesAndFullFieldsShownSafely) {
  temp_dir dir;
  auto tnc = fake_tnc::on_tcp();
  ASSERT_NE(tnc, nullptr);
  write_file("plr.cfg", config(tnc->device()));
  program_run p({});
  ASSERT_TRUE(p.started()) << p.error();
  ASSERT_TRUE(p.wait_for("Pelorin Start!!!")) << p.output();

  ASSERT_TRUE(type_and_see(&p, "t", banner + "[S1]cmd:"));
  const std::size_t before = tnc->received().size();
  ASSERT_TRUE(type_and_see(&p, "c peer-1\r", "[S1]cmd:"));
  // SABM with P: the link's connect.
  ASSERT_TRUE(tnc->wait_received("\x3f\xc0", 30000, before))
      << tail(tnc->received());
  tnc->send(kiss_frame(peer_frame(0x73)));  // UA, F
  ASSERT_TRUE(p.wait_for("*** CONNECTED to PEER-1\n")) << tail(p.output());

  std::string all;
  for (int b = 0; b < 256; ++b) all.push_back(static_cast<char>(b));
  const std::string hostile =
      "\x1b[2J\x1b]0;owned\a\x9b"
      "31mred\r";
  const std::string nul = std::string("a\0b\0\0c\r", 7);
  tnc->send(kiss_frame(peer_frame(0x00, hostile, true)));  // N(S) 0
  tnc->send(kiss_frame(peer_frame(0x02, nul, true)));      // N(S) 1
  tnc->send(kiss_frame(peer_frame(0x04, all, true)));      // N(S) 2
  ASSERT_TRUE(p.wait_for("^[[2J^[]0;owned\a~[31mred\r\n")) << tail(p.output());
  ASSERT_TRUE(p.wait_for("a^@b^@^@c\r\n")) << tail(p.output());
  std::string shown;
  for (int b = 0; b < 256; ++b) shown += as_shown(static_cast<std::uint8_t>(b));
  ASSERT_TRUE(p.wait_for(shown)) << tail(p.output());
  // Not one raw ESC, NUL or C1 byte reached the screen.
  const std::string out = p.output();
  EXPECT_EQ(out.find('\x1b'), std::string::npos);
  EXPECT_EQ(out.find('\0'), std::string::npos);
  EXPECT_EQ(out.find('\x9b'), std::string::npos);

  // Still working: a typed line goes out as an I frame, N(R) 3.
  ASSERT_TRUE(type_and_see(&p, "k\r", "k\n\r"));
  const std::size_t sent_before = tnc->received().size();
  ASSERT_TRUE(p.send("still here\r"));
  ASSERT_TRUE(tnc->wait_received("still here\r", 30000, sent_before))
      << tail(tnc->received());
  ASSERT_TRUE(type_and_see(&p, "\x03", "[S5]cmd:"));
  ASSERT_TRUE(type_and_see(&p, "\x1b", "\nExit terminal mode...\n"));
  quit(&p);
}

}  // namespace

// tests/program/tnc_test.cpp: the pelorin program against a fake TNC on a
// pty and on loopback TCP, and replaying real recordings: the TNC set-up
// and leave bytes, console lines, parameter frames, the monitor, the KISS
// log, replay continued from the port, lost and refused connections.
#include <gtest/gtest.h>
#include <unistd.h>

#include <memory>
#include <string>

#include "testkit/program_harness.h"
#include "testkit/temp_dir.h"
#include "tests/support/fake_tnc.h"
#include "tests/support/test_util.h"

namespace {

// The text between "[" and "]" of the first "<what>[...]" line at or after
// `from`.
std::string bracketed(const std::string& out, const std::string& what) {
  const std::size_t p = out.find(what + "[");
  if (p == std::string::npos) return "";
  const std::size_t b = p + what.size() + 1;
  return out.substr(b, out.find(']', b) - b);
}

const std::string leave_kiss = "\xFF\xC0\xFF";

TEST(TncProgram, HardwareTncOnAPty) {
  temp_dir dir;
  auto tnc = fake_tnc::on_pty(fake_tnc::mode::text);
  ASSERT_NE(tnc, nullptr);
  write_file("plr.cfg", "MYCALL N0CALL\nHEADERS 1\nHEX 1\nKISSLOG 1\nDEVICE " +
                            tnc->device() + "\n");
  program_run run({});
  ASSERT_TRUE(run.started()) << run.error();
  ASSERT_TRUE(run.wait_for("Pelorin Start!!!")) << run.output();
  EXPECT_EQ(tnc->current_mode(), fake_tnc::mode::kiss);
  // The echo of each command is shown with a line feed before its CR.
  EXPECT_NE(run.output().find("OK port[COM1]\n"
                              "\n\r"
                              "KISS ON\nKISS ON\n\r"
                              "RESTART\nRESTART\n\r"
                              "\n"),
            std::string::npos)
      << run.output();
  // The default TXD 300 gives the one parameter frame 01 1E.
  ASSERT_TRUE(tnc->wait_received("\xC0\x01\x1E\xC0"));
  const std::string log_name = bracketed(run.output(), "KissLog start");
  ASSERT_FALSE(log_name.empty()) << run.output();

  const std::string frame = ui_frame("QST-1", "AC2CZ", 0xF0, "Hello\r");
  const std::string stream = "noise" + kiss_frame(frame) + "\xC0\xC0";
  tnc->send(stream);
  ASSERT_TRUE(
      run.wait_for("[0 AC2CZ>QST-1  cr=73,ctl=03,<UI>,pid=f0]\n"
                   "Hello\r\n"
                   "000: 00A2A6A8 404040E2 82866486 B4406103 "
                   ".QST   qAC2CZ 0. ....@@@...d..@a.\n"
                   "010: F048656C 6C6F0D                     "
                   "x$2667.          .Hello.         \n"))
      << run.output();
  ASSERT_TRUE(tnc->wait_sent());
  ASSERT_TRUE(run.send("q"));
  ASSERT_TRUE(run.wait_exit()) << run.output();
  EXPECT_TRUE(run.exited());
  EXPECT_EQ(run.exit_code(), 0);
  EXPECT_EQ(tnc->received(),
            "\rKISS ON\rRESTART\r"
            "\xC0\x01\x1E\xC0" +
                leave_kiss);
  EXPECT_EQ(tnc->current_mode(), fake_tnc::mode::text);
  EXPECT_NE(run.output().find("KissLog stop[" + log_name + "]\n"),
            std::string::npos);
  EXPECT_EQ(read_file(log_name), stream) << "the log holds the bytes received";
}

TEST(TncProgram, MissingDeviceEndsWithStatus1) {
  temp_dir dir;
  write_file("plr.cfg", "PORT 3\nDEVICE /dev/pelorin-no-such-tty\n");
  program_run run({});
  ASSERT_TRUE(run.wait_exit()) << run.output();
  EXPECT_TRUE(run.exited());
  EXPECT_EQ(run.exit_code(), 1);
  EXPECT_NE(run.output().find("Error: COMBIOS not exist[COM3]\n"
                              "/dev/pelorin-no-such-tty: No such file or "
                              "directory\n"),
            std::string::npos)
      << run.output();
  EXPECT_EQ(run.output().find("Pelorin Start!!!"), std::string::npos);
}

TEST(TncProgram, ReplayEndingMidFrameGoesOnFromThePort) {
  temp_dir dir;
  auto tnc = fake_tnc::on_pty(fake_tnc::mode::kiss);
  ASSERT_NE(tnc, nullptr);
  const std::string one = kiss_frame(ui_frame("QST-1", "AC2CZ", 0xF0, "first"));
  const std::string two =
      kiss_frame(ui_frame("QST-1", "AC2CZ", 0xF0, "second"));
  write_file("part.kss", one + two.substr(0, 12));
  write_file("plr.cfg",
             "KISSTNC 1\nKISSIN part.kss\nDEVICE " + tnc->device() + "\n");
  program_run run({});
  ASSERT_TRUE(run.wait_for("Pelorin Start!!!")) << run.output();
  ASSERT_TRUE(run.wait_for("first\n"));
  tnc->send(two.substr(12));
  ASSERT_TRUE(run.wait_for("second\n")) << run.output();
  ASSERT_TRUE(run.send("q"));
  ASSERT_TRUE(run.wait_exit());
  EXPECT_EQ(run.exit_code(), 0);
  EXPECT_EQ(tnc->received(), "") << "KISSTNC 1: nothing sent at all";
}

TEST(TncProgram, SoftTncOverTcp) {
  temp_dir dir;
  auto tnc = fake_tnc::on_tcp();
  ASSERT_NE(tnc, nullptr);
  write_file("plr.cfg", "MYCALL N0CALL\nBDCSTCALL PFS3-11\nKISSTNC 1\nDEVICE " +
                            tnc->device() + "\n");
  program_run run({});
  ASSERT_TRUE(run.wait_for("Pelorin Start!!!")) << run.output();
  EXPECT_NE(run.output().find("OK port[COM1]\n"), std::string::npos);
  EXPECT_EQ(run.output().find("KISS ON"), std::string::npos);
  ASSERT_TRUE(tnc->wait_connections(1));

  tnc->send(kiss_frame(ui_frame("QST-1", "AC2CZ", 0xF0, "over tcp")));
  ASSERT_TRUE(run.wait_for("over tcp\n")) << run.output();

  // ctrl-K: the KISS log holds what arrives while it runs.
  ASSERT_TRUE(run.send("\x0b"));
  ASSERT_TRUE(run.wait_for("KissLog start[")) << run.output();
  const std::string logged =
      kiss_frame(ui_frame("QST-1", "AC2CZ", 0xF0, "logged"));
  tnc->send(logged);
  ASSERT_TRUE(run.wait_for("logged\n"));
  ASSERT_TRUE(run.send("\x0b"));
  ASSERT_TRUE(run.wait_for("KissLog stop[")) << run.output();
  EXPECT_EQ(read_file(bracketed(run.output(), "KissLog stop")), logged);

  // A frame the program sends (a directory request) goes out KISS-framed.
  ASSERT_TRUE(run.send("d"));
  ASSERT_TRUE(tnc->wait_received_size(2)) << run.output();
  ASSERT_TRUE(tnc->wait_received("\xC0", 30000, 1));
  const std::string sent = tnc->received();
  EXPECT_EQ(sent.front(), '\xC0');
  EXPECT_EQ(sent.back(), '\xC0');
  EXPECT_EQ(sent[1], '\x00') << "data frame on KISS port 0";

  // A lost connection is reported once; the program goes on and
  // reconnects.
  tnc->drop_connection();
  ASSERT_TRUE(run.wait_for("Error: TNC connection lost[" + tnc->device() +
                           ": closed by the other end]\n"))
      << run.output();
  tnc->accept_again();
  ASSERT_TRUE(run.wait_for("TNC connection restored[" + tnc->device() + "]\n"))
      << run.output();
  ASSERT_TRUE(tnc->wait_connections(2));
  tnc->send(kiss_frame(ui_frame("QST-1", "AC2CZ", 0xF0, "again")));
  ASSERT_TRUE(run.wait_for("again\n")) << run.output();
  EXPECT_EQ(count_of(run.output(), "TNC connection lost"), 1);

  ASSERT_TRUE(run.send("q"));
  ASSERT_TRUE(run.wait_exit()) << run.output();
  EXPECT_EQ(run.exit_code(), 0);
  EXPECT_EQ(tnc->received().find(leave_kiss), std::string::npos)
      << "KISSTNC 1: no leave-KISS bytes";
}

TEST(TncProgram, RefusedTcpEndsWithStatus1) {
  temp_dir dir;
  const std::string device = "tcp:127.0.0.1:" + std::to_string(free_port());
  write_file("plr.cfg", "KISSTNC 1\nDEVICE " + device + "\n");
  program_run run({});
  ASSERT_TRUE(run.wait_exit()) << run.output();
  EXPECT_EQ(run.exit_code(), 1);
  EXPECT_NE(run.output().find("Error: COMBIOS not exist[COM1]\n" + device +
                              ": Connection refused\n"),
            std::string::npos)
      << run.output();
}

// The FalconSat-3 recordings through KISSIN with no TNC at all: every frame
// decoded and shown (a hex dump for each, a monitor line for each of more
// than 15 bytes).
struct recording {
  const char* file;
  int frames;
  int with_header;
};

const recording recordings[] = {
    {"2018-03-05-19.KSS", 1164, 1161},
    {"2018-04-10-20.KSS", 30, 22},  // starts with the TNC's own text
    {"Jun_11_Directory_2018-06-10-21.KSS", 68, 67},
    {"Jun_11_1_header_2018-06-10-21.KSS", 1, 1},
    {"bytes.raw", 6, 6},
    {"fs3_pass_20180606.raw", 209, 209},
};

TEST(TncProgram, FalconSat3RecordingsReplayedWithNoTnc) {
  const std::string data = std::string(PELORIN_DATA_DIR) + "/falconsat3/";
  if (::access((data + "bytes.raw").c_str(), R_OK) != 0)
    GTEST_SKIP() << "recordings not found in " << data;
  for (const recording& r : recordings) {
    SCOPED_TRACE(r.file);
    temp_dir dir;
    // KISSIN names hold 31 characters: reach the recording through a link.
    ASSERT_EQ(::symlink((data + r.file).c_str(), "r.kss"), 0);
    write_file("plr.cfg",
               "MYCALL N0CALL\nBDCSTCALL PFS3-11\nHEADERS 1\nHEX 1\nKISSTNC 1\n"
               "KISSIN r.kss\nDEVICE none\n");
    program_run run({});
    ASSERT_TRUE(run.wait_for("Pelorin Start!!!")) << run.output();
    // A dump's first line is "000: ..."; a monitor line holds "  cr=".
    EXPECT_TRUE(run.wait_for_count("\n000: ", r.frames));
    ASSERT_TRUE(run.send("q"));
    ASSERT_TRUE(run.wait_exit());
    EXPECT_EQ(run.exit_code(), 0);
    EXPECT_EQ(count_of(run.output(), "\n000: "), r.frames);
    EXPECT_EQ(count_of(run.output(), "  cr="), r.with_header);
    if (std::string(r.file) == "bytes.raw") {
      EXPECT_EQ(count_of(run.output(), "pid=f0]\nPB: Empty.\r\n"), 3);
      EXPECT_EQ(count_of(run.output(), "pid=bb]\nOK AC2CZ\r\n"), 3);
    }
  }
}

}  // namespace

// tests/tnc/monitor_test.cpp: the monitor line, frame types, frame text and
// the hex dump, compared as exact texts.
#include "tnc/monitor.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "testkit/terminal_safe.h"
#include "tests/tnc/tnc_fixture.h"

namespace {

// The pointer is into the string's own storage, so it holds only while the string lives unchanged.
const std::uint8_t* u8(const std::string& s) {
  return reinterpret_cast<const std::uint8_t*>(s.data());
}
int len(const std::string& s) { return static_cast<int>(s.size()); }

struct type_case {
  int control;
  const char* text;
};

const type_case type_cases[] = {
    {0x74, "<I P R3 S2>"}, {0x64, "<I R3 S2>"},   {0xFE, "<I P R7 S7>"},
    {0x21, "<RR R1>"},     {0x31, "<RR P/F R1>"}, {0xF5, "<RNR P/F R7>"},
    {0x45, "<RNR R2>"},    {0x09, "<REJ R0>"},    {0x19, "<REJ P/F R0>"},
    {0x2F, "<SABM>"},      {0x3F, "<SABM P>"},    {0x43, "<DISC>"},
    {0x53, "<DISC P>"},    {0x0F, "<DM>"},        {0x1F, "<DM F>"},
    {0x63, "<UA>"},        {0x73, "<UA F>"},      {0x87, "<FRMR>"},
    {0x97, "<FRMR F>"},    {0x03, "<UI>"},        {0x13, "<UI P/F>"},
    {0x0D, "<?\?\?>"},     {0xEF, "<?\?\?>"},     {0x0B, "<?\?\?>"},
};

TEST(FrameTypeText, Cases) {
  for (const type_case& c : type_cases) {
    SCOPED_TRACE(c.control);
    char out[frame_type_text_size];
    EXPECT_STREQ(frame_type_text(static_cast<std::uint8_t>(c.control), out),
                 c.text);
  }
}

std::string captured(void (*show)(const std::uint8_t*, int),
                     const std::string& frame) {
  testing::internal::CaptureStdout();
  show(u8(frame), len(frame));
  return testing::internal::GetCapturedStdout();
}

TEST(MonitorLine, UiFrameToQst) {
  const std::string f = ui_frame("QST-1", "PFS3-11", 0xBD, "x");
  EXPECT_EQ(captured(monitor_line, f),
            "[0 PFS3-11>QST-1  cr=73,ctl=03,<UI>,pid=bd]\n");
}

// Byte 0 is the KISS byte, whose high nibble 0xC is printed as port c. The addresses fill bytes 1
// to 14, so f[7] and f[14] are the two SSID bytes. The mask 0x1E keeps just the SSID, which turns
// the cr=73 of the other cases into cr=00; bit 0 is set again in f[14] because it marks the end of
// the addresses.
TEST(MonitorLine, PortNibbleAndBitsAsSent) {
  // A request as the fill service builds it: addresses through addr_copy,
  // so no C or reserved bits; KISS port 12.
  std::string f = ui_frame("PFS3-11", "AC2CZ", 0xBB, "", 0xC0);
  f[7] = static_cast<char>(f[7] & 0x1E);
  f[14] = static_cast<char>((f[14] & 0x1E) | 0x01);
  EXPECT_EQ(captured(monitor_line, f),
            "[c AC2CZ>PFS3-11  cr=00,ctl=03,<UI>,pid=bb]\n");
}

// Sixteen bytes end with the control byte, so there is no PID and the line shows pid=00. Control
// 0x41 is RR with receive number 2. One byte less leaves no control byte, and nothing is printed.
TEST(MonitorLine, ShortFrames) {
  std::string rr = ui_frame("PFS3-12", "N0CALL-3", 0, "").substr(0, 16);
  rr[15] = '\x41';
  EXPECT_EQ(captured(monitor_line, rr),
            "[0 N0CALL-3>PFS3-12  cr=73,ctl=41,<RR R2>,pid=00]\n");
  EXPECT_EQ(captured(monitor_line, rr.substr(0, 15)), "");
  EXPECT_EQ(captured(monitor_text, rr), "");
}

struct text_case {
  const char* what;
  int pid;
  std::string info;
  std::string shown;
};

// Text is shown for PIDs F0 and BB only, and a single byte that is neither printable nor white
// space suppresses the whole field. A line feed is added at the end unless a final CR has already
// given one. Vertical tab and form feed come out as a caret and the byte plus 0x40: 0x0B becomes
// ^K.
const text_case text_cases[] = {
    {"plain text", 0xF0, "PB: Empty.", "PB: Empty.\n"},
    {"ends in CR: one line feed, no more", 0xF0, "OK AC2CZ\r", "OK AC2CZ\r\n"},
    {"CR inside", 0xBB, "a\rb", "a\r\nb\n"},
    {"white space: vertical tab and form feed shown", 0xF0, "\tx\n\v\f y",
     "\tx\n^K^L y\n"},
    {"empty field: an empty line", 0xF0, "", "\n"},
    {"directory broadcast never text", 0xBD, "all printable", ""},
    {"other PID", 0xCF, "text", ""},
    {"an 8-bit byte", 0xF0, "caf\xE9", ""},
    {"a control byte", 0xF0, std::string("a\0b", 3), ""},
    {"DEL", 0xF0, "a\x7F", ""},
};

TEST(MonitorText, Cases) {
  for (const text_case& c : text_cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(
        captured(monitor_text, ui_frame("QST-1", "PFS3-11", c.pid, c.info)),
        c.shown);
  }
}

TEST(MonitorText, EveryByteValueIsShownNeverObeyed) {
  // Each byte alone and after printable text, in both text PIDs, and the
  // printable and white-space bytes all in one frame.
  std::string all_text;
  for (int b = 0; b < 256; ++b) {
    SCOPED_TRACE(b);
    const std::string one(1, static_cast<char>(b));
    for (int pid : {0xF0, 0xBB}) {
      // The second form puts the byte in mid-text, where a CR is not the last byte and so takes
      // the other path.
      for (const std::string& info : {one, "text " + one + " more"}) {
        const std::string out =
            captured(monitor_text, ui_frame("QST-1", "PFS3-11", pid, info));
        EXPECT_EQ(terminal_unsafe(out, false), "");
        EXPECT_EQ(terminal_unsafe(out, true), "");
      }
    }
    // Only bytes that monitor_text accepts may be collected, as one other byte would empty the
    // output of the combined frame. The check for non-empty output below guards against that.
    if ((b >= 0x20 && b < 0x7F) || (b >= 0x09 && b <= 0x0D)) all_text += one;
  }
  const std::string out =
      captured(monitor_text, ui_frame("QST-1", "PFS3-11", 0xF0, all_text));
  EXPECT_NE(out, "");
  EXPECT_EQ(terminal_unsafe(out, false), "");
}

// The first text column shows each byte shifted right by one, which makes AX.25 address characters
// readable: 0x83 becomes 0x41, 'A'. The second shows the bytes as they are, here all dots because
// they are 0x80 or above. A short line is padded to full width.
TEST(HexDump, TwentyBytesGiveAFullAndAShortLine) {
  std::string f;
  for (int i = 0; i < 20; ++i) f.push_back(static_cast<char>(0x80 + i * 3));
  const std::string out = captured(hex_dump, f);
  EXPECT_EQ(out,
            "000: 80838689 8C8F9295 989B9EA1 A4A7AAAD @ACDFGIJLMOPRSUV "
            "................\n"
            "010: B0B3B6B9                            XY[\\             "
            "....            \n");
}

TEST(HexDump, EveryLineIs74CharactersAndCharactersAsRead) {
  // A frame of the largest size: 128 lines, every byte value eight times.
  std::string all;
  for (int i = 0; i < 2048; ++i) all.push_back(static_cast<char>(i & 0xFF));
  std::istringstream lines(captured(hex_dump, all));
  std::string line;
  int n = 0;
  while (std::getline(lines, line)) {
    SCOPED_TRACE(n);
    ASSERT_EQ(line.size(), 74u);
    char offset[5];
    std::snprintf(offset, sizeof offset, "%03X:", n * 16);
    EXPECT_EQ(line.substr(0, 4), offset);
    for (int i = 0; i < 16; ++i) {
      const int b = (n * 16 + i) & 0xFF;
      char hex[3];
      std::snprintf(hex, sizeof hex, "%02X", b);
      // A space follows every four bytes, hence i / 4: byte 4 starts at column 5 + 8 + 1 = 14.
      // Byte 15 ends at column 39, so the text columns start at 41 and 58 and the line ends after
      // 74 characters.
      EXPECT_EQ(line.substr(5 + i * 2 + i / 4, 2), hex);
      const int shifted = b >> 1;
      EXPECT_EQ(line[41 + i],
                shifted >= 0x20 && shifted <= 0x7E ? shifted : '.');
      EXPECT_EQ(line[58 + i], b >= 0x20 && b <= 0x7E ? b : '.');
    }
    ++n;
  }
  EXPECT_EQ(n, 128);
  EXPECT_EQ(captured(hex_dump, ""), "");
}

}  // namespace

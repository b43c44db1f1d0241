// tests/shell/settings_test.cpp: plr.cfg read into the settings with its
// echoes, refused values, and the information block.
#include "settings/settings.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <functional>
#include <string>

#include "shell/config.h"
#include "testkit/temp_dir.h"

namespace {

// Feeds small plr.cfg texts to read_config and checks both what it prints and what it leaves in
// the global settings. read_config_text writes the file, resets the settings, captures the output
// and strips the opening line; a table of cases then pairs each text with its echoes and a check.
// Further tests cover the defaults, a missing file and the block show_info prints. The settings
// outlive a test, so the fixture resets them before and after.
struct SettingsTest : testing::Test {
  SettingsTest() { settings_test_reset(); }
  ~SettingsTest() override { settings_test_reset(); }
  temp_dir dir;
};

// Reads `config` as plr.cfg and returns what the reader printed after its
// first line.
std::string read_config_text(const std::string& config) {
  write_file("plr.cfg", config);
  // The table test calls this many times within one fixture, so the reset here is what keeps one
  // case's values out of the next.
  settings_test_reset();
  testing::internal::CaptureStdout();
  read_config();
  std::fflush(stdout);
  std::string out = testing::internal::GetCapturedStdout();
  const std::string first = "Reading configuration file <plr.cfg>.\n";
  EXPECT_EQ(out.substr(0, first.size()), first);
  // substr throws when its start lies past the end. The min turns output shorter than the first
  // line into an empty result, so the mismatch shows up as a failed expectation and not as an
  // exception.
  return out.substr(std::min(out.size(), first.size()));
}

// Copies the raw address into a std::array, which compares by content; two built-in arrays would
// compare as pointers.
std::array<std::uint8_t, 7> bytes_of(const ax25_addr& a) {
  std::array<std::uint8_t, 7> b{};
  std::memcpy(b.data(), a.b, 7);
  return b;
}

// One row of the table. echoes is the complete output after the first line, so an extra, missing
// or reordered message fails the case; check then looks at the settings that were left behind.
struct config_case {
  const char* what;
  std::string config;
  std::string echoes;
  std::function<void()> check;
};

}  // namespace

TEST_F(SettingsTest, ReadConfigCases) {
  // One character more than the 31 that RULES and KISSIN accept.
  const std::string kissin_32(32, 'k');
  // Accepted values echo as "OK name [value]" and refused ones as "NG name[value]", without the
  // space. Some rows turn on exact numbers: PACLEN takes 3 and 255 but not 2 or 256; PORT 2 is
  // stored as 1 and shown as COM2; DEBUG 256 keeps only its low byte, 0, and so reads OFF. In the
  // long-line row, REM and 124 spaces fill 127 characters, so TXD 42 is read as a line of its own,
  // while the REM part is a single token and prints nothing.
  const config_case cases[] = {
      {"keyword upper case", "TXD 150\n", "OK txd [150]\n",
       [] { EXPECT_EQ(settings.txd, 150); }},
      {"keyword lower case", "txd 150\n", "OK txd [150]\n",
       [] { EXPECT_EQ(settings.txd, 150); }},
      {"tabs, CR LF and further tokens", "TXD\t 150 more words\r\n",
       "OK txd [150]\n", [] { EXPECT_EQ(settings.txd, 150); }},
      {"numbers: sign, trailing junk, none, 16-bit wrap",
       "TXD -1\nPERSIST +63x\nSLOTTIME abc\nTXTAIL 70000\n",
       "OK txd [-1]\nOK persist [63]\nOK slottime [0]\nOK txtail [4464]\n",
       [] {
         // The sign is kept, reading stops at the first character that is not a digit (+63x gives
         // 63), and text without digits gives 0. 70000 does not fit in 16 bits and wraps to 70000
         // - 65536 = 4464.
         EXPECT_EQ(settings.txd, -1);
         EXPECT_EQ(settings.persist, 63);
         EXPECT_EQ(settings.slottime, 0);
         EXPECT_EQ(settings.txtail, 4464);
       }},
      {"the other numbers",
       "FULLDUPLEX 1\nSETHARDWARE 2\nSOFTDCD 3\nKISSTNC 1\nTNCID 2\n"
       "MAXFRAME 7\nBAUD 1200\n",
       "OK fullduplex [1]\nOK sethardware [2]\nOK softdcd [3]\nOK kisstnc [1]\n"
       "OK tncid [2]\nOK maxframe [7]\nOK baud [1200]\n",
       [] {
         EXPECT_EQ(settings.fullduplex, 1);
         EXPECT_EQ(settings.sethardware, 2);
         EXPECT_EQ(settings.softdcd, 3);
         EXPECT_EQ(settings.kisstnc, 1);
         EXPECT_EQ(settings.tncid, 2);
         EXPECT_EQ(settings.maxframe, 7);
         EXPECT_EQ(settings.baud, 1200);
       }},
      {"flags take numbers: ON reads as 0", "VERBOSE ON\nHEX 1\n",
       "OK verbose [OFF]\nOK hex [ON]\n",
       [] {
         EXPECT_EQ(settings.verbose, 0);
         EXPECT_EQ(settings.hex, 1);
       }},
      {"every flag",
       "DEBUG 1\nVERBOSE 1\nHEX 2\nHEADERS 1\nAUTOMODE 1\nXMITOK 0\nBPQ 1\n"
       "KISSLOG 1\n",
       "OK debug [ON]\nOK verbose [ON]\nOK hex [ON]\nOK headers [ON]\n"
       "OK automode [ON]\nOK xmitok [OFF]\nOK bpq [ON]\nOK kisslog [ON]\n",
       [] {
         EXPECT_EQ(settings.debug, 1);
         // The number itself is stored, here 2, though the echo only says ON for a value that is
         // not zero.
         EXPECT_EQ(settings.hex, 2);
         EXPECT_EQ(settings.xmitok, 0);
         EXPECT_EQ(settings.kisslog, 1);
       }},
      {"zipped uploads, off by default",
       "ZIPUPLOAD 1\nzipupload 0\nZIPUPLOAD 1\n",
       "OK zipupload [ON]\nOK zipupload [OFF]\nOK zipupload [ON]\n",
       [] { EXPECT_EQ(settings.zipupload, 1); }},
      {"autoupload", "AUTOUPLOAD 1\n", "OK autoupload [ON]\n",
       [] { EXPECT_EQ(settings.autoupload, 1); }},
      {"status file, off by default", "STATUS 1\n", "OK status [ON]\n",
       [] { EXPECT_EQ(settings.status, 1); }},
      {"flag keeps its low eight bits", "DEBUG 256\n", "OK debug [OFF]\n",
       [] { EXPECT_EQ(settings.debug, 0); }},
      {"PACLEN bounds", "PACLEN 2\nPACLEN 256\n",
       "NG paclen[2]\nNG paclen[256]\n",
       [] { EXPECT_EQ(settings.paclen, 128); }},
      {"PACLEN 3", "PACLEN 3\n", "OK paclen [3]\n",
       [] { EXPECT_EQ(settings.paclen, 3); }},
      {"PACLEN 255 then a refusal keeps it", "PACLEN 255\nPACLEN 1000\n",
       "OK paclen [255]\nNG paclen[1000]\n",
       [] { EXPECT_EQ(settings.paclen, 255); }},
      {"PORT counts from 1", "PORT 2\n", "OK port [COM2]\n",
       [] { EXPECT_EQ(settings.port, 1); }},
      {"callsign upper-cased and converted", "mycall ab1cde-3\n",
       "OK mycall [AB1CDE-3]\n",
       [] {
         EXPECT_STREQ(settings.mycall, "AB1CDE-3");
         // Each character is shifted left one bit: 'A' 0x41 becomes 0x82 and '1' 0x31 becomes
         // 0x62. The last byte holds the SSID in the same way over 0x60, so SSID 3 gives 0x60 + 6
         // = 0x66.
         EXPECT_EQ(bytes_of(settings.mycall_addr),
                   (std::array<std::uint8_t, 7>{0x82, 0x84, 0x62, 0x86, 0x88,
                                                0x8A, 0x66}));
       }},
      {"broadcast and BBS callsigns",
       "BDCSTCALL pacsat-11\nBBSCALL PACSAT-12\n",
       "OK bdcstcall [PACSAT-11]\nOK bbscall [PACSAT-12]\n",
       [] {
         EXPECT_STREQ(settings.bdcstcall, "PACSAT-11");
         // SSID 11 gives 0x60 + 22 = 0x76.
         EXPECT_EQ(settings.bdcstcall_addr.b[6], 0x76);
         EXPECT_STREQ(settings.bbscall, "PACSAT-12");
       }},
      {"callsigns that do not fit are refused, the old value stays",
       "MYCALL N0CALL\nMYCALL N0CALLX\nMYCALL N0CALL-16\nMYCALL ABCDEFGHIJ\n",
       "OK mycall [N0CALL]\nNG mycall[N0CALLX]\nNG mycall[N0CALL-16]\n"
       "NG mycall[ABCDEFGHIJ]\n",
       [] {
         // Only the first line fits: the others have seven letters, an SSID above 15, and ten
         // letters.
         EXPECT_STREQ(settings.mycall, "N0CALL");
         // The address must stay in step with the text after a refusal: 'N' 0x4E shifted is 0x9C,
         // and SSID 0 leaves 0x60.
         EXPECT_EQ(settings.mycall_addr.b[0], 0x9C);
         EXPECT_EQ(settings.mycall_addr.b[6], 0x60);
       }},
      {"refused broadcast callsign leaves the zero address",
       "BDCSTCALL PACSAT-1X\nBBSCALL TOOLONGCALL\n",
       "NG bdcstcall[PACSAT-1X]\nNG bbscall[TOOLONGCALL]\n",
       [] {
         EXPECT_STREQ(settings.bdcstcall, "");
         EXPECT_EQ(bytes_of(settings.bdcstcall_addr),
                   (std::array<std::uint8_t, 7>{}));
         EXPECT_STREQ(settings.bbscall, "");
       }},
      {"KISSIN keeps its case", "kissin Replay.kss\n",
       "OK kissin [Replay.kss]\n",
       [] {
         EXPECT_STREQ(settings.kissin, "Replay.kss");
         // Naming a replay file also switches replay on; there is no separate keyword for it in
         // this text.
         EXPECT_EQ(settings.kissin_active, 1);
       }},
      {"RULES keeps its case", "rules Station.Rules\n",
       "OK rules [Station.Rules]\n",
       [] { EXPECT_STREQ(settings.rules, "Station.Rules"); }},
      {"RULES over 31 characters is refused", "RULES " + kissin_32 + "\n",
       "NG rules[" + kissin_32 + "]\n",
       [] { EXPECT_STREQ(settings.rules, "rules.txt"); }},
      {"KISSIN over 31 characters is refused", "KISSIN " + kissin_32 + "\n",
       "NG kissin[" + kissin_32 + "]\n",
       [] {
         EXPECT_STREQ(settings.kissin, "");
         // A refused name must not switch KISSIN on either.
         EXPECT_EQ(settings.kissin_active, 0);
       }},
      {"DEVICE keeps its case", "device tcp:LocalHost:8001\n",
       "OK device [tcp:LocalHost:8001]\n",
       [] { EXPECT_STREQ(settings.device, "tcp:LocalHost:8001"); }},
      {"unknown keywords are shown and ignored; single tokens and empty "
       "lines are skipped",
       "# a comment\nREM TXD 5\nMYCAL N0CALL\nTXD\n\n   \n;\n",
       "NG #[A] unknown keyword\nNG rem[TXD] unknown keyword\n"
       "NG mycal[N0CALL] unknown keyword\n",
       [] {
         // Still the default: in "REM TXD 5" the keyword is REM and TXD merely its value, and the
         // later TXD has no value at all.
         EXPECT_EQ(settings.txd, 300);
         EXPECT_STREQ(settings.mycall, "");
       }},
      {"own callsign: letters and digits, SSID 0 to 15",
       "MYCALL -5\nMYCALL N0C@LL\nMYCALL N0CALL-\nMYCALL N0CALL-015\n"
       "MYCALL 9Z9Z-15\n",
       "NG mycall[-5]\nNG mycall[N0C@LL]\nNG mycall[N0CALL-]\n"
       "NG mycall[N0CALL-015]\nOK mycall [9Z9Z-15]\n",
       [] {
         EXPECT_STREQ(settings.mycall, "9Z9Z-15");
         // Takes no argument and judges the callsign now in settings, so it depends on the last
         // line having been accepted.
         EXPECT_TRUE(mycall_valid());
       }},
      {"TCP port numbers 1 to 65535 only",
       "DEVICE tcp:localhost:182011\nDEVICE tcp:localhost:0\n"
       "DEVICE tcp:localhost:80x\nDEVICE tcp:localhost:\n"
       "DEVICE tcp:[::1]:65535\nDEVICE tcp:h:65536\n",
       "NG device[tcp:localhost:182011]\nNG device[tcp:localhost:0]\n"
       "NG device[tcp:localhost:80x]\nNG device[tcp:localhost:]\n"
       "OK device [tcp:[::1]:65535]\nNG device[tcp:h:65536]\n",
       [] { EXPECT_STREQ(settings.device, "tcp:[::1]:65535"); }},
      {"BAUD the serial port cannot set is refused",
       "BAUD 19200\nBAUD 12345\nBAUD 0\nBAUD 1000001\n",
       "OK baud [19200]\nNG baud[12345]\nNG baud[0]\nNG baud[1000001]\n",
       [] { EXPECT_EQ(settings.baud, 19200); }},
      {"a later line wins", "TXD 100\nTXD 200\n",
       "OK txd [100]\nOK txd [200]\n", [] { EXPECT_EQ(settings.txd, 200); }},
      {"a line over 127 characters goes on as the next line",
       "REM" + std::string(124, ' ') + "TXD 42\n", "OK txd [42]\n",
       [] { EXPECT_EQ(settings.txd, 42); }},
      {"ctrl-Z ends the file",
       std::string("TXD 150\n\x1a"
                   "TXD 160\n"),
       "OK txd [150]\n", [] { EXPECT_EQ(settings.txd, 150); }},
  };
  for (const config_case& c : cases) {
    SCOPED_TRACE(c.what);
    // Must come before check, which reads the globals this call fills. EXPECT lets a wrong echo be
    // reported and the remaining cases still run.
    EXPECT_EQ(read_config_text(c.config), c.echoes);
    c.check();
  }
}

TEST_F(SettingsTest, DefaultsWithoutLines) {
  EXPECT_EQ(read_config_text(""), "");
  EXPECT_EQ(settings.txd, 300);
  EXPECT_EQ(settings.paclen, 128);
  EXPECT_EQ(settings.maxframe, 2);
  EXPECT_EQ(settings.xmitok, 1);
  // Stored from 0, so this is the port shown as COM1.
  EXPECT_EQ(settings.port, 0);
  EXPECT_EQ(bytes_of(settings.bdcstcall_addr), (std::array<std::uint8_t, 7>{}));
  EXPECT_STREQ(settings.config_file_name, "plr.cfg");
}

TEST_F(SettingsTest, MissingFileEndsWithStatus1) {
  // read_config ends the process, so gtest runs it in a child and looks at the exit status there.
  // This test writes no plr.cfg first.
  EXPECT_EXIT(read_config(), testing::ExitedWithCode(1), "");
}

TEST_F(SettingsTest, InfoBlockDefaults) {
  testing::internal::CaptureStdout();
  // With nothing configured the flag line shows only automode=0: that word appears when the flag
  // is off, whereas DEBUG, hex and the like appear when theirs is on.
  show_info();
  std::fflush(stdout);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "--- Pelorin info -----------------------------\n"
            "plr.exe version 1.01 [19931110]\n"
            "port: COM1\n"
            "automode=0 \n"
            "mycall:  bdcstcall:  bbscall: \n"
            "txd: 300msec. multikiss: 0\n"
            "paclen: 128 maxframe: 2\n"
            "----------------------------------------------\n");
}

TEST_F(SettingsTest, InfoBlockWithEveryWord) {
  // Called for its effect on settings; the echoes are dropped. Its own capture has ended by the
  // time it returns, which matters because gtest allows one stdout capture at a time.
  read_config_text(
      "MYCALL N0CALL\nBDCSTCALL PACSAT-11\nBBSCALL PACSAT-12\nPORT 3\n"
      "DEBUG 1\nVERBOSE 1\nHEX 1\nHEADERS 1\nKISSLOG 1\nKISSIN r.kss\n"
      "AUTOMODE 1\nXMITOK 0\nTXD 150\nTNCID 2\nPACLEN 200\nMAXFRAME 4\n");
  testing::internal::CaptureStdout();
  // automode is on here and so vanishes from the flag line, while xmitok=0 appears because
  // transmitting is off. The multikiss figure is the TNCID value, 2.
  show_info();
  std::fflush(stdout);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "--- Pelorin info -----------------------------\n"
            "plr.exe version 1.01 [19931110]\n"
            "port: COM3\n"
            "DEBUG Verbose hex Headers KissLog Kissin xmitok=0 \n"
            "mycall: N0CALL bdcstcall: PACSAT-11 bbscall: PACSAT-12\n"
            "txd: 150msec. multikiss: 2\n"
            "paclen: 200 maxframe: 4\n"
            "----------------------------------------------\n");
}

// tests/program/shell_test.cpp: the pelorin program's start-up,
// configuration echoes, command line, console keys, activity log and
// shutdown, run as the user runs it.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include "log/build_info.h"
#include "testkit/program_harness.h"
#include "testkit/temp_dir.h"
#include "tests/support/fake_tnc.h"
#include "tests/support/screen_text.h"

namespace {

// No TNC: the port is the "none" backend and the TNC counts as being in
// KISS mode already, so start-up and shutdown have no pauses.
const std::string no_tnc = "DEVICE none\nKISSTNC 1\n";

// Tests compare this as an exact prefix of the output, and MissingConfigurationEndsWithStatus1
// builds the whole expected output on it, so anything printed ahead of it, or between it and the
// configuration messages, makes them fail.
const std::string banner =
    "*** Pelorin for IBM-PC/PC-9801 ***\n"
    "PLR ver1.01[19931110]\n";

// Marks the end of start-up, both for cutting output apart and for waiting until a run is ready
// for keys or signals. It holds bare newlines, so it matches only output that does not pass
// through a terminal's newline translation.
const std::string start_line = "\nPelorin Start!!!(Help=?,H)\n";

std::string info_block(
    const std::string& words, const std::string& calls,
    const std::string& txd_line = "txd: 300msec. multikiss: 0\n") {
  return "--- Pelorin info -----------------------------\n"
         "plr.exe version 1.01 [19931110]\n"
         "port: COM1\n" +
         words + "\n" + calls + "\n" + txd_line +
         "paclen: 128 maxframe: 2\n"
         "----------------------------------------------\n";
}

// The status of a station that has heard nothing and has no connection: every counter is 0. It
// fits only runs where no frame arrives before the s key.
const std::string status_block =
    "--- Status -----------------------------------\n"
    "DIR: Old AUTO: Disabled\n"
    "AX25:S1,T1:0,T2:0,T3:0,RETRY:0,V(S):0,V(R):0,snd:0,rcv:0\n"
    "BBS: not heard\n"
    "----------------------------------------------\n";

// The end of every normal run with an empty working directory.
const std::string shutdown_tail =
    "write slist.dat 0 status\nlog end[plr.log]\n";

// Puts stdin on a pipe instead of the pty that the other runs use. Keys given here go in as the
// first input; a test can add more later with send().
program_options piped(const std::string& keys = "") {
  program_options o;
  o.input = program_stdin::pipe;
  o.initial_input = keys;
  return o;
}

// What the program printed between its start line and its shutdown.
std::string between_start_and_end(const std::string& out) {
  // Each missing marker gives a bracketed text instead of an empty string, because "" is a valid
  // result: it means that nothing was printed between start and shutdown, which is what
  // QuitEndsTheLoopAfterItsPass expects.
  std::size_t from = out.find(start_line);
  if (from == std::string::npos) return "<no start line>";
  from += start_line.size();
  std::size_t to = out.find("Write dir file", from);
  // Not every shutdown prints "Write dir file"; with an empty working directory the first line is
  // the slist.dat one, so that serves as the second choice.
  if (to == std::string::npos) to = out.find("write slist.dat", from);
  if (to == std::string::npos) return "<no shutdown>";
  return out.substr(from, to - from);
}

// Counts matches that do not overlap, since the search resumes behind the whole piece: "aa" is
// found once in "aaa". The piece must not be empty, or the search would never move forward.
int occurrences(const std::string& text, const std::string& piece) {
  int n = 0;
  for (std::size_t at = text.find(piece); at != std::string::npos;
       at = text.find(piece, at + piece.size()))
    ++n;
  return n;
}

// Compares the four flag words and the two read-control values, VMIN and VTIME. Line speeds and
// the other control characters are not compared, so a change in those would go unnoticed.
bool same_mode(const termios& a, const termios& b) {
  return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag &&
         a.c_lflag == b.c_lflag && a.c_cflag == b.c_cflag &&
         a.c_cc[VMIN] == b.c_cc[VMIN] && a.c_cc[VTIME] == b.c_cc[VTIME];
}

// gtest builds a new fixture for each test, so no test sees the files of another. The tests use
// relative names such as plr.cfg throughout and count on this directory being the current one.
struct ProgramShell : testing::Test {
  temp_dir dir;
};

}  // namespace

TEST_F(ProgramShell, BannerAndConfigurationEchoes) {
  // The lines pair accepted and refused values. Keywords match in either case; VERBOSE ON echoes
  // OFF while VERBOSE 1 echoes ON; PACLEN takes 3 to 255, tested on both sides of each bound;
  // calls are put in upper case, and a seven-letter call or an SSID of 16 is refused. A line
  // without a known keyword, even one meant as a comment, is answered with NG and its first two
  // words.
  write_file("plr.cfg", no_tnc +
                            "TXD 150\n"
                            "txd 150\n"
                            "VERBOSE ON\n"
                            "VERBOSE 1\n"
                            "PACLEN 2\nPACLEN 3\nPACLEN 255\nPACLEN 256\n"
                            "PORT 2\n"
                            "mycall ab1cde-3\n"
                            "MYCALL AB1CDEF\n"
                            "bdcstcall pacsat-11\n"
                            "BBSCALL PACSAT-16\n"
                            "KISSIN replay.kss\n"
                            "BAUD 19200\n"
                            "this line is a comment\n"
                            "MYCAL N0CALL\n");
  // The file has to exist for the check on the open error at the end of the test; being empty, it
  // replays no frames.
  write_file("replay.kss", "");
  program_run run({"-q"}, piped());
  ASSERT_TRUE(run.started()) << run.error();
  ASSERT_TRUE(run.wait_exit()) << run.output();
  EXPECT_TRUE(run.exited());
  EXPECT_EQ(run.exit_code(), 0);
  const std::string echoes = banner +
                             "Reading configuration file <plr.cfg>.\n"
                             "OK device [none]\n"
                             "OK kisstnc [1]\n"
                             "OK txd [150]\n"
                             "OK txd [150]\n"
                             "OK verbose [OFF]\n"
                             "OK verbose [ON]\n"
                             "NG paclen[2]\n"
                             "OK paclen [3]\n"
                             "OK paclen [255]\n"
                             "NG paclen[256]\n"
                             "OK port [COM2]\n"
                             "OK mycall [AB1CDE-3]\n"
                             "NG mycall[AB1CDEF]\n"
                             "OK bdcstcall [PACSAT-11]\n"
                             "NG bbscall[PACSAT-16]\n"
                             "OK kissin [replay.kss]\n"
                             "OK baud [19200]\n"
                             "NG this[LINE] unknown keyword\n"
                             "NG mycal[N0CALL] unknown keyword\n"
                             "log start[plr.log]\n";
  const std::string out = run.output();
  EXPECT_EQ(out.substr(0, echoes.size()), echoes);
  // The replay file is found under the name as written.
  EXPECT_EQ(out.find("Error: in Kiss file open error"), std::string::npos)
      << out;
}

TEST_F(ProgramShell, StartUpAndShutdownRunInTheirOrder) {
  write_file("plr.cfg", no_tnc);
  program_run run({"-q"}, piped());
  ASSERT_TRUE(run.wait_exit());
  const std::string out = run.output();
  const char* in_order[] = {
      "Reading configuration file <plr.cfg>.\n",
      "log start[plr.log]\n",  // the log first
      "OK port[COM1]\n",       // then the port
      "Error: slist.dat not found\n",
      "calc rcvd rate.\n",
      "\nPelorin Start!!!(Help=?,H)\n",
      "write slist.dat 0 status\n",
      "log end[plr.log]\n",  // and the log last
  };
  // The search moves on by one character, not past the whole match, so that the newline opening
  // "\nPelorin Start" may be the same one that ends the line before it.
  std::size_t at = 0;
  for (const char* line : in_order) {
    std::size_t next = out.find(line, at);
    // This has to be an ASSERT: npos + 1 wraps to 0, and the next search would start again at the
    // top, hiding a wrong order.
    ASSERT_NE(next, std::string::npos) << "missing in order: " << line << out;
    at = next + 1;
  }
  EXPECT_EQ(out.substr(out.size() - shutdown_tail.size()), shutdown_tail);
  EXPECT_EQ(run.exit_code(), 0);
  EXPECT_TRUE(std::filesystem::exists("slist.dat"));
}

TEST_F(ProgramShell, MissingConfigurationEndsWithStatus1) {
  program_options o;  // on a pty: the mode must come back on this way out too
  program_run run({}, o);
  ASSERT_TRUE(run.wait_exit());
  EXPECT_TRUE(run.exited());
  EXPECT_EQ(run.exit_code(), 1);
  // Compares the whole output, not a prefix, so neither a log line nor a shutdown line may follow
  // the error.
  EXPECT_EQ(run.output(), banner +
                              "Reading configuration file <plr.cfg>.\n"
                              "Error: configuration file not found.\n");
  EXPECT_FALSE(std::filesystem::exists("plr.log"));
  termios after{};
  ASSERT_TRUE(run.terminal_mode(&after));
  EXPECT_TRUE(same_mode(after, run.initial_terminal_mode()));
}

// A configuration file that is a directory is no configuration either; a
// KISSIN name that is a directory is no replay file.
TEST_F(ProgramShell, DirectoriesAreNotConfigurationOrReplayFiles) {
  // On Linux a directory can be opened for reading and only the read fails, so a successful open
  // does not prove that there is a file. The program has to notice the difference itself.
  std::filesystem::create_directory("plr.cfg");
  {
    program_run run({});
    ASSERT_TRUE(run.wait_exit());
    EXPECT_TRUE(run.exited());
    EXPECT_EQ(run.exit_code(), 1);
    EXPECT_EQ(run.output(), banner +
                                "Reading configuration file <plr.cfg>.\n"
                                "Error: configuration file not found.\n");
  }
  std::filesystem::create_directory("replay");
  // plr.cfg is still a directory here, so the second run gets its configuration under another
  // name, as a bare argument.
  write_file("station.cfg", no_tnc + "KISSIN replay\n");
  program_run run({"-q", "station.cfg"});
  ASSERT_TRUE(run.wait_exit());
  EXPECT_EQ(run.exit_code(), 0);
  EXPECT_NE(run.output().find("Error: in Kiss file open error\n"),
            std::string::npos)
      << run.output();
}

TEST_F(ProgramShell, OneKeyIsReadInTheOnePassOfDashQ) {
  write_file("plr.cfg", no_tnc);
  // Only the letter after the dash counts, in either case, and what follows it is ignored. Two i
  // keys are waiting, so a second pass of the loop would print a second info block and break the
  // comparison.
  for (const char* option : {"-q", "-Q", "-Quiet", "-qx"}) {
    SCOPED_TRACE(option);
    program_run run({option}, piped("ii"));
    ASSERT_TRUE(run.wait_exit());
    EXPECT_EQ(run.exit_code(), 0);
    EXPECT_EQ(between_start_and_end(run.output()),
              info_block("automode=0 ", "mycall:  bdcstcall:  bbscall: "));
  }
}

TEST_F(ProgramShell, CommandLineCases) {
  write_file("plr.cfg", no_tnc);
  write_file("debug0.cfg", no_tnc + "DEBUG 0\n");
  write_file("other.cfg", no_tnc + "MYCALL N0CALL\n");
  const std::string long_name(130, 'c');
  // Each case is judged by what the run prints: the file it says it reads and the words in its
  // info block. Unlike -q, -debug must be written in full and in lower case. The configuration is
  // read after the command line, which is why DEBUG 0 in the file has the last word.
  const struct {
    const char* what;
    std::vector<std::string> args;
    std::string reading;  // the file named in "Reading configuration file"
    std::string words;    // line 4 of the info block
    std::string before_reading = "";
  } cases[] = {
      {"-debug turns debug on", {"-debug"}, "plr.cfg", "DEBUG automode=0 "},
      {"-DEBUG does nothing", {"-DEBUG"}, "plr.cfg", "automode=0 "},
      {"DEBUG 0 in the file wins over -debug",
       {"-debug", "debug0.cfg"},
       "debug0.cfg",
       "automode=0 "},
      {"unknown short options are ignored",
       {"-x", "-", "-Zq", "-deb"},
       "plr.cfg",
       "automode=0 "},
      {"the last bare argument names the file",
       {"debug0.cfg", "other.cfg"},
       "other.cfg",
       "automode=0 "},
      {"an overlong file name is refused, plr.cfg stays",
       {long_name},
       "plr.cfg",
       "automode=0 ",
       "NG config_file_name[" + long_name + "]\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    program_run run(c.args, piped("iq"));
    ASSERT_TRUE(run.wait_exit());
    EXPECT_EQ(run.exit_code(), 0);
    const std::string out = run.output();
    // As an exact prefix this also proves that ignored options cause no message: with
    // before_reading empty, nothing may stand between the banner and the reading line.
    const std::string head = banner + c.before_reading +
                             "Reading configuration file <" + c.reading +
                             ">.\n";
    EXPECT_EQ(out.substr(0, head.size()), head);
    // Only other.cfg sets a call, so the info block shows that the named file was really loaded
    // and not just mentioned.
    std::string calls = c.reading == "other.cfg"
                            ? "mycall: N0CALL bdcstcall:  bbscall: "
                            : "mycall:  bdcstcall:  bbscall: ";
    EXPECT_EQ(between_start_and_end(out), info_block(c.words, calls));
  }
}

TEST_F(ProgramShell, HelpInfoAndStatusBlocks) {
  write_file("plr.cfg", no_tnc + "MYCALL N0CALL-1\nBDCSTCALL PACSAT-11\n");
  program_run run({}, piped("his?q"));
  ASSERT_TRUE(run.wait_exit());
  EXPECT_EQ(between_start_and_end(run.output()),
            help_block +
                info_block("automode=0 ",
                           "mycall: N0CALL-1 bdcstcall: PACSAT-11 bbscall: ") +
                status_block + help_block);
}

// The keys are written as hex escapes, and C++ takes as many hex digits after \x as it finds. A
// plain key from a to f or a digit placed directly behind one would be swallowed into it; the q
// here is not a hex digit.
TEST_F(ProgramShell, TogglesShowTheInfoBlock) {
  write_file("plr.cfg", no_tnc + "MYCALL N0CALL\n");
  // ctrl-V, ctrl-X, ctrl-H, Backspace (DEL), ctrl-A, ctrl-K, ctrl-K, quit.
  program_run run({}, piped("\x16\x18\x08\x7f\x01\x0b\x0bq"));
  ASSERT_TRUE(run.wait_exit());
  const std::string out = between_start_and_end(run.output());
  const char* words[] = {
      "Verbose automode=0 ",
      "Verbose hex automode=0 ",
      "Verbose hex Headers automode=0 ",
      "Verbose hex automode=0 ",
      "Verbose hex ",
      "Verbose hex KissLog ",
      "Verbose hex ",
  };
  std::string want;
  const std::string calls = "mycall: N0CALL bdcstcall:  bbscall: ";
  for (const char* w : words) want += info_block(w, calls);
  // ctrl-K starts a KISS log after the block, the second stops it.
  std::size_t start = out.find("KissLog start[");
  std::size_t stop = out.find("KissLog stop[");
  ASSERT_NE(start, std::string::npos) << out;
  ASSERT_NE(stop, std::string::npos) << out;
  std::string start_line_text =
      out.substr(start, out.find('\n', start) + 1 - start);
  std::string stop_line_text =
      out.substr(stop, out.find('\n', stop) + 1 - stop);
  // The two KissLog lines carry text in brackets that the test does not predict, so they are cut
  // out whole, newline included, before the blocks are compared. The later line goes first,
  // because erasing the earlier one would shift the position held in stop.
  std::string without = out;
  without.erase(stop, stop_line_text.size());
  without.erase(start, start_line_text.size());
  EXPECT_EQ(without, want);
  // These positions refer to the uncut output. The last check needs rfind: "Verbose hex " alone on
  // its line appears after ctrl-A and again after the second ctrl-K, and the stop line must follow
  // the second one.
  EXPECT_GT(start, out.find("Verbose hex KissLog "));
  EXPECT_GT(stop, out.rfind("Verbose hex \n"));
}

TEST_F(ProgramShell, QuitEndsTheLoopAfterItsPass) {
  write_file("plr.cfg", no_tnc);
  program_run run({}, piped("qi"));  // the i is never read
  ASSERT_TRUE(run.wait_exit());
  EXPECT_EQ(run.exit_code(), 0);
  EXPECT_EQ(between_start_and_end(run.output()), "");
  const std::string out = run.output();
  EXPECT_EQ(out.substr(out.size() - shutdown_tail.size()), shutdown_tail);
}

TEST_F(ProgramShell, ModesHandTheKeyboardBack) {
  write_file("plr.cfg", no_tnc);
  // List-Dir and terminal mode give the keyboard back when they end, so the
  // keys after them reach the command keys again (List-Dir is left with ESC
  // and with B, terminal mode with ESC).
  program_run run({}, piped("l\x1bvB\rt\x1bi"));
  // The i is the last of the queued keys, so this block appears only if each mode before it has
  // let go of the keyboard. A mode that kept it would take the i for itself.
  ASSERT_TRUE(run.wait_for("--- Pelorin info")) << run.output();
  run.send("q");
  ASSERT_TRUE(run.wait_exit());
  EXPECT_EQ(run.exit_code(), 0);
}

TEST_F(ProgramShell, LogRecordsStartAndEndWithTheirTime) {
  write_file("plr.cfg", no_tnc);
  const std::time_t before = std::time(nullptr);
  // Two runs write to the same log, so the four records expected below also prove that the second
  // run appends instead of starting the file afresh.
  for (int i = 0; i < 2; ++i) {
    program_run run({"-q"}, piped());
    ASSERT_TRUE(run.wait_exit());
  }
  const std::time_t after = std::time(nullptr);
  const std::string log = read_file("plr.log");
  std::vector<std::string> texts;
  for (std::size_t at = 0; at < log.size();) {
    std::size_t end = log.find('\n', at);
    ASSERT_NE(end, std::string::npos) << log;
    const std::string line = log.substr(at, end - at);
    at = end + 1;
    // A record is a 24-character time, the three characters " - " and a text, so the text starts
    // at 27. Requiring more than 27 makes sure that the text is not empty and keeps the substr
    // calls in range.
    ASSERT_GT(line.size(), 27u) << line;
    EXPECT_EQ(line.substr(24, 3), " - ") << line;
    texts.push_back(line.substr(27));
    // The harness runs the program with TZ=UTC: the time is that of the run.
    std::tm tm{};
    const std::string when = line.substr(0, 24);
    // strptime is lenient: it takes a one-digit day and names in either case. Parsing alone
    // therefore does not prove the format, and the time is formatted again below and compared with
    // the original.
    const char* rest = strptime(when.c_str(), "%a %b %d %H:%M:%S %Y", &tm);
    ASSERT_NE(rest, nullptr) << line;
    EXPECT_EQ(*rest, '\0') << line;
    char again[32];
    // timegm reads the fields as UTC; mktime would apply the time zone of whoever runs the tests.
    // It also recomputes the weekday from the date, so a wrong day name in the log shows up in the
    // comparison below.
    const std::time_t t = timegm(&tm);
    std::strftime(again, sizeof again, "%a %b %d %H:%M:%S %Y", &tm);
    EXPECT_EQ(when, again);  // two-digit day, English names, four-digit year
    EXPECT_GE(t, before);
    EXPECT_LE(t, after);
  }
  EXPECT_EQ(texts, (std::vector<std::string>{"Start 1.01 [19931110]", "End",
                                             "Start 1.01 [19931110]", "End"}));
  // A Start record takes 49 bytes and an End record 31, newline included, so two runs leave 2 * 49
  // + 2 * 31 = 160 bytes and nothing else.
  EXPECT_EQ(log.size(), 2 * (24 + 3 + 21 + 1) + 2 * (24 + 3 + 3 + 1));
}

TEST_F(ProgramShell, UnopenableLogIsReportedAndTheRunGoesOn) {
  write_file("plr.cfg", no_tnc);
  // A directory in the log's place makes opening it for writing fail for every user. Taking away
  // permissions would not do, since root is not held back by them.
  ASSERT_EQ(::mkdir("plr.log", 0700), 0);
  program_run run({"-q"}, piped("i"));
  ASSERT_TRUE(run.wait_exit());
  EXPECT_EQ(run.exit_code(), 0);
  const std::string out = run.output();
  EXPECT_NE(out.find("Error: log open error[plr.log]\n"), std::string::npos);
  EXPECT_NE(between_start_and_end(out).find("--- Pelorin info"),
            std::string::npos);
  // A log that was never opened must not be reported as closed.
  EXPECT_EQ(out.find("log end["), std::string::npos);
}

TEST_F(ProgramShell, KissinNameKeepsItsCase) {
  write_file("plr.cfg", no_tnc + "KISSIN Replay.KSS\n");
  // On a file system that tells case apart, a name changed to upper or lower case on the way, as
  // happens to calls, would not be found and would bring the open error checked below.
  write_file("Replay.KSS", "");
  program_run run({"-q"}, piped());
  ASSERT_TRUE(run.wait_exit());
  const std::string out = run.output();
  EXPECT_NE(out.find("OK kissin [Replay.KSS]\n"), std::string::npos) << out;
  EXPECT_EQ(out.find("Error: in Kiss file open error"), std::string::npos);
}

TEST_F(ProgramShell, EndOfPipedKeysDoesNotEndTheProgram) {
  write_file("plr.cfg", no_tnc);
  program_run run({}, piped("i"));
  ASSERT_TRUE(run.wait_for("--- Pelorin info"));
  // The info block was awaited first, so the program has read its key before the pipe closes. From
  // here on its reads meet end of file, which must neither end it nor count as a quit key; SIGTERM
  // is then the way left to stop it.
  run.close_input();
  EXPECT_FALSE(run.wait_exit(500));  // still running without keys
  ASSERT_TRUE(run.signal(SIGTERM));
  ASSERT_TRUE(run.wait_exit());
  EXPECT_EQ(run.exit_code(), 0);
}

// Adds a signal number as test parameter to the shared fixture, so that one test body covers each
// quit signal.
class ProgramSignal : public ProgramShell,
                      public testing::WithParamInterface<int> {};

TEST_P(ProgramSignal, EndsThroughTheShutdownAndRestoresTheTerminal) {
  write_file("plr.cfg", no_tnc);
  program_run run({});  // stdin on a pty
  ASSERT_TRUE(run.started()) << run.error();
  // Waiting for the start line makes sure that the signal meets a program past its start-up, with
  // the terminal already in its changed mode.
  ASSERT_TRUE(run.wait_for(start_line)) << run.output();
  termios during{};
  ASSERT_TRUE(run.terminal_mode(&during));
  // Keys must arrive one by one, without echo, and ctrl-C has to come in as a key and not as a
  // signal. IXON is off so that ctrl-S does not stop the output, while OPOST and ONLCR stay on so
  // that each newline still returns to the left margin.
  EXPECT_EQ(during.c_lflag & (ICANON | ECHO | ISIG | IEXTEN), 0u);
  EXPECT_EQ(during.c_iflag & IXON, 0u);
  EXPECT_EQ(during.c_oflag & (OPOST | ONLCR),
            static_cast<tcflag_t>(OPOST | ONLCR));
  ASSERT_TRUE(run.signal(GetParam()));
  ASSERT_TRUE(run.wait_exit()) << run.output();
  // The program must catch the signal and leave by its normal way out. Death by the signal itself
  // would skip the End record and leave the terminal in the changed mode.
  EXPECT_TRUE(run.exited()) << "killed by signal " << run.term_signal();
  EXPECT_EQ(run.exit_code(), 0);
  const std::string out = run.output();
  // Guards the subtraction below: with a shorter output the unsigned difference would wrap, and
  // substr would throw.
  ASSERT_GE(out.size(), shutdown_tail.size());
  EXPECT_EQ(out.substr(out.size() - shutdown_tail.size()), shutdown_tail);
  EXPECT_NE(read_file("plr.log").find(" - End\n"), std::string::npos);
  termios after{};
  ASSERT_TRUE(run.terminal_mode(&after));
  EXPECT_TRUE(same_mode(after, run.initial_terminal_mode()));
}

INSTANTIATE_TEST_SUITE_P(QuitSignals, ProgramSignal,
                         testing::Values(SIGINT, SIGTERM, SIGHUP),
                         [](const testing::TestParamInfo<int>& i) {
                           // Gives the test cases readable names such as INT and TERM in place of
                           // index numbers. gtest requires the names to be unique and free of
                           // special characters, which these abbreviations are.
                           return std::string(sigabbrev_np(i.param));
                         });

TEST_F(ProgramShell, TerminalKeysReachTheProgramAndOutputKeepsItsLines) {
  write_file("plr.cfg", no_tnc);
  program_options o;
  o.output_on_pty = true;  // as on a real terminal
  program_run run({}, o);
  // The terminal turns each newline into "\r\n", so start_line, with its bare newlines, cannot be
  // used for this wait.
  ASSERT_TRUE(run.wait_for("Pelorin Start!!!(Help=?,H)\r\n")) << run.output();
  // ctrl-C, ctrl-\ and ctrl-Z do not signal; ctrl-S does not stop output;
  // cursor and function keys are swallowed whole (ESC [ H would otherwise
  // leave an H, the help key).
  ASSERT_TRUE(run.send("\x03\x1c\x1a\x13"));
  ASSERT_TRUE(run.send("\x1b[H\x1bOH\x1b[1;5H\x1b[15~\x1bOP"));
  ASSERT_TRUE(run.send("i"));
  ASSERT_TRUE(
      run.wait_for("--- Pelorin info -----------------------------\r\n"
                   "plr.exe version 1.01 [19931110]\r\n"))
      << run.output();
  // Backspace has to be told apart from the escape sequences before it: it is a key of its own and
  // shows the second of the two info blocks counted at the end.
  ASSERT_TRUE(run.send("\x7f"));  // Backspace: headers on
  ASSERT_TRUE(run.wait_for("Headers automode=0 \r\n")) << run.output();
  ASSERT_TRUE(run.send("q"));
  ASSERT_TRUE(run.wait_exit());
  EXPECT_EQ(run.exit_code(), 0);
  EXPECT_EQ(run.output().find("--- Help"), std::string::npos);
  EXPECT_EQ(occurrences(run.output(), "--- Pelorin info"), 2);
}

// --- Standard options ------------------------------------------------------

TEST_F(ProgramShell, HelpVersionAndUnknownLongOptions) {
  // With a valid configuration in place, a run that got past its options would print the banner
  // and open its log, so the checks for their absence below have something to catch.
  write_file("plr.cfg", no_tnc);
  const std::string commit = pelorin_commit;
  const struct {
    const char* what;
    std::string binary;
    std::vector<std::string> args;
    int status;
    std::string starts;  // the output begins so
    std::string ends;    // ... and ends so
  } cases[] = {
      {"pelorin --help",
       PELORIN_BIN,
       {"--help"},
       0,
       "Usage: pelorin [-q] [-debug]",
       "commit it was built from\n"},
      {"pelorin --help wins over -q and a name",
       PELORIN_BIN,
       {"-q", "other.cfg", "--help"},
       0,
       "Usage: pelorin ",
       "built from\n"},
      {"pelorin --version",
       PELORIN_BIN,
       {"--version"},
       0,
       "pelorin 1.01 [19931110], commit " + commit + "\n",
       ""},
      {"pelorin --bogus",
       PELORIN_BIN,
       {"--bogus", "-q"},
       2,
       "pelorin: unknown option --bogus\nUsage: pelorin ",
       "]\n"},
      {"pelorin --help=x",
       PELORIN_BIN,
       {"--help=x"},
       2,
       "pelorin: unknown option --help=x\nUsage: pelorin ",
       "]\n"},
      {"mkupload --help",
       MKUPLOAD_BIN,
       {"--help"},
       0,
       "Usage: pelorin-mkupload FILE --to CALL",
       "nothing is written.\n"},
      {"mkupload --version",
       MKUPLOAD_BIN,
       {"--version"},
       0,
       "pelorin-mkupload 1.01, commit " + commit + "\n",
       ""},
      {"mkupload --bcc",
       MKUPLOAD_BIN,
       {"in.txt", "--bcc", "y"},
       2,
       "pelorin-mkupload: unknown option --bcc\nUsage: pelorin-mkupload ",
       "[--out NAME.OUT] [--zip]\n"},
  };
  // The input exists, so a missing IN.OUT after --bcc comes from the refused option and not from a
  // lack of something to convert.
  write_file("in.txt", "body");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    program_options o = piped();
    o.binary = c.binary;
    program_run run(c.args, o);
    ASSERT_TRUE(run.wait_exit());
    EXPECT_TRUE(run.exited());
    EXPECT_EQ(run.exit_code(), c.status);
    const std::string out = run.output();
    EXPECT_EQ(out.substr(0, c.starts.size()), c.starts) << out;
    // An empty ends means that starts is the complete output, as for --version; the comparison of
    // the endings below then holds for any text.
    if (c.ends.empty()) {
      EXPECT_EQ(out, c.starts);
    }
    ASSERT_GE(out.size(), c.ends.size());
    EXPECT_EQ(out.substr(out.size() - c.ends.size()), c.ends) << out;
    // Nothing else is done: no banner, no log, no lock, no output file.
    EXPECT_EQ(out.find("*** Pelorin"), std::string::npos);
    EXPECT_FALSE(std::filesystem::exists("plr.log"));
    EXPECT_FALSE(std::filesystem::exists("plr.lock"));
    EXPECT_FALSE(std::filesystem::exists("IN.OUT"));
  }
}

// --- No transmission without a callsign ------------------------------------

// Whatever keys are pressed, a station without a valid MYCALL puts no frame
// on the TNC's line, while it still hears the satellite and replays a log.
TEST_F(ProgramShell, NoValidMycallSendsNothingButStillReceives) {
  const std::string pb = ui_frame("PBLIST", "PACSAT-11", 0xF0, "PB: Empty.");
  const std::string hello =
      ui_frame("QST-1", "PACSAT-11", 0xF0, "Hello from the replay");
  const struct {
    const char* what;
    const char* mycall_line;
  } cases[] = {
      {"no MYCALL line", ""},
      {"a misspelt keyword", "MYCAL N0CALL\n"},
      {"an SSID over 15", "MYCALL N0CALL-16\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case gets a directory of its own, so that files left by one, such as its log, cannot
    // affect the next.
    temp_dir inner;
    auto tnc = fake_tnc::on_tcp();
    ASSERT_NE(tnc, nullptr);
    write_file("replay.kss", kiss_frame(hello));
    // AUTOMODE 1 asks for automatic requests from the start, so the missing call has to override
    // the configuration as well as the keys.
    write_file("plr.cfg", std::string(c.mycall_line) +
                              "BDCSTCALL PACSAT-11\nBBSCALL PACSAT-12\n"
                              "DEVICE " +
                              tnc->device() +
                              "\nKISSTNC 1\nAUTOMODE 1\nKISSIN replay.kss\n");
    write_file("hello.OUT", "not really a header");
    program_run run({}, piped());
    ASSERT_TRUE(run.wait_for(start_line)) << run.output();
    EXPECT_NE(run.output().find("Error: no valid MYCALL in plr.cfg: nothing "
                                "will be transmitted.\n"),
              std::string::npos);
    EXPECT_TRUE(run.wait_for("Hello from the replay\n")) << run.output();
    // A broadcast list that does not name the station would bring an
    // automatic request; then every key that sends.
    tnc->send(kiss_frame(pb));
    EXPECT_TRUE(run.wait_for("PB: Empty.\n")) << run.output();
    // Each key draws one refusal: d for the directory, the blank for a message, u for the upload,
    // ctrl-A for automatic requests and t for the terminal. The text awaited next belongs to the
    // last of them, so by then all five have been handled.
    run.send("d u\x01t");
    EXPECT_TRUE(run.wait_for("no terminal connection.\n")) << run.output();
    run.send("c PACSAT-12\r");  // terminal refused: these are command keys
    tnc->send(kiss_frame(pb));
    // The first list is already in the output, so the wait has to ask for two. The second list
    // checks that ctrl-A did not switch automatic requests on after all.
    EXPECT_TRUE(run.wait_for_count("PB: Empty.\n", 2)) << run.output();
    run.send("S");
    ASSERT_TRUE(run.wait_for("AUTO: Disabled")) << run.output();
    run.send("q");
    ASSERT_TRUE(run.wait_exit());
    EXPECT_EQ(run.exit_code(), 0);
    const std::string out = run.output();
    // The blank and the T of "c PACSAT-12" ask a second time.
    const std::pair<const char*, int> refusals[] = {
        {"no directory request.\n", 1},
        {"no message request.\n", 2},
        {"no upload.\n", 1},
        {"automatic requests stay off.\n", 1},
        {"no terminal connection.\n", 2}};
    for (const auto& [line, times] : refusals)
      EXPECT_EQ(
          occurrences(out, std::string("Error: no valid MYCALL: ") + line),
          times)
          << line << out;
    // Read after the program has ended, so this covers start-up, the keys, both lists and the
    // shutdown.
    EXPECT_EQ(tnc->received(), "");
    EXPECT_TRUE(std::filesystem::exists("hello.OUT"));
  }
}

// --- One station per folder --------------------------------------------------

TEST_F(ProgramShell, SecondCopyInTheSameFolderEndsWithStatus1) {
  auto tnc = fake_tnc::on_tcp();
  ASSERT_NE(tnc, nullptr);
  write_file("plr.cfg",
             "MYCALL N0CALL\nKISSTNC 1\nDEVICE " + tnc->device() + "\n");
  program_run first({}, piped());
  ASSERT_TRUE(first.wait_for(start_line)) << first.output();
  // The first copy must be connected before the second starts; only then does the count of 1
  // further down prove that the second never reached the TNC.
  ASSERT_TRUE(tnc->wait_connections(1));
  {
    program_run second({"-q"}, piped());
    ASSERT_TRUE(second.wait_exit());
    EXPECT_TRUE(second.exited());
    EXPECT_EQ(second.exit_code(), 1);
    const std::string out = second.output();
    EXPECT_NE(out.find("Error: this folder is in use by Pelorin process " +
                       std::to_string(first.pid()) + " (plr.lock).\n"),
              std::string::npos)
        << out;
    // It ended before the log and the TNC.
    EXPECT_EQ(out.find("log start["), std::string::npos);
    EXPECT_EQ(out.find("OK port["), std::string::npos);
  }
  EXPECT_EQ(tnc->connections(), 1);
  EXPECT_TRUE(first.running());
  first.send("i");
  EXPECT_TRUE(first.wait_for("--- Pelorin info"));
  first.send("q");
  ASSERT_TRUE(first.wait_exit());
  EXPECT_EQ(first.exit_code(), 0);
  // Both copies would write to the same plr.log, so a single Start record shows that the second
  // left the log alone.
  EXPECT_EQ(occurrences(read_file("plr.log"), " - Start "), 1);
  // The lock of a process that has ended blocks nobody, nor does a file
  // naming a process that does not hold it.
  write_file("plr.lock", "1\n");
  // Process 1 exists on a running system, so a program that only asked whether the process named
  // in the file is alive would refuse to start here.
  program_run third({"-q"}, piped());
  ASSERT_TRUE(third.wait_exit());
  EXPECT_EQ(third.exit_code(), 0) << third.output();
}

// --- The activity log --------------------------------------------------------

TEST_F(ProgramShell, Sigusr1ReopensTheLog) {
  write_file("plr.cfg", no_tnc);
  program_run run({}, piped());
  ASSERT_TRUE(run.wait_for(start_line)) << run.output();
  // As logrotate does: the file is moved away, then the program is told.
  std::filesystem::rename("plr.log", "plr.log.1");
  ASSERT_TRUE(run.signal(SIGUSR1));
  // Waits up to 300 * 10 ms, about 3 seconds, for the new file. Until the signal is handled, the
  // open log follows the renamed file, because a descriptor belongs to the file and not to its
  // name.
  for (int i = 0; i < 300 && !std::filesystem::exists("plr.log"); ++i)
    ::usleep(10000);
  ASSERT_TRUE(std::filesystem::exists("plr.log"));
  EXPECT_TRUE(run.running());
  run.send("q");
  ASSERT_TRUE(run.wait_exit());
  EXPECT_EQ(run.exit_code(), 0);
  const std::string old_log = read_file("plr.log.1");
  const std::string new_log = read_file("plr.log");
  EXPECT_NE(old_log.find(" - Start 1.01 [19931110]\n"), std::string::npos);
  EXPECT_EQ(old_log.find(" - End\n"), std::string::npos);
  std::vector<std::string> texts;
  for (std::size_t at = 0; at < new_log.size();) {
    const std::size_t end = new_log.find('\n', at);
    ASSERT_NE(end, std::string::npos);
    // Cuts off only the 24 characters of the time, so these texts keep their leading " - ", unlike
    // those in LogRecordsStartAndEndWithTheirTime.
    texts.push_back(new_log.substr(at + 24, end - at - 24));
    at = end + 1;
  }
  EXPECT_EQ(texts, (std::vector<std::string>{" - Log reopened", " - End"}));
}

TEST_F(ProgramShell, LogRecordsRequestsAndTheTncConnection) {
  auto tnc = fake_tnc::on_tcp();
  ASSERT_NE(tnc, nullptr);
  write_file("plr.cfg",
             "MYCALL N0CALL\nBDCSTCALL PACSAT-11\nKISSTNC 1\n"
             "DEVICE " +
                 tnc->device() + "\n");
  program_run run({}, piped());
  ASSERT_TRUE(run.wait_for(start_line)) << run.output();
  ASSERT_TRUE(tnc->wait_connections(1));
  run.send("d");
  // The request has to reach the TNC before the connection is dropped, so that the log gets its
  // record of it and the loss comes afterwards.
  ASSERT_TRUE(tnc->wait_received_size(21)) << run.output();
  tnc->drop_connection();
  ASSERT_TRUE(run.wait_for("Error: TNC connection lost[")) << run.output();
  // Connections are accepted again only once the loss has been reported, which keeps the two
  // messages in a fixed order.
  tnc->accept_again();
  ASSERT_TRUE(run.wait_for("TNC connection restored[")) << run.output();
  run.send("q");
  ASSERT_TRUE(run.wait_exit());
  const std::string log = read_file("plr.log");
  const std::string device = tnc->device();
  // The first element is spelled as std::string because a braced list in a for loop needs one
  // common type. The record of the loss is matched only up to the colon, since the reason behind
  // it may vary; a count of 1 means that each event is logged once.
  for (const std::string& record :
       {std::string(" - Directory fill request (holes: 1).\n"),
        " - ERROR: TNC connection lost[" + device + ": ",
        " - TNC connection restored[" + device + "]\n"})
    EXPECT_EQ(occurrences(log, record), 1) << record << log;
}

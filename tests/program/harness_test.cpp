// tests/program/harness_test.cpp: the program harness on small shell
// programs, so a fault in it is not mistaken for one in pelorin.
#include <gtest/gtest.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <string>

#include "testkit/program_harness.h"
#include "testkit/temp_dir.h"

static program_options shell_program(program_stdin input) {
  program_options o;
  o.binary = "/bin/sh";
  o.input = input;
  return o;
}

TEST(ProgramHarness, PipeInputReachesProgramAndOutputIsCollected) {
  temp_dir dir;
  program_run run({"-c", "read line; echo \"got $line\"; echo err >&2; exit 3"},
                  shell_program(program_stdin::pipe));
  ASSERT_TRUE(run.started()) << run.error();
  ASSERT_TRUE(run.send("hello\n"));
  ASSERT_TRUE(run.wait_for("got hello\n"));
  ASSERT_TRUE(run.wait_exit());
  EXPECT_TRUE(run.exited());
  EXPECT_EQ(run.exit_code(), 3);
  EXPECT_EQ(run.output(), "got hello\nerr\n");
  EXPECT_GE(run.cpu_us(), 0);
}

TEST(ProgramHarness, RunsInWorkDirWithTimeZoneSet) {
  temp_dir dir;
  program_run run({"-c", "pwd; echo \"$TZ\"; test -t 0 && echo tty"},
                  shell_program(program_stdin::pty));
  ASSERT_TRUE(run.started()) << run.error();
  ASSERT_TRUE(run.wait_exit());
  EXPECT_EQ(run.output(), dir.path() + "\nUTC\ntty\n");
}

TEST(ProgramHarness, ClosedPipeIsEndOfFile) {
  temp_dir dir;
  program_run run({"-c", "cat; echo done"}, shell_program(program_stdin::pipe));
  ASSERT_TRUE(run.send("abc"));
  run.close_input();
  ASSERT_TRUE(run.wait_exit());
  EXPECT_EQ(run.output(), "abcdone\n");
}

TEST(ProgramHarness, SignalEndsProgramAndWaitForGivesUpAfterExit) {
  temp_dir dir;
  program_run run({"-c", "echo ready; exec sleep 100"},
                  shell_program(program_stdin::null));
  ASSERT_TRUE(run.wait_for("ready"));
  ASSERT_TRUE(run.signal(SIGTERM));
  EXPECT_FALSE(run.wait_for("never printed"));
  ASSERT_TRUE(run.wait_exit());
  EXPECT_FALSE(run.exited());
  EXPECT_EQ(run.term_signal(), SIGTERM);
}

TEST(ProgramHarness, OutputOnPtyGetsLineEndingsOfTerminal) {
  temp_dir dir;
  program_options o = shell_program(program_stdin::pty);
  o.output_on_pty = true;
  program_run run({"-c", "stty -echo; echo one; echo two"}, o);
  ASSERT_TRUE(run.wait_exit());
  EXPECT_EQ(run.output(), "one\r\ntwo\r\n");
  termios mode{};
  ASSERT_TRUE(run.terminal_mode(&mode));
  EXPECT_EQ(mode.c_lflag & ECHO, 0u);  // the pty outlives the program
  EXPECT_NE(run.initial_terminal_mode().c_lflag & ECHO, 0u);
}

// An unprivileged run is bound by a read-only folder even when the test runs
// as root; on the pty its stdin is still a terminal.
TEST(ProgramHarness, UnprivilegedRunCannotWriteAReadOnlyFolder) {
  temp_dir dir;
  ASSERT_EQ(::chmod(".", 0555), 0);
  program_options o = shell_program(program_stdin::pty);
  o.unprivileged = true;
  program_run run({"-c",
                   "id -u; test -t 0 && echo tty; "
                   "(: > made) 2>/dev/null || echo refused"},
                  o);
  // A checkout in a folder closed to other users (such as /root) cannot be
  // run as nobody: nothing to show there.
  if (!run.started() && run.error().rfind("unprivileged run:", 0) == 0)
    GTEST_SKIP() << run.error();
  ASSERT_TRUE(run.started()) << run.error();
  ASSERT_TRUE(run.wait_exit());
  ::chmod(".", 0755);
  uid_t want = ::geteuid();
  if (want == 0) {
    const passwd* pw = ::getpwnam("nobody");
    want = pw != nullptr ? pw->pw_uid : 65534;
  }
  const std::string uid = std::to_string(want);
  EXPECT_EQ(run.output(), uid + "\ntty\nrefused\n");
}

// testkit/program_harness.h: runs the real pelorin binary (or any other
// program) as a child process for program-level tests.
//
// The child runs in a working directory (by default the current one, which a
// test has made with temp_dir), with its standard input on a pty (so the
// console's raw-mode path runs), a pipe or /dev/null. Everything it prints on
// stdout and stderr is collected, in order, into one text; wait_for() waits
// for a piece of it with a timeout. The destructor kills a child that is
// still running. Creating one sets SIGPIPE to be ignored in the test
// process, so a write to a program that has ended fails instead of killing
// the test.
//
//   temp_dir dir;
//   write_file("plr.cfg", "MYCALL N0CALL\nDEVICE none\nKISSTNC 1\n");
//   program_run run({});                       // pelorin, stdin on a pty
//   ASSERT_TRUE(run.wait_for("Pelorin Start!!!")) << run.output();
//   run.send("q");
//   ASSERT_TRUE(run.wait_exit());
//   EXPECT_EQ(run.exit_code(), 0);
#pragma once

#include <sys/resource.h>
#include <sys/types.h>
#include <termios.h>

#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

enum class program_stdin {
  pty,   // a pseudo-terminal: the program sees a terminal on stdin
  pipe,  // a pipe: keys are plain bytes, close_input() gives end of file
  null,  // /dev/null: end of file at once
};

struct program_options {
  // The program to run; "" means the pelorin binary of this build.
  std::string binary;
  // Its working directory; "" means the current directory.
  std::string work_dir;
  program_stdin input = program_stdin::pty;
  // With input pty: stdout and stderr go to the pty as well (as on a real
  // terminal, so output post-processing applies: "\n" arrives as "\r\n").
  // Otherwise, and always for the other inputs, they go to one pipe.
  bool output_on_pty = false;
  // With input pty: the window size the pty reports (TIOCGWINSZ).
  int pty_rows = 25;
  int pty_columns = 80;
  // Bytes put on stdin before the program starts, so that they are waiting
  // when it first looks (with -q: read in its one pass). On a pty they pass
  // the line discipline before the program sets its mode; keep them short.
  std::string initial_input;
  // "NAME=value" entries added to (or replacing in) the child's environment.
  // TZ=UTC is set unless given here, so log times are predictable.
  std::vector<std::string> env;
  // When the test runs as root: the child drops to the user and group
  // "nobody" (65534 where there is no such entry), with no supplementary
  // groups, before it enters its working directory and starts, so that file
  // permissions bind it as they bind a user (root writes into read-only
  // folders). The working directory and the binary must be open to that
  // user. Without root the child runs as the test does.
  bool unprivileged = false;
};

// Default timeout for waits: generous, the machines are shared and slow.
inline constexpr int program_default_timeout_ms = 30000;

class program_run {
 public:
  // Starts the program with `args` (argv[1..]). Check started() before use:
  // on failure error() says why.
  explicit program_run(const std::vector<std::string>& args,
                       const program_options& options = {});
  ~program_run();
  program_run(const program_run&) = delete;
  program_run& operator=(const program_run&) = delete;

  bool started() const { return pid_ > 0; }
  const std::string& error() const { return error_; }
  pid_t pid() const { return pid_; }

  // Writes `keys` to the program's stdin; false when that failed.
  bool send(const std::string& keys);
  // Ends the input: a pipe is closed (end of file); for a pty nothing happens.
  void close_input();

  // Everything printed so far (stdout and stderr interleaved as written).
  std::string output() const;
  // Waits until `text` appears in the output at or after byte `from`; false
  // when the timeout passes or the program has ended and printed all it will
  // without it.
  bool wait_for(const std::string& text,
                int timeout_ms = program_default_timeout_ms,
                std::size_t from = 0);
  // Waits until `text` appears `count` times in the output.
  bool wait_for_count(const std::string& text, int count,
                      int timeout_ms = program_default_timeout_ms);
  // Number of times `text` occurs in the output so far.
  int count(const std::string& text) const;

  // Sends a signal to the program; false when it could not be sent.
  bool signal(int sig);
  // Waits for the program to end; false on timeout (it is left running).
  // After it ends, the output reader is drained, so output() is complete.
  bool wait_exit(int timeout_ms = program_default_timeout_ms);
  bool running();

  // After wait_exit(): how it ended.
  bool exited() const { return exited_; }           // by exit(), not a signal
  int exit_code() const { return exit_code_; }      // valid when exited()
  int term_signal() const { return term_signal_; }  // valid when !exited()
  // CPU time (user + system) the program used, in microseconds; from
  // wait4() after it ended, or from /proc while it runs. -1 when unknown.
  long long cpu_us();

  // With input pty: the pty's current terminal mode (the program's view of
  // its stdin). false when there is no pty.
  bool terminal_mode(termios* out) const;
  // With input pty and output piped: what the pty itself gave back (the
  // line discipline's echo before the program switched it off).
  std::string terminal_output() const;
  // With input pty: the mode the pty had before the program started.
  const termios& initial_terminal_mode() const { return initial_mode_; }

 private:
  void reader();
  void append(const char* data, std::size_t n);

  pid_t pid_ = -1;
  std::string error_;
  int input_fd_ = -1;   // pty master or pipe write end
  int output_fd_ = -1;  // pipe read end, or -1 when output is on the pty
  int master_fd_ = -1;  // pty master (also read: echo or output)
  int slave_fd_ = -1;   // kept open so the pty's mode outlives the child
  int wake_fd_[2] = {-1, -1};
  bool output_on_pty_ = false;
  termios initial_mode_{};

  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::string output_;
  std::string terminal_echo_;  // what the pty gave back while output is piped
  bool reader_done_ = false;
  bool stopping_ = false;
  std::thread reader_thread_;

  bool reaped_ = false;
  bool exited_ = false;
  int exit_code_ = -1;
  int term_signal_ = 0;
  rusage usage_{};
};

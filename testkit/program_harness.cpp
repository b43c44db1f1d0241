// testkit/program_harness.cpp: see program_harness.h.
#include "testkit/program_harness.h"

#include <fcntl.h>
#include <grp.h>
#include <limits.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

#ifndef PELORIN_BIN
// An empty fallback lets the file build without a configured path; a run must then name
// options.binary.
#define PELORIN_BIN ""
#endif

extern char** environ;

// Close-on-exec keeps this end out of programs started later: a stray copy of a stdin pipe's write
// end would keep its reader from seeing end of file.
static void set_flags(int fd, bool nonblocking) {
  ::fcntl(fd, F_SETFD, FD_CLOEXEC);
  if (nonblocking) ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
}

// Setting -1 makes a second call harmless, so that error paths and the destructor need not agree
// on who closed what.
static void close_fd(int* fd) {
  if (*fd >= 0) ::close(*fd);
  *fd = -1;
}

// An entry in `extra` replaces the inherited variable of the same name. TZ is special: the
// inherited value is dropped even when `extra` has none, and UTC is used, so results do not depend
// on the machine's time zone.
static std::vector<std::string> child_environment(
    const std::vector<std::string>& extra) {
  std::vector<std::string> env;
  auto name_of = [](const std::string& e) { return e.substr(0, e.find('=')); };
  bool tz_given = false;
  for (const std::string& e : extra)
    if (name_of(e) == "TZ") tz_given = true;
  for (char** p = environ; *p != nullptr; ++p) {
    std::string e = *p;
    bool replaced = name_of(e) == "TZ" && !tz_given;
    for (const std::string& x : extra)
      if (name_of(x) == name_of(e)) replaced = true;
    if (!replaced) env.push_back(e);
  }
  for (const std::string& x : extra) env.push_back(x);
  if (!tz_given) env.emplace_back("TZ=UTC");
  return env;
}

// True when every folder on the path to `file` can be entered by other
// users and the file can be run by them: what a dropped child needs.
static bool open_to_others(const std::string& file) {
  struct stat st {};
  if (::stat(file.c_str(), &st) != 0 || (st.st_mode & S_IXOTH) == 0)
    return false;
  // Strips one component at a time: for /a/b/prog it checks /a/b and then /a, and stops before the
  // root folder.
  std::string dir = file;
  for (;;) {
    const std::size_t slash = dir.find_last_of('/');
    if (slash == std::string::npos || slash == 0) break;
    dir.resize(slash);
    if (::stat(dir.c_str(), &st) != 0 || (st.st_mode & S_IXOTH) == 0)
      return false;
  }
  return true;
}

// Failures set error_ and return early. pid_ is assigned only after a successful fork and the
// reader thread starts last, so a failed run has neither a process nor a reader; descriptors
// already held in members are left to the destructor.
program_run::program_run(const std::vector<std::string>& args,
                         const program_options& options)
    : output_on_pty_(options.input == program_stdin::pty &&
                     options.output_on_pty) {
  // A write to a program that has gone must fail, not kill the test.
  ::signal(SIGPIPE, SIG_IGN);

  std::string binary = options.binary.empty() ? PELORIN_BIN : options.binary;
  if (binary.empty()) {
    error_ = "no binary given and PELORIN_BIN not defined";
    return;
  }
  std::string work_dir = options.work_dir;
  if (work_dir.empty()) {
    char buf[PATH_MAX];
    if (::getcwd(buf, sizeof buf) != nullptr) work_dir = buf;
  }

  // Everything the child needs is prepared before fork: after it, only
  // async-signal-safe calls are made.
  std::vector<std::string> argv_text;
  argv_text.push_back(binary);
  for (const std::string& a : args) argv_text.push_back(a);
  // These pointers lead into argv_text, so that vector must be complete before they are taken:
  // growing it could move the strings. The same holds for envp and env_text.
  std::vector<char*> argv;
  for (std::string& a : argv_text) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> env_text = child_environment(options.env);
  std::vector<char*> envp;
  for (std::string& e : env_text) envp.push_back(e.data());
  envp.push_back(nullptr);

  char slave_name[128] = "";
  int out_pipe[2] = {-1, -1};
  int in_pipe[2] = {-1, -1};
  // A byte written here wakes the reader out of its poll, which has no timeout. Both ends are
  // nonblocking, so giving the wake-up cannot stall.
  if (::pipe(wake_fd_) != 0) {
    error_ = "pipe failed";
    return;
  }
  set_flags(wake_fd_[0], true);
  set_flags(wake_fd_[1], true);

  if (options.input == program_stdin::pty) {
    master_fd_ = ::posix_openpt(O_RDWR | O_NOCTTY);
    if (master_fd_ < 0 || ::grantpt(master_fd_) != 0 ||
        ::unlockpt(master_fd_) != 0 ||
        ::ptsname_r(master_fd_, slave_name, sizeof slave_name) != 0) {
      error_ = std::string("pty: ") + std::strerror(errno);
      return;
    }
    set_flags(master_fd_, true);
    // The test keeps its own slave descriptor for the whole run. terminal_mode asks it for the
    // settings, and without it the master would report a hang-up as soon as the program closed its
    // side, making the reader's poll return at once each time. O_NOCTTY keeps the terminal from
    // becoming the test's own.
    slave_fd_ = ::open(slave_name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (slave_fd_ < 0) {
      error_ = std::string("pty slave: ") + std::strerror(errno);
      return;
    }
    // Set before the fork, so the program sees this window size from its first query.
    winsize ws{};
    ws.ws_row = static_cast<unsigned short>(options.pty_rows);
    ws.ws_col = static_cast<unsigned short>(options.pty_columns);
    ::ioctl(slave_fd_, TIOCSWINSZ, &ws);
    ::tcgetattr(slave_fd_, &initial_mode_);
    input_fd_ = master_fd_;
  } else if (options.input == program_stdin::pipe) {
    if (::pipe(in_pipe) != 0) {
      error_ = "pipe failed";
      return;
    }
    set_flags(in_pipe[1], false);
    input_fd_ = in_pipe[1];
  }
  if (!output_on_pty_) {
    if (::pipe(out_pipe) != 0) {
      error_ = "pipe failed";
      close_fd(&in_pipe[0]);
      return;
    }
    // Nonblocking, so the final drain ends when the pipe is empty even if a child of the program
    // still holds the write end.
    set_flags(out_pipe[0], true);
    output_fd_ = out_pipe[0];
  }

  // Written before the fork, so the program finds it waiting at its first read. Nothing reads it
  // yet, so it has to fit the buffer of the pipe or terminal; a short write fails the run.
  if (!options.initial_input.empty() && input_fd_ >= 0) {
    const std::string& b = options.initial_input;
    if (::write(input_fd_, b.data(), b.size()) !=
        static_cast<ssize_t>(b.size())) {
      error_ = "initial input not written";
      close_fd(&in_pipe[0]);
      close_fd(&out_pipe[1]);
      return;
    }
  }

  // The ids to drop to, looked up before fork (getpwnam is not safe in the
  // child of a threaded process).
  bool drop_ids = options.unprivileged && ::geteuid() == 0;
  // These values stay in use when the user database has no entry for nobody.
  uid_t drop_uid = 65534;
  gid_t drop_gid = 65534;
  if (drop_ids) {
    if (const passwd* pw = ::getpwnam("nobody")) {
      drop_uid = pw->pw_uid;
      drop_gid = pw->pw_gid;
    }
    if (!open_to_others(binary)) {
      error_ = "unprivileged run: " + binary +
               " cannot be reached by other users (a folder on its path "
               "lacks the x bit for others)";
      return;
    }
  }

  const program_stdin input = options.input;
  const bool on_pty = output_on_pty_;
  const char* dir = work_dir.c_str();
  pid_t pid = ::fork();
  if (pid < 0) {
    error_ = std::string("fork: ") + std::strerror(errno);
    close_fd(&in_pipe[0]);
    close_fd(&out_pipe[1]);
    return;
  }
  // The new session has no controlling terminal, which is what lets the pty slave opened below
  // become one.
  if (pid == 0) {
    ::setsid();
    int in = -1;
    if (input == program_stdin::pty) {
      in = ::open(slave_name, O_RDWR);  // becomes the controlling terminal
    } else if (input == program_stdin::pipe) {
      in = in_pipe[0];
    } else {
      in = ::open("/dev/null", O_RDONLY);
    }
    // Status 126 means that the setup in the child failed, 127 that exec did. _exit is used so
    // that the test's own exit handlers and stdio buffers are not run a second time in the child.
    if (in < 0) ::_exit(126);
    ::dup2(in, 0);
    // Standard output and standard error share one destination, so output() holds both in the
    // order written. Everything from descriptor 3 up is closed only after the copies to 0, 1 and 2
    // are made.
    int out = on_pty ? in : out_pipe[1];
    ::dup2(out, 1);
    ::dup2(out, 2);
    ::close_range(3, ~0U, 0);
    // The order matters: once the user id is dropped, the process may no longer change its groups.
    // A failure ends the child, so the program is not run with root's ids by mistake.
    if (drop_ids && (::setgroups(0, nullptr) != 0 || ::setgid(drop_gid) != 0 ||
                     ::setuid(drop_uid) != 0))
      ::_exit(126);
    // This runs with the dropped ids, so that user must be able to enter the folder. execve comes
    // after it and does not search PATH, so a relative binary path is resolved from here.
    if (dir[0] != '\0' && ::chdir(dir) != 0) ::_exit(126);
    ::execve(argv[0], argv.data(), envp.data());
    static const char msg[] = "program_harness: exec failed\n";
    ssize_t ignored = ::write(2, msg, sizeof msg - 1);
    (void)ignored;
    ::_exit(127);
  }
  pid_ = pid;
  // The test must give up the child's ends: while it held the output pipe's write end, the reader
  // would not see end of file.
  close_fd(&in_pipe[0]);
  close_fd(&out_pipe[1]);
  reader_thread_ = std::thread([this] { reader(); });
}

program_run::~program_run() {
  // A reaped pid may already belong to another process, so it must not be signalled or waited for
  // again.
  if (pid_ > 0 && !reaped_) {
    ::kill(pid_, SIGKILL);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    reaped_ = true;
  }
  if (reader_thread_.joinable()) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stopping_ = true;
    }
    char c = 1;
    ssize_t ignored = ::write(wake_fd_[1], &c, 1);
    (void)ignored;
    // The descriptors are closed only after the join, since the reader polls them and a closed
    // number could be reused under it.
    reader_thread_.join();
  }
  // With a pty, input_fd_ and master_fd_ are the same descriptor, which must be closed only once.
  if (input_fd_ != master_fd_) close_fd(&input_fd_);
  close_fd(&master_fd_);
  close_fd(&slave_fd_);
  close_fd(&output_fd_);
  close_fd(&wake_fd_[0]);
  close_fd(&wake_fd_[1]);
}

void program_run::append(const char* data, std::size_t n) {
  std::lock_guard<std::mutex> lock(mutex_);
  output_.append(data, n);
  changed_.notify_all();
}

// Reads the output pipe and the pty master until told to stop; then drains
// what is left, so nothing printed before the end is lost.
void program_run::reader() {
  bool pipe_open = output_fd_ >= 0;
  bool stop = false;
  char buf[65536];  // a long output in few reads
  // Returns true only when bytes arrived, so the drains below can loop on it. Bytes from the
  // master count as program output when output_on_pty_ is set, and otherwise go to terminal_echo_.
  // End of file or a hard error on the pipe clears pipe_open; if it were still polled, its hang-up
  // would make the loop spin.
  auto read_from = [&](int fd, bool is_master) -> bool {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n > 0) {
      if (!is_master || output_on_pty_) {
        append(buf, static_cast<std::size_t>(n));
      } else {
        std::lock_guard<std::mutex> lock(mutex_);
        terminal_echo_.append(buf, static_cast<std::size_t>(n));
      }
      return true;
    }
    if (n == 0 && !is_master) pipe_open = false;  // end of file
    if (n < 0 && errno != EAGAIN && errno != EINTR && !is_master)
      pipe_open = false;
    return false;
  };
  while (!stop) {
    pollfd fds[3];
    int nfds = 0;
    fds[nfds++] = {wake_fd_[0], POLLIN, 0};
    // Positions in fds shift once the pipe is closed; -1 means not polled in this round.
    int pipe_index = -1;
    int master_index = -1;
    if (pipe_open) {
      pipe_index = nfds;
      fds[nfds++] = {output_fd_, POLLIN, 0};
    }
    if (master_fd_ >= 0) {
      master_index = nfds;
      fds[nfds++] = {master_fd_, POLLIN, 0};
    }
    if (::poll(fds, static_cast<nfds_t>(nfds), -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (fds[0].revents != 0) stop = true;
    if (pipe_index >= 0 && fds[pipe_index].revents != 0)
      read_from(output_fd_, false);
    if (master_index >= 0 && fds[master_index].revents != 0)
      read_from(master_fd_, true);
  }
  // Drain: the child has ended (or is being killed).
  while (pipe_open && read_from(output_fd_, false)) {
  }
  if (master_fd_ >= 0)
    while (read_from(master_fd_, true)) {
    }
  // Set only after both drains, so whoever sees reader_done_ under the lock also sees the complete
  // output.
  std::lock_guard<std::mutex> lock(mutex_);
  reader_done_ = true;
  changed_.notify_all();
}

// Handles partial writes. A full terminal gives EAGAIN, after which it waits up to 100 ms for room
// and tries again, for about 30 s in total. Writing to an ended program's pipe returns false,
// because SIGPIPE is ignored. Empty `keys` succeed at once.
bool program_run::send(const std::string& keys) {
  if (input_fd_ < 0) return false;
  std::size_t done = 0;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (done < keys.size()) {
    ssize_t n = ::write(input_fd_, keys.data() + done, keys.size() - done);
    if (n > 0) {
      done += static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && errno != EAGAIN && errno != EINTR) return false;
    if (std::chrono::steady_clock::now() > deadline) return false;
    pollfd p{input_fd_, POLLOUT, 0};
    ::poll(&p, 1, 100);
  }
  return true;
}

// On a pipe this gives the program end of file. On a pty it does nothing, since the reader still
// needs the master.
void program_run::close_input() {
  if (input_fd_ >= 0 && input_fd_ != master_fd_) close_fd(&input_fd_);
}

std::string program_run::output() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return output_;
}

// Counts matches that do not overlap: "aa" occurs twice in "aaaa". The check for empty text is
// needed because the search would otherwise never move on.
int program_run::count(const std::string& text) const {
  std::lock_guard<std::mutex> lock(mutex_);
  int n = 0;
  if (text.empty()) return 0;
  for (std::size_t at = output_.find(text); at != std::string::npos;
       at = output_.find(text, at + text.size()))
    ++n;
  return n;
}

bool program_run::wait_for(const std::string& text, int timeout_ms,
                           std::size_t from) {
  auto deadline =
      std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  // Each look starts where the last one could no longer find the start of
  // `text`: a long output is searched once, not again at every new chunk
  // (which would hold the lock, and so the program's output, for longer
  // and longer).
  std::size_t look_from = from;
  for (;;) {
    {
      std::unique_lock<std::mutex> lock(mutex_);
      // `from` may lie beyond what has been printed so far; the search then waits until the output
      // reaches it.
      if (output_.size() >= look_from) {
        if (output_.find(text, look_from) != std::string::npos) return true;
        // With 100 bytes of output and a text of 5, the next look starts at 96, because the last 4
        // bytes may be the beginning of a match. The size test keeps the unsigned subtraction from
        // wrapping.
        if (output_.size() >= text.size())
          look_from = std::max(look_from, output_.size() - text.size() + 1);
      }
      // Comes after the search, so a text printed just before the program ended is still found.
      if (reader_done_) return false;
      if (std::chrono::steady_clock::now() >= deadline) return false;
      // The wait is kept short because the end of the program does not signal changed_ by itself;
      // it is noticed by running() below.
      changed_.wait_for(lock, std::chrono::milliseconds(100));
    }
    // Must be called without the lock: it may join the reader, which needs mutex_ to finish.
    running();  // notices an ended program, which drains the reader
  }
}

// count() takes the lock itself, so it is called before locking here. When running() sees the end
// it joins the reader, so the next count covers the complete output.
bool program_run::wait_for_count(const std::string& text, int n,
                                 int timeout_ms) {
  auto deadline =
      std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    if (count(text) >= n) return true;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      if (reader_done_) return false;
      if (std::chrono::steady_clock::now() >= deadline) return false;
      changed_.wait_for(lock, std::chrono::milliseconds(100));
    }
    running();
  }
}

bool program_run::signal(int sig) {
  return pid_ > 0 && !reaped_ && ::kill(pid_, sig) == 0;
}

// Also does the work at the program's end: the call that first sees it reaps the process, records
// the status and joins the reader. Once this has returned false for a started program, output() no
// longer changes.
bool program_run::running() {
  if (pid_ <= 0) return false;
  if (reaped_) return false;
  int status = 0;
  // wait4 and not waitpid, because cpu_us needs the resource usage after the process is gone.
  pid_t r = ::wait4(pid_, &status, WNOHANG, &usage_);
  if (r == 0) return true;
  // An error from wait4 counts as ended too, with neither exit code nor signal recorded.
  reaped_ = true;
  if (r == pid_) {
    if (WIFEXITED(status)) {
      exited_ = true;
      exit_code_ = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
      term_signal_ = WTERMSIG(status);
    }
  }
  // The program is gone: let the reader drain and finish.
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  char c = 1;
  ssize_t ignored = ::write(wake_fd_[1], &c, 1);
  (void)ignored;
  if (reader_thread_.joinable()) reader_thread_.join();
  return false;
}

// On timeout the program is left running. The result is also false when no program was started.
bool program_run::wait_exit(int timeout_ms) {
  auto deadline =
      std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (running()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return pid_ > 0;
}

long long program_run::cpu_us() {
  if (pid_ <= 0) return -1;
  // After reaping, the /proc entry is gone, so the totals saved by running() are used.
  if (reaped_) {
    return static_cast<long long>(usage_.ru_utime.tv_sec +
                                  usage_.ru_stime.tv_sec) *
               1000000 +
           usage_.ru_utime.tv_usec + usage_.ru_stime.tv_usec;
  }
  // schedstat's first field is the CPU time in nanoseconds, exactly.
  std::ifstream sched("/proc/" + std::to_string(pid_) + "/schedstat");
  long long ns = -1;
  if (sched >> ns) return ns / 1000;
  std::ifstream stat("/proc/" + std::to_string(pid_) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return -1;
  // The program name stands in parentheses and may itself hold spaces or ')', so the fields are
  // counted from the last one.
  std::size_t close_paren = line.rfind(')');
  if (close_paren == std::string::npos) return -1;
  // Skipping ") " puts the stream at field 3, which is why the loop starts there.
  std::istringstream fields(line.substr(close_paren + 2));
  std::string f;
  long long utime = 0;
  long long stime = 0;
  for (int i = 3; i <= 15 && (fields >> f); ++i) {
    if (i == 14) utime = std::stoll(f);
    if (i == 15) stime = std::stoll(f);
  }
  // Clock ticks to microseconds: at 100 ticks per second, 7 ticks are 70000.
  return (utime + stime) * 1000000 / ::sysconf(_SC_CLK_TCK);
}

// Stays empty when output_on_pty_ is set, since the reader then puts the master's bytes into
// output_.
std::string program_run::terminal_output() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return terminal_echo_;
}

// Asks the test's own slave descriptor, so it also works after the program has ended. False
// without a pty.
bool program_run::terminal_mode(termios* out) const {
  if (slave_fd_ < 0) return false;
  return ::tcgetattr(slave_fd_, out) == 0;
}

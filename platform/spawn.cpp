// platform/spawn.cpp: see spawn.h.
#include "platform/spawn.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <initializer_list>

// Starts programs in two ways: in the background, where spawn_to_file fills a handle that
// spawn_poll or spawn_stop later empties, and in the foreground, where spawn_wait blocks until the
// program ends. The handle's pid doubles as its state: set after a successful start, zeroed once
// the wait is over, so that a number the kernel may give to another process is not signalled
// later.
extern char** environ;

int spawn_to_file(const char* program, const char* arg, const char* out_path,
                  spawn_handle* h) {
  // Cleared before any step can fail, so an error return leaves an empty handle. A program the
  // handle still names would be lost here; stop or poll it to its end first.
  h->pid = 0;
  // Opened here, not as a spawn file action, so that a program that cannot
  // be started still leaves an empty file rather than the last run's text.
  const int out =
      ::open(out_path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (out < 0) return -1;
  posix_spawn_file_actions_t actions;
  if (::posix_spawn_file_actions_init(&actions) != 0) {
    ::close(out);
    return -2;
  }
  ::posix_spawn_file_actions_adddup2(&actions, out, STDOUT_FILENO);
  ::posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null",
                                     O_RDONLY, 0);
  char* argv[] = {const_cast<char*>(program), const_cast<char*>(arg), nullptr};
  pid_t pid = 0;
  const int rc =
      ::posix_spawnp(&pid, program, &actions, nullptr, argv, environ);
  ::posix_spawn_file_actions_destroy(&actions);
  ::close(out);
  if (rc != 0) return -2;
  h->pid = pid;
  return 0;
}

// Folds a wait status into one number: an exit with 3 gives 3, an end by SIGKILL (9) gives 128 + 9
// = 137.
static int status_of(int wstatus) {
  if (WIFEXITED(wstatus)) return WEXITSTATUS(wstatus);
  if (WIFSIGNALED(wstatus)) return 128 + WTERMSIG(wstatus);
  return -1;
}

int spawn_poll(spawn_handle* h, int* status) {
  if (h->pid <= 0) {
    if (status != nullptr) *status = -1;
    return 0;
  }
  int wstatus = 0;
  pid_t r = ::waitpid(h->pid, &wstatus, WNOHANG);
  if (r == 0) return 1;
  // An interrupted call says nothing about the program, so it counts as running and the next poll
  // asks again.
  if (r < 0 && errno == EINTR) return 1;
  // Any other waitpid failure gives -1 and still empties the handle, so a polling loop ends.
  if (status != nullptr) *status = r == h->pid ? status_of(wstatus) : -1;
  h->pid = 0;
  return 0;
}

void spawn_stop(spawn_handle* h) {
  if (h->pid <= 0) return;
  ::kill(h->pid, SIGKILL);
  int wstatus = 0;
  // Retried after a signal, since giving up early would leave the killed process unreaped.
  while (::waitpid(h->pid, &wstatus, 0) < 0 && errno == EINTR) {
  }
  h->pid = 0;
}

const char* spawn_editor() {
  for (const char* name : {"VISUAL", "EDITOR"}) {
    const char* v = std::getenv(name);
    if (v != nullptr && v[0] != '\0') return v;
  }
  return nullptr;
}

int spawn_wait(const char* program, const char* arg) {
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  struct sigaction old_int {};
  struct sigaction old_quit {};
  ::sigaction(SIGINT, &ignore, &old_int);
  ::sigaction(SIGQUIT, &ignore, &old_quit);
  // The program gets the default actions back, whatever this one set.
  posix_spawnattr_t attr;
  ::posix_spawnattr_init(&attr);
  // Ignored signals stay ignored across exec, unlike handled ones, so they are reset by name;
  // signals_install ignores SIGPIPE.
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGINT);
  sigaddset(&defaults, SIGQUIT);
  sigaddset(&defaults, SIGPIPE);
  ::posix_spawnattr_setsigdefault(&attr, &defaults);
  ::posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF);
  char* argv[] = {const_cast<char*>(program), const_cast<char*>(arg), nullptr};
  pid_t pid = 0;
  const int rc = ::posix_spawnp(&pid, program, nullptr, &attr, argv, environ);
  ::posix_spawnattr_destroy(&attr);
  // Stays -2 when the start fails; that path also restores the saved signal actions below.
  int result = -2;
  if (rc == 0) {
    int wstatus = 0;
    pid_t r = 0;
    while ((r = ::waitpid(pid, &wstatus, 0)) < 0 && errno == EINTR) {
    }
    result = r == pid ? status_of(wstatus) : -1;
  }
  ::sigaction(SIGINT, &old_int, nullptr);
  ::sigaction(SIGQUIT, &old_quit, nullptr);
  return result;
}

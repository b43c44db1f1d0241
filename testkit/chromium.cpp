// testkit/chromium.cpp: see chromium.h. One browser process (and its
// helpers) per call, in a process group of its own so that a timeout can end
// all of them; started with posix_spawn from an argument vector, no shell.
#include "testkit/chromium.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#include "testkit/png_image.h"

namespace {

constexpr std::size_t stderr_tail_bytes = 2048;
constexpr const char* virtual_time_flag = "--virtual-time-budget=5000";

// A temporary folder for one run: the profile, HOME, and the files that
// take the browser's stdout and stderr. Removed with everything in it.
struct run_dir {
  run_dir() {
    char templ[] = "/tmp/pelorin-chromium-XXXXXX";
    if (::mkdtemp(templ) != nullptr) path = templ;
  }
  ~run_dir() {
    std::error_code ec;
    if (!path.empty()) std::filesystem::remove_all(path, ec);
  }
  run_dir(const run_dir&) = delete;
  run_dir& operator=(const run_dir&) = delete;
  std::string path;  // "" when it could not be made
};

}  // namespace

static bool is_executable_file(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
         ::access(path.c_str(), X_OK) == 0;
}

static std::string whole_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

std::string chromium_path() {
  const char* named = std::getenv("PELORIN_CHROMIUM");
  if (named != nullptr && *named != '\0' && is_executable_file(named))
    return named;
  const char* path_env = std::getenv("PATH");
  const std::string path = path_env != nullptr ? path_env : "/usr/bin:/bin";
  for (const char* name : {"chromium", "chromium-browser", "google-chrome"}) {
    std::size_t at = 0;
    while (at <= path.size()) {
      std::size_t end = path.find(':', at);
      if (end == std::string::npos) end = path.size();
      const std::string dir = end == at ? "." : path.substr(at, end - at);
      const std::string candidate = dir + "/" + name;
      if (is_executable_file(candidate)) return candidate;
      at = end + 1;
    }
  }
  return "";
}

// The environment for the browser: ours, with HOME and the XDG folders in
// the run's folder, so nothing is read from or left in the user's home.
static std::vector<std::string> browser_environment(const std::string& home) {
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string entry = *e;
    if (entry.starts_with("HOME=") || entry.starts_with("XDG_CONFIG_HOME=") ||
        entry.starts_with("XDG_CACHE_HOME="))
      continue;
    env.push_back(entry);
  }
  env.push_back("HOME=" + home);
  env.push_back("XDG_CONFIG_HOME=" + home + "/.config");
  env.push_back("XDG_CACHE_HOME=" + home + "/.cache");
  return env;
}

static std::vector<char*> c_strings(std::vector<std::string>& strings) {
  std::vector<char*> out;
  for (std::string& s : strings) out.push_back(s.data());
  out.push_back(nullptr);
  return out;
}

static std::string stderr_tail(const std::string& path) {
  const std::string text = whole_file(path);
  if (text.empty()) return "";
  const std::size_t from =
      text.size() > stderr_tail_bytes ? text.size() - stderr_tail_bytes : 0;
  return "\n--- browser's stderr" +
         std::string(from > 0 ? " (last 2 KB)" : "") + " ---\n" +
         text.substr(from);
}

// Whether a process of group `pgid` still runs. Zombies do not count: they
// touch no files, and where nothing reaps orphans (a container's init that
// does not) they stay for good.
static bool group_running(pid_t pgid) {
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
    const std::string name = entry.path().filename().string();
    if (name.empty() ||
        name.find_first_not_of("0123456789") != std::string::npos)
      continue;
    // "pid (comm) state ppid pgrp ...": comm may hold anything but ends at
    // the last ')'.
    const std::string stat = whole_file(entry.path().string() + "/stat");
    const std::size_t close = stat.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream fields(stat.substr(close + 1));
    char state = 0;
    long ppid = 0;
    long pgrp = 0;
    if (!(fields >> state >> ppid >> pgrp)) continue;
    if (pgrp == pgid && state != 'Z' && state != 'X') return true;
  }
  return false;
}

// Runs the browser on `url` with the fixed flags and `extra`; true when it
// ended by itself with status 0, its stdout then in *out.
static bool run_chromium(const std::vector<std::string>& extra,
                         const std::string& url, std::string* out,
                         std::string* error) {
  const std::string browser = chromium_path();
  if (browser.empty()) {
    *error = chromium_skip_reason;
    return false;
  }
  run_dir dir;
  if (dir.path.empty()) {
    *error =
        std::string("cannot make a folder in /tmp: ") + std::strerror(errno);
    return false;
  }
  const std::string profile = dir.path + "/profile";
  const std::string out_path = dir.path + "/stdout";
  const std::string err_path = dir.path + "/stderr";
  std::filesystem::create_directory(profile);

  std::vector<std::string> args{browser,
                                "--headless",
                                "--disable-gpu",
                                "--disable-quic",
                                "--no-first-run",
                                "--disable-background-networking",
                                "--disable-component-update",
                                "--disable-sync",
                                "--disable-extensions",
                                "--mute-audio",
                                "--allow-file-access-from-files",
                                "--user-data-dir=" + profile};
  // Chromium will not start as root with its sandbox on.
  if (::geteuid() == 0) args.push_back("--no-sandbox");
  args.insert(args.end(), extra.begin(), extra.end());
  args.push_back(url);
  std::vector<std::string> env = browser_environment(dir.path);
  std::vector<char*> argv = c_strings(args);
  std::vector<char*> envp = c_strings(env);

  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  ::posix_spawn_file_actions_init(&actions);
  ::posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  ::posix_spawn_file_actions_addopen(&actions, 1, out_path.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
  ::posix_spawn_file_actions_addopen(&actions, 2, err_path.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
  ::posix_spawnattr_init(&attr);
  // A group of its own; signals as by default, whatever the test set.
  sigset_t no_signals;
  sigset_t default_signals;
  sigemptyset(&no_signals);
  sigemptyset(&default_signals);
  sigaddset(&default_signals, SIGPIPE);
  sigaddset(&default_signals, SIGINT);
  sigaddset(&default_signals, SIGTERM);
  ::posix_spawnattr_setpgroup(&attr, 0);
  ::posix_spawnattr_setsigmask(&attr, &no_signals);
  ::posix_spawnattr_setsigdefault(&attr, &default_signals);
  ::posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP |
                                        POSIX_SPAWN_SETSIGMASK |
                                        POSIX_SPAWN_SETSIGDEF);
  pid_t pid = 0;
  const int spawned = ::posix_spawn(&pid, browser.c_str(), &actions, &attr,
                                    argv.data(), envp.data());
  ::posix_spawn_file_actions_destroy(&actions);
  ::posix_spawnattr_destroy(&attr);
  if (spawned != 0) {
    *error = "cannot start " + browser + ": " + std::strerror(spawned);
    return false;
  }

  // Waits without reaping (WNOWAIT), so that the group's number stays the
  // browser's while its helpers are ended.
  const auto deadline = std::chrono::steady_clock::now() +
                        std::chrono::seconds(chromium_timeout_seconds);
  bool timed_out = false;
  for (;;) {
    siginfo_t info{};
    const int r = ::waitid(P_PID, static_cast<id_t>(pid), &info,
                           WEXITED | WNOHANG | WNOWAIT);
    if (r != 0 && errno != EINTR) break;
    if (r == 0 && info.si_pid == pid) break;
    if (std::chrono::steady_clock::now() >= deadline) {
      timed_out = true;
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ::kill(-pid, SIGKILL);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // Helpers end on SIGKILL at once; give them a moment before their
  // profile is removed.
  for (int i = 0; i < 50 && group_running(pid); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));

  if (timed_out) {
    *error = browser + " did not finish in " +
             std::to_string(chromium_timeout_seconds) + " s: killed" +
             stderr_tail(err_path);
    return false;
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    *error =
        browser +
        (WIFEXITED(status)
             ? " ended with status " + std::to_string(WEXITSTATUS(status))
             : " was killed by signal " + std::to_string(WTERMSIG(status))) +
        stderr_tail(err_path);
    return false;
  }
  *out = whole_file(out_path);
  // Kept for the caller's checks, which may need to explain a failure.
  *error = stderr_tail(err_path);
  return true;
}

bool chromium_dump_dom(const std::string& url, std::string* dom,
                       std::string* error) {
  std::string out;
  if (!run_chromium({"--dump-dom", virtual_time_flag}, url, &out, error))
    return false;
  if (out.find("<html") == std::string::npos) {
    *error = "the browser printed no document for " + url + *error;
    return false;
  }
  *dom = out;
  error->clear();
  return true;
}

bool chromium_screenshot(const std::string& url, const std::string& png_path,
                         int width, int height, std::string* error) {
  const std::string target = std::filesystem::absolute(png_path).string();
  std::error_code ec;
  std::filesystem::remove(target, ec);
  std::string out;
  if (!run_chromium({"--screenshot=" + target,
                     "--window-size=" + std::to_string(width) + "," +
                         std::to_string(height),
                     "--hide-scrollbars", virtual_time_flag},
                    url, &out, error))
    return false;
  int w = 0;
  int h = 0;
  if (!png_size(whole_file(target), &w, &h)) {
    *error = "the browser wrote no PNG to " + target + *error;
    return false;
  }
  error->clear();
  return true;
}

std::string file_url(const std::string& absolute_path) {
  static constexpr char hex[] = "0123456789ABCDEF";
  std::string url = "file://";
  for (const char ch : absolute_path) {
    const unsigned char c = static_cast<unsigned char>(ch);
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
        (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_' ||
        c == '~' || c == '/') {
      url.push_back(ch);
    } else {
      url.push_back('%');
      url.push_back(hex[c >> 4]);
      url.push_back(hex[c & 0xF]);
    }
  }
  return url;
}

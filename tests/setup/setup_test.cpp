// tests/setup/setup_test.cpp: tools/setup.sh, which ./demo.sh and ./test.sh
// run first, against a dpkg database made here: it names exactly the
// packages that are missing from it, and says how it would install them, or
// what to run when it cannot.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "testkit/program_harness.h"
#include "testkit/temp_dir.h"

namespace {

const std::string script = PELORIN_SOURCE_DIR "/tools/setup.sh";

// A dpkg status file: each package with its status.
std::string status_file(
    const std::vector<std::pair<std::string, std::string>>& packages) {
  std::string text;
  for (const auto& [name, status] : packages)
    text += "Package: " + name + "\nStatus: " + status +
            "\nMaintainer: nobody\nVersion: 1\nArchitecture: amd64\n"
            "Description: a test package\n\n";
  return text;
}

const char* installed = "install ok installed";

struct SetupScript : testing::Test {
  SetupScript() {
    std::filesystem::create_directory("dpkg");
    ::chmod(dir.path().c_str(), 0755);
    ::chmod("dpkg", 0755);
  }
  // Runs the script on the database in ./dpkg.
  program_run* run(const std::vector<std::string>& args,
                   std::vector<std::string> env = {},
                   bool unprivileged = false) {
    program_options o;
    o.binary = "/bin/bash";
    o.input = program_stdin::null;
    o.unprivileged = unprivileged;
    env.push_back("PELORIN_DPKG_ADMINDIR=" + dir.path() + "/dpkg");
    o.env = env;
    std::vector<std::string> argv{script_path};
    argv.insert(argv.end(), args.begin(), args.end());
    last = std::make_unique<program_run>(argv, o);
    EXPECT_TRUE(last->started()) << last->error();
    EXPECT_TRUE(last->wait_exit());
    return last.get();
  }
  temp_dir dir;
  std::string script_path = script;
  std::unique_ptr<program_run> last;
};

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  std::size_t at = 0;
  while (at < text.size()) {
    const std::size_t end = text.find('\n', at);
    out.push_back(text.substr(at, end - at));
    if (end == std::string::npos) break;
    at = end + 1;
  }
  return out;
}

}  // namespace

TEST_F(SetupScript, NamesExactlyTheMissingPackages) {
  const std::string apt = "apt-get install -y --no-install-recommends ";
  const struct {
    const char* what;
    std::vector<std::pair<std::string, std::string>> present;
    const char* set;
    std::string missing;  // "" when nothing is
  } cases[] = {
      {"an empty database, the programs' packages",
       {},
       "programs",
       "cmake ninja-build g++ pkg-config libzip-dev"},
      {"an empty database, the tests' packages",
       {},
       "tests",
       "cmake ninja-build g++ pkg-config libzip-dev libgtest-dev"},
      {"some there, one removed with its configuration kept",
       {{"cmake", installed},
        {"g++", installed},
        {"pkg-config", installed},
        {"ninja-build", "deinstall ok config-files"},
        {"libgtest-dev", installed}},
       "tests",
       "ninja-build libzip-dev"},
      {"the CI's packages beyond the tests'",
       {{"cmake", installed},
        {"ninja-build", installed},
        {"g++", installed},
        {"pkg-config", installed},
        {"libzip-dev", installed},
        {"libgtest-dev", installed}},
       "ci",
       "clang libclang-rt-14-dev clang-format chromium"},
      {"everything there",
       {{"cmake", installed},
        {"ninja-build", installed},
        {"g++", installed},
        {"pkg-config", installed},
        {"libzip-dev", installed}},
       "programs",
       ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    write_file("dpkg/status", status_file(c.present));
    program_run* r = run({"--dry-run", c.set});
    const std::vector<std::string> out = lines_of(r->output());
    if (c.missing.empty()) {
      EXPECT_EQ(r->exit_code(), 0);
      EXPECT_EQ(r->output(), "");
      continue;
    }
    ASSERT_EQ(out.size(), 2u) << r->output();
    EXPECT_EQ(out[0], "setup: missing: " + c.missing);
    // As root, or through sudo, or (neither) the line to run as root.
    const std::string install = apt + c.missing;
    EXPECT_EQ(out[1].substr(out[1].size() - install.size()), install);
    if (::geteuid() == 0) {
      EXPECT_EQ(r->exit_code(), 0);
      EXPECT_EQ(out[1], "setup: would run: apt-get update && " + install);
    }
  }
}

// Neither root nor sudo: one line says what to run, and the script ends
// with status 1 (without --dry-run too: it installs nothing).
TEST_F(SetupScript, WithoutRootOrSudoSaysWhatToRun) {
  // Only what the script needs besides bash: no sudo on this PATH.
  std::filesystem::create_directory("bin");
  ::chmod("bin", 0755);
  for (const char* tool : {"dpkg-query", "id"}) {
    const std::string path = "/usr/bin/" + std::string(tool);
    ASSERT_TRUE(std::filesystem::exists(path)) << path;
    std::filesystem::create_symlink(path, std::string("bin/") + tool);
  }
  // The script as a user can read it.
  std::filesystem::copy_file(script, "setup.sh");
  ::chmod("setup.sh", 0755);
  script_path = dir.path() + "/setup.sh";
  write_file("dpkg/status", status_file({{"cmake", installed}}));
  ::chmod("dpkg/status", 0644);
  for (bool dry_run : {true, false}) {
    SCOPED_TRACE(dry_run);
    std::vector<std::string> args{"programs"};
    if (dry_run) args.insert(args.begin(), "--dry-run");
    program_run* r = run(args, {"PATH=" + dir.path() + "/bin"}, true);
    if (!r->started()) GTEST_SKIP() << r->error();
    if (::geteuid() == 0 && r->output().find("would run") != std::string::npos)
      GTEST_SKIP() << "could not run as another user";
    EXPECT_EQ(r->exit_code(), 1);
    EXPECT_EQ(r->output(),
              "setup: missing: ninja-build g++ pkg-config libzip-dev\n"
              "setup: run as root: apt-get update && apt-get install -y "
              "--no-install-recommends ninja-build g++ pkg-config "
              "libzip-dev\n");
  }
}

TEST_F(SetupScript, UnknownSetIsAUsageError) {
  program_run* r = run({"everything"});
  EXPECT_EQ(r->exit_code(), 2);
  EXPECT_EQ(r->output(),
            "Usage: tools/setup.sh [--dry-run] programs|tests|ci\n");
}

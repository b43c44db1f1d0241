// tests/testkit/chromium_test.cpp: the headless browser of the test kit on
// pages of the test's own: a scriptless page's image made by png_image
// decodes to its size (a probe page's script writes it into the DOM after
// load), a screenshot has the size asked for, and a browser that fails is
// reported, not hidden.
#include "testkit/chromium.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include "testkit/png_image.h"
#include "testkit/temp_dir.h"

namespace {

// Sets an environment variable for one test and puts back what was there.
class scoped_env {
 public:
  scoped_env(const char* name, const std::string& value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    ::setenv(name, value.c_str(), 1);
  }
  ~scoped_env() {
    if (old_)
      ::setenv(name_, old_->c_str(), 1);
    else
      ::unsetenv(name_);
  }
  scoped_env(const scoped_env&) = delete;
  scoped_env& operator=(const scoped_env&) = delete;

 private:
  const char* name_;
  std::optional<std::string> old_;
};

// The pages are laid out as a static site is: a page in msg/ without any
// script, under a Content-Security-Policy that lets images come only from
// its own origin, and its image in files/ beside msg/. The folder has a
// space and a '#' in its name, which file_url must encode for the browser
// to find it. The test's own probe page frames the message page and writes
// the size its image decoded to into the DOM after load (reading the frame
// needs --allow-file-access-from-files: file pages have opaque origins).
const char site_dir[] = "site #1";

const char message_page[] =
    "<!doctype html>\n<html><head><meta charset=\"utf-8\">\n"
    "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src "
    "'none'; img-src 'self'; style-src 'unsafe-inline'\">\n"
    "<title>Message 1</title></head><body>\n"
    "<img id=\"pic\" src=\"../files/stripes.png\" alt=\"stripes\">\n"
    "</body></html>\n";

const char probe_page[] =
    "<!doctype html>\n<html><head><title>probe</title></head><body>\n"
    "<iframe id=\"frame\" src=\"msg/1.html\"></iframe>\n"
    "<p id=\"size\">not loaded</p>\n"
    "<script>\n"
    "window.addEventListener('load', () => {\n"
    "  const page = document.getElementById('frame').contentDocument;\n"
    "  const pic = page && page.getElementById('pic');\n"
    "  document.getElementById('size').textContent =\n"
    "      pic ? pic.naturalWidth + 'x' + pic.naturalHeight : 'no access';\n"
    "});\n"
    "</script>\n</body></html>\n";

struct Chromium : testing::Test {
  void SetUp() override {
    if (chromium_path().empty()) GTEST_SKIP() << chromium_skip_reason;
    const std::string site = site_dir;
    std::filesystem::create_directories(site + "/msg");
    std::filesystem::create_directories(site + "/files");
    write_file(site + "/files/stripes.png", png_image(37, 23));
    write_file(site + "/msg/1.html", message_page);
    write_file(site + "/probe.html", probe_page);
    message_url = file_url(dir.path() + "/" + site + "/msg/1.html");
    probe_url = file_url(dir.path() + "/" + site + "/probe.html");
  }
  temp_dir dir;
  std::string message_url;
  std::string probe_url;
};

}  // namespace

TEST_F(Chromium, DumpedDomShowsTheImageDecodedToItsSize) {
  std::string dom;
  std::string error;
  ASSERT_TRUE(chromium_dump_dom(message_url, &dom, &error)) << error;
  EXPECT_NE(dom.find("<title>Message 1</title>"), std::string::npos) << dom;
  ASSERT_TRUE(chromium_dump_dom(probe_url, &dom, &error)) << error;
  EXPECT_NE(dom.find("<p id=\"size\">37x23</p>"), std::string::npos) << dom;
}

TEST_F(Chromium, ScreenshotIsAPngOfTheWindowSize) {
  std::string error;
  ASSERT_TRUE(chromium_screenshot(message_url, "shot.png", 320, 200, &error))
      << error;
  int w = 0;
  int h = 0;
  ASSERT_TRUE(png_size(read_file("shot.png"), &w, &h));
  EXPECT_EQ(w, 320);
  EXPECT_EQ(h, 200);
}

// PELORIN_CHROMIUM names the browser when it is an executable file; else
// the usual names are looked for on PATH, in order; else there is none.
TEST(ChromiumPath, NamedBrowserThenPathInOrder) {
  temp_dir dir;
  std::filesystem::create_directory("bin");
  for (const char* name : {"google-chrome", "chromium-browser", "notes"}) {
    write_file(std::string("bin/") + name, "#!/bin/sh\nexit 1\n");
    ::chmod((std::string("bin/") + name).c_str(),
            std::string(name) == "notes" ? 0644 : 0755);
  }
  const std::string bin = dir.path() + "/bin";
  scoped_env path("PATH", "/nonexistent:" + bin);
  {
    scoped_env named("PELORIN_CHROMIUM", bin + "/google-chrome");
    EXPECT_EQ(chromium_path(), bin + "/google-chrome");
  }
  for (const std::string& not_a_browser :
       {std::string(""), bin + "/notes", bin, dir.path() + "/missing"}) {
    scoped_env named("PELORIN_CHROMIUM", not_a_browser);
    EXPECT_EQ(chromium_path(), bin + "/chromium-browser") << not_a_browser;
  }
  scoped_env empty_path("PATH", "/nonexistent");
  ::unsetenv("PELORIN_CHROMIUM");
  EXPECT_EQ(chromium_path(), "");
  std::string dom;
  std::string error;
  EXPECT_FALSE(chromium_dump_dom("file:///", &dom, &error));
  EXPECT_EQ(error, chromium_skip_reason);
}

// A browser that ends with a failure status fails the call with its stderr,
// and a screenshot that was never written is not taken for one.
TEST(ChromiumRun, FailureIsReportedWithTheBrowsersStderr) {
  temp_dir dir;
  write_file("fails", "#!/bin/sh\necho 'cannot open display' >&2\nexit 3\n");
  write_file("silent", "#!/bin/sh\nexit 0\n");
  ::chmod("fails", 0755);
  ::chmod("silent", 0755);
  std::string dom = "untouched";
  std::string error;
  {
    scoped_env named("PELORIN_CHROMIUM", dir.path() + "/fails");
    EXPECT_FALSE(chromium_dump_dom("file:///", &dom, &error));
    EXPECT_NE(error.find("ended with status 3"), std::string::npos) << error;
    EXPECT_NE(error.find("cannot open display"), std::string::npos) << error;
    EXPECT_EQ(dom, "untouched");
  }
  scoped_env named("PELORIN_CHROMIUM", dir.path() + "/silent");
  EXPECT_FALSE(chromium_dump_dom("file:///", &dom, &error));
  EXPECT_NE(error.find("no document"), std::string::npos) << error;
  write_file("shot.png", png_image(4, 4));  // left from before: removed
  EXPECT_FALSE(chromium_screenshot("file:///", "shot.png", 8, 8, &error));
  EXPECT_NE(error.find("no PNG"), std::string::npos) << error;
  EXPECT_FALSE(std::filesystem::exists("shot.png"));
}

TEST(FileUrl, EncodesWhatAPathCannotCarry) {
  EXPECT_EQ(file_url("/tmp/site #1/a?b%c/\xc3\xbc.html"),
            "file:///tmp/site%20%231/a%3Fb%25c/%C3%BC.html");
  EXPECT_EQ(file_url("/srv/www/msg/12.html"), "file:///srv/www/msg/12.html");
}

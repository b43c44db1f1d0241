// tests/testkit/chromium_test.cpp: the headless browser of the test kit on
// a page of the test's own: an image made by png_image decodes to its size
// (a script of the page writes it into the DOM after load), a screenshot has
// the size asked for, and a browser that fails is reported, not hidden.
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

// The page's folder has a space and a '#' in its name, which file_url must
// encode for the browser to find it. The image is in a folder beside it.
const char page_dir[] = "site #1";

const char page[] =
    "<!doctype html>\n<html><head><meta charset=\"utf-8\">"
    "<title>kit</title></head><body>\n"
    "<img id=\"pic\" src=\"../files/stripes.png\" alt=\"stripes\">\n"
    "<p id=\"size\">not loaded</p>\n"
    "<script>\n"
    "window.addEventListener('load', () => {\n"
    "  const pic = document.getElementById('pic');\n"
    "  document.getElementById('size').textContent =\n"
    "      pic.naturalWidth + 'x' + pic.naturalHeight;\n"
    "});\n"
    "</script>\n</body></html>\n";

struct Chromium : testing::Test {
  void SetUp() override {
    if (chromium_path().empty()) GTEST_SKIP() << chromium_skip_reason;
    std::filesystem::create_directory(page_dir);
    std::filesystem::create_directory("files");
    write_file("files/stripes.png", png_image(37, 23));
    write_file(std::string(page_dir) + "/index.html", page);
    url = file_url(dir.path() + "/" + page_dir + "/index.html");
  }
  temp_dir dir;
  std::string url;
};

}  // namespace

TEST_F(Chromium, DumpedDomShowsTheImageDecodedToItsSize) {
  std::string dom;
  std::string error;
  ASSERT_TRUE(chromium_dump_dom(url, &dom, &error)) << error;
  EXPECT_NE(dom.find("<title>kit</title>"), std::string::npos) << dom;
  EXPECT_NE(dom.find("<p id=\"size\">37x23</p>"), std::string::npos) << dom;
}

TEST_F(Chromium, ScreenshotIsAPngOfTheWindowSize) {
  std::string error;
  ASSERT_TRUE(chromium_screenshot(url, "shot.png", 320, 200, &error)) << error;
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

// testkit/chromium.h: a real browser for tests of HTML pages. Runs headless
// Chromium once per call on a file:// URL and hands back the DOM after load
// or a screenshot.
//
//   const std::string browser = chromium_path();
//   if (browser.empty()) GTEST_SKIP() << chromium_skip_reason;
//   std::string dom, error;
//   ASSERT_TRUE(chromium_dump_dom(file_url(dir.path() + "/index.html"), &dom,
//                                 &error)) << error;
//
// Each run has a fresh empty profile (and HOME) in a temporary folder,
// removed afterwards, so parallel runs share nothing. Network use of the
// browser's own (updates, sync, QUIC) is turned off; file pages may read
// other files (--allow-file-access-from-files). The browser's sandbox stays
// on unless the test runs as root, where Chromium refuses to start with it.
// A page without script of its own can be examined from a probe page of the
// test's that frames it and reads its document after load (file pages may
// read one another here; without the flag they have opaque origins).
// Chromium prints much on stderr (D-Bus and the like) even when all is well:
// only its exit status and its output decide success; its stderr (the last
// 2 KB) goes into `error` on failure.
#pragma once

#include <string>

// The skip message for tests when chromium_path() is "": one fixed line, so
// that ./test.sh counts those skips together.
inline constexpr const char* chromium_skip_reason =
    "no browser: install chromium, or set PELORIN_CHROMIUM to one";

// How long one run may take before the browser's whole process group is
// killed and the call fails.
inline constexpr int chromium_timeout_seconds = 60;

// The browser to run: $PELORIN_CHROMIUM when it names an executable file,
// else the first of chromium, chromium-browser, google-chrome found on PATH;
// "" when there is none.
std::string chromium_path();

// Loads `url` headless and puts the DOM as serialised after load
// (--dump-dom) in *dom. Virtual time runs for 5 s first, so images and a
// page's own scripts are done. False with *error set when there is no
// browser, it could not start, timed out, ended with a nonzero status or
// printed no document.
bool chromium_dump_dom(const std::string& url, std::string* dom,
                       std::string* error);

// Loads `url` headless in a window of `width` x `height` pixels without
// scrollbars and writes a PNG screenshot of it to `png_path` (made
// absolute against the current directory; an existing file is replaced).
// False with *error set as for chromium_dump_dom, or when no PNG appeared.
bool chromium_screenshot(const std::string& url, const std::string& png_path,
                         int width, int height, std::string* error);

// "file://" and `absolute_path` with every byte outside A-Z a-z 0-9 - . _ ~ /
// percent-encoded (so spaces, '#', '?', '%' and UTF-8 survive).
// REQUIRES: `absolute_path` begins with '/'.
std::string file_url(const std::string& absolute_path);

// fuzz/page_fuzz.cpp: the station page's message page over any downloaded
// file ("1.dl": a PACSAT File Header and a body, PKZIP-compressed or a
// picture or not, whatever the bytes say). The page is valid UTF-8, holds
// only the elements the page itself writes (no byte of the file becomes
// markup), and its copy, when it makes one, lands in files/ under a name
// that links back to it.
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "browser/dl_body.h"
#include "fuzz/fuzz_support.h"
#include "web/html.h"
#include "web/message_page.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz_scratch_dir();
  return 0;
}

static bool valid_utf8(const std::string& s) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  for (std::size_t i = 0; i < s.size();) {
    const unsigned char c = p[i];
    int len = c < 0x80                 ? 1
              : c >= 0xC2 && c <= 0xDF ? 2
              : c >= 0xE0 && c <= 0xEF ? 3
              : c >= 0xF0 && c <= 0xF4 ? 4
                                       : 0;
    if (len == 0 || i + static_cast<std::size_t>(len) > s.size()) return false;
    for (int k = 1; k < len; ++k)
      if ((p[i + k] & 0xC0) != 0x80) return false;
    i += static_cast<std::size_t>(len);
  }
  return true;
}

// Every '<' opens an element the page's own code writes.
static bool own_elements_only(const std::string& html) {
  static const char* const own[] = {
      "!DOCTYPE", "html", "head", "meta", "title", "style", "body", "nav", "a",
      "h1",       "dl",   "dt",   "dd",   "span",  "p",     "img",  "pre"};
  for (std::size_t at = html.find('<'); at != std::string::npos;
       at = html.find('<', at + 1)) {
    std::size_t from = at + 1;
    if (from < html.size() && html[from] == '/') ++from;
    std::size_t end = from;
    while (end < html.size() &&
           (std::isalnum(static_cast<unsigned char>(html[end])) ||
            html[end] == '!'))
      ++end;
    const std::string name = html.substr(from, end - from);
    bool known = false;
    for (const char* o : own) known = known || name == o;
    if (!known) return false;
  }
  return true;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  if (size > 64 * 1024) return 0;
  fuzz_write_file("1.dl", data, size);
  dl_body d;
  int code = 0;
  const int result = dl_body_read("1.dl", &d, &code);
  const message_page page = message_page_make(1, d, result, code);
  FUZZ_CHECK(valid_utf8(page.html));
  FUZZ_CHECK(own_elements_only(page.html));
  FUZZ_CHECK(page.html.size() >= 16 &&
             page.html.substr(page.html.size() - 8) == "</html>\n");
  if (!page.copy_name.empty()) {
    FUZZ_CHECK(page.copy_name.rfind("1-", 0) == 0);
    FUZZ_CHECK(page.copy_name.find('/') == std::string::npos);
    FUZZ_CHECK(page.html.find("../files/" + url_segment(page.copy_name)) !=
               std::string::npos);
  }
  return 0;
}

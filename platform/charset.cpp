// platform/charset.cpp: see charset.h.
#include "platform/charset.h"

#include <errno.h>
#include <iconv.h>

bool charset_convert(const char* from, const char* to, const char* in,
                     std::size_t n, std::string* out) {
  out->clear();
  iconv_t cd = ::iconv_open(to, from);
  if (cd == reinterpret_cast<iconv_t>(-1)) return false;
  char* src = const_cast<char*>(in);  // iconv's interface; it only reads
  std::size_t left = n;
  char chunk[4096];
  bool ok = true;
  bool flushing = false;  // the input is used up: end the shift state
  for (;;) {
    char* dst = chunk;
    std::size_t room = sizeof chunk;
    const std::size_t r = flushing ? ::iconv(cd, nullptr, nullptr, &dst, &room)
                                   : ::iconv(cd, &src, &left, &dst, &room);
    out->append(chunk, sizeof chunk - room);
    if (r != static_cast<std::size_t>(-1)) {
      if (flushing) break;
      flushing = true;
      continue;
    }
    if (errno == E2BIG) continue;
    ok = false;  // EILSEQ, EINVAL: not text of `from`, or no form in `to`
    break;
  }
  ::iconv_close(cd);
  if (!ok) out->clear();
  return ok;
}

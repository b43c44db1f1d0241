// web/html.cpp: see html.h.
#include "web/html.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "browser/text_encoding.h"
#include "console/render.h"
#include "platform/clock.h"

// Turns outside bytes into text that can stand in a page, and builds the head and end that pages
// share. html_escape does the central work: it walks the bytes once, replaces the HTML specials,
// copies plain ASCII and leaves the rest to render_char. The string overload and html_header_field
// both end in it. html_page_start escapes its title itself, so callers hand it raw text, but it
// inserts `root` as it stands. url_segment is for link paths and percent-encodes instead of using
// HTML entities.
std::string html_escape(const char* bytes, std::size_t n, bool multiline) {
  const auto* p = reinterpret_cast<const std::uint8_t*>(bytes);
  const render_options o{true, multiline};
  std::string out;
  // Leaves an eighth of headroom for replacements; a text that grows more just reallocates.
  out.reserve(n + n / 8);
  for (std::size_t i = 0; i < n;) {
    const std::uint8_t b = p[i];
    switch (b) {
      case '&':
        out += "&amp;";
        ++i;
        continue;
      case '<':
        out += "&lt;";
        ++i;
        continue;
      case '>':
        out += "&gt;";
        ++i;
        continue;
      case '"':
        out += "&quot;";
        ++i;
        continue;
      case '\'':
        out += "&#39;";
        ++i;
        continue;
      case '\r':
        // In a one-line field CR falls through to render_char and stays visible.
        if (multiline) {
          ++i;
          continue;
        }
        break;
      default:
        break;
    }
    // The HTML specials in this range have already been handled by the switch.
    if (b >= 0x20 && b < 0x7F) {
      out += static_cast<char>(b);
      ++i;
      continue;
    }
    // Gets all the remaining bytes, so that a multi-byte character can be taken whole; `taken`
    // then moves `i` past it.
    const rendered_char c = render_char(p + i, n - i, o);
    // A single byte taken from 0xA0 up began no well-formed character, so a lone 0xE9 becomes EF
    // BF BD.
    if (c.taken == 1 && b >= 0xA0)
      out += "\xEF\xBF\xBD";  // not UTF-8: the replacement character
    else
      out.append(c.text, c.length);
    i += c.taken;
  }
  return out;
}

std::string html_escape(const std::string& s, bool multiline) {
  return html_escape(s.data(), s.size(), multiline);
}

std::string html_header_field(const char* s, std::size_t max_bytes) {
  std::string t(s, strnlen(s, max_bytes));
  (void)text_to_console_set(&t, 0, "UTF-8");
  // Escaping must come after the conversion: two-byte JIS characters use bytes such as 0x26 and
  // 0x3C, which would be mistaken for & and <.
  return html_escape(t);
}

std::string url_segment(const std::string& name) {
  static const char hex[] = "0123456789ABCDEF";
  std::string out;
  for (const char ch : name) {
    // Unsigned, so that c >> 4 stays within 0..15 as an index into `hex`, also for bytes from 0x80
    // up.
    const auto c = static_cast<unsigned char>(ch);
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
        (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_' ||
        c == '~') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      // High half first: '/' is 0x2F and gives %2F.
      out += hex[c >> 4];
      out += hex[c & 0x0F];
    }
  }
  return out;
}

// One style sheet for every page, inside it: the site loads nothing.
static const char style_sheet[] =
    "body{font-family:sans-serif;margin:1em 2em;color:#222;background:#fff}"
    "nav a{margin-right:1.2em}"
    "table{border-collapse:collapse;margin:0.8em 0}"
    "th,td{padding:0.15em 0.6em;text-align:left;vertical-align:top}"
    "th{background:#e8eef4;border-bottom:1px solid #9ab}"
    "tr:nth-child(even) td{background:#f6f8fa}"
    "tr.mine td{background:#fff3c4;font-weight:bold}"
    "td.n,th.n{text-align:right;font-variant-numeric:tabular-nums}"
    "td.mono,span.mono{font-family:monospace}"
    "td.t{white-space:nowrap}"
    ".bar{display:inline-block;width:8em;height:0.8em;background:#dde;"
    "border:1px solid #99a;vertical-align:middle}"
    ".bar span{display:block;height:100%;background:#3a7}"
    "dl.station{display:grid;grid-template-columns:max-content auto;"
    "gap:0.2em 1em}"
    "dl.station dt{font-weight:bold}dl.station dd{margin:0}"
    "pre{white-space:pre-wrap;background:#f6f8fa;padding:0.8em;"
    "border:1px solid #dde}"
    "img{max-width:100%;height:auto;border:1px solid #ccc}";

std::string html_page_start(const std::string& title, int refresh_seconds,
                            const std::string& root) {
  std::string t =
      "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
      "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src "
      "'none'; img-src 'self'; style-src 'unsafe-inline'\">\n"
      "<meta name=\"viewport\" content=\"width=device-width, "
      "initial-scale=1\">\n";
  if (refresh_seconds > 0)
    t += "<meta http-equiv=\"refresh\" content=\"" +
         std::to_string(refresh_seconds) + "\">\n";
  t += "<title>" + html_escape(title) + "</title>\n<style>";
  t += style_sheet;
  t += "</style>\n</head>\n<body>\n<nav><a href=\"" + root +
       "index.html\">Station</a><a href=\"" + root +
       "passes.html\">Passes</a><a href=\"" + root +
       "outbox.html\">Outbox</a></nav>\n";
  return t;
}

std::string html_page_end() { return "</body>\n</html>\n"; }

std::string html_utc_time(long long t) {
  const local_time u = clock_utc(t);
  char text[40];
  // The year counts from 1900, so 126 prints as 2026; the month is printed as it comes.
  std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02dZ",
                u.year + 1900, u.month, u.day, u.hour, u.minute, u.second);
  return text;
}

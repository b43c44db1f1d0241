// web/html.h: text made safe to stand in the station page's HTML, and the
// frame every page of the site shares.
//
// Everything a page shows from outside (header fields, message bodies,
// file names, callsigns heard) goes through html_escape, and nothing else
// puts outside bytes into a page, so no header or body can add markup,
// script or a link. The pages hold no script and load nothing from outside
// the site's folder; their Content-Security-Policy says the same to the
// browser.
#pragma once

#include <cstddef>
#include <string>

// `n` bytes from outside as HTML text (safe in an element and inside a
// double- or single-quoted attribute): & < > " ' as &amp; &lt; &gt; &quot;
// &#39;; control characters shown as the console shows satellite text
// (render_char: 0x01 as ^A, ESC as ^[, DEL as ^?, a C1 control as ~X);
// well-formed UTF-8 kept; any other byte from 0xA0 up, which is not part
// of a well-formed UTF-8 character, as U+FFFD, so a page is always valid
// UTF-8. A `multiline` text (a message body) keeps LF and TAB as layout
// and drops CR; a one-line field shows them as ^J, ^I and ^M.
[[nodiscard]] std::string html_escape(const char* bytes, std::size_t n,
                                      bool multiline = false);
[[nodiscard]] std::string html_escape(const std::string& s,
                                      bool multiline = false);

// A text field of a header (at most `max_bytes`, it ends earlier at a NUL)
// for a page: turned into UTF-8 first when it is Shift-JIS, EUC-JP or JIS
// (text_to_console_set), then escaped as a one-line field.
[[nodiscard]] std::string html_header_field(const char* s,
                                            std::size_t max_bytes);

// A file name as one segment of a relative link: every byte but ASCII
// letters, digits and - . _ ~ percent-encoded (so '/', '?', '#', '%' and
// blanks cannot change where the link goes). The result needs no further
// escaping in an attribute.
[[nodiscard]] std::string url_segment(const std::string& name);

// The start of a page up to and including <body>: doctype, UTF-8,
// `title` (escaped here), the shared style sheet, the policy, a refresh
// every `refresh_seconds` when > 0, and the bar of links to the site's
// pages. `root` is the way from the page to the site's folder ("" for a
// page at the top, "../" for one in msg/).
[[nodiscard]] std::string html_page_start(const std::string& title,
                                          int refresh_seconds,
                                          const std::string& root);
// "</body></html>\n".
[[nodiscard]] std::string html_page_end();

// Calendar seconds as "YYYY-MM-DD HH:MM:SSZ" (UTC).
[[nodiscard]] std::string html_utc_time(long long t);

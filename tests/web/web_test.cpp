// tests/web/web_test.cpp: the station page's parts on their own: the
// escaping every page relies on, pictures told by their bytes, the message
// pages, the index, the passes and the outbox, and when the site is
// written.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "broadcast/plrdirf.h"
#include "broadcast/rcvd.h"
#include "broadcast/slist.h"
#include "broadcast/write_report.h"
#include "browser/dl_body.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "settings/settings.h"
#include "tests/web/site_fixture.h"
#include "web/html.h"
#include "web/image_kind.h"
#include "web/index_page.h"
#include "web/message_page.h"
#include "web/outbox_page.h"
#include "web/passes_page.h"
#include "web/station_page.h"

namespace {

// True when `s` is well-formed UTF-8 (no overlong forms, no surrogates).
bool valid_utf8(const std::string& s) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  const std::size_t n = s.size();
  for (std::size_t i = 0; i < n;) {
    const unsigned char c = p[i];
    int len = 0;
    std::uint32_t cp = 0;
    if (c < 0x80) {
      ++i;
      continue;
    }
    // Lead bytes C0 and C1 could only begin overlong forms, F5 and above lie past U+10FFFF, and 80
    // to BF are continuation bytes, so all of them fall through to the refusal. The mask keeps the
    // lead byte's share of the code point.
    if (c >= 0xC2 && c <= 0xDF)
      len = 2, cp = c & 0x1F;
    else if (c >= 0xE0 && c <= 0xEF)
      len = 3, cp = c & 0x0F;
    else if (c >= 0xF0 && c <= 0xF4)
      len = 4, cp = c & 0x07;
    else
      return false;
    // A sequence cut off by the end of the string is refused here, before the loop below would
    // read past the last byte.
    if (i + static_cast<std::size_t>(len) > n) return false;
    for (int k = 1; k < len; ++k) {
      if ((p[i + k] & 0xC0) != 0x80) return false;
      // Each continuation byte adds six bits: E3 81 82 goes from 3 to 0xC1 to 0x3042.
      cp = cp << 6 | (p[i + k] & 0x3F);
    }
    // E0 and F0 can still begin overlong forms, ED a surrogate and F4 a value past U+10FFFF, so
    // the finished code point is checked. Two-byte forms need no check, since C2 80 already gives
    // 0x80.
    if ((len == 3 && (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF))) ||
        (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)))
      return false;
    i += static_cast<std::size_t>(len);
  }
  return true;
}

// Escaped text is inert: no byte that starts markup or ends an attribute,
// no control byte, an '&' only as one of the five entities, valid UTF-8.
::testing::AssertionResult inert(const std::string& out) {
  // This has to pass first: the loop below looks only for single ASCII bytes and lets everything
  // from 0x80 up through.
  if (!valid_utf8(out)) return ::testing::AssertionFailure() << "not UTF-8";
  for (std::size_t i = 0; i < out.size(); ++i) {
    // Where char is signed, a byte from 0x80 up would be negative and would be taken for a control
    // byte below 0x20 without this conversion.
    const auto c = static_cast<unsigned char>(out[i]);
    if (c == '<' || c == '>' || c == '"' || c == '\'' ||
        (c < 0x20 && c != '\n' && c != '\t') || c == 0x7F)
      return ::testing::AssertionFailure() << "byte " << int(c) << " at " << i;
    if (c == '&') {
      bool known = false;
      // The comparison stops at the end of the string, so an entity cut short there does not match
      // and counts as a bare '&'.
      for (const char* e : {"&amp;", "&lt;", "&gt;", "&quot;", "&#39;"})
        known = known || out.compare(i, std::string(e).size(), e) == 0;
      if (!known) return ::testing::AssertionFailure() << "bare & at " << i;
    }
  }
  return ::testing::AssertionSuccess();
}

TEST(HtmlEscape, EveryByteAndEveryPairIsInert) {
  for (int a = 0; a < 256; ++a) {
    const std::string one(1, static_cast<char>(a));
    for (const bool multiline : {false, true}) {
      const std::string out = html_escape(one, multiline);
      EXPECT_TRUE(inert(out)) << "byte " << a;
      // inert() accepts a newline because multiline text may keep it, so its absence from
      // single-line output needs a check of its own.
      if (!multiline) {
        EXPECT_EQ(out.find('\n'), std::string::npos) << a;
      }
    }
    // A lead byte followed by each byte: no sequence swallows or lets
    // through what follows it.
    for (int b = 0; b < 256; ++b) {
      // The final '<' shows whether an unfinished sequence takes the next byte with it. For E3 81
      // '<' the lead byte asks for one more byte, yet the output must still end in "&lt;".
      const std::string two = one + static_cast<char>(b) + "<";
      const std::string out = html_escape(two);
      // ASSERT ends the test at the first bad pair; otherwise one mistake could be reported for
      // thousands of the 65,536 pairs.
      ASSERT_TRUE(inert(out)) << a << " " << b;
      ASSERT_EQ(out.substr(out.size() - 4), "&lt;") << a << " " << b;
    }
  }
  std::string all;
  for (int b = 0; b < 256; ++b) all += static_cast<char>(b);
  EXPECT_TRUE(inert(html_escape(all, true)));
  EXPECT_TRUE(inert(html_escape(all, false)));
}

TEST(HtmlEscape, ShowsMarkupAsTextAndControlsAsTheConsoleDoes) {
  struct escape_case {
    std::string in;
    bool multiline;
    std::string out;
  };
  // A control byte is shown as '^' and the byte with bit 0x40 flipped: 0x1B gives "^[" and 0x7F
  // gives "^?". A C1 control such as 0x9B gives "~[". Each byte that is not UTF-8 becomes one
  // U+FFFD, and C0 BC must not decode to the 0x3C it spells. Input that already looks escaped is
  // escaped again, so the reader sees what was sent.
  const escape_case cases[] = {
      {"<script>alert(1)</script>", false,
       "&lt;script&gt;alert(1)&lt;/script&gt;"},
      {"\"x\" 'y' a&b", false, "&quot;x&quot; &#39;y&#39; a&amp;b"},
      {"&amp;", false, "&amp;amp;"},
      {"a\r\nb\tc", true, "a\nb\tc"},
      {"a\r\nb\tc", false, "a^M^Jb^Ic"},
      {"\x1b[2J\x07\x08", true, "^[[2J^G^H"},
      {std::string("\0x\x7f", 3), false, "^@x^?"},
      {"\xe3\x81\x82", false, "\xe3\x81\x82"},          // kept
      {"\xff\xfe", false, "\xef\xbf\xbd\xef\xbf\xbd"},  // not UTF-8
      {"\xc2\x9b", false, "~["},                        // C1 as UTF-8
      {"\x9b", false, "~["},                            // C1 as a byte
      {"\xc0\xbc", false, "\xef\xbf\xbd\xef\xbf\xbd"},  // overlong '<'
  };
  for (const escape_case& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(html_escape(c.in, c.multiline), c.out);
  }
}

TEST(UrlSegment, KeepsALinkInItsFolder) {
  EXPECT_EQ(url_segment("4b-g0kla9.jpg"), "4b-g0kla9.jpg");
  // With '/' encoded, the leading ".." is only part of a name and no longer a step up. '?' and '#'
  // would otherwise end the path, and a bare '%' would be decoded as the start of an escape.
  EXPECT_EQ(url_segment("../a b?c#d%e/f\"g"), "..%2Fa%20b%3Fc%23d%25e%2Ff%22g");
  EXPECT_EQ(url_segment("\xe3\x81\x82"), "%E3%81%82");
}

TEST(ImageRecognise, TellsPicturesAndTheirSizeByTheirBytes) {
  // The length is given because the literal holds NUL bytes. After the 8-byte signature, the chunk
  // length and "IHDR" come width and height, high byte first: 00 00 01 2C is 300 and 00 00 00 C8
  // is 200.
  const std::string png =
      std::string("\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR\0\0\x01\x2c\0\0\0\xc8", 24);
  // The frame segment FF C2 gives the height before the width: 01 E0 is 480 and 02 80 is 640. The
  // FF C4 segment before it has a marker close to the frame markers but holds no size, so it must
  // be skipped by its length of 4.
  const std::string jpeg =
      std::string("\xff\xd8\xff\xe0\0\x10JFIF\0\x01\x01\0\0\x01\0\x01\0\0",
                  20) +
      std::string("\xff\xc4\0\x04\0\0", 6) +  // a table segment passed over
      std::string("\xff\xc2\0\x11\x08\x01\xe0\x02\x80\x03", 10);
  struct image_case {
    const char* what;
    std::string bytes;
    image_kind kind;
    int width;
    int height;
  };
  // A picture cut short keeps its kind but reports 0 by 0. The JPEG cut at 30 bytes ends just
  // after the frame's length field. GIF sizes are low byte first, so 40 01 is 320 and F0 00 is
  // 240.
  const image_case cases[] = {
      {"png", png, image_kind::png, 300, 200},
      {"png cut short", png.substr(0, 12), image_kind::png, 0, 0},
      {"jpeg, progressive", jpeg, image_kind::jpeg, 640, 480},
      {"jpeg cut before its frame", jpeg.substr(0, 30), image_kind::jpeg, 0, 0},
      {"gif", std::string("GIF89a\x40\x01\xf0\x00", 10), image_kind::gif, 320,
       240},
      {"gif87", std::string("GIF87a\x01\0\x01\0", 10), image_kind::gif, 1, 1},
      {"not a gif", "GIF88a....", image_kind::none, 0, 0},
      {"text", "Hello, PACSAT", image_kind::none, 0, 0},
      {"empty", "", image_kind::none, 0, 0},
  };
  for (const image_case& c : cases) {
    SCOPED_TRACE(c.what);
    const image_facts f = image_recognise(
        reinterpret_cast<const std::uint8_t*>(c.bytes.data()), c.bytes.size());
    EXPECT_EQ(f.kind, c.kind);
    EXPECT_EQ(f.width, c.width);
    EXPECT_EQ(f.height, c.height);
  }
}

struct WebTest : testing::Test {
  // The directory, marks, shares and settings outlive a test, so they are emptied both before and
  // after it. Otherwise one test's files would turn up in the next one's index.
  WebTest() { reset(); }
  ~WebTest() override { reset(); }
  static void reset() {
    reset_station();
    (void)clock_use(nullptr);
  }
  // Members are built before the constructor body and destroyed after the destructor body, so the
  // folder is there during both resets.
  temp_dir dir;
};

// The page made from "%lx.dl" as the site would make it.
message_page page_of(std::uint32_t id) {
  // The name must match the lower-case hex that add_file writes: 0x101 becomes "101.dl". The read
  // result is not checked here but handed on with its code, since the page has to tell the reader
  // about a damaged body too.
  char name[32];
  std::snprintf(name, sizeof name, "%lx.dl", static_cast<unsigned long>(id));
  dl_body d;
  int code = 0;
  const int r = dl_body_read(name, &d, &code);
  return message_page_make(id, d, r, code);
}

TEST_F(WebTest, MessagePagesShowEachKindOfBody) {
  // The 0x1A byte ends the text; the check for "after the end" further down proves that nothing
  // behind it reaches the page.
  add_file(message_fields(0x101, hostile_title, 5000),
           bytes_of("Dear all,\r\n<b>not bold</b>\r\n\x1a after the end"),
           true);
  add_file(message_fields(0x102, "Japanese", 5001),
           bytes_of(std::string(hello_sjis) + "\r\n"), true);
  add_file(zipped(message_fields(0x103, "zipped", 5002)),
           zip_of("unpacked text\r\n", "note.txt"), true);
  // Width and height are 0x25 and 0x17, the 37 and 23 expected in the img tag. The 40 zero bytes
  // are no real picture data, so the page can only have the size from the header.
  const std::string png =
      std::string("\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR\0\0\0\x25\0\0\0\x17", 24) +
      std::string(40, '\0');
  add_file(with_user_name(message_fields(0x104, "picture", 5003), "Sat.PNG"),
           bytes_of(png), true);
  // The body begins like HTML but holds binary bytes, and its name tries to climb a folder. The
  // page may only offer it as a download, without the path and with ".bin" added to the name.
  add_file(
      with_user_name(message_fields(0x105, "a page", 5004), "../evil.html"),
      bytes_of(std::string("<html>\0\0\0\x01\x02", 11)), true);
  byte_vector broken = zip_of("text", "a.txt");
  // XOR with a nonzero value is certain to change the byte, whatever it held.
  broken[20] ^= 0x55;
  add_file(zipped(message_fields(0x106, "broken", 5005)), broken, true);

  struct page_case {
    std::uint32_t id;
    std::vector<std::string> shown;
    std::string copy;  // the copy under files/, "" for none
  };
  const page_case cases[] = {
      {0x101,
       {"&lt;script&gt;alert(&#39;x&#39;)&lt;/script&gt; &amp; "
        "&quot;quoted&quot; ^[[2J",
        "<pre>Dear all,\n&lt;b&gt;not bold&lt;/b&gt;\n</pre>"},
       ""},
      {0x102, {std::string("<pre>") + hello_utf8 + "\n</pre>"}, ""},
      {0x103, {"<pre>unpacked text\n</pre>", "PKZIP, unpacked: note.txt"}, ""},
      {0x104,
       {"<img src=\"../files/104-sat.png\" width=\"37\" height=\"23\"",
        "37 x 23 pixels"},
       "104-sat.png"},
      {0x105,
       {"href=\"../files/105-evil.html.bin\" download"},
       "105-evil.html.bin"},
      {0x106, {"The compressed body is damaged"}, ""},
  };
  for (const page_case& c : cases) {
    SCOPED_TRACE(c.id);
    const message_page p = page_of(c.id);
    for (const std::string& s : c.shown)
      EXPECT_NE(p.html.find(s), std::string::npos) << s << "\n" << p.html;
    EXPECT_EQ(p.copy_name, c.copy);
    EXPECT_EQ(p.html.find("<script"), std::string::npos);
    EXPECT_EQ(p.html.find("after the end"), std::string::npos);
    EXPECT_TRUE(valid_utf8(p.html));
  }

  // Written: the page, and the picture's copy byte for byte.
  EXPECT_TRUE(message_page_write("www", 0x104));
  EXPECT_EQ(read_file("www/files/104-sat.png"), png);
  EXPECT_NE(read_file("www/msg/104.html").find("<img"), std::string::npos);
  EXPECT_FALSE(message_page_write("www", 0x999));  // no .dl
  // A refused write must leave no page behind, so the false result alone is not enough.
  EXPECT_FALSE(file_exists("www/msg/999.html"));
}

// Files as the 2023 ground station uploaded them: a PKZIP message and a
// JPEG, each put here as a downloaded file of its own number.
TEST_F(WebTest, RealZippedMessageAndPicture) {
  const std::string zip = recording("uploads/G0KLA6.zip.20231006_0058.ul");
  const std::string jpg = recording("uploads/G0KLA9.jpg.20231006_0059.ul");
  if (zip.empty() || jpg.empty())
    GTEST_SKIP() << "no upload recordings in " PELORIN_DATA_DIR;
  write_file("48.dl", zip);
  write_file("4b.dl", jpg);
  // The directory is empty in this test, so the titles found below have to come from the headers
  // inside the .dl files.
  const message_page text = page_of(0x48);
  EXPECT_NE(text.html.find("<pre>121334134138"), std::string::npos)
      << text.html;
  EXPECT_NE(text.html.find("MoonSat-1 123456"), std::string::npos);
  const message_page picture = page_of(0x4b);
  EXPECT_EQ(picture.image.kind, image_kind::jpeg);
  EXPECT_GT(picture.image.width, 0);
  EXPECT_EQ(picture.copy_name, "4b-g0kla9.jpg");
  EXPECT_NE(picture.html.find("AX5043 Radio chips picture"), std::string::npos);
}

TEST_F(WebTest, IndexListsNewestFirstWithMarksSharesAndMail) {
  std::snprintf(settings.mycall, sizeof settings.mycall, "N0CALL");
  // The upload times set the order, not the numbers or the order of adding: 0x202 at 3000, 0x203
  // at 2000, 0x201 at 1000. The mail for N0CALL-2 must count as mail for N0CALL, as the check for
  // class "mine" shows.
  add_file(message_fields(0x201, "oldest", 1000), bytes_of("a"), true);
  add_file(message_fields(0x202, hostile_title, 3000, "N0CALL-2"),
           bytes_of("b"), false);
  add_file(message_fields(0x203, "middle", 2000), bytes_of("c"), false);
  add_file(message_fields(0x204, hello_sjis, 500), bytes_of("d"), false);
  rcvd_table_set(0x203, 42);
  slist_set_mark(0x203, mark_priority);
  // Only 0x201 is said to have a page, so only its title may be a link; the others stand as plain
  // text in their cells.
  const auto has_page = [](std::uint32_t id) { return id == 0x201; };
  const std::string t = index_page_text(station_facts_now(), has_page);

  const std::size_t a = t.find(">202<");
  const std::size_t b = t.find(">203<");
  const std::size_t c = t.find(">201<");
  ASSERT_NE(a, std::string::npos);
  EXPECT_LT(a, b);
  EXPECT_LT(b, c);
  EXPECT_NE(t.find("<tr class=\"mine\"><td class=\"mono\">202<"),
            std::string::npos);
  EXPECT_NE(t.find("<a href=\"msg/201.html\">oldest</a>"), std::string::npos);
  EXPECT_NE(t.find("P</td>"), std::string::npos);
  EXPECT_NE(t.find("width:42%"), std::string::npos);
  // Nothing set a share for 0x201; its full bar comes from its being downloaded.
  EXPECT_NE(t.find("width:100%"), std::string::npos);
  EXPECT_NE(t.find("&lt;script&gt;"), std::string::npos);
  EXPECT_EQ(t.find("<script"), std::string::npos);
  EXPECT_NE(t.find("<meta http-equiv=\"refresh\" content=\"30\">"),
            std::string::npos);
  EXPECT_NE(t.find("4 files, 1 downloaded"), std::string::npos);
  EXPECT_NE(t.find(std::string("<td>") + hello_utf8 + "</td>"),
            std::string::npos);

  // A row is made again when its entry changes: marked, received further.
  rcvd_table_set(0x203, 77);
  slist_set_mark(0x202, mark_never);
  const std::string u = index_page_text(station_facts_now(), has_page);
  EXPECT_NE(u.find("width:77%"), std::string::npos);
  // The old width must be gone as well, which shows that the row was replaced and not added a
  // second time.
  EXPECT_EQ(u.find("width:42%"), std::string::npos);
  EXPECT_NE(u.find(">n</td>"), std::string::npos);
}

// The file a relative link of the page `page` names (percent-decoded, "."
// and ".." taken); "" when it climbs out of the working folder.
std::string link_target(const std::string& page, const std::string& link) {
  std::string decoded;
  for (std::size_t i = 0; i < link.size(); ++i) {
    // A '%' without two characters after it is kept as it stands. Otherwise "%20" becomes a space,
    // and i moves past the two digits.
    if (link[i] == '%' && i + 2 < link.size()) {
      decoded +=
          static_cast<char>(std::stoi(link.substr(i + 1, 2), nullptr, 16));
      i += 2;
    } else {
      decoded += link[i];
    }
  }
  std::vector<std::string> parts;
  // Links are relative to the page's folder, so the file name after the last '/' is dropped.
  // Decoding was done before the split below, so an encoded "%2E%2E" or "%2F" counts as a path
  // step too.
  const std::string path = page.substr(0, page.rfind('/') + 1) + decoded;
  std::size_t from = 0;
  while (from <= path.size()) {
    std::size_t slash = path.find('/', from);
    if (slash == std::string::npos) slash = path.size();
    const std::string part = path.substr(from, slash - from);
    // From www/msg/502.html, "../files/x" takes "msg" away again and gives "www/files/x". A ".."
    // with nothing left to take away means that the link leaves the working folder.
    if (part == "..") {
      if (parts.empty()) return "";
      parts.pop_back();
    } else if (!part.empty() && part != ".") {
      parts.push_back(part);
    }
    from = slash + 1;
  }
  std::string out;
  for (const std::string& part : parts) out += (out.empty() ? "" : "/") + part;
  return out;
}

TEST_F(WebTest, EveryLinkStaysInTheSiteAndFindsItsFile) {
  std::snprintf(settings.webdir, sizeof settings.webdir, "www");
  add_file(message_fields(0x501, "text", 1000), bytes_of("words"), true);
  // A space, '#' and '?' are legal in the file's name but have to be encoded in the link.
  // Unencoded, '#' and '?' would cut it short in a browser.
  add_file(with_user_name(message_fields(0x502, "gif", 1001), "a b#c?.gif"),
           bytes_of(std::string("GIF89a\x02\0\x02\0", 10)), true);
  add_file(with_user_name(message_fields(0x503, "bin", 1002), "/etc/x.svg"),
           bytes_of(std::string("\0\1\2\3", 4)), true);
  // This file was heard but not downloaded and so has no page; a link to one on the index would
  // fail the file check below.
  add_file(message_fields(0x504, "heard", 1003), bytes_of("x"), false);
  station_page_start();
  station_page_write_now();
  int links = 0;
  for (const std::string page :
       {"www/index.html", "www/passes.html", "www/outbox.html",
        "www/msg/501.html", "www/msg/502.html", "www/msg/503.html"}) {
    SCOPED_TRACE(page);
    const std::string html = read_file(page);
    ASSERT_FALSE(html.empty());
    EXPECT_EQ(html.find("<script"), std::string::npos);
    for (const char* attribute : {" href=\"", " src=\""}) {
      for (std::size_t at = html.find(attribute); at != std::string::npos;
           at = html.find(attribute, at + 1)) {
        const std::size_t from = at + std::strlen(attribute);
        // The value ends at the next quote, so a raw quote in a file name would cut the link short
        // and its file would not be found.
        const std::string link = html.substr(from, html.find('"', from) - from);
        SCOPED_TRACE(link);
        EXPECT_EQ(link.find(':'), std::string::npos);  // no scheme
        EXPECT_NE(link[0], '/');
        const std::string target = link_target(page, link);
        // This asks whether the target begins with "www/". The "" that link_target returns for a
        // link climbing out fails here too.
        EXPECT_EQ(target.rfind("www/", 0), 0u);
        EXPECT_TRUE(file_exists(target.c_str()));
        ++links;
      }
    }
  }
  // Without a lower bound the test would also pass if the search found no links at all.
  EXPECT_GE(links, 20);
  EXPECT_TRUE(file_exists("www/files/502-a b#c?.gif"));
  EXPECT_TRUE(file_exists("www/files/503-x.svg.bin"));
}

TEST(PassesPage, ReadsTheLogAndPlotsEachPass) {
  // Two of the four lines after the heading are good. "damaged line" has too few fields and "<b>"
  // is no byte count, so both are dropped, while the carriage return ending the last line must do
  // no harm.
  const std::string csv =
      "start_utc,end_utc,frames,bytes,files_completed,file_numbers,"
      "directory_new,requests,answered_ok,answered_no,uploads\n"
      "2026-12-01 10:00:00Z,2026-12-01 10:12:00Z,900,52000,2,1a2 1a3,5,3,2,"
      "1,0\n"
      "damaged line\n"
      "2026-12-03 22:30:00Z,2026-12-03 22:41:30Z,400,<b>,0,,0,0,0,0,0\n"
      "2026-12-03 22:30:00Z,2026-12-03 22:41:30Z,400,9000,0,<x>,0,0,0,0,1\r\n";
  const std::vector<pass_row> rows = passes_read_csv(csv);
  // ASSERT, because the lines below index both rows.
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].start, 1796119200);
  EXPECT_EQ(rows[0].bytes, 52000u);
  EXPECT_EQ(rows[0].file_numbers, "1a2 1a3");
  EXPECT_EQ(rows[1].uploads, 1);
  const std::string page = passes_page_text(rows, true);
  EXPECT_NE(page.find("<svg"), std::string::npos);
  std::size_t bars = 0;
  // Each pass is drawn as one bar in this fill colour, so counting the colour counts the passes
  // plotted.
  for (std::size_t at = page.find("fill=\"#3a7\""); at != std::string::npos;
       at = page.find("fill=\"#3a7\"", at + 1))
    ++bars;
  EXPECT_EQ(bars, 2u);
  EXPECT_NE(page.find("2026-12-01"), std::string::npos);
  // The file numbers are kept from the log as they are, so the page itself has to escape them.
  EXPECT_NE(page.find("&lt;x&gt;"), std::string::npos);
  EXPECT_EQ(page.find("<x>"), std::string::npos);
  EXPECT_NE(passes_page_text({}, false).find("No pass has been logged yet"),
            std::string::npos);
}

TEST_F(WebTest, OutboxPageShowsEachFileAndItsState) {
  write_file("nohup.OUT", "not an upload file <i>");
  const std::string page = outbox_page_text(outbox_rows());
  // A file without a valid header still gets a row, with one cell left empty and a note in place
  // of what the header would give.
  EXPECT_NE(page.find("nohup.OUT</td><td></td><td>(no valid header)</td>"
                      "<td>waiting</td>"),
            std::string::npos)
      << page;
  EXPECT_NE(outbox_page_text({}).find("No upload files."), std::string::npos);
}

// Time in seconds, standing still until a test adds to it, so the 10 s wait can be stepped through
// without sleeping.
std::int64_t fake_now = 100000;
std::int64_t fake_clock() { return fake_now; }

TEST_F(WebTest, SiteIsWrittenAtMostEveryTenSecondsAfterWork) {
  (void)clock_use(fake_clock);
  fake_now = 100000;
  std::snprintf(settings.webdir, sizeof settings.webdir, "www");
  add_file(message_fields(0x301, "first", 1000), bytes_of("hello"), true);
  station_page_start();
  EXPECT_EQ(station_page_wait_hint_ms(), 0);  // the first page is owed
  station_page_poll(true);
  EXPECT_TRUE(file_exists("www/index.html"));
  EXPECT_TRUE(file_exists("www/passes.html"));
  EXPECT_TRUE(file_exists("www/outbox.html"));
  EXPECT_TRUE(file_exists("www/msg/301.html"));
  EXPECT_NE(read_file("www/index.html").find("msg/301.html"),
            std::string::npos);
  EXPECT_EQ(station_page_wait_hint_ms(), -1);  // nothing changed since

  // Work within the 10 s: nothing written until they are over.
  add_file(message_fields(0x302, "second", 2000), bytes_of("again"), true);
  // The first write was at 100000, so even a poll that reports work must hold back until 100010.
  // At 100005 the hint is the remaining 5 s in milliseconds.
  station_page_poll(true);
  EXPECT_EQ(read_file("www/index.html").find(">302<"), std::string::npos);
  fake_now += 5;
  EXPECT_EQ(station_page_wait_hint_ms(), 5000);
  station_page_poll(false);
  EXPECT_EQ(read_file("www/index.html").find(">302<"), std::string::npos);
  fake_now += 5;
  // This poll reports no work of its own, yet it writes: the change seen earlier stays owed until
  // its time comes.
  station_page_poll(false);
  EXPECT_NE(read_file("www/index.html").find("msg/302.html"),
            std::string::npos);
  EXPECT_TRUE(file_exists("www/msg/302.html"));

  // A later start finds the pages current and writes them not again; a
  // .dl newer than its page is owed the page again.
  const std::int64_t page_301 = file_modified_ns("www/msg/301.html");
  const std::int64_t page_302 = file_modified_ns("www/msg/302.html");
  // The same bytes are written again only to make the .dl newer than its page.
  write_file("302.dl", read_file("302.dl"));
  // Dropping the page's own state stands in for a new run of the program; the directory, the marks
  // and WEBDIR stay set.
  station_page_test_reset();
  station_page_start();
  station_page_poll(false);
  EXPECT_EQ(station_page_wait_hint_ms(), -1);
  // An unchanged modification time proves that page 301 was not written again.
  EXPECT_EQ(file_modified_ns("www/msg/301.html"), page_301);
  EXPECT_GT(file_modified_ns("www/msg/302.html"), page_302);
}

TEST_F(WebTest, ExitWritesThisRunsPagesAndAFolderThatCannotBeMadeIsSaidOnce) {
  std::snprintf(settings.webdir, sizeof settings.webdir, "www");
  station_page_start();
  // The file arrives after the start and no poll follows, so it is write_now alone that must make
  // its page.
  add_file(message_fields(0x401, "late", 1000), bytes_of("just in"), true);
  station_page_write_now();
  EXPECT_TRUE(file_exists("www/msg/401.html"));
  EXPECT_NE(read_file("www/index.html").find("msg/401.html"),
            std::string::npos);

  // A downloaded file whose .dl was removed gets no page and no link.
  add_file(message_fields(0x402, "removed", 1001), bytes_of("gone"), true);
  // The file is still marked downloaded, so the mark alone must not lead to a page or a link.
  ASSERT_TRUE(file_remove("402.dl"));
  station_page_write_now();
  EXPECT_FALSE(file_exists("www/msg/402.html"));
  EXPECT_EQ(read_file("www/index.html").find("msg/402.html"),
            std::string::npos);
  // The page that could not be made is not left owed, or the site would try for it again and
  // again.
  EXPECT_EQ(station_page_wait_hint_ms(), -1);

  station_page_test_reset();
  write_file("blocked", "a file where the folder should be");
  std::snprintf(settings.webdir, sizeof settings.webdir, "blocked/www");
  const std::string out = printed([] {
    station_page_start();
    station_page_write_now();
    station_page_write_now();
  });
  // Two writes fail but the whole output is one line, so the second failure must stay silent.
  EXPECT_EQ(out, "Error: blocked/www can't make\n");
}

// A reader that reads the page over and over while it is written again and
// again always finds a whole page.
TEST_F(WebTest, AReaderNeverSeesHalfAPage) {
  std::snprintf(settings.webdir, sizeof settings.webdir, "www");
  (void)clock_use(fake_clock);
  for (std::uint32_t i = 0; i < 300; ++i)
    add_file(message_fields(0x1000 + i, "entry " + std::to_string(i), i),
             bytes_of("x"), false);
  station_page_start();
  // The first page is written before the reader starts, so there is something to read from the
  // beginning.
  station_page_poll(true);
  std::atomic<bool> done{false};
  // Both threads touch these counters, so they are atomic. The reader only counts, and the results
  // are checked after the join.
  std::atomic<int> reads{0};
  std::atomic<int> partial{0};
  std::thread reader([&] {
    while (!done) {
      std::FILE* f = std::fopen("www/index.html", "rb");
      // A failed open is tried again and not counted as a partial page; the test is about the
      // content of a page that does open.
      if (f == nullptr) continue;
      std::string text;
      char buf[8192];
      for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;)
        text.append(buf, n);
      std::fclose(f);
      ++reads;
      // A whole page has both its first and its last line. The size is tested before the
      // subtraction, which would wrap around on a text of fewer than 8 bytes.
      if (text.rfind("<!DOCTYPE html>", 0) != 0 || text.size() < 16 ||
          text.substr(text.size() - 8) != "</html>\n")
        ++partial;
    }
  });
  for (int round = 0; round < 200; ++round) {
    // A poll writes only if something has changed and 10 s have passed, so each round changes one
    // entry's share and moves the clock on by 10.
    rcvd_table_set(0x1000 + static_cast<std::uint32_t>(round), 50);
    fake_now += 10;
    station_page_poll(true);
  }
  done = true;
  // The join must come before the test ends, because destroying a std::thread that is still
  // joinable terminates the program.
  reader.join();
  // Without at least one read, a count of no partial pages would prove nothing.
  EXPECT_GT(reads.load(), 0);
  EXPECT_EQ(partial.load(), 0);
}

}  // namespace

// tests/web/site_browser_test.cpp: the station page as a real browser
// shows it: headless Chromium loads the index and message pages, the test
// reads the DOM it built (texts present, hostile text inert, the picture
// decoded to its size in pixels) and takes a screenshot. Sites made here
// from fixtures, from a real pass replayed through the program, and from
// files a ground station uploaded in 2023.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "broadcast/pfh.h"
#include "broadcast/plrdirf.h"
#include "broadcast/rcvd.h"
#include "broadcast/slist.h"
#include "broadcast/write_report.h"
#include "settings/settings.h"
#include "sim/bcast_build.h"
#include "testkit/chromium.h"
#include "testkit/png_image.h"
#include "testkit/program_harness.h"
#include "tests/web/site_fixture.h"
#include "web/station_page.h"

namespace {

struct SiteInBrowser : testing::Test {
  SiteInBrowser() { reset_station(); }
  ~SiteInBrowser() override { reset_station(); }
  void SetUp() override {
    if (chromium_path().empty()) GTEST_SKIP() << chromium_skip_reason;
  }
  // The DOM of `page` (a path under the temporary folder).
  std::string dom_of(const std::string& page) {
    std::string dom;
    std::string error;
    EXPECT_TRUE(
        chromium_dump_dom(file_url(dir.path() + "/" + page), &dom, &error))
        << error;
    return dom;
  }
  // What the browser made of the first picture of message page `page`:
  // "WIDTHxHEIGHT as WxH from SRC" (the decoded size, then the size the
  // page gives it and its link), read by a probe page of the test's own
  // that frames the scriptless page.
  std::string picture_in(const std::string& page) {
    write_file("probe.html",
               "<!DOCTYPE html><html><body><p id=\"size\">none</p>"
               "<iframe src=\"" +
                   page +
                   "\" onload=\"var i = this.contentDocument.querySelector("
                   "'img'); document.getElementById('size').textContent = i "
                   "? i.naturalWidth + 'x' + i.naturalHeight + ' as ' + "
                   "i.getAttribute('width') + 'x' + i.getAttribute('height') "
                   "+ ' from ' + i.getAttribute('src') : 'no img';\">"
                   "</iframe></body></html>");
    const std::string dom = dom_of("probe.html");
    const std::size_t at = dom.find("<p id=\"size\">");
    if (at == std::string::npos) return "no probe: " + dom;
    const std::size_t from = at + 13;
    return dom.substr(from, dom.find("</p>", from) - from);
  }
  temp_dir dir;
};

TEST_F(SiteInBrowser, ReadsRightShowsHostileTextAsTextAndDecodesThePicture) {
  std::snprintf(settings.mycall, sizeof settings.mycall, "N0CALL");
  std::snprintf(settings.webdir, sizeof settings.webdir, "www");
  add_file(message_fields(0x101, hostile_title, 5000, "N0CALL"),
           bytes_of("Dear all,\r\n<b>not bold</b>\r\n"), true);
  add_file(message_fields(0x102, "Japanese", 5001),
           bytes_of(std::string(hello_sjis) + "\r\n"), true);
  add_file(zipped(message_fields(0x103, "zipped note", 5002)),
           zip_of("unpacked text\r\n", "note.txt"), true);
  add_file(with_user_name(message_fields(0x104, "stripes", 5003), "Sat.PNG"),
           bytes_of(png_image(37, 23)), true);
  add_file(message_fields(0x105, "coming in", 5004), bytes_of("half"), false);
  rcvd_table_set(0x105, 40);
  station_page_start();
  station_page_write_now();

  const std::string index = dom_of("www/index.html");
  for (const char* shown :
       {"Pelorin station N0CALL", "Japanese", "zipped note", "stripes",
        "coming in", "width:40%", "<a href=\"msg/104.html\">stripes</a>",
        // The title as text: the serialised DOM escapes < > & itself.
        "&lt;script&gt;alert('x')&lt;/script&gt; &amp; \"quoted\" ^[[2J"})
    EXPECT_NE(index.find(shown), std::string::npos) << shown << "\n" << index;
  EXPECT_EQ(index.find("<script"), std::string::npos) << index;
  EXPECT_NE(index.find("<tr class=\"mine\">"), std::string::npos);

  const std::string text = dom_of("www/msg/101.html");
  EXPECT_NE(text.find("&lt;b&gt;not bold&lt;/b&gt;"), std::string::npos)
      << text;
  EXPECT_EQ(text.find("<b>"), std::string::npos);
  EXPECT_NE(dom_of("www/msg/102.html").find(hello_utf8), std::string::npos);
  EXPECT_NE(dom_of("www/msg/103.html").find("unpacked text"),
            std::string::npos);
  EXPECT_EQ(picture_in("www/msg/104.html"),
            "37x23 as 37x23 from ../files/104-sat.png");

  std::string error;
  ASSERT_TRUE(chromium_screenshot(file_url(dir.path() + "/www/index.html"),
                                  "index.png", 1000, 700, &error))
      << error;
  int w = 0;
  int h = 0;
  ASSERT_TRUE(png_size(read_file("index.png"), &w, &h));
  EXPECT_EQ(w, 1000);
  EXPECT_EQ(h, 700);
}

// Files as the 2023 ground station uploaded them, put here as downloads of
// their own numbers: the PKZIP message reads as text, the JPEG decodes to
// the size the page gives it.
TEST_F(SiteInBrowser, The2023ZippedMessageAndPicture) {
  const std::string zip = recording("uploads/G0KLA6.zip.20231006_0058.ul");
  const std::string jpg = recording("uploads/G0KLA9.jpg.20231006_0059.ul");
  if (zip.empty() || jpg.empty())
    GTEST_SKIP() << "no upload recordings in " PELORIN_DATA_DIR;
  for (const std::string* file : {&zip, &jpg}) {
    const auto* b = reinterpret_cast<const std::uint8_t*>(file->data());
    const int length = pfh_scan_length(b, static_cast<int>(file->size()));
    ASSERT_GT(length, 0);
    pfh_info info{};
    ASSERT_EQ(pfh_parse(&info, b, length), 0);
    (void)printed([&] { dir_add_pfh(b, length); });
    char name[32];
    std::snprintf(name, sizeof name, "%lx.dl",
                  static_cast<unsigned long>(info.file_number));
    write_file(name, *file);
    slist_set_mark(info.file_number, mark_downloaded);
  }
  std::snprintf(settings.webdir, sizeof settings.webdir, "www");
  station_page_start();
  station_page_write_now();

  const std::string index = dom_of("www/index.html");
  EXPECT_NE(index.find("MoonSat-1 123456"), std::string::npos) << index;
  EXPECT_NE(index.find("AX5043 Radio chips picture"), std::string::npos);
  const std::string message = dom_of("www/msg/48.html");
  EXPECT_NE(message.find("<pre>121334134138"), std::string::npos) << message;
  const std::string picture = picture_in("www/msg/4b.html");
  const std::size_t as = picture.find(" as ");
  ASSERT_NE(as, std::string::npos) << picture;
  EXPECT_EQ(picture.substr(0, as),
            picture.substr(as + 4, picture.find(" from ") - as - 4))
      << picture;
  EXPECT_NE(picture.find(" from ../files/4b-g0kla9.jpg"), std::string::npos);
  EXPECT_EQ(picture.find("0x0"), std::string::npos) << picture;
  std::string error;
  EXPECT_TRUE(chromium_screenshot(file_url(dir.path() + "/www/msg/4b.html"),
                                  "picture.png", 900, 700, &error))
      << error;
}

// A real hour-long pass replayed through the program with WEBDIR set: the
// index it wrote lists the real titles, and a message it completed reads.
TEST_F(SiteInBrowser, ARealPassReplayedThroughTheProgram) {
  const std::string pass = recording("falconsat3/2018-03-05-19.KSS");
  if (pass.empty())
    GTEST_SKIP() << "FalconSat-3 recordings not found in " PELORIN_DATA_DIR;
  file_bcast_header sentinel;
  sentinel.file_id = 0x7ffffff0;
  write_file("replay.kss", pass + bytes_text(kiss_encode(file_bcast_frame(
                                      "PFS3-11", sentinel, byte_vector{1}))));
  write_file("plr.cfg",
             "MYCALL N0CALL\nBDCSTCALL PFS3-11\nBBSCALL PFS3-12\nKISSTNC 1\n"
             "KISSIN replay.kss\nDEVICE none\nWEBDIR www\n");
  program_run run({});
  ASSERT_TRUE(run.started()) << run.error();
  ASSERT_TRUE(run.wait_for("Msg 7ffffff0 Holes:", 240000)) << run.output();
  run.send("q");
  ASSERT_TRUE(run.wait_exit(60000));
  EXPECT_EQ(run.exit_code(), 0);

  const std::string index = dom_of("www/index.html");
  for (const char* shown : {"Recover from BB Resets", "Looking Good!",
                            "<a href=\"msg/1f2.html\">HI !</a>", "PFS3-11"})
    EXPECT_NE(index.find(shown), std::string::npos) << shown;
  EXPECT_NE(dom_of("www/msg/1f2.html").find("Hello Bruce,"), std::string::npos);
  EXPECT_NE(dom_of("www/passes.html").find("<svg"), std::string::npos);
}

}  // namespace

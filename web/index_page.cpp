// web/index_page.cpp: see index_page.h.
#include "web/index_page.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "ax25/ax25lnk.h"
#include "broadcast/mail_for_me.h"
#include "broadcast/pass_log.h"
#include "broadcast/pfh.h"
#include "broadcast/plrdirf.h"
#include "broadcast/rcvd.h"
#include "broadcast/slist.h"
#include "browser/file_number.h"
#include "browser/listdir.h"
#include "settings/settings.h"
#include "tnc/last_heard.h"
#include "tnc/pbkiss.h"
#include "web/html.h"

namespace {
// A row as last made, and what it was made from.
struct cached_row {
  // Compared as a pointer only, to tell whether the entry's header is still the same one.
  const std::uint8_t* pfh = nullptr;
  std::uint32_t upload_time = 0;
  std::uint32_t mark = 0xFFFFFFFF;
  std::uint16_t percent = 0;
  bool page = false;
  std::string html;
};
struct index_state {
  // Grows with the directory and is emptied only by index_page_test_reset; rows past the current
  // count are not read.
  std::vector<cached_row> rows;  // by directory index
};
}  // namespace

// Not constinit: it holds the rows' texts.
static index_state local{};

station_facts station_facts_now() {
  station_facts s;
  s.mycall = settings.mycall;
  s.bdcstcall = settings.bdcstcall;
  s.bbscall = settings.bbscall;
  // Otherwise `device` stays empty and the TNC line shows just up or down.
  if (settings.kissin_active == 0) s.device = settings.device;
  s.tnc_up = kiss_port_up();
  s.link_state = ax25_link.state;
  const last_heard_info h = last_heard();
  s.heard = h.heard;
  s.heard_time = h.time;
  s.heard_from = h.from;
  s.pass_open = pass_log_in_progress();
  // "Pass 2026-... - ...: frames ..." without its first word.
  if (s.pass_open) s.pass_summary = pass_log_summary();
  // rfind from position 0 matches only at the very start, and an empty summary is left alone.
  if (s.pass_summary.rfind("Pass ", 0) == 0) s.pass_summary.erase(0, 5);
  return s;
}

// A state without a case of its own gives "changing", so the result is never null.
static const char* link_state_text(int state) {
  switch (state) {
    case ax25_s1:
      return "disconnected";
    case ax25_s2:
      return "connecting";
    case ax25_s4:
      return "disconnecting";
    case ax25_s5:
      return "connected";
    case ax25_s7:
      return "connected, waiting for the peer's answer";
    default:
      return "changing";
  }
}

static std::string station_block(const station_facts& s, int entries,
                                 int downloaded) {
  std::string t = "<h1>Pelorin station " +
                  html_escape(s.mycall.empty() ? "(no MYCALL)" : s.mycall) +
                  "</h1>\n<dl class=\"station\">\n";
  // Puts `html` in as it stands, so text from settings or from the air must be escaped by whoever
  // calls it.
  const auto item = [&t](const char* name, const std::string& html) {
    t += std::string("<dt>") + name + "</dt><dd>" + html + "</dd>\n";
  };
  item("Callsign", s.mycall.empty() ? "none set: nothing is transmitted"
                                    : html_escape(s.mycall));
  item("Satellite",
       html_escape(s.bdcstcall.empty() ? "(not set)" : s.bdcstcall) +
           " broadcasts, BBS " +
           html_escape(s.bbscall.empty() ? "(not set)" : s.bbscall));
  item("TNC", std::string(s.tnc_up ? "up" : "down") +
                  (s.device.empty() ? "" : ", " + html_escape(s.device)));
  item("Link", link_state_text(s.link_state));
  item("Last frame heard", s.heard ? html_utc_time(s.heard_time) + " from " +
                                         html_escape(s.heard_from)
                                   : std::string("none yet"));
  item("Pass", s.pass_open ? "in progress: " + html_escape(s.pass_summary)
                           : std::string("none in progress"));
  item("Directory", std::to_string(entries) + " files, " +
                        std::to_string(downloaded) + " downloaded");
  return t + "</dl>\n";
}

// Makes one complete table row. The texts of the header go through html_header_field, so `title`
// is already HTML when it is placed inside the link or the cell.
static std::string make_row(const dir_entry& e, std::uint32_t mark,
                            std::uint16_t percent, bool page) {
  pfh_info info{};
  (void)pfh_parse(&info, e.pfh, e.pfh_length);  // it parsed when it was added
  pfh_text text{};
  pfh_get_text(&text, e.pfh, e.pfh_length);
  std::string title = html_header_field(text.title, sizeof text.title);
  // Tests the raw field; without a title the file name from the header takes its place.
  if (text.title[0] == '\0')
    title = html_header_field(info.file_name, sizeof info.file_name);
  const std::string id = file_number_text(e.file_id);
  const bool mine = mail_is_for_me(text.destination, sizeof text.destination);
  // Keeps the bar inside its box: a share of 130 is drawn and printed as 100.
  const int shown = percent > 100 ? 100 : percent;
  std::string r = mine ? "<tr class=\"mine\">" : "<tr>";
  r += "<td class=\"mono\">" + id + "</td><td class=\"mono\">";
  r += status_letter(mark);
  r += "</td><td>" +
       html_header_field(text.destination, sizeof text.destination) +
       "</td><td>" + html_header_field(text.source, sizeof text.source) +
       "</td><td class=\"t\">" + html_utc_time(info.upload_time) + "</td><td>";
  if (page)
    r += "<a href=\"msg/" + id + ".html\">" + title + "</a>";
  else
    r += title;
  r += "</td><td class=\"n\">" +
       std::to_string(static_cast<std::int32_t>(info.file_size)) +
       "</td><td class=\"t\"><span class=\"bar\"><span style=\"width:" +
       std::to_string(shown) + "%\"></span></span> " + std::to_string(shown) +
       "%</td></tr>\n";
  return r;
}

// Works in two passes. The first goes through the directory by index, remakes the rows that are
// out of date and notes each entry's upload time; the second joins the kept rows in sorted order.
// The cache thus stays in directory order, whatever order the page shows.
std::string index_page_text(
    const station_facts& station,
    const std::function<bool(std::uint32_t)>& has_page) {
  const int n = dir_count();
  // Only ever enlarged, so each index below `n` has a row even after the directory has shrunk.
  if (local.rows.size() < static_cast<std::size_t>(n))
    local.rows.resize(static_cast<std::size_t>(n));
  std::vector<std::pair<std::uint32_t, int>> order;
  order.reserve(static_cast<std::size_t>(n));
  int downloaded = 0;
  for (int i = 0; i < n; ++i) {
    dir_entry e{};
    dir_get(i, &e);
    const std::uint32_t mark = slist_mark_of(e.file_id);
    const bool done = (mark & mark_downloaded) != 0;
    downloaded += done ? 1 : 0;
    // A downloaded file counts as 100 without asking for its received share.
    const std::uint16_t percent = done ? 100 : rcvd_table_get(e.file_id);
    // has_page is asked only about downloaded files, so a row for any other file has no link.
    const bool page = done && has_page(e.file_id);
    cached_row& c = local.rows[static_cast<std::size_t>(i)];
    // Everything passed to make_row beyond the entry itself must be compared here, or a change in
    // it would leave the old row on the page. If entries move to another index, the header pointer
    // differs and the row is made again.
    if (c.pfh != e.pfh || c.upload_time != e.upload_time || c.mark != mark ||
        c.percent != percent || c.page != page) {
      // The row is made before its key is stored: should make_row throw, the old key stays and the
      // next call tries again.
      c.html = make_row(e, mark, percent, page);
      c.pfh = e.pfh;
      c.upload_time = e.upload_time;
      c.mark = mark;
      c.percent = percent;
      c.page = page;
    }
    // The time comes first in the pair, so it decides the order and the index settles ties: (500,
    // 3) goes before (500, 1), and both before (400, 7).
    order.emplace_back(e.upload_time, i);
  }
  // Newest upload first; of one second, the later entry first.
  std::sort(order.begin(), order.end(),
            [](const auto& a, const auto& b) { return a > b; });

  std::string t = html_page_start(
      "Pelorin " +
          (station.mycall.empty() ? std::string("station") : station.mycall),
      30, "");
  t += station_block(station, n, downloaded);
  t += "<h2>Directory</h2>\n";
  if (n == 0) {
    t += "<p>No directory entries heard yet.</p>\n";
  } else {
    t += "<table class=\"dir\">\n<tr><th>File</th><th>St</th><th>To</th>"
         "<th>From</th><th>Uploaded</th><th>Title</th><th class=\"n\">Size"
         "</th><th>Received</th></tr>\n";
    // Adds up the rows first, so that the table is appended without repeated reallocation; the 64
    // spare bytes cover the closing table tag.
    std::size_t bytes = t.size();
    for (const auto& o : order)
      bytes += local.rows[static_cast<std::size_t>(o.second)].html.size();
    t.reserve(bytes + 64);
    for (const auto& o : order)
      t += local.rows[static_cast<std::size_t>(o.second)].html;
    t += "</table>\n";
  }
  return t + html_page_end();
}

// Drops the kept rows, so the next page makes each row afresh.
void index_page_test_reset() { local = index_state{}; }

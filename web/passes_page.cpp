// web/passes_page.cpp: see passes_page.h.
#include "web/passes_page.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "web/html.h"

// Days since 1970-01-01 of a civil date (proleptic Gregorian).
static long long days_from_civil(long long y, unsigned m, unsigned d) {
  // Years are counted from March, so a leap day falls at the end of its year: January and February
  // belong to the year before.
  y -= m <= 2 ? 1 : 0;
  // Division truncates toward zero, so negative years are shifted by 399 to round down to the
  // right 400-year era.
  const long long era = (y >= 0 ? y : y - 399) / 400;
  const auto yoe = static_cast<unsigned>(y - era * 400);
  // Day of the March-based year, 0 for 1 March. The -3 wraps in unsigned arithmetic and still
  // gives the right month index; 1 January has index 10 and gives 1532 / 5 = 306.
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // An era has 146097 days, and 719468 is the count from 0000-03-01 to 1970-01-01. For 1970-01-01
  // itself: era 4, yoe 369, doe 135080, so 584388 + 135080 - 719468 = 0.
  return era * 146097 + static_cast<long long>(doe) - 719468;
}

// "YYYY-MM-DD HH:MM:SSZ" to calendar seconds; false when it is not that.
static bool read_utc(const std::string& s, long long* t) {
  int y = 0, mo = 0, d = 0, h = 0, mi = 0, se = 0;
  char z = 0;
  // All seven conversions must succeed, the last being the Z after the seconds; a row of column
  // headings already fails at the first. Second 60 is let through for leap seconds and counts as
  // the first second of the next minute.
  if (std::sscanf(s.c_str(), "%4d-%2d-%2d %2d:%2d:%2d%c", &y, &mo, &d, &h, &mi,
                  &se, &z) != 7 ||
      z != 'Z' || mo < 1 || mo > 12 || d < 1 || d > 31 || h > 23 || mi > 59 ||
      se > 60)
    return false;
  *t = days_from_civil(y, static_cast<unsigned>(mo), static_cast<unsigned>(d)) *
           86400 +
       h * 3600 + mi * 60 + se;
  return true;
}

// Accepts a field only when strtoll consumes all of it and the value is not negative. The empty
// check is needed because an empty text would otherwise read as 0. `*v` may be changed even when
// the result is false.
static bool read_number(const std::string& s, long long* v) {
  if (s.empty()) return false;
  char* end = nullptr;
  *v = std::strtoll(s.c_str(), &end, 10);
  return *end == '\0' && *v >= 0;
}

std::vector<pass_row> passes_read_csv(const std::string& text) {
  std::vector<pass_row> rows;
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t eol = text.find('\n', at);
    // A last line without a newline still counts; `at` then passes the end of the text and stops
    // the loop.
    if (eol == std::string::npos) eol = text.size();
    std::string line = text.substr(at, eol - at);
    at = eol + 1;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    std::vector<std::string> f;
    std::size_t from = 0;
    // Splits at every comma and keeps empty fields, so "a,,b" gives three. Quotes have no special
    // meaning. At the last field `comma` is npos, and substr cuts the oversized count to the end
    // of the line.
    for (;;) {
      const std::size_t comma = line.find(',', from);
      f.push_back(line.substr(from, comma - from));
      if (comma == std::string::npos) break;
      from = comma + 1;
    }
    if (f.size() != 11) continue;
    pass_row r;
    // frames, bytes, files, directory_new, requests, ok, no, uploads
    long long n[8] = {};
    // Field positions matching the order of `n`. Fields 0 and 1 are the times and field 5 the file
    // numbers, which stay text.
    static constexpr int numeric[8] = {2, 3, 4, 6, 7, 8, 9, 10};
    bool good = read_utc(f[0], &r.start) && read_utc(f[1], &r.end);
    for (int i = 0; good && i < 8; ++i)
      good = read_number(f[numeric[i]], &n[i]);
    if (!good) continue;  // the header row, or damage
    r.frames = static_cast<long>(n[0]);
    r.bytes = static_cast<unsigned long long>(n[1]);
    r.files = static_cast<int>(n[2]);
    r.file_numbers = f[5];
    r.directory_new = static_cast<int>(n[3]);
    r.requests = static_cast<int>(n[4]);
    r.answered_ok = static_cast<int>(n[5]);
    r.answered_no = static_cast<int>(n[6]);
    r.uploads = static_cast<int>(n[7]);
    rows.push_back(std::move(r));
  }
  return rows;
}

// Changes unit only from ten of the next one, so the whole-number division keeps at least two
// digits: 10239 stays "10239 B", 10240 becomes "10 kB".
static std::string bytes_text(unsigned long long b) {
  char t[32];
  if (b >= 10ull * 1024 * 1024)
    std::snprintf(t, sizeof t, "%llu MB", b / (1024 * 1024));
  else if (b >= 10ull * 1024)
    std::snprintf(t, sizeof t, "%llu kB", b / 1024);
  else
    std::snprintf(t, sizeof t, "%llu B", b);
  return t;
}

std::string passes_plot_svg(const std::vector<pass_row>& rows) {
  constexpr int width = 760, height = 260;
  constexpr int left = 70, right = 20, top = 20, bottom = 40;
  // The drawing area inside the margins is 670 by 200 pixels.
  constexpr int plot_w = width - left - right, plot_h = height - top - bottom;
  long long first = 0, last = 0;
  unsigned long long most = 0;
  // The earliest and latest starts are searched for, so the plot does not depend on the order of
  // the rows.
  for (std::size_t i = 0; i < rows.size(); ++i) {
    if (i == 0 || rows[i].start < first) first = rows[i].start;
    if (i == 0 || rows[i].start > last) last = rows[i].start;
    most = std::max(most, rows[i].bytes);
  }
  // Keeps the height division below from dividing by zero when no pass brought any bytes; the axis
  // label still shows the real maximum.
  const unsigned long long top_value = most == 0 ? 1 : most;
  std::string s = "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" +
                  std::to_string(width) + "\" height=\"" +
                  std::to_string(height) + "\" viewBox=\"0 0 " +
                  std::to_string(width) + " " + std::to_string(height) +
                  "\" role=\"img\" aria-label=\"Bytes received per pass\">\n";
  s += "<rect x=\"0\" y=\"0\" width=\"" + std::to_string(width) +
       "\" height=\"" + std::to_string(height) + "\" fill=\"#fbfcfd\"/>\n";
  const std::string x0 = std::to_string(left);
  const std::string y0 = std::to_string(top + plot_h);
  s += "<line x1=\"" + x0 + "\" y1=\"" + std::to_string(top) + "\" x2=\"" + x0 +
       "\" y2=\"" + y0 + "\" stroke=\"#666\"/>\n";
  s += "<line x1=\"" + x0 + "\" y1=\"" + y0 + "\" x2=\"" +
       std::to_string(left + plot_w) + "\" y2=\"" + y0 +
       "\" stroke=\"#666\"/>\n";
  const auto label = [&s](int x, int y, const char* anchor,
                          const std::string& text) {
    s += "<text x=\"" + std::to_string(x) + "\" y=\"" + std::to_string(y) +
         "\" font-size=\"12\" font-family=\"sans-serif\" text-anchor=\"" +
         anchor + "\" fill=\"#333\">" + html_escape(text) + "</text>\n";
  };
  label(left - 6, top + 4, "end", bytes_text(most));
  label(left - 6, top + plot_h + 4, "end", "0");
  if (rows.empty()) {
    label(left + plot_w / 2, top + plot_h / 2, "middle", "no passes yet");
    return s + "</svg>\n";
  }
  label(left, height - 12, "start", html_utc_time(first).substr(0, 10));
  // With a single start time both labels would be the same, so only the left one is drawn.
  if (last != first)
    label(left + plot_w, height - 12, "end", html_utc_time(last).substr(0, 10));
  const double span = static_cast<double>(last - first);
  // Bars take about half the width between them, within 2 to 24 pixels: 10 rows give 33, cut to
  // 24; 100 rows give 3. The early return above keeps the divisor from being zero.
  const int bar = std::clamp(plot_w / static_cast<int>(rows.size() * 2), 2, 24);
  for (const pass_row& r : rows) {
    // When all passes start at the same time there is no span to divide by, and the bar goes in
    // the middle.
    const double fx =
        span > 0 ? static_cast<double>(r.start - first) / span : 0.5;
    // Scaling by plot_w - bar keeps the last bar inside the plot: at 24 pixels wide, left edges
    // run from 70 to 716 and the right edge ends at 740.
    const int x = left + bar / 2 + static_cast<int>(fx * (plot_w - bar));
    // Scaled to the largest count and truncated: half of it gives 100 pixels, less than a 200th
    // gives 0.
    const int h = static_cast<int>(static_cast<double>(r.bytes) /
                                   static_cast<double>(top_value) * plot_h);
    // SVG y grows downward, so a bar starts at its height above the base line. Its title carries
    // the exact byte count, which the axis label rounds down.
    s += "<rect x=\"" + std::to_string(x - bar / 2) + "\" y=\"" +
         std::to_string(top + plot_h - h) + "\" width=\"" +
         std::to_string(bar) + "\" height=\"" + std::to_string(h) +
         "\" fill=\"#3a7\"><title>" +
         html_escape(html_utc_time(r.start) + ": " + std::to_string(r.bytes) +
                     " bytes") +
         "</title></rect>\n";
  }
  return s + "</svg>\n";
}

std::string passes_page_text(const std::vector<pass_row>& rows, bool have_log) {
  std::string t = html_page_start("Pelorin passes", 30, "");
  t += "<h1>Passes</h1>\n";
  // A log that exists but has no readable rows goes on past this: the plot then says so and the
  // table has only its headings.
  if (!have_log) {
    t += "<p>No pass has been logged yet (passes.csv is written at the end "
         "of each pass).</p>\n";
    return t + html_page_end();
  }
  t += "<h2>Bytes received per pass</h2>\n" + passes_plot_svg(rows);
  t += "<table>\n<tr><th>Start</th><th>End</th><th class=\"n\">Minutes</th>"
       "<th class=\"n\">Frames</th><th class=\"n\">Bytes</th><th "
       "class=\"n\">Files</th><th>File numbers</th><th class=\"n\">New in "
       "directory</th><th class=\"n\">Requests</th><th class=\"n\">OK</th>"
       "<th class=\"n\">NO</th><th class=\"n\">Uploads</th></tr>\n";
  // Walks the rows backwards without sorting, so newest first relies on the log being in time
  // order.
  for (auto it = rows.rbegin(); it != rows.rend(); ++it) {
    const pass_row& r = *it;
    char minutes[16];
    // Seconds to minutes with one decimal: 750 s shows as 12.5.
    std::snprintf(minutes, sizeof minutes, "%.1f",
                  static_cast<double>(r.end - r.start) / 60.0);
    const auto n = [](long long v) {
      return "<td class=\"n\">" + std::to_string(v) + "</td>";
    };
    t += "<tr><td>" + html_utc_time(r.start) + "</td><td>" +
         html_utc_time(r.end) + "</td><td class=\"n\">" + minutes + "</td>" +
         n(r.frames) + n(static_cast<long long>(r.bytes)) + n(r.files) +
         "<td class=\"mono\">" + html_escape(r.file_numbers) + "</td>" +
         n(r.directory_new) + n(r.requests) + n(r.answered_ok) +
         n(r.answered_no) + n(r.uploads) + "</tr>\n";
  }
  return t + "</table>\n" + html_page_end();
}

// web/passes_page.h: passes.html, the passes of the satellite from
// passes.csv, with a plot of the bytes each brought.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct pass_row {
  long long start = 0;  // calendar seconds, UTC
  long long end = 0;
  long frames = 0;
  unsigned long long bytes = 0;
  int files = 0;
  std::string file_numbers;  // as the log wrote them
  int directory_new = 0;
  int requests = 0;
  int answered_ok = 0;
  int answered_no = 0;
  int uploads = 0;
};

// The rows of a passes.csv text (its header row and any row that does not
// read as eleven fields with times "YYYY-MM-DD HH:MM:SSZ" are passed over),
// in the file's order.
[[nodiscard]] std::vector<pass_row> passes_read_csv(const std::string& text);

// Bytes received per pass over time, as an inline SVG drawing (no script,
// nothing from outside): one bar per pass at its start time, the axes
// labelled with the first and last dates and the largest count.
[[nodiscard]] std::string passes_plot_svg(const std::vector<pass_row>& rows);

// The page: the plot, then one row per pass, newest first. `have_log`
// false: the page says that no pass has been logged yet.
[[nodiscard]] std::string passes_page_text(const std::vector<pass_row>& rows,
                                           bool have_log);

// web/outbox_page.cpp: see outbox_page.h.
#include "web/outbox_page.h"

#include "web/html.h"

// Builds the page as one string and returns early with a complete page when there are no rows, so
// an empty table is never drawn. Row texts go through html_escape; a row without a valid header
// gets a fixed note as its title.
std::string outbox_page_text(const std::vector<outbox_row>& rows) {
  std::string t = html_page_start("Pelorin outbox", 30, "");
  t += "<h1>Outbox</h1>\n";
  if (rows.empty()) return t + "<p>No upload files.</p>\n" + html_page_end();
  t += "<table>\n<tr><th>File</th><th>To</th><th>Title</th><th>State</th>"
       "</tr>\n";
  for (const outbox_row& r : rows)
    t += "<tr><td class=\"mono\">" + html_escape(r.name) + "</td><td>" +
         html_escape(r.destination) + "</td><td>" +
         (r.header_valid ? html_escape(r.title)
                         : std::string("(no valid header)")) +
         "</td><td>" + html_escape(r.state) + "</td></tr>\n";
  return t + "</table>\n" + html_page_end();
}

// web/message_page.h: msg/NUM.html, one downloaded file ("%lx.dl") as a
// page, with its picture or binary body copied under files/.
#pragma once

#include <cstdint>
#include <string>

#include "browser/dl_body.h"
#include "web/image_kind.h"

// What a page shows of its body, and the copy it links to.
struct message_page {
  std::string html;       // the page
  std::string copy_name;  // the file under files/ the page links to, ""
  image_facts image;      // the body as a picture (kind none when not)
};

// The page of file `file_id` from its read file (`result` and `pfh_code`
// as dl_body_read gave them): the header fields (number, name, uploader's
// name, from, to, title, keywords, upload time, size, type, compression),
// then the body:
//   - text (dl_view_is_text): shown whole up to a ctrl-Z, converted to
//     UTF-8 from Shift-JIS, EUC-JP or JIS, in a <pre>;
//   - a JPEG, PNG or GIF (image_recognise): shown inline from its copy,
//     with its size in pixels, and offered for download;
//   - any other body (another binary, another compression): offered for
//     download from its copy;
//   - a header that does not parse, a damaged or many-file zip: a line
//     saying so.
// The copy's name is "%lx-" and the name save_file_name gives; a picture's
// copy ends in its own extension (.jpg, .png, .gif), and any other copy
// whose extension a browser would run or render as a page (.html, .svg,
// .xml, .js, .pdf ...) gets ".bin" added, so that no file from the
// satellite opens as a page of the site.
[[nodiscard]] message_page message_page_make(std::uint32_t file_id,
                                             const dl_body& d, int result,
                                             int pfh_code);

// Reads "%lx.dl" and writes `root`/msg/NUM.html and the copy under
// `root`/files/ (folders made when missing; each file written whole, see
// site_file.h). false when the .dl cannot be read or a write failed.
bool message_page_write(const std::string& root, std::uint32_t file_id);

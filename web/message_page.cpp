// web/message_page.cpp: see message_page.h.
#include "web/message_page.h"

#include <cctype>
#include <cstdio>
#include <cstring>

#include "browser/dl_view.h"
#include "browser/file_number.h"
#include "browser/save_file.h"
#include "browser/text_encoding.h"
#include "web/html.h"
#include "web/site_file.h"

// Builds the page of one downloaded message and, where the body is offered as a file or picture,
// the copy that the page links to. message_page_write reads the .dl file, has message_page_make
// compose the HTML and then stores the results under the site's folder. message_page_make writes
// nothing itself: it sets `copy_name` when a copy is needed, and an empty name tells
// message_page_write that there is none. Names for copies come from copy_name_for, which makes the
// extension agree with how the body was recognised.
constexpr int compression_pkzip = 2;

// The cast is needed because tolower is undefined for negative values other than EOF, which a
// signed char could hold.
static std::string lower(std::string s) {
  for (char& c : s)
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// Takes the part from the last dot on, dot included: "a.tar.GZ" gives ".gz", and a name without a
// dot gives "".
static std::string extension_of(const std::string& name) {
  const std::size_t dot = name.find_last_of('.');
  return dot == std::string::npos ? "" : lower(name.substr(dot));
}

// Extensions a browser shows as a page, runs, or hands to a viewer that
// may run script: a copy named so would open as part of the site.
static bool active_extension(const std::string& ext) {
  // Compared exactly, so entries must be in lower case and start with a dot, as extension_of
  // returns them.
  static const char* const active[] = {
      ".html", ".htm", ".xhtml", ".xht",  ".shtml", ".mht", ".mhtml", ".svg",
      ".svgz", ".xml", ".xsl",   ".xslt", ".js",    ".mjs", ".pdf",   ".swf"};
  for (const char* a : active)
    if (ext == a) return true;
  return false;
}

// The file number in front keeps messages whose files have the same name apart. An extension is
// added, not replaced: a JPEG named "photo.dat" ends in "photo.dat.jpg", and an unrecognised
// "page.html" in "page.html.bin".
static std::string copy_name_for(std::uint32_t id, const dl_body& d,
                                 image_kind kind) {
  std::string name =
      file_number_text(id) + "-" +
      save_file_name(d.inner_name, d.user_name, d.header_name, id);
  const std::string ext = extension_of(name);
  if (kind != image_kind::none) {
    const std::string want = image_extension(kind);
    // ".jpeg" is as good as ".jpg" and is left alone.
    if (ext != want && !(kind == image_kind::jpeg && ext == ".jpeg"))
      name += want;
  } else if (active_extension(ext)) {
    name += ".bin";
  }
  return name;
}

static std::string header_block(std::uint32_t id, const dl_body& d,
                                const pfh_text& text) {
  std::string t = "<dl class=\"station\">\n";
  // Leaves out a line whose value is empty. Values go in as HTML, so they must be escaped before
  // they get here.
  const auto item = [&t](const char* name, const std::string& html) {
    if (!html.empty())
      t += std::string("<dt>") + name + "</dt><dd>" + html + "</dd>\n";
  };
  item("File", "<span class=\"mono\">" + file_number_text(id) + "</span>");
  item("Name", html_escape(d.header_name));
  item("Uploader's name", html_escape(d.user_name));
  item("From", html_header_field(text.source, sizeof text.source));
  item("To", html_header_field(text.destination, sizeof text.destination));
  item("Title", html_header_field(text.title, sizeof text.title));
  item("Keywords", html_header_field(text.keywords, sizeof text.keywords));
  item("Uploaded", html_utc_time(d.info.upload_time));
  item("Size", std::to_string(d.info.file_size) + " bytes");
  item("Type", std::to_string(d.info.file_type));
  // When unpacked, the byte count here is that of the unpacked body, while the Size line above
  // gives the header's FILE_SIZE.
  if (d.compression == compression_pkzip)
    item("Compression",
         d.unpacked ? "PKZIP, unpacked: " + html_escape(d.inner_name) + ", " +
                          std::to_string(d.body.size()) + " bytes"
                    : std::string("PKZIP"));
  else if (d.compression != 0)
    item("Compression", std::to_string(d.compression));
  return t + "</dl>\n";
}

// Pages stand in msg/, so the way to a copy leads up one folder. The name is percent-encoded for
// the link and HTML-escaped for the text.
static std::string link_to(const std::string& copy, const std::string& shown,
                           std::size_t size) {
  return "<a href=\"../files/" + url_segment(copy) + "\" download>" +
         html_escape(shown) + "</a> (" + std::to_string(size) + " bytes)";
}

message_page message_page_make(std::uint32_t file_id, const dl_body& d,
                               int result, int pfh_code) {
  message_page page;
  const std::string id = file_number_text(file_id);
  // These results end early with a short page, before the header and body in `d` are used;
  // `pfh_code` is shown only for a header that does not parse.
  if (result == dl_body_bad_header || result == dl_body_unreadable) {
    page.html = html_page_start("Message " + id, 0, "../");
    page.html += "<h1>Message " + id + "</h1>\n<p>";
    page.html += result == dl_body_unreadable
                     ? "Its file " + id + ".dl cannot be read."
                     : "Its header does not parse (error " +
                           std::to_string(pfh_code) + ").";
    page.html += "</p>\n" + html_page_end();
    return page;
  }
  pfh_text text{};
  pfh_get_text(&text, d.header.data(), d.header_length);
  std::string title = html_header_field(text.title, sizeof text.title);
  // Falls back from the title to the file name and then to the number, so the heading is never
  // blank.
  if (title.empty()) title = html_escape(d.header_name);
  if (title.empty()) title = "Message " + id;
  // A second, unescaped copy of the title, because html_page_start escapes what it is given: with
  // `title`, an & would come out as &amp;amp;.
  std::string raw_title(text.title, strnlen(text.title, sizeof text.title));
  (void)text_to_console_set(&raw_title, 0, "UTF-8");
  page.html = html_page_start(
      raw_title.empty() ? "Message " + id : "Message " + id + ": " + raw_title,
      0, "../");
  page.html += "<h1>" + title + "</h1>\n" + header_block(file_id, d, text);

  const auto* body = reinterpret_cast<const std::uint8_t*>(d.body.data());
  // Neither this case nor the next sets `copy_name`, so no copy is written for such a body.
  if (result == dl_body_zip_damaged) {
    page.html += "<p>The compressed body is damaged (" +
                 html_escape(d.zip_error) + ").</p>\n";
  } else if (result == dl_body_zip_not_one) {
    page.html += "<p>The compressed body holds " + std::to_string(d.zip_count) +
                 " files.</p>\n";
  } else if (d.compression != 0 && d.compression != compression_pkzip) {
    // Tested before the picture and text checks, since the body is still compressed and its bytes
    // do not show what is inside.
    page.copy_name = copy_name_for(file_id, d, image_kind::none);
    page.html +=
        "<p>Compressed file (compression " + std::to_string(d.compression) +
        "): " + link_to(page.copy_name, page.copy_name, d.body.size()) +
        "</p>\n";
  } else if (page.image = image_recognise(body, d.body.size());
             page.image.kind != image_kind::none) {
    // The condition has stored the recognised facts in `page.image`; they stay there for the
    // caller, also when the kind is none and a later branch is taken.
    page.copy_name = copy_name_for(file_id, d, page.image.kind);
    const std::string src = "../files/" + url_segment(page.copy_name);
    page.html += "<p><img src=\"" + src + "\"";
    if (page.image.width > 0)
      page.html += " width=\"" + std::to_string(page.image.width) +
                   "\" height=\"" + std::to_string(page.image.height) + "\"";
    // `title` is already escaped, quotes included, so it can stand in the attribute.
    page.html += " alt=\"" + title + "\"></p>\n<p>Picture";
    if (page.image.width > 0)
      page.html += ", " + std::to_string(page.image.width) + " x " +
                   std::to_string(page.image.height) + " pixels";
    page.html += ": " + link_to(page.copy_name, page.copy_name, d.body.size()) +
                 "</p>\n";
  } else if (dl_view_is_text(body, d.body.size())) {
    std::string shown = d.body;
    // 0x1A is the DOS end-of-text mark; it and everything after it are dropped, so "AB", 0x1A,
    // "CD" shows as "AB".
    const std::size_t end = shown.find('\x1A');
    if (end != std::string::npos) shown.resize(end);
    (void)text_to_console_set(&shown, 0, "UTF-8");
    page.html += "<pre>" + html_escape(shown, true) + "</pre>\n";
  } else {
    page.copy_name = copy_name_for(file_id, d, image_kind::none);
    page.html += "<p>Binary file, type " + std::to_string(d.info.file_type) +
                 ": " + link_to(page.copy_name, page.copy_name, d.body.size()) +
                 "</p>\n";
  }
  page.html += html_page_end();
  return page;
}

// Returns false at the first step that fails, leaving in place whatever was written before it.
bool message_page_write(const std::string& root, std::uint32_t file_id) {
  const std::string id = file_number_text(file_id);
  dl_body d;
  int code = 0;
  const int result = dl_body_read((id + ".dl").c_str(), &d, &code);
  // Nothing is written then, so a page made earlier stays as it is. A header that does not parse
  // still gets its page.
  if (result == dl_body_unreadable) return false;
  const message_page page = message_page_make(file_id, d, result, code);
  // The root comes first because msg is made inside it.
  if (!site_folder_make(root) || !site_folder_make(root + "/msg")) return false;
  if (!page.copy_name.empty()) {
    if (!site_folder_make(root + "/files")) return false;
    // The copy is written before the page, so a page is not put in place with a link to a copy
    // that failed to be written.
    if (!site_file_write(root + "/files/" + page.copy_name, d.body))
      return false;
  }
  return site_file_write(root + "/msg/" + id + ".html", page.html);
}

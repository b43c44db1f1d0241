// tests/web/site_fixture.h: a station folder with downloaded files of
// every kind the station page shows, made in the current directory.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "broadcast/plrdirf.h"
#include "broadcast/rcvd.h"
#include "broadcast/slist.h"
#include "broadcast/write_report.h"
#include "settings/settings.h"
#include "sim/pfh_build.h"
#include "testkit/pacsat_files.h"
#include "testkit/temp_dir.h"
#include "tests/support/test_util.h"
#include "web/station_page.h"
#include "wire/out_file.h"

// Everything a site is made from, emptied: the directory, the marks, the
// shares, the settings, the page's own state, the write reports.
inline void reset_station() {
  plrdirf_test_reset();
  slist_test_reset();
  rcvd_test_reset();
  settings_test_reset();
  station_page_test_reset();
  write_report_test_reset();
}

// A title no page may obey.
inline const char* const hostile_title =
    "<script>alert('x')</script> & \"quoted\" \x1b[2J";

inline byte_vector bytes_of(const std::string& s) {
  return byte_vector(s.begin(), s.end());
}

// Puts file `id` in the directory with `f`'s header; when `downloaded`
// also writes "%lx.dl" (header and body) and marks it downloaded.
inline void add_file(pfh_fields f, const byte_vector& body, bool downloaded) {
  const byte_vector file = pfh_build(f, body);
  const byte_vector h = header_of(file);
  (void)printed([&] { dir_add_pfh(h.data(), static_cast<int>(h.size())); });
  if (!downloaded) return;
  char name[32];
  std::snprintf(name, sizeof name, "%lx.dl",
                static_cast<unsigned long>(f.file_number));
  write_file(name, bytes_text(file));
  slist_set_mark(f.file_number, mark_downloaded);
}

inline pfh_fields message_fields(std::uint32_t id, const std::string& title,
                                 std::uint32_t upload_time,
                                 const std::string& to = "ALL") {
  pfh_fields f;
  f.file_number = id;
  f.file_name = "M" + std::to_string(id);
  f.file_ext = "TXT";
  f.source = "G0KLA";
  f.destination = to;
  f.upload_time = upload_time;
  f.title = title;
  return f;
}

inline pfh_fields with_user_name(pfh_fields f, const std::string& name) {
  f.extra.push_back({0x26, byte_vector(name.begin(), name.end())});
  return f;
}

inline pfh_fields zipped(pfh_fields f) {
  f.extra.push_back({0x19, byte_vector{2}});
  return f;
}

inline byte_vector zip_of(const std::string& text, const std::string& name) {
  std::vector<std::uint8_t> z;
  if (!out_file_zip(std::vector<std::uint8_t>(text.begin(), text.end()), name,
                    &z))
    return {};
  return byte_vector(z.begin(), z.end());
}

// A file of the real recordings ("uploads/NAME"), "" when they are absent.
inline std::string recording(const std::string& name) {
  return read_file(std::string(PELORIN_DATA_DIR) + "/" + name);
}

// "こんにちは" in Shift-JIS, and as UTF-8.
inline const char* const hello_sjis =
    "\x82\xb1\x82\xf1\x82\xc9\x82\xbf\x82\xcd";
inline const char* const hello_utf8 =
    "\xe3\x81\x93\xe3\x82\x93\xe3\x81\xab\xe3\x81\xa1\xe3\x81\xaf";

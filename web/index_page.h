// web/index_page.h: index.html, the station and its directory.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

// The station as the page shows it, gathered from the running program.
struct station_facts {
  std::string mycall;     // "" when none is set
  std::string bdcstcall;  // the satellite's broadcast callsign
  std::string bbscall;    // its BBS callsign
  std::string device;     // where the TNC is ("" for none or a replay)
  bool tnc_up = false;
  int link_state = 0;  // ax25_s1 ...
  bool heard = false;  // a frame was heard since the start
  long long heard_time = 0;
  std::string heard_from;
  bool pass_open = false;
  std::string pass_summary;  // the pass in progress, or the last one
};

[[nodiscard]] station_facts station_facts_now();

// The whole page: the station block, then every directory entry newest
// first by upload time, one row each: file number, status letter (as the
// listing shows it), to, from, upload time (UTC), title (the file name when
// it has none), FILE_SIZE and a bar of the share received (100 % when
// downloaded, else the percentage the hole lists give). A row addressed to
// MYCALL has the class "mine". The title links to msg/NUM.html when
// `has_page(file number)` says that page is written. A meta refresh every
// 30 s. Rows are kept from one call to the next and made again only for
// entries whose header, mark, share or page changed.
[[nodiscard]] std::string index_page_text(
    const station_facts& station,
    const std::function<bool(std::uint32_t)>& has_page);

void index_page_test_reset();

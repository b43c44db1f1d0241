// broadcast/dl_files.cpp: see dl_files.h.
#include "broadcast/dl_files.h"

#include <cstdio>
#include <string>
#include <vector>

#include "broadcast/mail_for_me.h"
#include "broadcast/pass_log.h"
#include "broadcast/pfh.h"
#include "broadcast/plrdirf.h"
#include "broadcast/rcvd.h"
#include "broadcast/slist.h"
#include "log/plr_log.h"
#include "platform/files.h"
#include "settings/flags.h"
#include "settings/settings.h"

static constexpr int name_bytes = 32;
// More .dl files than any folder holds.
static constexpr int dl_search_limit = 1 << 30;

static void dl_name(char* out, std::uint32_t file_id) {
  std::snprintf(out, name_bytes, "%lx.dl", static_cast<unsigned long>(file_id));
}

// The file id of "%lx.dl" exactly as the program names a finished file;
// false for any other name (a version set aside, "%lx-1.dl").
static bool dl_file_id(const std::string& name, std::uint32_t* id) {
  unsigned long v = 0;
  if (std::sscanf(name.c_str(), "%lx", &v) != 1 || v == 0 || v > 0xFFFFFFFFul)
    return false;
  char expected[name_bytes];
  dl_name(expected, static_cast<std::uint32_t>(v));
  if (name != expected) return false;
  *id = static_cast<std::uint32_t>(v);
  return true;
}

// "YYYYMMDD-hhmmss" of `t` seconds since 1970 in UTC (the satellite's
// clock), by the civil-from-days rule; `out` holds 24 bytes.
static void utc_stamp(std::uint32_t t, char* out) {
  const std::int64_t days = t / 86400;
  const int secs = static_cast<int>(t % 86400);
  const std::int64_t z = days + 719468;
  const std::int64_t era = z / 146097;
  const std::int64_t doe = z - era * 146097;
  const std::int64_t yoe =
      (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const std::int64_t mp = (5 * doy + 2) / 153;
  const int day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  const int month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  const int year = static_cast<int>(yoe + era * 400 + (month <= 2 ? 1 : 0));
  std::snprintf(out, 24, "%04d%02d%02d-%02d%02d%02d", year % 10000, month, day,
                secs / 3600, secs / 60 % 60, secs % 60);
}

dl_make_result dl_files_make(std::uint32_t file_id, char* dl) {
  char act[name_bytes];
  std::snprintf(act, name_bytes, "%lx.act",
                static_cast<unsigned long>(file_id));
  char plain[name_bytes];
  dl_name(plain, file_id);
  std::snprintf(dl, name_bytes, "%s", plain);
  // The plain name is tried first: the rename refuses an existing name, so
  // what is there is looked at only when it did.
  if (file_rename_new(act, dl)) return dl_make_result::made;
  if (file_same_content(act, plain)) {
    // The same file finished before (the run that finished it ended before
    // it could save the selection list): keep the one copy.
    file_remove(act);
    return dl_make_result::same_as_before;
  }
  // "%lx-1.dl", "%lx-2.dl" ... when an older file of that name is there.
  for (int n = 1; file_exists(dl); ++n) {
    if (n > 999) return dl_make_result::rename_failed;
    std::snprintf(dl, name_bytes, "%lx-%d.dl",
                  static_cast<unsigned long>(file_id), n);
  }
  return file_rename_new(act, dl) ? dl_make_result::made
                                  : dl_make_result::rename_failed;
}

// The texts of the header at the start of "%lx.dl" (none when unreadable).
static void dl_header_text(std::uint32_t file_id, pfh_text* text) {
  char dl[name_bytes];
  dl_name(dl, file_id);
  std::FILE* f = file_open(dl, "rb");
  if (f == nullptr) return;
  std::vector<std::uint8_t> head(0x10000);
  const std::size_t got = std::fread(head.data(), 1, head.size(), f);
  file_close(f);
  const int length = pfh_scan_length(head.data(), static_cast<int>(got));
  if (length > 0) pfh_get_text(text, head.data(), length);
}

void dl_files_downloaded(std::uint32_t file_id, std::uint32_t upload_time) {
  // The upload time of the version held is kept with the mark, so that a
  // newer version heard later is recognised.
  const int i = slist_find(file_id);
  if (i >= 0) {
    slist_rec rec;
    slist_get(i, &rec);
    rec.mark = mark_downloaded;
    if (upload_time != 0) rec.upload_time = upload_time;
    slist_put(i, &rec);
  } else {
    const slist_rec rec{file_id, mark_downloaded, upload_time};
    slist_add(&rec);
  }
  // The title is the satellite's text: control bytes would cut or forge log
  // records, so they are written as '.'.
  const auto id = static_cast<unsigned long>(file_id);
  char record[300];
  const int d = dir_find(file_id);
  pfh_text text{};
  if (d >= 0) {
    dir_entry e;
    dir_get(d, &e);
    pfh_get_text(&text, e.pfh, e.pfh_length);
  } else {
    dl_header_text(file_id, &text);
  }
  mail_announce(file_id, text);
  pass_log_file_done(file_id);
  for (char* c = text.title; *c != '\0'; ++c)
    if (static_cast<unsigned char>(*c) < 0x20 || *c == 0x7F) *c = '.';
  if (text.title[0] != '\0')
    std::snprintf(record, sizeof record, "Message %lx downloaded. Title: %s",
                  id, text.title);
  else
    std::snprintf(record, sizeof record, "Message %lx downloaded.", id);
  log_write(record);
}

bool dl_files_set_aside(std::uint32_t file_id, char* kept) {
  char dl[name_bytes];
  dl_name(dl, file_id);
  if (!file_exists(dl)) return false;
  pfh_info pfh;
  char stamp[24] = "old";
  if (pfh_parse_file(dl, &pfh) == 0 && pfh.upload_time != 0)
    utc_stamp(pfh.upload_time, stamp);
  const auto id = static_cast<unsigned long>(file_id);
  std::snprintf(kept, name_bytes, "%lx-%s.dl", id, stamp);
  for (int n = 2; file_exists(kept); ++n) {
    if (file_same_content(dl, kept)) return file_remove(dl);
    if (n > 999) return false;
    std::snprintf(kept, name_bytes, "%lx-%s-%d.dl", id, stamp, n);
  }
  return file_rename_new(dl, kept);
}

void dl_files_header_taken(std::uint32_t file_id) {
  const int s = slist_find(file_id);
  const int d = dir_find(file_id);
  if (s < 0 || d < 0) return;
  slist_rec rec;
  slist_get(s, &rec);
  if (rec.mark != mark_downloaded) return;
  dir_entry e;
  dir_get(d, &e);
  if (rec.upload_time != 0 && rec.upload_time >= e.upload_time) return;
  char dl[name_bytes];
  dl_name(dl, file_id);
  pfh_info pfh;
  const bool on_disk = pfh_parse_file(dl, &pfh) == 0 &&
                       pfh.file_number == file_id && pfh.upload_time != 0;
  const std::uint32_t held = on_disk ? pfh.upload_time : rec.upload_time;
  if (held == 0) return;  // which version is held cannot be told
  if (held >= e.upload_time) {
    rec.upload_time = held;
    slist_put(s, &rec);
    return;
  }
  const auto id = static_cast<unsigned long>(file_id);
  if (file_exists(dl)) {
    char kept[name_bytes];
    if (!dl_files_set_aside(file_id, kept)) {
      std::printf("Error: %s rename error\n", dl);
      return;
    }
    if (monitor)
      std::printf("Message %lx has a newer version: %s kept as %s.\n", id, dl,
                  kept);
  }
  rec.mark = mark_grab_all;
  slist_put(s, &rec);
  rcvd_table_set(file_id, 0);
}

void dl_files_reconcile() {
  for (const std::string& name : file_search("*.dl", dl_search_limit)) {
    std::uint32_t id = 0;
    if (!dl_file_id(name, &id)) continue;
    const int s = slist_find(id);
    slist_rec rec{id, mark_grab_all, 0};
    if (s >= 0) slist_get(s, &rec);
    if (rec.mark == mark_downloaded || rec.mark == mark_never) continue;
    pfh_info pfh;
    if (pfh_parse_file(name.c_str(), &pfh) != 0 || pfh.file_number != id)
      continue;
    rec.mark = mark_downloaded;
    rec.upload_time = pfh.upload_time;
    if (s >= 0) {
      slist_put(s, &rec);
    } else {
      slist_add(&rec);
    }
    std::printf("Message %lx on disk: marked downloaded.\n",
                static_cast<unsigned long>(id));
  }
  std::vector<std::uint32_t> downloaded;
  for (int i = 0; i < slist_count(); ++i) {
    slist_rec rec;
    slist_get(i, &rec);
    if (rec.mark == mark_downloaded) downloaded.push_back(rec.file_id);
  }
  for (const std::uint32_t id : downloaded) dl_files_header_taken(id);
}

// web/station_page.cpp: see station_page.h.
#include "web/station_page.h"

#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "ax25/ax25lnk.h"
#include "broadcast/plrdirf.h"
#include "broadcast/slist.h"
#include "browser/file_number.h"
#include "browser/outbox.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "settings/settings.h"
#include "web/index_page.h"
#include "web/message_page.h"
#include "web/outbox_page.h"
#include "web/passes_page.h"
#include "web/site_file.h"

namespace {
struct station_page_state {
  bool started = false;
  bool stale = true;                      // work since the last regeneration
  std::int64_t last_write_ms = -1000000;  // clock_measure_ms
  // Pages written (or found current): file number to the upload time of
  // the version the page shows.
  std::unordered_map<std::uint32_t, std::uint32_t> pages;
  // Downloaded files without a .dl to make a page of, by the same key.
  std::unordered_map<std::uint32_t, std::uint32_t> gone;
  std::deque<std::uint32_t> owed;            // pages still to write
  std::unordered_set<std::uint32_t> queued;  // what `owed` holds
  std::size_t index_hash = 0;
  std::int64_t passes_size = -2;
  std::string outbox_key;
  bool outbox_written = false;
};
}  // namespace

// Not constinit: it holds tables and texts.
static station_page_state local{};

static constexpr std::int64_t regenerate_interval_ms = 10000;
// A slice of owed pages: at most this long, so a pass stays short.
static constexpr std::int64_t page_slice_ms = 20;
static constexpr int page_slice_most = 16;
static constexpr std::int64_t exit_pages_ms = 2000;

bool station_page_on() { return settings.webdir[0] != '\0'; }

static std::string root() { return settings.webdir; }

static std::string page_path(std::uint32_t id) {
  return root() + "/msg/" + file_number_text(id) + ".html";
}

// Each downloaded entry whose page does not show its version is owed one;
// `at_start`: a page already on disk and newer than the .dl counts.
static void find_owed(bool at_start) {
  const int n = dir_count();
  for (int i = 0; i < n; ++i) {
    dir_entry e{};
    dir_get(i, &e);
    if ((slist_mark_of(e.file_id) & mark_downloaded) == 0) continue;
    const auto it = local.pages.find(e.file_id);
    if (it != local.pages.end() && it->second == e.upload_time) continue;
    const auto g = local.gone.find(e.file_id);
    if (g != local.gone.end() && g->second == e.upload_time) continue;
    if (local.queued.count(e.file_id) != 0) continue;
    if (at_start) {
      const std::string dl = file_number_text(e.file_id) + ".dl";
      const std::int64_t page = file_modified_ns(page_path(e.file_id).c_str());
      if (page >= 0 && page >= file_modified_ns(dl.c_str())) {
        local.pages[e.file_id] = e.upload_time;
        continue;
      }
      local.owed.push_back(e.file_id);
    } else {
      // Downloaded during this run: ahead of what was owed from before.
      local.owed.push_front(e.file_id);
    }
    local.queued.insert(e.file_id);
  }
}

static void write_page(std::uint32_t id) {
  local.queued.erase(id);
  const int i = dir_find(id);
  if (i < 0) return;
  dir_entry e{};
  dir_get(i, &e);
  if (message_page_write(root(), id)) {
    local.pages[id] = e.upload_time;
    local.gone.erase(id);
  } else {
    // Not linked. A write that failed is tried again at the next
    // regeneration; a .dl that is not there (removed by hand) is not
    // looked for again until a newer version of the file comes.
    local.pages.erase(id);
    if (!file_exists((file_number_text(id) + ".dl").c_str()))
      local.gone[id] = e.upload_time;
  }
}

// Writes owed pages for at most `budget_ms` and `most` pages.
static void write_owed(std::int64_t budget_ms, int most) {
  const std::int64_t start = clock_monotonic_ms();
  for (int done = 0; !local.owed.empty() && done < most; ++done) {
    const std::uint32_t id = local.owed.front();
    local.owed.pop_front();
    write_page(id);
    if (clock_monotonic_ms() - start >= budget_ms) break;
  }
}

static void write_if_changed(const std::string& path, const std::string& text,
                             std::size_t* hash) {
  const std::size_t h = std::hash<std::string>{}(text);
  if (h == *hash && file_exists(path.c_str())) return;
  if (site_file_write(path, text)) *hash = h;
}

static void write_index() {
  const std::function<bool(std::uint32_t)> has_page = [](std::uint32_t id) {
    return local.pages.count(id) != 0;
  };
  write_if_changed(root() + "/index.html",
                   index_page_text(station_facts_now(), has_page),
                   &local.index_hash);
}

static void write_passes() {
  const std::int64_t size = file_size("passes.csv");
  const std::string path = root() + "/passes.html";
  if (size == local.passes_size && file_exists(path.c_str())) return;
  std::string csv;
  if (size > 0) {
    if (std::FILE* f = file_open("passes.csv", "rb"); f != nullptr) {
      csv.resize(static_cast<std::size_t>(size));
      csv.resize(std::fread(csv.data(), 1, csv.size(), f));
      file_close(f);
    }
  }
  if (site_file_write(path, passes_page_text(passes_read_csv(csv), size >= 0)))
    local.passes_size = size;
}

// The outbox changes with the files' names, and with an upload's end (the
// link going down): only then is the log read again for their states.
static void write_outbox() {
  std::string key = std::to_string(ax25_link.state);
  for (const outbox_file& f : outbox_files()) key += "|" + f.name;
  const std::string path = root() + "/outbox.html";
  if (local.outbox_written && key == local.outbox_key &&
      file_exists(path.c_str()))
    return;
  if (site_file_write(path, outbox_page_text(outbox_rows()))) {
    local.outbox_key = key;
    local.outbox_written = true;
  }
}

static void regenerate(bool whole) {
  local.last_write_ms = clock_measure_ms();
  local.stale = false;
  if (!site_folder_make(root())) return;
  find_owed(false);
  // This run's downloads stand first in `owed`. At the end they and those
  // owed from before are written for at most exit_pages_ms in all (what is
  // left is found owed at the next start).
  if (whole)
    write_owed(exit_pages_ms, static_cast<int>(local.owed.size()));
  else
    write_owed(page_slice_ms, page_slice_most);
  write_index();
  write_passes();
  write_outbox();
}

void station_page_start() {
  if (!station_page_on()) return;
  local.started = true;
  if (!site_folder_make(root())) return;
  find_owed(true);
}

void station_page_poll(bool worked) {
  if (!station_page_on() || !local.started) return;
  if (worked) local.stale = true;
  const std::int64_t now = clock_measure_ms();
  if (local.stale && now - local.last_write_ms >= regenerate_interval_ms) {
    regenerate(false);
    return;
  }
  // A pass with nothing else to do writes a slice of the pages owed.
  if (!worked && !local.owed.empty()) {
    write_owed(page_slice_ms, page_slice_most);
    if (local.owed.empty()) local.stale = true;  // the index links them
  }
}

long station_page_wait_hint_ms() {
  if (!station_page_on() || !local.started) return -1;
  if (!local.owed.empty()) return 0;
  if (!local.stale) return -1;
  const std::int64_t left =
      local.last_write_ms + regenerate_interval_ms - clock_measure_ms();
  return left <= 0 ? 0 : static_cast<long>(left);
}

void station_page_write_now() {
  if (!station_page_on() || !local.started) return;
  regenerate(true);
}

void station_page_test_reset() {
  local = station_page_state{};
  index_page_test_reset();
  site_file_test_reset();
}

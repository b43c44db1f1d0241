// broadcast/pass_log.cpp: see pass_log.h.
#include "broadcast/pass_log.h"

#include <cstdio>

#include "log/plr_log.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "settings/settings.h"
#include "wire/ax25_frame.h"

namespace {
struct pass_counts {
  std::int64_t start = 0;
  std::int64_t last = 0;  // the last frame heard from the satellite
  long frames = 0;
  std::uint64_t bytes = 0;
  std::string files;  // completed file numbers, hex, blank-separated
  int files_done = 0;
  int dir_new = 0;
  int requests = 0;
  int ok = 0;
  int no = 0;
  int uploads = 0;
};

// The open flag is kept apart from the counts, so a finished pass can still be summed up until the
// next one starts and clears them.
struct pass_state {
  bool open = false;
  pass_counts pass;
};
}  // namespace

// Not constinit: the file-number text is a std::string.
static pass_state local{};

static const char csv_name[] = "passes.csv";
static const char csv_header[] =
    "start_utc,end_utc,frames,bytes,files_completed,file_numbers,"
    "directory_new,requests,answered_ok,answered_no,uploads\n";

// "YYYY-MM-DD HH:MM:SSZ" for calendar seconds `t` (civil date from days).
static void utc_text(std::int64_t t, char* out, std::size_t size) {
  // Division truncates toward zero, so a time before 1970 leaves a negative remainder. For t = -1,
  // days 0 and secs -1 are corrected to day -1 and 86399, which is 23:59:59.
  std::int64_t days = t / 86400;
  std::int64_t secs = t % 86400;
  if (secs < 0) {
    secs += 86400;
    --days;
  }
  // Counts days from 1 March of year 0, which puts the leap day at the end of each counted year.
  // An era is 400 years, or 146097 days; the adjustment for negative z makes the division round
  // down.
  const std::int64_t z = days + 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const std::int64_t doe = z - era * 146097;
  const std::int64_t yoe =
      (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  // Day of the year counted from 1 March. For t = 0: z is 719468, era 4, doe 135080, yoe 369 and
  // doy 306.
  const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const std::int64_t mp = (5 * doy + 2) / 153;
  const std::int64_t d = doy - (153 * mp + 2) / 5 + 1;
  // Month 0 is March, so 10 and 11 are January and February of the next calendar year. With doy
  // 306, mp is 10, giving d = 1, m = 1 and y = 369 + 1600 + 1 = 1970.
  const std::int64_t m = mp < 10 ? mp + 3 : mp - 9;
  const std::int64_t y = yoe + era * 400 + (m <= 2 ? 1 : 0);
  std::snprintf(out, size, "%04d-%02d-%02d %02d:%02d:%02dZ",
                static_cast<int>(y % 10000), static_cast<int>(m),
                static_cast<int>(d), static_cast<int>(secs / 3600),
                static_cast<int>(secs / 60 % 60), static_cast<int>(secs % 60));
}

std::string pass_log_summary() {
  const pass_counts& p = local.pass;
  char start[48];
  char end[48];
  utc_text(p.start, start, sizeof start);
  utc_text(p.last, end, sizeof end);
  char text[256];
  std::snprintf(text, sizeof text,
                "Pass %s - %s: frames %ld, bytes %llu, files %d (%s), "
                "directory new %d, requests %d (OK %d, NO %d), uploads %d",
                start, end, p.frames, static_cast<unsigned long long>(p.bytes),
                p.files_done, p.files.c_str(), p.dir_new, p.requests, p.ok,
                p.no, p.uploads);
  return text;
}

static void write_csv_row() {
  const pass_counts& p = local.pass;
  // Must be asked before the open, because append mode creates the file and the header row would
  // then never be written.
  const bool fresh = !file_exists(csv_name);
  std::FILE* f = file_open(csv_name, "a");
  if (f == nullptr) {
    std::printf("Error: %s write error\n", csv_name);
    log_write("ERROR: passes.csv write error");
    return;
  }
  char start[48];
  char end[48];
  utc_text(p.start, start, sizeof start);
  utc_text(p.last, end, sizeof end);
  if (fresh) std::fputs(csv_header, f);
  std::fprintf(f, "%s,%s,%ld,%llu,%d,%s,%d,%d,%d,%d,%d\n", start, end, p.frames,
               static_cast<unsigned long long>(p.bytes), p.files_done,
               p.files.c_str(), p.dir_new, p.requests, p.ok, p.no, p.uploads);
  // Buffered output may fail only when it is flushed at the close, so the result is tested here
  // and not after each print.
  if (!file_close(f)) {
    std::printf("Error: %s write error\n", csv_name);
    log_write("ERROR: passes.csv write error");
  }
}

static void end_pass() {
  // Makes a second call harmless, so a pass gives one summary and one row whether a frame, the
  // poll or the finish ends it.
  if (!local.open) return;
  local.open = false;
  const std::string text = pass_log_summary();
  std::printf("%s\n", text.c_str());
  log_write(text.c_str());
  write_csv_row();
}

static bool from_satellite(const frame_buf* f) {
  // The whole 7-byte source address must lie within the frame before it is read.
  if (f->length < ax25_frame::source_at + 7) return false;
  const auto* source =
      reinterpret_cast<const ax25_addr*>(f->bytes() + ax25_frame::source_at);
  // The text is tested first so that an unset callsign's address is never compared. The BBS
  // callsign has no stored address here and is encoded for each frame that gets that far.
  if (settings.bdcstcall[0] != '\0' &&
      addr_compare(source, &settings.bdcstcall_addr) == 0)
    return true;
  if (settings.bbscall[0] == '\0') return false;
  ax25_addr bbs{};
  callsign_to_addr(settings.bbscall, &bbs);
  return addr_compare(source, &bbs) == 0;
}

void pass_log_heard(const frame_buf* f) {
  if (f == nullptr || !from_satellite(f)) return;
  const std::int64_t now = clock_now();
  // Runs before the last time is updated, so a late frame closes the old pass even if no poll came
  // in between. With the last frame at 1000, one at 1299 continues the pass and one at 1300 starts
  // another.
  if (local.open && now - local.pass.last >= pass_silence_seconds) end_pass();
  if (!local.open) {
    local.open = true;
    local.pass = pass_counts{};
    local.pass.start = now;
  }
  local.pass.last = now;
  ++local.pass.frames;
}

void pass_log_bytes(std::uint32_t n) {
  if (local.open) local.pass.bytes += n;
}

void pass_log_file_done(std::uint32_t file_id) {
  if (!local.open) return;
  ++local.pass.files_done;
  char id[16];
  std::snprintf(id, sizeof id, "%lx", static_cast<unsigned long>(file_id));
  // Blanks rather than commas keep the list in a single CSV column, as in "1a 2b".
  if (!local.pass.files.empty()) local.pass.files += ' ';
  local.pass.files += id;
}

void pass_log_dir_new() {
  if (local.open) ++local.pass.dir_new;
}
void pass_log_request_sent() {
  if (local.open) ++local.pass.requests;
}
void pass_log_answer(bool ok) {
  if (!local.open) return;
  if (ok)
    ++local.pass.ok;
  else
    ++local.pass.no;
}
void pass_log_upload_done() {
  if (local.open) ++local.pass.uploads;
}

void pass_log_poll() {
  // The same limit as in pass_log_heard, so both agree on when a pass is over.
  if (local.open && clock_now() - local.pass.last >= pass_silence_seconds)
    end_pass();
}

long pass_log_wait_hint_ms() {
  if (!local.open) return -1;
  const std::int64_t left =
      local.pass.last + pass_silence_seconds - clock_now();
  // An overdue pass gives 0, not a negative number, because -1 means no pass is open. With the
  // last frame at 1000 and the clock at 1290, the result is 10000.
  return left <= 0 ? 0 : static_cast<long>(left * 1000);
}

void pass_log_finish() { end_pass(); }

bool pass_log_in_progress() { return local.open; }

void pass_log_test_reset() { local = pass_state{}; }

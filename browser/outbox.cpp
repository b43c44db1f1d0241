// browser/outbox.cpp: see outbox.h.
#include "browser/outbox.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <vector>

#include "broadcast/pfh.h"
#include "browser/file_number.h"
#include "console/render.h"
#include "platform/console.h"
#include "platform/files.h"
#include "upload/ul_header.h"

namespace {
// Lists the upload files of the working directory and readies refused ones to be sent again. A
// file's extension decides its state. For partly sent and refused files a scan of plr.log adds
// what the server reported, and the texts come from the header at the front of each file. The
// listing is gathered as rows first and printed from them. Resending spans several calls: the
// first asks and keeps the file name in a static record, and a later one takes the key, clears the
// record and acts.
struct outbox_locals {
  std::string asked;  // the .XUL file a UR question is about
  std::uint32_t file_no = 0;
};
}  // namespace
// Holds the pending question between calls of resend_upload. It is cleared when a new command
// starts and as soon as a key is taken.
static outbox_locals local{};

// Most bytes read from the front of an upload file when looking for its header, so a long body is
// not loaded just to list the file.
constexpr int longest_header = 0xFFFF;

// True when the first `n` characters of a and b match, case ignored (both
// at least `n` long, or ending together).
static bool same_ignoring_case(const char* a, const char* b, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) {
    // The casts matter because tolower is undefined for negative char values.
    if (std::tolower(static_cast<unsigned char>(a[i])) !=
        std::tolower(static_cast<unsigned char>(b[i])))
      return false;
    // Both strings end here, so n may exceed their lengths; strings of different length already
    // differed at the shorter one's terminator.
    if (a[i] == '\0') return true;
  }
  return true;
}

// The hexadecimal number that a name begins with ("1a2.PUL").
static std::uint32_t number_of(const std::string& name) {
  return read_file_number(name.c_str());
}

// The text of a log record: what follows "<time> - ".
static const char* record_text(const char* line) {
  const char* p = std::strstr(line, " - ");
  return p != nullptr ? p + 3 : line;
}

// Reads the whole log in one pass, so a later record overrides an earlier one. Refusal records
// carry no number and are tied to a file through `current`; stop records name the file themselves.
// Without a log every fact stays -1.
outbox_log_facts outbox_log_lookup(std::uint32_t file_no) {
  outbox_log_facts facts;
  std::FILE* f = file_open("plr.log", "rb");
  if (f == nullptr) return facts;
  char pul[32];  // a whole name: " 1a2.PUL", never "11a2.PUL"
  std::snprintf(pul, sizeof pul, " %lx.PUL",
                static_cast<unsigned long>(file_no));
  std::uint32_t current = 0;  // the file the records now speak of
  char line[1200];
  while (text_read_line(f, line, sizeof line)) {
    // The line feed must go, since the offer test below looks at the very end of the line.
    line[std::strcspn(line, "\n")] = '\0';
    const char* t = record_text(line);
    unsigned long v = 0;
    int code = 0;
    if (std::strncmp(t, "Uploading file : ", 17) == 0) {
      // A continued file is offered by its number; a new one has none yet.
      const char* name = t + 17;
      const std::size_t n = std::strlen(name);
      // For "1a2.PUL." n is 8 and the last five characters are ".PUL.", so current becomes 0x1a2.
      // Any other name gives 0 until a "File number" record supplies the number.
      current = n > 5 && same_ignoring_case(name + n - 5, ".PUL.", 5)
                    ? read_file_number(name)
                    : 0;
    } else if (std::sscanf(t, "File number : 0x%lx.", &v) == 1) {
      current = static_cast<std::uint32_t>(v);
    } else if (std::sscanf(t, "ERROR: UL_ERROR_RESP err_code:%d", &code) == 1 ||
               std::sscanf(t, "ERROR: UL_NAK_RESP err_code: %d", &code) == 1) {
      // Zero means the number is not known yet, so a refusal seen then is credited to no file,
      // even when file_no is 0.
      if (current == file_no && current != 0) facts.refusal_code = code;
    } else if (std::strncmp(t, "Upload stopped: ", 16) == 0) {
      // "... NAME kept[ as NEW], N of L bytes acknowledged; ..."
      const char* held = std::strstr(t, " bytes acknowledged");
      const char* kept = std::strstr(t, pul);
      // The name has to stand before the byte counts. With file 1a2, "Upload stopped: 1a2.PUL
      // kept, 4096 of 10000 bytes acknowledged" gives held 4096 and length 10000.
      if (held != nullptr && kept != nullptr && kept < held) {
        const char* comma = std::strstr(kept, ", ");
        long a = 0;
        long b = 0;
        if (comma != nullptr &&
            std::sscanf(comma, ", %ld of %ld", &a, &b) == 2) {
          facts.held = a;
          facts.length = b;
        }
      }
    }
  }
  file_close(f);
  return facts;
}

// The header texts of the upload file `name` into `row`.
static void read_header_texts(const std::string& name, outbox_row* row) {
  std::vector<std::uint8_t> head(longest_header);
  std::FILE* f = file_open(name.c_str(), "rb");
  std::size_t got = 0;
  if (f != nullptr) {
    got = std::fread(head.data(), 1, head.size(), f);
    file_close(f);
  }
  // A file that could not be opened arrives here with got 0. Only a positive length goes on to
  // pfh_parse, and the row's texts stay empty unless both succeed.
  const int length = pfh_scan_length(head.data(), static_cast<int>(got));
  pfh_info info{};
  row->header_valid = length > 0 && pfh_parse(&info, head.data(), length) == 0;
  if (!row->header_valid) return;
  pfh_text text{};
  pfh_get_text(&text, head.data(), length);
  // strnlen bounds the copy by the array, so a text that fills its field without a terminator is
  // not read past its end.
  row->destination.assign(text.destination,
                          strnlen(text.destination, sizeof text.destination));
  row->title.assign(text.title, strnlen(text.title, sizeof text.title));
}

std::vector<outbox_file> outbox_files() {
  struct kind {
    const char* pattern;
    const char* word;
  };
  // The order here is the order of the listing. The words are string literals, so outbox_file can
  // keep the bare pointer, and outbox_rows compares against these exact words.
  static constexpr kind kinds[] = {{"*.OUT", "waiting"},
                                   {"*.PUL", "partly sent"},
                                   {"*.UL", "sent"},
                                   {"*.XUL", "refused"}};
  std::vector<outbox_file> files;
  for (const kind& k : kinds)
    for (std::string& name : file_search(k.pattern))
      files.push_back({std::move(name), k.word});
  return files;
}

std::vector<outbox_row> outbox_rows() {
  std::vector<outbox_row> rows;
  for (const outbox_file& file : outbox_files()) {
    const std::string& name = file.name;
    outbox_row row;
    row.name = name;
    row.state = file.state;
    // Waiting files get no number; for the others it is read from the file name.
    if (std::strcmp(file.state, "waiting") != 0) {
      const std::uint32_t no = number_of(name);
      char text[96];
      std::snprintf(text, sizeof text, " %lx", static_cast<unsigned long>(no));
      row.state += text;
      // Neither log fact is shown for a sent file, so the log is not read for it. Each partly sent
      // or refused file costs one full pass.
      const outbox_log_facts facts = std::strcmp(file.state, "sent") == 0
                                         ? outbox_log_facts{}
                                         : outbox_log_lookup(no);
      // The test is >= 0 because -1 marks a silent log, while 0 bytes held is a real answer and is
      // shown.
      if (std::strcmp(file.state, "partly sent") == 0 && facts.held >= 0) {
        std::snprintf(text, sizeof text, ", server holds %ld of %ld bytes",
                      facts.held, facts.length);
        row.state += text;
      }
      if (std::strcmp(file.state, "refused") == 0 && facts.refusal_code >= 0) {
        std::snprintf(text, sizeof text, ", code %d", facts.refusal_code);
        row.state += text;
      }
    }
    read_header_texts(name, &row);
    rows.push_back(std::move(row));
  }
  return rows;
}

void list_outbox() {
  const std::vector<outbox_row> rows = outbox_rows();
  if (rows.empty()) {
    std::printf("No upload files\n");
    return;
  }
  std::printf(
      "File                 To        Title                      "
      "State\n");
  const bool utf8 = console_utf8();
  for (const outbox_row& row : rows) {
    const std::string shown_name =
        render_field(row.name.c_str(), row.name.size(), 20, utf8);
    const std::string to =
        render_field(row.destination.c_str(), row.destination.size(), 9, utf8);
    // 17 is the length of the literal. The widths 20, 9 and 26, each followed by a blank, line up
    // with the heading above.
    const std::string title =
        row.header_valid
            ? render_field(row.title.c_str(), row.title.size(), 26, utf8)
            : render_field("(no valid header)", 17, 26, utf8);
    std::printf("%s %s %s %s\n", shown_name.c_str(), to.c_str(), title.c_str(),
                row.state.c_str());
  }
}

int resend_upload(const char* args, std::uint8_t* step) {
  if (*step == 0) {
    const std::uint32_t no = read_file_number(args);
    local = outbox_locals{};
    for (const std::string& name : file_search("*.XUL")) {
      char expected[32];
      std::snprintf(expected, sizeof expected, "%lx.XUL",
                    static_cast<unsigned long>(no));
      // The size of `expected` is only an upper bound; the comparison ends at the terminators, so
      // the whole name has to match.
      if (same_ignoring_case(name.c_str(), expected, sizeof expected))
        local.asked = name;
    }
    if (local.asked.empty()) {
      std::printf("Error: no refused file %lx\n",
                  static_cast<unsigned long>(no));
      return 1;
    }
    local.file_no = no;
    std::printf("Send %s again? (Y/N)", local.asked.c_str());
    // The prompt has no line feed, so it could stay in the buffer without this.
    std::fflush(stdout);
    *step = 1;
    return 0;
  }
  // Returns at once when no key is there, so the caller calls again instead of being blocked.
  if (!console_key_waiting()) return 0;
  const int key = console_read_key();
  std::printf("\n");
  *step = 0;
  // The name is copied before the record is cleared. Step and record are both reset ahead of the
  // outcome, so every return below leaves the command ready to start anew.
  const std::string name = local.asked;
  local = outbox_locals{};
  if (key != 'Y' && key != 'y') {
    std::printf("Not changed.\n");
    return 1;
  }
  // The header is changed before the rename, so the file does not take the .OUT name while it
  // still carries its old number. If the change fails, no rename is tried.
  if (ul_header_set_file_number(name.c_str(), 0) != ul_header_patched) {
    std::printf("Error: %s can't change\n", name.c_str());
    return 1;
  }
  // Drops the four characters of ".XUL", which the match in the first step guarantees are there.
  const std::string base = name.substr(0, name.size() - 4);
  // Tries "1a2.OUT", then "1a2-1.OUT" up to "1a2-999.OUT".
  for (int n = 0; n < 1000; ++n) {
    const std::string to =
        n == 0 ? base + ".OUT" : base + "-" + std::to_string(n) + ".OUT";
    if (file_rename_new(name.c_str(), to.c_str())) {
      (void)directory_sync();
      std::printf("%s is %s again: U sends it.\n", name.c_str(), to.c_str());
      return 1;
    }
    // A failed rename with no file at the target was not a name clash, so further names are not
    // tried.
    if (!file_exists(to.c_str())) break;
  }
  std::printf("Error: %s can't change\n", name.c_str());
  return 1;
}

void outbox_test_reset() { local = outbox_locals{}; }

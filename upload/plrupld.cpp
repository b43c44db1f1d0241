// upload/plrupld.cpp: see plrupld.h.
#include "upload/plrupld.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "ax25/ax25lnk.h"
#include "broadcast/pass_log.h"
#include "framelib/pblib.h"
#include "log/plr_log.h"
#include "platform/clock.h"
#include "platform/fatal.h"
#include "platform/files.h"
#include "settings/flags.h"
#include "settings/settings.h"
#include "upload/ul_header.h"
#include "wire/ftl0.h"

constinit std::uint8_t upload_state = 0;
constinit upload_ctx_record upload_ctx{};

namespace {
enum class upload_st : std::uint8_t {
  idle,
  connect_requested,
  connecting,
  awaiting_login,
  offering,
  awaiting_go,
  transferring,
  disconnect,
  disconnecting,
};

// One received packet, copied out of its frame so the frame can be freed at
// once; `length` is what the server sent (or the canned answer's size).
struct packet {
  std::uint8_t bytes[256];
  int length = 0;
};
}  // namespace

// Link states as ax25_link.state numbers them.
constexpr std::uint8_t link_s1 = 0;  // disconnected
constexpr std::uint8_t link_s5 = 4;  // connected

constexpr std::uint32_t debug_login_time = 1;
constexpr std::uint8_t debug_login_flags = 0x20;
constexpr std::uint32_t debug_file_no = 1;

static void enter(upload_st s) {
  upload_state = static_cast<std::uint8_t>(s);
  pass_work_done = 1;
}

static bool link_down() { return ax25_link.state == link_s1; }

// Takes the head of rcv_queue into `p`; false when none waits. Bytes past
// the packet's 256th are never read by any step, so they are not kept.
static bool take_packet(packet* p) {
  auto* f = static_cast<frame_buf*>(queue_pop(&ax25_link.rcv_queue));
  if (f == nullptr) return false;
  p->length = std::max<int>(f->length, 0);
  std::memcpy(p->bytes, f->bytes(),
              static_cast<std::size_t>(std::min(p->length, 256)));
  frame_free(f);
  pass_work_done = 1;
  return true;
}

// A packet's type, -1 when it is too short to hold the fields of its type:
// such a packet is of no known type, so no step reads past its end.
static int checked_type(int type, const packet& p) {
  if (type < 0 || p.length < ftl0::min_length(type)) return -1;
  return type;
}

static void close_file() {
  if (upload_ctx.file != nullptr) file_close(upload_ctx.file);
  upload_ctx.file = nullptr;
}

// Writes one upload error: "Error: TEXT" on the console while monitor is
// on, and the record "ERROR: TEXT" in the log.
[[gnu::format(printf, 1, 2)]] static void upload_error(const char* format,
                                                       ...) {
  char text[560];
  std::va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  if (monitor) std::printf("Error: %s\n", text);
  char line[600];
  std::snprintf(line, sizeof line, "ERROR: %s", text);
  log_write(line);
}

// Renames the file being handled to `to`; on success `file_name` follows.
// A failure (a file of that name exists, or the rename itself fails) leaves
// the old name and is reported, on the console and in the log.
static bool rename_file(const char* to) {
  if (file_rename_new(upload_ctx.file_name, to)) {
    std::snprintf(upload_ctx.file_name, sizeof upload_ctx.file_name, "%s", to);
    return true;
  }
  upload_error("rename %s to %s failed", upload_ctx.file_name, to);
  return false;
}

static bool rename_to_ul() {
  char to[32];
  std::snprintf(to, sizeof to, "%lx.UL",
                static_cast<unsigned long>(upload_ctx.file_no));
  return rename_file(to);
}

static bool rename_to_xul() {
  char to[32];
  std::snprintf(to, sizeof to, "%lx.XUL",
                static_cast<unsigned long>(upload_ctx.file_no));
  return rename_file(to);
}

// The first name matching `pattern` sorted after `after`, or nullptr. Names
// too long for file_name are passed over whole, never cut.
static const std::string* first_after(const std::vector<std::string>& names,
                                      const char* after) {
  for (const std::string& n : names) {
    if (n.size() >= sizeof upload_ctx.file_name) continue;
    if (after[0] != '\0' && std::strcmp(n.c_str(), after) <= 0) continue;
    return &n;
  }
  return nullptr;
}

// The first candidate of `pattern` after `cursor`: names that hold no
// valid PACSAT File Header are passed over with their line, and `cursor`
// moves past them so that one connection names each once.
static bool find_candidate(const char* pattern, char* cursor, char* out) {
  const std::vector<std::string> names = file_search(pattern);
  while (const std::string* n = first_after(names, cursor)) {
    std::snprintf(cursor, sizeof upload_ctx.offered_pul, "%s", n->c_str());
    const ul_header_verdict v = ul_header_check_file(n->c_str());
    if (v == ul_header_verdict::valid) {
      std::snprintf(out, sizeof upload_ctx.file_name, "%s", n->c_str());
      return true;
    }
    char text[600];
    std::snprintf(text, sizeof text, "Upload: %s passed over: %s", n->c_str(),
                  ul_header_reason(v));
    log_write(text);
    if (monitor) std::printf("%s\n", text);
    pass_work_done = 1;
  }
  return false;
}

upload_kind upload_find(upload_ctx_record* ctx) {
  ctx->kind = upload_kind::none;
  if (find_candidate("*.PUL", ctx->offered_pul, ctx->file_name)) {
    ctx->kind = upload_kind::continued;
  } else if (find_candidate("*.OUT", ctx->offered_out, ctx->file_name)) {
    ctx->kind = upload_kind::fresh;
  }
  return ctx->kind;
}

// Data bytes queued and not yet acknowledged by the peer: the DATA packets
// still on the link's snd_queue (the link keeps them after a failure).
static std::uint32_t unacknowledged_data() {
  std::uint32_t n = 0;
  for (const void* r = ax25_link.snd_queue.head; r != nullptr;
       r = queue_next(r)) {
    const frame_buf* f = static_cast<const frame_buf*>(r);
    if (f->length > ftl0::header_size && f->bytes()[1] == ftl0::DATA)
      n += static_cast<std::uint32_t>(f->length - ftl0::header_size);
  }
  return n;
}

static bool name_ends_with(const char* name, const char* ext) {
  const std::size_t n = std::strlen(name);
  const std::size_t e = std::strlen(ext);
  if (n < e) return false;
  for (std::size_t i = 0; i < e; ++i) {
    char c = name[n - e + i];
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (c != ext[i]) return false;
  }
  return true;
}

// The line and the record about a file whose upload ended early: where it
// stays and what the server holds of it.
static void report_kept() {
  char kept[600];
  if (std::strcmp(upload_ctx.offered_name, upload_ctx.file_name) != 0) {
    std::snprintf(kept, sizeof kept, "%s kept as %s", upload_ctx.offered_name,
                  upload_ctx.file_name);
  } else {
    std::snprintf(kept, sizeof kept, "%s kept", upload_ctx.file_name);
  }
  char held[96];
  if (upload_ctx.go_seen) {
    const std::uint32_t waiting = unacknowledged_data();
    const std::uint32_t acked =
        upload_ctx.offset > waiting ? upload_ctx.offset - waiting : 0;
    std::snprintf(held, sizeof held, ", %lu of %lu bytes acknowledged",
                  static_cast<unsigned long>(acked),
                  static_cast<unsigned long>(upload_ctx.file_length));
  } else {
    std::snprintf(held, sizeof held, ", the offer was not answered");
  }
  const char* next = name_ends_with(upload_ctx.file_name, ".XUL") ? "given up"
                     : name_ends_with(upload_ctx.file_name, ".PUL")
                         ? "the next upload continues it"
                         : "the next upload offers it again";
  char text[800];
  std::snprintf(text, sizeof text, "Upload stopped: %s%s; %s.", kept, held,
                next);
  log_write(text);
  if (monitor) std::printf("%s\n", text);
}

// The hexadecimal number at the start of a name ("1a2b.PUL"), 32 bits.
static std::uint32_t number_of_name(const char* name) {
  std::uint32_t v = 0;
  for (const char* c = name; *c != '\0'; ++c) {
    int d;
    if (*c >= '0' && *c <= '9') {
      d = *c - '0';
    } else if (*c >= 'a' && *c <= 'f') {
      d = *c - 'a' + 10;
    } else if (*c >= 'A' && *c <= 'F') {
      d = *c - 'A' + 10;
    } else {
      break;
    }
    v = v << 4 | static_cast<std::uint32_t>(d);
  }
  return v;
}

static void start_connection() {
  upload_request = 0;
  log_write("UPLOAD");
  if (monitor) std::printf("FTL0: CONNECT REQUEST\n");
  callsign_to_addr(settings.bbscall, &ax25_link.peer_addr);
  callsign_to_addr(settings.mycall, &ax25_link.own_addr);
  ax25_link.kiss_port = settings.tncid;
  ax25_link.window = static_cast<std::uint8_t>(settings.maxframe);
  ax25_link.conn_req = 1;
  close_file();
  upload_ctx = upload_ctx_record{};
  enter(upload_st::connect_requested);
}

static void await_login() {
  packet p;
  if (!take_packet(&p)) return;
  if (settings.debug) {
    ftl0::put_login_resp(p.bytes, debug_login_time, debug_login_flags);
    p.length = ftl0::login_resp_size;
  }
  if (checked_type(ftl0::type_low_bits(p.bytes, p.length), p) !=
      ftl0::LOGIN_RESP) {
    if (monitor) std::printf("FTL0: RESP ERROR\n");
    enter(upload_st::disconnect);
    return;
  }
  if (monitor)
    std::printf("FTL0: LOGIN_RESP login_time:%lu,login_flags:%02x\n",
                static_cast<unsigned long>(ftl0::get_u32(p.bytes + 2)),
                static_cast<unsigned>(p.bytes[6]));
  enter(upload_st::offering);
}

static void offer_next() {
  if (upload_find(&upload_ctx) == upload_kind::none) {
    enter(upload_st::disconnect);
    return;
  }
  char* offered = upload_ctx.kind == upload_kind::continued
                      ? upload_ctx.offered_pul
                      : upload_ctx.offered_out;
  std::snprintf(offered, sizeof upload_ctx.offered_pul, "%s",
                upload_ctx.file_name);
  pass_work_done = 1;
  const std::int64_t size = file_size(upload_ctx.file_name);
  if (size < 0) return;  // gone since the search; the next pass looks again
  if (size > 0xFFFFFFFF) {
    // UPLOAD_CMD carries a 32-bit length: such a file cannot be offered.
    upload_error("%s is too long to upload", upload_ctx.file_name);
    return;
  }
  upload_ctx.file_no = upload_ctx.kind == upload_kind::continued
                           ? number_of_name(upload_ctx.file_name)
                           : 0;
  std::snprintf(upload_ctx.offered_name, sizeof upload_ctx.offered_name, "%s",
                upload_ctx.file_name);
  upload_ctx.go_seen = false;
  upload_ctx.file_length = static_cast<std::uint32_t>(size);
  char text[300];
  std::snprintf(text, sizeof text, "Uploading file : %s.",
                upload_ctx.file_name);
  log_write(text);
  if (monitor) {
    std::printf("Uploading file : %s.\n", upload_ctx.file_name);
    std::printf("FTL0: UPLOAD_CMD file_no:%lx,length:%lu\n",
                static_cast<unsigned long>(upload_ctx.file_no),
                static_cast<unsigned long>(upload_ctx.file_length));
  }
  frame_buf* f = frame_alloc(ftl0::upload_cmd_size);
  if (f == nullptr) fatal_check("plrupld", 251);
  ftl0::put_upload_cmd(f->bytes(), upload_ctx.file_no, upload_ctx.file_length);
  f->length = ftl0::upload_cmd_size;
  queue_append(&ax25_link.snd_queue, f);
  enter(upload_st::awaiting_go);
}

static void refused(int code) {
  char text[64];
  std::snprintf(text, sizeof text, "ERROR: UL_ERROR_RESP err_code:%d", code);
  log_write(text);
  if (monitor) std::printf("FTL0: UL_ERROR_RESP err_code:%d\n", code);
  if (upload_ctx.kind == upload_kind::continued) {
    if (code == ftl0::ER_FILE_COMPLETE) {
      rename_to_ul();
    } else if (code == ftl0::ER_NO_SUCH_FILE_NUMBER ||
               code == ftl0::ER_BAD_CONTINUE || code == ftl0::ER_NO_ROOM) {
      rename_to_xul();
    }
  }
  enter(upload_st::offering);
}

static void go(std::uint32_t number, std::uint32_t offset) {
  upload_ctx.go_seen = true;
  upload_ctx.offset = 0;
  char text[64];
  std::snprintf(text, sizeof text, "File number : 0x%lx.",
                static_cast<unsigned long>(number));
  log_write(text);
  if (upload_ctx.kind == upload_kind::continued) {
    std::snprintf(text, sizeof text, "Continue offset : 0x%lx.",
                  static_cast<unsigned long>(offset));
    log_write(text);
  }
  if (monitor) {
    std::printf("FTL0: UL_GO_RESP file_no:%lx,offset:%lu\n",
                static_cast<unsigned long>(number),
                static_cast<unsigned long>(offset));
    std::printf("File number : 0x%lx.\n", static_cast<unsigned long>(number));
    if (upload_ctx.kind == upload_kind::continued)
      std::printf("Continue offset : 0x%lx.\n",
                  static_cast<unsigned long>(offset));
  }
  // The server cannot hold more of the file than the file has: sending from
  // there would mean bytes that are not the file's.
  if (offset > upload_ctx.file_length) {
    upload_error("continue offset %lu beyond length %lu of %s",
                 static_cast<unsigned long>(offset),
                 static_cast<unsigned long>(upload_ctx.file_length),
                 upload_ctx.file_name);
    report_kept();
    enter(upload_st::disconnect);
    return;
  }
  if (upload_ctx.kind == upload_kind::fresh) {
    upload_ctx.file_no = number;
    // The server takes the file's number from the header it receives: the
    // header must carry it before the first byte goes, and keep it across
    // a resumed upload. A file without a valid header is sent as it is.
    if (ul_header_set_file_number(upload_ctx.file_name, number) ==
        ul_header_io_error) {
      upload_error("cannot write file number into %s", upload_ctx.file_name);
      report_kept();
      enter(upload_st::disconnect);
      return;
    }
    char to[32];
    std::snprintf(to, sizeof to, "%lx.PUL", static_cast<unsigned long>(number));
    if (rename_file(to)) upload_ctx.kind = upload_kind::continued;
  }
  upload_ctx.offset = offset;
  upload_ctx.step = upload_step::open;
  enter(upload_st::transferring);
}

static void await_go() {
  packet p;
  if (!take_packet(&p)) return;
  if (settings.debug) {
    ftl0::put_go_resp(p.bytes, debug_file_no, 0);
    p.length = ftl0::go_resp_size;
  }
  switch (checked_type(ftl0::type_low_bits(p.bytes, p.length), p)) {
    case ftl0::UL_ERROR_RESP:
      refused(p.bytes[2]);
      return;
    case ftl0::UL_GO_RESP:
      go(ftl0::get_u32(p.bytes + 2), ftl0::get_u32(p.bytes + 6));
      return;
    default:
      enter(upload_st::disconnect);
      return;
  }
}

// Transfer step results.
constexpr int transfer_running = 0;
constexpr int transfer_done = 1;
constexpr int transfer_failed = -1;

static int transfer_open() {
  upload_ctx.file = file_open(upload_ctx.file_name, "rb");
  if (upload_ctx.file == nullptr) return transfer_failed;
  upload_ctx.start_time = clock_now();
  upload_ctx.start_ms = clock_measure_ms();
  upload_ctx.sent_bytes = 0;
  if (std::fseek(upload_ctx.file, static_cast<long>(upload_ctx.offset),
                 SEEK_SET) != 0) {
    close_file();
    return transfer_failed;
  }
  upload_ctx.step = upload_step::send;
  pass_work_done = 1;
  return transfer_running;
}

static void answer_while_sending(const packet& p) {
  close_file();
  const int type = checked_type(ftl0::type_byte(p.bytes, p.length), p);
  if (monitor) {
    if (type == ftl0::UL_ERROR_RESP) {
      std::printf("FTL0: UL_ERROR_RESP err_code: %d\n", p.bytes[2]);
    } else if (type == ftl0::UL_NAK_RESP) {
      std::printf("FTL0: UL_NAK_RESP err_code: %d\n", p.bytes[2]);
    } else {
      std::printf("FTL0: ???_RESP\n");
    }
  }
  rename_to_xul();
}

static int transfer_send() {
  packet p;
  if (take_packet(&p)) {
    answer_while_sending(p);
    return transfer_failed;
  }
  if (queue_count(&ax25_link.snd_queue) >= ftl0::max_outstanding)
    return transfer_running;
  const std::uint32_t remaining = upload_ctx.file_length - upload_ctx.offset;
  if (remaining == 0) {
    if (monitor) std::printf("FTL0: DATA_END\n");
    frame_buf* f = frame_alloc(ftl0::header_size);
    if (f == nullptr) fatal_check("plrupld", 440);
    ftl0::put_header(f->bytes(), ftl0::DATA_END, 0);
    f->length = ftl0::header_size;
    close_file();
    upload_ctx.step = upload_step::answer;
    queue_append(&ax25_link.snd_queue, f);
    pass_work_done = 1;
    return transfer_running;
  }
  // paclen is 3..255 when read from plr.cfg; kept to that here as well, so a
  // packet always holds 1..253 data bytes.
  const int max_data = std::clamp<int>(settings.paclen - 2, 1, 253);
  const auto size = std::min<std::uint32_t>(remaining, max_data);
  frame_buf* f = frame_alloc(static_cast<int>(size) + ftl0::header_size);
  if (f == nullptr) fatal_check("plrupld", 440);
  const std::size_t got =
      std::fread(f->bytes() + ftl0::header_size, 1, size, upload_ctx.file);
  if (got != size) {
    // The file is shorter than the length offered: what is missing is not
    // the file's, so nothing of this packet goes out.
    frame_free(f);
    close_file();
    upload_error("%s ends before its length %lu", upload_ctx.file_name,
                 static_cast<unsigned long>(upload_ctx.file_length));
    return transfer_failed;
  }
  if (monitor)
    std::printf("FTL0: DATA %lu/%lu size:%lu\n",
                static_cast<unsigned long>(upload_ctx.offset),
                static_cast<unsigned long>(upload_ctx.file_length),
                static_cast<unsigned long>(size));
  ftl0::put_header(f->bytes(), ftl0::DATA, static_cast<int>(size));
  f->length = static_cast<std::int16_t>(size + ftl0::header_size);
  upload_ctx.offset += size;
  upload_ctx.sent_bytes += size;
  queue_append(&ax25_link.snd_queue, f);
  pass_work_done = 1;
  return transfer_running;
}

static int transfer_answer() {
  packet p;
  if (!take_packet(&p)) return transfer_running;
  switch (checked_type(ftl0::type_byte(p.bytes, p.length), p)) {
    case ftl0::UL_ACK_RESP: {
      upload_ctx.end_time = clock_now();
      // In milliseconds: an upload shorter than a second has a rate too.
      const std::int64_t elapsed = clock_measure_ms() - upload_ctx.start_ms;
      const long throughput =
          elapsed > 0 ? static_cast<long>(upload_ctx.sent_bytes * 1000 /
                                          static_cast<std::uint64_t>(elapsed))
                      : 0;
      char text[64];
      std::snprintf(text, sizeof text, "Throughput : %ld bytes/sec.",
                    throughput);
      log_write(text);
      if (monitor) std::printf("FTL0: UL_ACK_RESP\n");
      rename_to_ul();
      pass_log_upload_done();
      return transfer_done;
    }
    case ftl0::UL_NAK_RESP: {
      char text[64];
      std::snprintf(text, sizeof text, "ERROR: UL_NAK_RESP err_code: %d",
                    p.bytes[2]);
      log_write(text);
      if (monitor) std::printf("FTL0: UL_NAK_RESP err_code: %d\n", p.bytes[2]);
      rename_to_xul();
      return transfer_failed;
    }
    default:
      if (monitor) std::printf("FTL0: ????_RESP\n");
      return transfer_failed;
  }
}

static int transfer_step() {
  switch (upload_ctx.step) {
    case upload_step::open:
      return transfer_open();
    case upload_step::send:
      return transfer_send();
    case upload_step::answer:
      return transfer_answer();
  }
  return transfer_answer();
}

void upload_poll() {
  switch (static_cast<upload_st>(upload_state)) {
    case upload_st::idle:
      if (upload_request) start_connection();
      return;
    case upload_st::connect_requested:
      if (ax25_link.conn_req == 1) return;
      enter(upload_st::connecting);
      return;
    case upload_st::connecting:
      if (link_down()) {
        enter(upload_st::disconnecting);
      } else if (ax25_link.state == link_s5) {
        char text[64];
        std::snprintf(text, sizeof text, "Link to %s established.",
                      settings.bbscall);
        log_write(text);
        if (monitor) std::printf("FTL0: CONNECTED to %s\n", settings.bbscall);
        enter(upload_st::awaiting_login);
      }
      return;
    case upload_st::awaiting_login:
      if (link_down()) {
        enter(upload_st::disconnecting);
        return;
      }
      await_login();
      return;
    case upload_st::offering:
      offer_next();
      return;
    case upload_st::awaiting_go:
      if (link_down()) {
        report_kept();
        enter(upload_st::disconnecting);
        return;
      }
      await_go();
      return;
    case upload_st::transferring:
      if (link_down()) {
        // The file keeps its name: a .PUL file is continued next time.
        close_file();
        report_kept();
        enter(upload_st::disconnecting);
        return;
      }
      if (const int r = transfer_step(); r != transfer_running) {
        close_file();
        if (r == transfer_failed) report_kept();
        enter(upload_st::disconnect);
      }
      return;
    case upload_st::disconnect:
      if (monitor) std::printf("FTL0: DISCONNECT REQUEST\n");
      ax25_link.disc_req = 1;
      enter(upload_st::disconnecting);
      return;
    case upload_st::disconnecting:
      if (!link_down()) return;
      log_write("Disconnected.");
      if (monitor) std::printf("FTL0: DISCONNECTED\n");
      enter(upload_st::idle);
      return;
  }
}

void plrupld_test_reset() {
  close_file();
  upload_state = 0;
  upload_ctx = upload_ctx_record{};
}

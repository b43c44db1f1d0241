// sim/ftl0_server.cpp: the FTL0 upload server and the text session.
#include "sim/ftl0_server.h"

#include <algorithm>
#include <cstdio>

#include "sim/ftl0_packet.h"
#include "sim/pfh_check.h"

namespace {

// A text line longer than this goes back as it is.
constexpr std::size_t text_line_max = 250;

// Lower case without padding, so 26 becomes "1a". Log lines and fallback file names use this form.
std::string hex(std::uint32_t v) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%lx", static_cast<unsigned long>(v));
  return buf;
}

// The pointer goes into s->partial and is valid only until an entry is added or erased.
bbs_partial* find_partial(ftl0_server* s, std::uint32_t no) {
  for (bbs_partial& p : s->partial) {
    if (p.file_no == no) return &p;
  }
  return nullptr;
}

void forget_partial(ftl0_server* s, std::uint32_t no) {
  std::erase_if(s->partial,
                [no](const bbs_partial& p) { return p.file_no == no; });
}

void send(bbs_link* l, const byte_vector& p, const std::string& what,
          std::vector<std::string>* log) {
  bbs_link_send(l, p);
  log->push_back("ftl0: tx " + what);
}

// Used for every refusal so that the counter, the packet and the log line stay in step. It leaves
// the upload itself alone: the caller decides whether the partial one is kept or discarded.
void refuse(ftl0_server* s, bbs_link* l, bool nak, std::uint8_t code,
            const std::string& why, std::vector<std::string>* log) {
  ++s->refusals;
  send(l, nak ? ftl0_nak_resp(code) : ftl0_error_resp(code),
       std::string(nak ? "UL_NAK_RESP" : "UL_ERROR_RESP") +
           " code=" + std::to_string(code) + " (" + why + ")",
       log);
}

// Partial uploads count with their offered length, not the bytes stored, so room is reserved as
// soon as an offer is accepted. With finished files of 300 bytes and a partial upload of 400
// offered, 700 are used even if only 10 of the 400 have come.
std::uint64_t used_bytes(const ftl0_server& s) {
  std::uint64_t used = s.finished_bytes;
  for (const bbs_partial& p : s.partial) used += p.length;
  return used;
}

// Takes the larger of next_number and one above the highest catalog number, looked up each time
// because the catalog can grow. With next_number 5 and a catalog file 9 it returns 10 and leaves
// 11. A number is used up even when the store then fails to create the upload.
std::uint32_t new_number(ftl0_server* s, const catalog& cat) {
  std::uint32_t n = s->next_number;
  for (const sim_file& f : cat.files) n = std::max(n, f.file_id + 1);
  s->next_number = n + 1;
  return n;
}

// Clears what belongs to one connection. The partial uploads stay, so a station can continue after
// reconnecting, and so does `dropped`, which lets drop_after act once over the whole run unless
// drop_every is set.
void start_session(ftl0_server* s, bbs_link* l, std::int64_t now_s,
                   std::vector<std::string>* log) {
  s->open = false;
  s->overflow = false;
  s->conn_bytes = 0;
  s->text_line.clear();
  s->text_cr = false;
  if (s->config.text_only) {
    s->session = ftl0_session::text;
    const std::string g = ftl0_text_greeting;
    send(l, byte_vector(g.begin(), g.end()), "text greeting", log);
    return;
  }
  // The login goes out before the client has shown what it speaks; take() settles the session type
  // on the first field received.
  s->session = ftl0_session::undecided;
  char what[80];
  std::snprintf(what, sizeof what, "LOGIN_RESP login_time=%lu flags=%02x%s",
                static_cast<unsigned long>(now_s), s->config.login_flags,
                s->config.real_login ? " (real form)" : "");
  send(l,
       ftl0_login_resp(static_cast<std::uint32_t>(now_s), s->config.login_flags,
                       s->config.real_login),
       what, log);
}

void upload_cmd(ftl0_server* s, bbs_link* l, const catalog& cat,
                const ftl0_in& p, std::vector<std::string>* log) {
  // A new command closes the upload that was open, even if the command is then refused. The old
  // one remains in s->partial and can be continued by its number.
  s->open = false;
  s->overflow = false;
  if (p.file_no == 0) {
    // The sum is 64 bits wide, so a large offered length cannot wrap around and appear to fit.
    // With a room of 1000 and 700 used, an offer of 300 is accepted and 301 refused.
    if (s->config.room >= 0 && used_bytes(*s) + p.length >
                                   static_cast<std::uint64_t>(s->config.room)) {
      refuse(s, l, false, ftl0::ER_NO_ROOM, "no room", log);
      return;
    }
    const std::uint32_t no = new_number(s, cat);
    if (!s->store->create(no, p.length)) {
      refuse(s, l, false, ftl0::ER_SERVER_FSYS, "store failed", log);
      return;
    }
    // Recorded only after the store has created the upload, so a failed create leaves no entry
    // that would take up room.
    s->partial.push_back({no, p.length, 0});
    s->open = true;
    s->file_no = no;
    send(l, ftl0_go_resp(no, 0), "UL_GO_RESP file_no=" + hex(no) + " offset=0",
         log);
    return;
  }
  // Room is not checked again here: the full length was already counted when the upload was first
  // offered.
  if (const bbs_partial* part = find_partial(s, p.file_no)) {
    if (part->length != p.length) {
      refuse(s, l, false, ftl0::ER_BAD_CONTINUE,
             "offered " + std::to_string(part->length) + " bytes before", log);
      return;
    }
    // The client is told to resume at the stored offset, which data() moves only after a
    // successful append.
    s->open = true;
    s->file_no = p.file_no;
    send(l, ftl0_go_resp(p.file_no, part->offset),
         "UL_GO_RESP file_no=" + hex(p.file_no) +
             " offset=" + std::to_string(part->offset),
         log);
    return;
  }
  // Looked up after the partial uploads, so a number held in both places is continued rather than
  // reported complete.
  if (catalog_find(cat, p.file_no) != nullptr) {
    refuse(s, l, false, ftl0::ER_FILE_COMPLETE, "file complete", log);
    return;
  }
  refuse(s, l, false, ftl0::ER_NO_SUCH_FILE_NUMBER, "no such file number", log);
}

// Appends at the offset the server keeps, since a DATA packet carries none of its own. The order
// is store, then offset, then the drop test, so a link dropped on purpose loses no bytes that were
// already appended.
void data(ftl0_server* s, bbs_link* l, const ftl0_in& p,
          std::vector<std::string>* log) {
  bbs_partial* part = s->open ? find_partial(s, s->file_no) : nullptr;
  if (part == nullptr) {
    log->push_back("ftl0: DATA of " + std::to_string(p.data_length) +
                   " bytes with no upload open, ignored");
    return;
  }
  const std::uint32_t at = part->offset;
  log->push_back("ftl0: rx DATA " + std::to_string(at) + ".." +
                 std::to_string(at + p.data_length - 1) + " of " +
                 hex(s->file_no));
  std::size_t keep = p.data_length;
  // With 1000 bytes offered and 900 stored, a packet of 200 keeps 100 and sets overflow. The
  // offset then equals the length, so only the flag tells data_end() that too much was sent.
  if (at + keep > part->length) {
    keep = part->length - at;
    s->overflow = true;
    log->push_back("ftl0: DATA past the offered length of " +
                   std::to_string(part->length) + ", not stored");
  }
  // Nothing is left to append when the upload was already full.
  if (keep > 0) {
    if (!s->store->append(s->file_no, at, p.data, keep)) {
      // The bytes stored so far stay good: the station may continue later.
      log->push_back("ftl0: ERROR: store failed at offset " +
                     std::to_string(at) + " of " + hex(s->file_no));
      bbs_link_drop(l, "store failed", log);
      return;
    }
    part->offset = static_cast<std::uint32_t>(at + keep);
  }
  // Counts the bytes received, including those past the offered length that were not stored.
  s->conn_bytes += static_cast<std::int64_t>(p.data_length);
  // Tested after a whole packet: with drop_after 500 and packets of 200 bytes the link drops at
  // 600, with all three packets handled.
  if (s->config.drop_after >= 0 && s->conn_bytes >= s->config.drop_after &&
      (s->config.drop_every || !s->dropped)) {
    s->dropped = true;
    bbs_link_drop(
        l,
        ("dropped after " + std::to_string(s->conn_bytes) + " data bytes")
            .c_str(),
        log);
  }
}

// Checks run from cheap to costly: length, then reading back from the store, then header and
// checksums. Faults in the upload discard it through fail(), while store failures only refuse and
// keep the partial entry. In both cases the upload is closed, so the client needs a new UPLOAD_CMD
// before it can send DATA_END again.
void data_end(ftl0_server* s, bbs_link* l, catalog* cat, std::int64_t now_s,
              std::vector<std::string>* log) {
  const bbs_partial* part = s->open ? find_partial(s, s->file_no) : nullptr;
  if (part == nullptr) {
    log->push_back("ftl0: DATA_END with no upload open, ignored");
    return;
  }
  // Copied because fail() and forget_partial() erase the entry that `part` points to; `part` must
  // not be used after either.
  const std::uint32_t no = s->file_no;
  s->open = false;
  log->push_back("ftl0: rx DATA_END of " + hex(no) + " at " +
                 std::to_string(part->offset));
  auto fail = [&](std::uint8_t code, const std::string& why) {
    refuse(s, l, true, code, why, log);
    s->store->discard(no);
    forget_partial(s, no);
  };
  if (s->overflow || part->offset != part->length) {
    fail(ftl0::ER_BAD_HEADER,
         (s->overflow ? std::string("more") : std::to_string(part->offset)) +
             " bytes of " + std::to_string(part->length) + " offered");
    return;
  }
  byte_vector file;
  // A size that differs from the offer is treated as a store failure, since the offset has already
  // been found equal to the length.
  if (!s->store->read(no, &file) || file.size() != part->length) {
    refuse(s, l, true, ftl0::ER_SERVER_FSYS, "store failed", log);
    return;
  }
  pfh_upload_info info;
  switch (pfh_check_upload(file, &info)) {
    case pfh_verdict::good:
      break;
    case pfh_verdict::bad_header:
      fail(ftl0::ER_BAD_HEADER, "bad header");
      return;
    case pfh_verdict::header_check:
      fail(ftl0::ER_HEADER_CHECK, "header checksum");
      return;
    case pfh_verdict::body_check:
      fail(ftl0::ER_BODY_CHECK, "body checksum");
      return;
  }
  if (s->config.current && info.file_number != no) {
    fail(ftl0::ER_BAD_HEADER,
         "header names file " + hex(info.file_number) + ", not " + hex(no));
    return;
  }
  sim_file f;
  f.file_id = no;
  // Must come before the stamp, which writes this time into the file.
  f.upload_time = catalog_next_upload_time(*cat, now_s);
  f.file = std::move(file);
  f.header_length = pfh_stamp_upload(&f.file, no, f.upload_time);
  f.name = info.name.empty() ? hex(no) + ".UL" : info.name;
  f.file_type = info.file_type;
  f.title = info.title;
  // The stamped bytes are what the store keeps, so the stored file and the catalog entry agree.
  // The partial entry is forgotten only once this has succeeded.
  if (!s->store->finish(no, f.file)) {
    refuse(s, l, true, ftl0::ER_SERVER_FSYS, "store failed", log);
    return;
  }
  forget_partial(s, no);
  s->finished.push_back(no);
  // The size has to be taken, and the log line written, before `f` is moved into the catalog.
  s->finished_bytes += f.file.size();
  char line[160];
  std::snprintf(line, sizeof line,
                "ftl0: upload %lx complete: %s, %zu bytes, upload_time=%lu",
                static_cast<unsigned long>(no), f.name.c_str(), f.file.size(),
                static_cast<unsigned long>(f.upload_time));
  log->push_back(line);
  if (!catalog_add_file(cat, std::move(f))) {
    log->push_back("ftl0: ERROR: file number " + hex(no) + " already taken");
  }
  ++s->uploads;
  send(l, ftl0_ack_resp(), "UL_ACK_RESP file_no=" + hex(no), log);
}

// Keeps an echoed line on one log line: CR is shown as \r and other control characters as a dot.
std::string printable(const std::string& t) {
  std::string out;
  for (char c : t) {
    if (c == '\r') {
      out += "\\r";
    } else if (static_cast<unsigned char>(c) < 0x20) {
      out += '.';
    } else {
      out += c;
    }
  }
  return out;
}

// The unfinished line and the CR flag live in the server, so a line, or a CR LF pair, may be split
// between two fields. CR LF gives one echo, since the LF is skipped; LF LF gives two, the second
// of them empty.
void text(ftl0_server* s, bbs_link* l, const byte_vector& info,
          std::vector<std::string>* log) {
  auto echo = [&] {
    const std::string line = s->text_line + "\r";
    send(l, byte_vector(line.begin(), line.end()),
         "text echo \"" + printable(line) + "\"", log);
    s->text_line.clear();
  };
  for (std::uint8_t b : info) {
    const bool after_cr = s->text_cr;
    s->text_cr = b == '\r';
    if (b == '\r' || (b == '\n' && !after_cr)) {
      echo();
    } else if (b != '\n') {
      s->text_line.push_back(static_cast<char>(b));
      // The cut is an echo like any other: 250 characters followed by CR give the full line and
      // then an empty one.
      if (s->text_line.size() >= text_line_max) echo();
    }
  }
}

// Decides the session type once, on the first field, and then sends each field to the text or the
// packet handlers. Later unreadable packets do not turn an FTL0 session into text.
void take(ftl0_server* s, bbs_link* l, catalog* cat, const byte_vector& info,
          std::int64_t now_s, std::vector<std::string>* log) {
  ftl0_in p;
  const bool known = ftl0_parse(info, &p);
  if (s->session == ftl0_session::undecided) {
    s->session = known ? ftl0_session::ftl0 : ftl0_session::text;
    if (!known) {
      log->push_back("ftl0: first frame is not FTL0: a text session");
      const std::string g = ftl0_text_greeting;
      send(l, byte_vector(g.begin(), g.end()), "text greeting", log);
    }
  }
  // Also reached by the field that has just made this a text session, so its bytes are echoed
  // after the greeting.
  if (s->session == ftl0_session::text) {
    text(s, l, info, log);
    return;
  }
  if (!known) {
    log->push_back(
        "ftl0: rx unexpected packet " +
        (info.size() >= 2 ? ftl0_type_name(info[1]) : std::string("(short)")) +
        " of " + std::to_string(info.size()) + " bytes, ignored");
    return;
  }
  switch (p.type) {
    case ftl0::UPLOAD_CMD:
      log->push_back("ftl0: rx UPLOAD_CMD file_no=" + hex(p.file_no) +
                     " length=" + std::to_string(p.length));
      upload_cmd(s, l, *cat, p, log);
      return;
    case ftl0::DATA:
      data(s, l, p, log);
      return;
    case ftl0::DATA_END:
      data_end(s, l, cat, now_s, log);
      return;
    default:
      return;
  }
}

}  // namespace

bool ftl0_server_start(ftl0_server* s, const ftl0_config& config,
                       bbs_store* store, catalog* cat,
                       std::vector<std::string>* log) {
  *s = ftl0_server{};
  s->config = config;
  s->store = store;
  std::vector<bbs_finished> done;
  const bool ok = store->load(&s->partial, &done);
  for (const bbs_partial& p : s->partial) {
    // Raised for each upload held, so a restart cannot give a number out twice.
    s->next_number = std::max(s->next_number, p.file_no + 1);
    log->push_back("ftl0: holds partial upload " + hex(p.file_no) + ", " +
                   std::to_string(p.offset) + " of " +
                   std::to_string(p.length) + " bytes");
  }
  for (bbs_finished& d : done) {
    // Done before the file is checked, so an upload that is left out still keeps its number
    // reserved.
    s->next_number = std::max(s->next_number, d.file_no + 1);
    pfh_upload_info info;
    if (pfh_check_upload(d.file, &info) != pfh_verdict::good) {
      log->push_back("ftl0: stored upload " + hex(d.file_no) +
                     " has a bad header, left out");
      continue;
    }
    sim_file f;
    f.file_id = d.file_no;
    f.name = info.name.empty() ? hex(d.file_no) + ".UL" : info.name;
    f.file_type = info.file_type;
    f.title = info.title;
    f.header_length = info.header_length;
    f.upload_time = info.upload_time;
    // Read before the move below empties d.file.
    const std::size_t size = d.file.size();
    f.file = std::move(d.file);
    if (!catalog_add_file(cat, std::move(f))) {
      log->push_back("ftl0: stored upload " + hex(d.file_no) +
                     " has a number the catalog uses, left out");
      continue;
    }
    s->finished.push_back(d.file_no);
    // Files left out above do not reach this line and take up no room.
    s->finished_bytes += size;
    log->push_back("ftl0: holds finished upload " + hex(d.file_no));
  }
  return ok;
}

void ftl0_server_poll(ftl0_server* s, bbs_link* l, catalog* cat,
                      std::int64_t now_s, std::vector<std::string>* log) {
  // All events are handled before any field, so a new connection has its session reset and greeted
  // before its first field is read.
  while (!l->events.empty()) {
    const bbs_link_event e = l->events.front();
    l->events.pop_front();
    switch (e) {
      case bbs_link_event::connected:
        start_session(s, l, now_s, log);
        break;
      case bbs_link_event::disconnected:
        // An open upload stays as stored, to be continued.
        s->open = false;
        s->session = ftl0_session::none;
        break;
    }
  }
  // The connection is tested before each field, so handling stops as soon as a handler has ended
  // it, and the remaining fields stay queued.
  while (!l->received.empty() && l->connected) {
    // The field is held here while take() runs because a parsed DATA packet points into it.
    const byte_vector info = std::move(l->received.front());
    l->received.pop_front();
    take(s, l, cat, info, now_s, log);
  }
}

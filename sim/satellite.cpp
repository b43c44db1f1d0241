// sim/satellite.cpp: requests, answers, broadcast lists and round robin.
#include "sim/satellite.h"

#include <algorithm>
#include <cstdio>

#include "framelib/pblib.h"

namespace {

// Largest file bytes in one file broadcast: 256 info bytes less the 9-byte
// header and the CRC.
constexpr std::size_t max_block = 244;

// Little-endian read of `width` bytes, at most 4, with no bounds check; callers test the frame
// length first.
std::uint32_t le(const std::uint8_t* p, int width) {
  std::uint32_t v = 0;
  for (int i = width - 1; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}

std::string hex(std::uint32_t v) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%lx", static_cast<unsigned long>(v));
  return buf;
}

std::string text_of(const byte_vector& info) {
  std::string t;
  for (std::uint8_t b : info) {
    // A carriage return would break up the log line, so it is shown as the two characters \r.
    if (b == '\r') {
      t += "\\r";
    } else {
      t.push_back(static_cast<char>(b));
    }
  }
  return t;
}

sat_frame text_frame(const satellite& s, const char* dest, std::uint8_t pid,
                     const std::string& text) {
  // The frame carries the raw text, while the description takes the escaped form. sat_next_frame
  // searches that description for "PBLIST" to notice that a list went out.
  const byte_vector info(text.begin(), text.end());
  return {ui_frame(dest, s.config.bdcstcall.c_str(), pid, info, false,
                   s.config.kiss_byte),
          std::string("TEXT to ") + dest + " \"" + text_of(info) + "\""};
}

void queue_pb(satellite* s) {
  // The list text is fixed now, not when the frame is sent, so callers change the queue first and
  // call this afterwards.
  s->urgent.push_back(text_frame(*s, "PBLIST", PID_TEXT, sat_pb_text(*s)));
  if (!s->config.bbstat.empty()) {
    const std::string& text = s->config.bbstat[s->bbstat_next];
    // The index stops at the last text: with two texts, the first list brings text 0 and every
    // later one text 1.
    if (s->bbstat_next + 1 < s->config.bbstat.size()) ++s->bbstat_next;
    const byte_vector info(text.begin(), text.end());
    s->urgent.push_back({ui_frame("BBSTAT", s->config.bbscall.c_str(), PID_TEXT,
                                  info, false, s->config.kiss_byte),
                         "TEXT to BBSTAT \"" + text_of(info) + "\""});
  }
}

void answer(satellite* s, const std::string& station, const char* code) {
  const std::string text = std::string(code) + " " + station + "\r";
  s->urgent.push_back(text_frame(*s, station.c_str(), PID_FILE, text));
}

// The directory broadcasts of one file, described for the log.
void add_dir_frames(const satellite& s, const sim_file& f,
                    std::deque<sat_frame>* to) {
  const sim_file* newest = catalog_newest(s.files);
  // The comparison is by address, so `f` must be a reference into s.files; a copy of the newest
  // entry would not get the flag.
  const std::uint8_t hint =
      (newest == &f && !s.config.no_newest_mark) ? DIR_FLAG_NEWEST : 0;
  const byte_vector header = f.header();
  const auto frames =
      s.config.no_last_flag
          ? dir_bcast_frames_unflagged(
                s.config.bdcstcall.c_str(), f.file_id, f.t_old, f.t_new, header,
                s.config.fragment, hint, s.config.kiss_byte)
          : dir_bcast_frames(s.config.bdcstcall.c_str(), f.file_id, f.t_old,
                             f.t_new, header, s.config.fragment, hint,
                             s.config.kiss_byte);
  // The header is cut again with the same fragment size only to get offsets and lengths for the
  // log. The loop pairs pieces[i] with frames[i], so both cuts must agree in number and order.
  const auto pieces = pfh_fragments(header, s.config.fragment);
  for (std::size_t i = 0; i < frames.size(); ++i) {
    char what[128];
    // Byte 17 is the first info byte, the flags: one KISS byte, 14 address bytes, control and PID
    // come before it.
    std::snprintf(what, sizeof what,
                  "DIR %lx flags=%02x offset=%lu len=%zu t_old=%lu t_new=%lu",
                  static_cast<unsigned long>(f.file_id), frames[i][17],
                  static_cast<unsigned long>(pieces[i].offset),
                  pieces[i].data.size(), static_cast<unsigned long>(f.t_old),
                  static_cast<unsigned long>(f.t_new));
    to->push_back({frames[i], what});
  }
}

void add_file_frames(const satellite& s, const sim_file& f,
                     std::uint32_t offset, std::uint32_t length,
                     std::size_t block, std::deque<sat_frame>* to) {
  const auto frames =
      file_bcast_frames(s.config.bdcstcall.c_str(), f.file_id, f.file_type,
                        f.file, offset, length, block, s.config.kiss_byte);
  for (const byte_vector& fr : frames) {
    char what[96];
    // The info part holds flags (1), file id (4), file type (1) and offset (3), which puts the
    // offset at byte 23. The data length is what remains after 17 bytes in front, this 9-byte
    // header and a 2-byte CRC.
    std::snprintf(what, sizeof what, "FILE %lx flags=%02x offset=%lu len=%zu",
                  static_cast<unsigned long>(f.file_id), fr[17],
                  static_cast<unsigned long>(le(&fr[23], 3)),
                  fr.size() - 17 - 9 - 2);
    to->push_back({fr, what});
  }
}

bool overlaps(std::uint32_t a0, std::uint32_t a1, std::uint32_t b0,
              std::uint32_t b1) {
  // Both ends are inclusive: an entry 100 to 200 meets a hole 200 to 300, since 100 <= 300 and 200
  // <= 200.
  return a0 <= b1 && b0 <= a1;
}

// The frames that answer the request at the head of the queue.
void build_serving(satellite* s) {
  const sat_request& r = s->queue.front();
  s->serving.clear();
  if (r.kind == sat_request_kind::file) {
    const sim_file* f = catalog_find(s->files, r.file_id);
    // `serving` stays empty here, and sat_next_frame then drops the request and moves on.
    if (f == nullptr) return;  // withdrawn from the catalog meanwhile
    bool past_end = false;
    const auto size = static_cast<std::uint64_t>(f->file.size());
    for (const auto& [offset, length] : r.ranges) {
      add_file_frames(*s, *f, offset, length, r.block, &s->serving);
      // Added in 64 bits so that the sum cannot wrap and hide a range that ends past the file. A
      // range ending exactly at the file's size is not past it.
      if (static_cast<std::uint64_t>(offset) + length > size) past_end = true;
    }
    if (s->config.empty_end_pieces && past_end) {
      // What a current server sends for bytes that do not exist.
      file_bcast_header h;
      h.flags = FILE_FLAGS | FILE_FLAG_LAST;
      h.file_id = f->file_id;
      h.file_type = f->file_type;
      h.offset = static_cast<std::uint32_t>(size);
      s->serving.push_back(
          {file_bcast_frame(s->config.bdcstcall.c_str(), h, byte_vector{},
                            s->config.kiss_byte),
           "FILE " + hex(f->file_id) + " empty end piece"});
    }
    return;
  }
  std::vector<const sim_file*> by_time;
  for (const sim_file& f : s->files.files) by_time.push_back(&f);
  // Stable, so files with equal upload times keep their catalog order.
  std::stable_sort(by_time.begin(), by_time.end(),
                   [](const sim_file* a, const sim_file* b) {
                     return a->upload_time < b->upload_time;
                   });
  const sim_file* newest = by_time.empty() ? nullptr : by_time.back();
  std::vector<const sim_file*> chosen;
  // A request without holes counts as asking for what is newer, so it is answered with the newest
  // entry alone.
  bool above_newest = r.ranges.empty();
  for (const auto& [first, last] : r.ranges) {
    if (newest != nullptr && last > newest->t_new) above_newest = true;
  }
  for (const sim_file* f : by_time) {
    // The oldest matches win: if 12 entries match and dir_fill_max is 10, the two latest are left
    // out, and a station still missing them has to ask again.
    if (chosen.size() >= s->config.dir_fill_max) break;
    for (const auto& [first, last] : r.ranges) {
      if (overlaps(f->t_old, f->t_new, first, last)) {
        chosen.push_back(f);
        // One matching hole is enough; going on could add the same entry twice.
        break;
      }
    }
  }
  // Nothing newer than the newest: say so by sending the newest entry, once
  // the older holes asked for are all answered.
  if (newest != nullptr && above_newest &&
      chosen.size() < s->config.dir_fill_max &&
      std::find(chosen.begin(), chosen.end(), newest) == chosen.end()) {
    chosen.push_back(newest);
  }
  for (const sim_file* f : chosen) add_dir_frames(*s, *f, &s->serving);
}

void take_request(satellite* s, sat_request r, std::vector<std::string>* log) {
  auto same = std::find_if(
      s->queue.begin(), s->queue.end(),
      [&r](const sat_request& q) { return q.station == r.station; });
  // Only a station not yet queued can be refused, as a replacement does not lengthen the queue.
  if (same == s->queue.end() &&
      static_cast<int>(s->queue.size()) >= s->config.queue_limit) {
    answer(s, r.station, "NO -1");
    ++s->refusals;
    log->push_back("sat: queue full, NO -1 " + r.station);
    return;
  }
  // Queued ahead of the list from queue_pb below, so the station hears its OK before the list that
  // names it. It also uses r.station before `r` is moved from.
  answer(s, r.station, "OK");
  ++s->requests;
  if (same != s->queue.end()) {
    if (same == s->queue.begin()) {  // being served: start again with this
      // Frames built for the old request must not go out under the new one. Clearing serving_head
      // makes sat_next_frame build again from the replacement, which keeps its place at the head.
      s->serving.clear();
      s->serving_head = false;
    }
    *same = std::move(r);
    log->push_back("sat: request replaces the station's earlier one");
  } else {
    s->queue.push_back(std::move(r));
  }
  queue_pb(s);
}

bool parse_dir_fill(const std::string& station, const std::uint8_t* info,
                    std::size_t n, satellite* s,
                    std::vector<std::string>* log) {
  // Flags and a 2-byte block size precede the holes. The block size is not used: directory pieces
  // are cut by config.fragment.
  if (n < 3 || info[0] != 0x10) {
    log->push_back("sat: malformed directory request from " + station +
                   ", ignored");
    return true;
  }
  sat_request r;
  r.station = station;
  r.kind = sat_request_kind::dir_fill;
  std::string line = "sat: directory fill request from " + station + ":";
  // Each hole takes 8 bytes, so n = 19 gives holes at 3 and 11. A trailing part of a hole is
  // ignored.
  for (std::size_t at = 3; at + 8 <= n; at += 8) {
    const std::uint32_t first = le(info + at, 4);
    const std::uint32_t last = le(info + at + 4, 4);
    r.ranges.emplace_back(first, last);
    line += " [" + std::to_string(first) + "," + std::to_string(last) + "]";
  }
  if (r.ranges.empty()) line += " no holes";
  log->push_back(line);
  take_request(s, std::move(r), log);
  return true;
}

bool parse_file_request(const std::string& station, const std::uint8_t* info,
                        std::size_t n, satellite* s,
                        std::vector<std::string>* log) {
  // The flags, 4-byte id and 2-byte block size must be there for every kind, a stop request
  // included.
  if (n < 7 || (info[0] != 0x10 && info[0] != 0x11 && info[0] != 0x12)) {
    log->push_back("sat: malformed file request from " + station + ", ignored");
    return true;
  }
  const std::uint32_t id = le(info + 1, 4);
  const std::size_t asked_block = le(info + 5, 2);
  if (info[0] == 0x11) {
    log->push_back("sat: " + station + " stops file " + hex(id));
    // The match is by station alone; the id in the frame goes to the log but does not select what
    // is withdrawn.
    auto it = std::find_if(
        s->queue.begin(), s->queue.end(),
        [&station](const sat_request& q) { return q.station == station; });
    if (it != s->queue.end()) {
      // Only the head request can have frames in `serving`, so removing one further back leaves
      // the current broadcast running.
      if (it == s->queue.begin()) {
        s->serving.clear();
        s->serving_head = false;
      }
      s->queue.erase(it);
      queue_pb(s);
    }
    // A station with nothing queued gets OK as well, but the broadcast list is repeated only when
    // the queue changed.
    answer(s, station, "OK");
    return true;
  }
  sat_request r;
  r.station = station;
  r.kind = sat_request_kind::file;
  r.file_id = id;
  // A block size of 0 or above the limit becomes the limit: 300 gives 244, while 100 stays 100.
  r.block =
      (asked_block == 0 || asked_block > max_block) ? max_block : asked_block;
  std::string line = "sat: file request from " + station + " for " + hex(id) +
                     " block " + std::to_string(asked_block) + ":";
  if (info[0] == 0x12) {
    for (std::size_t at = 7; at + 5 <= n; at += 5) {
      const std::uint32_t offset = le(info + at, 3);
      const std::uint32_t length = le(info + at + 3, 2);
      // Ranges of length 0 are logged but not kept. If no range is left, the request falls through
      // to the whole file below.
      if (length != 0) r.ranges.emplace_back(offset, length);
      line.append(" ")
          .append(std::to_string(offset))
          .append("+")
          .append(std::to_string(length));
    }
  }
  const sim_file* f = catalog_find(s->files, id);
  if (r.ranges.empty() && f != nullptr) {
    r.ranges.emplace_back(0, static_cast<std::uint32_t>(f->file.size()));
    line += " whole file";
  }
  log->push_back(line);
  // A refusal leaves the queue alone, so an earlier request of the same station is still served.
  if (f == nullptr) {
    answer(s, station, "NO -2");
    ++s->refusals;
    log->push_back("sat: no file " + hex(id) + ", NO -2 " + station);
    return true;
  }
  take_request(s, std::move(r), log);
  return true;
}

// The next round-robin frame: each file's directory entry, then its bytes.
bool next_round_robin(satellite* s, sat_frame* out) {
  // Refilled only when empty. If a request interrupts a file, its remaining frames wait here and
  // go on once the queue is empty again.
  if (s->rr.empty()) {
    if (s->files.files.empty()) return false;
    // Wraps after the last file, and also brings the index back in range if the catalog has become
    // shorter.
    if (s->rr_next >= s->files.files.size()) s->rr_next = 0;
    const sim_file& f = s->files.files[s->rr_next++];
    add_dir_frames(*s, f, &s->rr);
    add_file_frames(*s, f, 0, static_cast<std::uint32_t>(f.file.size()),
                    s->config.block, &s->rr);
  }
  *out = std::move(s->rr.front());
  s->rr.pop_front();
  return true;
}

}  // namespace

satellite sat_make(const sat_config& config, catalog files) {
  satellite s;
  s.config = config;
  // The lower limit of 1 keeps a configured 0 from producing pieces that carry no bytes.
  s.config.block = std::clamp<std::size_t>(s.config.block, 1, max_block);
  s.config.fragment = std::clamp<std::size_t>(s.config.fragment, 1, 237);
  s.files = std::move(files);
  return s;
}

std::string sat_pb_text(const satellite& s) {
  if (s.queue.empty()) return "PB: Empty.\r";
  std::string t = "PB:";
  // In queue order: a directory fill from STN1 ahead of a file request from STN2 gives "PB: STN1\D
  // STN2" and CR.
  for (const sat_request& r : s.queue) {
    t += " " + r.station;
    if (r.kind == sat_request_kind::dir_fill) t += "\\D";
  }
  return t + "\r";
}

bool sat_receive(satellite* s, const byte_vector& frame,
                 std::vector<std::string>* log) {
  // 17 bytes of KISS command, addresses, control and PID, plus at least one info byte. The low
  // four bits of the KISS byte are the command, 0 for data; the high four are the port and are not
  // looked at.
  if (frame.size() < 18 || (frame[0] & 0x0F) != 0) return false;
  ax25_addr want;
  ax25_addr dest;
  ax25_addr source;
  callsign_to_addr(s->config.bdcstcall.c_str(), &want);
  std::copy(frame.begin() + 1, frame.begin() + 8, dest.b);
  std::copy(frame.begin() + 8, frame.begin() + 15, source.b);
  // Tested before the digipeater bit, so that frames for other destinations are passed on without
  // a log line.
  if (addr_compare(&dest, &want) != 0) return false;
  char station[10];
  addr_to_callsign(&source, station);
  // Bit 0 of an address's last byte marks the end of the AX.25 address field. When it is clear,
  // digipeater addresses follow and control and PID are not at 15 and 16, so the frame cannot be
  // read with the fixed positions below.
  if ((frame[14] & 0x01) == 0) {
    log->push_back(std::string("sat: frame from ") + station +
                   " through digipeaters ignored");
    return true;
  }
  // Masks out the poll/final bit, so a UI frame is accepted with or without it.
  if ((frame[15] & ~0x10) != CTL_UI) return false;
  const std::uint8_t pid = frame[16];
  const std::uint8_t* info = frame.data() + 17;
  const std::size_t n = frame.size() - 17;
  if (pid == PID_DIR) return parse_dir_fill(station, info, n, s, log);
  if (pid == PID_FILE) return parse_file_request(station, info, n, s, log);
  return false;
}

bool sat_next_frame(satellite* s, std::int64_t now_ms, sat_frame* out) {
  // With urgent frames waiting, the list is put off until they are out. since_pb is reset when a
  // list is sent, not when it is queued.
  if (s->since_pb >= s->config.pb_every && s->urgent.empty()) queue_pb(s);
  if (!s->urgent.empty()) {
    *out = std::move(s->urgent.front());
    s->urgent.pop_front();
    if (out->what.find("PBLIST") != std::string::npos) {
      s->since_pb = 0;
      s->last_pb_ms = now_ms;
    }
    return true;
  }
  if (!s->queue.empty()) {
    if (!s->serving_head) {
      build_serving(s);
      s->serving_head = true;
    }
    if (!s->serving.empty()) {
      *out = std::move(s->serving.front());
      s->serving.pop_front();
      ++s->since_pb;
      if (s->serving.empty()) {
        // The request leaves the queue only with its last frame, and the new list is made after
        // that, so it no longer names the station.
        s->queue.pop_front();
        s->serving_head = false;
        queue_pb(s);
      }
      return true;
    }
    // A request with nothing to send (ranges past the file's end).
    s->queue.pop_front();
    s->serving_head = false;
    queue_pb(s);
    // queue_pb has just filled `urgent`, so this call returns from the first branch and does not
    // recurse further.
    return sat_next_frame(s, now_ms, out);
  }
  // While this finds a file to send, the idle timer below is not reached, and lists come from the
  // pb_every count instead.
  if (s->config.round_robin && next_round_robin(s, out)) {
    ++s->since_pb;
    return true;
  }
  // A negative last_pb_ms means no list has gone out yet, so the first one is sent at once instead
  // of after pb_idle_ms.
  if (s->last_pb_ms < 0 || now_ms - s->last_pb_ms >= s->config.pb_idle_ms) {
    queue_pb(s);
    return sat_next_frame(s, now_ms, out);
  }
  return false;
}

// sim/bbs_link.cpp: the BBS's AX.25 connected-mode link.
#include "sim/bbs_link.h"

#include <algorithm>
#include <cstdio>

namespace {

constexpr std::uint8_t PF = 0x10;
constexpr std::uint8_t CTL_SABM = 0x2F;
constexpr std::uint8_t CTL_SABME = 0x6F;
constexpr std::uint8_t CTL_DISC = 0x43;
constexpr std::uint8_t CTL_UA = 0x63;
constexpr std::uint8_t CTL_DM = 0x0F;
constexpr std::uint8_t CTL_FRMR = 0x87;
constexpr std::uint8_t CTL_RR = 0x01;
constexpr std::uint8_t CTL_RNR = 0x05;
constexpr std::uint8_t CTL_REJ = 0x09;
constexpr std::uint8_t PID_NONE = 0xF0;

// Bytes: KISS byte, destination 1..7, source 8..14, control 15.
constexpr std::size_t min_frame = 16;

std::string call_of(const ax25_addr& a) {
  // Six characters, a dash, two SSID digits and the NUL make 10.
  char text[10];
  addr_to_callsign(&a, text);
  return text;
}

// A frame to the peer: a command sets the C bit of the destination's SSID
// octet, a response that of the source (AX.25 version 2).
byte_vector frame_to(const bbs_link& l, bool command, std::uint8_t ctl) {
  byte_vector f{l.config.kiss_byte};
  ax25_addr d;
  ax25_addr s;
  addr_copy(&d, &l.peer);
  addr_copy(&s, &l.own);
  // 0x60 sets the two reserved bits of the SSID octet. The source gets 0x01 as well, which ends
  // the address field, since no digipeaters follow.
  d.b[6] |= 0x60 | (command ? 0x80 : 0x00);
  s.b[6] |= 0x61 | (command ? 0x00 : 0x80);
  f.insert(f.end(), d.b, d.b + 7);
  f.insert(f.end(), s.b, s.b + 7);
  f.push_back(ctl);
  return f;
}

// The same to a station that is not (or not yet) the peer.
byte_vector frame_to_station(const bbs_link& l, const ax25_addr& to,
                             bool command, std::uint8_t ctl) {
  // A scratch link with just the three fields that frame_to reads, so that the real peer address
  // stays untouched.
  bbs_link copy_addr;
  copy_addr.config.kiss_byte = l.config.kiss_byte;
  copy_addr.own = l.own;
  copy_addr.peer = to;
  return frame_to(copy_addr, command, ctl);
}

// A negative `nr` leaves the number out, for frames that carry none. The same control bit is shown
// as P on a command and F on a response.
std::string describe(const char* name, const std::string& to, int nr,
                     bool command, bool pf) {
  char line[96];
  if (nr >= 0) {
    std::snprintf(line, sizeof line, "BBS %s to %s nr=%d%s", name, to.c_str(),
                  nr, pf ? (command ? " P" : " F") : "");
  } else {
    std::snprintf(line, sizeof line, "BBS %s to %s%s", name, to.c_str(),
                  pf ? (command ? " P" : " F") : "");
  }
  return line;
}

void send_u(bbs_link* l, const ax25_addr& to, const char* name,
            std::uint8_t ctl, bool f) {
  l->tx.push_back(
      {frame_to_station(*l, to, false,
                        static_cast<std::uint8_t>(ctl | (f ? PF : 0))),
       describe(name, call_of(to), -1, false, f)});
}

void send_s(bbs_link* l, const char* name, std::uint8_t ctl, bool command,
            bool pf) {
  // N(R) sits in the top three bits: RR with V(R)=3 and the P/F bit is 0x01 | 0x60 | 0x10 = 0x71.
  const std::uint8_t c =
      static_cast<std::uint8_t>(ctl | (l->vr << 5) | (pf ? PF : 0));
  l->tx.push_back({frame_to(*l, command, c),
                   describe(name, l->peer_call, l->vr, command, pf)});
  // Every S frame carries N(R), so whatever was owed has now been acknowledged.
  l->ack_owed = false;
}

// Also drops queued fields and received ones not yet collected. Peer, `connected`, `tx`, `events`
// and the running counters are kept.
void reset_sequence(bbs_link* l) {
  l->vs = l->vr = l->va = 0;
  l->unacked.clear();
  l->in_flight = 0;
  l->sent_before = 0;
  l->reject_sent = false;
  l->ack_owed = false;
  l->polling = false;
  l->t1_due = -1;
  l->retries = 0;
  l->received.clear();
}

void end_link(bbs_link* l, const std::string& why,
              std::vector<std::string>* log) {
  // Has to come before peer_call is cleared below. `tx` is left alone, so a UA or DM queued before
  // this call still goes out.
  log->push_back("bbs: disconnected from " + l->peer_call + " (" + why + ")");
  reset_sequence(l);
  l->connected = false;
  l->peer_call.clear();
  l->events.push_back(bbs_link_event::disconnected);
}

// N(R) from the peer: releases the fields it acknowledges. False when it
// names a frame that was never sent.
bool acknowledge(bbs_link* l, int nr, std::int64_t now_ms,
                 std::vector<std::string>* log) {
  // The distance modulo 8 copes with the wrap: V(A)=6 and N(R)=1 give 3, releasing frames 6, 7 and
  // 0.
  const std::size_t k = static_cast<std::size_t>((nr - l->va) & 7);
  if (k > l->in_flight) {
    char line[96];
    std::snprintf(line, sizeof line,
                  "bbs: N(R)=%d outside the outstanding frames (V(A)=%d, "
                  "%zu sent), ignored",
                  nr, l->va, l->in_flight);
    log->push_back(line);
    return false;
  }
  // A repeated N(R) is valid but releases nothing, and T1 keeps running.
  if (k == 0) return true;
  l->unacked.erase(l->unacked.begin(),
                   l->unacked.begin() + static_cast<std::ptrdiff_t>(k));
  l->in_flight -= k;
  // `sent_before` counts fields from the front of `unacked`, so it shrinks with them and stops at
  // 0.
  l->sent_before = l->sent_before > k ? l->sent_before - k : 0;
  l->va = static_cast<std::uint8_t>(nr & 7);
  l->retries = 0;
  // With nothing outstanding there is nothing left to poll for; ending the poll state lets
  // bbs_link_poll send new frames again.
  if (l->in_flight == 0) {
    l->t1_due = -1;
    l->polling = false;
  } else {
    // Progress restarts T1 in full for the frames that remain.
    l->t1_due = now_ms + l->config.t1_ms;
  }
  return true;
}

// Everything sent and not acknowledged goes again, from V(A).
void go_back(bbs_link* l) {
  // Remembers how many fields at the front have been on the air, so poll can mark repeats. max
  // keeps the larger count: after 5 sent, a go-back, 2 resent and another go-back it is still 5.
  l->sent_before = std::max(l->sent_before, l->in_flight);
  // Nothing is sent here; the next bbs_link_poll starts again at the front of `unacked`.
  l->in_flight = 0;
  l->t1_due = -1;
}

void take_i_frame(bbs_link* l, const byte_vector& f, bool pf,
                  std::int64_t now_ms, std::vector<std::string>* log) {
  const std::uint8_t ctl = f[15];
  // The N(R) counts even when the frame itself is out of sequence. The result is not used: a bad
  // N(R) does not stop the data from being taken.
  acknowledge(l, ctl >> 5, now_ms, log);
  const int ns = (ctl >> 1) & 7;
  if (ns == l->vr) {
    l->vr = static_cast<std::uint8_t>((l->vr + 1) & 7);
    ++l->frames_taken;
    l->reject_sent = false;
    // A frame that ends after its control byte carries no field.
    if (f.size() > 17) l->received.emplace_back(f.begin() + 17, f.end());
    if (pf || l->config.ack_each) {
      send_s(l, "RR", CTL_RR, false, pf);
    } else {
      l->ack_owed = true;
    }
    return;
  }
  char line[96];
  std::snprintf(line, sizeof line,
                "bbs: I frame N(S)=%d out of sequence (V(R)=%d), dropped", ns,
                l->vr);
  log->push_back(line);
  // One REJ per gap: the flag stays set until the expected frame arrives, so the rest of a burst
  // does not ask for the same resend again. A poll among those frames still gets its answer, as an
  // RR.
  if (!l->reject_sent) {
    l->reject_sent = true;
    send_s(l, "REJ", CTL_REJ, false, pf);
  } else if (pf) {
    send_s(l, "RR", CTL_RR, false, true);
  }
}

void take_s_frame(bbs_link* l, std::uint8_t ctl, bool command, bool pf,
                  std::int64_t now_ms, std::vector<std::string>* log) {
  const bool known = acknowledge(l, ctl >> 5, now_ms, log);
  // Comes before the N(R) result is tested, so the peer's poll is answered even when its N(R) was
  // ignored.
  if (command && pf) send_s(l, "RR", CTL_RR, false, true);
  if (!known) return;
  const std::uint8_t kind = ctl & 0x0F;
  // Evaluated after acknowledge, which ends the polling state itself when everything has been
  // confirmed.
  const bool poll_answer = !command && pf && l->polling;
  if (poll_answer) {
    l->polling = false;
    l->retries = 0;
  }
  // The answer to our poll shows what the peer has, so frames still in flight are taken as lost.
  // With 2, 3, 4 and 5 in flight, a final RR with N(R)=4 releases two, and 4 and 5 go again.
  if ((poll_answer || kind == CTL_REJ) && l->in_flight > 0) go_back(l);
}

}  // namespace

bbs_link bbs_link_make(const bbs_link_config& config) {
  bbs_link l;
  l.config = config;
  // Modulo 8 allows at most 7 outstanding: with 8, an N(R) acknowledging all of them would look
  // like one acknowledging none.
  l.config.window = std::clamp(l.config.window, 1, 7);
  callsign_to_addr(l.config.bbscall.c_str(), &l.own);
  return l;
}

bool bbs_link_receive(bbs_link* l, const byte_vector& f, std::int64_t now_ms,
                      std::vector<std::string>* log) {
  // A nonzero low nibble in the KISS byte marks something other than a data frame. False means the
  // frame is not for this link; true means it was consumed, even if only logged.
  if (f.size() < min_frame || (f[0] & 0x0F) != 0) return false;
  ax25_addr dest;
  ax25_addr src;
  std::copy(f.begin() + 1, f.begin() + 8, dest.b);
  std::copy(f.begin() + 8, f.begin() + 15, src.b);
  if ((src.b[6] & 0x01) == 0) return false;  // digipeaters follow
  if (addr_compare(&dest, &l->own) != 0) return false;

  const std::uint8_t ctl = f[15];
  const bool pf = (ctl & PF) != 0;
  const bool command = (dest.b[6] & 0x80) != 0;
  // The low bits give the format: xxxxxxx0 is I, xxxxxx01 is S and xxxxxx11 is U.
  const bool is_i = (ctl & 0x01) == 0;
  const bool is_s = (ctl & 0x03) == 0x01;
  // Without the P/F bit one constant matches both forms: a SABM of 0x3F becomes 0x2F.
  const std::uint8_t u = static_cast<std::uint8_t>(ctl & ~PF);
  const std::string from = call_of(src);
  const bool from_peer = l->connected && addr_compare(&src, &l->peer) == 0;

  if (!from_peer) {
    // UA and DM from a stranger get no reply; answering DM with DM could keep two stations at it
    // endlessly.
    if (is_s || is_i || (u != CTL_UA && u != CTL_DM)) {
      if (!l->connected && u == CTL_SABM) {
        // Clears the sequence state before the UA goes out, because both ends must count from 0 on
        // a new connection.
        reset_sequence(l);
        addr_copy(&l->peer, &src);
        l->peer_call = from;
        l->connected = true;
        ++l->connections;
        send_u(l, src, "UA", CTL_UA, pf);
        log->push_back("bbs: connected to " + from);
        l->events.push_back(bbs_link_event::connected);
        return true;
      }
      send_u(l, src, "DM", CTL_DM, pf);
      log->push_back(l->connected
                         ? "bbs: busy with " + l->peer_call + ", DM to " + from
                         : "bbs: not connected, DM to " + from);
    }
    return true;
  }

  if (is_i) {
    take_i_frame(l, f, pf, now_ms, log);
  } else if (is_s) {
    const std::uint8_t kind = ctl & 0x0F;
    if (kind != CTL_RR && kind != CTL_RNR && kind != CTL_REJ) {
      log->push_back("bbs: unknown S frame from " + from + ", ignored");
      return true;
    }
    take_s_frame(l, ctl, command, pf, now_ms, log);
  } else if (u == CTL_SABM) {
    // The station starts over (its side was reset): so does the link, and
    // the user of the link sees a new connection.
    log->push_back("bbs: " + from + " connects again, link reset");
    // Queues the disconnected event ahead of the new connected one, and drops fields of the old
    // connection that would be wrong in the new sequence.
    end_link(l, "new SABM", log);
    reset_sequence(l);
    addr_copy(&l->peer, &src);
    l->peer_call = from;
    l->connected = true;
    ++l->connections;
    send_u(l, src, "UA", CTL_UA, pf);
    log->push_back("bbs: connected to " + from);
    l->events.push_back(bbs_link_event::connected);
  } else if (u == CTL_DISC) {
    send_u(l, src, "UA", CTL_UA, pf);
    end_link(l, "DISC", log);
  } else if (u == CTL_DM) {
    end_link(l, "DM", log);
  } else if (u == CTL_SABME) {
    // Modulo 128 is not spoken: DM tells a version 2.2 station to fall back.
    send_u(l, src, "DM", CTL_DM, pf);
    end_link(l, "SABME", log);
  } else {
    char line[80];
    std::snprintf(line, sizeof line,
                  "bbs: %s frame (ctl=%02x) from %s, ignored",
                  u == CTL_UA     ? "UA"
                  : u == CTL_FRMR ? "FRMR"
                  : u == CTL_UI   ? "UI"
                                  : "unknown",
                  ctl, from.c_str());
    log->push_back(line);
  }
  return true;
}

// True means queued, not delivered: the field is first sent by a later poll and is lost if the
// link ends before that.
bool bbs_link_send(bbs_link* l, const byte_vector& info) {
  if (!l->connected) return false;
  l->unacked.push_back(info);
  return true;
}

void bbs_link_poll(bbs_link* l, std::int64_t now_ms,
                   std::vector<std::string>* log) {
  if (!l->connected) return;
  // A negative `t1_due` means the timer is stopped.
  if (l->t1_due >= 0 && now_ms >= l->t1_due) {
    // With max_retries 3, three polls go out unanswered and the fourth expiry ends the link.
    if (l->retries >= l->config.max_retries) {
      send_u(l, l->peer, "DM", CTL_DM, false);
      end_link(l, "no answer to " + std::to_string(l->retries) + " polls", log);
      return;
    }
    ++l->retries;
    ++l->polls;
    l->polling = true;
    char line[160];
    std::snprintf(line, sizeof line,
                  "bbs: T1 expired with %zu frames unacknowledged, poll %d "
                  "(%ld polls so far)",
                  l->in_flight, l->retries, l->polls);
    log->push_back(line);
    send_s(l, "RR", CTL_RR, true, true);
    l->t1_due = now_ms + l->config.t1_ms;
  }
  if (!l->polling) {
    const std::size_t limit = std::min<std::size_t>(
        l->unacked.size(), static_cast<std::size_t>(l->config.window));
    // Fields before `in_flight` are already out. With V(A)=6, window 4, five queued and one in
    // flight, this sends i = 1 to 3 as N(S) 7, 0 and 1.
    for (std::size_t i = l->in_flight; i < limit; ++i) {
      const byte_vector& info = l->unacked[i];
      const int ns = (l->va + static_cast<int>(i)) & 7;
      // P on the last frame of the batch asks the peer to acknowledge at once instead of at its
      // leisure.
      const bool p = i + 1 == limit;
      const std::uint8_t ctl =
          static_cast<std::uint8_t>(l->vr << 5 | ns << 1 | (p ? PF : 0));
      byte_vector f = frame_to(*l, true, ctl);
      f.push_back(PID_NONE);
      f.insert(f.end(), info.begin(), info.end());
      char what[96];
      std::snprintf(what, sizeof what, "BBS I to %s ns=%d nr=%d%s len=%zu",
                    l->peer_call.c_str(), ns, l->vr, p ? " P" : "",
                    info.size());
      std::string w = what;
      if (i < l->sent_before) {
        ++l->frames_resent;
        w += " (again, " + std::to_string(l->frames_resent) + " resent)";
      }
      l->tx.push_back({std::move(f), w});
      l->in_flight = i + 1;
      l->vs = static_cast<std::uint8_t>((ns + 1) & 7);
      l->ack_owed = false;
      // T1 is not pushed back by later frames; it keeps timing from the first one that started it.
      if (l->t1_due < 0) l->t1_due = now_ms + l->config.t1_ms;
    }
  }
  if (l->ack_owed) send_s(l, "RR", CTL_RR, false, false);
}

void bbs_link_drop(bbs_link* l, const char* reason,
                   std::vector<std::string>* log) {
  if (!l->connected) return;
  // Not a word more to the peer: answers still waiting are not sent.
  std::erase_if(l->tx, [l](const bbs_frame& f) {
    // Compares the destination, so a DM waiting for some other station stays in the queue.
    ax25_addr to;
    std::copy(f.frame.begin() + 1, f.frame.begin() + 8, to.b);
    return addr_compare(&to, &l->peer) == 0;
  });
  // Queued after the purge, which would otherwise remove it too.
  send_u(l, l->peer, "DM", CTL_DM, false);
  end_link(l, reason, log);
}

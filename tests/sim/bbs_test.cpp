// tests/sim/bbs_test.cpp: the simulated BBS driven with built frames: its
// AX.25 link, its FTL0 server on a real upload store, the text session, and
// the program's options.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "broadcast/pfh.h"
#include "framelib/pblib.h"
#include "log/build_info.h"
#include "settings/settings.h"
#include "sim/bbs_disk.h"
#include "sim/bbs_link.h"
#include "sim/catalog.h"
#include "sim/ftl0_packet.h"
#include "sim/ftl0_server.h"
#include "sim/pfh_build.h"
#include "sim/pfh_check.h"
#include "testkit/temp_dir.h"

namespace {

using bytes = std::vector<std::uint8_t>;

constexpr std::int64_t now_s = 1'700'000'000;

void put_call(bytes* out, const std::string& call, int ssid,
              std::uint8_t bits) {
  for (std::size_t i = 0; i < 6; ++i) {
    out->push_back(
        static_cast<std::uint8_t>((i < call.size() ? call[i] : ' ') << 1));
  }
  out->push_back(static_cast<std::uint8_t>(ssid * 2 | bits));
}

// A frame from `from` to PACSAT-12 (or `to`), as an AX.25 v2 station sends
// it: a command sets the C bit of the destination, a response that of the
// source.
bytes frame(std::uint8_t ctl, bool command, const bytes& info = {},
            bool with_pid = false, const std::string& from = "N0CALL",
            const std::string& to = "PACSAT", int to_ssid = 12) {
  bytes f{0x00};
  put_call(&f, to, to_ssid, command ? 0xE0 : 0x60);
  put_call(&f, from, 0, command ? 0x61 : 0xE1);
  f.push_back(ctl);
  if (with_pid) f.push_back(0xF0);
  f.insert(f.end(), info.begin(), info.end());
  return f;
}

constexpr std::uint8_t SABM = 0x2F, DISC = 0x43, UA = 0x63, DM = 0x0F,
                       RR = 0x01, REJ = 0x09, P = 0x10;

bytes i_frame(int ns, int nr, bool p, const bytes& info) {
  return frame(static_cast<std::uint8_t>(nr << 5 | ns << 1 | (p ? P : 0)), true,
               info, true);
}
bytes s_frame(std::uint8_t kind, int nr, bool command, bool pf) {
  return frame(static_cast<std::uint8_t>(nr << 5 | kind | (pf ? P : 0)),
               command);
}

std::string call_at(const bytes& f, std::size_t at) {
  ax25_addr a;
  std::copy(f.begin() + at, f.begin() + at + 7, a.b);
  char text[10];
  addr_to_callsign(&a, text);
  return text;
}

// A frame the BBS sent.
struct sent {
  std::string to;
  std::uint8_t ctl = 0;
  bool command = false;
  bytes info;
  bool is_i() const { return (ctl & 1) == 0; }
  bool pf() const { return (ctl & P) != 0; }
  int nr() const { return ctl >> 5; }
  int ns() const { return (ctl >> 1) & 7; }
  std::uint8_t kind() const { return is_i() ? 0 : ctl & 0xEF & 0x1F; }
};

sent look(const bytes& f) {
  sent s;
  EXPECT_GE(f.size(), 16u);
  EXPECT_EQ(call_at(f, 8), "PACSAT-12");
  s.to = call_at(f, 1);
  s.ctl = f[15];
  s.command = (f[7] & 0x80) != 0;
  EXPECT_NE(s.command, (f[14] & 0x80) != 0) << "C bits of a v2 frame";
  if (s.is_i()) {
    EXPECT_EQ(f[16], 0xF0);
    s.info.assign(f.begin() + 17, f.end());
  }
  return s;
}

bytes read_bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return bytes(std::istreambuf_iterator<char>(in), {});
}

std::uint32_t le(const bytes& b, std::size_t at, int width) {
  std::uint32_t v = 0;
  for (int i = width - 1; i >= 0; --i) v = (v << 8) | b[at + i];
  return v;
}

bytes upload_cmd(std::uint32_t no, std::uint32_t length) {
  bytes p{8, 3};
  for (int i = 0; i < 4; ++i) p.push_back((no >> (8 * i)) & 0xFF);
  for (int i = 0; i < 4; ++i) p.push_back((length >> (8 * i)) & 0xFF);
  return p;
}

// A small file with a good header, as a ground station prepares one.
bytes small_upload(std::size_t body_size = 300, bool extended = true) {
  pfh_fields f;
  f.file_name = "HELLO";
  f.file_ext = "TXT";
  f.extended = extended;
  f.source = "N0CALL";
  f.destination = "ALL";
  f.title = "a test";
  bytes body(body_size);
  for (std::size_t i = 0; i < body_size; ++i) body[i] = i * 7 & 0xFF;
  return pfh_build(f, body);
}

// The BBS and a station that speaks to it.
struct BbsTest : testing::Test {
  BbsTest() { restart(); }

  // A new link and server over the same store folder, as after a restart.
  void restart(ftl0_config c = {}) {
    link = bbs_link_make(bbs_link_config{});
    store = std::make_unique<bbs_disk_store>(dir.path() + "/bbs");
    ASSERT_TRUE(store->ok());
    files = catalog{};
    sim_file existing;
    existing.file_id = 0x100;
    existing.file = small_upload(10);
    existing.header_length = existing.file.size() - 10;
    catalog_add_file(&files, existing);
    EXPECT_TRUE(ftl0_server_start(&server, c, store.get(), &files, &log));
    st_vs = st_vr = 0;
  }

  // A frame from the station; then the server and the link run once.
  std::vector<sent> in(const bytes& f) {
    EXPECT_TRUE(bbs_link_receive(&link, f, now_ms, &log));
    ftl0_server_poll(&server, &link, &files, now_s, &log);
    return out();
  }
  std::vector<sent> out() {
    bbs_link_poll(&link, now_ms, &log);
    std::vector<sent> r;
    for (const bbs_frame& f : link.tx) r.push_back(look(f.frame));
    link.tx.clear();
    return r;
  }

  // Connects and takes the login answer (acknowledged).
  bytes connect() {
    st_vs = st_vr = 0;
    const auto ua = in(frame(SABM | P, true));
    EXPECT_EQ(ua.size(), 2u);  // UA, then the LOGIN_RESP
    EXPECT_EQ(ua[0].ctl, UA | P);
    return take_packets(ua).at(0);
  }

  // The information fields of the BBS's I frames in `frames`, taken in
  // sequence; a poll among them is answered with RR F=1 as a station does.
  std::vector<bytes> take_packets(const std::vector<sent>& frames) {
    std::vector<bytes> r;
    bool polled = false;
    for (const sent& s : frames) {
      if (!s.is_i()) continue;
      EXPECT_EQ(s.ns(), st_vr);
      st_vr = (st_vr + 1) & 7;
      r.push_back(s.info);
      polled = polled || s.pf();
    }
    if (polled) in(s_frame(RR, st_vr, false, true));
    return r;
  }

  // Sends one FTL0 packet in an I frame with P; returns the packets the
  // BBS sent in answer.
  std::vector<bytes> say(const bytes& packet) {
    const auto r = in(i_frame(st_vs, st_vr, true, packet));
    st_vs = (st_vs + 1) & 7;
    return take_packets(r);
  }

  // The whole file in DATA packets of `piece` bytes from `from`.
  void send_data(const bytes& file, std::size_t from, std::size_t piece = 126) {
    for (std::size_t at = from; at < file.size(); at += piece) {
      const std::size_t n = std::min(piece, file.size() - at);
      bytes p{static_cast<std::uint8_t>(n), 0};
      p.insert(p.end(), file.begin() + at, file.begin() + at + n);
      EXPECT_TRUE(say(p).empty()) << "no answer to DATA";
    }
  }

  // Offers `file` as new (number 0) or as `no`; the GO answer's number and
  // offset, or the error code in `error`.
  std::vector<bytes> offer(std::uint32_t no, std::uint32_t length) {
    return say(upload_cmd(no, length));
  }

  bool logged(const std::string& what) const {
    for (const std::string& l : log) {
      if (l.find(what) != std::string::npos) return true;
    }
    return false;
  }

  temp_dir dir;
  bbs_link link;
  std::unique_ptr<bbs_disk_store> store;
  catalog files;
  ftl0_server server;
  std::vector<std::string> log;
  std::int64_t now_ms = 0;
  int st_vs = 0, st_vr = 0;
  bytes go_first;
};

TEST_F(BbsTest, ConnectLogsInAndDisconnects) {
  const bytes login = connect();
  ASSERT_EQ(login.size(), 7u);
  EXPECT_EQ(login[0], 5);
  EXPECT_EQ(login[1], 2);
  EXPECT_EQ(le(login, 2, 4), static_cast<std::uint32_t>(now_s));
  EXPECT_TRUE(link.connected);
  EXPECT_EQ(link.unacked.size(), 0u) << "the RR acknowledged the login";

  // Another station is turned away while busy; a frame to another
  // callsign is not the BBS's at all.
  auto r = in(frame(SABM | P, true, {}, false, "W1AW"));
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0].to, "W1AW");
  EXPECT_EQ(r[0].ctl, DM | P);
  EXPECT_FALSE(bbs_link_receive(
      &link, frame(SABM | P, true, {}, false, "N0CALL", "PACSAT", 11), 0,
      &log));
  EXPECT_FALSE(bbs_link_receive(
      &link, frame(0x03, true, {'x'}, true, "N0CALL", "QST"), 0, &log));

  r = in(frame(DISC | P, true));
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0].ctl, UA | P);
  EXPECT_FALSE(r[0].command);
  EXPECT_FALSE(link.connected);
  // Not connected: DISC and I frames get DM with F copying P.
  r = in(frame(DISC, true));
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0].ctl, DM);
  r = in(i_frame(0, 0, true, {'h', 'i'}));
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0].ctl, DM | P);
  EXPECT_TRUE(logged("bbs: connected to N0CALL"));
  EXPECT_TRUE(logged("bbs: disconnected from N0CALL (DISC)"));
}

TEST_F(BbsTest, RealLoginHasLengthEightAndThreeMoreBytes) {
  ftl0_config c;
  c.real_login = true;
  c.login_flags = 0x20;
  restart(c);
  const bytes login = connect();
  ASSERT_EQ(login.size(), 10u);
  EXPECT_EQ(login[0], 8);
  EXPECT_EQ(login[1], 2);
  EXPECT_EQ(login[6], 0x20);
}

// Uploads `file` whole in a new upload; returns the number given.
std::uint32_t upload_whole(BbsTest* t, const bytes& file,
                           std::size_t piece = 126) {
  const auto go = t->offer(0, static_cast<std::uint32_t>(file.size()));
  EXPECT_EQ(go.size(), 1u);
  if (go.size() != 1) return 0;
  EXPECT_EQ(go[0].size(), 10u);
  EXPECT_EQ(go[0][1], ftl0::UL_GO_RESP);
  EXPECT_EQ(le(go[0], 6, 4), 0u);
  const std::uint32_t no = le(go[0], 2, 4);
  t->send_data(file, 0, piece);
  const auto end = t->say({0, 1});
  EXPECT_EQ(end.size(), 1u);
  if (end.size() == 1) {
    EXPECT_EQ(end[0][1], ftl0::UL_ACK_RESP);
  }
  return no;
}

TEST_F(BbsTest, UploadJoinsTheCatalogWithNumberAndUploadTime) {
  connect();
  const bytes file = small_upload(300, false);  // no UPLOAD_TIME item yet
  const std::uint32_t no = upload_whole(this, file);
  EXPECT_EQ(no, 0x101u) << "above every file held";
  const sim_file* f = catalog_find(files, no);
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(f->upload_time, static_cast<std::uint32_t>(now_s));
  EXPECT_EQ(f->name, "HELLO.TXT");
  // Pelorin's own parser reads the stamped header as good.
  pfh_info info{};
  ASSERT_EQ(
      pfh_parse(&info, f->file.data(), static_cast<int>(f->header_length)), 0);
  EXPECT_EQ(info.file_number, no);
  EXPECT_EQ(info.upload_time, static_cast<std::uint32_t>(now_s));
  EXPECT_EQ(info.file_size, f->file.size());
  EXPECT_EQ(f->file.size(), file.size() + 7) << "an UPLOAD_TIME item added";
  EXPECT_EQ(bytes(f->file.end() - 300, f->file.end()),
            bytes(file.end() - 300, file.end()));
  EXPECT_EQ(pfh_check_upload(f->file, nullptr), pfh_verdict::good);
  EXPECT_TRUE(logged("ftl0: rx DATA 0..125 of 101"));
  EXPECT_TRUE(logged("ftl0: tx UL_ACK_RESP file_no=101"));

  // The finished upload outlives a restart, and is then complete.
  restart();
  ASSERT_NE(catalog_find(files, no), nullptr);
  EXPECT_EQ(catalog_find(files, no)->upload_time,
            static_cast<std::uint32_t>(now_s));
  connect();
  const auto r = offer(no, static_cast<std::uint32_t>(file.size()));
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0], (bytes{1, ftl0::UL_ERROR_RESP, ftl0::ER_FILE_COMPLETE}));
}

TEST_F(BbsTest, RealUploadFilesAreTaken) {
  const std::string dir_path = PELORIN_DATA_DIR "/uploads/";
  for (const char* name :
       {"G0KLA6.zip.20231006_0058.ul", "G0KLA9.jpg.20231006_0059.ul"}) {
    SCOPED_TRACE(name);
    const bytes file = read_bytes(dir_path + name);
    if (file.empty()) {
      GTEST_SKIP() << "no real upload files in " << dir_path;
    }
    connect();
    const std::uint32_t no = upload_whole(this, file, 236);
    const sim_file* f = catalog_find(files, no);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->file.size(), file.size()) << "UPLOAD_TIME kept its place";
    pfh_info info{};
    ASSERT_EQ(
        pfh_parse(&info, f->file.data(), static_cast<int>(f->header_length)),
        0);
    EXPECT_EQ(info.file_number, no);
    in(frame(DISC | P, true));
  }
}

TEST_F(BbsTest, DroppedUploadContinuesAfterARestartFromTheStoredOffset) {
  ftl0_config c;
  c.drop_after = 200;
  restart(c);
  connect();
  const bytes file = small_upload(500);
  auto go = offer(0, static_cast<std::uint32_t>(file.size()));
  ASSERT_EQ(go.size(), 1u);
  const std::uint32_t no = le(go[0], 2, 4);
  // Two DATA packets of 126: the second crosses 200 bytes and the link is
  // dropped with DM; both are stored.
  bytes p{126, 0};
  p.insert(p.end(), file.begin(), file.begin() + 126);
  EXPECT_TRUE(say(p).empty());
  p.assign({126, 0});
  p.insert(p.end(), file.begin() + 126, file.begin() + 252);
  const auto r = in(i_frame(st_vs, st_vr, true, p));
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0].ctl, DM);
  EXPECT_FALSE(link.connected);
  EXPECT_TRUE(logged("dropped after 252 data bytes"));

  restart();
  connect();
  go = offer(no, static_cast<std::uint32_t>(file.size()));
  ASSERT_EQ(go.size(), 1u);
  EXPECT_EQ(go[0][1], ftl0::UL_GO_RESP);
  EXPECT_EQ(le(go[0], 2, 4), no);
  EXPECT_EQ(le(go[0], 6, 4), 252u) << "both packets were stored";
  log.clear();
  send_data(file, 252);
  EXPECT_TRUE(logged("ftl0: rx DATA 252..377 of"));
  for (const std::string& l : log) {
    EXPECT_EQ(l.find("rx DATA 0.."), std::string::npos) << l;
    EXPECT_EQ(l.find("rx DATA 126.."), std::string::npos) << l;
  }
  const auto end = say({0, 1});
  ASSERT_EQ(end.size(), 1u);
  EXPECT_EQ(end[0][1], ftl0::UL_ACK_RESP);
  const sim_file* f = catalog_find(files, no);
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(bytes(f->file.end() - 500, f->file.end()),
            bytes(file.end() - 500, file.end()));
}

// --bbs-drop-after drops one connection; --bbs-drop-every each of them.
TEST_F(BbsTest, DropAfterDropsOnceUnlessEveryConnection) {
  for (const bool every : {false, true}) {
    SCOPED_TRACE(every ? "every" : "once");
    ftl0_config c;
    c.drop_after = 100;
    c.drop_every = every;
    restart(c);
    const bytes file = small_upload(500);
    std::vector<bool> dropped;
    for (int conn = 0; conn < 3; ++conn) {
      connect();
      const auto go = offer(conn == 0 ? 0 : le(go_first, 2, 4),
                            static_cast<std::uint32_t>(file.size()));
      ASSERT_EQ(go.size(), 1u);
      if (conn == 0) go_first = go[0];
      const std::uint32_t at = le(go[0], 6, 4);
      bytes p{126, 0};
      p.insert(p.end(), file.begin() + at, file.begin() + at + 126);
      const auto r = in(i_frame(st_vs, st_vr, true, p));
      st_vs = (st_vs + 1) & 7;
      dropped.push_back(!link.connected);
      if (link.connected) in(frame(DISC | P, true));
    }
    EXPECT_EQ(dropped, (std::vector<bool>{true, every, every}));
  }
}

// With ack_each every I frame taken gets its RR at once, as Direwolf does.
TEST_F(BbsTest, AckEachAnswersEveryFrame) {
  bbs_link_config lc;
  lc.ack_each = true;
  link = bbs_link_make(lc);
  connect();
  EXPECT_TRUE(
      bbs_link_receive(&link, i_frame(0, st_vr, false, {0, 1}), 0, &log));
  EXPECT_TRUE(
      bbs_link_receive(&link, i_frame(1, st_vr, false, {0, 1}), 0, &log));
  const auto r = out();
  ASSERT_EQ(r.size(), 2u);
  EXPECT_EQ(r[0].kind(), RR);
  EXPECT_EQ(r[0].nr(), 1);
  EXPECT_FALSE(r[0].pf());
  EXPECT_EQ(r[1].nr(), 2);
}

TEST_F(BbsTest, OffersAreRefusedWithTheProtocolsCodes) {
  ftl0_config c;
  c.room = 1000;
  restart(c);
  connect();
  auto go = offer(0, 600);
  ASSERT_EQ(go.size(), 1u);
  const std::uint32_t partial = le(go[0], 2, 4);
  struct refusal {
    const char* what;
    std::uint32_t no, length;
    std::uint8_t code;
  };
  const refusal cases[] = {
      {"length differs from the first offer", partial, 601,
       ftl0::ER_BAD_CONTINUE},
      {"no such number", 0x5555, 10, ftl0::ER_NO_SUCH_FILE_NUMBER},
      {"a file the satellite holds", 0x100, 10, ftl0::ER_FILE_COMPLETE},
      {"more than the room left", 0, 401, ftl0::ER_NO_ROOM},
  };
  for (const refusal& r : cases) {
    SCOPED_TRACE(r.what);
    EXPECT_EQ(offer(r.no, r.length),
              std::vector<bytes>{(bytes{1, ftl0::UL_ERROR_RESP, r.code})});
  }
  go = offer(0, 400);  // just fits
  ASSERT_EQ(go.size(), 1u);
  EXPECT_EQ(go[0][1], ftl0::UL_GO_RESP);
}

TEST_F(BbsTest, BadFilesAreRefusedAtDataEnd) {
  const bytes good = small_upload(300);
  auto broken = [&](std::size_t at, std::uint8_t xor_with) {
    bytes f = good;
    f[at] ^= xor_with;
    return f;
  };
  // The data of FILE_SIZE (item 0x04) starts at 29 in a built header: one
  // more, with the header checksum redone so that only the size is wrong.
  bytes size_wrong = good;
  ASSERT_EQ(size_wrong[26], 0x04);
  size_wrong[29] ^= 0x01;
  {
    const std::size_t hl = good.size() - 300;
    // HEADER_CHECKSUM's data: after items 1..9 (magic 2 + 7 + 11 + 6 + 7 +
    // 7 + 7 + 4 + 4 + 5 = 60) and its own id and length.
    ASSERT_EQ(size_wrong[60], 0x0A);
    size_wrong[63] = size_wrong[64] = 0;
    const std::uint16_t sum = pfh_sum16(size_wrong.data(), hl);
    size_wrong[63] = sum & 0xFF;
    size_wrong[64] = sum >> 8;
  }
  struct nak_case {
    const char* what;
    bytes file;
    std::size_t send;  // bytes sent of it; the offer is file.size()
    std::uint8_t code;
  };
  const nak_case cases[] = {
      {"bad magic", broken(0, 0xFF), good.size(), ftl0::ER_BAD_HEADER},
      {"FILE_SIZE wrong", size_wrong, good.size(), ftl0::ER_BAD_HEADER},
      {"short of the offer", good, good.size() - 10, ftl0::ER_BAD_HEADER},
      {"header byte changed", broken(5, 0x01), good.size(),
       ftl0::ER_HEADER_CHECK},
      {"body byte changed", broken(good.size() - 1, 0x01), good.size(),
       ftl0::ER_BODY_CHECK},
  };
  connect();
  for (const nak_case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto go = offer(0, static_cast<std::uint32_t>(c.file.size()));
    ASSERT_EQ(go.size(), 1u);
    const std::uint32_t no = le(go[0], 2, 4);
    send_data(bytes(c.file.begin(), c.file.begin() + c.send), 0);
    EXPECT_EQ(say({0, 1}),
              std::vector<bytes>{(bytes{1, ftl0::UL_NAK_RESP, c.code})});
    EXPECT_EQ(catalog_find(files, no), nullptr);
    // The refused upload is forgotten.
    EXPECT_EQ(offer(no, static_cast<std::uint32_t>(c.file.size())),
              std::vector<bytes>{(bytes{1, ftl0::UL_ERROR_RESP,
                                        ftl0::ER_NO_SUCH_FILE_NUMBER})});
  }
}

TEST_F(BbsTest, CurrentServerWantsTheNumberItGaveInTheHeader) {
  ftl0_config c;
  c.current = true;
  restart(c);
  connect();
  bytes file = small_upload(100);  // FILE_NUMBER 0
  auto go = offer(0, static_cast<std::uint32_t>(file.size()));
  ASSERT_EQ(go.size(), 1u);
  send_data(file, 0);
  EXPECT_EQ(
      say({0, 1}),
      std::vector<bytes>{(bytes{1, ftl0::UL_NAK_RESP, ftl0::ER_BAD_HEADER})});
  // The station puts the number given into its header and tries again.
  go = offer(0, static_cast<std::uint32_t>(file.size()));
  ASSERT_EQ(go.size(), 1u);
  const std::uint32_t no = le(go[0], 2, 4);
  pfh_stamp_upload(&file, no, 0);
  send_data(file, 0);
  const auto end = say({0, 1});
  ASSERT_EQ(end.size(), 1u);
  EXPECT_EQ(end[0][1], ftl0::UL_ACK_RESP);
  EXPECT_NE(catalog_find(files, no), nullptr);
}

TEST_F(BbsTest, GapGetsRejectAndAPollGetsRr) {
  connect();
  // N(S) 1 while 0 is expected: dropped, one REJ carrying N(R) 0.
  auto r = in(i_frame(1, st_vr, false, upload_cmd(0, 100)));
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0].kind(), REJ);
  EXPECT_EQ(r[0].nr(), 0);
  // More of the same gap: silent unless it polls, then RR F=1.
  EXPECT_TRUE(in(i_frame(2, st_vr, false, {0, 1})).empty());
  r = in(i_frame(2, st_vr, true, {0, 1}));
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0].kind(), RR);
  EXPECT_TRUE(r[0].pf());
  EXPECT_EQ(r[0].nr(), 0);
  EXPECT_TRUE(server.partial.empty()) << "nothing out of sequence was taken";
  // Sent again in order: taken; frames without poll get one RR together.
  EXPECT_TRUE(
      bbs_link_receive(&link, i_frame(0, st_vr, false, {'a'}), 0, &log));
  EXPECT_TRUE(
      bbs_link_receive(&link, i_frame(1, st_vr, false, {'b'}), 0, &log));
  r = out();
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0].kind(), RR);
  EXPECT_FALSE(r[0].pf());
  EXPECT_EQ(r[0].nr(), 2);
}

TEST_F(BbsTest, UnacknowledgedFramesArePolledForAndSentAgain) {
  // The login goes out with P; the station does not answer.
  auto r = in(frame(SABM | P, true));
  ASSERT_EQ(r.size(), 2u);
  ASSERT_TRUE(r[1].is_i());
  EXPECT_TRUE(r[1].pf());
  now_ms += link.config.t1_ms;
  r = out();
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0].kind(), RR);
  EXPECT_TRUE(r[0].command);
  EXPECT_TRUE(r[0].pf());
  // Its answer says it has nothing: the login goes again.
  r = in(s_frame(RR, 0, false, true));
  ASSERT_EQ(r.size(), 1u);
  ASSERT_TRUE(r[0].is_i());
  EXPECT_EQ(r[0].ns(), 0);
  EXPECT_EQ(r[0].info[1], ftl0::LOGIN_RESP);
  EXPECT_EQ(link.frames_resent, 1);
  // An RR poll from the station is answered at once with F=1.
  r = in(s_frame(RR, 1, true, true));
  ASSERT_EQ(r.size(), 1u);
  EXPECT_FALSE(r[0].command);
  EXPECT_EQ(r[0].ctl, RR | P);
  EXPECT_TRUE(link.unacked.empty());
  // Window: five packets queued, four go out, P on the fourth.
  for (int i = 0; i < 5; ++i) bbs_link_send(&link, {1, 5, 4});
  r = out();
  ASSERT_EQ(r.size(), 4u);
  EXPECT_EQ(r[0].ns(), 1);
  EXPECT_FALSE(r[2].pf());
  EXPECT_TRUE(r[3].pf());
  EXPECT_EQ(in(s_frame(RR, 5, false, true)).size(), 1u);  // the fifth
  // Polls that stay unanswered end the link with DM.
  for (int i = 0; i < link.config.max_retries; ++i) {
    now_ms += link.config.t1_ms;
    EXPECT_EQ(out().size(), 1u);
  }
  now_ms += link.config.t1_ms;
  r = out();
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0].ctl, DM);
  EXPECT_FALSE(link.connected);
}

TEST_F(BbsTest, TextSessionEchoesLines) {
  connect();
  const std::string typed = "hello\rwor";
  auto echo = say(bytes(typed.begin(), typed.end()));
  const std::string greeting = ftl0_text_greeting;
  ASSERT_EQ(echo.size(), 2u);
  EXPECT_EQ(echo[0], bytes(greeting.begin(), greeting.end()));
  EXPECT_EQ(echo[1], (bytes{'h', 'e', 'l', 'l', 'o', '\r'}));
  echo = say({'l', 'd', '\r', '\n', '\r'});
  ASSERT_EQ(echo.size(), 2u);
  EXPECT_EQ(echo[0], (bytes{'w', 'o', 'r', 'l', 'd', '\r'}));
  EXPECT_EQ(echo[1], (bytes{'\r'}));
  // An FTL0 command is just text now.
  echo = say(upload_cmd(0, 0x20));
  EXPECT_TRUE(echo.empty());
  EXPECT_TRUE(server.partial.empty());

  ftl0_config c;
  c.text_only = true;
  restart(c);
  const auto r = in(frame(SABM | P, true));
  const auto first = take_packets(r);
  ASSERT_EQ(first.size(), 1u);
  EXPECT_EQ(first[0], bytes(greeting.begin(), greeting.end()));
}

// Runs pacsat-sim with `args`: what it printed on stdout, stderr and its
// exit status.
struct run_result {
  std::string out, err;
  int status = -1;
};
run_result run_sim(const std::string& args) {
  temp_dir d;
  const std::string err_file = d.path() + "/err";
  const std::string cmd = PACSAT_SIM_BIN " " + args + " 2>" + err_file;
  std::FILE* p = ::popen(cmd.c_str(), "r");
  run_result r;
  if (p == nullptr) return r;
  char buf[4096];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) r.out.append(buf, n);
  const int w = ::pclose(p);
  r.status = WIFEXITED(w) ? WEXITSTATUS(w) : -1;
  std::ifstream e(err_file);
  r.err.assign(std::istreambuf_iterator<char>(e), {});
  return r;
}

TEST(PacsatSimProgram, HelpListsTheBbsOptions) {
  const run_result r = run_sim("--help");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out.rfind("Usage: pacsat-sim [options] [--files] FOLDER\n", 0),
            0u);
  for (const char* o :
       {"--bbscall CALL", "--bbs-store DIR", "--bbs-room BYTES",
        "--bbs-drop-after N", "--bbs-drop-every N", "--bbs-ack-each",
        "--bbs-real-login", "--bbs-current", "--bbs-text", "--uplink-delay MS",
        "--uplink-loss P", "--uplink-pace", "--version"}) {
    EXPECT_NE(r.out.find(o), std::string::npos) << o;
  }
}

TEST(PacsatSimProgram, VersionAndWrongCommandLines) {
  const run_result v = run_sim("--version");
  EXPECT_EQ(v.status, 0);
  EXPECT_EQ(v.out, std::string("pacsat-sim ") + pelorin_version + " (commit " +
                       pelorin_commit + ")\n");
  struct wrong {
    const char* args;
    const char* says;
  };
  for (const wrong& w : {wrong{"--no-such-option folder", "no-such-option"},
                         wrong{"--rate", "rate"},
                         wrong{"--rate fast folder", "bad value for --rate"},
                         wrong{"", "no folder of files given"}}) {
    SCOPED_TRACE(w.args);
    const run_result r = run_sim(w.args);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find(w.says), std::string::npos) << r.err;
    if (std::string(w.args).rfind("--rate fast", 0) != 0) {
      EXPECT_NE(r.err.find("Usage: pacsat-sim [options] [--files] FOLDER\n"),
                std::string::npos)
          << r.err;
    }
  }
}

}  // namespace

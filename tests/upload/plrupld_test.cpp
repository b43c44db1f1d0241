// tests/upload/plrupld_test.cpp: the FTL0 upload client against scripted
// server packets. The tests play the link's part on ax25_link: they take
// conn_req, set state, push packets onto rcv_queue and read snd_queue.
#include "upload/plrupld.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "ax25/ax25lnk.h"
#include "broadcast/pfh.h"
#include "framelib/pblib.h"
#include "log/plr_log.h"
#include "platform/clock.h"
#include "settings/flags.h"
#include "settings/settings.h"
#include "testkit/temp_dir.h"
#include "tests/support/test_util.h"
#include "tests/upload/ftl0_sim_codes.h"
#include "upload/ul_header.h"
#include "wire/ftl0.h"

namespace {

using bytes = std::vector<std::uint8_t>;

// Values for ax25_link.state, each one less than the number in its name. The tests set s1 for a
// link that is down, s2 while it is connecting and s5 once it is up.
constexpr std::uint8_t s1 = 0, s2 = 1, s5 = 4;

void release_all(frame_queue* q) {
  while (auto* f = static_cast<frame_buf*>(queue_pop(q))) frame_free(f);
}

// Low byte first, as FTL0 sends its numbers: 0x1a2b becomes 2B 1A 00 00.
bytes le32(std::uint32_t v) {
  return {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8),
          static_cast<std::uint8_t>(v >> 16),
          static_cast<std::uint8_t>(v >> 24)};
}

// A packet starts with the count of its data bytes, then its type. Here 5 data bytes follow type
// 2: the time 10 32 54 76, which reads as 0x76543210 or 1985229328, and the flags 0x80.
bytes login_resp() { return {0x05, 0x02, 0x10, 0x32, 0x54, 0x76, 0x80}; }
bytes go_resp(std::uint32_t no, std::uint32_t offset) {
  bytes b{0x08, 0x04};
  for (auto x : le32(no)) b.push_back(x);
  for (auto x : le32(offset)) b.push_back(x);
  return b;
}
bytes error_resp(std::uint8_t code) { return {0x01, 0x05, code}; }
bytes nak_resp(std::uint8_t code) { return {0x01, 0x07, code}; }
bytes ack_resp() { return {0x00, 0x06}; }
// Not a server packet but the offer expected from the client. A new file is offered with number 0,
// a continued one with the number it already has.
bytes upload_cmd(std::uint32_t no, std::uint32_t length) {
  bytes b{0x08, 0x03};
  for (auto x : le32(no)) b.push_back(x);
  for (auto x : le32(length)) b.push_back(x);
  return b;
}

// The smallest valid PACSAT File Header (FILE_NUMBER 0, HEADER_CHECKSUM,
// BODY_OFFSET), then `body`: what the client offers.
std::string upload_text(const std::string& body) {
  // After the bytes AA 55 come items of a two-byte id, a length and the data. The file number lies
  // at bytes 5 to 8, the checksum at 12 and 13, and the body offset at 17 and 18 holds 22, the
  // size of the whole header. An item with id 0 and length 0 ends it.
  std::string h = {'\xAA', '\x55', 1, 0,    4, 0, 0,  0, 0, 0x0A, 0,
                   2,      0,      0, 0x0B, 0, 2, 22, 0, 0, 0,    0};
  // The checksum is the sum of the header bytes without its own two. For this header that is 307,
  // or 0x133, stored low byte first as 33 01.
  unsigned sum = 0;
  for (std::size_t i = 0; i < h.size(); ++i)
    if (i != 12 && i != 13) sum += static_cast<std::uint8_t>(h[i]);
  h[12] = static_cast<char>(sum & 0xFF);
  h[13] = static_cast<char>(sum >> 8);
  return h + body;
}
constexpr int header_bytes = 22;

// `file` as the client sends it once the server gave it number `no`.
std::string with_number(std::string file, std::uint32_t no) {
  // The patch works on the by-value copy, so the caller's string keeps number 0. It uses the
  // client's own ul_header_patch, which also renews the checksum; UploadHeaderTest checks that
  // function separately by parsing its result.
  ul_header_span span;
  EXPECT_TRUE(ul_header_patch(reinterpret_cast<std::uint8_t*>(file.data()),
                              static_cast<int>(file.size()), no, &span));
  return file;
}

// An upload file of `n` bytes in all (at least the header's 22): the
// header, then a pattern.
std::string pattern_bytes(int n) {
  // The pattern runs 3, 10, 17 and so on, and as 7 is odd it repeats only after 256 bytes, so a
  // lost or shifted piece shows up in a comparison. With n below 22 the result is still the
  // 22-byte header.
  std::string s;
  for (int i = 0; i < n - header_bytes; ++i)
    s.push_back(static_cast<char>(i * 7 + 3));
  return upload_text(s);
}

std::string data_dir() { return PELORIN_DATA_DIR; }

// Drives the upload state machine one pass at a time and stands in for both link and server. As
// the tests see it, upload_state is 0 when idle, 1 after the connect request, 2 while connecting,
// 3 waiting for the login, 4 ready to offer, 6 sending, 7 about to disconnect and 8 waiting for
// the link to fall.
struct UploadTest : testing::Test {
  // The members are built before this body runs, so the temporary directory and the fake clock are
  // in place when restart opens plr.log. The time is static and shared by the tests, so it is set
  // anew here.
  UploadTest() {
    now = 1'000'000;
    restart();
  }
  // Fresh module state, this station's settings, plr.log open.
  static void restart() {
    // reset clears the settings, so a test that wants others must set them after restart. Files,
    // console and the time are left alone; table tests clear what they need themselves.
    reset();
    std::snprintf(settings.bbscall, sizeof settings.bbscall, "PFS3-12");
    std::snprintf(settings.mycall, sizeof settings.mycall, "AB1CD");
    settings.tncid = 3;
    settings.maxframe = 4;
    (void)printed([] { log_open(); });
  }
  // The body runs before the members are destroyed, so the module state is cleared while dir still
  // exists.
  ~UploadTest() override {
    reset();
    clock_use(old_clock);
  }
  static void reset() {
    plrupld_test_reset();
    // The queues are emptied before the record is overwritten. The other way round, the queue
    // heads would be lost and their frames never freed.
    release_all(&ax25_link.rcv_queue);
    release_all(&ax25_link.snd_queue);
    ax25_link = ax25_link_record{};
    settings_test_reset();
  }

  // Runs `n` passes, adding what they print to `console`.
  void poll(int n = 1) {
    console += printed([n] {
      for (int i = 0; i < n; ++i) upload_poll();
    });
  }
  // The frame passes to rcv_queue and is read by a later poll; reset frees what a test leaves
  // there. An empty `b` makes a frame of length 0.
  void server(const bytes& b) {
    frame_buf* f = frame_alloc(static_cast<int>(b.size()));
    frame_put(f, b.data(), static_cast<int>(b.size()));
    queue_append(&ax25_link.rcv_queue, f);
  }
  // Everything on snd_queue, taken off as the peer's acknowledgement would.
  std::vector<bytes> sent() {
    std::vector<bytes> out;
    // The client takes what is still on snd_queue as unacknowledged, so calling this opens its
    // window again and moves its count of acknowledged bytes on.
    while (auto* f = static_cast<frame_buf*>(queue_pop(&ax25_link.snd_queue))) {
      out.emplace_back(f->bytes(), f->bytes() + f->length);
      frame_free(f);
    }
    return out;
  }
  // Key U, the link takes the request and connects, the server logs in.
  void connect_and_login() {
    // A failed ASSERT leaves only this helper, and the calling test goes on from whatever state
    // was reached. The login is queued only after state 3 is confirmed.
    upload_request = 1;
    poll();
    ASSERT_EQ(upload_state, 1);
    ASSERT_EQ(ax25_link.conn_req, 1);
    poll();
    ASSERT_EQ(upload_state, 1) << "waits while conn_req reads 1";
    ax25_link.conn_req = 0;
    ax25_link.state = s2;
    poll(2);
    ASSERT_EQ(upload_state, 2);
    ax25_link.state = s5;
    poll(2);
    ASSERT_EQ(upload_state, 3);
    server(login_resp());
    poll();
    ASSERT_EQ(upload_state, 4);
  }
  // From Offering: the offer goes out and the server answers `answer`.
  bytes offer_and_answer(const bytes& answer) {
    // The first pass sends the offer and the second reads the answer. The offer is taken off the
    // queue in between, so the caller can compare it and finds snd_queue empty of it afterwards.
    poll();
    std::vector<bytes> s = sent();
    EXPECT_EQ(s.size(), 1u);
    server(answer);
    poll();
    return s.empty() ? bytes{} : s[0];
  }
  // Runs the transfer to its end, acknowledging every packet at once;
  // returns the packets sent (DATA_END last).
  std::vector<bytes> transfer(int limit = 5000) {
    std::vector<bytes> all;
    // Ends when DATA_END has gone out and the step turns to waiting for the answer, when the
    // upload leaves state 6 through an error, or at the limit. Emptying snd_queue after each pass
    // keeps the window from filling.
    for (int i = 0; i < limit && upload_state == 6 &&
                    upload_ctx.step != upload_step::answer;
         ++i) {
      poll();
      for (bytes& b : sent()) all.push_back(b);
    }
    return all;
  }
  // From Disconnect: the link takes disc_req and falls to S1.
  void finish() {
    // Takes two passes: one raises disc_req, the other sees the link down and returns to idle. It
    // must start from state 7, as a dropped link goes to 8 without disc_req.
    poll();
    EXPECT_EQ(ax25_link.disc_req, 1);
    EXPECT_EQ(upload_state, 8);
    ax25_link.state = s1;
    poll();
    EXPECT_EQ(upload_state, 0);
  }
  // Removes every file but plr.log, for the next case of a table.
  static void clear_dir() {
    // The names are collected first because it is unspecified whether a running directory_iterator
    // notices removals.
    std::vector<std::filesystem::path> names;
    for (const auto& e : std::filesystem::directory_iterator("."))
      if (e.path().filename() != "plr.log") names.push_back(e.path());
    for (const auto& n : names) std::filesystem::remove(n);
  }
  // plr.log without the time stamps and the log's own start record.
  static std::vector<std::string> log_records() {
    std::vector<std::string> out;
    std::string text = read_file("plr.log");
    std::size_t at = 0;
    while (at < text.size()) {
      // Without a final newline `end` is npos, and substr then takes the rest of the text.
      std::size_t end = text.find('\n', at);
      std::string line = text.substr(at, end - at);
      at = end == std::string::npos ? text.size() : end + 1;
      // The time stamp takes the first 27 characters; a line no longer than that is kept whole.
      // The "Start " test has to come after the cut.
      if (line.size() > 27) line = line.substr(27);
      if (line.rfind("Start ", 0) == 0) continue;
      out.push_back(line);
    }
    return out;
  }

  // Static so that the clock lambda can read it without a capture; only a lambda without captures
  // converts to a plain function pointer.
  static inline std::int64_t now;
  temp_dir dir;
  std::string console;
  clock_source old_clock = clock_use([] { return now; });
};

// The data bytes of the DATA packets, in order, and their sizes.
std::string data_of(const std::vector<bytes>& packets,
                    std::vector<int>* sizes = nullptr) {
  std::string d;
  for (const bytes& p : packets) {
    // Type 0 is DATA, so DATA_END (type 1) is skipped. For a DATA packet the first byte must equal
    // the number of bytes after the two-byte header.
    if (p.size() < 2 || p[1] != 0) continue;
    EXPECT_EQ(p[0], p.size() - 2);
    d.append(p.begin() + 2, p.end());
    if (sizes != nullptr) sizes->push_back(static_cast<int>(p.size() - 2));
  }
  return d;
}

TEST_F(UploadTest, NoFileConnectsLogsInAndDisconnects) {
  connect_and_login();
  poll();
  EXPECT_EQ(upload_state, 7);
  finish();
  EXPECT_TRUE(sent().empty()) << "no UPLOAD_CMD";
  EXPECT_EQ(console,
            "FTL0: CONNECT REQUEST\n"
            "FTL0: CONNECTED to PFS3-12\n"
            "FTL0: LOGIN_RESP login_time:1985229328,login_flags:80\n"
            "FTL0: DISCONNECT REQUEST\n"
            "FTL0: DISCONNECTED\n");
  // The log gets fewer lines than the console: the login and the disconnect request are not
  // recorded.
  EXPECT_EQ(log_records(),
            (std::vector<std::string>{"UPLOAD", "Link to PFS3-12 established.",
                                      "Disconnected."}));
  ax25_addr bbs, me;
  callsign_to_addr("PFS3-12", &bbs);
  callsign_to_addr("AB1CD", &me);
  // The client fills in the link's addresses, port and window from the settings made in restart.
  EXPECT_EQ(addr_compare(&ax25_link.peer_addr, &bbs), 0);
  EXPECT_EQ(addr_compare(&ax25_link.own_addr, &me), 0);
  EXPECT_EQ(ax25_link.kiss_port, 3);
  EXPECT_EQ(ax25_link.window, 4);
}

TEST_F(UploadTest, LinkThatNeverComesUpEndsInIdleWithoutRetry) {
  upload_request = 1;
  poll();
  ax25_link.conn_req = 0;  // taken, then the SABM went unanswered: S1
  poll(3);
  EXPECT_EQ(upload_state, 0);
  // A conn_req still at 0 shows that the client did not ask for the connection a second time.
  EXPECT_EQ(ax25_link.conn_req, 0);
  EXPECT_EQ(log_records(),
            (std::vector<std::string>{"UPLOAD", "Disconnected."}));
}

TEST_F(UploadTest, ContinuedFileIsOfferedFirstWithItsNumber) {
  write_file("a.OUT", upload_text("new file"));
  // The header inside holds number 0, so the 0x1a2b in the offer comes from the file name, read as
  // hex. The suffix is accepted in lower case, and the file goes ahead of a.OUT although that was
  // written first.
  write_file("1A2B.pul", pattern_bytes(40));
  connect_and_login();
  poll();
  EXPECT_EQ(sent(), std::vector<bytes>{upload_cmd(0x1a2b, 40)});
  EXPECT_NE(console.find("Uploading file : 1A2B.pul.\n"
                         "FTL0: UPLOAD_CMD file_no:1a2b,length:40\n"),
            std::string::npos)
      << console;
  EXPECT_EQ(log_records().back(), "Uploading file : 1A2B.pul.");
}

TEST_F(UploadTest, NewFileTakesItsNumberBeforeAnyDataAndGoesOutWhole) {
  const std::string body = pattern_bytes(300);
  write_file("report.OUT", body);
  connect_and_login();
  EXPECT_EQ(offer_and_answer(go_resp(0x1a2b, 0)), upload_cmd(0, 300));
  EXPECT_EQ(upload_state, 6);
  // The pass that handles the go answer writes the number and renames the file but sends no data
  // yet.
  EXPECT_TRUE(sent().empty());
  EXPECT_FALSE(std::filesystem::exists("report.OUT"));
  EXPECT_EQ(read_file("1a2b.PUL"), with_number(body, 0x1a2b))
      << "the number in the header before the first byte goes";
  EXPECT_EQ(upload_ctx.kind, upload_kind::continued);

  std::vector<int> sizes;
  std::vector<bytes> packets = transfer();
  EXPECT_EQ(data_of(packets, &sizes), with_number(body, 0x1a2b));
  // A packet of 128 bytes has two for its header and 126 for data: 126 + 126 + 48 = 300.
  EXPECT_EQ(sizes, (std::vector<int>{126, 126, 48}));
  EXPECT_EQ(packets.back(), (bytes{0x00, 0x01}));
  // The fake time has not moved, so no seconds have passed; the throughput is then logged as 0
  // bytes/sec. The acknowledgement also turns the .PUL name into .UL.
  server(ack_resp());  // within the second the file was opened
  poll();
  EXPECT_EQ(upload_state, 7);
  finish();
  EXPECT_EQ(read_file("1a2b.UL"), with_number(body, 0x1a2b));
  EXPECT_EQ(log_records(),
            (std::vector<std::string>{
                "UPLOAD", "Link to PFS3-12 established.",
                "Uploading file : report.OUT.", "File number : 0x1a2b.",
                "Throughput : 0 bytes/sec.", "Disconnected."}));
  EXPECT_NE(console.find("FTL0: UL_GO_RESP file_no:1a2b,offset:0\n"
                         "File number : 0x1a2b.\n"
                         "FTL0: DATA 0/300 size:126\n"
                         "FTL0: DATA 126/300 size:126\n"
                         "FTL0: DATA 252/300 size:48\n"
                         "FTL0: DATA_END\n"
                         "FTL0: UL_ACK_RESP\n"
                         "FTL0: DISCONNECT REQUEST\n"),
            std::string::npos)
      << console;
  EXPECT_EQ(console.find("Continue offset"), std::string::npos);
}

TEST_F(UploadTest, PacketSizeFollowsPaclen) {
  struct paclen_case {
    int paclen;
    int file;
    std::vector<int> sizes;
  };
  // paclen includes the two header bytes. A paclen of 3 leaves one data byte per packet, 255
  // leaves 253 (253 + 47 = 300), and a file of exactly 126 bytes fills one packet with no empty
  // one after it.
  const paclen_case cases[] = {
      {3, 24, std::vector<int>(24, 1)},
      {255, 300, {253, 47}},
      {128, 126, {126}},
  };
  for (const paclen_case& c : cases) {
    SCOPED_TRACE(c.paclen);
    restart();
    settings.paclen = static_cast<std::int16_t>(c.paclen);
    const std::string body = pattern_bytes(c.file);
    // The round before leaves 7.PUL behind. It would be offered ahead of x.OUT as a continued
    // file, so it has to go first.
    clear_dir();
    write_file("x.OUT", body);
    connect_and_login();
    offer_and_answer(go_resp(7, 0));
    std::vector<int> sizes;
    EXPECT_EQ(data_of(transfer(), &sizes), with_number(body, 7));
    EXPECT_EQ(sizes, c.sizes);
  }
}

TEST_F(UploadTest, AtMostFivePacketsOutstandingOnePerPass) {
  settings.paclen = 3;
  // A request for 20 bytes still gives the 22-byte header, so there are 22 one-byte packets and
  // the data cannot run out within the eight passes.
  write_file("x.OUT", pattern_bytes(20));
  connect_and_login();
  offer_and_answer(go_resp(7, 0));
  poll();  // opens the file
  for (int i = 1; i <= 8; ++i) {
    poll();
    EXPECT_EQ(queue_count(&ax25_link.snd_queue), std::min(i, 5));
  }
  EXPECT_EQ(sent().size(), 5u);
  // With the queue emptied there is room for five packets again, yet one pass adds just one.
  poll();
  EXPECT_EQ(queue_count(&ax25_link.snd_queue), 1);
}

TEST_F(UploadTest, ThroughputCountsOnlyThisConnectionsBytes) {
  write_file("10.PUL", pattern_bytes(1000));
  connect_and_login();
  offer_and_answer(go_resp(0x10, 200));
  std::vector<bytes> packets = transfer();
  EXPECT_EQ(data_of(packets), pattern_bytes(1000).substr(200));
  // The clock moves only after the last data packet. The rate is (1000 - 200) / 4 = 200 bytes/sec;
  // counting the whole file would give 250.
  now += 4;
  server(ack_resp());
  poll();
  EXPECT_NE(console.find("Continue offset : 0xc8.\n"), std::string::npos);
  std::vector<std::string> log = log_records();
  EXPECT_EQ(log[log.size() - 2], "Continue offset : 0xc8.");
  EXPECT_EQ(log.back(), "Throughput : 200 bytes/sec.");
  EXPECT_TRUE(std::filesystem::exists("10.UL"));
}

TEST_F(UploadTest, ContinueOffsetAtLengthSendsDataEndAtOnce) {
  write_file("10.PUL", pattern_bytes(50));
  connect_and_login();
  // An offset equal to the length is valid and means the server has all the bytes, so only
  // DATA_END is left to send. One byte more is an error, as
  // ContinueOffsetBeyondLengthFailsWithoutSending shows.
  offer_and_answer(go_resp(0x10, 50));
  EXPECT_EQ(transfer(), std::vector<bytes>{(bytes{0x00, 0x01})});
  EXPECT_EQ(console.find("FTL0: DATA "), std::string::npos);
}

TEST_F(UploadTest, RefusalOfAnOffer) {
  struct refusal_case {
    const char* what;
    const char* file;
    std::uint8_t code;
    const char* after;  // the file's name afterwards
  };
  // A continued file takes a new name only for certain codes: 12 marks it as uploaded, some others
  // as given up, and code 9 leaves it alone. A new file has no number from the server yet and
  // keeps its name even for code 12.
  const refusal_case cases[] = {
      {"continued, complete", "1a.PUL", 12, "1a.UL"},
      {"continued, no such file", "1a.PUL", 2, "1a.XUL"},
      {"continued, bad continue", "1a.PUL", 4, "1a.XUL"},
      {"continued, no room", "1a.PUL", 13, "1a.XUL"},
      {"continued, other code", "1a.PUL", 9, "1a.PUL"},
      {"new, code 12", "n.OUT", 12, "n.OUT"},
  };
  for (const refusal_case& c : cases) {
    SCOPED_TRACE(c.what);
    restart();
    clear_dir();
    write_file(c.file, upload_text("abc"));
    write_file("z.OUT", upload_text("next"));
    console.clear();
    connect_and_login();
    offer_and_answer(error_resp(c.code));
    EXPECT_EQ(upload_state, 4);
    EXPECT_TRUE(std::filesystem::exists(c.after));
    EXPECT_EQ(log_records().back(),
              "ERROR: UL_ERROR_RESP err_code:" + std::to_string(c.code));
    EXPECT_NE(console.find("FTL0: UL_ERROR_RESP err_code:" +
                           std::to_string(c.code) + "\n"),
              std::string::npos);
    poll();
    // The refusal does not end the connection. The offer has length 26, the 22 header bytes and
    // "next", with number 0 for a new file.
    EXPECT_EQ(sent(), std::vector<bytes>{upload_cmd(0, 26)})
        << "the next candidate, z.OUT, in the same connection";
  }
}

TEST_F(UploadTest, RefusedFileThatKeepsItsNameIsNotOfferedAgain) {
  write_file("a.OUT", upload_text("first"));
  write_file("b.OUT", upload_text("second"));
  connect_and_login();
  // The lengths tell the two files apart: 22 + 5 = 27 for a.OUT and 22 + 6 = 28 for b.OUT. Code 7
  // renames neither, so the client has to remember the refused names, and it does so for one
  // connection only.
  EXPECT_EQ(offer_and_answer(error_resp(7)), upload_cmd(0, 27));
  EXPECT_EQ(offer_and_answer(error_resp(7)), upload_cmd(0, 28));
  poll();
  EXPECT_EQ(upload_state, 7) << "nothing left to offer";
  EXPECT_TRUE(sent().empty());
  finish();
  // The next connection offers a.OUT again.
  connect_and_login();
  EXPECT_EQ(offer_and_answer(error_resp(7)), upload_cmd(0, 27));
}

TEST_F(UploadTest, AnswerDuringDataOrAfterDataEnd) {
  struct answer_case {
    const char* what;
    bool after_end;
    bytes answer;
    const char* line;
    const char* after;
  };
  // While data is going out, any of these packets makes the file 5.XUL, even an acknowledgement
  // that comes too early. After DATA_END only a complete NAK does that; an answer that cannot be
  // understood leaves 5.PUL for a later upload.
  const answer_case cases[] = {
      {"error while sending", false, error_resp(3),
       "FTL0: UL_ERROR_RESP err_code: 3\n", "5.XUL"},
      {"nak while sending", false, nak_resp(4),
       "FTL0: UL_NAK_RESP err_code: 4\n", "5.XUL"},
      {"other while sending", false, ack_resp(), "FTL0: ???_RESP\n", "5.XUL"},
      {"short error while sending",
       false,
       {0x00, 0x05},
       "FTL0: ???_RESP\n",
       "5.XUL"},
      {"nak after end", true, nak_resp(9), "FTL0: UL_NAK_RESP err_code: 9\n",
       "5.XUL"},
      {"other after end", true, error_resp(1), "FTL0: ????_RESP\n", "5.PUL"},
      {"short nak after end", true, {0x00, 0x07}, "FTL0: ????_RESP\n", "5.PUL"},
      {"no type byte after end", true, {0x06}, "FTL0: ????_RESP\n", "5.PUL"},
  };
  for (const answer_case& c : cases) {
    SCOPED_TRACE(c.what);
    restart();
    // Both names are removed so that the file found at the end of a round comes from that round.
    for (const char* n : {"5.PUL", "5.XUL"}) std::filesystem::remove(n);
    write_file("5.PUL", pattern_bytes(600));
    console.clear();
    connect_and_login();
    offer_and_answer(go_resp(5, 0));
    if (c.after_end) {
      transfer();
    } else {
      // One pass opens the file and two send 126 bytes each. With 252 of 600 bytes out, the client
      // is still sending when the answer arrives.
      poll(3);
      (void)sent();
    }
    server(c.answer);
    poll();
    EXPECT_EQ(upload_state, 7);
    EXPECT_TRUE(std::filesystem::exists(c.after));
    EXPECT_NE(console.find(c.line), std::string::npos) << console;
    EXPECT_EQ(upload_ctx.file, nullptr);
    poll();
    EXPECT_TRUE(sent().empty()) << "nothing more after the answer";
  }
}

TEST_F(UploadTest, NakAfterDataEndIsLogged) {
  write_file("5.PUL", upload_text("abc"));
  connect_and_login();
  offer_and_answer(go_resp(5, 0));
  transfer();
  server(nak_resp(6));
  poll();
  finish();
  std::vector<std::string> log = log_records();
  EXPECT_EQ(log[log.size() - 3], "ERROR: UL_NAK_RESP err_code: 6");
  // All 25 bytes, 22 of header and 3 of body, count as acknowledged because transfer took each
  // packet off the queue. The file is given up all the same, as the NAK came after DATA_END.
  EXPECT_EQ(log[log.size() - 2],
            "Upload stopped: 5.PUL kept as 5.XUL, 25 of 25 bytes "
            "acknowledged; given up.");
  EXPECT_TRUE(std::filesystem::exists("5.XUL"));
}

TEST_F(UploadTest, LinkDropWhileSendingKeepsTheFileForLater) {
  write_file("5.PUL", pattern_bytes(600));
  connect_and_login();
  offer_and_answer(go_resp(5, 100));
  poll(3);       // open, then DATA 100..225 and 226..351
  (void)sent();  // acknowledged by the peer
  poll(2);       // DATA 352..603 (to 599) wait unacknowledged
  // Acknowledged so far are the 100 bytes the server already had and two packets of 126, together
  // 352. The 248 bytes still on snd_queue do not count.
  ax25_link.state = s1;
  poll();
  EXPECT_EQ(upload_state, 8);
  EXPECT_EQ(ax25_link.disc_req, 0) << "the link is down already";
  poll();
  EXPECT_EQ(upload_state, 0);
  EXPECT_EQ(upload_ctx.file, nullptr);
  EXPECT_TRUE(std::filesystem::exists("5.PUL"));
  const std::string kept =
      "Upload stopped: 5.PUL kept, 352 of 600 bytes acknowledged; the next "
      "upload continues it.";
  EXPECT_NE(console.find(kept + "\nFTL0: DISCONNECTED\n"), std::string::npos)
      << console;
  const std::vector<std::string> log = log_records();
  EXPECT_EQ(log[log.size() - 2], kept);
  EXPECT_EQ(log.back(), "Disconnected.");
}

TEST_F(UploadTest, LinkDropAfterTheOfferKeepsTheNewFile) {
  struct drop_case {
    const char* what;
    bool go_first;
    const char* line;
  };
  const drop_case cases[] = {
      {"before the go answer", false,
       "Upload stopped: hello.out kept, the offer was not answered; the next "
       "upload offers it again."},
      {"after it", true,
       "Upload stopped: hello.out kept as 2a.PUL, 0 of 222 bytes "
       "acknowledged; the next upload continues it."},
  };
  for (const drop_case& c : cases) {
    SCOPED_TRACE(c.what);
    restart();
    clear_dir();
    console.clear();
    write_file("hello.out", pattern_bytes(222));
    connect_and_login();
    poll();
    (void)sent();
    if (c.go_first) {
      server(go_resp(0x2a, 0));
      // The first pass takes the go answer and renames the file to 2a.PUL, the second opens it. No
      // data has been sent, hence 0 of 222 bytes.
      poll(2);
    }
    ax25_link.state = s1;
    poll(2);
    EXPECT_EQ(upload_state, 0);
    EXPECT_NE(console.find(std::string(c.line) + "\n"), std::string::npos)
        << console;
  }
}

// What the search offers from a working directory holding files of every
// kind, and what it says about the others (each left as it is).
TEST_F(UploadTest, OnlyFilesWithAValidHeaderAreOffered) {
  std::string bad_sum = upload_text("body");
  // Flipping one bit of the stored checksum leaves the rest of the header intact, so only the
  // checksum check can turn the file down.
  bad_sum[12] = static_cast<char>(bad_sum[12] ^ 1);
  // The 15 bytes begin with AA 55 and end inside the third item, so the file is reported as cut
  // short and not as lacking a header.
  const std::string cut = upload_text("").substr(0, 15);
  struct file_case {
    const char* name;
    std::string content;  // a directory when "/"
    const char* line;     // nullptr: nothing said
  };
  const file_case files[] = {
      {"nohup.out", "nohup: ignoring input\n",
       "Upload: nohup.out passed over: it does not begin with a PACSAT file "
       "header"},
      {"hello.out", upload_text("hello"), nullptr},
      {"X.OUT", bad_sum,
       "Upload: X.OUT passed over: its PACSAT file header checksum is wrong"},
      {"empty.out", "", "Upload: empty.out passed over: it is empty"},
      {"cut.OUT", cut,
       "Upload: cut.OUT passed over: its PACSAT file header is cut short"},
      {"dir.out", "/", nullptr},
  };
  for (const file_case& f : files) {
    if (f.content == "/")
      std::filesystem::create_directory(f.name);
    else
      write_file(f.name, f.content);
  }
  connect_and_login();
  // 27 is 22 + 5 for hello.out, the one valid file. Code 13 leaves a new file's name alone, so its
  // content can be compared below.
  EXPECT_EQ(offer_and_answer(error_resp(13)), upload_cmd(0, 27));
  poll();  // the search goes on: nothing else is a candidate
  EXPECT_EQ(upload_state, 7);
  EXPECT_TRUE(sent().empty());
  for (const file_case& f : files) {
    SCOPED_TRACE(f.name);
    if (f.line != nullptr) {
      // The search has run twice by now, yet a file that was passed over is reported just once, on
      // the console and in the log.
      EXPECT_EQ(count_of(console, std::string(f.line) + "\n"), 1) << console;
      EXPECT_EQ(count_of(read_file("plr.log"), f.line), 1);
    } else {
      // Offered ("Uploading file : hello.out."), or never named.
      EXPECT_EQ(count_of(console, f.name), f.content == "/" ? 0 : 1) << console;
    }
    if (f.content != "/") {
      EXPECT_EQ(read_file(f.name), f.content);
    }
  }
}

TEST_F(UploadTest, OtherPacketsAfterConnectOrOffer) {
  struct other_case {
    const char* what;
    bool at_login;
    bytes packet;
    const char* line;  // nullptr: no line beyond the disconnect
  };
  // The short packets have the right type but too little data: a login needs five bytes and a go
  // answer eight.
  const other_case cases[] = {
      {"not a login", true, ack_resp(), "FTL0: RESP ERROR\n"},
      {"no type byte", true, {0x02}, "FTL0: RESP ERROR\n"},
      {"login too short", true, {0x01, 0x02, 0x01}, "FTL0: RESP ERROR\n"},
      {"not a go", false, ack_resp(), nullptr},
      {"go too short", false, {0x08, 0x04, 0x01, 0x00, 0x00}, nullptr},
      {"error without code", false, {0x00, 0x05}, nullptr},
  };
  for (const other_case& c : cases) {
    SCOPED_TRACE(c.what);
    restart();
    write_file("1.PUL", upload_text("abc"));
    console.clear();
    // The steps of connect_and_login are repeated here without its login, so that the packet under
    // test can take the login's place.
    upload_request = 1;
    poll();
    ax25_link.conn_req = 0;
    ax25_link.state = s5;
    poll(2);
    if (!c.at_login) {
      server(login_resp());
      poll(2);
      (void)sent();
    }
    server(c.packet);
    // Remembers where the output ended, so that the comparison covers only the pass that reads the
    // packet. A nullptr line stands for no output at all.
    const std::string before = console;
    poll();
    EXPECT_EQ(upload_state, 7);
    EXPECT_EQ(console.substr(before.size()), c.line ? c.line : "");
    EXPECT_TRUE(std::filesystem::exists("1.PUL"));
  }
}

TEST_F(UploadTest, DebugAnswersEveryLoginAndGoWithCannedValues) {
  settings.debug = 1;
  write_file("m.OUT", upload_text("hello"));
  upload_request = 1;
  poll();
  ax25_link.conn_req = 0;
  ax25_link.state = s5;
  poll(2);
  // With debug set the content of the packet does not matter: this NAK counts as a login, and the
  // empty packet below counts as a go for file 1 at offset 0. The file therefore becomes 1.PUL.
  server({0x00, 0x07});
  poll();
  EXPECT_EQ(upload_state, 4);
  poll();
  (void)sent();
  server({});
  poll();
  EXPECT_EQ(upload_state, 6);
  EXPECT_TRUE(std::filesystem::exists("1.PUL"));
  EXPECT_NE(console.find("FTL0: LOGIN_RESP login_time:1,login_flags:20\n"),
            std::string::npos);
  EXPECT_NE(console.find("FTL0: UL_GO_RESP file_no:1,offset:0\n"),
            std::string::npos);
}

TEST_F(UploadTest, MonitorOffPrintsNothingAndLogsTheSame) {
  std::vector<std::string> logs[2];
  std::string out[2];
  for (int m = 0; m < 2; ++m) {
    reset();
    std::filesystem::remove("plr.log");
    // Without this the first round's 9.UL would block the rename in the second, and the two logs
    // would differ for that reason.
    std::filesystem::remove("9.UL");
    restart();
    monitor = static_cast<std::uint8_t>(m);
    write_file("a.OUT", pattern_bytes(200));
    console.clear();
    connect_and_login();
    offer_and_answer(go_resp(9, 0));
    transfer();
    server(ack_resp());
    poll();
    finish();
    out[m] = console;
    logs[m] = log_records();
  }
  EXPECT_EQ(out[0], "");
  EXPECT_NE(out[1], "");
  EXPECT_EQ(logs[0], logs[1]);
}

TEST_F(UploadTest, SecondPressDuringUploadStartsAnotherConnection) {
  connect_and_login();
  upload_request = 1;
  poll();
  // The key press is kept while an upload runs, through the disconnect as well, and is taken only
  // once the state is back to idle.
  EXPECT_EQ(upload_request, 1);
  finish();
  EXPECT_EQ(upload_request, 1);
  poll();
  EXPECT_EQ(upload_state, 1);
  EXPECT_EQ(upload_request, 0);
  EXPECT_EQ(ax25_link.conn_req, 1);
}

TEST_F(UploadTest, ContinueOffsetBeyondLengthFailsWithoutSending) {
  write_file("5.PUL", pattern_bytes(100));
  connect_and_login();
  offer_and_answer(go_resp(5, 101));
  EXPECT_EQ(upload_state, 7);
  EXPECT_NE(console.find("Error: continue offset 101 beyond length 100 of "
                         "5.PUL\n"),
            std::string::npos)
      << console;
  finish();
  // Neither data nor DATA_END may go out, since the server's offset does not fit this file. The
  // file keeps its .PUL name.
  EXPECT_TRUE(sent().empty());
  EXPECT_TRUE(std::filesystem::exists("5.PUL"));
  EXPECT_EQ(log_records()[log_records().size() - 3],
            "ERROR: continue offset 101 beyond length 100 of 5.PUL");
}

TEST_F(UploadTest, FileShorterThanOfferedSendsOnlyItsOwnBytes) {
  const std::string body = pattern_bytes(300);
  write_file("5.PUL", body);
  connect_and_login();
  offer_and_answer(go_resp(5, 0));
  // The file shrinks after the offer of 300 bytes but before the client opens it. The first packet
  // of 126 goes out; the next read finds only 74 bytes left, and these are not sent. DATA_END is
  // held back too, as it would present the upload as complete.
  std::filesystem::resize_file("5.PUL", 200);
  std::vector<bytes> packets = transfer();
  EXPECT_EQ(data_of(packets), body.substr(0, 126));
  EXPECT_EQ(upload_state, 7);
  EXPECT_NE(console.find("Error: 5.PUL ends before its length 300\n"),
            std::string::npos)
      << console;
  for (const bytes& p : packets) EXPECT_NE(p, (bytes{0x00, 0x01}));
  EXPECT_TRUE(std::filesystem::exists("5.PUL"));
}

TEST_F(UploadTest, LongNamesAreHandledWhole) {
  // With the suffix the name has 204 characters, and it must appear uncut in the log and still
  // work in the rename.
  const std::string name(200, 'n');
  write_file(name + ".OUT", upload_text("abc"));
  connect_and_login();
  offer_and_answer(go_resp(0xabc, 0));
  EXPECT_EQ(log_records()[2], "Uploading file : " + name + ".OUT.");
  EXPECT_TRUE(std::filesystem::exists("abc.PUL"));
  EXPECT_EQ(read_file("abc.PUL"), with_number(upload_text("abc"), 0xabc));
}

TEST_F(UploadTest, FailedRenamesAreReportedAndTheNameKept) {
  write_file("1a.PUL", upload_text("abc"));
  // A plain POSIX rename would silently replace this file, so the test checks that the earlier
  // upload survives and that 1a.PUL stays where it is.
  write_file("1a.UL", "an earlier upload");
  write_file("z.OUT", upload_text("next"));
  connect_and_login();
  offer_and_answer(error_resp(12));
  EXPECT_NE(console.find("Error: rename 1a.PUL to 1a.UL failed\n"),
            std::string::npos)
      << console;
  EXPECT_EQ(log_records().back(), "ERROR: rename 1a.PUL to 1a.UL failed");
  EXPECT_EQ(read_file("1a.UL"), "an earlier upload");
  EXPECT_EQ(read_file("1a.PUL"), upload_text("abc"));
  // Not offered again: the next candidate is.
  EXPECT_EQ(offer_and_answer(go_resp(0x77, 0)), upload_cmd(0, 26));
  EXPECT_TRUE(std::filesystem::exists("77.PUL"));
}

TEST_F(UploadTest, GoToAnExistingPulNameSendsTheFileUnderItsOwnName) {
  write_file("77.PUL", upload_text("someone else's"));
  write_file("z.OUT", upload_text("next"));
  connect_and_login();
  offer_and_answer(error_resp(7));  // 77.PUL refused, keeps its name
  offer_and_answer(go_resp(0x77, 0));
  EXPECT_NE(console.find("Error: rename z.OUT to 77.PUL failed\n"),
            std::string::npos);
  // The number is already in the header when the rename fails, so z.OUT is sent from under its own
  // name. After the acknowledgement it becomes 77.UL, named after the server's number, and the
  // other 77.PUL is untouched.
  EXPECT_EQ(data_of(transfer()), with_number(upload_text("next"), 0x77));
  server(ack_resp());
  poll();
  EXPECT_EQ(read_file("77.UL"), with_number(upload_text("next"), 0x77));
  EXPECT_EQ(read_file("77.PUL"), upload_text("someone else's"));
}

// A real upload file: a valid PACSAT File Header, then the body.
struct UploadHeaderTest : UploadTest {
  // A skip in SetUp also keeps the test body from running, so the tests may rely on `original`
  // being filled.
  void SetUp() override {
    source = data_dir() + "/uploads/G0KLA6.zip.20231006_0058.ul";
    if (!std::filesystem::exists(source))
      GTEST_SKIP() << "no recordings at " << data_dir();
    original = read_file(source);
    write_file("G0KLA6.OUT", original);
  }
  std::string source;
  std::string original;
};

TEST_F(UploadHeaderTest, NumberIsWrittenIntoTheHeaderBeforeAnyData) {
  pfh_info before{};
  ASSERT_EQ(
      pfh_parse(&before, reinterpret_cast<const std::uint8_t*>(original.data()),
                static_cast<int>(original.size())),
      0);
  // If the recording already held this number, the checks below would pass without any patch.
  ASSERT_NE(before.file_number, 0x1a2bu);
  connect_and_login();
  offer_and_answer(go_resp(0x1a2b, 0));
  const std::string patched = read_file("1a2b.PUL");
  ASSERT_EQ(patched.size(), original.size());
  pfh_info after{};
  EXPECT_EQ(
      pfh_parse(&after, reinterpret_cast<const std::uint8_t*>(patched.data()),
                static_cast<int>(patched.size())),
      0);
  EXPECT_EQ(after.file_number, 0x1a2bu);
  // Only the data of items 0x01 (bytes 5..8) and 0x0A changed.
  const int checksum_at = 0x3F;
  // An item's data follows its two-byte id and its length byte, so the id lies three bytes before
  // the checksum. This confirms the fixed position before the byte comparison relies on it.
  ASSERT_EQ(original[checksum_at - 3], 0x0A);
  for (std::size_t i = 0; i < original.size(); ++i) {
    const bool may_change =
        (i >= 5 && i < 9) || (i == checksum_at || i == checksum_at + 1);
    if (!may_change) {
      ASSERT_EQ(patched[i], original[i]) << "byte " << i;
    }
  }
  std::vector<bytes> packets = transfer();
  EXPECT_EQ(data_of(packets), patched);

  // Interrupted and resumed: the same bytes from the server's offset.
  restart();
  connect_and_login();
  // The offer gives the full length of the file, not the part that remains; the server's offset
  // decides where the data starts. A continued file is not patched again.
  EXPECT_EQ(offer_and_answer(go_resp(0x1a2b, 126)),
            upload_cmd(0x1a2b, static_cast<std::uint32_t>(original.size())));
  EXPECT_EQ(data_of(transfer()), patched.substr(126));
  EXPECT_EQ(read_file("1a2b.PUL"), patched);
}

TEST_F(UploadHeaderTest, HeaderThatCannotBeWrittenStopsTheUpload) {
  connect_and_login();
  poll();
  (void)sent();
  server(go_resp(0x1a2b, 0));
  // No file can be opened in this pass: the header cannot be written.
  console += printed([] {
    rlimit old{};
    getrlimit(RLIMIT_NOFILE, &old);
    // dup returns the lowest free descriptor number. With the soft limit set to that number a new
    // open fails, while descriptors already in use keep working.
    const int lowest_free = ::dup(0);
    ::close(lowest_free);
    rlimit none = old;
    none.rlim_cur = static_cast<rlim_t>(lowest_free);
    setrlimit(RLIMIT_NOFILE, &none);
    upload_poll();
    // The limit applies to the whole process, so it is restored at once; the checks below need to
    // open files again.
    setrlimit(RLIMIT_NOFILE, &old);
  });
  EXPECT_EQ(upload_state, 7);
  EXPECT_NE(console.find("Error: cannot write file number into G0KLA6.OUT\n"),
            std::string::npos)
      << console;
  // The failed write must leave the file byte for byte as it was, under its old name and with
  // nothing sent.
  EXPECT_EQ(read_file("G0KLA6.OUT"), original);
  EXPECT_FALSE(std::filesystem::exists("1a2b.PUL"));
  finish();
  EXPECT_TRUE(sent().empty());
}

// The client and the simulated server speak the same numbers: 2 is the bad
// continue (a length that differs from the first offer), 4 no such file.
TEST(Ftl0Numbers, ClientMatchesTheSimulator) {
  // The entries must stand in the same order as in sim_ftl0_numbers, because the loop compares
  // them by index. The size check before it keeps that index in range.
  const std::vector<std::pair<std::string, int>> client = {
      {"DATA", ftl0::DATA},
      {"DATA_END", ftl0::DATA_END},
      {"LOGIN_RESP", ftl0::LOGIN_RESP},
      {"UPLOAD_CMD", ftl0::UPLOAD_CMD},
      {"UL_GO_RESP", ftl0::UL_GO_RESP},
      {"UL_ERROR_RESP", ftl0::UL_ERROR_RESP},
      {"UL_ACK_RESP", ftl0::UL_ACK_RESP},
      {"UL_NAK_RESP", ftl0::UL_NAK_RESP},
      {"ER_BAD_CONTINUE", ftl0::ER_BAD_CONTINUE},
      {"ER_NO_SUCH_FILE_NUMBER", ftl0::ER_NO_SUCH_FILE_NUMBER},
      {"ER_FILE_COMPLETE", ftl0::ER_FILE_COMPLETE},
      {"ER_NO_ROOM", ftl0::ER_NO_ROOM},
  };
  const std::vector<ftl0_number> sim = sim_ftl0_numbers();
  ASSERT_EQ(sim.size(), client.size());
  for (std::size_t i = 0; i < sim.size(); ++i) {
    EXPECT_EQ(client[i].first, sim[i].name);
    EXPECT_EQ(client[i].second, sim[i].value) << sim[i].name;
  }
  // The comparison above would also pass if both sides had these two codes swapped, so their
  // values are fixed here.
  EXPECT_EQ(ftl0::ER_BAD_CONTINUE, 2);
  EXPECT_EQ(ftl0::ER_NO_SUCH_FILE_NUMBER, 4);
}

}  // namespace

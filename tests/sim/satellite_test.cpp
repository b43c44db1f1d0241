// tests/sim/satellite_test.cpp: the simulated satellite's answers to
// byte-level request frames, its broadcast lists and its round robin.
#include "sim/satellite.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "broadcast/pfh.h"
#include "framelib/pblib.h"
#include "sim/catalog.h"

namespace {

using bytes = std::vector<std::uint8_t>;

// Appends a callsign as an address field: six shifted characters, blank
// padded, and the SSID octet (SSID * 2, plus 1 on the last address).
void put_call(bytes* out, const std::string& call, int ssid, bool last) {
  for (std::size_t i = 0; i < 6; ++i) {
    out->push_back(
        static_cast<std::uint8_t>((i < call.size() ? call[i] : ' ') << 1));
  }
  out->push_back(static_cast<std::uint8_t>(ssid * 2 + (last ? 1 : 0)));
}

// Writes the low byte first and drops what lies above the width: 244 in two bytes is F4 00.
void put_le(bytes* out, std::uint32_t v, int width) {
  for (int i = 0; i < width; ++i) out->push_back((v >> (8 * i)) & 0xFF);
}

// A request as a ground station sends it: KISS byte 0, to PACSAT-11, UI.
bytes request(const std::string& from, std::uint8_t pid, const bytes& info) {
  // The fields land at fixed places that the tests below change directly: destination at 1 to 7,
  // source at 8 to 14, control at 15, PID at 16, information from 17.
  bytes f{0x00};
  put_call(&f, "PACSAT", 11, false);
  put_call(&f, from, 0, true);
  f.push_back(0x03);
  f.push_back(pid);
  f.insert(f.end(), info.begin(), info.end());
  return f;
}

bytes dir_fill(
    const std::vector<std::pair<std::uint32_t, std::uint32_t>>& holes) {
  // The flag byte is followed by the block size 244, low byte first, and then by the holes, eight
  // bytes each with both ends included.
  bytes info{0x10, 0xF4, 0x00};
  for (const auto& [first, last] : holes) {
    put_le(&info, first, 4);
    put_le(&info, last, 4);
  }
  return info;
}

// Builds a file request: flags, four-byte id, block size, then ranges of a three-byte offset and a
// two-byte length. In these tests 0x12 asks for ranges, 0x10 for the whole file, and 0x11
// withdraws a request.
bytes file_request(
    std::uint32_t id,
    const std::vector<std::pair<std::uint32_t, std::uint32_t>>& ranges,
    std::uint8_t flags = 0x12) {
  bytes info{flags};
  put_le(&info, id, 4);
  put_le(&info, 244, 2);
  for (const auto& [offset, length] : ranges) {
    put_le(&info, offset, 3);
    put_le(&info, length, 2);
  }
  return info;
}

// Reads from the highest byte down. The caller must make sure that at + width stays inside the
// frame.
std::uint32_t le(const bytes& b, std::size_t at, int width) {
  std::uint32_t v = 0;
  for (int i = width - 1; i >= 0; --i) v = (v << 8) | b[at + i];
  return v;
}

std::string call_at(const bytes& f, std::size_t at) {
  ax25_addr a;
  std::copy(f.begin() + at, f.begin() + at + 7, a.b);
  // Ten characters hold the longest result: six for the call, a dash, two SSID digits and the NUL.
  char text[10];
  addr_to_callsign(&a, text);
  return text;
}

// What a frame is, in a form tests can compare.
struct seen {
  std::string dest;
  int pid = 0;
  std::string text;      // PID 0xF0 or an answer: the information field
  std::uint32_t id = 0;  // broadcasts
  std::uint32_t offset = 0;
  std::uint8_t flags = 0;
  std::uint32_t t_old = 0, t_new = 0;
  bytes data;
};

// Takes a frame from the satellite apart and checks on the way what they all share: the sender,
// the UI control byte and, for broadcasts, the CRC.
seen look(const bytes& f) {
  seen s;
  EXPECT_GE(f.size(), 18u);
  EXPECT_EQ(call_at(f, 8), "PACSAT-11");
  EXPECT_EQ(f[15], 0x03);
  s.dest = call_at(f, 1);
  s.pid = f[16];
  // Only frames to QST-1 carry a broadcast header and a CRC. In the others the text runs to the
  // very end of the frame.
  if (s.dest == "QST-1") {
    EXPECT_EQ(frame_check_crc(f.data(), static_cast<int>(f.size())), 1);
    s.flags = f[17];
    s.id = le(f, 18, 4);
    // A directory entry has a four-byte offset and two times before its data at 34. A file frame
    // has its type at 22, so the offset starts at 23 and has only three bytes.
    if (s.pid == 0xBD) {
      s.offset = le(f, 22, 4);
      s.t_old = le(f, 26, 4);
      s.t_new = le(f, 30, 4);
      s.data.assign(f.begin() + 34, f.end() - 2);
    } else {
      s.offset = le(f, 23, 3);
      s.data.assign(f.begin() + 26, f.end() - 2);
    }
  } else {
    s.text.assign(f.begin() + 17, f.end());
  }
  return s;
}

// Takes frames until none is due at the given time. The limit is tested first, so a limit of 6
// takes six frames and leaves the satellite's state as it is after the sixth.
std::vector<seen> drain(satellite* sat, std::int64_t now, int limit = 1000) {
  std::vector<seen> out;
  sat_frame f;
  while (limit-- > 0 && sat_next_frame(sat, now, &f))
    out.push_back(look(f.frame));
  return out;
}

catalog three_files() {
  std::vector<catalog_source> src(3);
  src[0].name = "first.txt";
  src[0].body = bytes(100, 'a');
  src[1].name = "second.txt";
  src[1].body.resize(600);
  for (std::size_t i = 0; i < 600; ++i) src[1].body[i] = i * 13 & 0xFF;
  src[2].name = "third.bin";
  src[2].body = bytes(50, 0xC0);
  catalog_options o;
  // From this epoch the three files get the numbers 0x100 to 0x102 and the ranges 0 to 1000, 1001
  // to 1060 and 1061 to 1120, which the tests below rely on.
  o.epoch = 1000;
  return catalog_build(src, o, nullptr);
}

struct SatTest : testing::Test {
  SatTest() {
    sat_config c;
    // With the round robin on there would be more to send after the queue is empty, and the tests
    // could not count the frames of one answer.
    c.round_robin = false;
    c.pb_idle_ms = 1000;
    sat = sat_make(c, three_files());
    // Takes the list due at time 0, so a test starts with nothing waiting and the next idle list
    // is due at 1000. Drains at 10 or 20 therefore see only answers.
    drain(&sat, 0);  // the first idle list
  }
  // The result tells whether the frame was meant for the satellite, not whether the request was
  // granted.
  bool take(const bytes& frame) { return sat_receive(&sat, frame, &log); }
  satellite sat;
  std::vector<std::string> log;
};

TEST_F(SatTest, DirectoryFillAnswersThenSendsTheEntriesOfTheHoles) {
  ASSERT_TRUE(take(
      request("N0CALL", 0xBD, dir_fill({{1001, 1060}, {1121, 0xFFFFFFFF}}))));
  const auto out = drain(&sat, 10);
  // The answer, the list naming the station, two directory entries and the empty list once the
  // queue has run out.
  ASSERT_EQ(out.size(), 5u);
  EXPECT_EQ(out[0].dest, "N0CALL");
  EXPECT_EQ(out[0].pid, 0xBB);
  EXPECT_EQ(out[0].text, "OK N0CALL\r");
  EXPECT_EQ(out[1].dest, "PBLIST");
  EXPECT_EQ(out[1].pid, 0xF0);
  // The \D after the call marks a directory request; a file request is listed by the call alone.
  EXPECT_EQ(out[1].text, "PB: N0CALL\\D\r");
  // The entry whose range meets the first hole, then the newest for the
  // hole above it, flagged as the newest.
  EXPECT_EQ(out[2].id, 0x101u);
  EXPECT_EQ(out[2].flags, 0x20);
  EXPECT_EQ(out[2].t_old, 1001u);
  EXPECT_EQ(out[2].t_new, 1060u);
  EXPECT_EQ(out[3].id, 0x102u);
  // 0x20 marks the last piece of a header and 0x40 the newest file, so the newest entry in one
  // piece has 0x60.
  EXPECT_EQ(out[3].flags, 0x60);
  EXPECT_EQ(out[3].t_old, 1061u);
  EXPECT_EQ(out[3].t_new, 1120u);
  EXPECT_EQ(out[4].text, "PB: Empty.\r");
  // Each entry carries a whole header Pelorin accepts.
  pfh_info info{};
  EXPECT_EQ(pfh_parse(&info, out[2].data.data(),
                      static_cast<int>(out[2].data.size())),
            0);
  EXPECT_EQ(info.file_number, 0x101u);
  EXPECT_EQ(info.upload_time, 1060u);
}

TEST_F(SatTest, DirectoryFillOfEverythingIsLimitedAndOldestFirst) {
  take(request("N0CALL", 0xBD, dir_fill({{0, 0xFFFFFFFF}})));
  auto out = drain(&sat, 10);
  ASSERT_EQ(out.size(), 6u);
  EXPECT_EQ(out[2].id, 0x100u);
  EXPECT_EQ(out[2].t_old, 0u);
  EXPECT_EQ(out[3].id, 0x101u);
  EXPECT_EQ(out[4].id, 0x102u);
  EXPECT_EQ(out[4].flags, 0x60);

  // The cap keeps the oldest two entries. The newest file is not among them, so no frame carries
  // 0x40.
  sat.config.dir_fill_max = 2;
  take(request("N0CALL", 0xBD, dir_fill({{0, 0xFFFFFFFF}})));
  out = drain(&sat, 20);
  ASSERT_EQ(out.size(), 5u);
  EXPECT_EQ(out[2].id, 0x100u);
  EXPECT_EQ(out[3].id, 0x101u);
  EXPECT_EQ(out[3].flags, 0x20);
}

TEST_F(SatTest, LongHeadersAreSentInFragments) {
  sat.config.fragment = 50;
  // The first file's range ends at 1000 and the next begins at 1001, so only one header is sent.
  take(request("N0CALL", 0xBD, dir_fill({{0, 1000}})));
  const auto out = drain(&sat, 10);
  const sim_file* f = catalog_find(sat.files, 0x100);
  // Rounds up: a header of 130 bytes would take 179 / 50 = 3 pieces.
  const std::size_t pieces = (f->header_length + 49) / 50;
  ASSERT_EQ(out.size(), 3 + pieces);
  bytes joined;
  for (std::size_t i = 0; i < pieces; ++i) {
    const seen& s = out[2 + i];
    EXPECT_EQ(s.offset, 50 * i);
    EXPECT_EQ(s.flags, i + 1 == pieces ? 0x20 : 0x00);
    joined.insert(joined.end(), s.data.begin(), s.data.end());
  }
  EXPECT_EQ(joined, f->header());
}

TEST_F(SatTest, FileRequestBroadcastsTheRangesAskedFor) {
  // Offsets count from the start of the header, so 700 is still inside this file although its body
  // has only 600 bytes. The 300 bytes from 10 are split into 244 and 56.
  take(request("AB1CD", 0xBB,
               file_request(0x101, {{10, 300}, {500, 50}, {700, 5}})));
  const auto out = drain(&sat, 10);
  const sim_file* f = catalog_find(sat.files, 0x101);
  ASSERT_EQ(out.size(), 2u + 4u + 1u);
  EXPECT_EQ(out[0].text, "OK AB1CD\r");
  EXPECT_EQ(out[1].text, "PB: AB1CD\r");
  const std::uint32_t offsets[] = {10, 254, 500, 700};
  const std::size_t lengths[] = {244, 56, 50, 5};
  for (int i = 0; i < 4; ++i) {
    const seen& s = out[2 + i];
    EXPECT_EQ(s.pid, 0xBB);
    EXPECT_EQ(s.id, 0x101u);
    EXPECT_EQ(s.offset, offsets[i]);
    ASSERT_EQ(s.data.size(), lengths[i]);
    EXPECT_EQ(s.data, bytes(f->file.begin() + offsets[i],
                            f->file.begin() + offsets[i] + lengths[i]));
  }
  EXPECT_EQ(out[6].text, "PB: Empty.\r");
}

TEST_F(SatTest, WholeFileRequestAndRangesPastTheEnd) {
  take(request("AB1CD", 0xBB, file_request(0x102, {}, 0x10)));
  auto out = drain(&sat, 10);
  const sim_file* f = catalog_find(sat.files, 0x102);
  bytes joined;
  for (const seen& s : out) {
    if (s.dest == "QST-1")
      joined.insert(joined.end(), s.data.begin(), s.data.end());
  }
  EXPECT_EQ(joined, f->file);
  // The very last frame is the empty list, so the final piece of the file is the one before it.
  EXPECT_EQ(out[out.size() - 2].flags, 0x22);  // the piece with the last byte

  // A range wholly past the end is accepted and queued like any other, but produces no broadcast.
  take(request("AB1CD", 0xBB, file_request(0x102, {{60000, 100}})));
  out = drain(&sat, 20);
  ASSERT_EQ(out.size(), 3u);  // OK, the list naming it, the list without it
  EXPECT_EQ(out[2].text, "PB: Empty.\r");
}

TEST_F(SatTest, UnknownFileIsRefusedWithNoMinus2) {
  take(request("N0CALL", 0xBB, file_request(0x999, {{0, 32767}})));
  const auto out = drain(&sat, 10);
  // A refused request never enters the queue, so no list follows the refusal.
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].dest, "N0CALL");
  EXPECT_EQ(out[0].pid, 0xBB);
  EXPECT_EQ(out[0].text, "NO -2 N0CALL\r");
  EXPECT_TRUE(sat.queue.empty());
}

TEST_F(SatTest, FullQueueRefusesNewStationsOnly) {
  // With room for two, the third station is refused, while N1AAA, already queued, may still change
  // its request.
  sat.config.queue_limit = 2;
  take(request("N1AAA", 0xBB, file_request(0x100, {{0, 10}})));
  take(request("N2BBB", 0xBD, dir_fill({{0, 5}})));
  take(request("N3CCC", 0xBB, file_request(0x100, {{0, 10}})));
  take(request("N1AAA", 0xBB, file_request(0x101, {{0, 10}})));  // replaces
  std::vector<std::string> texts;
  // Six frames are just the answers and lists, which go out ahead of the broadcasts. Taking more
  // would start to serve the queue and upset the checks on it below.
  for (const seen& s : drain(&sat, 10, 6)) texts.push_back(s.text);
  const std::vector<std::string> expect = {
      "OK N1AAA\r",           "PB: N1AAA\r",   "OK N2BBB\r",
      "PB: N1AAA N2BBB\\D\r", "NO -1 N3CCC\r", "OK N1AAA\r"};
  EXPECT_EQ(texts, expect);
  ASSERT_EQ(sat.queue.size(), 2u);
  // The new request takes over the old one's place at the front instead of joining at the end.
  EXPECT_EQ(sat.queue[0].file_id, 0x101u);
}

TEST_F(SatTest, WithdrawnRequestLeavesTheQueue) {
  take(request("N1AAA", 0xBB, file_request(0x101, {{0, 600}})));
  take(request("N1AAA", 0xBB, file_request(0x101, {}, 0x11)));
  EXPECT_TRUE(sat.queue.empty());
}

TEST_F(SatTest, FramesForOthersAreLeftAlone) {
  bytes other = request("N0CALL", 0xBB, file_request(0x100, {{0, 10}}));
  // Bytes 1 to 6 hold the destination's characters, so this changes the sixth one, shifted like
  // the rest.
  other[6] = 'X' << 1;  // PACSAX-11
  EXPECT_FALSE(take(other));
  bytes iframe = request("N0CALL", 0xF0, {0x01, 0x02});
  iframe[15] = 0x00;  // connected mode: the BBS's business
  EXPECT_FALSE(take(iframe));
  bytes param = request("N0CALL", 0xBB, file_request(0x100, {{0, 10}}));
  param[0] = 0x01;
  EXPECT_FALSE(take(param));
  EXPECT_TRUE(drain(&sat, 10).empty());
  // Malformed requests are the satellite's but get no answer.
  EXPECT_TRUE(take(request("N0CALL", 0xBD, {0x11, 0xF4, 0x00})));
  // The information ends after the first byte of the id, so no file can be looked up.
  EXPECT_TRUE(take(request("N0CALL", 0xBB, {0x12, 0x01})));
  EXPECT_TRUE(drain(&sat, 10).empty());
  // The poll/final bit does not matter.
  bytes pf = request("N0CALL", 0xBB, file_request(0x100, {{0, 10}}));
  // 0x13 is the UI control byte 0x03 with the poll/final bit 0x10 set.
  pf[15] = 0x13;
  EXPECT_TRUE(take(pf));
  EXPECT_EQ(drain(&sat, 10)[0].text, "OK N0CALL\r");
}

TEST_F(SatTest, IdleListsComeAtTheirInterval) {
  EXPECT_TRUE(drain(&sat, 500).empty());
  const auto out = drain(&sat, 1000);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].text, "PB: Empty.\r");
  // The list at 1000 puts the next one at 2000, so one millisecond earlier there is still nothing.
  EXPECT_TRUE(drain(&sat, 1999).empty());
}

TEST(SatRoundRobin, EachFileInTurnWithListsBetween) {
  sat_config c;
  c.pb_every = 4;
  satellite sat = sat_make(c, three_files());
  std::vector<seen> out;
  sat_frame f;
  // The round robin does not run dry, so the count ends the loop. Time stands still at 0, which
  // means the repeated lists are paced by the frames sent and not by the clock.
  for (int i = 0; i < 40 && sat_next_frame(&sat, 0, &f); ++i)
    out.push_back(look(f.frame));
  ASSERT_EQ(out.size(), 40u);
  bytes files[3];
  int since_list = 0;
  int dir_entries = 0;
  std::size_t i = 0;
  // A file's turn opens with its directory entry, so the fourth entry begins the second round.
  // Stopping there leaves each of the three files sent exactly once.
  for (; i < out.size() && dir_entries < 4; ++i) {
    const seen& s = out[i];
    if (s.dest == "PBLIST") {
      EXPECT_EQ(s.text, "PB: Empty.\r");
      EXPECT_LE(since_list, 4);
      since_list = 0;
      continue;
    }
    ++since_list;
    if (s.pid == 0xBD) {
      ++dir_entries;
      EXPECT_EQ(s.flags, s.id == 0x102 ? 0x60 : 0x20);
      continue;
    }
    bytes& b = files[s.id - 0x100];
    // The bytes gathered so far give the next offset expected, so a gap, a repeat or a swapped
    // piece fails here.
    EXPECT_EQ(s.offset, b.size());  // in order, each file whole
    b.insert(b.end(), s.data.begin(), s.data.end());
  }
  for (int k = 0; k < 3; ++k) {
    EXPECT_EQ(files[k], catalog_find(sat.files, 0x100 + k)->file) << k;
  }
}

}  // namespace

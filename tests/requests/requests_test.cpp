// tests/requests/requests_test.cpp: request frames byte by byte, the choice
// of file, the satellite's answers and its broadcast lists.
#include "requests/requests.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "broadcast/file_rx.h"
#include "broadcast/holes.h"
#include "broadcast/plrdir.h"
#include "broadcast/plrdirf.h"
#include "broadcast/slist.h"
#include "framelib/pblib.h"
#include "platform/clock.h"
#include "settings/flags.h"
#include "settings/settings.h"
#include "testkit/temp_dir.h"
#include "tnc/pbkiss.h"

namespace {

using bytes = std::vector<std::uint8_t>;
using ranges = std::vector<std::pair<std::uint32_t, std::uint32_t>>;

// Low byte first, n bytes, and whatever does not fit is dropped: le(0x1a2b, 4) gives 2B 1A 00 00.
// The requests need three widths: 4 for ids and directory holes, 3 for offsets in a file, 2 for
// lengths.
bytes le(std::uint32_t v, int n) {
  bytes b;
  for (int i = 0; i < n; ++i)
    b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
  return b;
}

// Takes the left side by value, so a chain of + builds a new frame and leaves both operands as
// they were.
bytes operator+(bytes a, const bytes &b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// KISS byte 0, PFS3-11 (SSID octet 11*2), AB1CD-3 (3*2+1, last address),
// UI, the PID.
bytes request_header(std::uint8_t pid) {
  // Address characters are shifted left by one bit: 'P' (0x50) becomes 0xA0, and the space that
  // pads a short call (0x20) becomes 0x40. The whole is 17 bytes with the PID at index 16, where
  // the list test looks for it.
  return {0x00, 0xA0, 0x8C, 0xA6, 0x66, 0x40, 0x40, 0x16, 0x82,
          0x84, 0x62, 0x86, 0x88, 0x40, 0x07, 0x03, pid};
}

// The modules keep their state in globals, so the fixture runs this both before and after a test.
// It clears the settings too: calls and switches must be set after it, not before.
void reset_all() {
  requests_test_reset();
  pbkiss_test_reset();
  file_rx_test_reset();
  plrdir_test_reset();
  plrdirf_test_reset();
  holes_test_reset();
  slist_test_reset();
  settings_test_reset();
}

// Text and address form are set together, since a test that changed only one would leave the
// station with two different calls. Some tests pass invalid calls on purpose, so the conversion is
// not checked here.
void set_mycall(const char *call) {
  std::snprintf(settings.mycall, sizeof settings.mycall, "%s", call);
  callsign_to_addr(call, &settings.mycall_addr);
}

// Empties tx_queue, copying each frame before it is freed. A test therefore sees just what was
// queued since its last call, and a second call in a row gives an empty vector.
std::vector<bytes> take_tx() {
  std::vector<bytes> out;
  while (auto *f = static_cast<frame_buf *>(queue_pop(&tx_queue))) {
    out.emplace_back(f->bytes(), f->bytes() + f->length);
    frame_free(f);
  }
  return out;
}

// Pairs are (first, last) with both ends included, not (start, length). The list is cleared first,
// so each call replaces the holes of the case before.
void set_dir_holes(const ranges &holes) {
  holes_clear(&dir_holes);
  for (const auto &[first, last] : holes)
    ASSERT_TRUE(holes_append(&dir_holes, first, last));
}

// Writes the hole list as a download would leave it on disk, under the id in lower-case hex:
// 0x1a01 gives 1a01.hol. An empty list still makes a file, with "0 holes", and that means a
// complete file, while no .hol at all means one never heard.
void write_hol(std::uint32_t file_id, const ranges &holes) {
  char name[16];
  std::snprintf(name, sizeof name, "%lx.hol",
                static_cast<unsigned long>(file_id));
  std::string text = "0 pfh header received\r\n0 pfh file length\r\n" +
                     std::to_string(holes.size()) + " holes\r\n";
  for (const auto &[first, last] : holes)
    text += std::to_string(first) + ", " + std::to_string(last) + "\r\n";
  write_file(name, text);
}

// A valid PACSAT File Header of exactly `length` bytes for `file_id`.
bytes make_pfh(std::uint32_t file_id, int length) {
  bytes h = {0xAA, 0x55};
  std::size_t checksum_at = 0;
  // Every item is a two-byte id, low byte first, then one byte of data length, then the data. No
  // item can carry more than 255 bytes.
  auto item = [&h](std::uint16_t id, const bytes &data) {
    h.push_back(static_cast<std::uint8_t>(id));
    h.push_back(static_cast<std::uint8_t>(id >> 8));
    h.push_back(static_cast<std::uint8_t>(data.size()));
    h.insert(h.end(), data.begin(), data.end());
  };
  item(0x01, le(file_id, 4));
  item(0x04, le(5000, 4));
  item(0x12, le(1520000000, 4));
  item(0x0A, {0, 0});
  // The checksum's two data bytes were the last ones pushed. Their place is kept because the sum
  // can be taken only when all other items are in.
  checksum_at = h.size() - 2;
  item(0x0B, le(static_cast<std::uint32_t>(length), 2));
  // The filler brings the header to the exact length. The 6 are this item's own three bytes and
  // the three of the closing item. For 180: 33 bytes are there already, so 180 - 33 - 6 = 141
  // filler bytes, and 33 + 3 + 141 + 3 = 180. The filler's one length byte limits `length` to the
  // range from 39 to 294.
  item(0x30, bytes(static_cast<std::size_t>(length) - h.size() - 6, 'x'));
  item(0x00, {});
  // The sum runs over all bytes but the checksum's own two, wraps at 16 bits and is stored low
  // byte first.
  std::uint16_t sum = 0;
  for (std::size_t i = 0; i < h.size(); ++i)
    if (i != checksum_at && i != checksum_at + 1)
      sum = static_cast<std::uint16_t>(sum + h[i]);
  h[checksum_at] = static_cast<std::uint8_t>(sum);
  h[checksum_at + 1] = static_cast<std::uint8_t>(sum >> 8);
  return h;
}

// Queues a received frame on rx_queue and returns it. The block holds a few
// bytes of 'D' past `length`, so that reading beyond the frame shows.
frame_buf *push_rx(const char *dest, const char *src, std::uint8_t pid,
                   const std::string &info, std::uint8_t control = 0x03,
                   std::uint8_t kiss = 0x00) {
  // The 17 are the KISS byte, two addresses of 7 bytes, the control byte and the PID. Eight more
  // bytes are allocated for the tail past the frame.
  const int length = 17 + static_cast<int>(info.size());
  frame_buf *f = frame_alloc(length + 8);
  ax25_addr d;
  ax25_addr s;
  callsign_to_addr(dest, &d);
  callsign_to_addr(src, &s);
  // This bit marks the last address of an AX.25 header. Only the source gets it, since the
  // destination comes first and no digipeater follows.
  s.b[6] |= 0x01;
  frame_put(f, &kiss, 1);
  frame_put(f, d.b, 7);
  frame_put(f, s.b, 7);
  frame_put(f, &control, 1);
  frame_put(f, &pid, 1);
  frame_put(f, info.data(), static_cast<int>(info.size()));
  // The letter matters: for the call AB1CD, a list text ending in "AB1C" would seem to name the
  // station if the search ran on into this tail.
  std::memset(f->bytes() + length, 'D', 8);
  queue_append(&rx_queue, f);
  return f;
}

// An answer from the satellite to the station. The destination is fixed, so it counts as ours only
// while the call is AB1CD-3, as the fixture sets it.
frame_buf *push_answer(const std::string &text) {
  return push_rx("AB1CD-3", "PFS3-11", 0xBB, text);
}

// Lists go to PBLIST with PID 0xF0, where answers go to the station's own call with PID 0xBB.
frame_buf *push_list(const std::string &text) {
  return push_rx("PBLIST", "PFS3-11", 0xF0, text);
}

// Runs the request part as the main loop would and returns what it printed. More than one pass
// shows that a request is not repeated when nothing new has arrived.
std::string poll(int passes = 1) {
  testing::internal::CaptureStdout();
  for (int i = 0; i < passes; ++i) request_poll();
  std::fflush(stdout);
  return testing::internal::GetCapturedStdout();
}

// `count` consecutive ranges of 32767 bytes from `start`: a long hole asked
// for whole.
ranges consecutive(std::uint32_t start, int count) {
  // The ranges follow each other without a gap: from 0 they start at 0, 32767, 65534 and so on.
  // 32767 is the longest single range the expected frames hold.
  ranges out;
  for (int i = 0; i < count; ++i) out.push_back({start + 32767u * i, 32767});
  return out;
}

// The members are set up before the constructor's body, so the fake clock is already in place when
// the modules are reset. The destructor resets them before it gives the old clock back, and the
// temporary directory goes last.
struct RequestsTest : testing::Test {
  RequestsTest() {
    now = 1'000'000;
    reset_all();
    set_mycall("AB1CD-3");
    std::snprintf(settings.bdcstcall, sizeof settings.bdcstcall, "PFS3-11");
    callsign_to_addr("PFS3-11", &settings.bdcstcall_addr);
    monitor = 1;
  }
  ~RequestsTest() override {
    reset_all();
    clock_use(old_clock);
  }
  static inline std::int64_t now;  // the fake clock's second
  // The function captures nothing, which works because `now` is static. That also lets replay(),
  // outside the fixture, move the time.
  clock_source old_clock = clock_use([] { return now; });
  temp_dir dir;
};

// --- Directory fill requests ---------------------------------------------

struct dir_fill_case {
  const char *what;
  // Given as (first, last), which is also how the frame carries them, unlike the ranges of a file
  // request.
  ranges holes;
  int sent;  // holes carried by the frame
};

TEST_F(RequestsTest, DirFillFrames) {
  // The four bytes of each number differ, so a wrong byte order shows: 0x01020304 must go out as
  // 04 03 02 01.
  ranges twelve;
  for (std::uint32_t k = 0; k < 12; ++k)
    twelve.push_back({1000 * k + 0x01020304u, 1000 * k + 0x01020304u + 99});
  const dir_fill_case cases[] = {
      {"no hole", {}, 0},
      {"one open hole", {{0, 0xFFFFFFFF}}, 1},
      {"twelve holes", twelve, 10},
  };
  // A frame holds ten holes of 8 bytes at most, so twelve holes give 20 + 80 = 100 bytes and the
  // last two are left out. With no hole the request is still sent, as the fixed 20 bytes alone.
  for (const dir_fill_case &c : cases) {
    SCOPED_TRACE(c.what);
    set_dir_holes(c.holes);
    ASSERT_TRUE(send_dir_fill_request());
    bytes want = request_header(0xBD) + bytes{0x10, 0xF4, 0x00};
    for (int k = 0; k < c.sent; ++k)
      want = want + le(c.holes[static_cast<std::size_t>(k)].first, 4) +
             le(c.holes[static_cast<std::size_t>(k)].second, 4);
    const std::vector<bytes> tx = take_tx();
    ASSERT_EQ(tx.size(), 1u);
    EXPECT_EQ(tx[0], want);
  }
  EXPECT_EQ(request_header(0xBD).size() + 3, 20u);
}

// The key's request ignores dir_up_to_date and clears its own flag. No hole was set here, so the
// frame also shows what a fresh directory asks for: one hole from 0 to the open end.
TEST_F(RequestsTest, KeyDSendsDirFillWhateverTheState) {
  dir_up_to_date = true;
  man_dir_request = 1;
  EXPECT_EQ(poll(), "Man: Requesting Directory Fill\n");
  EXPECT_EQ(man_dir_request, 0);
  const std::vector<bytes> tx = take_tx();
  ASSERT_EQ(tx.size(), 1u);
  const bytes want = request_header(0xBD) + bytes{0x10, 0xF4, 0x00} + le(0, 4) +
                     le(0xFFFFFFFF, 4);
  EXPECT_EQ(tx[0], want);
}

// --- File requests -------------------------------------------------------

struct file_case {
  const char *what;
  std::optional<ranges> hol;  // the .hol file; none: never heard
  int dir_header;             // header length in the directory; 0: absent
  ranges want;                // (start, length) of each range sent
};

// A .hol line gives the first and last byte, the request a start and a length, so {100, 60099} is
// 60000 bytes and goes as 32767 + 27233. Two limits apply at once: only the first ten holes are
// looked at, and at most ten ranges are sent.
TEST_F(RequestsTest, FileRequestFrames) {
  // The hole 0 to 99 lies within the 180-byte header the directory already has, so it sends
  // nothing. It still uses up one of the ten holes, which is why only nine of the ten behind it
  // are expected.
  ranges inside_then_ten = {{0, 99}};
  ranges ten_ranges;
  ranges twelve;
  ranges twelve_sent;
  for (std::uint32_t k = 0; k < 12; ++k) {
    twelve.push_back({1000 + 100 * k, 1000 + 100 * k + 9});
    if (k < 10) twelve_sent.push_back({1000 + 100 * k, 10});
    if (k < 10) inside_then_ten.push_back({1000 + 100 * k, 1000 + 100 * k + 9});
    if (k < 9) ten_ranges.push_back({1000 + 100 * k, 10});
  }
  // In the case of two long holes, 70000 bytes split into 32767 + 32767 + 4466, and 120001 bytes
  // into three times 32767 and 21700: seven ranges in all. With a known header of 180 bytes, a
  // hole from 0 to 999 shrinks to 820 bytes from 180.
  const file_case cases[] = {
      {"never heard, not in the directory", std::nullopt, 0,
       consecutive(0, 10)},
      {"never heard, header of 180 bytes known", std::nullopt, 180,
       consecutive(180, 10)},
      {"a 60 kB hole in one request",
       ranges{{100, 60099}},
       0,
       {{100, 32767}, {32867, 27233}}},
      {"long holes share the ten ranges",
       ranges{{0, 69999}, {80000, 200000}},
       0,
       {{0, 32767},
        {32767, 32767},
        {65534, 4466},
        {80000, 32767},
        {112767, 32767},
        {145534, 32767},
        {178301, 21700}}},
      {"first hole inside the header adds nothing but counts", inside_then_ten,
       180, ten_ranges},
      {"only the first 10 of 12 holes", twelve, 0, twelve_sent},
      {"first hole reaching past the header",
       ranges{{0, 999}},
       180,
       {{180, 820}}},
      {"open end in 24 bits, ten ranges at most", ranges{{40000, 0xFFFFFFFF}},
       0, consecutive(40000, 10)},
      {"no hole left", ranges{}, 0, {}},
  };
  std::uint32_t id = 0x1a00;
  for (const file_case &c : cases) {
    SCOPED_TRACE(c.what);
    // A new id for each case, so that no .hol file or directory entry of an earlier case can
    // answer for this one.
    ++id;
    if (c.hol) write_hol(id, *c.hol);
    if (c.dir_header != 0) {
      const bytes pfh = make_pfh(id, c.dir_header);
      dir_add_pfh(pfh.data(), static_cast<int>(pfh.size()));
      ASSERT_GE(dir_find(id), 0);
    }
    ASSERT_TRUE(send_file_request(id));
    bytes want =
        request_header(0xBB) + bytes{0x12} + le(id, 4) + bytes{0xF4, 0x00};
    // Each range takes five bytes after a fixed part of 24. The case with no hole left expects
    // just those 24: the request is sent all the same.
    for (const auto &[start, length] : c.want)
      want = want + le(start, 3) + le(length, 2);
    const std::vector<bytes> tx = take_tx();
    ASSERT_EQ(tx.size(), 1u);
    EXPECT_EQ(tx[0], want);
  }
}

// While a download is open, its holes in memory win over the .hol file. The file on disk offers
// everything and the record only bytes 500 to 599, so the frame shows which one was used.
TEST_F(RequestsTest, FileRequestUsesTheOpenDownload) {
  write_hol(0x2b, {{0, 0xFFFFFFFF}});  // stale: the open record is newer
  download_record *r = download_new(0x2b);
  ASSERT_NE(r, nullptr);
  ASSERT_TRUE(holes_append(&r->holes, 500, 599));
  queue_append(&download_list, r);
  ASSERT_TRUE(send_file_request(0x2b));
  // The record is taken off the list before any check and before it is freed, so download_list
  // never keeps a pointer to freed memory.
  queue_remove(&download_list, r);
  EXPECT_EQ(r->holes.holes_count, 1) << "the open record must stay as it was";
  download_free(r);
  const std::vector<bytes> tx = take_tx();
  ASSERT_EQ(tx.size(), 1u);
  const bytes want = request_header(0xBB) +
                     bytes{0x12, 0x2b, 0, 0, 0, 0xF4, 0} + le(500, 3) +
                     le(100, 2);
  EXPECT_EQ(tx[0], want);
}

// A download pushed out of the open table (parked) keeps its holes in
// memory; the request asks for those, not for what an older .hol says.
TEST_F(RequestsTest, FileRequestUsesAParkedDownload) {
  write_hol(0x31, {{0, 0xFFFFFFFF}});  // stale
  // Feeds one broadcast piece of 100 data bytes to the receiver. A piece at offset 0 leaves the
  // file's hole starting at 100, where the stale .hol would have it start at 0.
  const auto piece = [](std::uint32_t id, std::uint32_t offset) {
    bytes info = {0x00};
    info = info + le(id, 4) + bytes{0x00} + le(offset, 3);
    info.resize(info.size() + 100, 0x41);
    file_bcast_handle(info.data(), static_cast<int>(info.size()));
  };
  testing::internal::CaptureStdout();
  piece(0x31, 0);
  // Six more downloads fill the open table until the first has to leave it. The two checks below
  // make sure of that: it is gone from download_list, yet still found by file_rx_find.
  for (std::uint32_t id = 0x32; id < 0x38; ++id) piece(id, 0);  // pushes 31 out
  (void)testing::internal::GetCapturedStdout();
  ASSERT_EQ(download_find(&download_list, 0x31), nullptr);
  ASSERT_NE(file_rx_find(0x31), nullptr);
  ASSERT_TRUE(send_file_request(0x31));
  const std::vector<bytes> tx = take_tx();
  ASSERT_EQ(tx.size(), 1u);
  bytes want =
      request_header(0xBB) + bytes{0x12} + le(0x31, 4) + bytes{0xF4, 0x00};
  for (std::uint32_t k = 0; k < 10; ++k)
    want = want + le(100 + 32767 * k, 3) + le(32767, 2);
  EXPECT_EQ(tx[0], want);
}

// --- Choosing the file ---------------------------------------------------

struct pick_case {
  const char *what;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> marks;  // id, mark
  std::uint32_t want;
};

// Mark 8 wins over mark 2 wherever it stands in the list, and among equal marks the first in the
// list is taken. Only these exact values count: 10 is 8 + 2 and 3 is 2 + 1, and neither is chosen.
// The result 0 means that there is no file to ask for.
TEST_F(RequestsTest, PriorityBeforeAutoWhateverTheOrder) {
  const pick_case cases[] = {
      {"priority behind auto",
       {{0x10, 2}, {0x11, 0}, {0x20, 8}, {0x21, 8}},
       0x20},
      {"auto when no priority",
       {{0x10, 0}, {0x11, 1}, {0x12, 4}, {0x13, 16}, {0x14, 2}, {0x15, 2}},
       0x14},
      {"nothing asked for", {{0x10, 0}, {0x11, 1}, {0x12, 4}, {0x13, 16}}, 0},
      {"marks are values, not bits", {{0x10, 10}, {0x11, 3}}, 0},
  };
  for (const pick_case &c : cases) {
    SCOPED_TRACE(c.what);
    // Marks would otherwise stay from the case before and could win this one.
    slist_test_reset();
    for (const auto &[id, mark] : c.marks)
      ASSERT_TRUE(slist_set_mark(id, mark));
    EXPECT_EQ(pick_request_file(), c.want);
  }
}

// --- Answers -------------------------------------------------------------

TEST_F(RequestsTest, OkClearsRescode) {
  push_answer("NO -5 AB1CD-3");
  ASSERT_EQ(take_request_reply(), 0);
  EXPECT_EQ(requests_test_state().rescode, -5);
  push_answer("OK AB1CD-3");
  ASSERT_EQ(take_request_reply(), 0);
  EXPECT_EQ(requests_test_state().rescode, 0);
  EXPECT_EQ(poll(), "");
  EXPECT_EQ(rx_queue.head, nullptr);
}

// An answer carries no file id, so -2 is taken to mean the file chosen last, kept in
// requested_file_id. The answer changes that file's mark, which stops it from being picked again,
// and sets the id back to 0.
TEST_F(RequestsTest, NotExistMarksTheFileLastChosen) {
  ASSERT_TRUE(slist_set_mark(0x1a2b, mark_priority));
  man_msg_request = 1;
  EXPECT_EQ(poll(), "Man: Message 1a2b request\n");
  EXPECT_EQ(take_tx().size(), 1u);

  push_answer("NO -2 AB1CD-3");
  EXPECT_EQ(poll(), "Error: message 1a2b not exist\n");
  EXPECT_EQ(slist_mark_of(0x1a2b), mark_not_on_satellite);
  EXPECT_EQ(requests_test_state().requested_file_id, 0u);

  // Not asked for again; a later -2 (after a fill by hand) names no file.
  man_msg_request = 1;
  EXPECT_EQ(poll(), "Man: request message not found.\n");
  // Both are waiting in the same pass: the fill goes out first, then the answer is read. The
  // remembered id is 0 by then, so the message names 0 and no file is marked.
  man_dir_request = 1;
  push_answer("NO -2 AB1CD-3");
  EXPECT_EQ(poll(),
            "Man: Requesting Directory Fill\nError: message 0 not exist\n");
  EXPECT_EQ(take_tx().size(), 1u);  // the fill only
}

// The number may follow spaces or tabs and may have a sign. Too large a value stops at 32767:
// 65534 cut to 16 bits would be -2 and would mark a file as missing. Text without a number reports
// nothing, but the frame is taken, and rescode is back at 0 after each poll.
TEST_F(RequestsTest, AnswerCodesReported) {
  const std::pair<const char *, const char *> cases[] = {
      {"NO -1 AB1CD-3", "Error: queue full\n"},
      {"NO 7 AB1CD-3", "Error: rescode=7\n"},
      {"NO \t -3", "Error: rescode=-3\n"},
      {"NO +4", "Error: rescode=4\n"},
      {"NO 65534", "Error: rescode=32767\n"},  // never read as -2
      {"NO AB1CD-3", ""},
      {"OK AB1CD-3", ""},
      {"OKAY", ""},
  };
  for (const auto &[text, want] : cases) {
    SCOPED_TRACE(text);
    push_answer(text);
    EXPECT_EQ(poll(), want);
    EXPECT_EQ(rx_queue.head, nullptr) << "an answer is taken";
    EXPECT_EQ(requests_test_state().rescode, 0);
  }
}

// Each case differs from a good answer in one point. Both takers must return -1 and leave the
// frame at the head, unchanged, because other parts of the main loop look at it after them.
TEST_F(RequestsTest, FramesNotAnswersStayAtTheHead) {
  struct not_ours {
    const char *what;
    const char *dest;
    const char *src;
    std::uint8_t control;
    std::uint8_t kiss;
    std::string info;
  };
  const not_ours cases[] = {
      {"other KISS port", "AB1CD-3", "PFS3-11", 0x03, 0x10, "NO -1"},
      {"other station", "AB1CD-4", "PFS3-11", 0x03, 0x00, "NO -1"},
      {"other sender", "AB1CD-3", "PFS3-12", 0x03, 0x00, "NO -1"},
      {"not UI", "AB1CD-3", "PFS3-11", 0x00, 0x00, "NO -1"},
      {"no information", "AB1CD-3", "PFS3-11", 0x03, 0x00, ""},
  };
  for (const not_ours &c : cases) {
    SCOPED_TRACE(c.what);
    frame_buf *f = push_rx(c.dest, c.src, 0xBB, c.info, c.control, c.kiss);
    const bytes before(f->bytes(), f->bytes() + f->length);
    EXPECT_EQ(take_request_reply(), -1);
    EXPECT_EQ(take_pb_list(), -1);
    ASSERT_EQ(rx_queue.head, f);
    EXPECT_EQ(bytes(f->bytes(), f->bytes() + f->length), before);
    EXPECT_EQ(requests_test_state().rescode, 0);
    // Nobody took the frame, so the test frees it; left at the head, it would hide the next case.
    frame_free(static_cast<frame_buf *>(queue_pop(&rx_queue)));
  }
  EXPECT_EQ(take_request_reply(), -1) << "empty queue";
}

// The port sits in the high half of the KISS byte, so tncid 1 goes with 0x10. In the control byte,
// 0x13 is UI (0x03) with the poll bit 0x10 set.
TEST_F(RequestsTest, AnswerAcceptedWithPollBitAndOwnPort) {
  settings.tncid = 1;
  push_rx("AB1CD-3", "PFS3-11", 0xBB, "NO -1", 0x13, 0x10);
  EXPECT_EQ(take_request_reply(), 0);
  EXPECT_EQ(requests_test_state().rescode, -1);
  push_rx("AB1CD-3", "PFS3-11", 0xF0, "NO -7", 0x03, 0x10);
  EXPECT_EQ(take_request_reply(), 0) << "another PID is taken and dropped";
  EXPECT_EQ(requests_test_state().rescode, -1);
  EXPECT_EQ(rx_queue.head, nullptr);
}

// `monitor` decides only about the printing: the request is still sent and the file still marked.
TEST_F(RequestsTest, MonitorOffPrintsNothingButActs) {
  monitor = 0;
  ASSERT_TRUE(slist_set_mark(0x77, mark_auto));
  man_msg_request = 1;
  EXPECT_EQ(poll(), "");
  push_answer("NO -2");
  EXPECT_EQ(poll(), "");
  EXPECT_EQ(slist_mark_of(0x77), mark_not_on_satellite);
  EXPECT_EQ(take_tx().size(), 1u);
}

// --- Broadcast lists -----------------------------------------------------

struct list_case {
  const char *what;
  const char *mycall;
  std::string text;
  int requests;
};

// The call is looked for as plain text, so AB1CD is also found within AB1CDE, but AB1CD-1 is not
// found in "AB1CD\D". A list that does not name the station is its chance to ask. "PB:Empty."
// lacks the space after the colon: it is taken from the queue but starts nothing.
TEST_F(RequestsTest, BroadcastListTriggersOneRequestUnlessNamed) {
  using namespace std::string_literals;
  const list_case cases[] = {
      {"names the station", "AB1CD", "PB: AB1CD\\D", 0},
      {"names it as a substring", "AB1CD", "PB: AB1CDE", 0},
      {"others being served", "AB1CD", "PB: K4KDR\\D N6RFM\\D", 1},
      {"empty", "AB1CD", "PB: Empty.", 1},
      {"call cut by the field's end", "AB1CD", "PB: AB1C", 1},
      {"no colon, NUL-terminated", "AB1CD", "PB Empty.\0"s, 1},
      {"no colon, naming it", "AB1CD", "PB AB1CD\0"s, 0},
      {"configured SSID not in the list", "AB1CD-1", "PB: AB1CD\\D", 1},
      {"configured SSID in the list", "AB1CD-1", "PB: AB1CD-1\\D", 0},
      {"not a list", "AB1CD", "PB:Empty.", 0},
  };
  settings.automode = 1;
  for (const list_case &c : cases) {
    SCOPED_TRACE(c.what);
    set_mycall(c.mycall);
    // The longest wait between fills is 600 seconds. The fills of the earlier cases brought no
    // header, so without this step a later case would be held back.
    now += 601;  // past any wait of the fills before
    push_list(c.text);
    // Three passes for one list: a request made twice would show in both the text and the number
    // of frames.
    const std::string out = poll(3);
    EXPECT_EQ(rx_queue.head, nullptr) << "a list is taken";
    const std::vector<bytes> tx = take_tx();
    ASSERT_EQ(tx.size(), static_cast<std::size_t>(c.requests));
    if (c.requests == 1) {
      EXPECT_EQ(out, "Auto: Request Directory Fill\n");
      EXPECT_EQ(tx[0][16], 0xBD);
    } else {
      EXPECT_EQ(out, "");
    }
  }
  // Without a callsign of its own the station makes no automatic request:
  // the list is left to the main loop.
  for (const char *mycall : {"", "AB1CDEF", "AB1CD-16"}) {
    SCOPED_TRACE(mycall);
    set_mycall(mycall);
    now += 601;
    push_list("PB: Empty.");
    EXPECT_EQ(poll(3), "");
    EXPECT_TRUE(take_tx().empty());
    frame_free(static_cast<frame_buf *>(queue_pop(&rx_queue)));
  }
  // An empty text still counts as found by the list test itself.
  set_mycall("");
  push_list("PB: Empty.");
  EXPECT_EQ(take_pb_list(), 0);
  EXPECT_FALSE(requests_test_state().auto_request_due);
}

// Refused in both ways: the send functions return false, and the keys' flags lead to no frame and
// no message. The valid call at the end shows that only the call stood in the way.
TEST_F(RequestsTest, NoRequestIsQueuedWithoutAValidMycall) {
  for (const char *mycall : {"", "AB1CDEF", "AB1CD-16"}) {
    SCOPED_TRACE(mycall);
    set_mycall(mycall);
    EXPECT_FALSE(send_dir_fill_request());
    EXPECT_FALSE(send_file_request(0x1234));
    man_dir_request = 1;
    man_msg_request = 1;
    EXPECT_EQ(poll(1), "");
    EXPECT_TRUE(take_tx().empty());
  }
  set_mycall("AB1CD");
  EXPECT_TRUE(send_dir_fill_request());
  EXPECT_EQ(take_tx().size(), 1u);
}

// A fill that brings no new header makes the next one wait: 30 s, then
// twice as long each time up to ten minutes. A new header, or the key D,
// ends the waiting.
TEST_F(RequestsTest, FillsThatBringNothingWaitLonger) {
  settings.automode = 1;
  monitor = 0;
  // Moves the clock on, offers one list and returns how many fills it led to. A list that comes
  // too early is used up, so each step brings its own.
  auto fills_after = [](std::int64_t seconds) {
    now += seconds;
    push_list("PB: Empty.");
    (void)poll(3);
    return static_cast<int>(take_tx().size());
  };
  EXPECT_EQ(fills_after(0), 1);
  EXPECT_EQ(fills_after(1), 1) << "the first one had no wait to respect";
  // The wait runs from the last fill that was sent: nothing at 29 seconds, a fill at 30. It
  // doubles from 30 to 480, and the next step, 960, is cut to 600 and stays there.
  for (std::int64_t wait : {30, 60, 120, 240, 480, 600, 600}) {
    SCOPED_TRACE(wait);
    EXPECT_EQ(fills_after(wait - 1), 0);
    EXPECT_EQ(fills_after(1), 1);
  }
  const bytes pfh = make_pfh(0x55, 100);
  dir_add_pfh(pfh.data(), static_cast<int>(pfh.size()));
  EXPECT_EQ(fills_after(1), 1) << "a new header was heard";
  // After news the pace starts again as at the beginning: two fills without a wait, then the third
  // is held back.
  EXPECT_EQ(fills_after(1), 1);
  EXPECT_EQ(fills_after(1), 0);
  man_dir_request = 1;
  (void)poll();
  EXPECT_EQ(take_tx().size(), 1u);
  EXPECT_EQ(fills_after(1), 1) << "D puts the pace back to normal";
}

// Automatic requests choose as the space key does: the priority file goes before the auto file,
// and any marked file before a directory fill. Nothing of this file was heard, so the request
// covers it from offset 0.
TEST_F(RequestsTest, AutomaticRequestTakesTheMarkedFileFirst) {
  settings.automode = 1;
  ASSERT_TRUE(slist_set_mark(0x99, mark_auto));
  ASSERT_TRUE(slist_set_mark(0x1a2b, mark_priority));
  push_list("PB: Empty.");
  EXPECT_EQ(poll(3), "Auto: Message 1a2b request\n");
  std::vector<bytes> tx = take_tx();
  ASSERT_EQ(tx.size(), 1u);
  const bytes want =
      request_header(0xBB) + bytes{0x12} + le(0x1a2b, 4) + bytes{0xF4, 0x00};
  bytes want_ranges = want;
  for (const auto &[start, length] : consecutive(0, 10))
    want_ranges = want_ranges + le(start, 3) + le(length, 2);
  EXPECT_EQ(tx[0], want_ranges);
  push_list("PB: Empty.");
  EXPECT_EQ(poll(), "Auto: Message 1a2b request\n") << "one per list";
  EXPECT_EQ(take_tx().size(), 1u);
}

// The list is taken and the pending request dropped although nothing is sent; otherwise it would
// go out later, without a list to allow it.
TEST_F(RequestsTest, NothingToAskWhenUpToDate) {
  settings.automode = 1;
  dir_up_to_date = true;
  push_list("PB: Empty.");
  EXPECT_EQ(poll(), "");
  EXPECT_TRUE(take_tx().empty());
  EXPECT_FALSE(requests_test_state().auto_request_due);
}

// take_pb_list is called directly because it only notes that a request is due; request_poll would
// send it at once. The newer list names the station, so the note is withdrawn and the poll has
// nothing to send.
TEST_F(RequestsTest, NamingListCancelsAPendingRequest) {
  set_mycall("AB1CD");
  push_list("PB: Empty.");
  ASSERT_EQ(take_pb_list(), 0);
  EXPECT_TRUE(requests_test_state().auto_request_due);
  push_list("PB: AB1CD\\D");
  ASSERT_EQ(take_pb_list(), 0);
  EXPECT_FALSE(requests_test_state().auto_request_due);
  settings.automode = 1;
  EXPECT_EQ(poll(), "");
  EXPECT_TRUE(take_tx().empty());
}

// With automode off the list is not even taken from the queue, so the rest of the main loop still
// gets to see it.
TEST_F(RequestsTest, AutomodeOffLeavesListsToOthers) {
  frame_buf *f = push_list("PB: Empty.");
  EXPECT_EQ(poll(), "");
  EXPECT_EQ(rx_queue.head, f);
  EXPECT_TRUE(take_tx().empty());
  EXPECT_FALSE(requests_test_state().auto_request_due);
}

// --- Real recordings -----------------------------------------------------

// Splits a KISS byte stream into frames (command byte first), unescaped.
std::vector<bytes> kiss_frames(const std::string &stream) {
  std::vector<bytes> frames;
  bytes cur;
  bool esc = false;
  for (char ch : stream) {
    const auto b = static_cast<std::uint8_t>(ch);
    if (b == 0xC0) {
      // Two delimiters in a row make no empty frame. Bytes after the last delimiter are dropped as
      // an unfinished frame.
      if (!cur.empty()) frames.push_back(cur);
      cur.clear();
      esc = false;
    } else if (esc) {
      // DB DC stands for C0 and DB DD for DB. Any other byte after DB is kept as it is.
      cur.push_back(b == 0xDC ? 0xC0 : b == 0xDD ? 0xDB : b);
      esc = false;
    } else if (b == 0xDB) {
      esc = true;
    } else {
      cur.push_back(b);
    }
  }
  return frames;
}

struct replay_counts {
  int taken = 0;     // frames this part consumed
  int requests = 0;  // frames it queued
};

// Offers every frame to request_poll as the main loop would, dropping what
// nobody took.
replay_counts replay(const std::string &path) {
  replay_counts n;
  for (const bytes &b : kiss_frames(read_file(path))) {
    frame_buf *f = frame_alloc(static_cast<int>(b.size()));
    frame_put(f, b.data(), static_cast<int>(b.size()));
    queue_append(&rx_queue, f);
    RequestsTest::now += 601;  // lists far apart: no fill is held back
    request_poll();
    // A frame is taken if it is no longer at the head. Only the pointers are compared, since a
    // taken frame may already be freed. One way or the other the queue is empty again before the
    // next frame.
    if (rx_queue.head == f)
      frame_free(static_cast<frame_buf *>(queue_pop(&rx_queue)));
    else
      ++n.taken;
    n.requests += static_cast<int>(take_tx().size());
  }
  return n;
}

TEST_F(RequestsTest, RealFalconSat3Traffic) {
  const std::string base = std::string(PELORIN_DATA_DIR) + "/falconsat3/";
  if (read_file(base + "bytes.raw").empty())
    GTEST_SKIP() << "recordings not found in " << base;
  set_mycall("AC2CZ");
  callsign_to_addr("PFS3-11", &settings.bdcstcall_addr);
  settings.automode = 1;
  monitor = 0;

  // "PB: Empty." and "OK AC2CZ" three times; the answers' SSID octet is 0.
  replay_counts n = replay(base + "bytes.raw");
  // Three lists and three answers are taken, and only the lists lead to a request.
  EXPECT_EQ(n.taken, 6);
  EXPECT_EQ(n.requests, 3);

  // An hour of a pass: 249 lists, 29 of them naming AC2CZ; 22 answers to it.
  n = replay(base + "2018-03-05-19.KSS");
  EXPECT_EQ(n.taken, 249 + 22);
  // 249 lists less the 29 that name the station leave 220 requests; the 22 answers lead to none.
  EXPECT_EQ(n.requests, 220);
}

}  // namespace

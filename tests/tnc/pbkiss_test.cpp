// tests/tnc/pbkiss_test.cpp: the KISS decoder and encoder, the TNC set-up
// and leave, parameter frames, back-pressure, replay and the KISS log.
#include "tnc/pbkiss.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "settings/flags.h"
#include "tests/tnc/tnc_fixture.h"
#include "tnc/kiss_log.h"

namespace {

// One byte below, at and one byte above the 2048 bytes a decoded frame may hold. The limit counts
// bytes after the escapes are undone, without the FENDs: A2047 plus the pair DB DC is 2049 bytes
// on the wire but 2048 decoded, so it is taken.
const std::string A2047(2047, 'A');
const std::string A2048(2048, 'A');
const std::string A2049(2049, 'A');

struct decode_case {
  const char* what;
  std::string stream;               // bytes from the TNC
  std::vector<std::string> frames;  // what reaches rx_queue, in order
};

// FEND is 0xC0 and FESC 0xDB; DB DC stands for a data byte C0 and DB DD for DB. Thus C0 00 DB DC
// DB DD C0 decodes to 00 C0 DB. Rows that drop a frame put a good one after it, to show where the
// decoder picks up again: after DB 41 the 42 is ignored too, and the next C0 opens 00 07.
const decode_case decode_cases[] = {
    {"empty frame between two FENDs skipped",
     bytes_of({0xC0, 0xC0, 0x00, 0x01, 0xC0}),
     {bytes_of({0x00, 0x01})}},
    {"bytes before the first FEND ignored",
     "\r\nkiss on\r\n" + bytes_of({0xC0, 0x00, 0x01, 0xC0}),
     {bytes_of({0x00, 0x01})}},
    {"escapes",
     bytes_of({0xC0, 0x00, 0xDB, 0xDC, 0xDB, 0xDD, 0xC0}),
     {bytes_of({0x00, 0xC0, 0xDB})}},
    {"bad escape drops the frame, hunts for the next FEND",
     bytes_of({0xC0, 0x00, 0xDB, 0x41, 0x42, 0xC0, 0x00, 0x07, 0xC0}),
     {bytes_of({0x00, 0x07})}},
    {"FEND after FESC drops the frame but still opens the next",
     bytes_of({0xC0, 0x00, 0xDB, 0xC0, 0x00, 0x08, 0xC0}),
     {bytes_of({0x00, 0x08})}},
    {"2048 bytes taken", "\xC0" + A2048 + "\xC0", {A2048}},
    {"2048th byte escaped taken",
     "\xC0" + A2047 + "\xDB\xDC\xC0",
     {A2047 + "\xC0"}},
    {"2049 bytes dropped, its closing FEND opens the next",
     "\xC0" + A2049 + "\xC0" + bytes_of({0x00, 0x09, 0xC0}),
     {bytes_of({0x00, 0x09})}},
    {"escape past 2048 dropped",
     "\xC0" + A2048 + "\xDB\xDC" + bytes_of({0xC0, 0x00, 0x0A, 0xC0}),
     {bytes_of({0x00, 0x0A})}},
    {"runs of FENDs between frames",
     bytes_of({0xC0, 0x00, 0x01, 0xC0, 0xC0, 0xC0, 0x00, 0x02, 0xC0}),
     {bytes_of({0x00, 0x01}), bytes_of({0x00, 0x02})}},
    {"one FEND closing a frame and opening the next",
     bytes_of({0xC0, 0x00, 0x01, 0xC0, 0x00, 0x02, 0xC0}),
     {bytes_of({0x00, 0x01}), bytes_of({0x00, 0x02})}},
    {"frame without its closing FEND waits", bytes_of({0xC0, 0x00, 0x01}), {}},
    {"no FEND at all", "RESTART\r\ncmd:", {}},
};

using KissDecode = TncTest;

TEST_F(KissDecode, Cases) {
  for (const decode_case& c : decode_cases) {
    SCOPED_TRACE(c.what);
    // Rows may end with a frame still open, and rx_frames leaves what it reads on the queue, so
    // without a reset here one row's bytes and frames would show up in the next.
    pbkiss_test_reset();
    port.to_program = c.stream;
    port.read_pos = 0;
    receive_all();
    // Bytes of dropped frames must be consumed as well, not left in the port.
    EXPECT_EQ(port.unread(), "");
    EXPECT_EQ(rx_frames(), c.frames);
  }
}

TEST_F(KissDecode, EveryFrameOfABlockInOneCall) {
  const std::string first = kiss_frame(bytes_of({0x00, 0x01}));
  const std::string second = kiss_frame(bytes_of({0x00, 0x02}));
  port.to_program = first + second + "\xC0\x00";  // and a frame begun
  kiss_receive();
  EXPECT_EQ(rx_frames(), (std::vector<std::string>{bytes_of({0x00, 0x01}),
                                                   bytes_of({0x00, 0x02})}));
  EXPECT_TRUE(kiss_busy());
  // Nothing is left to read. The frame begun above is still open, yet kiss_busy turns false: it
  // tells whether there was something to move, not whether a frame is unfinished.
  kiss_receive();
  EXPECT_FALSE(kiss_busy()) << "a call that moved nothing";
  port.to_program += "\x03\xC0";
  kiss_receive();
  EXPECT_EQ(rx_frames().size(), 3u) << "the begun frame goes on";
}

// The queue's limit stops decoding in the middle of a block: the rest waits
// in the receiver, in order, until the consumers take frames.
TEST_F(KissDecode, FullQueueKeepsTheRestOfTheBlock) {
  // None of the values 0 to 29 needs an escape, so each frame is 4 bytes on the wire and the whole
  // input is 120 bytes.
  for (int i = 0; i < 30; ++i)
    port.to_program += kiss_frame(bytes_of({0x00, i}));
  kiss_receive();
  // Decoding goes on while fewer than 21 frames wait, so the 21st is still queued and 9 of the 30
  // stay behind as undecoded bytes.
  EXPECT_EQ(queue_count(&rx_queue), 21);
  kiss_receive();
  EXPECT_EQ(queue_count(&rx_queue), 21) << "21 waiting: nothing decoded";
  // Bytes already read count as work even when the call could decode none of them; otherwise a
  // caller might go to sleep on them.
  EXPECT_TRUE(kiss_busy());
  std::vector<int> order;
  // Each pass takes one frame and lets the receiver refill the gap. The first 9 passes bring the
  // queue back to 21, the next 21 empty it, and the last 10 find nothing, which is why the popped
  // pointer is tested.
  for (int pass = 0; pass < 40; ++pass) {
    if (auto* f = static_cast<frame_buf*>(queue_pop(&rx_queue))) {
      // Byte 0 is the same in every frame; byte 1 holds the running number that shows whether the
      // order was kept.
      order.push_back(f->bytes()[1]);
      frame_free(f);
    }
    kiss_receive();
    EXPECT_LE(queue_count(&rx_queue), 21);
  }
  ASSERT_EQ(order.size(), 30u);
  for (int i = 0; i < 30; ++i) EXPECT_EQ(order[i], i);
}

TEST_F(KissDecode, BackPressureAt21Frames) {
  // These frames go straight onto the queue, so the port is still untouched when kiss_receive is
  // first called. That lets read_pos show that a full queue stops the reading itself, not just the
  // decoding.
  for (int i = 0; i < 21; ++i) queue_frame(&rx_queue, bytes_of({0x00, i}));
  port.to_program = kiss_frame(bytes_of({0x00, 0x55}));
  kiss_receive();
  EXPECT_EQ(port.read_pos, 0u) << "21 frames waiting: the port is not read";
  EXPECT_TRUE(kiss_busy()) << "bytes wait while the consumers catch up";
  // A popped frame belongs to the caller, who must free it. This leaves 20 waiting, one below the
  // limit, so the next call reads the port and brings the count back to 21.
  frame_free(static_cast<frame_buf*>(queue_pop(&rx_queue)));
  kiss_receive();  // 20 waiting: read
  EXPECT_EQ(port.unread(), "");
  EXPECT_EQ(queue_count(&rx_queue), 21);
}

TEST_F(KissDecode, ReceivedFramesAreMonitored) {
  settings.headers = 1;
  settings.hex = 1;
  const std::string f = ui_frame("QST-1", "N0CALL", 0xF0, "Hi");
  port.to_program = kiss_frame(f);
  testing::internal::CaptureStdout();
  kiss_receive();
  // The same frame comes a second time with the monitor off: it adds nothing to the output but is
  // still queued, so showing and queueing do not depend on each other.
  monitor = 0;
  port.to_program = kiss_frame(f);
  port.read_pos = 0;
  kiss_receive();
  const std::string out = testing::internal::GetCapturedStdout();
  // The dump has two text columns. The left one shows each byte shifted right by one bit, which
  // makes the AX.25 addresses readable: A2 A6 A8 becomes 51 53 54, "QST". The right one shows the
  // bytes as they are, so "Hi" is readable there and appears as "$4" on the left. The frame has 19
  // bytes, hence a second line of three.
  EXPECT_EQ(out,
            "[0 N0CALL>QST-1  cr=73,ctl=03,<UI>,pid=f0]\n"
            "Hi\n"
            "000: 00A2A6A8 404040E2 9C608682 98986103 .QST   qN0CALL0. "
            "....@@@..`....a.\n"
            "010: F04869                              x$4              .Hi     "
            "        \n");
  EXPECT_EQ(rx_frames().size(), 2u);
}

struct encode_case {
  const char* what;
  std::string frame;
  std::string wire;
};

// The first byte of a frame is escaped like the others. With TNCID 12 in the high four bits and
// command 0 in the low four it is C0, which would end the frame at once if it went out bare.
const encode_case encode_cases[] = {
    {"escapes", bytes_of({0x00, 0xC0, 0xDB}),
     bytes_of({0xC0, 0x00, 0xDB, 0xDC, 0xDB, 0xDD, 0xC0})},
    {"TNCID 12 command byte escaped", bytes_of({0xC0, 0x41, 0x42}),
     bytes_of({0xC0, 0xDB, 0xDC, 0x41, 0x42, 0xC0})},
    {"parameter frame", bytes_of({0x01, 0x1E}),
     bytes_of({0xC0, 0x01, 0x1E, 0xC0})},
    {"empty frame", "", bytes_of({0xC0, 0xC0})},
    {"long frame of FESCs, over one call's 2048 steps",
     std::string(1500, '\xDB'),
     "\xC0" +
         [] {
           // Each of the 1500 bytes becomes a pair, so the wire form is 3000 bytes plus two FENDs,
           // 3002 in all.
           std::string s;
           for (int i = 0; i < 1500; ++i) s += "\xDB\xDD";
           return s;
         }() +
         "\xC0"},
};

using KissEncode = TncTest;

TEST_F(KissEncode, Cases) {
  monitor = 0;
  for (const encode_case& c : encode_cases) {
    SCOPED_TRACE(c.what);
    port.from_program.clear();
    queue_frame(&tx_queue, c.frame);
    // Three calls must be enough for every row, the long one included; calls left over find an
    // empty queue and must add nothing to the wire.
    for (int i = 0; i < 3; ++i) kiss_transmit();
    EXPECT_EQ(port.from_program, c.wire);
    EXPECT_EQ(tx_queue.head, nullptr);
  }
}

TEST_F(KissEncode, OneFramePerCall) {
  monitor = 0;
  queue_frame(&tx_queue, bytes_of({0x00, 0x01}));
  queue_frame(&tx_queue, bytes_of({0x00, 0x02}));
  kiss_transmit();
  EXPECT_EQ(port.from_program, bytes_of({0xC0, 0x00, 0x01, 0xC0}));
  // Busy after a call that sent something, so the caller comes back for the second frame. The
  // third call below finds nothing, and only then does it turn false.
  EXPECT_TRUE(kiss_busy());
  kiss_transmit();
  EXPECT_EQ(port.from_program.size(), 8u);
  kiss_transmit();
  EXPECT_FALSE(kiss_busy());
}

// Each frame goes to the port in one write, once the port is ready, and
// stays the link's until the port has handed it on.
TEST_F(KissEncode, EachFrameInOneWriteWhenThePortIsReady) {
  monitor = 0;
  queue_frame(&tx_queue, bytes_of({0x00, 0xC0, 0x07}));
  queue_frame(&tx_queue, bytes_of({0x00, 0x08}));
  port.clear_to_send = false;
  kiss_transmit();  // takes the frame, not ready: nothing goes
  EXPECT_TRUE(port.writes.empty());
  // The frame is already taken and the port still refuses, so this call gets nothing done and
  // kiss_busy must say so; if it stayed true, the caller would spin instead of waiting for the
  // port.
  kiss_transmit();
  EXPECT_FALSE(kiss_busy());
  port.clear_to_send = true;
  // The write itself succeeds, but the port reports that part of it has not left yet. Until that
  // clears, the link must keep the frame, as it may have to send it again on a new connection.
  port.blocked = true;  // the kernel keeps part of what is written
  kiss_transmit();
  EXPECT_EQ(port.writes, std::vector<std::string>{
                             bytes_of({0xC0, 0x00, 0xDB, 0xDC, 0x07, 0xC0})});
  kiss_transmit();  // still held: the next frame waits
  EXPECT_EQ(port.writes.size(), 1u);
  port.blocked = false;
  // Two calls leave room for one that finishes the held frame and one that takes the next; the
  // test asks just for the result after both.
  kiss_transmit();
  kiss_transmit();
  EXPECT_EQ(port.writes.size(), 2u);
  EXPECT_EQ(port.writes[1], bytes_of({0xC0, 0x00, 0x08, 0xC0}));
}

TEST_F(KissEncode, BpqSendsWithoutAskingReadiness) {
  monitor = 0;
  settings.bpq = 1;
  // The port says it is not ready, which would hold the frame back without bpq; here it must leave
  // on the first call.
  port.clear_to_send = false;
  queue_frame(&tx_queue, bytes_of({0x00, 0x01}));
  kiss_transmit();
  EXPECT_EQ(port.from_program, bytes_of({0xC0, 0x00, 0x01, 0xC0}));
}

TEST_F(KissEncode, XmitokOffShowsEachFrameOnceAndSendsNothing) {
  settings.xmitok = 0;
  queue_frame(&tx_queue, ui_frame("PFS3-12", "N0CALL", 0xF0, "one"));
  queue_frame(&tx_queue, ui_frame("PFS3-12", "N0CALL", 0xF0, "two"));
  // The parameter frame is dropped without being shown. Three frames are gone after two calls, so
  // with xmitok off a call can take more than one, while sending takes one per call.
  kiss_send_param(1, 30);
  testing::internal::CaptureStdout();
  kiss_transmit();
  kiss_transmit();
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "one\ntwo\n");
  EXPECT_EQ(port.from_program, "");
  EXPECT_EQ(tx_queue.head, nullptr);
}

TEST_F(KissEncode, SentFramesAreMonitoredBeforeSending) {
  settings.headers = 1;
  queue_frame(&tx_queue, ui_frame("PFS3-11", "N0CALL", 0xBB, "x"));
  testing::internal::CaptureStdout();
  kiss_transmit();
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "[0 N0CALL>PFS3-11  cr=73,ctl=03,<UI>,pid=bb]\nx\n");
}

// kiss_open, kiss_close and the parameters.

using KissOpen = TncTest;

// Copies the contents of tx_queue in order and leaves the frames on it. The length is passed along
// because frames hold zero bytes, at which a plain C string would end.
std::vector<std::string> tx_frames() {
  std::vector<std::string> out;
  for (void* r = tx_queue.head; r != nullptr; r = queue_next(r)) {
    const frame_buf* f = static_cast<const frame_buf*>(r);
    out.emplace_back(reinterpret_cast<const char*>(f->bytes()),
                     static_cast<std::size_t>(f->length));
  }
  return out;
}

// The index 1 is opened as it is but shown as COM2. The commands are written straight to the port,
// while the parameter frame 01 1E (command 1, value 30) waits on tx_queue for kiss_transmit, so it
// is not in from_program yet.
TEST_F(KissOpen, SetsUpTheTncAndQueuesTheDefaultParameter) {
  settings.port = 1;
  port.to_program = "cmd:";  // what the TNC says meanwhile is echoed
  testing::internal::CaptureStdout();
  kiss_open();
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "OK port[COM2]\ncmd:KISS ON\nRESTART\n\n");
  EXPECT_EQ(port.opened_port, 1);
  EXPECT_EQ(port.from_program, "\rKISS ON\rRESTART\r");
  EXPECT_EQ(tx_frames(), std::vector<std::string>{bytes_of({0x01, 0x1E})});
}

TEST_F(KissOpen, EchoPutsALineFeedBeforeEachCarriageReturn) {
  settings.kisstnc = 1;
  port.to_program = "a\rb\r\n";
  testing::internal::CaptureStdout();
  tnc_wait_echo(2);
  // A line feed goes in before the carriage return even if one follows it anyway, so CR LF comes
  // out as LF CR LF.
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "a\n\rb\n\r\n");
}

// A KISS frame still on its way when KISS mode ends is shown, but its
// escape and control bytes cannot drive the terminal.
TEST_F(KissOpen, EchoShowsControlBytesHarmlessly) {
  settings.kisstnc = 1;
  // The literal is split after \x9B because a hex escape takes in every hex digit that follows;
  // joined, the 31 would become part of it.
  port.to_program =
      "\x80\x1B[2J\x9B"
      "31mok\tcmd:";
  testing::internal::CaptureStdout();
  tnc_wait_echo(2);
  // A control byte is shown as ^ and the character 0x40 above it, 1B as "^[". Bytes 80 and 9B are
  // shown as ~ and the character 0x40 below them, "~@" and "~[". The tab goes through unchanged,
  // as do carriage return and line feed in the test above.
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "~@^[[2J~[31mok\tcmd:");
}

TEST_F(KissOpen, ParametersInOrderDividedWithTheMinusOneRule) {
  settings.tncid = 3;
  settings.txd = 255;      // 25
  settings.persist = 63;   // 6
  // The test for -1 has to come before the division: -1 / 10 is 0, which would go out as a real
  // value, as it does for -5 below.
  settings.slottime = -1;  // not sent
  settings.txtail = -5;    // 0: the division cuts toward zero
  settings.fullduplex = 1;
  settings.sethardware = 0x1234;  // low eight bits
  settings.softdcd = 0;
  testing::internal::CaptureStdout();
  kiss_open();
  // The text is not checked, but the capture has to be ended, since googletest allows one at a
  // time.
  testing::internal::GetCapturedStdout();
  // The first byte holds the TNCID in the high four bits and the command in the low four, so 0x31
  // is command 1 for TNC 3. Commands 1 to 4 carry the setting divided by ten; 5 to 7 carry it
  // undivided. 0x33 is missing because slottime is -1.
  EXPECT_EQ(tx_frames(), (std::vector<std::string>{
                             bytes_of({0x31, 25}), bytes_of({0x32, 6}),
                             bytes_of({0x34, 0}), bytes_of({0x35, 1}),
                             bytes_of({0x36, 0x34}), bytes_of({0x37, 0})}));
}

TEST_F(KissOpen, TxdMinusOneSendsNoFrame) {
  // This takes away the one parameter frame that a set-up with default settings queues.
  settings.txd = -1;
  testing::internal::CaptureStdout();
  kiss_open();
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(tx_queue.head, nullptr);
}

TEST_F(KissOpen, KisstncSendsNothingAtOpenOrClose) {
  // With kisstnc set, opening and closing write nothing to the TNC. Other tests here set it to
  // keep the set-up bytes out of from_program and the default parameter off tx_queue.
  settings.kisstnc = 1;
  testing::internal::CaptureStdout();
  kiss_open();
  kiss_close();
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "OK port[COM1]\n");
  EXPECT_EQ(port.from_program, "");
  EXPECT_EQ(tx_queue.head, nullptr);
}

TEST_F(KissOpen, BpqWithDsrDownSkipsTheSetUp) {
  settings.bpq = 1;
  // The same result ends the program when bpq is off, as the death test below shows; with bpq it
  // counts as open, but no commands are written and no parameter is queued.
  port.open_result = 2;
  testing::internal::CaptureStdout();
  kiss_open();
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "OK BPQ:port[COM1]\n");
  EXPECT_EQ(port.from_program, "");
  EXPECT_EQ(tx_queue.head, nullptr);
}

TEST_F(KissOpen, BpqWithDsrUpSetsUpAsWithout) {
  settings.bpq = 1;
  testing::internal::CaptureStdout();
  kiss_open();
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "OK port[COM1]\nKISS ON\nRESTART\n\n");
  EXPECT_EQ(port.from_program, "\rKISS ON\rRESTART\r");
  EXPECT_EQ(tx_frames().size(), 1u);
}

TEST_F(KissOpen, CloseLeavesKissMode) {
  testing::internal::CaptureStdout();
  kiss_close();
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "\n");
  // These bytes must go out raw, past the encoder, which would turn the C0 into DB DC.
  EXPECT_EQ(port.from_program, bytes_of({0xFF, 0xC0, 0xFF}));
}

using KissOpenDeathTest = KissOpen;

TEST_F(KissOpenDeathTest, UnusablePortEndsWithStatus1) {
  // In this style googletest starts the test program anew for each EXPECT_EXIT and runs this test
  // up to that statement, so the child sees the open_result set just before it. The exit happens
  // in the child, and the parent goes on to the second check.
  testing::FLAGS_gtest_death_test_style = "threadsafe";
  port.open_result = 3;
  EXPECT_EXIT(kiss_open(), testing::ExitedWithCode(1), "");
  port.open_result = 2;
  EXPECT_EXIT(kiss_open(), testing::ExitedWithCode(1), "");
}

// Replay and the KISS log.

using KissReplay = TncTest;

TEST_F(KissReplay, FileEndingMidFrameGoesOnFromThePort) {
  const std::string one = kiss_frame(ui_frame("QST-1", "PFS3-11", 0xBB, "one"));
  const std::string two = kiss_frame(ui_frame("QST-1", "PFS3-11", 0xBB, "two"));
  // The file must exist before kiss_open, which opens it. It holds the whole first frame and 10
  // bytes of the second; the port supplies the remainder, so the decoder has to carry its
  // half-built frame from one source to the other.
  write_file("in.kss", one + two.substr(0, 10));
  port.to_program = two.substr(10);
  settings.kisstnc = 1;
  std::snprintf(settings.kissin, sizeof settings.kissin, "in.kss");
  settings.kissin_active = 1;
  monitor = 0;
  testing::internal::CaptureStdout();
  kiss_open();
  testing::internal::GetCapturedStdout();
  kiss_receive();
  EXPECT_EQ(rx_frames().size(), 1u);
  EXPECT_EQ(port.read_pos, 0u) << "the port waits while the file lasts";
  // Reaching the end of the file switches the replay off but does not touch the port in the same
  // call; the third call is the first to read it.
  kiss_receive();  // the file ends inside the second frame
  EXPECT_EQ(settings.kissin_active, 0);
  EXPECT_EQ(port.read_pos, 0u);
  kiss_receive();
  EXPECT_EQ(rx_frames(), (std::vector<std::string>{
                             ui_frame("QST-1", "PFS3-11", 0xBB, "one"),
                             ui_frame("QST-1", "PFS3-11", 0xBB, "two")}));
}

TEST_F(KissReplay, MissingFileIsReportedAndThePortRead) {
  settings.kisstnc = 1;
  std::snprintf(settings.kissin, sizeof settings.kissin, "absent.kss");
  settings.kissin_active = 1;
  port.to_program = kiss_frame(bytes_of({0x00, 0x01}));
  testing::internal::CaptureStdout();
  kiss_open();
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "OK port[COM1]\nError: in Kiss file open error\n");
  // The failed open clears the flag; if it stayed set, kiss_receive would keep waiting for a file
  // that is not there and never turn to the port.
  EXPECT_EQ(settings.kissin_active, 0);
  kiss_receive();
  EXPECT_EQ(rx_frames().size(), 1u);
}

TEST_F(KissReplay, LogHoldsExactlyTheBytesReceived) {
  settings.kisstnc = 1;
  settings.kisslog = 1;
  monitor = 0;
  // The stream holds what the decoder throws away or cannot finish: text before the first FEND, an
  // empty frame, a bad escape and a frame without its end. The log must have all of it, because it
  // records raw bytes, not decoded frames.
  const std::string stream =
      "\r\nkiss on\r\n" + bytes_of({0xC0, 0xC0, 0x00, 0xDB, 0xDC, 0x41, 0xC0,
                                    0x00, 0xDB, 0x99, 0xC0, 0x00, 0x02});
  port.to_program = stream;
  queue_frame(&tx_queue, bytes_of({0x00, 0x03}));  // sent frames are not logged
  testing::internal::CaptureStdout();
  kiss_open();
  receive_all();
  kiss_transmit();
  // The name is read while the log is open, before kiss_close stops it.
  const std::string name = kiss_log_name();
  kiss_close();
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "OK port[COM1]\nKissLog start[" + name + "]\nKissLog stop[" + name +
                "]\n");
  EXPECT_EQ(read_file(name), stream);
}

TEST_F(KissReplay, ReplayingThisHoursLogDoesNotFeedItself) {
  testing::internal::CaptureStdout();
  // Switching the log on and off serves just to learn the name it uses, so that the replay can be
  // pointed at that very file.
  kiss_log_switch(true);
  const std::string name = kiss_log_name();
  kiss_log_switch(false);
  testing::internal::GetCapturedStdout();
  ASSERT_EQ(::symlink(name.c_str(), "link.kss"), 0);
  ASSERT_EQ(::mkdir("sub", 0700), 0);
  // A relative link target is resolved from the directory the link is in, so from sub it needs the
  // leading "../".
  ASSERT_EQ(::symlink(("../" + name).c_str(), "sub/up.kss"), 0);
  const std::string stream = kiss_frame(bytes_of({0x00, 0x01}));
  // Five ways to reach one file: the plain name, a "./" prefix, a link, a detour through sub and a
  // link inside sub. Comparing the names as text would miss four of them.
  for (const std::string& replay :
       {name, "./" + name, std::string("link.kss"),
        std::string("sub/../") + name, std::string("sub/up.kss")}) {
    SCOPED_TRACE(replay);
    pbkiss_test_reset();
    kiss_log_test_reset();
    settings.kisstnc = 1;
    settings.kisslog = 1;
    monitor = 0;
    write_file(name, stream);
    std::snprintf(settings.kissin, sizeof settings.kissin, "%s",
                  replay.c_str());
    settings.kissin_active = 1;
    testing::internal::CaptureStdout();
    kiss_open();
    receive_all(10);
    kiss_close();
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(rx_frames().size(), 1u);
    // The file must be neither emptied by opening the log nor lengthened by it: logged bytes would
    // land behind the read position and be replayed in their turn.
    EXPECT_EQ(read_file(name), stream);
  }
}

TEST_F(KissReplay, AnotherFileIsLoggedAsItIsRead) {
  settings.kisstnc = 1;
  settings.kisslog = 1;
  monitor = 0;
  const std::string stream = kiss_frame(bytes_of({0x00, 0x01}));
  write_file("other.kss", stream);
  std::snprintf(settings.kissin, sizeof settings.kissin, "other.kss");
  settings.kissin_active = 1;
  testing::internal::CaptureStdout();
  kiss_open();
  receive_all(10);
  const std::string name = kiss_log_name();
  kiss_close();
  testing::internal::GetCapturedStdout();
  // The counterpart of the test above: bytes from a file that is not the log itself are logged as
  // if they had come from the port.
  EXPECT_EQ(read_file(name), stream);
}

}  // namespace

// A lost connection that comes back: the TNC starts a fresh byte stream.

using KissReconnect = TncTest;

struct reconnect_case {
  const char* what;
  std::string before;               // bytes of the old connection
  std::string after;                // bytes of the new one
  std::vector<std::string> frames;  // what reaches rx_queue
};

TEST_F(KissReconnect, HalfAFrameIsNeverFinishedByTheNewStream) {
  const std::string one = bytes_of({0x00, 0x41, 0x42});
  const std::string two = bytes_of({0x00, 0x07});
  // What would happen if the old half frame were kept: in the first row the new FEND would close
  // it and pass on 00 41 42; in the second it would go on as 00 41 42 43 44; in the third DC would
  // complete the old escape and give 00 41 42 C0.
  const reconnect_case cases[] = {
      {"new stream opens with a FEND", "\xC0" + one, kiss_frame(two), {two}},
      {"new stream starts inside a frame",
       "\xC0" + one,
       bytes_of({0x43, 0x44}) + kiss_frame(two),
       {two}},
      {"cut after FESC",
       "\xC0" + one + "\xDB",
       "\xDC" + kiss_frame(two),
       {two}},
      {"a whole frame before the cut is kept",
       kiss_frame(one) + "\xC0\x00",
       kiss_frame(two),
       {one, two}},
  };
  settings.kisstnc = 1;
  monitor = 0;
  for (const reconnect_case& c : cases) {
    SCOPED_TRACE(c.what);
    pbkiss_test_reset();
    port.connections = 1;
    port.to_program = c.before;
    port.read_pos = 0;
    testing::internal::CaptureStdout();
    kiss_open();
    testing::internal::GetCapturedStdout();
    // The old bytes must be taken in while the count is still 1. The change to 2 is what tells the
    // link that the bytes after it belong to another stream.
    receive_all();
    port.connections = 2;
    // Appended, not assigned, because read_pos goes on from the end of the old bytes.
    port.to_program += c.after;
    receive_all();
    EXPECT_EQ(rx_frames(), c.frames);
  }
}

TEST_F(KissReconnect, FrameCutBySendingGoesOutAgainWhole) {
  settings.kisstnc = 1;
  monitor = 0;
  testing::internal::CaptureStdout();
  kiss_open();
  testing::internal::GetCapturedStdout();
  const std::string frame = bytes_of({0x00, 0x51, 0xC0, 0x52, 0x53});
  queue_frame(&tx_queue, frame);
  port.blocked = true;  // written, part of it still in the kernel ...
  kiss_transmit();
  ASSERT_EQ(port.from_program, kiss_frame(frame));
  // Cleared so that the next check sees just what is sent after the loss: the full frame from its
  // first FEND, not a remainder.
  port.from_program.clear();
  port.connections = 1;  // ... when the connection is lost and comes back
  port.blocked = false;
  kiss_transmit();
  EXPECT_EQ(port.from_program, kiss_frame(frame));
  // Without a new connection a frame held back by the port just goes on.
  queue_frame(&tx_queue, frame);
  port.from_program.clear();
  port.blocked = true;
  kiss_transmit();
  port.blocked = false;
  kiss_transmit();
  // Exactly one copy may be there: with the connection count unchanged, the end of the blockage
  // must not make the link send the frame again.
  EXPECT_EQ(port.from_program, kiss_frame(frame));
}

// A TNC that takes no bytes at all: requests keep coming, memory must not.

using KissTxBound = TncTest;

TEST_F(KissTxBound, OldestFramesDroppedWithOneErrorLine) {
  monitor = 0;
  // With room 0 the port accepts no bytes; -1, used further down, lets them through again.
  port.tx_room = 0;
  testing::internal::CaptureStdout();
  for (int i = 0; i < 100000; ++i) {
    // The low 16 bits of i are stored in the frame so that the survivors can be told apart. The
    // oldest one kept is 99936, or 0x18660, and carries the bytes 60 and 86.
    queue_frame(&tx_queue, bytes_of({0x00, i & 0xFF, (i >> 8) & 0xFF}));
    kiss_transmit();
    ASSERT_LE(queue_count(&tx_queue), 64);
  }
  std::string out = testing::internal::GetCapturedStdout();
  // The line comes with the first drop, hence the count 1. The many drops after it stay silent,
  // since no frame has gone out in between.
  EXPECT_EQ(out, "Error: TNC takes no frames, oldest dropped[1]\n");
  // The first frame is under way (cut by nothing: it waits for the port);
  // the newest 64 wait behind it.
  EXPECT_EQ(queue_count(&tx_queue), 64);
  const frame_buf* head = static_cast<const frame_buf*>(tx_queue.head);
  const int first_kept = 100000 - 64;
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(head->bytes()), 3),
            bytes_of({0x00, first_kept & 0xFF, (first_kept >> 8) & 0xFF}));

  // Once a frame goes out whole, a new overflow is reported again (64
  // still wait, 70 more come).
  port.tx_room = -1;
  kiss_transmit();
  for (int i = 0; i < 70; ++i) queue_frame(&tx_queue, bytes_of({0x00, 0x01}));
  testing::internal::CaptureStdout();
  port.tx_room = 0;
  // The queue is trimmed in kiss_transmit, not when frames are added: it finds 64 + 70 = 134
  // waiting, drops 70 in one go and reports them in one line.
  kiss_transmit();
  out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(out, "Error: TNC takes no frames, oldest dropped[70]\n");
}

TEST_F(KissTxBound, BytesAreBoundedToo) {
  monitor = 0;
  port.tx_room = 0;
  const std::string big(1000, 'B');
  testing::internal::CaptureStdout();
  for (int i = 0; i < 40; ++i) queue_frame(&tx_queue, big);
  // Forty frames are below the limit of 64, so here the total size decides: 16 frames of 1000
  // bytes fit and a 17th does not, which makes 24 dropped.
  kiss_transmit();  // keeps the newest 16, takes one as the frame under way
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "Error: TNC takes no frames, oldest dropped[24]\n");
  EXPECT_EQ(queue_count(&tx_queue), 15);
}

// What the main loop asks to decide whether to wait.

using KissIdle = TncTest;

TEST_F(KissIdle, AFrameThePortCannotTakeIsNoWork) {
  monitor = 0;
  EXPECT_FALSE(kiss_tx_waiting());
  queue_frame(&tx_queue, bytes_of({0x00, 0x01}));
  EXPECT_TRUE(kiss_tx_waiting());
  port.clear_to_send = false;
  kiss_transmit();  // takes the frame, sends nothing
  // Taking the frame off the queue counts as progress although no byte went out; the next call has
  // none to show.
  EXPECT_TRUE(kiss_busy());
  kiss_transmit();
  EXPECT_FALSE(kiss_busy());
  // The frame is still held, but a call now could do nothing with it. If this were true, the main
  // loop would run without pause until the port is ready.
  EXPECT_FALSE(kiss_tx_waiting());
  settings.xmitok = 0;
  EXPECT_TRUE(kiss_tx_waiting()) << "with xmitok off it is dropped at once";
  settings.xmitok = 1;
  port.clear_to_send = true;
  EXPECT_TRUE(kiss_tx_waiting());
}

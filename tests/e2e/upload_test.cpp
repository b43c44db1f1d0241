// tests/e2e/upload_test.cpp: uploads through the real binaries. A file made
// by pelorin-mkupload goes up to pacsat-sim's BBS with key U, is stored,
// broadcast and downloaded back; an upload cut off by the BBS continues
// where the BBS left off; a lossy uplink, a server that insists on the file
// number in the header, and a press of U with nothing to send.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "testkit/program_harness.h"
#include "testkit/temp_dir.h"
#include "tests/e2e/e2e_support.h"
#include "tests/support/test_util.h"

namespace {

// A text body of `size` bytes that is the same on every run.
std::string make_body(std::size_t size) {
  std::string s;
  unsigned line = 0;
  while (s.size() < size) {
    char b[64];
    std::snprintf(b, sizeof b, "Line %05u of the test message, %08x.\n", line,
                  line * 2654435761u);
    s += b;
    ++line;
  }
  s.resize(size);
  return s;
}

// Runs pelorin-mkupload on `body` (written as msg.txt) into MSG.OUT and
// returns what it wrote.
std::string make_upload(const std::string& body) {
  write_file("msg.txt", body);
  program_options o;
  o.binary = PELORIN_MKUPLOAD_BIN;
  o.input = program_stdin::null;
  program_run tool({"msg.txt", "--to", "G0KLA", "--title", "Upload test",
                    "--from", "N0CALL", "--out", "MSG.OUT"},
                   o);
  EXPECT_TRUE(tool.started()) << tool.error();
  EXPECT_TRUE(tool.wait_exit());
  EXPECT_EQ(tool.exit_code(), 0) << tool.output();
  return read_file("MSG.OUT");
}

// One PACSAT File Header item as found in a file.
struct pfh_item {
  std::uint16_t id = 0;
  std::size_t at = 0;  // offset of its data
  std::size_t length = 0;
};

// The items of the header at the start of `f`, up to the terminator; the
// header's length in `header_length` (0 when there is no whole header).
std::vector<pfh_item> pfh_items(const std::string& f,
                                std::size_t* header_length) {
  std::vector<pfh_item> items;
  *header_length = 0;
  if (f.size() < 2 || static_cast<unsigned char>(f[0]) != 0xAA ||
      static_cast<unsigned char>(f[1]) != 0x55) {
    return items;
  }
  std::size_t p = 2;
  while (p + 3 <= f.size()) {
    const pfh_item it{
        static_cast<std::uint16_t>(static_cast<unsigned char>(f[p]) |
                                   static_cast<unsigned char>(f[p + 1]) << 8),
        p + 3, static_cast<unsigned char>(f[p + 2])};
    if (it.at + it.length > f.size()) return {};
    if (it.id == 0 && it.length == 0) {
      *header_length = it.at;
      return items;
    }
    items.push_back(it);
    p = it.at + it.length;
  }
  return {};
}

std::uint32_t item_number(const std::string& f, const pfh_item& it) {
  std::uint32_t v = 0;
  for (std::size_t i = it.length; i-- > 0;)
    v = v << 8 | static_cast<unsigned char>(f[it.at + i]);
  return v;
}

// Header item `id` of `f` read as a little-endian number; -1 when absent.
long long header_number(const std::string& f, std::uint16_t id) {
  std::size_t len = 0;
  for (const pfh_item& it : pfh_items(f, &len))
    if (it.id == id) return item_number(f, it);
  return -1;
}

constexpr std::uint16_t item_file_number = 0x01;
constexpr std::uint16_t item_header_checksum = 0x0A;
constexpr std::uint16_t item_upload_time = 0x12;

// `f` with the data of the items the server fills (file number, upload
// time, header checksum) zeroed.
std::string without_server_fields(std::string f) {
  std::size_t len = 0;
  for (const pfh_item& it : pfh_items(f, &len)) {
    if (it.id == item_file_number || it.id == item_upload_time ||
        it.id == item_header_checksum) {
      for (std::size_t i = 0; i < it.length; ++i) f[it.at + i] = 0;
    }
  }
  return f;
}

// Whether the header checksum of `f` is the sum of its header bytes with
// the checksum's own data counted as zero.
bool header_checksum_good(const std::string& f) {
  std::size_t len = 0;
  const std::vector<pfh_item> items = pfh_items(f, &len);
  if (len == 0) return false;
  const std::string z = [&] {
    std::string c = f.substr(0, len);
    for (const pfh_item& it : items)
      if (it.id == item_header_checksum) c[it.at] = c[it.at + 1] = 0;
    return c;
  }();
  unsigned sum = 0;
  for (char c : z) sum += static_cast<unsigned char>(c);
  return header_number(f, item_header_checksum) == (sum & 0xFFFF);
}

// Whether the lines of `text` hold each of `lines` in this order.
bool in_order(const std::string& text, const std::vector<std::string>& lines,
              std::string* missing) {
  std::size_t at = 0;
  for (const std::string& l : lines) {
    const std::size_t found = text.find(l, at);
    if (found == std::string::npos) {
      *missing = l;
      return false;
    }
    at = found + l.size();
  }
  return true;
}

// The hex number that follows `label` in `text` (the last occurrence when
// `last`); -1 when there is none.
long long number_after(const std::string& text, const std::string& label,
                       bool last = false) {
  const std::size_t p = last ? text.rfind(label) : text.find(label);
  if (p == std::string::npos) return -1;
  return std::strtoll(text.c_str() + p + label.size(), nullptr, 16);
}

// The "ftl0: rx DATA a..b of N" lines of a simulator log, as (a, b).
std::vector<std::pair<long, long>> data_ranges(const std::string& log) {
  std::vector<std::pair<long, long>> r;
  const std::string key = "ftl0: rx DATA ";
  for (std::size_t p = log.find(key); p != std::string::npos;
       p = log.find(key, p + 1)) {
    long a = 0;
    long b = 0;
    if (std::sscanf(log.c_str() + p + key.size(), "%ld..%ld", &a, &b) == 2)
      r.emplace_back(a, b);
  }
  return r;
}

// Counts the I frames from the ground in a simulator log ("rx frame
// N0CALL>PACSAT-12 ... ctl=XX" with bit 0 of the control clear), those
// lost on the uplink included.
int uplink_i_frames(const std::string& log) {
  int n = 0;
  const std::string key = "rx frame N0CALL>PACSAT-12 ";
  for (std::size_t p = log.find(key); p != std::string::npos;
       p = log.find(key, p + 1)) {
    const std::size_t c = log.find("ctl=", p);
    if (c == std::string::npos) break;
    if ((std::strtol(log.c_str() + c + 4, nullptr, 16) & 1) == 0) ++n;
  }
  return n;
}

// A working directory with a small served folder, the simulator on TCP in
// KISS mode (unlimited rate, uploads kept in "store") and pelorin.
class UploadTest : public testing::Test {
 protected:
  void SetUp() override {
    started_ = std::chrono::steady_clock::now();
    std::filesystem::create_directory("served");
    write_file("served/note.txt", "A short note the satellite serves.\n");
  }
  void TearDown() override {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                        std::chrono::steady_clock::now() - started_)
                        .count();
    std::printf("[ elapsed  ] %.1f s\n", ms / 1000.0);
  }

  // Starts the simulator with `extra` options, logging to `log`, and
  // writes plr.cfg for the port it took.
  void start_sim(const std::vector<std::string>& extra,
                 const std::string& log = "sim.log") {
    std::vector<std::string> args = {"--tcp",  "0",     "--kiss",
                                     "--rate", "0",     "--bbs-store",
                                     "store",  "--log", log};
    args.insert(args.end(), extra.begin(), extra.end());
    args.push_back("served");
    sim_ = std::make_unique<program_run>(args, sim_options());
    std::string port;
    ASSERT_NO_FATAL_FAILURE(start_tcp_sim(sim_.get(), &port));
    write_file("plr.cfg",
               "MYCALL N0CALL\nBDCSTCALL PACSAT-11\nBBSCALL PACSAT-12\n"
               "KISSTNC 1\nDEVICE tcp:127.0.0.1:" +
                   port + "\n");
  }

  void start_pelorin() {
    pelorin_ = std::make_unique<program_run>(std::vector<std::string>{});
    ASSERT_TRUE(pelorin_->started()) << pelorin_->error();
    ASSERT_TRUE(pelorin_->wait_for("Pelorin Start!!!")) << pelorin_->output();
  }

  // Presses U and waits until that connection has ended.
  void upload() {
    const int before = pelorin_->count("FTL0: DISCONNECTED");
    ASSERT_TRUE(pelorin_->send("u"));
    ASSERT_TRUE(pelorin_->wait_for_count("FTL0: DISCONNECTED", before + 1,
                                         long_wait_ms))
        << tail(pelorin_->output()) << "\n--- sim log ---\n"
        << tail(read_file("sim.log"));
  }

  void stop_both() {
    if (pelorin_) {
      ASSERT_NO_FATAL_FAILURE(quit(pelorin_.get()));
    }
    if (sim_) {
      ASSERT_NO_FATAL_FAILURE(stop_sim(sim_.get()));
    }
    pelorin_.reset();
    sim_.reset();
  }

  // The file number the last upload was given, from plr.log.
  static long long given_number() {
    return number_after(read_file("plr.log"), "File number : 0x", true);
  }

  temp_dir dir_;
  std::unique_ptr<program_run> sim_;
  std::unique_ptr<program_run> pelorin_;
  std::chrono::steady_clock::time_point started_;
};

// Up, stored, broadcast and down again.
TEST_F(UploadTest, RoundTripThroughTheBbsAndBackAsADownload) {
  const std::string body = make_body(20000);
  const std::string out = make_upload(body);
  ASSERT_GT(out.size(), body.size());
  ASSERT_NO_FATAL_FAILURE(start_sim({}));
  ASSERT_NO_FATAL_FAILURE(start_pelorin());
  ASSERT_NO_FATAL_FAILURE(upload());

  const long long no = given_number();
  ASSERT_GT(no, 0) << read_file("plr.log");
  const std::string id = hex(static_cast<std::uint32_t>(no));
  EXPECT_EQ(read_file("MSG.OUT"), "");
  const std::string ul = read_file(id + ".UL");
  EXPECT_EQ(ul.size(), out.size());
  EXPECT_EQ(read_file(id + ".PUL"), "");

  // The BBS keeps the file as sent, with the number, the upload time and a
  // checksum that covers them.
  const std::string stored = read_file("store/" + id + ".ul");
  ASSERT_EQ(stored.size(), out.size());
  EXPECT_EQ(without_server_fields(stored), without_server_fields(out));
  EXPECT_EQ(header_number(stored, item_file_number), no);
  EXPECT_GT(header_number(stored, item_upload_time), 0);
  EXPECT_TRUE(header_checksum_good(stored));

  // It is then in the directory broadcasts, and comes down whole.
  ASSERT_TRUE(pelorin_->wait_for("Dir " + id + " Size:", long_wait_ms))
      << tail(pelorin_->output());
  ASSERT_TRUE(
      eventually([&] { return read_file(id + ".dl").size() == stored.size(); },
                 long_wait_ms))
      << tail(pelorin_->output());
  const std::string dl = read_file(id + ".dl");
  EXPECT_EQ(dl, stored);
  std::size_t header_length = 0;
  pfh_items(dl, &header_length);
  ASSERT_GT(header_length, 0u);
  EXPECT_EQ(dl.substr(header_length), body);
  ASSERT_NO_FATAL_FAILURE(stop_both());

  std::string missing;
  EXPECT_TRUE(in_order(read_file("plr.log"),
                       {"UPLOAD", "Link to PACSAT-12 established.",
                        "Uploading file : MSG.OUT.", "File number : 0x" + id,
                        "Throughput : ", " bytes/sec.", "Disconnected."},
                       &missing))
      << missing << "\n"
      << read_file("plr.log");
  EXPECT_EQ(read_file("plr.log").find("Continue offset"), std::string::npos);
  // A transfer shorter than a second has a rate too (timed in ms).
  EXPECT_EQ(read_file("plr.log").find("Throughput : 0 bytes/sec."),
            std::string::npos)
      << read_file("plr.log");
}

// Messages written in List-Dir with W, typed and in an editor (zipped, with
// ZIPUPLOAD on), go up with U, come back in the broadcasts and read as
// they were written.
TEST_F(UploadTest, WrittenMessagesGoUpAndReadBackAsWritten) {
  ASSERT_NO_FATAL_FAILURE(start_sim({}));
  const std::string config = read_file("plr.cfg");
  const std::string typed = "First typed line.\nSecond typed line.\n";
  const std::string edited = "Written in the editor.\nWith two lines.\n";
  {
    program_options o;
    o.env = {"EDITOR=", "VISUAL="};
    program_run p({}, o);
    ASSERT_TRUE(p.wait_for("Pelorin Start!!!")) << p.output();
    p.send("l");
    ASSERT_TRUE(p.wait_for("L,R,A,G,N,P,H,?>")) << p.output();
    p.send("W\r");
    ASSERT_TRUE(p.wait_for("To:"));
    p.send("g0kla\r");
    ASSERT_TRUE(p.wait_for("Title:"));
    p.send("Typed message\r");
    ASSERT_TRUE(p.wait_for("ends it."));
    p.send("First typed line.\rSecond typed line.\r.\r");
    ASSERT_TRUE(p.wait_for("Wrote MSG00001.OUT: header ")) << p.output();
    p.send("\x1b");
    ASSERT_TRUE(p.wait_for("bye..."));
    ASSERT_NO_FATAL_FAILURE(quit(&p));
  }
  write_file("edit.sh", "#!/bin/sh\nprintf '" +
                            std::string("Written in the editor.\\nWith two "
                                        "lines.\\n") +
                            "' > \"$1\"\n");
  ::chmod("edit.sh", 0755);
  write_file("plr.cfg", config + "ZIPUPLOAD 1\n");
  program_options o;
  o.env = {"VISUAL=" + std::filesystem::absolute("edit.sh").string()};
  pelorin_ = std::make_unique<program_run>(std::vector<std::string>{}, o);
  ASSERT_TRUE(pelorin_->wait_for("OK zipupload [ON]")) << pelorin_->output();
  ASSERT_TRUE(pelorin_->wait_for("Pelorin Start!!!"));
  pelorin_->send("l");
  ASSERT_TRUE(pelorin_->wait_for("L,R,A,G,N,P,H,?>"));
  pelorin_->send("w\r");
  ASSERT_TRUE(pelorin_->wait_for("To:"));
  pelorin_->send("\r");  // ALL
  ASSERT_TRUE(pelorin_->wait_for("Title:"));
  pelorin_->send("Edited message\r");
  ASSERT_TRUE(pelorin_->wait_for("Wrote MSG00002.OUT: header "))
      << pelorin_->output();
  const std::string zipped_out = read_file("MSG00002.OUT");
  pelorin_->send("\x1b");
  ASSERT_TRUE(pelorin_->wait_for("bye..."));

  // The header as pelorin-mkupload writes it for the same message.
  std::size_t typed_length = 0;
  const std::string typed_out = read_file("MSG00001.OUT");
  pfh_items(typed_out, &typed_length);
  ASSERT_GT(typed_length, 0u);
  EXPECT_EQ(typed_out.substr(typed_length), typed);
  EXPECT_EQ(header_number(typed_out, 0x19), 0);   // not compressed
  EXPECT_EQ(header_number(zipped_out, 0x19), 2);  // PKZIP
  EXPECT_EQ(header_number(typed_out, item_file_number), 0);
  EXPECT_EQ(header_number(typed_out, item_upload_time), 0);
  EXPECT_TRUE(header_checksum_good(typed_out));
  EXPECT_TRUE(header_checksum_good(zipped_out));

  ASSERT_NO_FATAL_FAILURE(upload());
  if (std::filesystem::exists("MSG00001.OUT") ||
      std::filesystem::exists("MSG00002.OUT")) {
    ASSERT_NO_FATAL_FAILURE(upload());
  }
  const std::string log = read_file("plr.log");
  std::vector<std::string> ids;
  for (const char* name : {"MSG00001.OUT", "MSG00002.OUT"}) {
    const std::size_t at = log.find(std::string("Uploading file : ") + name);
    ASSERT_NE(at, std::string::npos) << log;
    const long long no = number_after(log.substr(at), "File number : 0x");
    ASSERT_GT(no, 0) << log;
    ids.push_back(hex(static_cast<std::uint32_t>(no)));
  }
  for (const std::string& id : ids) {
    const std::size_t size = read_file(id + ".UL").size();
    ASSERT_GT(size, 0u);
    ASSERT_TRUE(eventually([&] { return read_file(id + ".dl").size() == size; },
                           long_wait_ms))
        << tail(pelorin_->output());
  }
  // R shows each as it was written, the zipped one unpacked.
  const std::pair<std::string, std::string> reads[] = {
      {ids[0], "Subject: Typed message\nFrom: N0CALL\nTo: G0KLA\n\n" + typed},
      {ids[1], "Subject: Edited message\nFrom: N0CALL\nTo: ALL\n\n" + edited}};
  pelorin_->send("l");
  for (const auto& [id, text] : reads) {
    const std::size_t from = pelorin_->output().size();
    pelorin_->send("R " + id + "\r");
    const std::string end = "--- end of message " + id + " ---";
    ASSERT_TRUE(pelorin_->wait_for(end, long_wait_ms, from))
        << tail(pelorin_->output());
    std::string shown = pelorin_->output().substr(from);
    std::string plain;
    for (char c : shown)
      if (c != '\r') plain += c;
    EXPECT_NE(plain.find(text + end), std::string::npos) << plain;
  }
  pelorin_->send("\x1b");
  ASSERT_TRUE(pelorin_->wait_for("bye..."));
  ASSERT_NO_FATAL_FAILURE(stop_both());
}

// The BBS drops the link half way; the file stays "%lx.PUL" with its
// number in the header. Both programs restart, and the next U sends only
// what the BBS does not hold yet.
TEST_F(UploadTest, AnUploadCutOffContinuesFromTheServersOffset) {
  const std::string body = make_body(20000);
  const std::string out = make_upload(body);
  ASSERT_NO_FATAL_FAILURE(start_sim({"--bbs-drop-after", "10000"}));
  ASSERT_NO_FATAL_FAILURE(start_pelorin());
  ASSERT_NO_FATAL_FAILURE(upload());
  ASSERT_NO_FATAL_FAILURE(stop_both());

  const long long no = given_number();
  ASSERT_GT(no, 0) << read_file("plr.log");
  const std::string id = hex(static_cast<std::uint32_t>(no));
  const std::string pul = read_file(id + ".PUL");
  ASSERT_EQ(pul.size(), out.size()) << read_file("plr.log");
  EXPECT_EQ(read_file("MSG.OUT"), "");
  EXPECT_EQ(header_number(pul, item_file_number), no);
  EXPECT_TRUE(header_checksum_good(pul));
  const std::vector<std::pair<long, long>> first =
      data_ranges(read_file("sim.log"));
  ASSERT_FALSE(first.empty());
  const long held = first.back().second + 1;
  ASSERT_GE(held, 10000);
  ASSERT_LT(held, static_cast<long>(out.size()));

  ASSERT_NO_FATAL_FAILURE(start_sim({}, "sim2.log"));
  ASSERT_NO_FATAL_FAILURE(start_pelorin());
  ASSERT_NO_FATAL_FAILURE(upload());
  ASSERT_NO_FATAL_FAILURE(stop_both());

  const std::string log = read_file("plr.log");
  EXPECT_EQ(number_after(log, "Continue offset : 0x"), held) << log;
  std::string missing;
  EXPECT_TRUE(in_order(
      log.substr(log.rfind("UPLOAD")),
      {"UPLOAD", "Uploading file : " + id + ".PUL.", "File number : 0x" + id,
       "Continue offset : 0x", "Throughput : ", "Disconnected."},
      &missing))
      << missing << "\n"
      << log;
  EXPECT_EQ(read_file(id + ".PUL"), "");
  EXPECT_EQ(read_file(id + ".UL").size(), out.size());

  // The second connection carried the rest and nothing before it.
  const std::vector<std::pair<long, long>> second =
      data_ranges(read_file("sim2.log"));
  ASSERT_FALSE(second.empty());
  EXPECT_EQ(second.front().first, held);
  long next = held;
  for (const auto& [a, b] : second) {
    EXPECT_EQ(a, next) << "DATA " << a << ".." << b;
    next = b + 1;
  }
  EXPECT_EQ(next, static_cast<long>(out.size()));
  const std::string stored = read_file("store/" + id + ".ul");
  ASSERT_EQ(stored.size(), out.size());
  EXPECT_EQ(without_server_fields(stored), without_server_fields(out));
  std::size_t header_length = 0;
  pfh_items(stored, &header_length);
  EXPECT_EQ(stored.substr(header_length), body);
}

// The TNC (here the simulator, a soft TNC over TCP) goes away in the middle
// of an upload: the link is reported down at once with the file that stays,
// nothing stale reaches the TNC when it is back, and the next U continues.
TEST_F(UploadTest, TncOutageMidUploadKeepsTheFileAndTheNextUContinues) {
  const std::string out = make_upload(make_body(20000));
  ASSERT_NO_FATAL_FAILURE(
      start_sim({"--rate", "9600", "--uplink-pace", "--bbs-ack-each"}));
  const std::string cfg = read_file("plr.cfg");
  const std::size_t colon = cfg.rfind(':') + 1;
  const std::string port = cfg.substr(colon, cfg.find('\n', colon) - colon);
  ASSERT_NO_FATAL_FAILURE(start_pelorin());
  ASSERT_TRUE(pelorin_->send("u"));
  ASSERT_TRUE(pelorin_->wait_for("FTL0: DATA 5040/", long_wait_ms))
      << tail(pelorin_->output());
  ASSERT_NO_FATAL_FAILURE(stop_sim(sim_.get()));
  ASSERT_TRUE(pelorin_->wait_for("FTL0: DISCONNECTED", long_wait_ms))
      << tail(pelorin_->output());
  const std::string shown = pelorin_->output();
  const long long no = given_number();
  ASSERT_GT(no, 0) << read_file("plr.log");
  const std::string id = hex(static_cast<std::uint32_t>(no));
  std::string missing;
  EXPECT_TRUE(in_order(shown,
                       {"Error: TNC connection lost",
                        "Upload stopped: MSG.OUT kept as " + id + ".PUL, ",
                        " of " + std::to_string(out.size()) +
                            " bytes acknowledged; the next upload continues "
                            "it.\n",
                        "FTL0: DISCONNECTED"},
                       &missing))
      << missing << "\n"
      << tail(shown);
  EXPECT_EQ(read_file(id + ".PUL").size(), out.size());

  // The TNC is back on the same port: the link starts afresh, its first
  // frame is the new connection's SABM.
  ASSERT_NO_FATAL_FAILURE(start_sim({"--tcp", port}, "sim2.log"));
  ASSERT_TRUE(pelorin_->wait_for("TNC connection restored", long_wait_ms))
      << tail(pelorin_->output());
  ASSERT_NO_FATAL_FAILURE(upload());
  ASSERT_NO_FATAL_FAILURE(stop_both());
  const std::string log2 = read_file("sim2.log");
  const std::size_t first = log2.find("rx frame N0CALL>PACSAT-12 ");
  ASSERT_NE(first, std::string::npos) << log2;
  EXPECT_EQ(log2.substr(log2.find("ctl=", first), 6), "ctl=3f") << log2;
  EXPECT_NE(read_file("plr.log").find("Continue offset : 0x"),
            std::string::npos);
  EXPECT_EQ(read_file(id + ".UL").size(), out.size()) << read_file("plr.log");
}

// A fifth of the frames from the ground are lost: T1 recovers them.
TEST_F(UploadTest, ALossyUplinkStillCompletes) {
  const std::string body = make_body(4000);
  const std::string out = make_upload(body);
  ASSERT_NO_FATAL_FAILURE(start_sim({"--uplink-loss", "0.2", "--seed", "7"}));
  ASSERT_NO_FATAL_FAILURE(start_pelorin());
  ASSERT_NO_FATAL_FAILURE(upload());
  ASSERT_NO_FATAL_FAILURE(stop_both());

  const long long no = given_number();
  ASSERT_GT(no, 0) << read_file("plr.log");
  const std::string id = hex(static_cast<std::uint32_t>(no));
  EXPECT_EQ(read_file(id + ".UL").size(), out.size()) << read_file("plr.log");
  const std::string stored = read_file("store/" + id + ".ul");
  EXPECT_EQ(without_server_fields(stored), without_server_fields(out));

  const std::string log = read_file("sim.log");
  EXPECT_GT(count_of(log, "(lost on the uplink)"), 0);
  // UPLOAD_CMD, the DATA packets of 126 bytes, DATA_END.
  const int packets = 1 + static_cast<int>((out.size() + 125) / 126) + 1;
  const int sent = uplink_i_frames(log);
  EXPECT_GE(sent, packets);
  std::printf(
      "[ figures  ] %zu bytes in %d FTL0 packets: %d I frames sent, %d "
      "resent, %d uplink frames lost\n",
      out.size(), packets, sent, sent - packets,
      count_of(log, "(lost on the uplink)"));
}

// A current server refuses a header whose number is not the one it gave:
// the client writes the number in before sending.
TEST_F(UploadTest, ACurrentServerGetsTheNumberInTheHeader) {
  const std::string out = make_upload(make_body(3000));
  ASSERT_NO_FATAL_FAILURE(start_sim({"--bbs-current"}));
  ASSERT_NO_FATAL_FAILURE(start_pelorin());
  ASSERT_NO_FATAL_FAILURE(upload());
  ASSERT_NO_FATAL_FAILURE(stop_both());

  const long long no = given_number();
  ASSERT_GT(no, 0) << read_file("plr.log");
  const std::string id = hex(static_cast<std::uint32_t>(no));
  const std::string ul = read_file(id + ".UL");
  ASSERT_EQ(ul.size(), out.size()) << read_file("plr.log");
  EXPECT_EQ(header_number(ul, item_file_number), no);
  EXPECT_EQ(header_number(read_file("store/" + id + ".ul"), item_file_number),
            no);
  EXPECT_EQ(read_file("sim.log").find("UL_NAK_RESP"), std::string::npos);
  EXPECT_NE(read_file("plr.log").find("Throughput : "), std::string::npos);
}

// U with no "*.OUT" or "*.PUL" file: login, then straight back out.
TEST_F(UploadTest, NothingToUploadLogsInAndDisconnects) {
  write_file("msg.txt", "not an upload\n");
  ASSERT_NO_FATAL_FAILURE(start_sim({}));
  ASSERT_NO_FATAL_FAILURE(start_pelorin());
  ASSERT_NO_FATAL_FAILURE(upload());
  const std::string shown = pelorin_->output();
  ASSERT_NO_FATAL_FAILURE(stop_both());

  std::string missing;
  EXPECT_TRUE(in_order(shown,
                       {"FTL0: CONNECTED to PACSAT-12", "FTL0: LOGIN_RESP",
                        "FTL0: DISCONNECT REQUEST", "FTL0: DISCONNECTED"},
                       &missing))
      << missing << "\n"
      << tail(shown);
  EXPECT_EQ(shown.find("UPLOAD_CMD"), std::string::npos);
  EXPECT_TRUE(in_order(
      read_file("plr.log"),
      {"UPLOAD", "Link to PACSAT-12 established.", "Disconnected."}, &missing))
      << missing;
  EXPECT_EQ(read_file("plr.log").find("Uploading file"), std::string::npos);
  const std::string log = read_file("sim.log");
  EXPECT_NE(log.find("bbs: connected to N0CALL"), std::string::npos) << log;
  EXPECT_EQ(log.find("UPLOAD_CMD"), std::string::npos);
  EXPECT_EQ(read_file("msg.txt"), "not an upload\n");
}

}  // namespace

// LU follows a file through an upload the BBS cuts off: waiting, then
// partly sent with what the server holds, then sent.
TEST_F(UploadTest, TheOutboxFollowsAnUploadCutOff) {
  const std::string out = make_upload(make_body(20000));
  ASSERT_NO_FATAL_FAILURE(start_sim({"--bbs-drop-after", "10000"}));
  ASSERT_NO_FATAL_FAILURE(start_pelorin());
  auto outbox = [&] {
    EXPECT_TRUE(pelorin_->send("l"));
    EXPECT_TRUE(pelorin_->wait_for_count(
        "]L,R,A,G,N,P,H,?>", pelorin_->count("]L,R,A,G,N,P,H,?>") + 1,
        long_wait_ms));
    const std::size_t from = pelorin_->output().size();
    const int prompts = pelorin_->count("]L,R,A,G,N,P,H,?>");
    EXPECT_TRUE(pelorin_->send("LU\r"));
    EXPECT_TRUE(pelorin_->wait_for_count("]L,R,A,G,N,P,H,?>", prompts + 1,
                                         long_wait_ms));
    const std::string shown = pelorin_->output().substr(from);
    const int byes = pelorin_->count("bye...");
    EXPECT_TRUE(pelorin_->send("\x1b"));
    EXPECT_TRUE(pelorin_->wait_for_count("bye...", byes + 1, long_wait_ms));
    return shown;
  };
  const std::string before = outbox();
  EXPECT_NE(before.find("MSG.OUT              G0KLA     Upload test"
                        "                waiting\n"),
            std::string::npos)
      << before;
  ASSERT_NO_FATAL_FAILURE(upload());
  const std::string id = hex(static_cast<std::uint32_t>(given_number()));
  const std::string cut = outbox();
  const std::string held_line = "partly sent " + id + ", server holds ";
  EXPECT_NE(cut.find(held_line), std::string::npos) << cut;
  EXPECT_NE(cut.find(" of " + std::to_string(out.size()) + " bytes\n"),
            std::string::npos)
      << cut;
  ASSERT_NO_FATAL_FAILURE(upload());
  const std::string sent = outbox();
  EXPECT_NE(sent.find("sent " + id + "\n"), std::string::npos) << sent;
  EXPECT_EQ(sent.find("partly"), std::string::npos) << sent;
  ASSERT_NO_FATAL_FAILURE(stop_both());
}

namespace {

// With AUTOUPLOAD the waiting file goes up without a key, and only once the
// BBS said it was open with room: not while it said closed or full.
TEST_F(UploadTest, AutoUploadWaitsForTheBbsToBeOpenWithRoom) {
  make_upload(make_body(3000));
  std::vector<std::string> extra;
  for (int i = 0; i < 3; ++i)
    extra.insert(extra.end(), {"--bbstat", "BBS closed"});
  for (int i = 0; i < 3; ++i)
    extra.insert(extra.end(), {"--bbstat", "Open AB: G0AAA G0BBB"});
  extra.insert(extra.end(), {"--bbstat", "Open A C: G0AAA"});
  ASSERT_NO_FATAL_FAILURE(start_sim(extra));
  write_file("plr.cfg", read_file("plr.cfg") + "AUTOUPLOAD 1\n");
  ASSERT_NO_FATAL_FAILURE(start_pelorin());
  ASSERT_TRUE(pelorin_->wait_for("FTL0: DISCONNECTED", long_wait_ms))
      << tail(pelorin_->output()) << "\n--- sim log ---\n"
      << tail(read_file("sim.log"));
  const std::string shown = pelorin_->output();
  ASSERT_NO_FATAL_FAILURE(stop_both());
  EXPECT_FALSE(std::filesystem::exists("MSG.OUT"));
  // Pelorin shows each BBSTAT text as it hears it.
  const auto start = shown.find("Auto upload: BBS open, starting");
  const auto open = shown.find("Open A C: G0AAA");
  const auto full = shown.rfind("Open AB: G0AAA G0BBB");
  const auto dir = shown.find("Dir 100");
  ASSERT_NE(start, std::string::npos) << tail(shown);
  ASSERT_NE(open, std::string::npos) << tail(shown);
  ASSERT_NE(full, std::string::npos) << tail(shown);
  EXPECT_LT(dir, full) << "the full BBS must be heard after the directory";
  EXPECT_GT(start, open) << tail(shown);
}

// A file still waiting after an attempt (the BBS dropped the link) makes the
// next attempt wait a minute, though the BBS stays open.
TEST_F(UploadTest, AutoUploadBacksOffWhenAFileStillWaits) {
  make_upload(make_body(3000));
  ASSERT_NO_FATAL_FAILURE(
      start_sim({"--bbstat", "Open ABCD: ", "--bbs-drop-every", "500"}));
  write_file("plr.cfg", read_file("plr.cfg") + "AUTOUPLOAD 1\n");
  ASSERT_NO_FATAL_FAILURE(start_pelorin());
  ASSERT_TRUE(pelorin_->wait_for(
      "Auto upload: a file still waits; next try in 60s", long_wait_ms))
      << tail(pelorin_->output());
  // Several more open frames come and go without a second attempt.
  const int heard = pelorin_->count("Open ABCD: ");
  ASSERT_TRUE(pelorin_->wait_for_count("Open ABCD: ", heard + 3, long_wait_ms));
  EXPECT_EQ(pelorin_->count("Auto upload: BBS open, starting"), 1)
      << tail(pelorin_->output());
  ASSERT_NO_FATAL_FAILURE(stop_both());
}

}  // namespace

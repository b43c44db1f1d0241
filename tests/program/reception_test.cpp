// tests/program/reception_test.cpp: the pelorin program receiving
// broadcasts from KISS replay files: files assembled from shuffled pieces
// with duplicates, damaged frames and other stations' frames; partial files
// carried across runs; more than five files at once; a run killed in the
// middle; and the real FalconSat-3 recordings.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <map>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "broadcast/pfh.h"
#include "sim/bcast_build.h"
#include "testkit/program_harness.h"
#include "testkit/slist_file.h"
#include "testkit/temp_dir.h"
#include "tests/broadcast/pacsat_files.h"
#include "tests/support/fake_tnc.h"
#include "tests/support/test_util.h"

namespace {

constexpr const char* sat = "PFS3-11";
constexpr int long_wait_ms = 240000;

// The last frame of every replay: a piece of a file no test uses, whose
// line shows that everything before it was taken.
constexpr std::uint32_t sentinel_id = 0x7ffffff0;
const std::string sentinel_line = "Msg 7ffffff0 Holes:";

using frames = std::vector<byte_vector>;

byte_vector operator+(byte_vector a, const byte_vector& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

byte_vector kiss_stream(const frames& list) {
  byte_vector out;
  for (const byte_vector& f : list) out = out + kiss_encode(f);
  return out;
}

frames& operator+=(frames& a, const frames& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

void shuffle(frames& list, unsigned seed) {
  std::mt19937 rng(seed);
  std::shuffle(list.begin(), list.end(), rng);
}

// A file of the simulated satellite with its directory time range.
struct sat_file {
  std::uint32_t id;
  byte_vector bytes;
  std::uint32_t t_old;
  std::uint32_t t_new;  // its upload time
};

// Files numbered from `first_id`, upload times a minute apart; the ranges
// tile the time line from 0, as a satellite's directory does.
std::vector<sat_file> make_files(std::uint32_t first_id,
                                 const std::vector<std::size_t>& body_sizes) {
  std::vector<sat_file> out;
  std::uint32_t t_old = 0;
  for (std::size_t i = 0; i < body_sizes.size(); ++i) {
    const auto id = first_id + static_cast<std::uint32_t>(i);
    const std::uint32_t t = 100000 + 60 * static_cast<std::uint32_t>(i);
    out.push_back(
        {id, pacsat_file(id, body_sizes[i], t, "file " + std::to_string(i)),
         t_old, t});
    t_old = t + 1;
  }
  return out;
}

frames file_pieces(const sat_file& f, std::size_t block = 244) {
  return file_bcast_frames(sat, f.id, 0, f.bytes, 0,
                           static_cast<std::uint32_t>(f.bytes.size()), block);
}

frames dir_entries(const std::vector<sat_file>& files, std::size_t max_piece) {
  frames out;
  for (const sat_file& f : files)
    out +=
        dir_bcast_frames(sat, f.id, f.t_old, f.t_new, header_of(f.bytes),
                         max_piece, &f == &files.back() ? DIR_FLAG_NEWEST : 0);
  return out;
}

byte_vector sentinel_frame() {
  file_bcast_header h;
  h.file_id = sentinel_id;
  return file_bcast_frame(sat, h, byte_vector{1});
}

// Frames that must change nothing: damaged copies of good ones (counted),
// frames from another station, to another address, on another KISS port,
// with another PID; the foreign ones carry wrong data for the same files.
struct noise {
  frames list;
  int bad_crc = 0;
};

noise make_noise(const frames& good, unsigned seed) {
  noise n;
  std::mt19937 rng(seed);
  for (int i = 0; i < 30 && !good.empty(); ++i) {
    byte_vector f = good[rng() % good.size()];
    f[20 + rng() % (f.size() - 22)] ^= 0x5A;  // inside the info field
    n.list.push_back(f);
    ++n.bad_crc;
  }
  for (int i = 0; i < 10 && !good.empty(); ++i) {
    const byte_vector& f = good[rng() % good.size()];
    byte_vector info(f.begin() + 17, f.end() - 2);
    for (std::size_t k = 9; k < info.size(); ++k) info[k] = 0xEE;
    n.list.push_back(ui_frame("QST-1", "PFS3-12", f[16], info, true));
    n.list.push_back(ui_frame("QST-2", sat, f[16], info, true));
    n.list.push_back(ui_frame("QST-1", sat, f[16], info, true, 0x10));
  }
  n.list.push_back(ui_frame("QST-1", sat, PID_TEXT,
                            byte_vector{'h', 'e', 'l', 'l', 'o'}, true));
  return n;
}

const std::string config =
    "MYCALL N0CALL\nBDCSTCALL PFS3-11\nKISSTNC 1\nKISSIN replay.kss\n"
    "DEVICE none\n";

// Runs pelorin on `replay` (the sentinel added) until it has taken every
// frame, then quits with Q. Returns its output.
std::string run_replay(const byte_vector& replay) {
  write_file("replay.kss", bytes_text(replay + kiss_encode(sentinel_frame())));
  write_file("plr.cfg", config);
  program_run run({});
  EXPECT_TRUE(run.started()) << run.error();
  EXPECT_TRUE(run.wait_for(sentinel_line, long_wait_ms)) << tail(run.output());
  run.send("q");
  EXPECT_TRUE(run.wait_exit(long_wait_ms)) << tail(run.output());
  EXPECT_TRUE(run.exited());
  EXPECT_EQ(run.exit_code(), 0);
  return run.output();
}

bool exists(const std::string& file) {
  return ::access(file.c_str(), F_OK) == 0;
}

std::string name(std::uint32_t id, const char* ext) {
  char b[32];
  std::snprintf(b, sizeof b, "%lx%s", static_cast<unsigned long>(id), ext);
  return b;
}

// A .hol file as read back.
struct hol_file {
  bool present = false;
  int pfh_received = 0;
  std::uint32_t file_length = 0;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> holes;
};

hol_file read_hol(const std::string& file) {
  hol_file h;
  const std::string text = read_file(file);
  if (text.empty()) return h;
  h.present = true;
  std::vector<std::string> lines;
  std::size_t at = 0;
  while (at < text.size()) {
    const std::size_t end = text.find("\r\n", at);
    EXPECT_NE(end, std::string::npos) << "every line ends in CR LF";
    if (end == std::string::npos) break;
    lines.push_back(text.substr(at, end - at));
    at = end + 2;
  }
  if (lines.size() < 3) return h;
  h.pfh_received = lines[0][0] == '1';
  h.file_length = static_cast<std::uint32_t>(std::stoul(lines[1]));
  for (std::size_t i = 3; i < lines.size(); ++i) {
    const std::size_t comma = lines[i].find(", ");
    h.holes.emplace_back(std::stoul(lines[i].substr(0, comma)),
                         std::stoul(lines[i].substr(comma + 2)));
  }
  EXPECT_EQ(std::to_string(h.holes.size()) + " holes", lines[2]);
  return h;
}

// The ranges a .hol file says are received, up to the file's length.
std::vector<std::pair<std::uint64_t, std::uint64_t>> claimed(
    const hol_file& h) {
  std::vector<std::pair<std::uint64_t, std::uint64_t>> out;
  const std::uint64_t end = h.file_length != 0 ? h.file_length : 1ull << 32;
  std::uint64_t from = 0;
  for (const auto& [first, last] : h.holes) {
    if (first > from)
      out.emplace_back(from, std::min<std::uint64_t>(first, end));
    from = static_cast<std::uint64_t>(last) + 1;
  }
  if (from < end) out.emplace_back(from, end);
  return out;
}

// Whatever a .hol file claims is in its .act file, as `bytes_at` says it
// should be (false: a position the test cannot vouch for).
template <class Bytes>
testing::AssertionResult claims_hold(std::uint32_t id, Bytes bytes_at) {
  const hol_file h = read_hol(name(id, ".hol"));
  if (!h.present) return testing::AssertionSuccess();
  const std::string act = read_file(name(id, ".act"));
  for (const auto& [from, to] : claimed(h)) {
    if (to == 1ull << 32 && from >= act.size()) continue;  // open end
    for (std::uint64_t p = from; p < to; ++p) {
      int want = bytes_at(p);
      if (p >= act.size() || want < 0 ||
          static_cast<std::uint8_t>(act[p]) != want)
        return testing::AssertionFailure()
               << name(id, ".hol") << " claims byte " << p << " (range " << from
               << ".." << to << "), .act holds " << act.size() << " bytes";
    }
  }
  return testing::AssertionSuccess();
}

testing::AssertionResult claims_hold(const sat_file& f) {
  return claims_hold(f.id, [&](std::uint64_t p) {
    return p < f.bytes.size() ? static_cast<int>(f.bytes[p]) : -1;
  });
}

// The headers in the PB__ files, in file order.
std::vector<byte_vector> stored_headers() {
  std::vector<byte_vector> out;
  for (int n = 0, missing = 0; n < 10000 && missing < 20; ++n) {
    char file[32];
    std::snprintf(file, sizeof file, "PB__%04d.PFH", n);
    if (!exists(file)) {
      ++missing;
      continue;
    }
    missing = 0;
    const std::string b = read_file(file);
    std::size_t at = 0;
    while (at + 2 <= b.size()) {
      std::size_t pos = at + 2;
      while (pos + 3 <= b.size()) {
        const int id = static_cast<std::uint8_t>(b[pos]) |
                       (static_cast<std::uint8_t>(b[pos + 1]) << 8);
        const int len = static_cast<std::uint8_t>(b[pos + 2]);
        pos += 3 + static_cast<std::size_t>(len);
        if (id == 0 && len == 0) break;
      }
      out.emplace_back(b.begin() + static_cast<long>(at),
                       b.begin() + static_cast<long>(std::min(pos, b.size())));
      at = pos;
    }
  }
  return out;
}

// What a finished download must be: its own header parses, and its size and
// body sum are the ones the header states.
testing::AssertionResult sound_download(const std::string& file) {
  const std::string b = read_file(file);
  pfh_info info;
  const int r = pfh_parse_file(file.c_str(), &info);
  if (r != 0) return testing::AssertionFailure() << file << ": header " << r;
  if (info.file_size != b.size())
    return testing::AssertionFailure()
           << file << ": " << b.size() << " bytes, FILE_SIZE "
           << info.file_size;
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(b.data());
  const std::uint8_t* item = nullptr;
  int n = 0;
  if (!pfh_find_item(bytes, static_cast<int>(b.size()), pfh_item_body_checksum,
                     &item, &n))
    return testing::AssertionFailure() << file << ": no body checksum";
  const std::uint16_t want =
      static_cast<std::uint16_t>(item[0] | (item[1] << 8));
  const std::uint16_t got =
      pfh_sum16(bytes + info.body_offset, b.size() - info.body_offset);
  if (got != want)
    return testing::AssertionFailure()
           << file << ": body sums to " << got << ", header says " << want;
  return testing::AssertionSuccess();
}

TEST(ReceptionProgram, ShuffledPiecesDuplicatesDamageAndOtherStations) {
  temp_dir dir;
  const std::vector<sat_file> files =
      make_files(0x101, {150, 1000, 5000, 20000, 75000});
  frames good = dir_entries(files, 64);  // split headers among them
  for (const sat_file& f : files) good += file_pieces(f);
  frames all = good;
  std::mt19937 rng(11);
  for (int i = 0; i < 150; ++i) all.push_back(good[rng() % good.size()]);
  const noise n = make_noise(good, 12);
  all += n.list;
  shuffle(all, 13);
  // Shuffled, split headers outnumber the three assemblies kept at a time,
  // so some are dropped; the satellite's next round of its directory (in
  // order) brings them.
  all += dir_entries(files, 64);
  const std::string out = run_replay(kiss_stream(all));

  for (const sat_file& f : files) {
    SCOPED_TRACE(f.id);
    EXPECT_TRUE(file_is(name(f.id, ".dl"), f.bytes));
    EXPECT_FALSE(exists(name(f.id, ".act")));
    EXPECT_FALSE(exists(name(f.id, ".hol")));
    EXPECT_EQ(count_of(out, "Message " + name(f.id, "") + " downloaded.\n"), 1);
  }
  // The log has each download with its title.
  const std::string log = read_file("plr.log");
  for (std::size_t i = 0; i < files.size(); ++i)
    EXPECT_EQ(count_of(log, " - Message " + name(files[i].id, "") +
                                " downloaded. Title: file " +
                                std::to_string(i) + "\n"),
              1)
        << log;
  EXPECT_EQ(count_of(out, "\a"), static_cast<int>(files.size()));
  // The first damaged frame is shown, and the count of all at the end.
  EXPECT_EQ(count_of(out, "Error: CRC error[1]\n"), 1);
  EXPECT_EQ(
      count_of(out, "Error: CRC error[" + std::to_string(n.bad_crc) + "]\n"),
      1);
  EXPECT_LE(count_of(out, "Error: CRC error["), 4);
  // The selection list marks them downloaded, with their upload times.
  std::map<std::uint32_t, slist_rec> marks;
  for (const slist_rec& e : slist_file_read()) marks[e.file_id] = e;
  for (const sat_file& f : files) {
    ASSERT_EQ(marks.count(f.id), 1u) << f.id;
    EXPECT_EQ(marks[f.id].mark, 1u);
    EXPECT_EQ(marks[f.id].upload_time, f.t_new);
  }
  // The directory: every header stored, each parsing; the time line heard
  // up to the newest file.
  std::set<byte_vector> stored;
  for (const byte_vector& h : stored_headers()) {
    pfh_info info;
    EXPECT_EQ(pfh_parse(&info, h.data(), static_cast<int>(h.size())), 0);
    stored.insert(h);
  }
  for (const sat_file& f : files)
    EXPECT_EQ(stored.count(header_of(f.bytes)), 1u);
  EXPECT_EQ(read_file("pfhdir.hol"),
            "0 pfh header received\r\n0 pfh file length\r\n1 holes\r\n" +
                std::to_string(files.back().t_new + 1) + ", 4294967295\r\n");
}

TEST(ReceptionProgram, SecondAndThirdRunsCompletePartialFiles) {
  temp_dir dir;
  const std::vector<sat_file> files = make_files(0x201, {3000, 70000, 8000});
  frames pieces;
  for (const sat_file& f : files) pieces += file_pieces(f);
  shuffle(pieces, 21);
  const std::size_t a = pieces.size() * 2 / 5;
  const std::size_t b = pieces.size() * 4 / 5;
  const frames first(pieces.begin(), pieces.begin() + static_cast<long>(a));
  frames second(pieces.begin() + static_cast<long>(a),
                pieces.begin() + static_cast<long>(b));
  frames third(pieces.begin() + static_cast<long>(b), pieces.end());
  second += frames(first.begin(), first.begin() + 20);  // heard again
  second += dir_entries(files, 244);
  shuffle(second, 22);
  third += frames(pieces.begin(), pieces.begin() + 50);
  shuffle(third, 23);

  run_replay(kiss_stream(first));
  for (const sat_file& f : files) {
    SCOPED_TRACE(f.id);
    EXPECT_FALSE(exists(name(f.id, ".dl")));
    EXPECT_TRUE(exists(name(f.id, ".act")));
    ASSERT_TRUE(read_hol(name(f.id, ".hol")).present);
    EXPECT_TRUE(claims_hold(f));
  }
  run_replay(kiss_stream(second));
  for (const sat_file& f : files) {
    SCOPED_TRACE(f.id);
    EXPECT_FALSE(exists(name(f.id, ".dl")));
    EXPECT_TRUE(claims_hold(f));
  }
  run_replay(kiss_stream(third));
  for (const sat_file& f : files) {
    SCOPED_TRACE(f.id);
    EXPECT_TRUE(file_is(name(f.id, ".dl"), f.bytes));
    EXPECT_FALSE(exists(name(f.id, ".act")));
    EXPECT_FALSE(exists(name(f.id, ".hol")));
  }
}

TEST(ReceptionProgram, MoreThanFiveFilesAtOncePushTheOldestOut) {
  temp_dir dir;
  const std::vector<sat_file> files =
      make_files(0x301, {3000, 3000, 3000, 3000, 3000, 3000, 3000});
  // Round robin: every piece of every file comes after pieces of six others.
  std::vector<frames> per_file;
  for (const sat_file& f : files) per_file.push_back(file_pieces(f));
  frames all;
  for (std::size_t i = 0; i < per_file[0].size(); ++i)
    for (const frames& p : per_file) all.push_back(p[i]);
  const std::string out = run_replay(kiss_stream(all));
  EXPECT_GE(count_of(out, "Storing partial message 301.\n"), 1);
  for (const sat_file& f : files) {
    SCOPED_TRACE(f.id);
    EXPECT_TRUE(file_is(name(f.id, ".dl"), f.bytes));
    EXPECT_FALSE(exists(name(f.id, ".hol")));
  }
}

TEST(ReceptionProgram, KilledMidReceptionThenRestartedEndsByteIdentical) {
  temp_dir dir;
  std::vector<std::size_t> sizes(10, 20000);
  sizes[3] = 70000;
  const std::vector<sat_file> files = make_files(0x401, sizes);
  frames round;
  for (const sat_file& f : files) round += file_pieces(f);
  round += dir_entries(files, 100);
  frames first;
  // Long enough that the kill surely comes before its end.
  for (unsigned seed : {31u, 32u, 33u, 35u, 36u}) {
    frames r = round;
    shuffle(r, seed);
    first += r;
  }
  write_file("replay.kss",
             bytes_text(kiss_stream(first) + kiss_encode(sentinel_frame())));
  write_file("plr.cfg", config);
  {
    program_run run({});
    ASSERT_TRUE(run.started()) << run.error();
    ASSERT_TRUE(run.wait_for_count("\nMsg ", 300, long_wait_ms))
        << tail(run.output());
    ASSERT_TRUE(run.signal(SIGKILL));
    ASSERT_TRUE(run.wait_exit(long_wait_ms));
    EXPECT_FALSE(run.exited());
    EXPECT_EQ(run.term_signal(), SIGKILL);
    ASSERT_EQ(run.output().find(sentinel_line), std::string::npos)
        << "the kill came after the replay ended: nothing was tested";
  }
  // Nothing on disk claims more than is there.
  int partial = 0;
  int stored = 0;
  for (const sat_file& f : files) {
    SCOPED_TRACE(f.id);
    EXPECT_TRUE(claims_hold(f));
    if (exists(name(f.id, ".act"))) ++partial;
    if (exists(name(f.id, ".hol"))) ++stored;
    if (exists(name(f.id, ".dl"))) {
      EXPECT_TRUE(file_is(name(f.id, ".dl"), f.bytes));
    }
  }
  EXPECT_GT(partial, 0);
  // Killed within seconds of its start, before any checkpoint was due: a
  // .hol may or may not be there; what is there must hold (above).
  (void)stored;
  // The next run hears everything once more and finishes every file.
  frames second = round;
  shuffle(second, 34);
  run_replay(kiss_stream(second));
  for (const sat_file& f : files) {
    SCOPED_TRACE(f.id);
    EXPECT_TRUE(file_is(name(f.id, ".dl"), f.bytes));
    EXPECT_FALSE(exists(name(f.id, ".act")));
    EXPECT_FALSE(exists(name(f.id, ".hol")));
    // A file finished before the kill (its mark not yet saved) is received
    // again; the identical second copy is not kept beside the first.
    EXPECT_FALSE(exists(name(f.id, "-1.dl")));
  }
}

// The bytes a .hol file says are received, within the file's length.
std::uint64_t claimed_bytes(std::uint32_t id, std::uint64_t size) {
  std::uint64_t n = 0;
  for (const auto& [from, to] : claimed(read_hol(name(id, ".hol"))))
    if (from < size) n += std::min<std::uint64_t>(to, size) - from;
  return n;
}

// Runs of a station fed through a TNC on loopback TCP and killed with
// SIGKILL at a point drawn from a seed, after a checkpoint and before the
// next: no file starts again from zero, the directory heard before the
// checkpoint is still there, and no .hol claims bytes its .act lacks.
TEST(ReceptionProgram, KilledBetweenCheckpointsKeepsWhatWasCommitted) {
  temp_dir dir;
  const std::vector<sat_file> files =
      make_files(0x501, {110000, 130000, 150000, 4000});
  frames pieces;
  for (const sat_file& f : files) pieces += file_pieces(f);
  shuffle(pieces, 51);
  auto tnc = fake_tnc::on_tcp();
  ASSERT_NE(tnc, nullptr);
  write_file("plr.cfg", "MYCALL N0CALL\nBDCSTCALL PFS3-11\nKISSTNC 1\nDEVICE " +
                            tnc->device() + "\n");
  std::mt19937 rng(52);
  std::size_t at = 0;
  const std::size_t chunk = pieces.size() / 8;  // three runs of at most two
  std::uint64_t sent_bytes = 0;
  for (int run = 0; run < 3; ++run) {
    SCOPED_TRACE(run);
    program_run pelorin({});
    ASSERT_TRUE(pelorin.started()) << pelorin.error();
    ASSERT_TRUE(tnc->wait_connections(run + 1));
    // A chunk (the directory in the first), then a checkpoint.
    frames first(pieces.begin() + static_cast<long>(at),
                 pieces.begin() + static_cast<long>(at + chunk));
    if (run == 0) first += dir_entries(files, 100);
    at += chunk;
    first.push_back(sentinel_frame());
    tnc->send(bytes_text(kiss_stream(first)));
    ASSERT_TRUE(pelorin.wait_for(sentinel_line, long_wait_ms));
    // The checkpoint has come when the .hol files claim at least every
    // piece of the chunks sent so far (each piece is sent once).
    for (std::size_t i = at - chunk; i < at; ++i)
      sent_bytes += pieces[i].size() - 17 - 9 - 2;
    auto total_claimed = [&] {
      std::uint64_t n = 0;
      for (const sat_file& f : files) n += claimed_bytes(f.id, f.bytes.size());
      return n;
    };
    ASSERT_TRUE(eventually(
        [&] { return exists("pfhdir.hol") && total_claimed() >= sent_bytes; },
        60000))
        << "no checkpoint came";
    std::vector<std::uint64_t> committed;
    for (const sat_file& f : files)
      committed.push_back(claimed_bytes(f.id, f.bytes.size()));
    // More pieces, and the kill somewhere among them.
    const std::size_t more = chunk / 2 + rng() % (chunk / 2);
    const frames second(pieces.begin() + static_cast<long>(at),
                        pieces.begin() + static_cast<long>(at + more));
    at += more;
    const std::size_t before = pelorin.output().size();
    tnc->send(bytes_text(kiss_stream(second)));
    const int kill_after = 1 + static_cast<int>(rng() % (more - 1));
    ASSERT_TRUE(eventually(
        [&] {
          return count_of(pelorin.output().substr(before), "\nMsg ") >=
                 kill_after;
        },
        60000));
    ASSERT_TRUE(pelorin.signal(SIGKILL));
    ASSERT_TRUE(pelorin.wait_exit(long_wait_ms));
    EXPECT_FALSE(pelorin.exited());
    for (std::size_t i = 0; i < files.size(); ++i) {
      SCOPED_TRACE(files[i].id);
      EXPECT_TRUE(claims_hold(files[i]));
      EXPECT_GT(committed[i], 0u) << "the file starts again from zero";
      EXPECT_GE(claimed_bytes(files[i].id, files[i].bytes.size()),
                committed[i]);
    }
    std::set<byte_vector> stored;
    for (const byte_vector& h : stored_headers()) stored.insert(h);
    for (const sat_file& f : files)
      EXPECT_EQ(stored.count(header_of(f.bytes)), 1u) << "directory lost";
  }
  // A last run hears everything once more and ends normally.
  program_run pelorin({});
  ASSERT_TRUE(pelorin.started());
  ASSERT_TRUE(tnc->wait_connections(4));
  frames rest(pieces.begin() + static_cast<long>(at), pieces.end());
  rest += pieces;
  rest.push_back(sentinel_frame());
  tnc->send(bytes_text(kiss_stream(rest)));
  ASSERT_TRUE(pelorin.wait_for(sentinel_line, long_wait_ms));
  pelorin.send("q");
  ASSERT_TRUE(pelorin.wait_exit(long_wait_ms));
  for (const sat_file& f : files) {
    SCOPED_TRACE(f.id);
    EXPECT_TRUE(file_is(name(f.id, ".dl"), f.bytes));
    EXPECT_FALSE(exists(name(f.id, ".hol")));
  }
  EXPECT_EQ(stored_headers().size(), files.size());
}

// A file whose body the satellite holds so that it misses its header's
// BODY_CHECKSUM: sent twice byte-identical, it is kept with a warning and
// marked downloaded, so the station stops asking for it.
TEST(ReceptionProgram, SameChecksumMismatchTwiceIsKept) {
  temp_dir dir;
  std::vector<sat_file> files = make_files(0x601, {5000});
  files[0].bytes[3000] ^= 0x21;
  frames twice = file_pieces(files[0]);
  twice += file_pieces(files[0]);
  const std::string out = run_replay(kiss_stream(twice));
  EXPECT_EQ(count_of(out,
                     "Error: message 601 checksum error, receiving it "
                     "again\n"),
            1);
  EXPECT_EQ(count_of(out,
                     "Warning: message 601 body checksum does not match "
                     "its header\n"),
            1);
  EXPECT_TRUE(file_is("601.dl", files[0].bytes));
  std::map<std::uint32_t, std::uint32_t> marks;
  for (const slist_rec& e : slist_file_read()) marks[e.file_id] = e.mark;
  EXPECT_EQ(marks[0x601], 1u);
}

// Header files left from an earlier, longer layout are not loaded again run
// after run: the directory keeps one entry per header.
TEST(ReceptionProgram, StaleHeaderFilesDoNotMultiplyTheDirectory) {
  temp_dir dir;
  const std::vector<sat_file> files = make_files(0x701, {100, 100, 100});
  std::string all;
  for (const sat_file& f : files) all += bytes_text(header_of(f.bytes));
  write_file("PB__0000.PFH", all);
  write_file("PB__0001.PFH", all);
  write_file("PB__0002.PFH", all);
  for (int run = 0; run < 3; ++run) {
    SCOPED_TRACE(run);
    run_replay({});
    EXPECT_EQ(stored_headers().size(), files.size());
  }
}

// A read-only working folder: one line per file that cannot be written, not
// one per frame, and a normal end after the saves that could be tried. The
// program runs as an unprivileged user (root writes into read-only folders).
TEST(ReceptionProgram, ReadOnlyFolderReportsOnceAndEndsNormally) {
  temp_dir dir;
  const std::vector<sat_file> files = make_files(0x801, {3000, 3000});
  frames all = dir_entries(files, 244);
  for (const sat_file& f : files) all += file_pieces(f);
  write_file("replay.kss",
             bytes_text(kiss_stream(all) + kiss_encode(sentinel_frame())));
  write_file("plr.cfg", config);
  ASSERT_EQ(::chmod(".", 0555), 0);
  program_options as_user;
  as_user.unprivileged = true;
  program_run run({}, as_user);
  // A checkout in a folder closed to other users (such as /root) cannot be
  // run as nobody: nothing to show there.
  if (!run.started() && run.error().rfind("unprivileged run:", 0) == 0)
    GTEST_SKIP() << run.error();
  ASSERT_TRUE(run.started()) << run.error();
  // The sentinel cannot be stored either: its error line says that every
  // frame before it was taken.
  EXPECT_TRUE(
      run.wait_for("Error: act file[7ffffff0.act] can't open\n", long_wait_ms))
      << tail(run.output());
  run.send("q");
  EXPECT_TRUE(run.wait_exit(long_wait_ms));
  ::chmod(".", 0755);
  const std::string out = run.output();
  EXPECT_TRUE(run.exited()) << tail(out);
  EXPECT_EQ(run.exit_code(), 0);
  EXPECT_EQ(count_of(out, "Error: act file[801.act] can't open\n"), 1);
  EXPECT_EQ(count_of(out, "Error: act file[802.act] can't open\n"), 1);
  EXPECT_EQ(count_of(out, "Assertion failed"), 0);
  EXPECT_NE(out.find("Error: PB__0000.PFH write error\n"), std::string::npos);
  EXPECT_NE(out.find("Error: slist.dat write error\n"), std::string::npos);
}

// A file-size limit: the program is not killed by SIGXFSZ; each file's
// write failure is reported once and the run ends normally.
TEST(ReceptionProgram, FileSizeLimitReportsOnceAndEndsNormally) {
  temp_dir dir;
  const std::vector<sat_file> files = make_files(0x901, {20000});
  write_file("replay.kss", bytes_text(kiss_stream(file_pieces(files[0])) +
                                      kiss_encode(sentinel_frame())));
  write_file("plr.cfg", config);
  // The limit is set in a shell around the program, as a user's ulimit.
  program_options sh;
  sh.binary = "/bin/sh";
  program_run limited({"-c", "ulimit -f 10; exec " PELORIN_BIN}, sh);
  ASSERT_TRUE(limited.started()) << limited.error();
  EXPECT_TRUE(limited.wait_for(sentinel_line, long_wait_ms))
      << tail(limited.output());
  limited.send("q");
  ASSERT_TRUE(limited.wait_exit(long_wait_ms));
  const std::string out = limited.output();
  EXPECT_TRUE(limited.exited()) << "killed by signal " << limited.term_signal();
  EXPECT_EQ(limited.exit_code(), 0);
  EXPECT_EQ(count_of(out, "Error: 901.act write error\n"), 1) << tail(out);
}

// The file numbers of the List-Dir listing of the directory on disk, in
// the order listed, from a run without replay (L, non-stop, then leave).
std::vector<std::uint32_t> listed_file_numbers(int* entries) {
  write_file("plr.cfg",
             "MYCALL N0CALL\nBDCSTCALL PFS3-11\nKISSTNC 1\n"
             "DEVICE none\n");
  program_run run({});
  EXPECT_TRUE(run.started()) << run.error();
  EXPECT_TRUE(run.wait_for("Pelorin Start!!!")) << tail(run.output());
  run.send("l");
  EXPECT_TRUE(run.wait_for("]L,R,A,G,N,P,H,?>")) << tail(run.output());
  const std::size_t from = run.output().size();
  run.send("L\r");
  // The first page prompt, or the prompt again when one page held all.
  EXPECT_TRUE(eventually(
      [&] {
        const std::string o = run.output().substr(from);
        return o.find("S/skip,B/back [") != std::string::npos ||
               o.find("]L,R,A,G,N,P,H,?>") != std::string::npos;
      },
      long_wait_ms));
  if (run.output().find("S/skip,B/back [", from) != std::string::npos)
    run.send("N");
  EXPECT_TRUE(eventually(
      [&] {
        return run.output().substr(from).find("]L,R,A,G,N,P,H,?>") !=
               std::string::npos;
      },
      long_wait_ms))
      << tail(run.output());
  run.send("\x1b");
  EXPECT_TRUE(run.wait_for("bye...")) << tail(run.output());
  run.send("q");
  EXPECT_TRUE(run.wait_exit(long_wait_ms));
  const std::string out = run.output();
  const std::size_t p = out.find("List-Dir[");
  *entries = p == std::string::npos ? -1 : std::atoi(out.c_str() + p + 9);
  std::vector<std::uint32_t> ids;
  std::size_t at = from;
  while (at < out.size()) {
    std::size_t end = out.find('\n', at);
    if (end == std::string::npos) end = out.size();
    std::string line = out.substr(at, end - at);
    at = end + 1;
    if (!line.empty() && line[0] == '\r') line.erase(0, 1);
    if (line.size() > 60 && line[8] == ' ' && line[10] == ' ' &&
        line.compare(0, 7, "FileNum") != 0)
      ids.push_back(static_cast<std::uint32_t>(std::stoul(line, nullptr, 16)));
  }
  return ids;
}

// The file numbers of the listing lines in `text`, in order.
std::vector<std::uint32_t> listing_ids(const std::string& text) {
  std::vector<std::uint32_t> ids;
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(at, end - at);
    at = end + 1;
    if (line.size() > 60 && line[8] == ' ' && line[10] == ' ' &&
        line.compare(0, 7, "FileNum") != 0)
      ids.push_back(static_cast<std::uint32_t>(std::stoul(line, nullptr, 16)));
  }
  return ids;
}

// A directory far beyond what fixed tables held: every entry is loaded,
// listed and filtered, and still there after two more starts.
TEST(ReceptionProgram, TwentyThousandEntriesKeptAcrossRestartsAndListed) {
  temp_dir dir;
  constexpr std::uint32_t n = 20000;
  std::string all;
  for (std::uint32_t id = 1; id <= n; ++id)
    all += bytes_text(header_of(pacsat_file(id, 10, 1000 + id, "many")));
  write_file("PB__0000.PFH", all);
  slist_file_write({{5, 8, 0}, {19999, 8, 0}, {7, 2, 0}, {100, 1, 1100}});
  write_file("plr.cfg",
             "MYCALL N0CALL\nBDCSTCALL PFS3-11\nKISSTNC 1\nDEVICE none\n");
  const std::string prompt = "List-Dir[20000]L,R,A,G,N,P,H,?>";
  for (int run_no = 0; run_no < 3; ++run_no) {
    SCOPED_TRACE(run_no);
    program_run run({});
    ASSERT_TRUE(run.started()) << run.error();
    ASSERT_TRUE(run.wait_for("Pelorin Start!!!", long_wait_ms));
    run.send("l");
    ASSERT_TRUE(run.wait_for(prompt)) << tail(run.output());
    const auto command = [&run](const std::string& keys,
                                const std::string& until) {
      const std::size_t from = run.output().size();
      run.send(keys);
      EXPECT_TRUE(run.wait_for(until, long_wait_ms, from))
          << tail(run.output());
      return run.output().substr(from);
    };
    if (run_no == 0) {
      EXPECT_EQ(listing_ids(command("LP\r", prompt)),
                (std::vector<std::uint32_t>{19999, 5}));
      EXPECT_EQ(listing_ids(command("LD\r", prompt)),
                std::vector<std::uint32_t>{100});
      EXPECT_EQ(listing_ids(command("LAP\r", prompt)),
                (std::vector<std::uint32_t>{19999, 7, 5}));
      std::vector<std::uint32_t> first_page;
      for (std::uint32_t id = n; id > n - 20; --id) first_page.push_back(id);
      EXPECT_EQ(listing_ids(command("L\r", "S/skip,B/back [19979]:\n")),
                first_page);
      const std::string rest = command("N", prompt);
      EXPECT_EQ(listing_ids(rest).size(), n - 20);
      EXPECT_EQ(listing_ids(rest).back(), 1u);
    }
    command("\x1b", "bye...\n");
    run.send("q");
    ASSERT_TRUE(run.wait_exit(long_wait_ms));
    EXPECT_EQ(stored_headers().size(), n);
  }
}

// "YYYYMMDD-hhmmss" of an upload time, in UTC.
std::string version_stamp(std::uint32_t t) {
  const std::time_t tt = t;
  std::tm tm{};
  ::gmtime_r(&tt, &tm);
  char b[32];
  std::strftime(b, sizeof b, "%Y%m%d-%H%M%S", &tm);
  return b;
}

// A satellite re-issues a file under its number with a newer upload time:
// the directory keeps the newer header once, the downloaded copy is kept
// under its version's name, and the new version is received like any
// other file. Another start changes nothing.
TEST(ReceptionProgram, ReissuedFileIsFetchedAgainAndBothVersionsKept) {
  temp_dir dir;
  const sat_file v1{0x601, pacsat_file(0x601, 3000, 100000, "log"), 0, 100000};
  const sat_file v2{0x601, pacsat_file(0x601, 5000, 200000, "log"), 100001,
                    200000};
  frames first = dir_entries({v1}, 244);
  first += file_pieces(v1);
  run_replay(kiss_stream(first));
  ASSERT_TRUE(file_is("601.dl", v1.bytes));
  frames second = dir_entries({v2}, 244);
  second += file_pieces(v2);
  const std::string out = run_replay(kiss_stream(second));
  const std::string kept = "601-" + version_stamp(100000) + ".dl";
  EXPECT_EQ(count_of(out, "Message 601 has a newer version: 601.dl kept as " +
                              kept + ".\n"),
            1)
      << tail(out);
  EXPECT_EQ(count_of(out, "Message 601 downloaded.\n"), 1);
  EXPECT_TRUE(file_is("601.dl", v2.bytes));
  EXPECT_TRUE(file_is(kept, v1.bytes));
  for (int run = 0; run < 2; ++run) {
    SCOPED_TRACE(run);
    const std::vector<byte_vector> headers = stored_headers();
    ASSERT_EQ(headers.size(), 1u);
    EXPECT_EQ(headers[0], header_of(v2.bytes));
    std::map<std::uint32_t, slist_rec> marks;
    for (const slist_rec& e : slist_file_read()) marks[e.file_id] = e;
    EXPECT_EQ(marks[0x601].mark, 1u);
    EXPECT_EQ(marks[0x601].upload_time, 200000u);
    const std::string again = run_replay(kiss_stream(second));
    EXPECT_EQ(count_of(again, "newer version"), 0) << tail(again);
    EXPECT_EQ(count_of(again, "Message 601 downloaded."), 0);
    EXPECT_TRUE(file_is("601.dl", v2.bytes));
    EXPECT_TRUE(file_is(kept, v1.bytes));
  }
  int entries = 0;
  EXPECT_EQ(listed_file_numbers(&entries), std::vector<std::uint32_t>{0x601});
  EXPECT_EQ(entries, 1);
}

// A file finished moments before the program is killed, its downloaded
// mark not yet saved: the next start finds its .dl and marks it, so it is
// neither received nor asked for again.
TEST(ReceptionProgram, FinishedJustBeforeAKillIsNotAskedForAgain) {
  temp_dir dir;
  const std::vector<sat_file> files = make_files(0x611, {3000});
  slist_file_write({{0x611, 2, 0}});  // Auto: what a request would ask for
  frames all = dir_entries(files, 244);
  all += file_pieces(files[0]);
  write_file("replay.kss",
             bytes_text(kiss_stream(all) + kiss_encode(sentinel_frame())));
  write_file("plr.cfg", config);
  {
    program_run run({});
    ASSERT_TRUE(run.started()) << run.error();
    ASSERT_TRUE(run.wait_for("Message 611 downloaded.\n", long_wait_ms))
        << tail(run.output());
    ASSERT_TRUE(run.signal(SIGKILL));
    ASSERT_TRUE(run.wait_exit(long_wait_ms));
  }
  ASSERT_TRUE(file_is("611.dl", files[0].bytes));
  const std::vector<slist_rec> before = slist_file_read();
  ASSERT_EQ(before.size(), 1u);
  ASSERT_EQ(before[0].mark, 2u) << "the mark was saved before the kill: "
                                   "nothing to show";
  write_file("replay.kss", bytes_text(kiss_stream(file_pieces(files[0])) +
                                      kiss_encode(sentinel_frame())));
  program_run run({});
  ASSERT_TRUE(run.started()) << run.error();
  ASSERT_TRUE(run.wait_for(sentinel_line, long_wait_ms)) << tail(run.output());
  run.send(" ");  // ask for the next file marked for download
  EXPECT_TRUE(run.wait_for("Man: request message not found.\n"))
      << tail(run.output());
  run.send("q");
  ASSERT_TRUE(run.wait_exit(long_wait_ms));
  const std::string out = run.output();
  EXPECT_EQ(count_of(out, "Message 611 on disk: marked downloaded.\n"), 1);
  EXPECT_EQ(count_of(out, "Man: Message 611 request"), 0);
  EXPECT_EQ(count_of(out, "Msg 611 "), 0) << "received again";
  EXPECT_FALSE(exists("611-1.dl"));
  const std::vector<slist_rec> after = slist_file_read();
  ASSERT_EQ(after.size(), 1u);
  EXPECT_EQ(after[0].mark, 1u);
  EXPECT_EQ(after[0].upload_time, files[0].t_new);
}

// Under a file-size limit the pieces below the limit are still written, in
// any order: the failure of the pieces above it is shown once for the file,
// not again after each piece below it that was written.
TEST(ReceptionProgram, FileSizeLimitWithShuffledPiecesReportsOnce) {
  temp_dir dir;
  const std::vector<sat_file> files = make_files(0x911, {40000});
  frames all;
  for (int round = 0; round < 4; ++round) {
    frames pieces = file_pieces(files[0]);
    shuffle(pieces, 20 + static_cast<unsigned>(round));
    all += pieces;
  }
  write_file("replay.kss",
             bytes_text(kiss_stream(all) + kiss_encode(sentinel_frame())));
  write_file("plr.cfg", config);
  program_options sh;
  sh.binary = "/bin/sh";
  program_run limited({"-c", "ulimit -f 20; exec " PELORIN_BIN}, sh);
  ASSERT_TRUE(limited.started()) << limited.error();
  EXPECT_TRUE(limited.wait_for(sentinel_line, long_wait_ms))
      << tail(limited.output());
  limited.send("q");
  ASSERT_TRUE(limited.wait_exit(long_wait_ms));
  const std::string out = limited.output();
  EXPECT_TRUE(limited.exited()) << "killed by signal " << limited.term_signal();
  EXPECT_EQ(count_of(out, "Error: 911.act write error\n"), 1) << tail(out);
  EXPECT_EQ(count_of(out, "911.act written again"), 0) << tail(out);
  EXPECT_LE(count_of(out, "write error"), 4) << tail(out);
  // The log has the failure once too.
  EXPECT_EQ(count_of(read_file("plr.log"), "ERROR: 911.act write error\n"), 1);
}

// A flood of damaged broadcasts: a handful of lines, not one a frame, and
// the whole count at the end.
TEST(ReceptionProgram, BadCrcFloodGivesAHandfulOfLines) {
  temp_dir dir;
  const std::vector<sat_file> files = make_files(0x921, {2000});
  frames good = file_pieces(files[0]);
  byte_vector stream;
  for (int i = 0; i < 20000; ++i) {
    byte_vector f = good[static_cast<std::size_t>(i) % good.size()];
    f[20] ^= 0x5A;
    const byte_vector k = kiss_encode(f);
    stream.insert(stream.end(), k.begin(), k.end());
  }
  const std::string out = run_replay(stream);
  EXPECT_EQ(count_of(out, "Error: CRC error[1]\n"), 1);
  EXPECT_EQ(count_of(out, "Error: CRC error[20000]\n"), 1) << tail(out);
  EXPECT_LE(count_of(out, "Error: CRC error["), 6);
}

// --- The FalconSat-3 recordings ---------------------------------------

std::string data_dir() {
  return std::string(PELORIN_DATA_DIR) + "/falconsat3/";
}

byte_vector read_bytes(const std::string& path) {
  const std::string s = read_file(path);
  return byte_vector(s.begin(), s.end());
}

// The frames of a KISS byte stream, decoded as the program's KISS link
// does: a FEND that ends a frame does not start the next one.
frames kiss_decode(const byte_vector& stream) {
  frames out;
  enum { hunting, in_frame, escaped } state = hunting;
  byte_vector cur;
  for (std::uint8_t b : stream) {
    switch (state) {
      case hunting:
        cur.clear();
        if (b == KISS_FEND) state = in_frame;
        break;
      case in_frame:
        if (b == KISS_FEND) {
          if (!cur.empty()) {
            out.push_back(cur);
            state = hunting;
          }
        } else if (b == KISS_FESC) {
          state = escaped;
        } else if (cur.size() >= 2048) {
          state = hunting;
        } else {
          cur.push_back(b);
        }
        break;
      case escaped:
        if (b == KISS_FEND) {
          cur.clear();
          state = in_frame;
        } else if ((b != KISS_TFEND && b != KISS_TFESC) || cur.size() >= 2048) {
          state = hunting;
        } else {
          cur.push_back(b == KISS_TFEND ? KISS_FEND : KISS_FESC);
          state = in_frame;
        }
        break;
    }
  }
  return out;
}

// A broadcast from PFS3-11 to QST-1 on KISS port 0, by the intake's rules.
bool is_broadcast(const byte_vector& f) {
  if (f.size() <= 17 || f[0] != 0) return false;
  std::uint8_t qst[7];
  std::uint8_t src[7];
  bcast_addr("QST-1", false, qst);
  bcast_addr(sat, false, src);
  for (int i = 0; i < 6; ++i)
    if ((f[1 + i] & 0xFE) != (qst[i] & 0xFE) ||
        (f[8 + i] & 0xFE) != (src[i] & 0xFE))
      return false;
  if ((f[7] & 0x1E) != (qst[6] & 0x1E) || (f[14] & 0x1E) != (src[6] & 0x1E))
    return false;
  return (f[15] & ~0x10) == 0x03;
}

bool crc_good(const byte_vector& f) {
  return f.size() >= 19 && bcast_crc(f.data() + 17, f.size() - 17) == 0;
}

std::uint32_t le32(const std::uint8_t* p) {
  return p[0] | (p[1] << 8) | (p[2] << 16) |
         (static_cast<std::uint32_t>(p[3]) << 24);
}

// What a recording holds: the complete directory headers, the file pieces
// by file id and the damaged broadcasts.
struct recording_contents {
  std::map<std::uint32_t, byte_vector> dir_headers;
  std::map<std::uint32_t, std::map<std::uint32_t, byte_vector>> pieces;
  int bad_crc = 0;
};

recording_contents contents_of(const frames& list) {
  recording_contents c;
  std::map<std::uint32_t, std::map<std::uint32_t, byte_vector>> fragments;
  std::map<std::uint32_t, std::uint32_t> ends;
  for (const byte_vector& f : list) {
    if (!is_broadcast(f)) continue;
    if (!crc_good(f)) {
      ++c.bad_crc;
      continue;
    }
    const byte_vector info(f.begin() + 17, f.end() - 2);
    if (f[16] == PID_FILE && info.size() > 9) {
      const std::uint32_t offset = info[6] | (info[7] << 8) | (info[8] << 16);
      c.pieces[le32(&info[1])][offset] =
          byte_vector(info.begin() + 9, info.end());
    }
    if (f[16] == PID_DIR && info.size() >= 17) {
      const std::uint32_t id = le32(&info[1]);
      const std::uint32_t offset = le32(&info[5]);
      fragments[id][offset] = byte_vector(info.begin() + 17, info.end());
      if ((info[0] & DIR_FLAG_LAST) != 0)
        ends[id] = offset + static_cast<std::uint32_t>(info.size() - 17);
    }
  }
  for (const auto& [id, parts] : fragments) {
    if (ends.count(id) == 0) continue;
    byte_vector h(ends[id]);
    std::vector<bool> have(h.size());
    for (const auto& [offset, data] : parts)
      for (std::size_t i = 0; i < data.size() && offset + i < h.size(); ++i) {
        h[offset + i] = data[i];
        have[offset + i] = true;
      }
    if (std::all_of(have.begin(), have.end(), [](bool b) { return b; }))
      c.dir_headers[id] = h;
  }
  return c;
}

// Replays a recording (the sentinel added behind it).
std::string run_recording(const std::string& file) {
  return run_replay(read_bytes(data_dir() + file));
}

// The byte at `p` of a file as its pieces in the recording give it, -1 when
// no piece holds it or pieces disagree.
int piece_byte(const std::map<std::uint32_t, byte_vector>& pieces,
               std::uint64_t p) {
  int found = -1;
  for (const auto& [offset, data] : pieces) {
    if (offset > p) break;
    if (p < offset + data.size()) {
      const int b = data[p - offset];
      if (found >= 0 && found != b) return -1;
      found = b;
    }
  }
  return found;
}

struct RecordingTest : testing::Test {
  void SetUp() override {
    if (::access((data_dir() + "bytes.raw").c_str(), R_OK) != 0)
      GTEST_SKIP() << "FalconSat-3 recordings not found in " << data_dir();
  }
  temp_dir dir;
};

TEST_F(RecordingTest, HourLongPassFillsTheDirectoryAndCompletesWholeFiles) {
  const std::string file = "2018-03-05-19.KSS";
  const recording_contents c =
      contents_of(kiss_decode(read_bytes(data_dir() + file)));
  ASSERT_FALSE(c.dir_headers.empty());
  const std::string out = run_recording(file);

  std::map<std::uint32_t, byte_vector> stored;
  for (const byte_vector& h : stored_headers()) {
    pfh_info info;
    ASSERT_EQ(pfh_parse(&info, h.data(), static_cast<int>(h.size())), 0);
    stored[info.file_number] = h;
  }
  for (const auto& [id, h] : c.dir_headers) {
    SCOPED_TRACE(name(id, ""));
    EXPECT_EQ(stored.count(id), 1u) << "a header the recording carries";
  }
  int completed = 0;
  for (const auto& entry : c.pieces) {
    const std::uint32_t id = entry.first;
    const std::map<std::uint32_t, byte_vector>& pieces = entry.second;
    SCOPED_TRACE(name(id, ""));
    if (exists(name(id, ".dl"))) {
      ++completed;
      EXPECT_TRUE(sound_download(name(id, ".dl")));
      EXPECT_NE(out.find("Message " + name(id, "") + " downloaded.\n"),
                std::string::npos);
      continue;
    }
    // Partly heard: kept with holes that claim only what was heard, from
    // its own pieces or, for its header, from the directory.
    EXPECT_TRUE(exists(name(id, ".act")));
    EXPECT_TRUE(read_hol(name(id, ".hol")).present);
    const byte_vector* header = stored.count(id) != 0 ? &stored[id] : nullptr;
    EXPECT_TRUE(claims_hold(id, [&](std::uint64_t p) {
      const int b = piece_byte(pieces, p);
      if (b >= 0 || header == nullptr || p >= header->size()) return b;
      return static_cast<int>((*header)[p]);
    }));
  }
  EXPECT_GT(completed, 0) << tail(out);
  EXPECT_EQ(out.find("checksum error"), std::string::npos) << tail(out);
}

TEST_F(RecordingTest, DirectoryStreamAndSingleHeader) {
  for (const char* file : {"Jun_11_Directory_2018-06-10-21.KSS",
                           "Jun_11_1_header_2018-06-10-21.KSS"}) {
    SCOPED_TRACE(file);
    temp_dir inner;
    const recording_contents c =
        contents_of(kiss_decode(read_bytes(data_dir() + file)));
    ASSERT_FALSE(c.dir_headers.empty());
    run_recording(file);
    std::set<std::uint32_t> ids;
    for (const byte_vector& h : stored_headers()) {
      pfh_info info;
      ASSERT_EQ(pfh_parse(&info, h.data(), static_cast<int>(h.size())), 0);
      ids.insert(info.file_number);
    }
    for (const auto& [id, h] : c.dir_headers)
      EXPECT_EQ(ids.count(id), 1u) << id;
  }
}

TEST_F(RecordingTest, FlowControlDamagedStreamGivesCrcErrorsAndNoCorruptFile) {
  const std::string file = "fs3_pass_20180606.raw";
  const recording_contents c =
      contents_of(kiss_decode(read_bytes(data_dir() + file)));
  ASSERT_GT(c.bad_crc, 0);
  const std::string out = run_recording(file);
  EXPECT_EQ(
      count_of(out, "Error: CRC error[" + std::to_string(c.bad_crc) + "]\n"),
      1);
  for (const auto& entry : c.pieces) {
    const std::uint32_t id = entry.first;
    const std::map<std::uint32_t, byte_vector>& pieces = entry.second;
    SCOPED_TRACE(name(id, ""));
    if (exists(name(id, ".dl"))) {
      EXPECT_TRUE(sound_download(name(id, ".dl")));
    }
    EXPECT_TRUE(claims_hold(
        id, [&](std::uint64_t p) { return piece_byte(pieces, p); }));
  }
}

// The newest header heard of each file number (by upload time; the first
// of equal ones), from the directory broadcasts that carry a whole header
// and from the first pieces of files, which carry the file's own.
std::map<std::uint32_t, byte_vector> newest_headers(const frames& list) {
  std::map<std::uint32_t, byte_vector> out;
  std::map<std::uint32_t, std::uint32_t> times;
  for (const byte_vector& f : list) {
    if (!is_broadcast(f) || !crc_good(f)) continue;
    const byte_vector info(f.begin() + 17, f.end() - 2);
    byte_vector h;
    if (f[16] == PID_DIR && info.size() > 17 && le32(&info[5]) == 0 &&
        (info[0] & DIR_FLAG_LAST) != 0) {
      h.assign(info.begin() + 17, info.end());
    } else if (f[16] == PID_FILE && info.size() > 9 && info[6] == 0 &&
               info[7] == 0 && info[8] == 0) {
      const int n =
          pfh_scan_length(info.data() + 9, static_cast<int>(info.size() - 9));
      if (n < 0) continue;
      h.assign(info.begin() + 9, info.begin() + 9 + n);
    } else {
      continue;
    }
    pfh_info p;
    if (pfh_parse(&p, h.data(), static_cast<int>(h.size())) != 0) continue;
    if (out.count(p.file_number) != 0 && times[p.file_number] >= p.upload_time)
      continue;
    out[p.file_number] = h;
    times[p.file_number] = p.upload_time;
  }
  return out;
}

// Every capture replayed, then two more starts: the directory on disk and
// its listing hold every file number heard once, each with its newest
// header. A file downloaded in an older version than the one the captures
// announce (0x1d8, re-issued four times) is set aside under its version's
// name and is downloaded no more.
TEST_F(RecordingTest, EveryHeaderHeardStaysAcrossRestartsNewestVersionOnce) {
  byte_vector all;
  for (const char* file : {"2018-03-05-19.KSS", "2018-04-10-20.KSS",
                           "Jun_11_Directory_2018-06-10-21.KSS",
                           "Jun_11_1_header_2018-06-10-21.KSS", "bytes.raw",
                           "fs3_pass_20180606.raw"})
    all = all + read_bytes(data_dir() + file);
  const frames decoded = kiss_decode(all);
  const std::map<std::uint32_t, byte_vector> newest = newest_headers(decoded);
  ASSERT_GT(newest.size(), 100u);
  // Any whole header that only comes in fragments is taken as assembled.
  std::map<std::uint32_t, byte_vector> want = newest;
  for (const auto& [id, h] : contents_of(decoded).dir_headers)
    if (want.count(id) == 0) want[id] = h;

  // 0x1d8's first version as a finished download: its real header, a body
  // of its size.
  const frames versions = [&] {
    frames v;
    for (const byte_vector& f : decoded)
      if (is_broadcast(f) && crc_good(f) && f[16] == PID_DIR &&
          le32(&f[17 + 1]) == 0x1d8)
        v.push_back(byte_vector(f.begin() + 34, f.end() - 2));
    return v;
  }();
  ASSERT_FALSE(versions.empty());
  pfh_info old_info;
  const byte_vector& old_header = versions.front();
  ASSERT_EQ(pfh_parse(&old_info, old_header.data(),
                      static_cast<int>(old_header.size())),
            0);
  pfh_info new_info;
  ASSERT_EQ(pfh_parse(&new_info, newest.at(0x1d8).data(),
                      static_cast<int>(newest.at(0x1d8).size())),
            0);
  ASSERT_LT(old_info.upload_time, new_info.upload_time);
  byte_vector old_file = old_header;
  old_file.resize(old_info.file_size, 'x');
  write_file("1d8.dl", bytes_text(old_file));
  slist_file_write({{0x1d8, 1, old_info.upload_time}});

  const std::string out = run_replay(all);
  const std::string kept = "1d8-" + version_stamp(old_info.upload_time) + ".dl";
  EXPECT_NE(out.find("Message 1d8 has a newer version: 1d8.dl kept as " + kept +
                     ".\n"),
            std::string::npos)
      << tail(out);
  EXPECT_TRUE(file_is(kept, old_file));
  EXPECT_FALSE(exists("1d8.dl"));
  run_replay({});
  run_replay({});

  std::map<std::uint32_t, int> seen;
  for (const byte_vector& h : stored_headers()) {
    pfh_info info;
    ASSERT_EQ(pfh_parse(&info, h.data(), static_cast<int>(h.size())), 0);
    ++seen[info.file_number];
    SCOPED_TRACE(name(info.file_number, ""));
    ASSERT_EQ(want.count(info.file_number), 1u) << "a header never heard";
    EXPECT_EQ(h, want[info.file_number]) << "not the newest version";
  }
  EXPECT_EQ(seen.size(), want.size());
  for (const auto& [id, n] : seen) EXPECT_EQ(n, 1) << name(id, "");
  int entries = 0;
  const std::vector<std::uint32_t> listed = listed_file_numbers(&entries);
  EXPECT_EQ(entries, static_cast<int>(want.size()));
  EXPECT_EQ(std::set<std::uint32_t>(listed.begin(), listed.end()).size(),
            listed.size())
      << "a file number listed twice";
  EXPECT_EQ(listed.size(), want.size());
  for (const slist_rec& r : slist_file_read())
    EXPECT_NE(r.file_id, 0x1d8u) << "still marked downloaded";
}

}  // namespace

// Each run ends its pass when it quits (a replay cannot carry the silence
// between passes; the unit tests move a fake clock for that): two runs give
// two summaries and two rows of passes.csv under one header, each with that
// run's own counts.
TEST(ReceptionProgram, EachPassIsSummedUpOnTheConsoleInPlrLogAndPassesCsv) {
  temp_dir dir;
  const std::vector<sat_file> files = make_files(0x301, {3000, 8000});
  frames first = file_pieces(files[0]);
  first += dir_entries(files, 244);
  const frames second = file_pieces(files[1]);
  const std::string out1 = run_replay(kiss_stream(first));
  const std::string out2 = run_replay(kiss_stream(second));
  // The sentinel piece is a frame from the satellite too; its one byte is
  // new only in the first run.
  const std::string want1 =
      ": frames " + std::to_string(first.size() + 1) + ", bytes " +
      std::to_string(files[0].bytes.size() + 1) +
      ", files 1 (301), directory new 2, requests 0 (OK 0, NO 0), uploads 0";
  const std::string want2 =
      ": frames " + std::to_string(second.size() + 1) + ", bytes " +
      std::to_string(files[1].bytes.size()) +
      ", files 1 (302), directory new 0, requests 0 (OK 0, NO 0), uploads 0";
  EXPECT_NE(out1.find(want1), std::string::npos) << tail(out1);
  EXPECT_NE(out2.find(want2), std::string::npos) << tail(out2);
  const std::string log = read_file("plr.log");
  EXPECT_NE(log.find(want1), std::string::npos);
  EXPECT_NE(log.find(want2), std::string::npos);
  const std::string csv = read_file("passes.csv");
  std::vector<std::string> rows;
  for (std::size_t at = 0; at < csv.size();) {
    const std::size_t end = csv.find('\n', at);
    ASSERT_NE(end, std::string::npos);
    rows.push_back(csv.substr(at, end - at));
    at = end + 1;
  }
  ASSERT_EQ(rows.size(), 3u) << csv;
  EXPECT_EQ(rows[0].rfind("start_utc,end_utc,frames,", 0), 0u);
  const std::string tail1 = "," + std::to_string(first.size() + 1) + "," +
                            std::to_string(files[0].bytes.size() + 1) +
                            ",1,301,2,0,0,0,0";
  const std::string tail2 = "," + std::to_string(second.size() + 1) + "," +
                            std::to_string(files[1].bytes.size()) +
                            ",1,302,0,0,0,0,0";
  EXPECT_EQ(rows[1].substr(rows[1].size() - tail1.size()), tail1);
  EXPECT_EQ(rows[2].substr(rows[2].size() - tail2.size()), tail2);
}

// status.json read over and over while the program receives, when it is
// killed, and after a run that ends normally: every read is a whole JSON
// document (python3's json module judges).
TEST(ReceptionProgram, StatusFileIsAlwaysValidJson) {
  if (std::system("python3 -c 1 2>/dev/null") != 0)
    GTEST_SKIP() << "python3 not found";
  temp_dir dir;
  const auto valid = [](const std::string& text) {
    std::FILE* p = ::popen(
        "python3 -c 'import json,sys; json.loads(sys.stdin.buffer.read())'",
        "w");
    if (p == nullptr) return false;
    std::fwrite(text.data(), 1, text.size(), p);
    return ::pclose(p) == 0;
  };
  const std::vector<sat_file> files =
      make_files(0x401, {3000, 70000, 8000, 40000});
  frames all;
  for (const sat_file& f : files) all += file_pieces(f);
  shuffle(all, 41);
  all += dir_entries(files, 244);
  write_file("replay.kss",
             bytes_text(kiss_stream(all) + kiss_encode(sentinel_frame())));
  write_file("plr.cfg", config + "STATUS 1\n");
  int reads = 0;
  {
    program_run run({});
    ASSERT_TRUE(run.started()) << run.error();
    // Through the replay and a while after it (a change waits up to 5 s).
    const std::time_t until = std::time(nullptr) + 3;
    while (std::time(nullptr) < until) {
      const std::string text = read_file("status.json");
      if (text.empty()) continue;
      ++reads;
      ASSERT_TRUE(valid(text)) << text;
    }
    EXPECT_TRUE(run.wait_for(sentinel_line, long_wait_ms));
    run.signal(SIGKILL);
    EXPECT_TRUE(run.wait_exit(long_wait_ms));
  }
  EXPECT_GT(reads, 0);
  const std::string killed = read_file("status.json");
  EXPECT_TRUE(valid(killed)) << killed;
  EXPECT_NE(killed.find("\"program\": \"running\""), std::string::npos);

  // A run that ends normally says so.
  write_file("replay.kss", bytes_text(kiss_encode(sentinel_frame())));
  {
    program_run run({});
    ASSERT_TRUE(run.started()) << run.error();
    EXPECT_TRUE(run.wait_for(sentinel_line, long_wait_ms));
    run.send("q");
    EXPECT_TRUE(run.wait_exit(long_wait_ms));
  }
  const std::string stopped = read_file("status.json");
  EXPECT_TRUE(valid(stopped)) << stopped;
  EXPECT_NE(stopped.find("\"program\": \"stopped\""), std::string::npos);
  EXPECT_NE(stopped.find("\"from\": \"PFS3-11\""), std::string::npos);
}

// tests/broadcast/file_rx_test.cpp: file broadcasts assembled into .act
// files, stored with .hol files, completed as .dl files; the header taken
// from the directory or from the file's own bytes, and checked at the end.
#include "broadcast/file_rx.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "platform/background.h"
#include "platform/files.h"
#include "settings/flags.h"
#include "tests/broadcast/bcast_fixture.h"

namespace {

constexpr std::uint32_t top = 0xFFFFFFFFu;

int occurrences(const std::string& text, const std::string& what) {
  int n = 0;
  for (std::size_t at = text.find(what); at != std::string::npos;
       at = text.find(what, at + 1))
    ++n;
  return n;
}

// One piece, then the main loop's turn with no frame waiting.
void handle(const byte_vector& info) {
  file_bcast_handle(info.data(), static_cast<int>(info.size()));
  file_rx_settle(false);
}

void send(std::uint32_t id, const byte_vector& file, std::uint32_t offset,
          std::uint32_t n) {
  handle(file_piece(id, file, offset, n));
}

// Every piece of `file` in `block`-byte pieces, in a shuffled order.
void send_all(std::uint32_t id, const byte_vector& file, std::uint32_t block,
              unsigned seed = 1) {
  std::vector<std::uint32_t> offsets;
  for (std::uint32_t at = 0; at < file.size(); at += block)
    offsets.push_back(at);
  std::mt19937 rng(seed);
  std::shuffle(offsets.begin(), offsets.end(), rng);
  for (std::uint32_t at : offsets) send(id, file, at, block);
}

void add_to_directory(const byte_vector& file) {
  const byte_vector h = header_of(file);
  dir_add_pfh(h.data(), static_cast<int>(h.size()));
}

struct FileRxTest : BroadcastTest {};

TEST_F(FileRxTest, FirstPieceOfAnUnknownFileAndItsRepeat) {
  byte_vector data(1000, 0x33);  // no header at its start
  stdout_capture out;
  send(0x1a2b, data, 0, 244);
  send(0x1a2b, data, 0, 244);
  EXPECT_EQ(out.text(),
            "Msg 1a2b Holes:1 Size:N/A Offset:0 Rcvd:N/A len:253\n"
            "Msg 1a2b Holes:1 Size:N/A Offset:0 Rcvd:N/A len:253 Skip...\n");
  const auto* r = download_find(&download_list, 0x1a2b);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(holes_of(r), (ranges{{244, top}}));
  EXPECT_EQ(read_file("1a2b.act"), std::string(244, 0x33));
}

TEST_F(FileRxTest, WholeFileInOnePieceCompletesAtOnce) {
  const byte_vector file = pacsat_file(0x77, 200 - 0, 4321);
  const auto size = static_cast<std::uint32_t>(file.size());
  stdout_capture out;
  send(0x77, file, 0, size);
  EXPECT_EQ(out.text(), "Msg 77 Holes:1 Size:N/A Offset:0 Rcvd:N/A len:" +
                            std::to_string(size + 9) +
                            "\nMessage 77 downloaded.\n\a");
  EXPECT_TRUE(file_is("77.dl", file));
  EXPECT_FALSE(file_exists("77.act"));
  EXPECT_FALSE(file_exists("77.hol"));
  EXPECT_EQ(queue_count(&download_list), 0);
  ASSERT_EQ(slist_count(), 1);
  slist_rec rec;
  slist_get(0, &rec);
  EXPECT_EQ(rec.file_id, 0x77u);
  EXPECT_EQ(rec.mark, mark_downloaded);
  EXPECT_EQ(rec.upload_time, 4321u);
  // The file's own header joined the directory.
  EXPECT_EQ(dir_find(0x77), 0);
  // Further broadcasts of it show one line.
  stdout_capture more;
  send(0x77, file, 0, 10);
  send(0x77, file, 10, 10);
  EXPECT_EQ(more.text(), "Message 77 heard.\n");
}

TEST_F(FileRxTest, ShuffledPiecesAndOffsetsAbove65535) {
  const byte_vector file = pacsat_file(0x1234, 75000);
  printed([&] { send_all(0x1234, file, 244, 7); });
  EXPECT_TRUE(file_is("1234.dl", file));
  EXPECT_EQ(slist_mark_of(0x1234), mark_downloaded);
  EXPECT_EQ(rcvd_table_get(0x1234), 100);
}

TEST_F(FileRxTest, ShortBroadcastIsAnError) {
  stdout_capture out;
  const byte_vector info(8, 0);
  file_bcast_handle(info.data(), 8);
  EXPECT_EQ(out.text(), "Error: rcv frame error\n");
  EXPECT_EQ(queue_count(&download_list), 0);
}

// A current server answers a request past a file's end with an empty piece
// flagged as the file's last: it brings nothing, prints nothing, and tells
// where the file ends while its header is unread.
TEST_F(FileRxTest, EmptyEndPieceCutsTheHolesAtTheEnd) {
  const byte_vector file = pacsat_file(0x71, 3000);
  const auto size = static_cast<std::uint32_t>(file.size());
  printed([&] { send(0x71, file, 1000, 1000); });
  std::string text;
  {
    stdout_capture out;
    handle(file_bcast_info({0x22, 0x71, 0, size}, {}));
    text = out.text();
  }
  EXPECT_EQ(text, "");
  const auto* r = download_find(&download_list, 0x71);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(holes_of(r), (ranges{{0, 999}, {2000, size - 1}}));
  EXPECT_EQ(r->file_length, size);
  // The header, once read, still decides, and the file completes.
  printed([&] { send_all(0x71, file, 1000); });
  EXPECT_TRUE(file_is("71.dl", file));
}

TEST_F(FileRxTest, MarkedNeverOrDownloadedShowsOneLinePerRun) {
  slist_set_mark(0x10, mark_never);
  slist_set_mark(0x11, mark_downloaded);
  const byte_vector data(100, 1);
  stdout_capture out;
  send(0x10, data, 0, 10);
  send(0x10, data, 10, 10);
  send(0x11, data, 0, 10);
  send(0x10, data, 20, 10);
  EXPECT_EQ(out.text(),
            "Message 10 heard.\nMessage 11 heard.\nMessage 10 heard.\n");
  EXPECT_FALSE(file_exists("10.act"));
  monitor = 0;
  EXPECT_EQ(printed([&] { send(0x11, data, 0, 10); }), "");
}

TEST_F(FileRxTest, HeaderFromTheDirectory) {
  const byte_vector file = pacsat_file(0x180, 1000);
  const byte_vector header = header_of(file);
  add_to_directory(file);
  stdout_capture out;
  send(0x180, file, 500, 100);
  EXPECT_EQ(out.text(),
            "Msg 180 PFH from directory len:" + std::to_string(header.size()) +
                "\nMsg 180 Holes:2 Size:" + std::to_string(file.size()) +
                " Offset:500 Rcvd:" +
                std::to_string((header.size() + 100) * 100 / file.size()) +
                "% len:109\n");
  const auto* r = download_find(&download_list, 0x180);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->file_length, file.size());
  EXPECT_EQ(holes_of(r),
            (ranges{{static_cast<std::uint32_t>(header.size()), 499},
                    {600, static_cast<std::uint32_t>(file.size() - 1)}}));
  EXPECT_EQ(read_file("180.act").substr(0, header.size()), bytes_text(header));
  printed([&] { send_all(0x180, file, 200); });
  EXPECT_TRUE(file_is("180.dl", file));
}

TEST_F(FileRxTest, SixthFilePushesTheLeastRecentlyUsedOut) {
  std::vector<byte_vector> files;
  for (std::uint32_t id = 1; id <= 6; ++id)
    files.push_back(pacsat_file(id, 3000));
  printed([&] {
    for (std::uint32_t id = 1; id <= 5; ++id) send(id, files[id - 1], 0, 500);
    send(2, files[1], 500, 500);  // file 1 is now the least recently used
  });
  {
    stdout_capture out;
    send(6, files[5], 0, 500);
    EXPECT_EQ(out.text().substr(0, 27), "Storing partial message 1.\n");
  }
  EXPECT_EQ(download_find(&download_list, 1), nullptr);
  EXPECT_EQ(queue_count(&download_list), 5);
  // Its holes stay in memory until the next commit stores every dirty record.
  EXPECT_FALSE(file_exists("1.hol"));
  EXPECT_EQ(file_rx_dirty_count(), 6);
  EXPECT_EQ(file_rx_commit(), 6);
  EXPECT_EQ(file_rx_dirty_count(), 0);
  EXPECT_EQ(read_file("1.hol"),
            "1 pfh header received\r\n" + std::to_string(files[0].size()) +
                " pfh file length\r\n1 holes\r\n500, " +
                std::to_string(files[0].size() - 1) + "\r\n");
  // It goes on from its .hol and .act files and completes.
  printed([&] { send_all(1, files[0], 500); });
  EXPECT_TRUE(file_is("1.dl", files[0]));
  EXPECT_FALSE(file_exists("1.hol"));
}

TEST_F(FileRxTest, StopHookStoresEveryOpenDownload) {
  const byte_vector a = pacsat_file(0xa, 2000);
  const byte_vector b = pacsat_file(0xb, 2000);
  printed([&] {
    send(0xa, a, 0, 1000);
    send(0xb, b, 0, 1000);
  });
  monitor = 0;  // printed whatever monitor says
  {
    stdout_capture out;
    file_rx_store_all();
    EXPECT_EQ(out.text(),
              "Storing partial message b.\nStoring partial message a.\n");
  }
  EXPECT_EQ(queue_count(&download_list), 0);
  EXPECT_TRUE(file_exists("a.hol"));
  // A later run carries on.
  reset_broadcast_modules();
  printed([&] { send(0xa, a, 1000, 2000); });
  EXPECT_TRUE(file_is("a.dl", a));
}

TEST_F(FileRxTest, BadBodyIsReceivedAgain) {
  const byte_vector file = pacsat_file(0xc5, 1500);
  byte_vector damaged = file;
  damaged[1200] ^= 0x40;  // a piece whose CRC passed but whose data is wrong
  {
    stdout_capture out;
    send(0xc5, file, 0, 1000);
    send(0xc5, damaged, 1000, 1000);
    EXPECT_NE(out.text().find(
                  "Error: message c5 checksum error, receiving it again\n"),
              std::string::npos);
  }
  EXPECT_FALSE(file_exists("c5.dl"));
  EXPECT_TRUE(file_exists("c5.act"));
  // Everything is missing again but the header, which the directory holds
  // (a file request skips that range).
  const auto* r = download_find(&download_list, 0xc5);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(holes_of(r),
            (ranges{{static_cast<std::uint32_t>(header_of(file).size()),
                     static_cast<std::uint32_t>(file.size() - 1)}}));
  printed([&] { send_all(0xc5, file, 300); });
  EXPECT_TRUE(file_is("c5.dl", file));
}

// A body that does not match its header's BODY_CHECKSUM, received twice
// byte-identical, is how the satellite holds the file: kept with a warning.
// Bytes that differ between attempts go on being received again.
TEST_F(FileRxTest, SameMismatchTwiceIsKeptWithAWarning) {
  byte_vector file = pacsat_file(0xc6, 1500);
  file[1200] ^= 0x40;  // stored so on the satellite
  byte_vector other = file;
  other[1300] ^= 0x01;
  const std::string again =
      "Error: message c6 checksum error, receiving it again\n";
  const std::string warning =
      "Warning: message c6 body checksum does not match its header\n";
  std::string text = printed([&] { send_all(0xc6, file, 500); });
  EXPECT_EQ(occurrences(text, again), 1);
  text = printed([&] { send_all(0xc6, other, 500); });
  EXPECT_EQ(occurrences(text, again), 1);
  EXPECT_EQ(occurrences(text, warning), 0);
  EXPECT_FALSE(file_exists("c6.dl"));
  text = printed([&] { send_all(0xc6, other, 500); });
  EXPECT_EQ(occurrences(text, warning), 1);
  EXPECT_NE(text.find("Message c6 downloaded.\n"), std::string::npos);
  EXPECT_TRUE(file_is("c6.dl", other));
  EXPECT_EQ(slist_mark_of(0xc6), mark_downloaded);
  EXPECT_EQ(download_find(&download_list, 0xc6), nullptr);
}

// A log file grows under the same id: the directory holds the header of an
// older, shorter version; the broadcasts carry the new one.
TEST_F(FileRxTest, FilesOwnHeaderWinsOverAStaleDirectoryCopy) {
  for (const auto& [old_size, new_size] :
       {std::pair<std::size_t, std::size_t>{800, 1700}, {1700, 800}}) {
    SCOPED_TRACE(old_size);
    reset_broadcast_modules();
    const byte_vector stale = pacsat_file(0x300, old_size, 100);
    const byte_vector file = pacsat_file(0x300, new_size, 100);
    add_to_directory(stale);
    // Pieces past the old length that came before the file's own header
    // were skipped; the satellite's next round brings them.
    printed([&] {
      send_all(0x300, file, 250, 3);
      send_all(0x300, file, 250, 4);
    });
    EXPECT_TRUE(file_is("300.dl", file));
    EXPECT_EQ(slist_mark_of(0x300), mark_downloaded);
    file_remove("300.dl");
  }
}

TEST_F(FileRxTest, AgreeingDirectoryCopyChangesNothing) {
  const byte_vector file = pacsat_file(0x301, 900);
  add_to_directory(file);
  stdout_capture out;
  send(0x301, file, 0, 250);  // all header bytes already in place
  const std::string text = out.text();
  EXPECT_NE(text.find("Holes:1 Size:"), std::string::npos) << text;
  const auto* r = download_find(&download_list, 0x301);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(holes_of(r),
            (ranges{{250, static_cast<std::uint32_t>(file.size() - 1)}}));
  EXPECT_EQ(r->pfh_received, 1);
}

TEST_F(FileRxTest, ExistingDlIsKeptAndTheNewFileGetsAnotherName) {
  write_file("44.dl", "older");
  write_file("44-1.dl", "older too");
  const byte_vector file = pacsat_file(0x44, 300);
  stdout_capture out;
  send(0x44, file, 0, 1000);
  EXPECT_NE(out.text().find("Message 44 saved as 44-2.dl, 44.dl exists.\n"),
            std::string::npos)
      << out.text();
  EXPECT_EQ(read_file("44.dl"), "older");
  EXPECT_TRUE(file_is("44-2.dl", file));
  EXPECT_FALSE(file_exists("44.act"));
  EXPECT_EQ(slist_mark_of(0x44), mark_downloaded);
}

TEST_F(FileRxTest, IdenticalDlIsNotCopiedAgain) {
  // Finished in a run that was killed before it saved slist.dat.
  const byte_vector file = pacsat_file(0x45, 300);
  write_file("45.dl", std::string(file.begin(), file.end()));
  stdout_capture out;
  send(0x45, file, 0, 1000);
  EXPECT_EQ(out.text().find("saved as"), std::string::npos) << out.text();
  EXPECT_TRUE(file_is("45.dl", file));
  EXPECT_FALSE(file_exists("45-1.dl"));
  EXPECT_FALSE(file_exists("45.act"));
  EXPECT_FALSE(file_exists("45.hol"));
  EXPECT_EQ(slist_mark_of(0x45), mark_downloaded);
}

TEST_F(FileRxTest, HolFileWithoutItsActClaimsNothing) {
  const byte_vector file = pacsat_file(0x55, 600);
  // Left by a crash between the completion's rename and the .hol removal.
  write_file("55.hol", "1 pfh header received\r\n" +
                           std::to_string(file.size()) +
                           " pfh file length\r\n0 holes\r\n");
  printed([&] { send(0x55, file, 0, 300); });
  const auto* r = download_find(&download_list, 0x55);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(holes_of(r),
            (ranges{{300, static_cast<std::uint32_t>(file.size() - 1)}}));
  send(0x55, file, 300, 1000);
  EXPECT_TRUE(file_is("55.dl", file));
}

TEST_F(FileRxTest, ActShorterThanItsHolClaimsIsMendedOnOpen) {
  const byte_vector file = pacsat_file(0x56, 2000);
  write_file("56.act",
             bytes_text(byte_vector(file.begin(), file.begin() + 700)));
  write_file("56.hol", "1 pfh header received\r\n" +
                           std::to_string(file.size()) +
                           " pfh file length\r\n1 holes\r\n1500, " +
                           std::to_string(file.size() - 1) + "\r\n");
  printed([&] { send(0x56, file, 1500, 100); });
  const auto* r = download_find(&download_list, 0x56);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(holes_of(r),
            (ranges{{700, 1499},
                    {1600, static_cast<std::uint32_t>(file.size() - 1)}}));
  send_all(0x56, file, 400);
  EXPECT_TRUE(file_is("56.dl", file));
}

TEST_F(FileRxTest, LengthFollowsTheHeaderInTheAct) {
  const byte_vector file = pacsat_file(0x5a, 2000);
  const auto size = static_cast<std::uint32_t>(file.size());
  write_file("5a.act",
             bytes_text(byte_vector(file.begin(), file.begin() + 1000)));
  // Stored with an older, shorter length than the header in the .act says.
  write_file("5a.hol",
             "1 pfh header received\r\n500 pfh file length\r\n0 holes\r\n");
  printed([&] { send(0x5a, file, 1000, 500); });
  const auto* r = download_find(&download_list, 0x5a);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->file_length, size);
  EXPECT_EQ(holes_of(r), (ranges{{500, 999}, {1500, size - 1}}));
  printed([&] { send_all(0x5a, file, 500); });
  EXPECT_TRUE(file_is("5a.dl", file));
}

// Reported once per file, however many pieces fail, and once more when it
// clears, with the count of the repeats.
TEST_F(FileRxTest, ActThatCannotBeOpened) {
  ASSERT_EQ(std::system("mkdir 57.act"), 0);
  std::string text = printed([&] {
    for (int i = 0; i < 5; ++i) send(0x57, byte_vector(50, 1), 0, 50);
  });
  EXPECT_EQ(text, "Error: act file[57.act] can't open\n");
  EXPECT_EQ(queue_count(&download_list), 0);
  ASSERT_EQ(std::system("rmdir 57.act"), 0);
  text = printed([&] { send(0x57, byte_vector(50, 1), 0, 50); });
  EXPECT_EQ(text.substr(0, 50),
            "57.act written again; 4 more errors were not shown");
}

TEST_F(FileRxTest, FullDiskLeavesThePieceMissing) {
  const byte_vector file = pacsat_file(0x58, 3000);
  printed([&] { send(0x58, file, 0, 1000); });
  std::string text;
  {
    stdout_capture out;
    file_size_limit limit(1500);
    send(0x58, file, 2000, 1000);
    text = out.text();
  }
  EXPECT_NE(text.find("Error: 58.act write error\n"), std::string::npos)
      << text;
  const auto* r = download_find(&download_list, 0x58);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(holes_of(r),
            (ranges{{1000, static_cast<std::uint32_t>(file.size() - 1)}}));
  printed([&] { send_all(0x58, file, 1000); });
  EXPECT_TRUE(file_is("58.dl", file));
}

TEST_F(FileRxTest, FullDiskKeepsTheOldHolFile) {
  const byte_vector file = pacsat_file(0x59, 3000);
  // Many holes, so the new .hol file is longer than the console text.
  printed([&] {
    for (std::uint32_t at = 0; at < 3000; at += 100) send(0x59, file, at, 50);
  });
  write_file("59.hol", "0\r\n0\r\n1\r\n0, 4294967295\r\n");
  std::string text;
  {
    stdout_capture out;
    file_size_limit limit(120);
    file_rx_store_all();
    text = out.text();
  }
  EXPECT_EQ(text, "Storing partial message 59.\nError: 59.hol write error\n");
  EXPECT_EQ(read_file("59.hol"), "0\r\n0\r\n1\r\n0, 4294967295\r\n");
}

// However many records the selection list holds, a completion is recorded
// (with the version's upload time) and the file is not received again.
TEST_F(FileRxTest, CompletionWithAManyRecordSelectionList) {
  for (std::uint32_t id = 1; id <= 3000; ++id) {
    const slist_rec r{id, id == 400 ? mark_downloaded : mark_auto, 0};
    slist_add(&r);
  }
  const byte_vector file = pacsat_file(0x5000, 100, 4321);
  stdout_capture out;
  send(0x5000, file, 0, 1000);
  send(0x5000, file, 0, 1000);
  const std::string text = out.text();
  EXPECT_NE(text.find("Message 5000 downloaded.\n"), std::string::npos);
  EXPECT_EQ(text.find("Message 5000 downloaded.", text.find("downloaded.") + 1),
            std::string::npos);
  EXPECT_NE(text.find("Message 5000 heard.\n"), std::string::npos);
  ASSERT_EQ(slist_find(0x5000), 3000);
  slist_rec r;
  slist_get(3000, &r);
  EXPECT_EQ(r.mark, mark_downloaded);
  EXPECT_EQ(r.upload_time, 4321u);
}

// The first piece of a downloaded file brings a newer version's header
// (its directory entry not heard yet): the directory takes it, the old copy
// is set aside, and this version is received from that piece on.
TEST_F(FileRxTest, NewerVersionInTheFirstPieceOfADownloadedFile) {
  const byte_vector v1 = pacsat_file(0x90, 300, 86400);
  const byte_vector v2 = pacsat_file(0x90, 700, 2 * 86400);
  add_to_directory(v1);
  {
    stdout_capture quiet;
    send(0x90, v1, 0, 1000);
  }
  ASSERT_TRUE(file_is("90.dl", v1));
  ASSERT_EQ(slist_mark_of(0x90), mark_downloaded);
  std::string text;
  {
    stdout_capture out;
    send(0x90, v1, 0, 200);  // the old version again: skipped
    send(0x90, v2, 0, 200);
    send(0x90, v2, 200, 1000);
    text = out.text();
  }
  EXPECT_EQ(occurrences(text, "Message 90 heard.\n"), 1) << text;
  EXPECT_NE(text.find("Message 90 has a newer version: 90.dl kept as "
                      "90-19700102-000000.dl.\n"),
            std::string::npos)
      << text;
  EXPECT_EQ(occurrences(text, "Message 90 downloaded.\n"), 1);
  EXPECT_TRUE(file_is("90.dl", v2));
  EXPECT_TRUE(file_is("90-19700102-000000.dl", v1));
  dir_entry e;
  dir_get(dir_find(0x90), &e);
  EXPECT_EQ(e.upload_time, 2u * 86400);
  EXPECT_EQ(dir_count(), 1);
}

TEST_F(FileRxTest, MonitorOffShowsOnlyTheBel) {
  monitor = 0;
  const byte_vector file = pacsat_file(0x60, 100);
  stdout_capture out;
  send(0x60, file, 0, 50);
  send(0x60, file, 50, 1000);
  EXPECT_EQ(out.text(), "\a");
}

}  // namespace

namespace {

// While frames wait to be taken, finished downloads are set aside and made
// durable together (when the frames end at the latest); a repeat of a file
// set aside opens nothing again.
TEST_F(FileRxTest, CompletionsWhileFramesWaitAreFinishedTogether) {
  std::vector<byte_vector> files;
  for (std::uint32_t id = 0x70; id < 0x73; ++id)
    files.push_back(pacsat_file(id, 300 + id));
  std::string text = printed([&] {
    for (std::uint32_t i = 0; i < 3; ++i) {
      const byte_vector piece = file_piece(0x70 + i, files[i], 0, 1000);
      file_bcast_handle(piece.data(), static_cast<int>(piece.size()));
      file_bcast_handle(piece.data(), static_cast<int>(piece.size()));
      file_rx_settle(true);
    }
  });
  // Repeats of a file set aside opened nothing again.
  EXPECT_EQ(queue_count(&download_list), 0);
  EXPECT_LE(occurrences(text, "downloaded."), 3) << text;
  // Nothing is left to commit for them (a dirty count that kept them would
  // trigger a commit at every pass).
  EXPECT_EQ(file_rx_dirty_count(), 0);
  text += printed([] { file_rx_settle(false); });
  EXPECT_EQ(occurrences(text, "downloaded."), 3) << text;
  for (std::uint32_t i = 0; i < 3; ++i) {
    char dl[16];
    std::snprintf(dl, sizeof dl, "%x.dl", 0x70 + i);
    EXPECT_TRUE(file_is(dl, files[i]));
    EXPECT_EQ(slist_mark_of(0x70 + i), mark_downloaded);
  }
  EXPECT_EQ(file_search("*.act").size(), 0u);
  EXPECT_EQ(file_search("*.hol").size(), 0u);
}

// However many frames wait, finished downloads do not wait for them all to
// be taken: a group is handed over (at 32, or after 100 ms, whichever comes
// first with the helper free), and the stop hook finishes what is left.
TEST_F(FileRxTest, FinishedDownloadsDoNotWaitForTheFramesToEnd) {
  std::string text = printed([] {
    for (std::uint32_t id = 0x100; id < 0x100 + 33; ++id) {
      const byte_vector piece = file_piece(id, pacsat_file(id, 200), 0, 1000);
      file_bcast_handle(piece.data(), static_cast<int>(piece.size()));
      file_rx_settle(true);
    }
    background_drain();
  });
  EXPECT_GE(occurrences(text, "downloaded."), 1);
  text += printed([] { file_rx_store_all(); });
  EXPECT_EQ(occurrences(text, "downloaded."), 33);
  EXPECT_TRUE(file_exists("100.dl"));
  EXPECT_TRUE(file_exists("120.dl"));
}

// Consecutive pieces taken while frames wait are gathered, not written one
// by one; a commit writes them before any .hol claims them.
TEST_F(FileRxTest, GatheredPiecesAreWrittenBeforeTheHolClaimsThem) {
  const byte_vector file = pacsat_file(0x80, 6000);
  printed([&] {
    for (std::uint32_t at = 0; at < 4000; at += 200) {
      const byte_vector piece = file_piece(0x80, file, at, 200);
      file_bcast_handle(piece.data(), static_cast<int>(piece.size()));
      file_rx_settle(true);
    }
  });
  EXPECT_LT(file_size("80.act"), 4000);
  EXPECT_EQ(file_rx_commit(), 1);
  const std::string act = read_file("80.act");
  EXPECT_EQ(act, std::string(file.begin(), file.begin() + 4000));
  EXPECT_EQ(read_file("80.hol"), "1 pfh header received\r\n" +
                                     std::to_string(file.size()) +
                                     " pfh file length\r\n1 holes\r\n4000, " +
                                     std::to_string(file.size() - 1) + "\r\n");
}

}  // namespace

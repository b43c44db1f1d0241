// tests/program/mail_test.cpp: the mail commands of List-Dir through the
// real binary on a pty: X (a download saved under files/), LM and the line
// for mail addressed to this station, LU and UR (the outbox).
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "sim/bcast_build.h"
#include "sim/pfh_build.h"
#include "testkit/program_harness.h"
#include "testkit/temp_dir.h"
#include "tests/support/fake_tnc.h"
#include "tests/support/test_util.h"

namespace {

// For tests that need no radio link. The mail arrival test writes its own config because its
// DEVICE comes from the fake TNC.
const std::string no_tnc_config =
    "MYCALL N0CALL\nBDCSTCALL PFS3-11\nDEVICE none\nKISSTNC 1\n";
const std::string start_line = "Pelorin Start!!!(Help=?,H)\n";

// The prompt carries the entry count, so waiting for prompt(5) also checks that five entries were
// loaded; any other count ends in a timeout.
std::string prompt(int entries) {
  return "List-Dir[" + std::to_string(entries) + "]L,R,A,G,N,P,H,?>";
}

// One pelorin run in the current directory, with a cursor in its output.
class session {
 public:
  // The program is launched here with no arguments, so plr.cfg and whatever else it reads at
  // startup must be written before a session is constructed.
  session() : run_({}, options()) {}
  bool started() {
    if (!run_.started() || !run_.wait_for(start_line)) return false;
    cursor_ = run_.output().find(start_line) + start_line.size();
    return true;
  }
  // Sends `keys`, waits for `until`; the text from the cursor through it.
  std::string step(const std::string& keys, const std::string& until) {
    // With empty keys nothing is sent: the step then waits for output the program prints unasked.
    if (!keys.empty()) run_.send(keys);
    // The search starts at the cursor, otherwise an earlier copy of the same prompt would end the
    // wait at once. On a timeout the cursor stays put and the text returned quotes `until`.
    if (!run_.wait_for(until, program_default_timeout_ms, cursor_))
      return "<timeout> waiting for [" + until +
             "] in: " + run_.output().substr(cursor_);
    const std::string out = run_.output();
    // The output may already run past `until`; that rest stays for the next step. With the cursor
    // at 100 and a 5 character `until` found at 140, the piece is 45 characters long and the
    // cursor moves to 145.
    const std::size_t at = out.find(until, cursor_) + until.size();
    std::string piece = out.substr(cursor_, at - cursor_);
    cursor_ = at;
    return piece;
  }
  // Call this after Escape has left List-Dir and "bye..." has been seen. An end by signal or a
  // nonzero exit code counts as failure.
  bool quit() {
    run_.send("q");
    return run_.wait_exit() && run_.exited() && run_.exit_code() == 0;
  }
  program_run& run() { return run_; }

 private:
  static program_options options() {
    program_options o;
    // Only input is put on the pty. output_on_pty stays unset, so expected texts end in a plain
    // \n; through the terminal they would end in \r\n.
    o.input = program_stdin::pty;
    o.pty_rows = 24;
    return o;
  }
  program_run run_;
  // Offset in the collected output of the first character that no step has returned yet.
  std::size_t cursor_ = 0;
};

// The time is the same for every message, so tests tell messages apart by number, addressee and
// title.
pfh_fields message_fields(std::uint32_t id, const std::string& to,
                          const std::string& title) {
  pfh_fields f;
  f.file_number = id;
  f.file_name = "MSG";
  f.file_ext = "TXT";
  f.source = "G0KLA";
  f.destination = to;
  f.upload_time = 752491860;
  f.title = title;
  return f;
}

std::string as_string(const byte_vector& b) { return {b.begin(), b.end()}; }

pfh_extra_item user_name(const std::string& name) {
  return {0x26, std::vector<std::uint8_t>(name.begin(), name.end())};
}

// A missing recording reads as empty, which lets the caller skip instead of fail.
std::string data_file(const std::string& name) {
  const std::string path = std::string(PELORIN_DATA_DIR) + "/uploads/" + name;
  return std::filesystem::exists(path) ? read_file(path) : "";
}

std::vector<std::string> files_saved() {
  std::vector<std::string> names;
  if (!std::filesystem::is_directory("files")) return names;
  for (const auto& e : std::filesystem::directory_iterator("files"))
    names.push_back(e.path().filename().string());
  // Directory iteration has no fixed order. The sort is by byte value, so digits come before '['
  // and '[' before small letters.
  std::sort(names.begin(), names.end());
  return names;
}

TEST(MailProgram, SavesDownloadsUnderSafeNamesNeverOverwriting) {
  temp_dir dir;
  write_file("plr.cfg", no_tnc_config);
  // Names from outside, each with where it must land.
  struct hostile {
    std::uint32_t id;
    std::string name;  // item 0x26
    std::string saved;
  };
  // Folder parts, control bytes and a leading dot are dropped and capitals become small: in the
  // second name ESC, 0x01 and BEL vanish, leaving "[2Jevil.TXT", which is saved as "[2jevil.txt".
  const std::vector<hostile> cases = {
      {0x61, "../../x", "x"},
      {0x62, std::string("\x1b[2Jev\x01il\a.TXT"), "[2jevil.txt"},
      {0x63, "..", "msg.txt"},  // nothing left: the header's name
      {0x64, "/etc/passwd", "passwd"},
      {0x65, ".profile", "profile"},
  };
  for (const hostile& h : cases) {
    pfh_fields f = message_fields(h.id, "ALL", "t");
    f.extra.push_back(user_name(h.name));
    char dl[16];
    // X takes the number in hex and reads the file of that name: 0x61 is stored as 61.dl and saved
    // with "X 61".
    std::snprintf(dl, sizeof dl, "%x.dl", h.id);
    write_file(dl, as_string(pfh_build(f, byte_vector(40, 'b'))));
  }
  // With neither item 0x26 nor a name in the header, the file number itself becomes the name.
  pfh_fields bare = message_fields(0x66, "ALL", "t");
  bare.file_name = "";
  bare.file_ext = "";
  write_file("66.dl", as_string(pfh_build(bare, byte_vector(5, 'c'))));
  session s;
  ASSERT_TRUE(s.started()) << s.run().output();
  s.step("l", prompt(0));
  for (const hostile& h : cases) {
    char keys[16];
    std::snprintf(keys, sizeof keys, "X %x\r", h.id);
    const std::string out = s.step(keys, prompt(0));
    // The newline closes the match, so a longer name such as "x-1" would not pass for "x".
    EXPECT_NE(out.find("as files/" + h.saved + "\n"), std::string::npos)
        << h.name << out;
    EXPECT_EQ(read_file("files/" + h.saved), std::string(40, 'b')) << h.name;
  }
  EXPECT_NE(s.step("X 66\r", prompt(0)).find("Saved 66 as files/66\n"),
            std::string::npos);
  // No 77.dl exists. The prompt must still return after the error, and the session goes on.
  EXPECT_NE(s.step("X 77\r", prompt(0)).find("Error: read error[77.dl]\n"),
            std::string::npos);
  // Comparing the whole folder also catches an extra file that no message mentioned.
  EXPECT_EQ(files_saved(),
            (std::vector<std::string>{"66", "[2jevil.txt", "msg.txt", "passwd",
                                      "profile", "x"}));
  // Taken literally from files/, "../../x" would land here, one level above the test's folder.
  EXPECT_FALSE(std::filesystem::exists("../x"));

  const std::string jpeg = data_file("G0KLA9.jpg.20231006_0059.ul");
  const std::string zip = data_file("G0KLA6.zip.20231006_0058.ul");
  // The checks above need no recordings and have run by now; the program is ended properly before
  // the skip.
  if (jpeg.empty() || zip.empty()) {
    s.step("\x1b", "bye...\n");
    EXPECT_TRUE(s.quit());
    GTEST_SKIP() << "no upload recordings in " << PELORIN_DATA_DIR;
  }
  write_file("4b.dl", jpeg);
  write_file("48.dl", zip);
  // The JPEG's body: everything after its 227-byte header.
  const std::string body = jpeg.substr(227);
  // A JPEG starts with these two bytes, so this confirms that 227 is the right place to cut.
  ASSERT_EQ(body.substr(0, 2), "\xff\xd8");
  EXPECT_NE(s.step("X 4b\r", prompt(0)).find("Saved 4b as files/g0kla9.jpg\n"),
            std::string::npos);
  // Saving again adds "-1" before the extension. Both copies are then compared with the body, so a
  // damaged first copy would show too.
  EXPECT_NE(
      s.step("X 4b\r", prompt(0)).find("Saved 4b as files/g0kla9-1.jpg\n"),
      std::string::npos);
  EXPECT_EQ(read_file("files/g0kla9.jpg"), body);
  EXPECT_EQ(read_file("files/g0kla9-1.jpg"), body);
  // A zip is saved unpacked, under the name inside it.
  const std::string out = s.step("X 48\r", prompt(0));
  const std::string mark = "Saved 48 as files/";
  const std::size_t at = out.find(mark);
  ASSERT_NE(at, std::string::npos) << out;
  // The name inside the zip is not known here, so it is cut from the message, between the mark and
  // the end of the line.
  const std::string saved =
      out.substr(at + mark.size(), out.find('\n', at) - at - mark.size());
  const std::string text = read_file("files/" + saved);
  EXPECT_EQ(text.rfind("12133413413841829347182w8e7r98qw749812749812794872", 0),
            0u)
      << saved;
  // This signature opens each entry in a zip, so finding none shows that the contents were saved
  // and not the archive.
  EXPECT_EQ(count_of(text, "PK\x03\x04"), 0);
  s.step("\x1b", "bye...\n");
  EXPECT_TRUE(s.quit());
}

TEST(MailProgram, MailForMeListedAndPointedOutWhenItArrives) {
  temp_dir dir;
  // The fake TNC must exist before the config is written, since the config names its device.
  auto tnc = fake_tnc::on_tcp();
  ASSERT_NE(tnc, nullptr);
  write_file("plr.cfg", "MYCALL N0CALL\nBDCSTCALL PFS3-11\nKISSTNC 1\nDEVICE " +
                            tnc->device() + "\n");
  std::string directory;
  // Case, surrounding blanks and a "-1" suffix do not matter in a match, but N0CALLX is another
  // station although it begins with the same letters.
  const std::vector<std::pair<std::uint32_t, std::string>> to = {
      {0x101, "N0CALL"},
      {0x102, "n0call-1"},
      {0x103, "ALL"},
      {0x104, "N0CALLX"},
      {0x105, " N0Call "}};
  for (const auto& [id, dest] : to) {
    std::size_t length = 0;
    const byte_vector whole = pfh_build(message_fields(id, dest, "t " + dest),
                                        byte_vector(9, 'x'), &length);
    // Only the first `length` bytes of each built file go into the directory, not the whole file.
    directory.append(whole.begin(), whole.begin() + static_cast<long>(length));
  }
  write_file("PB__0000.PFH", directory);
  session s;
  ASSERT_TRUE(s.started()) << s.run().output();
  s.step("l", prompt(5));
  const std::string listing = s.step("LM\r", prompt(5));
  EXPECT_NE(listing.find("FileNum  S To"), std::string::npos) << listing;
  EXPECT_NE(listing.find("105      g"), std::string::npos) << listing;
  EXPECT_NE(listing.find("102      g"), std::string::npos) << listing;
  EXPECT_NE(listing.find("101      g"), std::string::npos) << listing;
  // LM filters only what is shown: the prompt after it still counts all five entries.
  EXPECT_EQ(listing.find("103      g"), std::string::npos) << listing;
  EXPECT_EQ(listing.find("104      g"), std::string::npos) << listing;
  EXPECT_LT(listing.find("105 "), listing.find("101 "));  // newest first

  // Files complete: one for this station (its title hostile), one not.
  auto send_file = [&](std::uint32_t id, const std::string& dest,
                       const std::string& title) {
    const byte_vector file =
        pfh_build(message_fields(id, dest, title), byte_vector(300, 'm'));
    std::string stream;
    for (const byte_vector& f :
         file_bcast_frames("PFS3-11", id, 0, file, 0,
                           static_cast<std::uint32_t>(file.size()), 244)) {
      // Each frame is KISS encoded by itself, so its boundaries survive when all are sent as one
      // string.
      const byte_vector k = kiss_encode(f);
      stream.append(k.begin(), k.end());
    }
    tnc->send(stream);
  };
  // In List-Dir the monitor is off: the line comes all the same.
  send_file(0x1f2, "n0call-2", "Hi\x1b[2J there");
  // The escape byte in the title must appear as the two characters ^[ on the screen and as a dot
  // in plr.log, never raw.
  const std::string line = "Mail for N0CALL: 1f2 from G0KLA, Hi^[[2J there\n";
  // The timeout text quotes the awaited line, so looking for that line would succeed even then;
  // the first nine characters tell the two apart.
  EXPECT_EQ(s.step("", line).substr(0, 9).find("<timeout>"), std::string::npos)
      << s.run().output();
  send_file(0x1f3, "ALL", "not mine");
  // Without this wait, the counts of one below could pass merely because the second file had not
  // arrived yet.
  ASSERT_TRUE(eventually([] { return std::filesystem::exists("1f3.dl"); },
                         program_default_timeout_ms));
  s.step("\x1b", "bye...\n");
  EXPECT_TRUE(s.quit());
  EXPECT_EQ(count_of(s.run().output(), "Mail for"), 1);
  const std::string log = read_file("plr.log");
  EXPECT_EQ(count_of(log, " - Mail for N0CALL: 1f2 from G0KLA, Hi.[2J there\n"),
            1)
      << log;
  EXPECT_EQ(count_of(log, "Mail for"), 1);
}

// The file's extension gives its state, while the byte counts and the refusal code come from
// plr.log.
TEST(MailProgram, OutboxShowsEachStateAndARefusedFileGoesAgain) {
  temp_dir dir;
  write_file("plr.cfg", no_tnc_config);
  // Builds both the input files and the expected result of UR; number 0 stands for a file the
  // server has not numbered.
  auto upload = [](std::uint32_t no, const std::string& title) {
    pfh_fields f = message_fields(no, "AC2CZ", title);
    f.source = "N0CALL";
    return as_string(pfh_build(f, byte_vector(700, 'u')));
  };
  write_file("hello.OUT", upload(0, "waiting one"));
  write_file("1a2.PUL", upload(0x1a2, "half way"));
  write_file("1a3.UL", upload(0x1a3, "gone up"));
  write_file("1a4.XUL", upload(0x1a4, "turned down"));
  write_file("junk.OUT", "not a header");
  write_file("plr.log",
             "Mon Dec 21 09:00:00 2026 - Uploading file : b.OUT.\n"
             "Mon Dec 21 09:00:01 2026 - File number : 0x1a4.\n"
             "Mon Dec 21 09:00:02 2026 - ERROR: UL_NAK_RESP err_code: 10\n"
             "Mon Dec 21 09:01:00 2026 - Uploading file : c.OUT.\n"
             "Mon Dec 21 09:01:01 2026 - File number : 0x1a2.\n"
             "Mon Dec 21 09:01:09 2026 - Upload stopped: c.OUT kept as "
             "1a2.PUL, 244 of 930 bytes acknowledged; the next upload "
             "continues it.\n"
             // Another file, whose name ends like this one's.
             "Mon Dec 21 09:02:09 2026 - Upload stopped: 11a2.PUL kept, 5 of "
             "9 bytes acknowledged; the next upload continues it.\n");
  session s;
  ASSERT_TRUE(s.started()) << s.run().output();
  s.step("l", prompt(0));
  const std::string out = s.step("LU\r", prompt(0));
  auto has = [&](const std::string& line) {
    EXPECT_NE(out.find(line), std::string::npos) << line << "\n" << out;
  };
  has("File                 To        Title                      State\n");
  has("hello.OUT            AC2CZ     waiting one                waiting\n");
  // A file without a readable header is still listed, with its addressee left blank.
  has("junk.OUT                       (no valid header)          waiting\n");
  // Had the later 11a2.PUL line been taken for this file, the row would say 5 of 9 bytes.
  has("1a2.PUL              AC2CZ     half way                   partly sent "
      "1a2, server holds 244 of 930 bytes\n");
  has("1a3.UL               AC2CZ     gone up                    sent 1a3\n");
  has("1a4.XUL              AC2CZ     turned down                refused "
      "1a4, code 10\n");
  EXPECT_LT(out.find("hello.OUT"), out.find("1a2.PUL"));
  EXPECT_LT(out.find("1a3.UL"), out.find("1a4.XUL"));

  // The command ends with a return, but the answer to the question is a single key.
  s.step("UR 1a4\r", "Send 1a4.XUL again? (Y/N)");
  EXPECT_NE(s.step("n", prompt(0)).find("Not changed.\n"), std::string::npos);
  EXPECT_TRUE(std::filesystem::exists("1a4.XUL"));
  s.step("UR 1a4\r", "Send 1a4.XUL again? (Y/N)");
  EXPECT_NE(
      s.step("y", prompt(0)).find("1a4.XUL is 1a4.OUT again: U sends it.\n"),
      std::string::npos);
  EXPECT_FALSE(std::filesystem::exists("1a4.XUL"));
  // The same file, numbered 0 again, its checksum right.
  EXPECT_EQ(read_file("1a4.OUT"), upload(0, "turned down"));
  // 1a3 does exist, but as a sent file, and UR accepts only refused ones.
  EXPECT_NE(s.step("UR 1a3\r", prompt(0)).find("Error: no refused file 1a3\n"),
            std::string::npos);
  s.step("\x1b", "bye...\n");
  EXPECT_TRUE(s.quit());
}

}  // namespace

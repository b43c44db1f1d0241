// tests/mkupload/mkupload_test.cpp: the upload file header builder, read back
// with the program's own parser and compared with real upload files, and
// the pelorin-mkupload tool run as the user runs it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "broadcast/pfh.h"
#include "browser/pkzip.h"
#include "testkit/program_harness.h"
#include "testkit/temp_dir.h"
#include "wire/pfh_format.h"

namespace {

using bytes = std::vector<std::uint8_t>;

// Baseline that the builder tests copy and then alter one field at a time. The numbers all differ,
// even create_time and last_modified_time by one, so two items swapped by the builder show up when
// the header is read back. The name and extension are shorter than their 8 and 3 places, which
// brings the padding into play.
pfh_make_fields sample_fields() {
  pfh_make_fields f;
  f.file_number = 0x01020304;
  f.file_name = "REPORT";
  f.file_ext = "TX";
  f.create_time = 1696553630;
  f.last_modified_time = 1696553631;
  f.seu_flag = 0x5A;
  f.file_type = 7;
  f.source = "AB1CDE-3";
  f.ax25_uploader = "AB1CDE";
  f.upload_time = 0x11223344;
  f.download_count = 9;
  f.destination = "G0KLA@GBR";
  f.expire_time = 0x55667788;
  f.priority = 3;
  f.compression_type = 2;
  f.bbs_message_type = 'B';
  f.title = "A title";
  f.keywords = "KEY WORDS";
  return f;
}

// Copies the item's data by length, so padding blanks and NUL bytes survive and can be compared.
// The marker text keeps a missing item apart from one that is present with no data.
std::string item_text(const bytes& h, std::uint16_t id) {
  const std::uint8_t* data = nullptr;
  int n = 0;
  if (!pfh_find_item(h.data(), static_cast<int>(h.size()), id, &data, &n)) {
    return "<absent>";
  }
  return std::string(reinterpret_cast<const char*>(data), n);
}

// Reads an item as a number stored low byte first, by folding in its bytes from the last to the
// first. Bytes 44 33 22 11 give 0x11, 0x1122, 0x112233 and then 0x11223344. One- and two-byte
// items work the same way; of an item longer than four bytes just the first four remain, as the
// higher ones are shifted out.
std::uint32_t item_number(const bytes& h, std::uint16_t id) {
  const std::string t = item_text(h, id);
  std::uint32_t v = 0;
  // The test comes before the decrement, so the body sees size - 1 down to 0 and an empty text
  // never enters the loop; an unsigned index could not be tested with >= 0.
  for (std::size_t i = t.size(); i-- > 0;) {
    // Without the cast a byte of 0x80 or more could be sign-extended where char is signed, and
    // would set all the higher bits of v.
    v = v << 8 | static_cast<std::uint8_t>(t[i]);
  }
  return v;
}

// The item ids of a header in the order they appear, up to the terminator.
std::vector<std::uint16_t> item_ids(const bytes& h) {
  std::vector<std::uint16_t> ids;
  // The first item starts after the two bytes that open the header.
  std::size_t at = 2;
  // An item needs two id bytes and a length byte before it can be looked at, so a header cut short
  // ends the walk instead of being read past its end.
  while (at + 3 <= h.size()) {
    const std::uint16_t id = static_cast<std::uint16_t>(h[at] | h[at + 1] << 8);
    // Both the id and the length must be zero to end the list; an id of 0 with data would still be
    // recorded.
    if (id == 0 && h[at + 2] == 0) break;
    ids.push_back(id);
    // The length byte counts the data alone, so an item with 4 data bytes moves the position on by
    // 7.
    at += 3 + h[at + 2];
  }
  return ids;
}

TEST(PfhMake, RoundTripsThroughTheParser) {
  const pfh_make_fields f = sample_fields();
  bytes body(300, 0xFF);  // a sum past 16 bits: 76500 wraps to 10964
  body[0] = 0x00;
  const std::uint16_t sum = pfh_make_sum(0, body.data(), body.size());
  // The zero first byte adds nothing, which leaves 299 bytes of 255: 76245, less 65536, is 10709.
  EXPECT_EQ(sum, (299 * 255) % 65536);
  bytes h;
  // The builder gets the length and the sum of the body, not its bytes, so the header can be made
  // without the body at hand.
  ASSERT_EQ(pfh_make(f, body.size(), sum, &h), 0);

  pfh_info info;
  ASSERT_EQ(pfh_parse(&info, h.data(), static_cast<int>(h.size())), 0);
  EXPECT_EQ(info.file_number, 0x01020304u);
  // The name is a fixed field of 8 characters, so it is compared by length: "REPORT" must be
  // filled up with two blanks.
  EXPECT_EQ(std::string(info.file_name, 8), "REPORT  ");
  EXPECT_EQ(std::string(info.file_ext, 3), "TX ");
  // The size in the header counts the header itself as well as the 300 body bytes.
  EXPECT_EQ(info.file_size, h.size() + body.size());
  EXPECT_EQ(info.file_type, 7);
  EXPECT_EQ(info.body_offset, h.size());
  EXPECT_EQ(info.upload_time, 0x11223344u);

  pfh_text text;
  pfh_get_text(&text, h.data(), static_cast<int>(h.size()));
  EXPECT_STREQ(text.source, "AB1CDE-3");
  EXPECT_STREQ(text.destination, "G0KLA@GBR");
  EXPECT_STREQ(text.title, "A title");
  EXPECT_STREQ(text.keywords, "KEY WORDS");

  // These items are looked up in the raw header, so they are checked without going through
  // pfh_info or pfh_text.
  EXPECT_EQ(item_number(h, pfh_item_body_checksum), sum);
  EXPECT_EQ(item_number(h, pfh_item_create_time), 1696553630u);
  EXPECT_EQ(item_number(h, pfh_item_last_modified_time), 1696553631u);
  EXPECT_EQ(item_number(h, pfh_item_seu_flag), 0x5Au);
  EXPECT_EQ(item_text(h, pfh_item_ax25_uploader), "AB1CDE");
  EXPECT_EQ(item_number(h, pfh_item_download_count), 9u);
  EXPECT_EQ(item_number(h, pfh_item_expire_time), 0x55667788u);
  EXPECT_EQ(item_number(h, pfh_item_priority), 3u);
  EXPECT_EQ(item_number(h, pfh_item_compression_type), 2u);
  EXPECT_EQ(item_text(h, pfh_item_bbs_message_type), "B");
}

TEST(PfhMake, PadsShortTextsAndLeavesOutEmptyKeywords) {
  pfh_make_fields f = sample_fields();
  // An empty extension is allowed and becomes three blanks, unlike an empty title, source or
  // destination, which the builder refuses.
  f.file_ext = "";
  f.ax25_uploader = "K1A";
  f.keywords = "";
  bytes h;
  ASSERT_EQ(pfh_make(f, 0, 0, &h), 0);
  pfh_info info;
  EXPECT_EQ(pfh_parse(&info, h.data(), static_cast<int>(h.size())), 0);
  EXPECT_EQ(std::string(info.file_ext, 3), "   ");
  EXPECT_EQ(item_text(h, pfh_item_ax25_uploader), "K1A   ");
  // Empty keywords must leave no item at all, not an item of length 0.
  EXPECT_EQ(item_text(h, pfh_item_keywords), "<absent>");
}

TEST(PfhMake, RefusesWhatDoesNotFitItsItem) {
  struct refuse_case {
    const char* what;
    // The lambdas in the table capture nothing, so they convert to this plain function pointer.
    // Each one breaks a single field of an otherwise valid set.
    void (*change)(pfh_make_fields*);
    std::uint64_t body_length;
    int result;
  };
  // The header of sample_fields() with a 255-byte title is this long.
  pfh_make_fields longest = sample_fields();
  // 255 is the largest length that an item's single length byte can hold, so this is the longest
  // title that fits.
  longest.title = std::string(255, 't');
  bytes h;
  ASSERT_EQ(pfh_make(longest, 0, 0, &h), 0);
  // The largest body length for which header and body together still fit in 32 bits. With a header
  // of 500 bytes it would be 4294966795. It is worked out from the header with the long title
  // because the cases below start from those same fields.
  const std::uint64_t room = 0xFFFFFFFFu - h.size();
  const refuse_case cases[] = {
      {"title of 255 bytes", [](pfh_make_fields*) {}, 0, 0},
      {"title of 256 bytes",
       [](pfh_make_fields* f) { f->title = std::string(256, 't'); }, 0, -1},
      {"no title", [](pfh_make_fields* f) { f->title = ""; }, 0, -1},
      {"keywords of 256 bytes",
       [](pfh_make_fields* f) { f->keywords = std::string(256, 'k'); }, 0, -1},
      {"source of 256 bytes",
       [](pfh_make_fields* f) { f->source = std::string(256, 's'); }, 0, -1},
      {"no source", [](pfh_make_fields* f) { f->source = ""; }, 0, -1},
      {"no destination", [](pfh_make_fields* f) { f->destination = ""; }, 0,
       -1},
      {"name of 9", [](pfh_make_fields* f) { f->file_name = "ABCDEFGHI"; }, 0,
       -1},
      {"extension of 4", [](pfh_make_fields* f) { f->file_ext = "ABCD"; }, 0,
       -1},
      {"uploader of 7",
       [](pfh_make_fields* f) { f->ax25_uploader = "AB1CDEF"; }, 0, -1},
      {"file of 2^32 - 1 bytes", [](pfh_make_fields*) {}, room, 0},
      {"file of 2^32 bytes", [](pfh_make_fields*) {}, room + 1, -1},
  };
  for (const refuse_case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case starts from a new copy, so a change made for one case can't reach the next.
    pfh_make_fields f = longest;
    c.change(&f);
    // The output starts with old bytes in it, so a refusal passes only if the builder clears them;
    // a caller can't then take stale bytes for a header.
    bytes out{1, 2, 3};
    // Only the length of the body is passed, so the cases near 2^32 need no such amount of memory.
    EXPECT_EQ(pfh_make(f, c.body_length, 0, &out), c.result);
    EXPECT_EQ(out.empty(), c.result != 0);
  }
}

// The real files' headers and bodies: their checksums follow the rules the
// builder uses, and their items come in the order the builder writes them.
TEST(PfhMake, MatchesRealUploadFiles) {
  const std::string dir = std::string(PELORIN_DATA_DIR) + "/uploads/";
  // The sample files are optional: a machine without the folder skips the test instead of failing
  // it.
  if (!std::filesystem::exists(dir)) GTEST_SKIP() << "no " << dir;
  pfh_make_fields f = sample_fields();
  bytes ours;
  ASSERT_EQ(pfh_make(f, 0, 0, &ours), 0);
  // The sample fields include keywords, so that item, left out when empty, takes part in the order
  // check.
  const std::vector<std::uint16_t> our_ids = item_ids(ours);
  int files = 0;
  for (const auto& e : std::filesystem::directory_iterator(dir)) {
    SCOPED_TRACE(e.path().string());
    const std::string all = read_file(e.path().string());
    const bytes file(all.begin(), all.end());
    pfh_info info;
    // This has to be an ASSERT: the lines below cut the file at info.body_offset, which means
    // nothing if the parse failed. It ends the whole test, not just this file's turn.
    ASSERT_EQ(pfh_parse(&info, file.data(), static_cast<int>(file.size())), 0);
    EXPECT_EQ(info.file_size, file.size());
    const bytes header(file.begin(), file.begin() + info.body_offset);
    EXPECT_EQ(item_number(header, pfh_item_body_checksum),
              pfh_make_sum(0, file.data() + info.body_offset,
                           file.size() - info.body_offset));

    // Keep the ids both headers have; they must come in the same order.
    const std::vector<std::uint16_t> real_ids = item_ids(header);
    auto in = [](const std::vector<std::uint16_t>& v, std::uint16_t id) {
      return std::find(v.begin(), v.end(), id) != v.end();
    };
    // Each list is filtered by the other but keeps its own order. Real ids 1, 2, 9 and ours 1, 2,
    // 3 both become 1, 2 and match; real ids 2, 1 would not.
    std::vector<std::uint16_t> real_shared, our_shared;
    for (std::uint16_t id : real_ids) {
      if (in(our_ids, id)) real_shared.push_back(id);
    }
    for (std::uint16_t id : our_ids) {
      if (in(real_ids, id)) our_shared.push_back(id);
    }
    EXPECT_EQ(our_shared, real_shared);
    // Two empty lists would compare equal too, so a good number of shared ids is demanded.
    EXPECT_GE(our_shared.size(), 20u);
    ++files;
  }
  // An empty folder would otherwise pass with nothing compared.
  EXPECT_GT(files, 0);
}

// The tool, run in a fresh working directory.
struct MkuploadRun : testing::Test {
  // gtest builds a new fixture for each test, so each test begins in its own empty directory and
  // relative names refer to it.
  temp_dir dir;

  // Runs the tool to its end with no input on stdin. The returned pointer belongs to `last` and
  // dies at the next call, so a test must assign the new result to its variable before looking at
  // it again.
  program_run* run(const std::vector<std::string>& args) {
    program_options o;
    o.binary = MKUPLOAD_BIN;
    o.input = program_stdin::null;
    last = std::make_unique<program_run>(args, o);
    // EXPECT rather than ASSERT, as a function that returns a value can't use ASSERT; the test
    // goes on after a failure here.
    EXPECT_TRUE(last->started()) << last->error();
    EXPECT_TRUE(last->wait_exit());
    return last.get();
  }

  static std::vector<std::string> names_here() {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(".")) {
      names.push_back(e.path().filename().string());
    }
    // A directory is listed in no fixed order; sorting by byte value puts upper-case names before
    // lower-case ones.
    std::sort(names.begin(), names.end());
    return names;
  }

  // Declared after `dir` and therefore destroyed before it, so the run is gone when the directory
  // goes.
  std::unique_ptr<program_run> last;
};

TEST_F(MkuploadRun, WritesHeaderAndBodyAndNeverOverwrites) {
  // The explicit length carries the string past its embedded NUL, where a plain literal would
  // stop. The 35 bytes include the literal's closing NUL, and the tool's message must report the
  // same number.
  const std::string body("Line one\r\nzero \0 and ctrl-Z \x1A end\n", 35);
  write_file("message.txt", body);
  // Key and callsign are in lower case in the first line; the callsign must come out in upper case
  // in the header.
  write_file("plr.cfg", "mycall ab1cde-3\nMYCALL ac2cz-1\n");
  program_run* r = run({"message.txt", "--to", "g0kla", "--title", "Hi all"});
  ASSERT_EQ(r->exit_code(), 0) << r->output();

  const std::string all = read_file("MESSAGE.OUT");
  const bytes file(all.begin(), all.end());
  pfh_info info;
  ASSERT_EQ(pfh_parse_file("MESSAGE.OUT", &info), 0);
  EXPECT_EQ(all.substr(info.body_offset), body);
  EXPECT_EQ(info.file_size, all.size());
  EXPECT_EQ(info.file_number, 0u);
  EXPECT_EQ(info.file_type, 0);
  EXPECT_EQ(std::string(info.file_name, 8), "MESSAGE ");
  EXPECT_EQ(std::string(info.file_ext, 3), "TXT");
  const bytes header(file.begin(), file.begin() + info.body_offset);
  pfh_text text;
  pfh_get_text(&text, header.data(), static_cast<int>(header.size()));
  EXPECT_STREQ(text.source, "AC2CZ-1");  // the last MYCALL line
  EXPECT_STREQ(text.destination, "G0KLA");
  EXPECT_STREQ(text.title, "Hi all");
  // The uploader item drops the SSID and is padded to six characters: AC2CZ-1 becomes AC2CZ and
  // one blank.
  EXPECT_EQ(item_text(header, pfh_item_ax25_uploader), "AC2CZ ");
  EXPECT_EQ(item_number(header, pfh_item_body_checksum),
            pfh_make_sum(0, file.data() + info.body_offset, body.size()));
  // The time varies from run to run, so only its being set is checked.
  EXPECT_NE(item_number(header, pfh_item_create_time), 0u);
  EXPECT_EQ(item_text(header, pfh_item_keywords), "<absent>");
  EXPECT_EQ(r->output(), "Wrote MESSAGE.OUT: header " +
                             std::to_string(info.body_offset) +
                             " bytes, body 35 bytes.\n");

  // Same input name, so the same output name, but different contents: an overwrite would show in
  // the comparison with `all` below.
  write_file("message.txt", "other text");
  r = run({"message.txt", "--to", "g0kla", "--title", "Again"});
  EXPECT_EQ(r->exit_code(), 1);
  EXPECT_EQ(r->output(),
            "Error: MESSAGE.OUT exists already; not overwritten.\n");
  EXPECT_EQ(read_file("MESSAGE.OUT"), all);
  // The exact list also shows that neither run left a temporary file behind.
  EXPECT_EQ(names_here(), (std::vector<std::string>{"MESSAGE.OUT",
                                                    "message.txt", "plr.cfg"}));
}

TEST_F(MkuploadRun, TakesEveryOption) {
  std::filesystem::create_directory("sub");
  // The name tests the shortening: folder dropped, blanks turned to underscores, upper case, then
  // cut to 8 and 3 characters, giving MY_LONG_ and TEX. The file is empty, so the header is the
  // whole output.
  write_file("sub/my long report.text", "");
  const std::string title(255, 'T');
  // An option comes before the input file here and others after it, so the order of arguments must
  // not matter. There is no plr.cfg, so the callsign can only come from --from.
  program_run* r =
      run({"--type", "2", "sub/my long report.text", "--from", "w1aw", "--to",
           "all", "--title", title, "--keywords", "ISS APRS"});
  ASSERT_EQ(r->exit_code(), 0) << r->output();
  pfh_info info;
  ASSERT_EQ(pfh_parse_file("MY_LONG_.OUT", &info), 0);
  EXPECT_EQ(info.file_type, 2);
  EXPECT_EQ(std::string(info.file_name, 8), "MY_LONG_");
  EXPECT_EQ(std::string(info.file_ext, 3), "TEX");
  EXPECT_EQ(info.file_size, info.body_offset);
  const std::string all = read_file("MY_LONG_.OUT");
  // No cut at body_offset is needed, because the body is empty.
  const bytes header(all.begin(), all.end());
  pfh_text text;
  pfh_get_text(&text, header.data(), static_cast<int>(header.size()));
  EXPECT_STREQ(text.source, "W1AW");
  EXPECT_STREQ(text.destination, "ALL");
  // Compared as a whole string, so a title cut short of its 255 characters fails.
  EXPECT_EQ(std::string(text.title), title);
  EXPECT_STREQ(text.keywords, "ISS APRS");

  write_file("a.txt", "x");
  // A name given with --out keeps its case, unlike one derived from the input file.
  r = run({"a.txt", "--from", "w1aw", "--to", "all", "--title", "t", "--out",
           "Mine.out"});
  ASSERT_EQ(r->exit_code(), 0) << r->output();
  EXPECT_EQ(pfh_parse_file("Mine.out", &info), 0);
}

TEST_F(MkuploadRun, ErrorsWriteNothing) {
  struct error_case {
    const char* what;
    std::vector<std::string> args;
    const char* config;  // plr.cfg, or nullptr for none
    std::string error;   // the start of the one line printed
  };
  const std::string t = "--title";
  // Each case has one thing wrong and everything else in order, so the message can only come from
  // that one. Limits are tried just past the edge: 256 bytes where 255 fit, SSID 16, type 256.
  const error_case cases[] = {
      {"no input",
       {"--to", "a1a", t, "x"},
       "MYCALL W1AW\n",
       "Error: no input file given.\n"},
      {"missing input",
       {"none.txt", "--to", "a1a", t, "x"},
       "MYCALL W1AW\n",
       "Error: cannot open none.txt.\n"},
      {"a folder",
       {"sub", "--to", "a1a", t, "x"},
       "MYCALL W1AW\n",
       "Error: cannot open sub.\n"},
      {"no --to",
       {"in.txt", t, "x"},
       "MYCALL W1AW\n",
       "Error: --to is required.\n"},
      {"no --title",
       {"in.txt", "--to", "a1a"},
       "MYCALL W1AW\n",
       "Error: --title is required.\n"},
      {"empty title",
       {"in.txt", "--to", "a1a", t, ""},
       "MYCALL W1AW\n",
       "Error: --title is required.\n"},
      {"title of 256",
       {"in.txt", "--to", "a1a", t, std::string(256, 'x')},
       "MYCALL W1AW\n",
       "Error: the title is longer than 255 bytes.\n"},
      {"keywords of 256",
       {"in.txt", "--to", "a1a", t, "x", "--keywords", std::string(256, 'k')},
       "MYCALL W1AW\n",
       "Error: the keywords are longer than 255 bytes.\n"},
      {"no callsign",
       {"in.txt", "--to", "a1a", t, "x"},
       nullptr,
       "Error: no callsign: give --from or a MYCALL line in plr.cfg.\n"},
      {"no MYCALL line",
       {"in.txt", "--to", "a1a", t, "x"},
       "BBSCALL X-1\n",
       "Error: no callsign: give --from or a MYCALL line in plr.cfg.\n"},
      {"callsign of 7",
       {"in.txt", "--to", "a1a", t, "x", "--from", "ab1cdef"},
       nullptr,
       "Error: bad callsign AB1CDEF.\n"},
      {"SSID 16",
       {"in.txt", "--to", "a1a", t, "x"},
       "MYCALL W1AW-16\n",
       "Error: bad callsign W1AW-16.\n"},
      {"destination with a blank",
       {"in.txt", "--to", "a b", t, "x"},
       "MYCALL W1AW\n",
       "Error: bad destination a b.\n"},
      {"type 256",
       {"in.txt", "--to", "a1a", t, "x", "--type", "256"},
       "MYCALL W1AW\n",
       "Error: bad file type 256 (0 to 255).\n"},
      {"output not .OUT",
       {"in.txt", "--to", "a1a", t, "x", "--out", "in.dat"},
       "MYCALL W1AW\n",
       "Error: bad output name in.dat (up to 8 characters, then .OUT).\n"},
      {"output in a folder",
       {"in.txt", "--to", "a1a", t, "x", "--out", "sub/A.OUT"},
       "MYCALL W1AW\n",
       "Error: bad output name sub/A.OUT (up to 8 characters, then .OUT).\n"},
      {"option without value",
       {"in.txt", "--to", "a1a", t},
       "MYCALL W1AW\n",
       "Error: --title needs a value.\n"},
      {"two inputs",
       {"in.txt", "in.txt", "--to", "a1a", t, "x"},
       "MYCALL W1AW\n",
       "Error: more than one input file given.\n"},
      {"over 32 bits",
       {"big.txt", "--to", "a1a", t, "x"},
       "MYCALL W1AW\n",
       "Error: big.txt is too large for a PACSAT file.\n"},
  };
  for (const error_case& c : cases) {
    SCOPED_TRACE(c.what);
    // A new directory for each case, so no plr.cfg from an earlier case can supply a callsign to
    // the ones that need none.
    temp_dir fresh;
    write_file("in.txt", "body");
    std::filesystem::create_directory("sub");
    {  // sparse: takes no disk space
      write_file("big.txt", "");
      // 0x100000000 is 2^32, one more than a 32-bit size can hold even before the header is added.
      std::filesystem::resize_file("big.txt", 0x100000000ull);
    }
    if (c.config != nullptr) write_file("plr.cfg", c.config);
    // Taken after the setup and before the run, so any difference afterwards is the tool's doing.
    const std::vector<std::string> before = names_here();
    program_run* r = run(c.args);
    EXPECT_EQ(r->exit_code(), 1);
    // Asking for more characters than there are gives a shorter string, not an exception, so an
    // empty output simply fails the comparison.
    EXPECT_EQ(r->output().substr(0, c.error.size()), c.error);
    EXPECT_EQ(names_here(), before);
  }
}

}  // namespace

// --zip: the body is one file of a standard .zip that unpacks to the input,
// byte for byte, and the header says PKZIP and sums the zipped bytes.
TEST_F(MkuploadRun, ZipPacksTheBodyAsOneFile) {
  // The length of 42 keeps the bytes after the NUL. They check that the input is packed as binary
  // and doesn't end at a NUL or ctrl-Z.
  std::string body("Zipped text\r\nwith \0 a NUL and a ctrl-Z \x1A.\n", 42);
  // 200 lines of 26 bytes bring the body to 5242 bytes, repetitive enough that the zip must come
  // out smaller despite its own headers.
  for (int i = 0; i < 200; ++i) body += "repeated line for deflate\n";
  write_file("note.txt", body);
  program_run* r = run({"note.txt", "--to", "all", "--title", "Zipped",
                        "--from", "n0call", "--zip"});
  ASSERT_EQ(r->exit_code(), 0) << r->output();
  const std::string all = read_file("NOTE.OUT");
  pfh_info info;
  ASSERT_EQ(pfh_parse_file("NOTE.OUT", &info), 0);
  const bytes file(all.begin(), all.end());
  const bytes header(file.begin(), file.begin() + info.body_offset);
  EXPECT_EQ(item_number(header, pfh_item_compression_type), 2u);
  // Everything after the header is the zip, so its size is found by subtraction.
  const std::size_t zipped = all.size() - info.body_offset;
  EXPECT_LT(zipped, body.size());
  EXPECT_EQ(info.file_size, all.size());
  EXPECT_EQ(item_number(header, pfh_item_body_checksum),
            pfh_make_sum(0, file.data() + info.body_offset, zipped));
  std::string out, name, error;
  long count = 0;
  ASSERT_EQ(pkzip_single_file(file.data() + info.body_offset, zipped, 1u << 20,
                              &out, &name, &error, &count),
            pkzip_ok)
      << error;
  EXPECT_EQ(out, body);
  // Inside the zip the input's name keeps its case, though the output file is NOTE.OUT.
  EXPECT_EQ(name, "note.txt");
  EXPECT_EQ(r->output(),
            "Wrote NOTE.OUT: header " + std::to_string(info.body_offset) +
                " bytes, body " + std::to_string(zipped) + " bytes.\n");
  // The packing must leave no separate zip file in the directory.
  EXPECT_EQ(names_here(), (std::vector<std::string>{"NOTE.OUT", "note.txt"}));
}

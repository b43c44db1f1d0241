// tests/sim/catalog_channel_test.cpp: the served files (numbers, times,
// ranges, headers) and the seeded channel.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdint>
#include <string>
#include <vector>

#include "broadcast/pfh.h"
#include "sim/catalog.h"
#include "sim/channel.h"
#include "sim/sim_folder.h"
#include "testkit/temp_dir.h"

namespace {

using bytes = std::vector<std::uint8_t>;

// Builds a source whose body is a fixed pattern of position and name length. As 31 is odd, the
// pattern repeats only after 256 bytes, so shifted or cut bodies show up in a comparison.
catalog_source source(const std::string& name, std::size_t size,
                      std::int64_t mtime, const std::string& meta = "") {
  catalog_source s;
  s.name = name;
  s.body.resize(size);
  for (std::size_t i = 0; i < size; ++i)
    s.body[i] = (i * 31 + name.size()) & 0xFF;
  s.mtime = mtime;
  s.meta = meta;
  return s;
}

TEST(Catalog, NumbersTimesAndRangesTileFromZero) {
  // Equal and falling modification times still give rising upload times.
  const std::vector<catalog_source> src = {source("a.txt", 10, 5000),
                                           source("b.txt", 20, 5000),
                                           source("c.txt", 30, 4000)};
  const catalog c = catalog_build(src, {}, nullptr);
  ASSERT_EQ(c.files.size(), 3u);
  // Each upload time is at least one past the one before: the second 5000 becomes 5001, and 4000
  // is raised to 5002.
  const std::uint32_t times[] = {5000, 5001, 5002};
  std::uint32_t next = 0;
  for (int i = 0; i < 3; ++i) {
    const sim_file& f = c.files[i];
    EXPECT_EQ(f.file_id, 0x100u + i);
    EXPECT_EQ(f.upload_time, times[i]);
    // Each range starts one past the end of the previous one, giving 0 to 5000, then 5001 alone,
    // then 5002 alone. No second is left out or shared.
    EXPECT_EQ(f.t_old, next);
    EXPECT_EQ(f.t_new, f.upload_time);
    next = f.t_new + 1;
    pfh_info info{};
    ASSERT_EQ(
        pfh_parse(&info, f.file.data(), static_cast<int>(f.header_length)), 0);
    EXPECT_EQ(info.file_number, f.file_id);
    EXPECT_EQ(info.upload_time, f.upload_time);
    EXPECT_EQ(info.file_size, f.file.size());
    EXPECT_EQ(bytes(f.file.begin() + f.header_length, f.file.end()),
              src[i].body);
  }
  // The addresses are compared, so the result must point into the catalog itself and not at a
  // copy.
  EXPECT_EQ(catalog_newest(c), &c.files[2]);
}

TEST(Catalog, EpochAndSidecarItems) {
  catalog_options o;
  // With an epoch set, the first file takes it as its upload time and its modification time of 1
  // plays no part.
  o.epoch = 1000000;
  o.first_number = 0x855;
  const std::vector<catalog_source> src = {
      source("news.txt", 10, 1,
             "# a comment\nTITLE  The news of the day \nsource: W1AW\n"
             "destination ALL\nkeywords a b c\nFILE_TYPE 3\n"),
      source("later.bin", 10, 1, "UPLOAD_TIME 2000000\nNAME LATER\nEXT DAT\n")};
  const catalog c = catalog_build(src, o, nullptr);
  ASSERT_EQ(c.files.size(), 2u);
  EXPECT_EQ(c.files[0].file_id, 0x855u);
  EXPECT_EQ(c.files[0].upload_time, 1000000u);
  EXPECT_EQ(c.files[0].file_type, 3);
  // The sidecar's own UPLOAD_TIME wins over the time derived from the epoch.
  EXPECT_EQ(c.files[1].upload_time, 2000000u);
  pfh_text text;
  pfh_get_text(&text, c.files[0].file.data(),
               static_cast<int>(c.files[0].header_length));
  EXPECT_STREQ(text.title, "The news of the day");
  EXPECT_STREQ(text.source, "W1AW");
  EXPECT_STREQ(text.destination, "ALL");
  EXPECT_STREQ(text.keywords, "a b c");
  pfh_info info{};
  ASSERT_EQ(pfh_parse(&info, c.files[1].file.data(),
                      static_cast<int>(c.files[1].header_length)),
            0);
  // The parsed name is a fixed field of eight characters padded with blanks, hence the explicit
  // length.
  EXPECT_EQ(std::string(info.file_name, 8), "LATER   ");
  EXPECT_EQ(std::string(info.file_ext, 3), "DAT");
}

TEST(Catalog, AddedFileIsNewestWithTheNextNumber) {
  catalog c =
      catalog_build({source("a", 10, 100), source("b", 10, 200)}, {}, nullptr);
  pfh_fields f;
  f.file_name = "UP";
  f.file_ext = "TXT";
  // The time asked for, 150, lies before the newest upload at 200, so the file is moved to 201.
  // Otherwise it would not be the newest and its range would not follow the others.
  const std::uint32_t id = catalog_add(&c, f, bytes(5, 'x'), 150);
  EXPECT_EQ(id, 0x102u);
  const sim_file* s = catalog_find(c, id);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->upload_time, 201u);
  // The range starts right after 200 and ends at the upload time, so it is a single second.
  EXPECT_EQ(s->t_old, 201u);
  EXPECT_EQ(catalog_newest(c), s);
  EXPECT_EQ(s->name, "UP.TXT");
}

TEST(SimFolder, ReadsOrdinaryFilesWithTheirSidecars) {
  // Must come before the writes, whose relative names land in this directory.
  temp_dir dir;
  write_file("b.txt", "bee");
  // The explicit length keeps both bytes; without it the string would end at the leading NUL.
  write_file("a.bin", std::string("\x00\xC0", 2));
  write_file("a.bin.meta", "TITLE x\n");
  write_file(".hidden", "no");
  ::mkdir("sub", 0755);
  std::vector<catalog_source> out;
  std::string error;
  ASSERT_TRUE(folder_read(dir.path(), &out, &error, nullptr)) << error;
  // The sidecar, the dot file and the subdirectory are not served as files of their own.
  ASSERT_EQ(out.size(), 2u);
  // Entries come in name order, although b.txt was written first.
  EXPECT_EQ(out[0].name, "a.bin");
  EXPECT_EQ(out[0].body, (bytes{0x00, 0xC0}));
  EXPECT_EQ(out[0].meta, "TITLE x\n");
  EXPECT_EQ(out[1].name, "b.txt");
  EXPECT_EQ(out[1].meta, "");
  EXPECT_GT(out[1].mtime, 0);
  EXPECT_FALSE(folder_read(dir.path() + "/missing", &out, &error, nullptr));
  EXPECT_NE(error.find("missing"), std::string::npos);
}

// Runs a fresh channel over equal frames and notes what happened to each, such as "bit error,
// duplicate:2". The channel is made anew on each call, so its random sequence starts again from
// the seed.
std::vector<std::string> outcomes(channel_config cfg, int frames) {
  channel c = channel_make(cfg);
  std::vector<std::string> out;
  const bytes f(40, 0x55);
  for (int i = 0; i < frames; ++i) {
    std::vector<bytes> copies;
    std::string what;
    channel_pass(&c, f, &copies, &what);
    out.push_back(what + ":" + std::to_string(copies.size()));
  }
  return out;
}

TEST(Channel, SameSeedSameRunOtherSeedOtherRun) {
  channel_config cfg;
  cfg.loss = 0.2;
  cfg.bit_error = 0.1;
  cfg.duplicate = 0.1;
  cfg.seed = 7;
  const auto a = outcomes(cfg, 500);
  EXPECT_EQ(a, outcomes(cfg, 500));
  cfg.seed = 8;
  EXPECT_NE(a, outcomes(cfg, 500));
}

TEST(Channel, LossDamageAndDuplicates) {
  channel_config cfg;
  cfg.loss = 0.3;
  cfg.seed = 42;
  channel c = channel_make(cfg);
  const bytes f = {0x00, 0x10, 0x20, 0x30};
  int received = 0;
  for (int i = 0; i < 10000; ++i) {
    std::vector<bytes> copies;
    channel_pass(&c, f, &copies, nullptr);
    // Without duplication a frame gives one copy or none, so the copies and the losses must add up
    // to 10000.
    received += static_cast<int>(copies.size());
    if (!copies.empty()) {
      EXPECT_EQ(copies[0], f);
    }
  }
  EXPECT_EQ(c.lost, 10000 - received);
  // 3000 losses are expected with a standard deviation of about 46, so the limits lie more than
  // six deviations away.
  EXPECT_GT(c.lost, 2700);
  EXPECT_LT(c.lost, 3300);

  // Also clears the loss rate, which would otherwise leave some frames without copies and fail the
  // check for two.
  cfg = {};
  cfg.bit_error = 1.0;
  cfg.duplicate = 1.0;
  c = channel_make(cfg);
  for (int i = 0; i < 200; ++i) {
    std::vector<bytes> copies;
    std::string what;
    channel_pass(&c, f, &copies, &what);
    ASSERT_EQ(copies.size(), 2u);
    // Both copies carry the same damage: the frame is hit once and then doubled.
    EXPECT_EQ(copies[0], copies[1]);
    EXPECT_EQ(what, "bit error, duplicate");
    EXPECT_EQ(copies[0][0], 0x00);  // the KISS byte is never hit
    int flipped = 0;
    for (std::size_t k = 1; k < f.size(); ++k) {
      // The XOR leaves just the changed bits, so the total counts flipped bits across the frame.
      flipped += __builtin_popcount(copies[0][k] ^ f[k]);
    }
    EXPECT_EQ(flipped, 1);
  }
}

TEST(Channel, AirTimeFollowsTheBitRate) {
  channel_config cfg;
  cfg.bit_rate = 1200;
  channel c = channel_make(cfg);
  // 256 AX.25 bytes plus FCS and a flag, 8 bits each.
  EXPECT_NEAR(channel_air_ms(c, 257), 259 * 8 * 1000.0 / 1200, 1e-9);
  // The rate is read from the channel's own config at each call, so it can be changed without
  // building a new channel. The same 2072 bits now take about 215.8 ms instead of 1726.7.
  c.config.bit_rate = 9600;
  EXPECT_NEAR(channel_air_ms(c, 257), 259 * 8 * 1000.0 / 9600, 1e-9);
  // A rate of zero means no air time, not a division by zero.
  c.config.bit_rate = 0;
  EXPECT_EQ(channel_air_ms(c, 257), 0.0);
}

}  // namespace

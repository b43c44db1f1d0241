// tests/broadcast/rules_test.cpp: download rules: the lines read, headers
// held against them, and the marks they set on headers newly heard.
#include "broadcast/rules.h"

#include <gtest/gtest.h>

#include <cstring>

#include "broadcast/pfh.h"
#include "sim/bcast_build.h"
#include "tests/broadcast/bcast_fixture.h"

namespace {

// rule_parse answers 0 for a line that holds no rule, 1 for a rule and -1 for a bad line, with the
// reason in `why`. The reason quotes the offending word in upper case, so "SIZE<12k" is reported
// as SIZE<12K.
TEST(RuleParse, GoodAndBadLines) {
  struct row {
    const char* line;
    int result;
    const char* why;  // for -1
  };
  // The rows pin which operators a key takes: TO and TYPE want =, SIZE wants < or >, TITLE wants
  // ~. TYPE=255 passes and 256 does not. A mark with no conditions, such as "PRIORITY", is a whole
  // rule.
  const row rows[] = {
      {"", 0, ""},
      {"   \t\n", 0, ""},
      {"# images never\n", 0, ""},
      {"; old style comment", 0, ""},
      {"PRIORITY TO=MYCALL\n", 1, ""},
      {"auto to=all size<20000 type=0", 1, ""},
      {"NEVER TYPE=255", 1, ""},
      {"AUTO FROM=g0kla-9 TITLE~keps KEYWORDS~amsat NEWER=7 SIZE>10", 1, ""},
      {"PRIORITY", 1, ""},
      {"GRAB TO=ALL", -1, "unknown mark GRAB"},
      {"AUTO TO=", -1, "bad condition TO="},
      {"AUTO TO<ALL", -1, "bad condition TO<ALL"},
      {"AUTO TO=A/B", -1, "bad condition TO=A/B"},
      {"AUTO TYPE=256", -1, "bad condition TYPE=256"},
      {"AUTO TYPE=x", -1, "bad condition TYPE=X"},
      {"AUTO SIZE=100", -1, "bad condition SIZE=100"},
      {"AUTO SIZE<-1", -1, "bad condition SIZE<-1"},
      {"AUTO SIZE<12k", -1, "bad condition SIZE<12K"},
      {"AUTO NEWER=0", -1, "bad condition NEWER=0"},
      {"AUTO TITLE=keps", -1, "bad condition TITLE=KEPS"},
      {"AUTO COLOUR=red", -1, "bad condition COLOUR=RED"},
      {"AUTO =5", -1, "bad condition =5"},
  };
  for (const row& r : rows) {
    download_rule rule;
    std::string why;
    EXPECT_EQ(rule_parse(r.line, &rule, &why), r.result) << r.line;
    // The reason is compared for bad lines only; the empty strings in the other rows are fillers,
    // not expectations.
    if (r.result < 0) {
      EXPECT_EQ(why, r.why) << r.line;
    }
  }
  download_rule rule;
  std::string why;
  // One line with all but one kind of condition shows that they add up in one rule: both size
  // bounds are held together, texts are folded to upper case, and FROM loses its SSID, g0kla-9
  // becoming G0KLA.
  ASSERT_EQ(rule_parse("auto from=g0kla-9 size<20000 size>10 type=2 "
                       "title~Keps newer=7",
                       &rule, &why),
            1);
  EXPECT_EQ(rule.mark, mark_auto);
  EXPECT_EQ(rule.from, "G0KLA");
  EXPECT_EQ(rule.size_below, 20000);
  EXPECT_EQ(rule.size_above, 10);
  EXPECT_EQ(rule.type, 2);
  EXPECT_EQ(rule.title_word, "KEPS");
  EXPECT_EQ(rule.newer_days, 7);
}

TEST(RuleMatch, HeadersAgainstRules) {
  // A plain TEST has no fixture to restore the settings, so the reset is done by hand here and
  // again at the end; without the last one N0CALL could reach later tests.
  settings_test_reset();
  std::strcpy(settings.mycall, "N0CALL");
  // A fixed present time keeps the NEWER rows independent of the clock.
  const std::int64_t now = 1'700'000'000;
  struct hdr {
    const char* to;
    const char* from;
    int type;
    std::uint32_t size;
    const char* title;
    const char* keywords;
    std::int64_t age_s;
  };
  const hdr bulletin{"ALL", "G0KLA", 0, 5000, "Weekly Keps", "amsat", 3600};
  const hdr mail{"n0call-3", "AB1CD", 0, 90000, "Hello", "", 86400 * 30};
  const hdr image{"ALL", "G0KLA-9", 16, 40000, "Earth", "", 60};
  struct row {
    const char* rule;
    const hdr& h;
    bool match;
  };
  // Both size bounds are exclusive: the 5000-byte bulletin fails SIZE<5000 and SIZE>5000 alike,
  // but meets SIZE>4999. The mail is 30 days old, so NEWER=31 takes it and NEWER=1 does not.
  const row rows[] = {
      {"PRIORITY TO=MYCALL", mail, true},
      {"PRIORITY TO=MYCALL", bulletin, false},
      {"PRIORITY TO=N0CALL", mail, true},
      {"AUTO TO=ALL SIZE<20000", bulletin, true},
      {"AUTO TO=ALL SIZE<20000", image, false},
      {"AUTO TO=ALL SIZE<5000", bulletin, false},  // strictly below
      {"AUTO SIZE>4999", bulletin, true},
      {"AUTO SIZE>5000", bulletin, false},
      {"NEVER TYPE=16", image, true},
      {"NEVER TYPE=16", bulletin, false},
      {"AUTO FROM=G0KLA", image, true},  // SSID ignored
      {"AUTO FROM=G0KLA-9", bulletin, true},
      {"AUTO FROM=AB1CD", bulletin, false},
      {"AUTO TITLE~keps", bulletin, true},
      {"AUTO TITLE~KEPS KEYWORDS~AMS", bulletin, true},
      {"AUTO TITLE~keps KEYWORDS~arrl", bulletin, false},
      {"AUTO KEYWORDS~x", mail, false},
      {"AUTO NEWER=1", bulletin, true},
      {"AUTO NEWER=1", mail, false},
      {"AUTO NEWER=31", mail, true},
      {"AUTO", image, true},
  };
  for (const row& r : rows) {
    download_rule rule;
    std::string why;
    ASSERT_EQ(rule_parse(r.rule, &rule, &why), 1) << r.rule;
    pfh_info info{};
    info.file_type = static_cast<std::uint8_t>(r.h.type);
    info.file_size = r.h.size;
    // Ages turn into upload times by subtraction: the bulletin, 3600 seconds old, gets 1699996400.
    // The result fits the 32-bit field.
    info.upload_time = static_cast<std::uint32_t>(now - r.h.age_s);
    pfh_text text{};
    std::strcpy(text.destination, r.h.to);
    std::strcpy(text.source, r.h.from);
    std::strcpy(text.title, r.h.title);
    std::strcpy(text.keywords, r.h.keywords);
    EXPECT_EQ(rule_matches(rule, info, text, now), r.match)
        << r.rule << " / " << r.h.title;
  }
  // Without a MYCALL no header is this station's.
  settings.mycall[0] = '\0';
  download_rule rule;
  std::string why;
  ASSERT_EQ(rule_parse("PRIORITY TO=MYCALL", &rule, &why), 1);
  pfh_info info{};
  pfh_text text{};
  // Here the destination and MYCALL are both empty, so a bare comparison would call them equal.
  // The expectation is that an unset MYCALL matches nothing.
  EXPECT_FALSE(rule_matches(rule, info, text, now));
  settings_test_reset();
}

// Loaded rules outlive a single test, so they are cleared before and after each one. The reset
// after matters for tests of other fixtures run in the same process.
struct RulesTest : BroadcastTest {
  RulesTest() { rules_test_reset(); }
  ~RulesTest() override { rules_test_reset(); }
  static void write_rules(const char* text) {
    std::FILE* f = std::fopen("rules.txt", "w");
    std::fputs(text, f);
    std::fclose(f);
  }
  // Hears the header of file `id` in one directory broadcast.
  static void hear(std::uint32_t id, const std::string& to, std::size_t size,
                   std::uint8_t type = 0) {
    pfh_fields f;
    f.file_number = id;
    f.file_name = "F" + std::to_string(id);
    f.file_ext = "TXT";
    f.source = "AB1CD";
    f.destination = to;
    // The upload time equals both ends of the time span in the broadcast below, so the frame
    // speaks for this one file: id 0x20 gives 1032 in all three places.
    f.upload_time = 1000 + id;
    f.file_type = type;
    f.title = "a file";
    // The body is built so that the header states a size for the SIZE rules to judge, but just the
    // header goes into the frame.
    const byte_vector header = header_of(pfh_build(f, byte_vector(size)));
    dir_bcast_header h;
    h.flags = DIR_FLAG_LAST | DIR_FLAG_NEWEST;
    h.file_id = id;
    h.t_old = 1000 + id;
    h.t_new = 1000 + id;
    const byte_vector info = dir_bcast_info(h, header);
    dir_bcast_handle(info.data(), static_cast<int>(info.size()));
  }
};

TEST_F(RulesTest, BadLinesReportedWithTheirNumbersAndLeftOut) {
  write_rules(
      "# station rules\n"
      "PRIORITY TO=MYCALL\n"
      "SOMETIMES TO=ALL\n"
      "\n"
      "AUTO SIZE<lots\n"
      "NEVER TYPE=16\n");
  const std::string out = printed([] { rules_load(); });
  EXPECT_EQ(out,
            "Error: rules rules.txt line 3: unknown mark SOMETIMES\n"
            "Error: rules rules.txt line 5: bad condition SIZE<LOTS\n");
  EXPECT_EQ(rules_count(), 2);
}

TEST_F(RulesTest, NoFileNoRulesSilently) {
  std::strcpy(settings.rules, "Mine.txt");
  write_rules("AUTO\n");  // rules.txt is not the file named
  EXPECT_EQ(printed([] { rules_load(); }), "");
  EXPECT_EQ(rules_count(), 0);
  // The same text under the name in the settings now loads, which shows that the earlier zero came
  // from the name and not from the contents.
  std::rename("rules.txt", "Mine.txt");
  (void)printed([] { rules_load(); });
  EXPECT_EQ(rules_count(), 1);
}

TEST_F(RulesTest, OverlongLineIsOneBadLine) {
  write_rules(("AUTO TITLE~" + std::string(400, 'x') + "\nNEVER\n").c_str());
  EXPECT_EQ(printed([] { rules_load(); }),
            "Error: rules rules.txt line 1: line too long\n");
  EXPECT_EQ(rules_count(), 1);
}

TEST_F(RulesTest, FirstMatchingRuleMarksNewHeaders) {
  std::strcpy(settings.mycall, "N0CALL");
  write_rules(
      "PRIORITY TO=MYCALL\n"
      "NEVER TYPE=16\n"
      "AUTO TO=ALL SIZE<20000\n");
  (void)printed([] { rules_load(); });
  // A user's mark and a finished download are not the rules' to change.
  ASSERT_TRUE(slist_set_mark(0x30, mark_never));
  ASSERT_TRUE(slist_set_mark(0x31, mark_downloaded));
  (void)printed([] {
    hear(0x20, "N0CALL", 90000);
    hear(0x21, "ALL", 5000);
    // This header also meets the AUTO rule, being sent to ALL with 5000 bytes. The NEVER rule
    // stands earlier in the file and so decides.
    hear(0x22, "ALL", 5000, 16);  // an image, small as it is
    hear(0x23, "ALL", 50000);     // no rule
    hear(0x30, "ALL", 100);
    hear(0x31, "N0CALL", 100);
  });
  EXPECT_EQ(slist_mark_of(0x20), mark_priority);
  EXPECT_EQ(slist_mark_of(0x21), mark_auto);
  EXPECT_EQ(slist_mark_of(0x22), mark_never);
  // slist_mark_of gives 0 for an unknown file and for a cleared mark alike, so slist_find is used
  // to show that no record was made at all.
  EXPECT_EQ(slist_find(0x23), -1);
  EXPECT_EQ(slist_mark_of(0x30), mark_never);
  EXPECT_EQ(slist_mark_of(0x31), mark_downloaded);
  // A header heard again is not new: a mark the user took off stays off.
  ASSERT_TRUE(slist_set_mark(0x21, 0));
  (void)printed([] { hear(0x21, "ALL", 5000); });
  EXPECT_EQ(slist_mark_of(0x21), 0);
}

TEST_F(RulesTest, AHeaderFirstHeardInAFileBroadcastIsNewToo) {
  write_rules("PRIORITY TITLE~piece\n");
  (void)printed([] { rules_load(); });
  const byte_vector file = pacsat_file(0x40, 300, 1000, "first piece");
  // The piece is taken from the start of the file, where the header lies; the title rule has
  // nothing to look at until the header has been received.
  const byte_vector info = file_piece(0x40, file, 0, 244);
  (void)printed(
      [&] { file_bcast_handle(info.data(), static_cast<int>(info.size())); });
  EXPECT_EQ(slist_mark_of(0x40), mark_priority);
}

}  // namespace

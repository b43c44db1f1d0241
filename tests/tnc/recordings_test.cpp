// tests/tnc/recordings_test.cpp: real FalconSat-3 downlink recordings
// replayed through KISSIN, every frame decoded as the recording holds it.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "settings/flags.h"
#include "tests/tnc/tnc_fixture.h"

namespace {

const std::string data_dir = std::string(PELORIN_DATA_DIR) + "/falconsat3/";

// The frames of a KISS stream by the plain rule: split at FEND, drop what
// comes before the first FEND and empty frames, undo the escapes. The
// recordings hold no bad escapes and no oversize frames.
std::vector<std::string> reference_frames(const std::string& stream) {
  std::vector<std::string> out;
  const std::size_t first = stream.find('\xC0');
  if (first == std::string::npos) return out;
  std::string cur;
  bool esc = false;
  for (std::size_t i = first + 1; i < stream.size(); ++i) {
    const char c = stream[i];
    if (c == '\xC0') {
      if (!cur.empty()) out.push_back(cur);
      cur.clear();
    } else if (esc) {
      cur.push_back(c == '\xDC' ? '\xC0' : '\xDB');
      esc = false;
    } else if (c == '\xDB') {
      esc = true;
    } else {
      cur.push_back(c);
    }
  }
  return out;
}

struct recording {
  const char* file;
  std::size_t frames;
};

const recording recordings[] = {
    {"2018-03-05-19.KSS", 1164},
    {"2018-04-10-20.KSS", 30},  // TNC text before the first FEND
    {"Jun_11_Directory_2018-06-10-21.KSS", 68},
    {"Jun_11_1_header_2018-06-10-21.KSS", 1},
    {"bytes.raw", 6},
    {"fs3_pass_20180606.raw", 209},
};

struct Recordings : TncTest {
  void SetUp() override {
    if (::access((data_dir + "bytes.raw").c_str(), R_OK) != 0)
      GTEST_SKIP() << "recordings not found in " << data_dir;
  }

  // Replays `file` (through a link, as KISSIN names hold 31 characters) and
  // takes the frames off rx_queue as a consumer would.
  std::vector<std::string> replay(const char* file) {
    std::vector<std::string> got;
    ::unlink("r.kss");
    EXPECT_EQ(::symlink((data_dir + file).c_str(), "r.kss"), 0);
    settings.kisstnc = 1;
    std::snprintf(settings.kissin, sizeof settings.kissin, "r.kss");
    settings.kissin_active = 1;
    kiss_open();
    for (int calls = 0; calls < 1000000; ++calls) {
      kiss_receive();
      while (frame_buf* f = static_cast<frame_buf*>(queue_pop(&rx_queue))) {
        got.emplace_back(reinterpret_cast<const char*>(f->bytes()),
                         static_cast<std::size_t>(f->length));
        frame_free(f);
      }
      if (settings.kissin_active == 0 && !kiss_busy()) break;
    }
    return got;
  }
};

TEST_F(Recordings, EveryFrameDecoded) {
  monitor = 0;
  testing::internal::CaptureStdout();
  for (const recording& r : recordings) {
    SCOPED_TRACE(r.file);
    pbkiss_test_reset();
    const std::vector<std::string> got = replay(r.file);
    EXPECT_EQ(got.size(), r.frames);
    EXPECT_EQ(got, reference_frames(read_file(data_dir + r.file)));
  }
  testing::internal::GetCapturedStdout();
}

TEST_F(Recordings, FramesShownOnTheMonitor) {
  settings.headers = 1;
  testing::internal::CaptureStdout();
  replay("bytes.raw");
  const std::string out = testing::internal::GetCapturedStdout();
  auto count = [&out](const std::string& s) {
    int n = 0;
    for (std::size_t p = out.find(s); p != std::string::npos;
         p = out.find(s, p + 1))
      ++n;
    return n;
  };
  EXPECT_EQ(count("PB: Empty."), 3) << out;
  EXPECT_EQ(count("OK AC2CZ"), 3) << out;
  EXPECT_EQ(count("[0 PFS3-11>"), 6) << out;
  EXPECT_EQ(count(" cr=00,ctl=03,<UI>,pid=f0]\nPB: Empty.\r\n"), 3) << out;
  EXPECT_EQ(count(" cr=00,ctl=03,<UI>,pid=bb]\nOK AC2CZ\r\n"), 3) << out;
}

}  // namespace

// tests/tnc/serial_test.cpp: the serial seam over the real backends: a
// serial device (a pty), KISS over TCP on loopback, and none.
#include "tnc/serial.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "platform/port.h"
#include "platform/port_backends.h"
#include "settings/settings.h"
#include "tests/support/fake_tnc.h"

namespace {

// Installs the backend that port_make gives for `device` and removes it
// again at the end.
struct SerialSeam : testing::Test {
  // The earlier backend is put back before made is deleted, so that the seam never points at a
  // freed object. Deleting is harmless if no test set it, as it is then null.
  ~SerialSeam() override {
    port_use(old);
    delete made;
    settings_test_reset();
  }
  // Passes on what serial_open returns; in the tests below 1 means open and 3 means the device
  // cannot be used. The backend stays in made, so a test can still ask it for the reason.
  int open_device(const std::string& device, long baud = 9600, int port = 0) {
    made = port_make(device.c_str(), port, baud);
    EXPECT_NE(made, nullptr);
    port_use(made);
    return serial_open(port);
  }
  std::string describe() { return made->describe(); }

  // Reads what arrives within `timeout_ms` until `n` bytes are in.
  static std::string read_bytes(std::size_t n, int timeout_ms = 30000) {
    // On a timeout the bytes read so far are returned, so a comparison in the caller fails and
    // shows how far it got.
    std::string got;
    const auto end = std::chrono::steady_clock::now() +
                     std::chrono::milliseconds(timeout_ms);
    while (got.size() < n && std::chrono::steady_clock::now() < end) {
      if (serial_rx_ready())
        got.push_back(static_cast<char>(serial_getc()));
      else
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return got;
  }

  // Polls the seam until `done` says yes; false after 30 s.
  template <typename F>
  static bool poll_until(F done) {
    const auto end =
        std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < end) {
      // Bytes that arrive meanwhile are thrown away, so this must not run while a test still wants
      // to read them.
      if (serial_rx_ready()) (void)serial_getc();
      (void)serial_tx_ready();
      if (done()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
  }

  port_backend* made = nullptr;
  // Taking the old backend also leaves the seam with none, which the test that has one made from
  // the settings relies on.
  port_backend* old = port_use(nullptr);
};

std::string all_bytes() {
  std::string s;
  // The counter is an int because an unsigned char would wrap from 255 to 0 and the loop would not
  // end.
  for (int i = 0; i < 256; ++i) s.push_back(static_cast<char>(i));
  return s;
}

TEST_F(SerialSeam, NoneOpensTakesEverythingAndNeverHasAByte) {
  EXPECT_EQ(open_device("none"), 1);
  EXPECT_FALSE(serial_rx_ready());
  for (int i = 0; i < 100000; ++i) {
    ASSERT_TRUE(serial_tx_ready());
    serial_putc(static_cast<std::uint8_t>(i));
  }
  EXPECT_FALSE(serial_rx_ready());
  EXPECT_EQ(made->fd(), -1);
}

TEST_F(SerialSeam, WithoutABackendOneIsMadeFromTheSettings) {
  std::snprintf(settings.device, sizeof settings.device, "none");
  EXPECT_EQ(serial_open(0), 1);
  made = port_current();  // the seam's own, freed by the fixture
  EXPECT_NE(made, nullptr);
}

TEST_F(SerialSeam, MissingDeviceIsAbsentAndNamed) {
  EXPECT_EQ(open_device("/dev/pelorin-no-such-tty"), 3);
  EXPECT_EQ(describe(), "/dev/pelorin-no-such-tty: No such file or directory");
}

TEST_F(SerialSeam, PortAloneMeansTtySOfTheIndex) {
  EXPECT_EQ(open_device("", 9600, 199), 3);
  // rfind with position 0 matches just at the start, so the system's reason after the colon is
  // left open.
  EXPECT_EQ(describe().rfind("/dev/ttyS199: ", 0), 0u) << describe();
}

TEST_F(SerialSeam, UnsupportedSpeedIsRefused) {
  auto tnc = fake_tnc::on_pty(fake_tnc::mode::kiss);
  ASSERT_NE(tnc, nullptr);
  // The pty exists, so the refusal can only come from the speed: termios has no constant for 1234.
  EXPECT_EQ(open_device(tnc->device(), 1234), 3);
  EXPECT_EQ(describe(), tnc->device() + ": speed 1234 bit/s not supported");
}

TEST_F(SerialSeam, PtyIsRawAndEveryByteGoesThroughUnchanged) {
  auto tnc = fake_tnc::on_pty(fake_tnc::mode::kiss);
  ASSERT_NE(tnc, nullptr);
  ASSERT_EQ(open_device(tnc->device(), 19200), 1) << describe();

  // Terminal settings belong to the device, not to one descriptor, so a second one shows what the
  // backend has set. O_NOCTTY keeps the pty from becoming the controlling terminal of the test.
  const int fd = ::open(tnc->device().c_str(), O_RDWR | O_NOCTTY);
  ASSERT_GE(fd, 0);
  termios t{};
  ASSERT_EQ(::tcgetattr(fd, &t), 0);
  ::close(fd);
  // Each of these flags would change binary data: IXON takes out 11 and 13, ICRNL turns 0D into
  // 0A, ISTRIP cuts the eighth bit. In the local flags below, ISIG would make a signal of 03.
  EXPECT_EQ(t.c_iflag & (IXON | IXOFF | IXANY | ICRNL | INLCR | IGNCR | ISTRIP),
            0u);
  EXPECT_EQ(t.c_oflag & OPOST, 0u);
  EXPECT_EQ(t.c_lflag & (ECHO | ICANON | ISIG | IEXTEN), 0u);
  // CS8 alone left under this mask means eight data bits, no parity, one stop bit and no hardware
  // flow control.
  EXPECT_EQ(t.c_cflag & (CSIZE | PARENB | CSTOPB | CRTSCTS),
            static_cast<tcflag_t>(CS8));
  EXPECT_EQ(::cfgetospeed(&t), static_cast<speed_t>(B19200));

  const std::string every = all_bytes() + "\r\n\x11\x13\x03\x1A";
  tnc->send(every);
  EXPECT_EQ(read_bytes(every.size()), every);
  for (char c : every) {
    ASSERT_TRUE(serial_tx_ready());
    serial_putc(static_cast<std::uint8_t>(c));
  }
  serial_puts("KISS ON\r");
  // The 8 is the length of "KISS ON\r". The bytes reach the other end with a delay, so the test
  // waits for the count before it compares.
  ASSERT_TRUE(tnc->wait_received_size(every.size() + 8));
  EXPECT_EQ(tnc->received(), every + "KISS ON\r");
}

TEST_F(SerialSeam, LostDeviceIsReportedOnce) {
  auto tnc = fake_tnc::on_pty(fake_tnc::mode::kiss);
  ASSERT_NE(tnc, nullptr);
  const std::string device = tnc->device();
  ASSERT_EQ(open_device(device), 1);
  testing::internal::CaptureStdout();
  // Destroying the fake TNC closes its end of the pty, which the backend sees as a hang-up.
  tnc.reset();
  const bool gone = poll_until([this] { return made->fd() < 0; });
  // Further polls of the lost device must not print the message again.
  for (int i = 0; i < 100; ++i) (void)serial_rx_ready();
  serial_putc(0xC0);  // dropped, no second message
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_TRUE(gone);
  EXPECT_EQ(out,
            "Error: TNC connection lost[" + device + ": the line hung up]\n");
  EXPECT_FALSE(serial_tx_ready());
}

TEST_F(SerialSeam, TcpRefusedIsAbsent) {
  // No one listens on this port, so the connection is refused at once instead of timing out.
  const int p = free_port();
  const std::string device = "tcp:127.0.0.1:" + std::to_string(p);
  EXPECT_EQ(open_device(device), 3);
  EXPECT_EQ(describe(), device + ": Connection refused");
}

TEST_F(SerialSeam, TcpMalformedIsAbsent) {
  EXPECT_EQ(open_device("tcp:localhost"), 3);
  EXPECT_EQ(describe(), "tcp:localhost: not of the form tcp:HOST:PORT");
}

TEST_F(SerialSeam, TcpCarriesEveryByteAndComesBackAfterALoss) {
  auto tnc = fake_tnc::on_tcp();
  ASSERT_NE(tnc, nullptr);
  ASSERT_EQ(open_device(tnc->device()), 1) << describe();
  ASSERT_TRUE(tnc->wait_connections(1));
  EXPECT_EQ(made->connection(), 1u);
  const std::string every = all_bytes();
  tnc->send(every);
  EXPECT_EQ(read_bytes(every.size()), every);
  for (char c : every) {
    ASSERT_TRUE(serial_tx_ready());
    serial_putc(static_cast<std::uint8_t>(c));
  }
  ASSERT_TRUE(tnc->wait_received_size(every.size()));
  EXPECT_EQ(tnc->received(), every);

  testing::internal::CaptureStdout();
  tnc->drop_connection();
  // The loss has to be seen before the far end accepts again. Otherwise the wait for fd() >= 0
  // could be met at once by the old descriptor.
  const bool lost = poll_until([this] { return made->fd() < 0; });
  tnc->accept_again();
  const bool back = poll_until([this] { return made->fd() >= 0; });
  // The capture is ended before the ASSERTs, which leave the test on failure and would otherwise
  // leave it running.
  const std::string out = testing::internal::GetCapturedStdout();
  ASSERT_TRUE(lost);
  ASSERT_TRUE(back);
  EXPECT_EQ(out, "Error: TNC connection lost[" + tnc->device() +
                     ": closed by the other end]\n"
                     "TNC connection restored[" +
                     tnc->device() + "]\n");
  ASSERT_TRUE(tnc->wait_connections(2));
  // The count goes up with each new connection; the KISS link goes by such a change when it drops
  // a half-received frame and sends a cut one again.
  EXPECT_EQ(made->connection(), 2u) << "a fresh byte stream";
  tnc->send("after");
  EXPECT_EQ(read_bytes(5), "after");
  serial_puts("back");
  EXPECT_TRUE(tnc->wait_received("back"));
}

// A descriptor backend over one end of a socket pair that counts its write
// calls: a block goes in one, and what the kernel does not take waits,
// tx_blocked meanwhile, and goes before anything else.
struct counted_port final : stream_port {
  int open(int) override {
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0, fds) != 0)
      return 3;
    // A small send buffer, so that the 12000-byte block below is more than the kernel takes in one
    // write.
    const int small = 4096;
    ::setsockopt(fds[0], SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
    attach(fds[0]);
    // The other end stays with this struct, which closes it in its destructor; fds[0] is handed to
    // stream_port by attach.
    peer = fds[1];
    return 1;
  }
  ~counted_port() override {
    if (peer >= 0) ::close(peer);
  }
  const char* device() const override { return "pair"; }
  int reconnect_step() override { return -1; }
  long write_some(const std::uint8_t* data, std::size_t n) override {
    ++calls;
    return stream_port::write_some(data, n);
  }
  int peer = -1;
  int calls = 0;
};

TEST(StreamPort, ABlockIsOneWrite) {
  counted_port p;
  ASSERT_EQ(p.open(0), 1);
  const std::string frame(300, 'f');
  p.put_block(reinterpret_cast<const std::uint8_t*>(frame.data()),
              frame.size());
  EXPECT_EQ(p.calls, 1);
  EXPECT_FALSE(p.tx_blocked());
  char buf[400];
  EXPECT_EQ(::read(p.peer, buf, sizeof buf), 300);

  // Fill the socket: the rest is kept and sent first once there is room.
  const std::string big(12000, 'b');
  p.calls = 0;
  p.put_block(reinterpret_cast<const std::uint8_t*>(big.data()), big.size());
  // One call even though part of the block was left over: the rest is kept for later, not tried
  // again straight away.
  EXPECT_EQ(p.calls, 1);
  EXPECT_TRUE(p.tx_blocked());
  EXPECT_FALSE(p.tx_ready());
  std::size_t got = 0;
  // Reading makes room in the socket, and tx_ready then pushes out more of the kept rest; without
  // that call the tail would stay in the backend. The peer does not block, so a read of an empty
  // socket gives -1 and is not counted. The limit on i ends the loop if nothing moves.
  for (int i = 0; i < 10000 && (got < big.size() || p.tx_blocked()); ++i) {
    char chunk[65536];
    const long n = ::read(p.peer, chunk, sizeof chunk);
    if (n > 0) got += static_cast<std::size_t>(n);
    (void)p.tx_ready();
  }
  EXPECT_EQ(got, big.size());
  EXPECT_FALSE(p.tx_blocked());
  // A full socket is not a lost one, so the port must still count as up.
  EXPECT_TRUE(p.up());
}

}  // namespace

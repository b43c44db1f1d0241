// platform/port_serial.cpp: a hardware TNC on a serial device (a UART, a USB
// adapter, a Bluetooth rfcomm link, or a pty in tests).
#include <errno.h>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <new>

#include "platform/port_backends.h"

namespace {

struct speed_entry {
  long baud;
  speed_t code;
};
constexpr speed_entry speeds[] = {
    {300, B300},       {600, B600},       {1200, B1200},
    {2400, B2400},     {4800, B4800},     {9600, B9600},
    {19200, B19200},   {38400, B38400},   {57600, B57600},
    {115200, B115200}, {230400, B230400}, {460800, B460800},
    {500000, B500000}, {921600, B921600}, {1000000, B1000000},
};

bool speed_code(long baud, speed_t* out) {
  for (const speed_entry& s : speeds) {
    if (s.baud == baud) {
      *out = s.code;
      return true;
    }
  }
  return false;
}

class serial_port final : public stream_port {
 public:
  serial_port(const char* path, long baud) : baud_(baud) {
    end_text_ = "the line hung up";
    std::snprintf(path_, sizeof path_, "%s", path);
  }

  int open(int) override {
    close_fd();
    what_[0] = '\0';
    int fd = -1;
    const int err = open_device(&fd);
    if (err != 0) {
      if (err > 0) set_error(err);
      return 3;
    }
    attach(fd);
    int lines = 0;
    lines_reported_ = ::ioctl(fd_, TIOCMGET, &lines) == 0;
    if (lines_reported_ && (lines & TIOCM_DSR) == 0) {
      set_error_text("data set ready (DSR) is off");
      return 2;
    }
    return 1;
  }

 protected:
  const char* device() const override { return path_; }

  int reconnect_step() override {
    int fd = -1;
    if (open_device(&fd) != 0) return -1;
    attach(fd);
    int lines = 0;
    lines_reported_ = ::ioctl(fd_, TIOCMGET, &lines) == 0;
    return 1;
  }

  bool lines_allow_tx() override {
    if (!lines_reported_) return true;
    int lines = 0;
    if (::ioctl(fd_, TIOCMGET, &lines) != 0) return true;
    return (lines & TIOCM_CTS) != 0;
  }

 private:
  // Opens the device and puts it in raw mode: 0, an errno value, or -1 when
  // the speed is not one the system offers (the text is set then).
  int open_device(int* out) {
    speed_t speed = B9600;
    if (!speed_code(baud_, &speed)) {
      char text[64];
      std::snprintf(text, sizeof text, "speed %ld bit/s not supported", baud_);
      set_error_text(text);
      return -1;
    }
    const int fd = ::open(path_, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return errno;
    termios t{};
    if (::tcgetattr(fd, &t) == 0) {
      // Every byte as it is: KISS frames are binary, so no flow control
      // characters, no CR/LF translation, no parity, no echo, no signals.
      ::cfmakeraw(&t);
      t.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY | INPCK);
      t.c_cflag &= ~static_cast<tcflag_t>(CSTOPB | PARENB | CRTSCTS | CSIZE);
      t.c_cflag |= CS8 | CLOCAL | CREAD;
      // With VMIN 0 a read of an empty tty returns 0, which could not be
      // told from a hang-up; with VMIN 1 and O_NONBLOCK it fails with
      // EAGAIN and 0 means the line is gone.
      t.c_cc[VMIN] = 1;
      t.c_cc[VTIME] = 0;
      ::cfsetispeed(&t, speed);
      ::cfsetospeed(&t, speed);
      if (::tcsetattr(fd, TCSANOW, &t) != 0) {
        const int err = errno;
        ::close(fd);
        return err;
      }
    } else if (errno != ENOTTY && errno != EINVAL) {
      const int err = errno;
      ::close(fd);
      return err;
    }
    // Not a terminal at all (a FIFO, a socket): a plain byte pipe.
    *out = fd;
    return 0;
  }

  char path_[128];
  long baud_;
  bool lines_reported_ = false;
};

}  // namespace

bool serial_speed_supported(long baud) {
  speed_t code;
  return speed_code(baud, &code);
}

port_backend* port_make_serial(const char* path, long baud) {
  return new (std::nothrow) serial_port(path, baud);
}

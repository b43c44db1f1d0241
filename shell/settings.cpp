// shell/settings.cpp: the settings record, the shell's flags, the reader of
// plr.cfg and the information block.
#include "shell/settings.h"

#include <cstdio>
#include <cstring>

#include "platform/fatal.h"
#include "platform/files.h"

// The one record shared by the reader and the information block: config_line writes its members,
// show_info reads them. A keyword missing from the file leaves its member as it was, so the
// starting values here act as the defaults.
constinit settings_record settings{};
constinit std::uint8_t quit_requested = 0;
// console_poll takes keys only while this is 0; its L and V keys set 1 and its T key sets 2.
constinit std::uint8_t console_mode = 0;
// The only flag here that starts at 1. settings_test_reset repeats these starting values, so a
// change here must be made there too.
constinit std::uint8_t monitor = 1;
// This and the two requests below are raised by console_poll on a key, which only sets them to 1
// and does none of the work itself.
constinit std::uint8_t man_dir_request = 0;
constinit std::uint8_t man_msg_request = 0;
constinit std::uint8_t upload_request = 0;

// The line buffer of the reader: at most 127 characters a read; the rest of
// a longer line is read as the next line.
constexpr int config_line_size = 128;

// Changes only a to z, whatever the locale, and always one character for one, so offsets in the
// upper-cased line also hold in the raw line.
static char ascii_upper(char c) {
  return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

// Carriage return and newline count as separators, so a line ending never becomes part of the last
// value.
static bool is_separator(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// Decimal integer: blanks and tabs skipped, one optional sign, digits up to
// the first non-digit; no digits give 0. The value wraps as a 32-bit int
// would, and the caller keeps the bits its member holds.
static std::int32_t read_number(const char* s) {
  while (*s == ' ' || *s == '\t') ++s;
  bool negative = false;
  // Steps past either sign, but only a minus sets the flag. A second sign is a non-digit, so "+-5"
  // gives 0.
  if (*s == '+' || *s == '-') negative = (*s++ == '-');
  // Unsigned, because overflow of a signed integer is undefined while this wraps: 4294967297 gives
  // 1.
  std::uint32_t v = 0;
  while (*s >= '0' && *s <= '9')
    v = v * 10u + static_cast<std::uint32_t>(*s++ - '0');
  if (negative) v = 0u - v;
  return static_cast<std::int32_t>(v);
}

// Keeps the low 16 bits, read as signed: 70000 becomes 4464 and 40000 becomes -25536.
static std::int16_t low16(std::int32_t v) {
  return static_cast<std::int16_t>(static_cast<std::uint16_t>(v & 0xFFFF));
}

// Keeps the low 8 bits: 300 becomes 44 and -1 becomes 255.
static std::uint8_t low8(std::int32_t v) {
  return static_cast<std::uint8_t>(v & 0xFF);
}

static const char* on_off(std::uint8_t flag) {
  return flag != 0 ? "ON" : "OFF";
}

// Copies `value` into a member of `size` bytes; false (member unchanged)
// when it does not fit.
static bool copy_text(char* member, std::size_t size, const char* value) {
  std::size_t n = std::strlen(value);
  // Equal length is refused too, since the terminator needs a byte: a 10-byte member takes at most
  // 9 characters.
  if (n >= size) return false;
  std::memcpy(member, value, n + 1);
  return true;
}

// A callsign this program can use: it fits the 9-character member and its
// address form (at most six letters or digits, SSID 0 to 15).
static bool store_callsign(char* member, const char* value) {
  if (std::strlen(value) > 9 || !callsign_fits(value)) return false;
  return copy_text(member, 10, value);
}

// Handles one line: `upper` the upper-cased line, `raw` the line as written
// (for the values that name a file or a device). Both are cut into tokens
// in place, at the same places.
static void config_line(char* upper, char* raw) {
  // For "TXD 30 ms" the first token starts at offset 0 and is cut at 3, the second starts at 4 and
  // is cut at 6. The loop then stops at two tokens, so "ms" is ignored and a remark may follow a
  // value.
  char* tokens[2] = {nullptr, nullptr};
  char* raw_tokens[2] = {nullptr, nullptr};
  int count = 0;
  char* p = upper;
  while (*p != '\0' && count < 2) {
    while (*p != '\0' && is_separator(*p)) ++p;
    if (*p == '\0') break;
    tokens[count] = p;
    raw_tokens[count] = raw + (p - upper);
    ++count;
    while (*p != '\0' && !is_separator(*p)) ++p;
    if (*p != '\0') {
      // The raw line must be cut before p moves on, because the offset is taken from p.
      raw[p - upper] = '\0';
      *p++ = '\0';
    }
  }
  // A blank line or a keyword without a value changes nothing and prints nothing.
  if (count < 2) return;
  const char* key = tokens[0];
  const char* value = tokens[1];
  const char* raw_value = raw_tokens[1];
  // Compares the whole upper-cased word, so keywords match in any case but not by prefix.
  auto is = [key](const char* word) { return std::strcmp(key, word) == 0; };

  if (is("BDCSTCALL")) {
    if (!store_callsign(settings.bdcstcall, value)) {
      std::printf("NG bdcstcall[%s]\n", value);
      return;
    }
    // The address is derived from the text just stored. A refused value returns before this point,
    // so text and address stay a matching pair.
    callsign_to_addr(settings.bdcstcall, &settings.bdcstcall_addr);
    std::printf("OK bdcstcall [%s]\n", settings.bdcstcall);
  } else if (is("BBSCALL")) {
    if (!store_callsign(settings.bbscall, value)) {
      std::printf("NG bbscall[%s]\n", value);
      return;
    }
    std::printf("OK bbscall [%s]\n", settings.bbscall);
  } else if (is("MYCALL")) {
    if (!store_callsign(settings.mycall, value)) {
      std::printf("NG mycall[%s]\n", value);
      return;
    }
    callsign_to_addr(settings.mycall, &settings.mycall_addr);
    std::printf("OK mycall [%s]\n", settings.mycall);
  } else if (is("TXD")) {
    // Text without leading digits stores 0, as read_number returns it; the echo prints the member
    // after narrowing, so it shows what is really kept.
    settings.txd = low16(read_number(value));
    std::printf("OK txd [%d]\n", settings.txd);
  } else if (is("PERSIST")) {
    settings.persist = low16(read_number(value));
    std::printf("OK persist [%d]\n", settings.persist);
  } else if (is("SLOTTIME")) {
    settings.slottime = low16(read_number(value));
    std::printf("OK slottime [%d]\n", settings.slottime);
  } else if (is("TXTAIL")) {
    settings.txtail = low16(read_number(value));
    std::printf("OK txtail [%d]\n", settings.txtail);
  } else if (is("FULLDUPLEX")) {
    settings.fullduplex = low16(read_number(value));
    std::printf("OK fullduplex [%d]\n", settings.fullduplex);
  } else if (is("SETHARDWARE")) {
    settings.sethardware = low16(read_number(value));
    std::printf("OK sethardware [%d]\n", settings.sethardware);
  } else if (is("SOFTDCD")) {
    settings.softdcd = low16(read_number(value));
    std::printf("OK softdcd [%d]\n", settings.softdcd);
  } else if (is("KISSTNC")) {
    settings.kisstnc = low8(read_number(value));
    std::printf("OK kisstnc [%d]\n", settings.kisstnc);
  } else if (is("TNCID")) {
    settings.tncid = low8(read_number(value));
    std::printf("OK tncid [%d]\n", settings.tncid);
  } else if (is("PACLEN")) {
    std::int16_t n = low16(read_number(value));
    // Tested in a local first, so a refused length leaves the previous one in force; 3 and 255 are
    // both accepted.
    if (n < 3 || n > 255) {
      std::printf("NG paclen[%d]\n", n);
      return;
    }
    settings.paclen = n;
    std::printf("OK paclen [%d]\n", settings.paclen);
  } else if (is("MAXFRAME")) {
    settings.maxframe = low16(read_number(value));
    std::printf("OK maxframe [%d]\n", settings.maxframe);
  } else if (is("PORT")) {
    // The file counts ports from 1 and the member from 0: PORT 2 stores 1, and the echo adds 1
    // back to print COM2.
    settings.port = low8(read_number(value) - 1);
    std::printf("OK port [COM%d]\n", settings.port + 1);
  } else if (is("DEBUG")) {
    // The number itself is stored, not reduced to 0 or 1; on_off treats whatever is not zero as
    // ON. The other flags work the same way.
    settings.debug = low8(read_number(value));
    std::printf("OK debug [%s]\n", on_off(settings.debug));
  } else if (is("VERBOSE")) {
    settings.verbose = low8(read_number(value));
    std::printf("OK verbose [%s]\n", on_off(settings.verbose));
  } else if (is("HEX")) {
    settings.hex = low8(read_number(value));
    std::printf("OK hex [%s]\n", on_off(settings.hex));
  } else if (is("HEADERS")) {
    settings.headers = low8(read_number(value));
    std::printf("OK headers [%s]\n", on_off(settings.headers));
  } else if (is("AUTOMODE")) {
    settings.automode = low8(read_number(value));
    std::printf("OK automode [%s]\n", on_off(settings.automode));
  } else if (is("XMITOK")) {
    settings.xmitok = low8(read_number(value));
    std::printf("OK xmitok [%s]\n", on_off(settings.xmitok));
  } else if (is("BPQ")) {
    settings.bpq = low8(read_number(value));
    std::printf("OK bpq [%s]\n", on_off(settings.bpq));
  } else if (is("KISSLOG")) {
    settings.kisslog = low8(read_number(value));
    std::printf("OK kisslog [%s]\n", on_off(settings.kisslog));
  } else if (is("KISSIN")) {
    // A file name keeps the case it was written in.
    if (!copy_text(settings.kissin, sizeof settings.kissin, raw_value)) {
      std::printf("NG kissin[%s]\n", raw_value);
      return;
    }
    // Set only once a name has been stored, so a refused name does not turn it on.
    settings.kissin_active = 1;
    std::printf("OK kissin [%s]\n", settings.kissin);
  } else if (is("DEVICE")) {
    // Uses the raw token to keep the case of the name; as tokens end at a separator, a name cannot
    // contain a blank.
    if (!copy_text(settings.device, sizeof settings.device, raw_value)) {
      std::printf("NG device[%s]\n", raw_value);
      return;
    }
    std::printf("OK device [%s]\n", settings.device);
  } else if (is("BAUD")) {
    // Stored at full width, since a rate such as 38400 would not fit a signed 16-bit value.
    settings.baud = read_number(value);
    std::printf("OK baud [%d]\n", static_cast<int>(settings.baud));
  }
  // Any other first word makes a comment line.
}

void read_config() {
  std::printf("Reading configuration file <%s>.\n", settings.config_file_name);
  std::FILE* f = file_open(settings.config_file_name, "r");
  if (f == nullptr) {
    std::printf("Error: configuration file not found.\n");
    // The loop below uses f without another check, so this call must not return.
    program_exit(1);
  }
  char raw[config_line_size];
  char upper[config_line_size];
  // Lines are applied in file order, so a later accepted line for the same keyword replaces the
  // earlier value.
  while (text_read_line(f, raw, config_line_size)) {
    for (int i = 0; i < config_line_size; ++i) {
      upper[i] = ascii_upper(raw[i]);
      // Tested after the copy, so the terminator reaches the upper-cased line as well.
      if (raw[i] == '\0') break;
    }
    config_line(upper, raw);
  }
  file_close(f);
}

void show_info() {
  std::printf("--- Pelorin info -----------------------------\n");
  std::printf("plr.exe version %s %s\n", pelorin_version, pelorin_date);
  std::printf("port: COM%d\n", settings.port + 1);
  if (settings.debug != 0) std::printf("DEBUG ");
  if (settings.verbose != 0) std::printf("Verbose ");
  if (settings.hex != 0) std::printf("hex ");
  if (settings.headers != 0) std::printf("Headers ");
  if (settings.kisslog != 0) std::printf("KissLog ");
  if (settings.kissin_active != 0) std::printf("Kissin ");
  // Unlike the flags above, this one and xmitok are shown when they are off.
  if (settings.automode == 0) std::printf("automode=0 ");
  if (settings.xmitok == 0) std::printf("xmitok=0 ");
  std::printf("\n");
  std::printf("mycall: %s bdcstcall: %s bbscall: %s\n", settings.mycall,
              settings.bdcstcall, settings.bbscall);
  std::printf("txd: %dmsec. multikiss: %d\n", settings.txd, settings.tncid);
  std::printf("paclen: %d maxframe: %d\n", settings.paclen, settings.maxframe);
  std::printf("----------------------------------------------\n");
}

// Puts the shared state back to its starting values, so that one test does not see what another
// left. A new flag defined above needs its line here; a new record member is covered by the
// assignment of a fresh record.
void settings_test_reset() {
  log_close();
  settings = settings_record{};
  quit_requested = 0;
  console_mode = 0;
  monitor = 1;
  man_dir_request = 0;
  man_msg_request = 0;
  upload_request = 0;
}

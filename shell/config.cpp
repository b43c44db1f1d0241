// shell/config.cpp: the reader of plr.cfg and the information block.
#include "shell/config.h"

#include <cstdio>
#include <cstring>

#include "platform/fatal.h"
#include "platform/files.h"
#include "platform/port.h"

// The line buffer of the reader: at most 127 characters a read; the rest of
// a longer line is read as the next line.
constexpr int config_line_size = 128;

static char ascii_upper(char c) {
  return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

static bool is_separator(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// Decimal integer: blanks and tabs skipped, one optional sign, digits up to
// the first non-digit; no digits give 0. The value wraps as a 32-bit int
// would, and the caller keeps the bits its member holds.
static std::int32_t read_number(const char* s) {
  while (*s == ' ' || *s == '\t') ++s;
  bool negative = false;
  if (*s == '+' || *s == '-') negative = (*s++ == '-');
  std::uint32_t v = 0;
  while (*s >= '0' && *s <= '9')
    v = v * 10u + static_cast<std::uint32_t>(*s++ - '0');
  if (negative) v = 0u - v;
  return static_cast<std::int32_t>(v);
}

static std::int16_t low16(std::int32_t v) {
  return static_cast<std::int16_t>(static_cast<std::uint16_t>(v & 0xFFFF));
}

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

// The keywords that store a number or a flag and echo it, each with its
// member and its echo line.
struct number16_keyword {
  const char* keyword;
  std::int16_t settings_record::*member;
  const char* echo;
};
static constexpr number16_keyword number16_keywords[] = {
    {"TXD", &settings_record::txd, "OK txd [%d]\n"},
    {"PERSIST", &settings_record::persist, "OK persist [%d]\n"},
    {"SLOTTIME", &settings_record::slottime, "OK slottime [%d]\n"},
    {"TXTAIL", &settings_record::txtail, "OK txtail [%d]\n"},
    {"FULLDUPLEX", &settings_record::fullduplex, "OK fullduplex [%d]\n"},
    {"SETHARDWARE", &settings_record::sethardware, "OK sethardware [%d]\n"},
    {"SOFTDCD", &settings_record::softdcd, "OK softdcd [%d]\n"},
    {"MAXFRAME", &settings_record::maxframe, "OK maxframe [%d]\n"},
};

struct number8_keyword {
  const char* keyword;
  std::uint8_t settings_record::*member;
  const char* echo;
};
static constexpr number8_keyword number8_keywords[] = {
    {"KISSTNC", &settings_record::kisstnc, "OK kisstnc [%d]\n"},
    {"TNCID", &settings_record::tncid, "OK tncid [%d]\n"},
};

// Flags take numbers; the echo says ON or OFF.
using flag_keyword = number8_keyword;
static constexpr flag_keyword flag_keywords[] = {
    {"DEBUG", &settings_record::debug, "OK debug [%s]\n"},
    {"VERBOSE", &settings_record::verbose, "OK verbose [%s]\n"},
    {"HEX", &settings_record::hex, "OK hex [%s]\n"},
    {"HEADERS", &settings_record::headers, "OK headers [%s]\n"},
    {"AUTOMODE", &settings_record::automode, "OK automode [%s]\n"},
    {"XMITOK", &settings_record::xmitok, "OK xmitok [%s]\n"},
    {"BPQ", &settings_record::bpq, "OK bpq [%s]\n"},
    {"KISSLOG", &settings_record::kisslog, "OK kisslog [%s]\n"},
    {"ZIPUPLOAD", &settings_record::zipupload, "OK zipupload [%s]\n"},
    {"AUTOUPLOAD", &settings_record::autoupload, "OK autoupload [%s]\n"},
    {"STATUS", &settings_record::status, "OK status [%s]\n"},
};

// Callsigns, with the address form the program keeps of them (none for the
// BBS, whose address the link makes itself).
struct callsign_keyword {
  const char* keyword;
  char (settings_record::*member)[10];
  ax25_addr settings_record::*addr;
  const char* echo;
  const char* refused;
  // The station's own call, the source of everything it sends: only a
  // callsign of letters and digits (see station_callsign_valid).
  bool own;
};
static constexpr callsign_keyword callsign_keywords[] = {
    {"BDCSTCALL", &settings_record::bdcstcall, &settings_record::bdcstcall_addr,
     "OK bdcstcall [%s]\n", "NG bdcstcall[%s]\n", false},
    {"BBSCALL", &settings_record::bbscall, nullptr, "OK bbscall [%s]\n",
     "NG bbscall[%s]\n", false},
    {"MYCALL", &settings_record::mycall, &settings_record::mycall_addr,
     "OK mycall [%s]\n", "NG mycall[%s]\n", true},
};

// The keyword in lower case, for the echo of a line no keyword matches.
static void lower_copy(char* out, std::size_t size, const char* in) {
  std::size_t i = 0;
  for (; in[i] != '\0' && i + 1 < size; ++i)
    out[i] =
        (in[i] >= 'A' && in[i] <= 'Z') ? static_cast<char>(in[i] + 32) : in[i];
  out[i] = '\0';
}

// Handles one line: `upper` the upper-cased line, `raw` the line as written
// (for the values that name a file or a device). Both are cut into tokens
// in place, at the same places.
static void config_line(char* upper, char* raw) {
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
      raw[p - upper] = '\0';
      *p++ = '\0';
    }
  }
  if (count < 2) return;
  const char* key = tokens[0];
  const char* value = tokens[1];
  const char* raw_value = raw_tokens[1];
  auto is = [key](const char* word) { return std::strcmp(key, word) == 0; };

  for (const number16_keyword& k : number16_keywords) {
    if (!is(k.keyword)) continue;
    settings.*k.member = low16(read_number(value));
    std::printf(k.echo, settings.*k.member);
    return;
  }
  for (const number8_keyword& k : number8_keywords) {
    if (!is(k.keyword)) continue;
    settings.*k.member = low8(read_number(value));
    std::printf(k.echo, settings.*k.member);
    return;
  }
  for (const flag_keyword& k : flag_keywords) {
    if (!is(k.keyword)) continue;
    settings.*k.member = low8(read_number(value));
    std::printf(k.echo, on_off(settings.*k.member));
    return;
  }
  for (const callsign_keyword& k : callsign_keywords) {
    if (!is(k.keyword)) continue;
    char* text = settings.*k.member;
    if ((k.own && !station_callsign_valid(value)) ||
        !store_callsign(text, value)) {
      std::printf(k.refused, value);
      return;
    }
    if (k.addr != nullptr) callsign_to_addr(text, &(settings.*k.addr));
    std::printf(k.echo, text);
    return;
  }
  if (is("PACLEN")) {
    std::int16_t n = low16(read_number(value));
    if (n < 3 || n > 255) {
      std::printf("NG paclen[%d]\n", n);
      return;
    }
    settings.paclen = n;
    std::printf("OK paclen [%d]\n", settings.paclen);
  } else if (is("PORT")) {
    settings.port = low8(read_number(value) - 1);
    std::printf("OK port [COM%d]\n", settings.port + 1);
  } else if (is("KISSIN")) {
    // A file name keeps the case it was written in.
    if (!copy_text(settings.kissin, sizeof settings.kissin, raw_value)) {
      std::printf("NG kissin[%s]\n", raw_value);
      return;
    }
    settings.kissin_active = 1;
    std::printf("OK kissin [%s]\n", settings.kissin);
  } else if (is("RULES")) {
    if (!copy_text(settings.rules, sizeof settings.rules, raw_value)) {
      std::printf("NG rules[%s]\n", raw_value);
      return;
    }
    std::printf("OK rules [%s]\n", settings.rules);
  } else if (is("WEBDIR")) {
    if (raw_value[0] == '\0' ||
        !copy_text(settings.webdir, sizeof settings.webdir, raw_value)) {
      std::printf("NG webdir[%s]\n", raw_value);
      return;
    }
    std::printf("OK webdir [%s]\n", settings.webdir);
  } else if (is("DEVICE")) {
    // A TCP port number outside 1..65535 would wrap to some other port.
    if (!port_device_valid(raw_value) ||
        !copy_text(settings.device, sizeof settings.device, raw_value)) {
      std::printf("NG device[%s]\n", raw_value);
      return;
    }
    std::printf("OK device [%s]\n", settings.device);
  } else if (is("BAUD")) {
    const std::int32_t baud = read_number(value);
    if (!port_baud_supported(baud)) {
      std::printf("NG baud[%d]\n", static_cast<int>(baud));
      return;
    }
    settings.baud = baud;
    std::printf("OK baud [%d]\n", static_cast<int>(settings.baud));
  } else {
    // No keyword: the line is ignored, but echoed, so that a misspelt
    // keyword (MYCAL) is seen rather than silently read as a comment.
    char word[config_line_size];
    lower_copy(word, sizeof word, key);
    std::printf("NG %s[%s] unknown keyword\n", word, value);
  }
}

void read_config() {
  std::printf("Reading configuration file <%s>.\n", settings.config_file_name);
  // A directory opens for reading here but reads as nothing: it is no
  // configuration file either.
  std::FILE* f = file_is_directory(settings.config_file_name)
                     ? nullptr
                     : file_open(settings.config_file_name, "r");
  if (f == nullptr) {
    std::printf("Error: configuration file not found.\n");
    program_exit(1);
  }
  char raw[config_line_size];
  char upper[config_line_size];
  while (text_read_line(f, raw, config_line_size)) {
    for (int i = 0; i < config_line_size; ++i) {
      upper[i] = ascii_upper(raw[i]);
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
  if (settings.automode == 0) std::printf("automode=0 ");
  if (settings.xmitok == 0) std::printf("xmitok=0 ");
  std::printf("\n");
  std::printf("mycall: %s bdcstcall: %s bbscall: %s\n", settings.mycall,
              settings.bdcstcall, settings.bbscall);
  std::printf("txd: %dmsec. multikiss: %d\n", settings.txd, settings.tncid);
  std::printf("paclen: %d maxframe: %d\n", settings.paclen, settings.maxframe);
  std::printf("----------------------------------------------\n");
}

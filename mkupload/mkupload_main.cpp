// mkupload/mkupload_main.cpp: pelorin-mkupload, which turns a file into a
// "*.OUT" file for the upload client: a PACSAT File Header, then the file's
// bytes unchanged (or, with --zip, packed as the one file of a .zip).
//
//   pelorin-mkupload message.txt --to CALL --title "..." [--keywords ...]
//                    [--type N] [--from CALL] [--out NAME.OUT] [--zip]
//
// Exit status 0 when the file was written (or --help, --version answered),
// 1 on any error (nothing written), 2 for an unknown option.
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include "log/build_info.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "platform/options.h"
#include "wire/out_file.h"
#include "wire/pfh_format.h"

namespace {

// Builds one upload file from one input file in stages, and a failure at any stage ends the run
// with an exit status. parse_arguments stores the raw option texts in a command_line, and
// make_fields checks them and derives the header fields and the output name. main then measures
// and reads the input and passes everything to out_file_write. The output name is settled and
// checked before the input is opened, so a bad option costs no file reading.
struct command_line {
  std::string input;
  std::string to;
  std::string title;
  std::string keywords;
  std::string from;
  std::string out;
  std::string type_text;
  bool has_to = false;
  bool has_title = false;
  bool zip = false;
};

}  // namespace

constexpr const char* usage_line =
    "Usage: pelorin-mkupload FILE --to CALL --title TEXT [--keywords TEXT] "
    "[--type N] [--from CALL] [--out NAME.OUT] [--zip]\n";

// Goes to stderr because it accompanies an error; print_help sends the same line to stdout as the
// answer that was asked for.
static void print_usage() { std::fprintf(stderr, "%s", usage_line); }

static void print_help() {
  std::printf("%s", usage_line);
  std::printf(
      "Puts a PACSAT File Header in front of FILE, for upload with key U of\n"
      "pelorin (run it in pelorin's working directory).\n"
      "  --to CALL        the recipient (a callsign, CALL@BBS or ALL)\n"
      "  --title TEXT     the title\n"
      "  --keywords TEXT  keywords\n"
      "  --type N         the file type, 0 to 255 (0: ASCII text)\n"
      "  --from CALL      the sender (default: MYCALL of ./plr.cfg)\n"
      "  --out NAME.OUT   the file to write (default: from FILE's name)\n"
      "  --zip            send FILE packed as the one file of a .zip (PKZIP)\n"
      "  --help           this text\n"
      "  --version        the version and the commit it was built from\n"
      "An existing file is never overwritten; on any error nothing is "
      "written.\n");
}

static std::string upper(std::string s) {
  // The cast to unsigned char is needed because toupper is undefined for negative values, which a
  // plain char can hold for bytes above 127.
  for (char& c : s)
    c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// The MYCALL value of plr.cfg, read as the program reads it (upper case,
// split at blanks, the last MYCALL line wins); "" when there is none.
static std::string config_mycall() {
  std::FILE* f = file_open("plr.cfg", "r");
  // A missing plr.cfg gives the same "" as a file without MYCALL, so make_fields reports both with
  // one message.
  if (f == nullptr) return "";
  std::string call;
  char line[128];
  while (text_read_line(f, line, sizeof line)) {
    const std::string text = upper(line);
    const char* blanks = " \t\r\n";
    const std::size_t k0 = text.find_first_not_of(blanks);
    if (k0 == std::string::npos) continue;
    const std::size_t k1 = text.find_first_of(blanks, k0);
    // A key with nothing after it is skipped, so a bare MYCALL line does not erase a value found
    // earlier.
    if (text.substr(k0, k1 - k0) != "MYCALL" || k1 == std::string::npos) {
      continue;
    }
    const std::size_t v0 = text.find_first_not_of(blanks, k1);
    if (v0 == std::string::npos) continue;
    // For "mycall n0call x" the key spans 0 to 6, v0 is 7 and the next blank is at 13, so 6
    // characters are taken: "N0CALL". With no blank after the value, npos - v0 is still larger
    // than the rest of the line, and substr stops at its end.
    call = text.substr(v0, text.find_first_of(blanks, v0) - v0);
  }
  file_close(f);
  return call;
}

namespace {
// main maps these to exit statuses: help and version give 0, failed gives 1, and usage gives 2
// after the usage line. Only ok goes on to make a file.
enum class parse_result { ok, failed, help, version, usage };
}  // namespace

// Fills `c` from argv; failed after its "Error: " line, usage after an
// unknown option.
static parse_result parse_arguments(int argc, char** argv, command_line* c) {
  // Numbering from 256 keeps these codes outside the range of a single 8-bit character.
  enum : int {
    opt_to = 256,
    opt_title,
    opt_keywords,
    opt_type,
    opt_from,
    opt_out,
    opt_zip,
    opt_help,
    opt_version
  };
  static constexpr option_spec long_options[] = {
      {"to", true, opt_to},
      {"title", true, opt_title},
      {"keywords", true, opt_keywords},
      {"type", true, opt_type},
      {"from", true, opt_from},
      {"out", true, opt_out},
      {"zip", false, opt_zip},
      {"help", false, opt_help},
      {"version", false, opt_version},
  };
  parse_result result = parse_result::ok;
  options_start();
  for (;;) {
    const char* value = nullptr;
    const int o =
        options_next(argc, argv, "", long_options,
                     static_cast<int>(std::size(long_options)), &value);
    if (o == options_end) break;
    switch (o) {
      case opt_to:
        // A repeated option simply overwrites the earlier value, so the last one wins; only a
        // second input file is refused.
        c->to = value;
        c->has_to = true;
        break;
      case opt_title:
        c->title = value;
        c->has_title = true;
        break;
      case opt_keywords:
        c->keywords = value;
        break;
      case opt_type:
        c->type_text = value;
        break;
      case opt_from:
        c->from = value;
        break;
      case opt_out:
        c->out = value;
        break;
      case opt_zip:
        c->zip = true;
        break;
      case opt_help:
        // The first of --help and --version wins, but parsing goes on, so an error further along
        // still takes over: "--help" followed by an unknown option ends as usage, with status 2.
        if (result == parse_result::ok) result = parse_result::help;
        break;
      case opt_version:
        if (result == parse_result::ok) result = parse_result::version;
        break;
      case options_bare:
        if (!c->input.empty()) {
          std::fprintf(stderr, "Error: more than one input file given.\n");
          return parse_result::failed;
        }
        c->input = value;
        break;
      case options_no_value:
        std::fprintf(stderr, "Error: %s needs a value.\n", value);
        return parse_result::failed;
      default:  // unknown, ambiguous or misused
        std::fprintf(stderr, "pelorin-mkupload: unknown option %s\n", value);
        return parse_result::usage;
    }
  }
  return result;
}

// Checks the command line and fills the header fields and the output name;
// false after an "Error: " line.
static bool make_fields(const command_line& c, pfh_make_fields* f,
                        std::string* out_name) {
  if (c.input.empty()) {
    std::fprintf(stderr, "Error: no input file given.\n");
    print_usage();
    return false;
  }
  if (!c.has_to || c.to.empty()) {
    std::fprintf(stderr, "Error: --to is required.\n");
    return false;
  }
  if (!c.has_title || c.title.empty()) {
    std::fprintf(stderr, "Error: --title is required.\n");
    return false;
  }
  // Sizes are in bytes, not characters, so a title in UTF-8 with accented letters reaches the
  // limit sooner.
  if (c.title.size() > pfh_item_max) {
    std::fprintf(stderr, "Error: the title is longer than 255 bytes.\n");
    return false;
  }
  if (c.keywords.size() > pfh_item_max) {
    std::fprintf(stderr, "Error: the keywords are longer than 255 bytes.\n");
    return false;
  }
  const std::string destination = upper(c.to);
  if (!out_file_valid_destination(destination)) {
    std::fprintf(stderr, "Error: bad destination %s.\n", c.to.c_str());
    return false;
  }
  std::uint8_t file_type = 0;
  if (!c.type_text.empty()) {
    const std::string& t = c.type_text;
    // The order matters: at most three characters, all digits, means std::stoi sees no more than
    // 999 and cannot throw. "300" passes the first two tests and fails the last; "0255" already
    // fails on its length.
    if (t.size() > 3 ||
        t.find_first_not_of("0123456789") != std::string::npos ||
        std::stoi(t) > 255) {
      std::fprintf(stderr, "Error: bad file type %s (0 to 255).\n", t.c_str());
      return false;
    }
    file_type = static_cast<std::uint8_t>(std::stoi(t));
  }
  // plr.cfg is read only when --from is absent or empty, so a given callsign works without any
  // configuration file.
  const std::string source = upper(c.from.empty() ? config_mycall() : c.from);
  if (source.empty()) {
    std::fprintf(stderr,
                 "Error: no callsign: give --from or a MYCALL line in "
                 "plr.cfg.\n");
    return false;
  }
  if (!out_file_valid_callsign(source)) {
    std::fprintf(stderr, "Error: bad callsign %s.\n", source.c_str());
    return false;
  }
  // FILE_NAME and FILE_EXT come from the input's own name, without folders.
  *f = out_file_fields(c.input, source, destination, c.title, c.keywords,
                       static_cast<std::uint32_t>(clock_now()));
  // Set after the assignment above, which replaces the whole structure and is not given the type.
  f->file_type = file_type;

  if (c.out.empty()) {
    *out_name = (f->file_name.empty() ? "UPLOAD" : f->file_name) + ".OUT";
  } else {
    *out_name = c.out;
  }
  // A default name goes through the same check as one from --out, so an unsuitable input name is
  // refused here too.
  if (!out_file_valid_name(*out_name)) {
    std::fprintf(stderr,
                 "Error: bad output name %s (up to 8 characters, then "
                 ".OUT).\n",
                 out_name->c_str());
    return false;
  }
  return true;
}

// Reads the whole of `in`, which must hold exactly `size` bytes.
static bool read_body(std::FILE* in, std::uint64_t size,
                      std::vector<std::uint8_t>* body) {
  body->resize(static_cast<std::size_t>(size));
  const std::size_t n = std::fread(body->data(), 1, body->size(), in);
  // A short read means the file shrank since it was measured, and a byte beyond `size` means it
  // grew. fgetc returns EOF on a read error as well, so ferror tells the two apart. An empty file
  // passes with an empty body.
  return n == body->size() && std::fgetc(in) == EOF && std::ferror(in) == 0;
}

int main(int argc, char** argv) {
  command_line c;
  switch (parse_arguments(argc, argv, &c)) {
    case parse_result::ok:
      break;
    case parse_result::failed:
      return 1;
    case parse_result::help:
      print_help();
      return 0;
    case parse_result::version:
      std::printf("pelorin-mkupload %s, commit %s\n", pelorin_version,
                  pelorin_commit);
      return 0;
    case parse_result::usage:
      print_usage();
      return 2;
  }
  pfh_make_fields fields;
  std::string out_name;
  if (!make_fields(c, &fields, &out_name)) return 1;

  const char* input = c.input.c_str();
  // A missing file and a failed measurement both become a negative size, which skips the open and
  // ends in the same message.
  const std::int64_t size = file_exists(input) ? file_size(input) : -1;
  std::FILE* in = size < 0 ? nullptr : file_open(input, "rb");
  if (in == nullptr) {
    std::fprintf(stderr, "Error: cannot open %s.\n", input);
    return 1;
  }
  std::vector<std::uint8_t> probe;
  // A trial header, thrown away afterwards, finds an oversized input before its bytes are loaded
  // into memory. It uses the unpacked size, even with --zip.
  if (pfh_make(fields, static_cast<std::uint64_t>(size), 0, &probe) != 0) {
    file_close(in);
    std::fprintf(stderr, "Error: %s is too large for a PACSAT file.\n", input);
    return 1;
  }
  // Checked early to spare reading the input; out_file_write can still report out_file_exists
  // below, for instance when the file appears in between.
  if (file_exists(out_name.c_str())) {
    file_close(in);
    std::fprintf(stderr, "Error: %s exists already; not overwritten.\n",
                 out_name.c_str());
    return 1;
  }
  std::vector<std::uint8_t> body;
  const bool read_ok = read_body(in, static_cast<std::uint64_t>(size), &body);
  // Closed before the result is looked at, so the failing path needs no close of its own.
  file_close(in);
  if (!read_ok) {
    std::fprintf(stderr, "Error: cannot read %s as it was measured.\n", input);
    return 1;
  }
  // The zip entry carries the bare file name: in "docs/message.txt" the slash is at 4, so the
  // entry is "message.txt". Without a slash the input name is used whole.
  const std::size_t slash = c.input.find_last_of('/');
  const std::string entry =
      slash == std::string::npos ? c.input : c.input.substr(slash + 1);
  std::size_t header_length = 0;
  std::size_t body_length = 0;
  switch (out_file_write(fields, body, c.zip, entry, out_name, &header_length,
                         &body_length)) {
    case out_file_ok:
      break;
    case out_file_exists:
      std::fprintf(stderr, "Error: %s exists already; not overwritten.\n",
                   out_name.c_str());
      return 1;
    case out_file_too_large:
      std::fprintf(stderr, "Error: %s is too large for a PACSAT file.\n",
                   input);
      return 1;
    case out_file_zip_error:
      std::fprintf(stderr, "Error: cannot zip %s.\n", input);
      return 1;
    // Any other status counts as a failed write, so a code added later cannot pass for success.
    default:
      std::fprintf(stderr, "Error: cannot write %s.\n", out_name.c_str());
      return 1;
  }
  std::printf("Wrote %s: header %lu bytes, body %lu bytes.\n", out_name.c_str(),
              static_cast<unsigned long>(header_length),
              static_cast<unsigned long>(body_length));
  return 0;
}

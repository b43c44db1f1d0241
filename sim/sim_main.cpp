// sim/sim_main.cpp: pacsat-sim, a simulated TNC and PACSAT satellite.
//
// The loop: read what the ground station sent (text commands or KISS
// frames), hand requests to the satellite, and while the TNC is in KISS mode
// send the satellite's next frame whenever the channel's bit rate allows,
// through the channel's loss, bit errors and duplicates. Frames to the BBS
// callsign go to the BBS's link and its FTL0 server instead; the BBS's
// frames go out before the satellite's broadcasts.
#include <getopt.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "framelib/pblib.h"
#include "log/build_info.h"
#include "settings/settings.h"
#include "sim/bbs_disk.h"
#include "sim/bbs_link.h"
#include "sim/catalog.h"
#include "sim/channel.h"
#include "sim/ftl0_server.h"
#include "sim/satellite.h"
#include "sim/sim_endpoint.h"
#include "sim/sim_folder.h"
#include "sim/sim_log.h"
#include "sim/tnc_side.h"

namespace {

// The BBS side's options.
struct bbs_options {
  // link.bbscall is also copied into the satellite's configuration by main, so both sides know the
  // same BBS callsign.
  bbs_link_config link;
  ftl0_config ftl0;
  std::string store;              // "": a temporary folder, removed at the end
  long long uplink_delay_ms = 0;  // every frame from the ground
};

const char bbs_usage_text[] =
    "BBS (FTL0 uploads over AX.25 connected mode):\n"
    "  --bbscall CALL      BBS callsign (PACSAT-12)\n"
    "  --bbs-store DIR     keep uploads, partial and finished, in DIR, so\n"
    "                      that they outlive a restart (default: a new\n"
    "                      temporary folder, removed at the end)\n"
    "  --bbs-room BYTES    room for uploads; larger offers get error 13\n"
    "                      (unlimited)\n"
    "  --bbs-drop-after N  drop the link (DM) once, in the first connection\n"
    "                      that brings N data bytes; what came stays stored\n"
    "                      (never)\n"
    "  --bbs-drop-every N  the same in every connection\n"
    "  --bbs-ack-each      acknowledge each I frame as it arrives, as\n"
    "                      Direwolf does (default: one RR for what arrived\n"
    "                      together)\n"
    "  --bbs-real-login    LOGIN_RESP as a real server sends it (length 8)\n"
    "  --bbs-current       as a current server: the uploaded header must\n"
    "                      carry the file number given, else NAK 14\n"
    "  --bbs-text          every connection is a text session (echo)\n"
    "  --bbstat TEXT       the BBS state sent to BBSTAT with each list; given\n"
    "                      again, the next list sends the next (last repeats)\n"
    "  --uplink-delay MS   delay every frame from the ground by MS (0)\n"
    "  --uplink-pace       frames from the ground take their air time at\n"
    "                      --rate, one after another, as a TNC's queue\n"
    "                      sends them (default: they arrive as written)\n";

// parse_args writes each option straight into its field, and a field without an option keeps its
// default. main then copies sat and start_bbs copies bbs.link, adding the values derived from
// other options, so these stay as the user gave them.
struct options {
  std::string folder;
  // Empty means that no symlink is made and only the pty's own path is printed.
  std::string pty_link;
  bool tcp = false;
  int tcp_port = 0;
  bool kiss = false;
  std::string log_path;
  bool verbose = false;
  sat_config sat;
  channel_config chan;
  double uplink_loss = 0.0;
  bool uplink_pace = false;
  catalog_options cat;
  // 0 to 15; it is shifted into the high four bits of the KISS type byte, so port 3 gives 0x30.
  int tnc_port = 0;
  bbs_options bbs;
};

const char usage_line[] = "Usage: pacsat-sim [options] [--files] FOLDER\n";

const char usage_text[] =
    "A simulated TNC and PACSAT satellite serving the files of FOLDER.\n"
    "  --help              this text\n"
    "  --version           the version and the commit it was built from\n"
    "  --pty PATH          offer a pty with a symlink to it at PATH\n"
    "                      (default: a pty, its path printed)\n"
    "  --tcp PORT          listen on 127.0.0.1:PORT instead (0: a free port)\n"
    "  --kiss              start in KISS mode (else a text-mode TNC that\n"
    "                      enters KISS on \"KISS ON\" then \"RESTART\")\n"
    "  --bdcstcall CALL    broadcast callsign (PACSAT-11)\n"
    "  --tnc-port N        KISS port number of the frames sent (0)\n"
    "  --rate BPS          channel bit rate, 0 unlimited (9600)\n"
    "  --loss P            chance that a broadcast frame is lost (0)\n"
    "  --bit-errors P      chance that a received frame has a bit flipped (0)\n"
    "  --duplicates P      chance that a frame arrives twice (0)\n"
    "  --uplink-loss P     chance that a frame from the ground is lost (0)\n"
    "  --seed N            seed of the channel's draws (1)\n"
    "  --no-round-robin    send only what requests ask for\n"
    "  --queue N           stations served at a time (4)\n"
    "  --block N           file bytes per broadcast, 1..244 (244)\n"
    "  --fragment N        header bytes per directory broadcast (200)\n"
    "  --dir-fill-max N    directory entries sent per fill request (10)\n"
    "  --pb-every N        frames between broadcast lists (10)\n"
    "  --pb-idle MS        milliseconds between lists when idle (2000)\n"
    "  --first-file N      number of the first file (0x100)\n"
    "  --epoch T           upload times T, T+60, ... (default: file times)\n"
    "  --uploader CALL     SOURCE and uploader of the files (SIM)\n"
    "  --log FILE          append a log of what was sent and received\n"
    "  --verbose           write the log to the standard error stream too\n"
    // Habits of current servers.
    "  --empty-end-pieces  answer a request past a file's end with an empty\n"
    "                      piece flagged as the file's last\n"
    "  --no-last-flag      never flag a directory fragment as the last\n"
    "  --no-newest-mark    never flag the newest directory entry\n";

// Takes the text only when all of it is a number: end == text catches text without one, and a
// character left at end catches a tail as in "0.5x". On failure *out is left unchanged.
bool number_arg(const char* text, double lo, double hi, double* out) {
  char* end = nullptr;
  const double v = std::strtod(text, &end);
  if (end == text || *end != '\0' || v < lo || v > hi) return false;
  *out = v;
  return true;
}

bool integer_arg(const char* text, long long lo, long long hi, long long* out) {
  char* end = nullptr;
  // Base 0 lets the prefix choose the base: 256 and 0x100 are the same number, and a leading zero
  // means octal, so 010 is 8.
  const long long v = std::strtoll(text, &end, 0);
  if (end == text || *end != '\0' || v < lo || v > hi) return false;
  *out = v;
  return true;
}

// Long options without a one-letter form, numbered after every char.
enum opt_id : int {
  // Shares its value with the short option -h, so both forms reach the same case.
  opt_help = 'h',
  // Starting at 256 keeps these numbers clear of each char value, including the '?' that
  // getopt_long returns for an error.
  opt_files = 256,
  opt_version,
  opt_pty,
  opt_tcp,
  opt_kiss,
  opt_bdcstcall,
  opt_tnc_port,
  opt_rate,
  opt_loss,
  opt_bit_errors,
  opt_duplicates,
  opt_uplink_loss,
  opt_seed,
  opt_no_round_robin,
  opt_queue,
  opt_block,
  opt_fragment,
  opt_dir_fill_max,
  opt_pb_every,
  opt_pb_idle,
  opt_first_file,
  opt_epoch,
  opt_uploader,
  opt_log,
  opt_verbose,
  opt_empty_end_pieces,
  opt_no_last_flag,
  opt_no_newest_mark,
  opt_bbscall,
  opt_bbs_store,
  opt_bbs_room,
  opt_bbs_drop_after,
  opt_bbs_drop_every,
  opt_bbs_ack_each,
  opt_bbs_real_login,
  opt_bbs_current,
  opt_bbs_text,
  opt_bbstat,
  opt_uplink_delay,
  opt_uplink_pace,
};

constexpr option long_options[] = {
    {"help", no_argument, nullptr, opt_help},
    {"version", no_argument, nullptr, opt_version},
    {"files", required_argument, nullptr, opt_files},
    {"pty", required_argument, nullptr, opt_pty},
    {"tcp", required_argument, nullptr, opt_tcp},
    {"kiss", no_argument, nullptr, opt_kiss},
    {"bdcstcall", required_argument, nullptr, opt_bdcstcall},
    {"tnc-port", required_argument, nullptr, opt_tnc_port},
    {"rate", required_argument, nullptr, opt_rate},
    {"loss", required_argument, nullptr, opt_loss},
    {"bit-errors", required_argument, nullptr, opt_bit_errors},
    {"duplicates", required_argument, nullptr, opt_duplicates},
    {"uplink-loss", required_argument, nullptr, opt_uplink_loss},
    {"seed", required_argument, nullptr, opt_seed},
    {"no-round-robin", no_argument, nullptr, opt_no_round_robin},
    {"queue", required_argument, nullptr, opt_queue},
    {"block", required_argument, nullptr, opt_block},
    {"fragment", required_argument, nullptr, opt_fragment},
    {"dir-fill-max", required_argument, nullptr, opt_dir_fill_max},
    {"pb-every", required_argument, nullptr, opt_pb_every},
    {"pb-idle", required_argument, nullptr, opt_pb_idle},
    {"first-file", required_argument, nullptr, opt_first_file},
    {"epoch", required_argument, nullptr, opt_epoch},
    {"uploader", required_argument, nullptr, opt_uploader},
    {"log", required_argument, nullptr, opt_log},
    {"verbose", no_argument, nullptr, opt_verbose},
    {"empty-end-pieces", no_argument, nullptr, opt_empty_end_pieces},
    {"no-last-flag", no_argument, nullptr, opt_no_last_flag},
    {"no-newest-mark", no_argument, nullptr, opt_no_newest_mark},
    {"bbscall", required_argument, nullptr, opt_bbscall},
    {"bbs-store", required_argument, nullptr, opt_bbs_store},
    {"bbs-room", required_argument, nullptr, opt_bbs_room},
    {"bbs-drop-after", required_argument, nullptr, opt_bbs_drop_after},
    {"bbs-drop-every", required_argument, nullptr, opt_bbs_drop_every},
    {"bbs-ack-each", no_argument, nullptr, opt_bbs_ack_each},
    {"bbs-real-login", no_argument, nullptr, opt_bbs_real_login},
    {"bbs-current", no_argument, nullptr, opt_bbs_current},
    {"bbs-text", no_argument, nullptr, opt_bbs_text},
    {"bbstat", required_argument, nullptr, opt_bbstat},
    {"uplink-delay", required_argument, nullptr, opt_uplink_delay},
    {"uplink-pace", no_argument, nullptr, opt_uplink_pace},
    {nullptr, 0, nullptr, 0},
};

// The long name of option `id`, for messages.
const char* name_of(int id) {
  // The table ends with an entry whose name is null, which getopt_long needs and this search
  // skips.
  for (const option& o : long_options)
    if (o.name != nullptr && o.val == id) return o.name;
  return "?";
}

void print_usage_hint() {
  std::fputs(usage_line, stderr);
  std::fputs("Try 'pacsat-sim --help' for the options.\n", stderr);
}

// Fills `o` from the command line. Returns 0 to go on, or the exit status:
// 0 after --help or --version, 2 for a wrong command line (the problem
// printed).
int parse_args(int argc, char** argv, options* o) {
  opterr = 1;  // getopt names an unknown option or a missing value
  optind = 1;
  int id;
  while ((id = getopt_long(argc, argv, "h", long_options, nullptr)) != -1) {
    const char* v = optarg;
    long long n = 0;
    // The three helpers below capture by reference and so work on this round's v, n and id. Each
    // prints its own message and returns false, and the check after the switch turns that into
    // exit status 2.
    auto integer = [&](long long lo, long long hi) {
      if (integer_arg(v, lo, hi, &n)) return true;
      std::fprintf(stderr, "pacsat-sim: bad value for --%s: %s\n", name_of(id),
                   v);
      return false;
    };
    auto chance = [&](double* out) {
      if (number_arg(v, 0.0, 1.0, out)) return true;
      std::fprintf(stderr, "pacsat-sim: --%s wants a chance from 0 to 1: %s\n",
                   name_of(id), v);
      return false;
    };
    auto callsign = [&](std::string* out) {
      if (callsign_fits(v)) {
        *out = v;
        return true;
      }
      std::fprintf(stderr, "pacsat-sim: not a callsign: %s\n", v);
      return false;
    };
    bool ok = true;
    switch (id) {
      case opt_help:
        std::fputs(usage_line, stdout);
        std::fputs(usage_text, stdout);
        std::fputs(bbs_usage_text, stdout);
        // A negative value tells main to stop with exit status 0, since 0 from here means carry
        // on.
        return -1;
      case opt_version:
        std::printf("pacsat-sim %s (commit %s)\n", pelorin_version,
                    pelorin_commit);
        return -1;
      case opt_files:
        o->folder = v;
        break;
      case opt_pty:
        o->pty_link = v;
        // The last of --pty and --tcp wins. A --tcp that follows --pty leaves pty_link set, but
        // main does not read it for a TCP endpoint.
        o->tcp = false;
        break;
      case opt_tcp:
        ok = integer(0, 65535);
        o->tcp = true;
        // After a bad value n is still 0 and is stored all the same here and in the cases below;
        // that has no effect, because parsing ends right after the switch and main exits.
        o->tcp_port = static_cast<int>(n);
        break;
      case opt_kiss:
        o->kiss = true;
        break;
      case opt_bdcstcall:
        ok = callsign(&o->sat.bdcstcall);
        break;
      case opt_tnc_port:
        ok = integer(0, 15);
        o->tnc_port = static_cast<int>(n);
        break;
      case opt_rate:
        ok = integer(0, 100000000);
        o->chan.bit_rate = static_cast<long>(n);
        break;
      case opt_loss:
        ok = chance(&o->chan.loss);
        break;
      case opt_bit_errors:
        ok = chance(&o->chan.bit_error);
        break;
      case opt_duplicates:
        ok = chance(&o->chan.duplicate);
        break;
      case opt_uplink_loss:
        ok = chance(&o->uplink_loss);
        break;
      case opt_seed:
        ok = integer(0, 0x7FFFFFFFFFFFFFFFll);
        o->chan.seed = static_cast<std::uint64_t>(n);
        break;
      case opt_no_round_robin:
        o->sat.round_robin = false;
        break;
      case opt_queue:
        ok = integer(1, 20);
        o->sat.queue_limit = static_cast<int>(n);
        break;
      case opt_block:
        ok = integer(1, 244);
        o->sat.block = static_cast<std::size_t>(n);
        break;
      case opt_fragment:
        ok = integer(1, 237);
        o->sat.fragment = static_cast<std::size_t>(n);
        break;
      case opt_dir_fill_max:
        ok = integer(1, 2000);
        o->sat.dir_fill_max = static_cast<std::size_t>(n);
        break;
      case opt_pb_every:
        ok = integer(1, 100000);
        o->sat.pb_every = static_cast<int>(n);
        break;
      case opt_pb_idle:
        ok = integer(10, 3600000);
        o->sat.pb_idle_ms = n;
        break;
      case opt_first_file:
        ok = integer(1, 0xFFFFFFFFll);
        o->cat.first_number = static_cast<std::uint32_t>(n);
        break;
      case opt_epoch:
        ok = integer(0, 0xFFFF0000ll);
        o->cat.epoch = n;
        break;
      case opt_uploader:
        o->cat.uploader = v;
        break;
      case opt_log:
        o->log_path = v;
        break;
      case opt_verbose:
        o->verbose = true;
        break;
      case opt_empty_end_pieces:
        o->sat.empty_end_pieces = true;
        break;
      case opt_no_last_flag:
        o->sat.no_last_flag = true;
        break;
      case opt_no_newest_mark:
        o->sat.no_newest_mark = true;
        break;
      case opt_bbscall:
        ok = callsign(&o->bbs.link.bbscall);
        break;
      case opt_bbs_store:
        o->bbs.store = v;
        break;
      case opt_bbs_room:
        ok = integer(0, 0xFFFFFFFFll);
        o->bbs.ftl0.room = n;
        break;
      case opt_bbs_drop_after:
      case opt_bbs_drop_every:
        ok = integer(0, 0xFFFFFFFFll);
        // Both options share one byte count, and drop_every tells them apart. "--bbs-drop-every
        // 500" gives 500 and true; a later "--bbs-drop-after 300" replaces that with 300 and
        // false.
        o->bbs.ftl0.drop_after = n;
        o->bbs.ftl0.drop_every = id == opt_bbs_drop_every;
        break;
      case opt_bbs_ack_each:
        o->bbs.link.ack_each = true;
        break;
      case opt_bbs_real_login:
        o->bbs.ftl0.real_login = true;
        break;
      case opt_bbs_current:
        o->bbs.ftl0.current = true;
        break;
      case opt_bbstat:
        // Each use adds one more state to the list instead of replacing the last one.
        o->sat.bbstat.emplace_back(v);
        break;
      case opt_bbs_text:
        o->bbs.ftl0.text_only = true;
        break;
      case opt_uplink_delay:
        ok = integer(0, 600000);
        o->bbs.uplink_delay_ms = n;
        break;
      case opt_uplink_pace:
        o->uplink_pace = true;
        break;
      default:  // unknown, or a value missing: getopt said which
        print_usage_hint();
        return 2;
    }
    if (!ok) return 2;
  }
  // What getopt_long left over are plain arguments. The last one wins, and it also overrides a
  // folder given with --files.
  for (int i = optind; i < argc; ++i) o->folder = argv[i];
  if (o->folder.empty()) {
    std::fputs("pacsat-sim: no folder of files given\n", stderr);
    print_usage_hint();
    return 2;
  }
  return 0;
}

// Everything the loop works on.
struct sim_run {
  // main fills this before anything else, and the parts below are built from it in turn: the
  // satellite, the channel, the BBS, the TNC and last the endpoint.
  options opt;
  satellite sat;
  channel chan;
  tnc_side tnc;
  sim_endpoint link;
  // Holds both TNC echoes and KISS frames, in the order in which they are to reach the host. It is
  // cleared when a client leaves or is replaced, so no client gets the tail of another's frame.
  std::vector<std::uint8_t> out;  // bytes waiting for the stream
  std::int64_t start_ms = 0;
  // In milliseconds since start, with fractions, so that short air times do not add up to a
  // rounding error.
  double next_tx_ms = 0.0;         // when the channel is free again
  std::int64_t kiss_since_ms = 0;  // when the TNC last entered KISS mode
  bool passing = false;            // frames go to the host (logged once)
  // The BBS.
  bbs_link bbs;
  ftl0_server ftl0;
  // Owned here; start_bbs hands the server only a plain pointer, so the store has to live as long
  // as ftl0 is in use.
  std::unique_ptr<bbs_disk_store> store;
  // In order of due time, as the uplink delay is the same for each frame and the paced time only
  // grows. bbs_step therefore looks at the front alone.
  std::deque<std::pair<std::int64_t, byte_vector>> delayed;  // due ms, frame
  double uplink_free_ms = 0.0;  // when the paced uplink is free again
};

std::int64_t since_start(const sim_run& r) {
  return sim_clock_ms() - r.start_ms;
}

// All the lines get one time stamp, the moment of this call, not the moment each was added. The
// list is left empty, so the caller can go on using it.
void log_all(const sim_run& r, std::vector<std::string>* lines) {
  const std::int64_t t = since_start(r);
  for (const std::string& l : *lines) sim_log_line(t, l);
  lines->clear();
}

std::string describe_uplink(const byte_vector& f) {
  // Byte 0 is the KISS type byte, then come 7 bytes of destination, 7 of source and the control
  // byte, which makes 16. Anything shorter would be read past its end below.
  if (f.size() < 16)
    return "rx short frame of " + std::to_string(f.size()) + " bytes";
  ax25_addr d;
  ax25_addr s;
  std::copy(f.begin() + 1, f.begin() + 8, d.b);
  std::copy(f.begin() + 8, f.begin() + 15, s.b);
  char dt[10];
  char st[10];
  addr_to_callsign(&d, dt);
  addr_to_callsign(&s, st);
  char line[128];
  std::snprintf(line, sizeof line,
                "rx frame %s>%s port=%d ctl=%02x pid=%02x len=%zu", st, dt,
                f[0] >> 4, f[15], f.size() > 16 ? f[16] : 0, f.size());
  return line;
}

// After "RESTART" a ground station still waits a few seconds, echoing what
// the TNC says, before it reads KISS frames; what the satellite sent then
// would only scroll past as text. So the simulated TNC passes frames on once
// the host has sent its first KISS frame (its parameters), or after this.
constexpr std::int64_t host_settle_ms = 5000;

// True when broadcasts should flow to the host now.
bool host_ready(sim_run* r) {
  // Losing the client or leaving KISS mode closes the gate again, so the next entry into KISS has
  // to meet the condition below anew and is logged anew.
  if (!endpoint_connected(r->link) || r->tnc.mode != tnc_mode::kiss) {
    r->passing = false;
    return false;
  }
  // A TNC that entered KISS at 2000 ms passes frames from the first check at or after 7000 ms, or
  // earlier if host_in_kiss is set before that.
  if (!r->passing && (r->tnc.host_in_kiss ||
                      since_start(*r) - r->kiss_since_ms >= host_settle_ms)) {
    r->passing = true;
    sim_log_line(since_start(*r), "tnc: passing frames to the host");
  }
  return r->passing;
}

// The TCP client left: the next one meets a TNC in its start mode and none
// of the output meant for the last one.
void client_gone(sim_run* r) {
  sim_log_line(since_start(*r), "tcp: client went away");
  // The endpoint has already closed the descriptor by the time endpoint_read or endpoint_write
  // returns -1, so only the TNC and the output are left to reset.
  r->tnc = tnc_make(r->opt.kiss ? tnc_mode::kiss : tnc_mode::text);
  r->out.clear();
}

// A frame from the ground that got through the uplink: the BBS's when it is
// addressed to its callsign, else the satellite's.
void deliver_uplink(sim_run* r, const byte_vector& f,
                    std::vector<std::string>* lines) {
  lines->push_back(describe_uplink(f));
  // The BBS is asked first, and a frame it takes does not reach the satellite. The server is
  // polled right away, so it can act on the new data before the next frame is delivered.
  if (bbs_link_receive(&r->bbs, f, since_start(*r), lines)) {
    ftl0_server_poll(&r->ftl0, &r->bbs, &r->sat.files, sim_wall_seconds(),
                     lines);
    return;
  }
  if (!sat_receive(&r->sat, f, lines)) {
    lines->push_back("sat: not for the broadcast side, ignored");
  }
}

// The BBS's step: delayed uplink frames that are due, then the link's
// timers and sending.
void bbs_step(sim_run* r) {
  std::vector<std::string> lines;
  // The clock is read again for each frame, so one that falls due while earlier ones are handled
  // is delivered in this pass too.
  while (!r->delayed.empty() && r->delayed.front().first <= since_start(*r)) {
    // Moved out before pop_front, which destroys the queue's element.
    const byte_vector f = std::move(r->delayed.front().second);
    r->delayed.pop_front();
    deliver_uplink(r, f, &lines);
  }
  // Runs even when no frame came in. The server goes before the link, so what it hands to the link
  // is there when the link's own poll runs; run calls send_next after this, so a frame put in
  // bbs.tx may leave in the same pass.
  ftl0_server_poll(&r->ftl0, &r->bbs, &r->sat.files, sim_wall_seconds(),
                   &lines);
  bbs_link_poll(&r->bbs, since_start(*r), &lines);
  log_all(*r, &lines);
}

// Reads until the stream has nothing more, feeding each chunk to the TNC, which returns text to
// echo, log lines and complete frames. Each frame then passes the uplink: pacing, loss and delay,
// after which it is either delivered at once or queued for bbs_step.
void take_input(sim_run* r) {
  std::uint8_t buf[4096];
  for (;;) {
    const long n = endpoint_read(&r->link, buf, sizeof buf);
    if (n < 0) {
      client_gone(r);
      return;
    }
    if (n == 0) return;
    tnc_output o;
    // Kept to notice the change into KISS mode, which starts the settling time that host_ready
    // measures. Chunks that arrive while already in KISS do not restart it.
    const tnc_mode before = r->tnc.mode;
    tnc_feed(&r->tnc, buf, static_cast<std::size_t>(n), &o);
    if (before != tnc_mode::kiss && r->tnc.mode == tnc_mode::kiss) {
      r->kiss_since_ms = since_start(*r);
    }
    r->out.insert(r->out.end(), o.echo.begin(), o.echo.end());
    log_all(*r, &o.log);
    std::vector<std::string> lines;
    for (byte_vector& f : o.frames) {
      // Paced, a frame arrives when its air time is over, after the frames
      // before it; a lost one took its air time too.
      std::int64_t due = since_start(*r);
      // With the uplink free at 1000, two frames of 200 ms air time read together at 900 are due
      // at 1200 and 1400. If it had been free since 500 instead, the first would count from 900
      // and be due at 1100.
      if (r->opt.uplink_pace) {
        r->uplink_free_ms =
            std::max(r->uplink_free_ms, static_cast<double>(due)) +
            channel_air_ms(r->chan, f.size());
        // Rounded up, so that a frame does not arrive before its air time is over: 1200.3 becomes
        // 1201.
        due = static_cast<std::int64_t>(std::ceil(r->uplink_free_ms));
      }
      if (!channel_uplink_ok(&r->chan, r->opt.uplink_loss)) {
        lines.push_back(describe_uplink(f) + " (lost on the uplink)");
        continue;
      }
      // Added to the due time only and not to uplink_free_ms: the delay moves each frame later
      // without keeping the uplink busy for longer.
      due += r->opt.bbs.uplink_delay_ms;
      // Without pacing and delay, due is a time already read from the clock, so the frame skips
      // the queue and is delivered in this pass.
      if (due > since_start(*r)) {
        r->delayed.emplace_back(due, std::move(f));
        continue;
      }
      deliver_uplink(r, f, &lines);
    }
    // Written once per chunk, so the lines for frames read together carry the same time.
    log_all(*r, &lines);
  }
}

// Sends the satellite's next frame when the channel is free. Returns false
// when the satellite had nothing to send.
bool send_next(sim_run* r) {
  const double now = static_cast<double>(since_start(*r));
  // A busy channel also counts as true: the satellite has not been asked yet, and run then waits
  // for next_tx_ms instead of treating it as idle.
  if (now < r->next_tx_ms) return true;
  sat_frame f;
  // While the BBS has frames waiting, the satellite is not asked for one, so a busy BBS link holds
  // the broadcasts back.
  if (!r->bbs.tx.empty()) {
    f.frame = std::move(r->bbs.tx.front().frame);
    f.what = std::move(r->bbs.tx.front().what);
    r->bbs.tx.pop_front();
  } else if (!sat_next_frame(&r->sat, static_cast<std::int64_t>(now), &f)) {
    return false;
  }
  // now has reached next_tx_ms at this point, so the air time counts from now and a quiet spell
  // earns no burst afterwards. With now at 1003 and 270 ms of air time, the next frame may go at
  // 1273.
  r->next_tx_ms =
      std::max(r->next_tx_ms, now) + channel_air_ms(r->chan, f.frame.size());
  std::vector<byte_vector> copies;
  std::string what;
  // The air time is charged above, before the channel decides the frame's fate. A frame that
  // yields no copies has thus used its time, and one that yields two is charged only once.
  channel_pass(&r->chan, f.frame, &copies, &what);
  for (const byte_vector& c : copies) {
    // Encoded after the channel, so bit errors hit the frame's bytes and not the KISS framing
    // around them.
    const byte_vector k = kiss_encode(c);
    r->out.insert(r->out.end(), k.begin(), k.end());
  }
  // Logged whether or not a copy got through; the note in brackets is what the channel reported.
  sim_log_line(static_cast<std::int64_t>(now),
               "tx " + f.what + (what.empty() ? "" : " (" + what + ")"));
  return true;
}

void flush_output(sim_run* r) {
  while (!r->out.empty()) {
    const long n = endpoint_write(&r->link, r->out.data(), r->out.size());
    if (n < 0) {
      client_gone(r);
      return;
    }
    // The stream is full or there is no client; the rest stays in out for a later pass.
    if (n == 0) return;
    // A write may take only part of the bytes, so just those taken are removed and the loop tries
    // the rest.
    r->out.erase(r->out.begin(), r->out.begin() + n);
  }
}

// Bytes kept waiting for the stream before the satellite sends more: enough
// for one frame, so that a slow reader slows the satellite down instead of
// piling frames up.
constexpr std::size_t out_high_water = 1024;

// One pass takes a new client, reads input, steps the BBS, sends at most one frame, writes what
// the stream accepts and then waits. Input comes before host_ready, so a KISS frame read in this
// pass can open the gate for sending in the same pass.
void run(sim_run* r) {
  while (!sim_quit_requested()) {
    if (r->link.tcp && endpoint_accept(&r->link)) {
      sim_log_line(since_start(*r), "tcp: client connected");
      // A newer client replaces an older one inside endpoint_accept, without client_gone being
      // called, so the same reset is needed here.
      r->tnc = tnc_make(r->opt.kiss ? tnc_mode::kiss : tnc_mode::text);
      r->out.clear();
    }
    take_input(r);
    bbs_step(r);
    bool idle = true;
    const bool ready = host_ready(r);
    // The limit is tested before sending, so out may pass it by one frame and its copies. When out
    // is too full, idle stays true although the satellite was not asked, and the pass waits for
    // the stream.
    if (ready && r->out.size() < out_high_water) idle = !send_next(r);
    flush_output(r);
    // Waiting for the host (text mode, no client) only input can change
    // anything, and input ends the wait; an idle satellite still has its
    // list timer to keep.
    int wait_ms = !ready ? 200 : idle ? 20 : 0;
    if (!idle) {
      // A frame was sent or the channel is busy, so the wait runs to the end of the air time, in
      // steps of at most 50 ms that let the BBS's timers and delayed frames be looked at. A gap of
      // 230 waits 50, 12.7 waits 12, and 0.4 becomes 0 and loops again at once.
      const double gap = r->next_tx_ms - static_cast<double>(since_start(*r));
      wait_ms = gap > 0 ? static_cast<int>(std::min(gap, 50.0)) : 0;
    }
    // Output left over means that the stream would take no more. Without this minimum a due frame
    // would make the wait 0 and the loop would spin; the wait ends early once the stream can take
    // bytes.
    if (!r->out.empty()) wait_ms = std::max(wait_ms, 5);
    if (wait_ms > 0) endpoint_wait(r->link, !r->out.empty(), wait_ms);
  }
}

// Opens the upload store and starts the BBS; false (printed) when no store
// can be had.
bool start_bbs(sim_run* r, std::vector<std::string>* lines) {
  const bbs_options& b = r->opt.bbs;
  bbs_link_config lc = b.link;
  // Port 3 gives 0x30 and the highest, 15, gives 0xF0, so the value fits in one byte.
  lc.kiss_byte = static_cast<std::uint8_t>(r->opt.tnc_port << 4);
  r->bbs = bbs_link_make(lc);
  // Without --bbs-store uploads last for this run only: the served folder is
  // left as it is (it may be read-only, or a source tree).
  r->store = std::make_unique<bbs_disk_store>(
      b.store.empty() ? bbs_temp_folder() : b.store);
  if (!r->store->ok()) {
    std::fprintf(stderr, "pacsat-sim: cannot use %s for uploads\n",
                 r->store->folder().c_str());
    return false;
  }
  // A failure here is only logged, and the BBS starts all the same; just an unusable store stops
  // the program.
  if (!ftl0_server_start(&r->ftl0, b.ftl0, r->store.get(), &r->sat.files,
                         lines)) {
    lines->push_back("ftl0: ERROR: some stored uploads could not be read");
  }
  std::printf("pacsat-sim: BBS %s keeps uploads in %s\n", lc.bbscall.c_str(),
              r->store->folder().c_str());
  lines->push_back("bbs: " + lc.bbscall + " keeps uploads in " +
                   r->store->folder());
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  sim_run r;
  // A negative status means that --help or --version has printed its text, which is a success for
  // the shell.
  if (const int status = parse_args(argc, argv, &r.opt); status != 0)
    return status < 0 ? 0 : status;
  const options& o = r.opt;

  // Collects messages from the whole setup, beginning before the log is open. log_all writes them
  // just before the loop, so they share one time stamp.
  std::vector<std::string> lines;
  std::vector<catalog_source> sources;
  std::string error;
  if (!folder_read(o.folder, &sources, &error, &lines)) {
    std::fprintf(stderr, "pacsat-sim: %s\n", error.c_str());
    return 1;
  }
  if (!sim_log_open(o.log_path, o.verbose)) {
    std::fprintf(stderr, "pacsat-sim: cannot open the log %s\n",
                 o.log_path.c_str());
    return 1;
  }
  // Taken before anything calls since_start, whose results are all relative to this moment.
  r.start_ms = sim_clock_ms();
  sat_config sc = o.sat;
  sc.kiss_byte = static_cast<std::uint8_t>(o.tnc_port << 4);
  // The satellite gets the BBS callsign as well, so --bbscall has to reach both configurations.
  sc.bbscall = o.bbs.link.bbscall;
  r.sat = sat_make(sc, catalog_build(sources, o.cat, &lines));
  r.chan = channel_make(o.chan);
  // After sat_make, because start_bbs passes the catalog held in r.sat on to the server.
  if (!start_bbs(&r, &lines)) return 1;
  r.tnc = tnc_make(o.kiss ? tnc_mode::kiss : tnc_mode::text);

  // Installed before the endpoint opens: from here a signal only sets the flag, so the program
  // still reaches endpoint_close, which removes the symlink. With the default action it would end
  // at once and leave the link behind.
  sim_signals_install();
  const bool opened = o.tcp ? endpoint_open_tcp(&r.link, o.tcp_port, &error)
                            : endpoint_open_pty(&r.link, o.pty_link, &error);
  if (!opened) {
    std::fprintf(stderr, "pacsat-sim: %s\n", error.c_str());
    return 1;
  }

  // sc is the copy the satellite was made from, so this prints the callsign actually in use.
  std::printf("pacsat-sim: serving %zu files from %s as %s\n",
              r.sat.files.files.size(), o.folder.c_str(), sc.bdcstcall.c_str());
  for (const sim_file& f : r.sat.files.files) {
    std::printf("pacsat-sim:   %lx %s %zu bytes (header %zu)\n",
                static_cast<unsigned long>(f.file_id), f.name.c_str(),
                f.file.size(), f.header_length);
    char line[160];
    // Cut to 159 characters for the log if the name is long; the line printed above has no such
    // limit.
    std::snprintf(
        line, sizeof line,
        "catalog: %lx %s size=%zu header=%zu upload_time=%lu range=[%lu,%lu]",
        static_cast<unsigned long>(f.file_id), f.name.c_str(), f.file.size(),
        f.header_length, static_cast<unsigned long>(f.upload_time),
        static_cast<unsigned long>(f.t_old),
        static_cast<unsigned long>(f.t_new));
    lines.push_back(line);
  }
  if (o.tcp) {
    // The port read back after bind, not the option's value: with --tcp 0 this is the only place
    // where the user learns it.
    std::printf("pacsat-sim: listening on 127.0.0.1:%d\n", r.link.tcp_port);
    lines.push_back("tcp: listening on 127.0.0.1:" +
                    std::to_string(r.link.tcp_port));
  } else if (!r.link.link_path.empty()) {
    std::printf("pacsat-sim: pty %s linked at %s\n", r.link.slave_path.c_str(),
                r.link.link_path.c_str());
    lines.push_back("pty: " + r.link.slave_path + " linked at " +
                    r.link.link_path);
  } else {
    std::printf("pacsat-sim: pty %s\n", r.link.slave_path.c_str());
    lines.push_back("pty: " + r.link.slave_path);
  }
  lines.push_back(std::string("tnc: starts in ") + (o.kiss ? "KISS" : "text") +
                  " mode");
  // When stdout is a pipe or a file it is buffered in full, so without this a script waiting for
  // the pty path or the port would see nothing while the loop runs.
  std::fflush(stdout);
  log_all(r, &lines);

  // Returns only after SIGINT, SIGTERM or SIGHUP; a client that leaves does not end it.
  run(&r);

  char summary[320];
  std::snprintf(summary, sizeof summary,
                "end: %ld frames sent, %ld lost, %ld damaged, %ld duplicated; "
                "%ld requests taken, %ld refused; BBS: %ld connections, "
                "%ld uploads, %ld refused, %ld I frames resent, %ld polls",
                r.chan.sent, r.chan.lost, r.chan.damaged, r.chan.duplicated,
                r.sat.requests, r.sat.refusals, r.bbs.connections,
                r.ftl0.uploads, r.ftl0.refusals, r.bbs.frames_resent,
                r.bbs.polls);
  // Has to come before sim_log_close, after which lines no longer reach the file.
  sim_log_line(since_start(r), summary);
  endpoint_close(&r.link);
  // Only the temporary folder is removed. A folder named with --bbs-store keeps its uploads for
  // the next run.
  if (o.bbs.store.empty()) r.store->remove_all();
  sim_log_close();
  return 0;
}

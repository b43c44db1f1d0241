// sim/ftl0_server.h: the BBS's FTL0 upload server, on the link of
// sim/bbs_link.h, keeping uploads in a bbs_store and adding finished ones to
// the satellite's catalog.
//
// On each connection it sends LOGIN_RESP (the time now, `login_flags`).
// Then, for the packets of sim/ftl0_packet.h:
//   - UPLOAD_CMD, file number 0: UL_GO_RESP with a new number (above every
//     file and upload held) and offset 0, or UL_ERROR_RESP 13 when the
//     length does not fit in `room` (bytes offered by the partial uploads
//     plus those of the finished ones count as used).
//   - UPLOAD_CMD of a partial upload: UL_GO_RESP with its number and the
//     bytes stored; UL_ERROR_RESP 2 when the length differs from the first
//     offer. Of a finished upload or a file of the catalog: 12. Any other
//     number: 4.
//   - DATA: appended to the open upload, durably, before anything else
//     happens. Bytes beyond the offered length are not stored (the upload
//     then fails at DATA_END).
//   - DATA_END: the upload must hold exactly its offered length and carry a
//     good header (sim/pfh_check.h), else UL_NAK_RESP 14 (bad header or
//     wrong length), 15 (header checksum) or 16 (body checksum), and the
//     upload is forgotten. With `current` set, a header whose FILE_NUMBER is
//     not the number given is refused with 14. A good upload is stamped
//     (file number, upload time), kept as finished, added to the catalog and
//     answered UL_ACK_RESP. A store that fails answers UL_NAK_RESP 3 and
//     keeps the partial upload.
// Packets it does not expect (DATA or DATA_END with no upload open, server
// packets, anything unreadable) are logged and ignored, as a server that
// waits for the next command would do.
//
// Text sessions: when the first I frame of a connection does not read as a
// client packet (or `text_only` is set, and then instead of LOGIN_RESP) the
// connection becomes a text session: the greeting line ftl0_text_greeting,
// then each line received (ended by CR, or by LF not after a CR, or cut at
// 250 characters) echoed back ended by CR.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "sim/bbs_link.h"
#include "sim/bbs_store.h"
#include "sim/catalog.h"

inline constexpr char ftl0_text_greeting[] =
    "PACSAT-SIM BBS: type text, it is echoed\r";

struct ftl0_config {
  std::uint8_t login_flags = 0;
  bool real_login = false;       // LOGIN_RESP as a real server sends it
  bool current = false;          // the header must carry the number given
  bool text_only = false;        // every connection is a text session
  std::int64_t room = -1;        // bytes for uploads; -1 unlimited
  std::int64_t drop_after = -1;  // drop the link after this many data
                                 // bytes in one connection; -1 never
  bool drop_every = false;       // drop in every connection such, not in
                                 // the first one only
};

enum class ftl0_session { none, undecided, ftl0, text };

struct ftl0_server {
  ftl0_config config;
  bbs_store* store = nullptr;  // the caller's; outlives the server
  std::vector<bbs_partial> partial;
  std::vector<std::uint32_t> finished;  // numbers of finished uploads
  std::uint64_t finished_bytes = 0;
  std::uint32_t next_number = 1;  // lowest number a new upload may get
  ftl0_session session = ftl0_session::none;
  // The upload that DATA goes to.
  bool open = false;
  std::uint32_t file_no = 0;
  bool overflow = false;        // bytes past the offered length came
  std::int64_t conn_bytes = 0;  // data bytes of this connection
  std::string text_line;        // text session: the line being typed
  bool text_cr = false;         // text session: the last byte was CR
  bool dropped = false;         // drop_after has dropped a link
  long uploads = 0;             // acknowledged
  long refusals = 0;            // UL_ERROR_RESP and UL_NAK_RESP sent
};

// A server on `store`: loads what it holds, adds the finished uploads to
// `cat` (one whose number is taken is left out with a line in `log`).
// False when the store could not be read (what could be is used).
bool ftl0_server_start(ftl0_server* s, const ftl0_config& config,
                       bbs_store* store, catalog* cat,
                       std::vector<std::string>* log);

// Takes the link's events and received fields in order and answers them;
// `now_s` (seconds since 1970) is the login and upload time. Lines for the
// log are appended to `log`.
void ftl0_server_poll(ftl0_server* s, bbs_link* l, catalog* cat,
                      std::int64_t now_s, std::vector<std::string>* log);

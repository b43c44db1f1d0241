// broadcast/mail_for_me.h: files addressed to this station (MYCALL), and
// the line that points one out when it has been downloaded.
#pragma once

#include <cstddef>
#include <cstdint>

struct pfh_text;

// True when `destination` (at most `n` bytes, it ends earlier at a NUL)
// names this station: the callsign of settings.mycall, either case, with
// or without an SSID on either side ("n0call", "N0CALL-3" for N0CALL),
// blanks around it ignored. false without a MYCALL.
[[nodiscard]] bool mail_is_for_me(const char* destination, std::size_t n);

// A downloaded file's header texts: when it is addressed to this station,
// prints "Mail for %s: %lx from %s, %s\n" (MYCALL, the file number, its
// source and title shown as render_field shows them; ", title" left out
// when there is none) whatever `monitor` says, and records the same line
// in plr.log with control bytes written as '.'. Nothing otherwise.
void mail_announce(std::uint32_t file_id, const pfh_text& text);

// ax25/ax25lnk.cpp: see ax25lnk.h.
#include "ax25/ax25lnk.h"

#include "shell/settings.h"

constinit ax25_link_record ax25_link{};

void ax25_init() {
  ax25_link = ax25_link_record{};
  callsign_to_addr(settings.mycall, &ax25_link.own_addr);
  callsign_to_addr(settings.bbscall, &ax25_link.peer_addr);
  ax25_link.kiss_port = settings.tncid;
  ax25_link.window = static_cast<std::uint8_t>(settings.maxframe);
}

void ax25_poll() {}

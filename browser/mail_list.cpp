// browser/mail_list.cpp: see mail_list.h.
#include "browser/mail_list.h"

#include <cstdio>

#include "broadcast/mail_for_me.h"
#include "broadcast/pfh.h"
#include "broadcast/plrdirf.h"
#include "browser/listdir.h"
#include "settings/settings.h"

// Walks the directory from its last index down in a single call and prints each entry addressed to
// this station through list_entry, with no mark filter. The column header waits for the first
// match, so it is not printed above an empty result.
void list_mail() {
  if (!mycall_valid()) {
    std::printf("Error: MYCALL not set\n");
    return;
  }
  int shown = 0;
  for (int i = dir_count() - 1; i >= 0; --i) {
    dir_entry e{};
    dir_get(i, &e);
    pfh_text text{};
    pfh_get_text(&text, e.pfh, e.pfh_length);
    if (!mail_is_for_me(text.destination, sizeof text.destination)) continue;
    if (shown++ == 0) {
      std::printf("FileNum  S To     From   Upload Time  Titl");
      std::printf("e                        Size  %%\n");
    }
    (void)list_entry(i, 0);
  }
  if (shown == 0) std::printf("No mail for %s\n", settings.mycall);
}

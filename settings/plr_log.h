// settings/plr_log.h: the activity log plr.log, written by every subsystem.
#pragma once

// Activity log plr.log: opened first and closed last by the main loop.
// Records outside that span are dropped.
void log_open();
void log_close();
// Appends "<24 characters of local time> - <text>\n"; `text` has no newline.
void log_write(const char* text);

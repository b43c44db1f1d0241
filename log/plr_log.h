// log/plr_log.h: the activity log plr.log, written by every subsystem.
#pragma once

// Activity log plr.log: opened first and closed last by the main loop.
// Records outside that span are dropped.
void log_open();
void log_close();
// Closes plr.log and opens it again under its name, so that a log moved
// away (logrotate) is continued in a new file, which begins with the record
// "Log reopened". Nothing while no log is open; when the new file cannot be
// opened, "Error: log open error[plr.log]" and logging stops.
void log_reopen();
// Appends "<24 characters of local time> - <text>\n"; `text` has no newline.
void log_write(const char* text);
// The i-th most recent record beginning "ERROR" (any case), newest at 0,
// kept from the last five whether or not a log is open; nullptr beyond them.
[[nodiscard]] const char* log_recent_error(int i);

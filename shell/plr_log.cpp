// shell/plr_log.cpp: being written.

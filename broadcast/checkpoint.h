// broadcast/checkpoint.h: saves what reception has gathered while the
// program runs, so that a crash or a power cut loses only the last seconds:
// the dirty downloads (their .act synced, then their .hol files), the
// directory (PB__ files, then pfhdir.hol) and slist.dat.
#pragma once

// Called once per main-loop pass, after file_rx_settle (which writes the
// gathered pieces and finishes the downloads set aside); a few comparisons
// when nothing is due. Times are whole seconds of clock_now:
// - the dirty downloads are committed together (file_rx_commit) 10 s after
//   the first of them changed, or at once when 256 are dirty; while frames
//   wait to be taken the commit runs beside them on the helper thread
//   (file_rx_commit_start), and waits for the helper to be free;
// - the directory is saved quietly (dir_checkpoint) 10 s after new headers
//   arrived, and at most once every 60 s;
// - slist.dat is written 10 s after a mark or a download changed it.
// A save that fails is reported once (write_report.h) and tried again at the
// next due time; the others go on.
void checkpoint_poll();

// True while a change waits for its save time: the main loop's idle wait
// must then end at every new second of the clock.
[[nodiscard]] bool checkpoint_waiting();

void checkpoint_test_reset();

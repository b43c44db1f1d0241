// web/station_page.h: the station page, a static site written into the
// folder WEBDIR names, for any browser or web server to show; nothing
// listens on a network. Off while WEBDIR is not set.
//
// The site: index.html (the station and the directory), msg/NUM.html (a
// page per downloaded file, its picture or binary body copied under
// files/), passes.html (the passes from passes.csv, with a plot) and
// outbox.html (the upload files). Every file is written whole under a
// temporary name and renamed over the old one, so a reader never sees half
// of one.
#pragma once

// Start (after the directory and the selection list are loaded): makes the
// folder and notes which downloaded files lack a page, or have one older
// than their .dl.
void station_page_start();

// Called once a pass of the main loop (`worked`: the pass did something).
// After work, at most once every 10 s, index.html, passes.html and
// outbox.html are made again, each written only when its text changed,
// together with the pages of files downloaded since. Pages still owed (a
// start with many downloaded files) are written a few at a time: in those
// regenerations, and in passes that found nothing else to do.
void station_page_poll(bool worked);
// Milliseconds until station_page_poll has something due; -1 when nothing
// is.
[[nodiscard]] long station_page_wait_hint_ms();
// At exit: the three pages written now, and of the message pages owed (this
// run's downloads first) as many as 2 s allow; the next start finds the
// rest.
void station_page_write_now();

// True while the site is on (WEBDIR set).
[[nodiscard]] bool station_page_on();

void station_page_test_reset();

// tnc/pbkiss.h: the KISS link to the TNC: set-up and leave, the receive and
// transmit queues, the KISS decoder and encoder, KISS parameter frames.
#pragma once

#include <cstdint>

#include "framelib/pblib.h"

// Received frames in arrival order (KISS command byte first). Only
// kiss_receive appends; the consumers take from the head.
extern constinit frame_queue rx_queue;
// Frames waiting to be sent, in order; anyone may append, only
// kiss_transmit takes.
extern constinit frame_queue tx_queue;

// Opens the port named by the settings, sets the TNC up (unless kisstnc),
// queues the parameter frames, starts the KISS log and the replay file. Ends
// the program with status 1 when the port cannot be used.
void kiss_open();

// Takes the TNC out of KISS mode (unless kisstnc) and stops the KISS log.
void kiss_close();

// Decodes at most one frame (from the replay file while it lasts, then the
// port) onto rx_queue; reads nothing while more than 20 frames wait.
void kiss_receive();

// Sends at most one frame of tx_queue (with xmitok off: shows and drops).
void kiss_transmit();

// Queues the two-byte parameter frame {tncid<<4 | cmd, value} unless value
// is -1.
void kiss_send_param(int command, std::int16_t value);

// Echoes what the TNC sends for `seconds` seconds (start and end only).
void tnc_wait_echo(int seconds);

// The port's file descriptor for the idle wait, -1 when none.
[[nodiscard]] int kiss_port_fd();

// True when the last kiss_receive or kiss_transmit call did work (read or
// sent a byte), so the main loop must not wait.
[[nodiscard]] bool kiss_busy();

// Frees both queues and restores the start state (tests only).
void pbkiss_test_reset();

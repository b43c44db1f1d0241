// tnc/pbkiss.h: the KISS link to the TNC: set-up and leave, the receive and
// transmit queues, the KISS decoder and encoder, KISS parameter frames.
#pragma once

#include <cstdint>

#include "framelib/pblib.h"

// Received frames in arrival order (KISS command byte first). Only
// kiss_receive appends; the consumers take from the head.
extern constinit frame_queue rx_queue;
// Called with each frame as it is put on rx_queue (nullptr: none), so that
// a module above can note what was heard before anyone consumes it.
using kiss_rx_observer = void (*)(const frame_buf*);
extern constinit kiss_rx_observer rx_observer;
// Frames waiting to be sent, in order; anyone may append, only
// kiss_transmit takes.
extern constinit frame_queue tx_queue;

// Opens the port named by the settings, sets the TNC up (unless kisstnc),
// queues the parameter frames, starts the KISS log and the replay file. Ends
// the program with status 1 when the port cannot be used.
void kiss_open();

// Takes the TNC out of KISS mode (unless kisstnc) and stops the KISS log.
void kiss_close();

// Reads a block of bytes (from the replay file while it lasts, then the
// port) and decodes every complete frame in it onto rx_queue, in order,
// until more than 20 frames wait; the rest of the block is kept for the next
// call. Reads and decodes nothing while more than 20 frames wait. While the
// KISS log is open every byte read is appended to it, except when the
// replay file is the log file itself (compared as files, not names). A port
// with a descriptor is read only while it may hold bytes: the last read
// filled the block, kiss_port_readable was called since, or 5 ms passed
// since the last read (for a loop too busy to wait).
void kiss_receive();

// Tells the receiver that the port's descriptor was seen readable (by the
// idle wait), so the next kiss_receive reads it.
void kiss_port_readable();

// Milliseconds until the port wants a call of its own (a reconnect attempt
// is due), -1 when none.
[[nodiscard]] long kiss_port_wait_hint_ms();

// Sends at most one frame of tx_queue (with xmitok off: shows and drops).
// First bounds tx_queue: while more than 64 frames or 16384 bytes wait, the
// oldest are dropped, with one "Error: TNC takes no frames, oldest
// dropped[%d]\n" line (the count of that call) until a frame is sent whole
// again. Never waits for the port: a byte it cannot take now is sent by a
// later call. After the port reconnected, a frame cut by the loss is sent
// again whole from its first byte, and the decoder drops a half-received
// frame and hunts for a FEND.
void kiss_transmit();

// Queues the two-byte parameter frame {tncid<<4 | cmd, value} unless value
// is -1.
void kiss_send_param(int command, std::int16_t value);

// Echoes what the TNC sends for `seconds` seconds (start and end only): a
// line feed before each CR, the other bytes as terminal_render_byte shows
// them, so that no byte from the port can drive the terminal.
void tnc_wait_echo(int seconds);

// False while the port's connection to the TNC is lost (a TCP TNC gone, a
// serial device unplugged) and not yet back; true otherwise, also when no
// port is in use (replay, BPQ).
[[nodiscard]] bool kiss_port_up();

// The port's connection count (serial_connection): a new value means the
// TNC's byte stream started afresh.
[[nodiscard]] unsigned long kiss_port_connection();

// The port's file descriptor for the idle wait, -1 when none.
[[nodiscard]] int kiss_port_fd();

// True when the last kiss_receive or kiss_transmit call did work (read or
// sent a byte, took a frame), so the main loop must not wait.
[[nodiscard]] bool kiss_busy();

// True when a frame waits to be sent (queued or under way) and the port
// would take a byte now (always with xmitok off or bpq on): the next
// kiss_transmit will move it. A frame the port cannot take is no work.
[[nodiscard]] bool kiss_tx_waiting();

// True while the port's kernel holds back bytes already put: the idle wait
// should also end when kiss_port_fd() becomes writable.
[[nodiscard]] bool kiss_port_blocked();

// Frees both queues and restores the start state (tests only).
void pbkiss_test_reset();

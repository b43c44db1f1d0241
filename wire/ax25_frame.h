// wire/ax25_frame.h: the layout of an AX.25 frame as it travels in a KISS
// data frame between this program and the TNC, and the control and PID
// values the program sends or looks for. Holds no state and knows no other
// module.
//
// A frame is the KISS command byte (the TNC port in the high nibble, 0 for
// data), the destination and source addresses of seven bytes each (no
// digipeaters), the control byte, then for I and UI frames the PID and the
// information field. Frames from the TNC end with the two bytes of the frame
// check sequence; frames to it do not.
#pragma once

#include <cstdint>

namespace ax25_frame {

// Byte offsets within the KISS data frame.
inline constexpr int kiss_at = 0;
inline constexpr int dest_at = 1;
inline constexpr int source_at = 8;
inline constexpr int control_at = 15;
inline constexpr int pid_at = 16;
inline constexpr int info_at = 17;
// Within an address: the SSID octet (C or H bit 0x80, end-of-address 0x01).
inline constexpr int ssid_at = 6;

// An S or U frame: the KISS byte, the addresses and the control byte.
inline constexpr int su_length = control_at + 1;  // 16
// The header in front of an information field: the same and the PID.
inline constexpr int header_length = info_at;  // 17
// The frame check sequence at the end of a received frame.
inline constexpr int crc_bytes = 2;

// Control bytes with the poll/final bit clear.
inline constexpr std::uint8_t UI = 0x03;
inline constexpr std::uint8_t SABM = 0x2F;
inline constexpr std::uint8_t DISC = 0x43;
inline constexpr std::uint8_t UA = 0x63;
inline constexpr std::uint8_t DM = 0x0F;
// The poll/final bit of the control byte.
inline constexpr std::uint8_t PF = 0x10;

// PIDs: no layer 3 (text and FTL0 packets), and the PACSAT broadcasts.
inline constexpr std::uint8_t PID_NONE = 0xF0;
inline constexpr std::uint8_t PID_FILE = 0xBB;
inline constexpr std::uint8_t PID_DIR = 0xBD;

}  // namespace ax25_frame

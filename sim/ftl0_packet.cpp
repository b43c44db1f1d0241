// sim/ftl0_packet.cpp: FTL0 packet reading and building.
#include "sim/ftl0_packet.h"

namespace {

// Each byte is widened before its shift, so a high top byte cannot overflow a signed int. Bytes 01
// 02 00 00 give 513. The caller must have checked that four bytes are there.
std::uint32_t le32(const std::uint8_t* p) {
  return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 |
         std::uint32_t{p[2]} << 16 | std::uint32_t{p[3]} << 24;
}

void put32(byte_vector* out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out->push_back((v >> (8 * i)) & 0xFF);
}

}  // namespace

bool ftl0_parse(const byte_vector& info, ftl0_in* out) {
  *out = ftl0_in{};
  if (info.size() < 2) return false;
  // Set before the length checks, so the caller can still log the type of a packet that is
  // refused.
  out->type = info[1];
  const std::size_t after = info.size() - 2;
  // Only the low 8 bits are compared: 256 bytes after the header agree with a length byte of 0,
  // which is why each case checks the full count again.
  if ((after & 0xFF) != info[0]) return false;
  switch (info[1]) {
    case ftl0::DATA:
      if (after == 0 || after > 255) return false;
      out->data = info.data() + 2;
      out->data_length = after;
      return true;
    case ftl0::DATA_END:
      return after == 0;
    case ftl0::UPLOAD_CMD:
      if (after != 8) return false;
      out->file_no = le32(info.data() + 2);
      out->length = le32(info.data() + 6);
      return true;
    default:
      return false;
  }
}

byte_vector ftl0_login_resp(std::uint32_t login_time, std::uint8_t flags,
                            bool real_form) {
  // The length byte counts four time bytes and one flag byte, 5, plus the three trailing zeros in
  // the real form, 8.
  byte_vector p{static_cast<std::uint8_t>(real_form ? 8 : 5), ftl0::LOGIN_RESP};
  put32(&p, login_time);
  p.push_back(flags);
  if (real_form) p.insert(p.end(), {0x00, 0x00, 0x00});
  return p;
}

byte_vector ftl0_go_resp(std::uint32_t file_no, std::uint32_t offset) {
  byte_vector p{8, ftl0::UL_GO_RESP};
  put32(&p, file_no);
  put32(&p, offset);
  return p;
}

byte_vector ftl0_error_resp(std::uint8_t code) {
  return {1, ftl0::UL_ERROR_RESP, code};
}

byte_vector ftl0_ack_resp() { return {0, ftl0::UL_ACK_RESP}; }

byte_vector ftl0_nak_resp(std::uint8_t code) {
  return {1, ftl0::UL_NAK_RESP, code};
}

std::string ftl0_type_name(std::uint8_t type) {
  static constexpr const char* names[] = {
      "DATA",       "DATA_END",      "LOGIN_RESP",  "UPLOAD_CMD",
      "UL_GO_RESP", "UL_ERROR_RESP", "UL_ACK_RESP", "UL_NAK_RESP"};
  // The table is indexed by type, so its order must follow the constants in namespace ftl0.
  if (type < 8) return names[type];
  return "TYPE" + std::to_string(type);
}

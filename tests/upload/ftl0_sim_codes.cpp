// tests/upload/ftl0_sim_codes.cpp: the simulator's FTL0 numbers, in a unit
// of their own (its header and the client's share a namespace).
#include "tests/upload/ftl0_sim_codes.h"

#include "sim/ftl0_packet.h"

std::vector<ftl0_number> sim_ftl0_numbers() {
  return {
      {"DATA", ftl0::DATA},
      {"DATA_END", ftl0::DATA_END},
      {"LOGIN_RESP", ftl0::LOGIN_RESP},
      {"UPLOAD_CMD", ftl0::UPLOAD_CMD},
      {"UL_GO_RESP", ftl0::UL_GO_RESP},
      {"UL_ERROR_RESP", ftl0::UL_ERROR_RESP},
      {"UL_ACK_RESP", ftl0::UL_ACK_RESP},
      {"UL_NAK_RESP", ftl0::UL_NAK_RESP},
      {"ER_BAD_CONTINUE", ftl0::ER_BAD_CONTINUE},
      {"ER_NO_SUCH_FILE_NUMBER", ftl0::ER_NO_SUCH_FILE_NUMBER},
      {"ER_FILE_COMPLETE", ftl0::ER_FILE_COMPLETE},
      {"ER_NO_ROOM", ftl0::ER_NO_ROOM},
  };
}

// broadcast/plrdir.cpp: being written.
#include "broadcast/plrdir.h"
constinit frame_queue partial_pfh_list{};
constinit bool dir_up_to_date = false;
void dir_bcast_handle(const std::uint8_t*, int) {}
void plrdir_test_reset() {}

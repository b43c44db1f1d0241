// broadcast/file_rx.cpp: being written.
#include "broadcast/file_rx.h"
constinit frame_queue download_list{};
void file_bcast_handle(const std::uint8_t*, int) {}
void file_rx_store_all() {}
void file_rx_test_reset() {}

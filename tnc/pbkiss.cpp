// tnc/pbkiss.cpp: being written.
#include "tnc/pbkiss.h"
constinit frame_queue rx_queue{};
constinit frame_queue tx_queue{};
void kiss_open() {}
void kiss_close() {}
void kiss_receive() {}
void kiss_transmit() {}
int kiss_port_fd() { return -1; }
bool kiss_busy() { return false; }

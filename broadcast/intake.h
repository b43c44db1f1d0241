// broadcast/intake.h: picks broadcast frames off the head of rx_queue.
#pragma once

// 0 when it consumed (and freed) the head frame; -1 when the queue was empty
// or the frame was not a broadcast for it (back at the head).
int bcast_intake();

void intake_test_reset();

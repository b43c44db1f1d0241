// shell/main_loop.h: the polling loop, the console keys, help and status.
#pragma once

// Start-up, the passes until quit_requested, shutdown.
void main_loop();
void console_poll();
void show_help();
void show_status();
void start_hook();
void stop_hook();

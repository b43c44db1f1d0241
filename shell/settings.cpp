// shell/settings.cpp: being written.
#include "shell/settings.h"
constinit settings_record settings{};
constinit std::uint8_t quit_requested = 0;
constinit std::uint8_t console_mode = 0;
constinit std::uint8_t monitor = 1;
constinit std::uint8_t man_dir_request = 0;
constinit std::uint8_t man_msg_request = 0;
constinit std::uint8_t upload_request = 0;

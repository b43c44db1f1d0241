// shell/config.h: the reader of plr.cfg and the information block.
#pragma once

#include "settings/settings.h"

// Reads settings.config_file_name, echoing each value. A missing or
// unreadable file prints "Error: configuration file not found." and ends the
// program with status 1.
void read_config();

// Prints the information block of the I key and the toggles.
void show_info();

// tests/support/screen_text.h: fixed blocks the program prints that tests at
// more than one level compare against.
#pragma once

#include <string>

// The help block (keys H and ?), to the letter.
inline const std::string help_block =
    "--- Help ----------------------\n"
    "Q       Quit\n"
    "D       Man Directory request\n"
    "Space   Man Message request\n"
    "U       Upload start\n"
    "I       Info\n"
    "S       Status\n"
    "L,V     List-Dir\n"
    "ctrl-V  Verbose mode\n"
    "ctrl-X  HexDump mode\n"
    "ctrl-H  Header mode\n"
    "ctrl-K  KissLog mode\n"
    "ctrl-A  Auto mode\n"
    "T       Terminal(AX.25 test)\n"
    "H       Help\n"
    "-------------------------------\n";

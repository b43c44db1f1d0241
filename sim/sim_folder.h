// sim/sim_folder.h: reads the folder of files the simulated satellite serves.
#pragma once

#include <string>
#include <vector>

#include "sim/catalog.h"

// Reads every ordinary file of `path` (not hidden, not a "*.meta" sidecar),
// sorted by name, with its modification time and the text of its sidecar
// "<name>.meta" when there is one. False, with `error` set, when the folder
// cannot be read; a file that cannot be read is left out with a line in
// `log`.
bool folder_read(const std::string& path, std::vector<catalog_source>* out,
                 std::string* error, std::vector<std::string>* log);

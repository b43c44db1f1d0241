// web/outbox_page.h: outbox.html, the upload files and where each stands.
#pragma once

#include <string>
#include <vector>

#include "browser/outbox.h"

// One row per upload file, in the order and with the states LU shows
// (outbox_rows); "No upload files." when there is none.
[[nodiscard]] std::string outbox_page_text(const std::vector<outbox_row>& rows);

// requests/requests.h: directory fill and file requests, the satellite's
// answers and its broadcast list.
#pragma once

#include <cstdint>

// One pass: manual keys, automatic policy, answers.
void request_poll();

[[nodiscard]] std::uint32_t pick_request_file();
bool send_dir_fill_request();
bool send_file_request(std::uint32_t file_id);
int take_request_reply();
int take_pb_list();

void requests_test_reset();

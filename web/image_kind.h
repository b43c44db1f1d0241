// web/image_kind.h: pictures told by their bytes (a satellite's file type
// and name say little), with their size in pixels.
#pragma once

#include <cstddef>
#include <cstdint>

enum class image_kind : std::uint8_t { none, jpeg, png, gif };

struct image_facts {
  image_kind kind = image_kind::none;
  int width = 0;  // 0 when the bytes do not say (cut short, damaged)
  int height = 0;
};

// JPEG (FF D8 FF, size from the first SOFn segment), PNG (its signature,
// size from IHDR) or GIF (GIF87a / GIF89a, the logical screen's size).
// Reads nothing outside bytes[0..n).
[[nodiscard]] image_facts image_recognise(const std::uint8_t* bytes,
                                          std::size_t n);

// ".jpg", ".png", ".gif"; "" for none.
[[nodiscard]] const char* image_extension(image_kind k);

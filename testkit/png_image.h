// testkit/png_image.h: small PNG images made and measured without any
// image or compression library, for fixtures (an image a page shows) and
// checks (the size of a browser's screenshot).
#pragma once

#include <string>

// A valid PNG of `width` x `height` pixels, 8-bit RGB, not interlaced, in
// vertical stripes four pixels wide (red, white, blue, black, repeating),
// so that the picture is plainly visible and its scaling shows. The image
// data are stored, not compressed (deflate stored blocks inside a zlib
// stream with its Adler-32); each chunk carries its CRC-32. The file is
// about 3 * width * height bytes plus a little.
// REQUIRES: 1 <= width, height <= 10000 (else the result is "").
std::string png_image(int width, int height);

// Reads the pixel size from a PNG's header chunk (IHDR). False, leaving *w
// and *h alone, when `bytes` does not begin with the PNG signature and an
// IHDR of nonzero size; the rest of the file is not checked.
bool png_size(const std::string& bytes, int* w, int* h);

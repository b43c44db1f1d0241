// tests/broadcast/pacsat_files.h: the PACSAT file fixtures of
// testkit/pacsat_files.h and a compact whole-file comparison. Used by the
// broadcast unit tests and the reception program tests.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "testkit/pacsat_files.h"
#include "testkit/temp_dir.h"

// The file `name` holds exactly `want`; on failure says where they part.
inline testing::AssertionResult file_is(const std::string& name,
                                        const byte_vector& want) {
  const std::string got = read_file(name);
  if (got == bytes_text(want)) return testing::AssertionSuccess();
  std::size_t i = 0;
  while (i < got.size() && i < want.size() &&
         static_cast<std::uint8_t>(got[i]) == want[i])
    ++i;
  return testing::AssertionFailure()
         << name << " holds " << got.size() << " bytes, want " << want.size()
         << ", first difference at " << i;
}

// tests/console/render_test.cpp: satellite text as the console shows it:
// every byte value, UTF-8 on and off, one-line fields cut to their columns.
#include "console/render.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "testkit/terminal_safe.h"

namespace {

std::string shown(const std::string& bytes, render_options o) {
  std::string out;
  render_text(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size(),
              o, &out);
  return out;
}

// Four passes, UTF-8 off and on, each with layout off and on. terminal_unsafe returns an empty
// string when it finds nothing to object to. Newline, carriage return and tab are let through only
// in the layout passes, so on one line even those must come out in visible form.
TEST(RenderText, EveryByteValueIsShownNeverObeyed) {
  for (const bool utf8 : {false, true}) {
    for (const bool layout : {false, true}) {
      SCOPED_TRACE(std::string(utf8 ? "UTF-8" : "8-bit") +
                   (layout ? ", layout" : ", one line"));
      const render_options o{utf8, layout};
      std::string all;
      // The counter is an int because an 8-bit one would wrap at 255 and the loop would never end.
      for (int b = 0; b < 256; ++b) {
        const std::string one(1, static_cast<char>(b));
        const std::string out = shown(one, o);
        EXPECT_EQ(terminal_unsafe(out, utf8, layout ? "\n\r\t" : ""), "")
            << "byte " << b;
        // Silently dropping a byte would satisfy the check above, so the output must also hold
        // something.
        EXPECT_FALSE(out.empty()) << "byte " << b;
        all += one;
      }
      // And all of them in a row, and every pair (a lead byte before each
      // other byte).
      EXPECT_EQ(terminal_unsafe(shown(all, o), utf8, layout ? "\n\r\t" : ""),
                "");
      // In the ascending row each byte meets only its successor. Here every lead from 0x80 up
      // alternates with all 256 values, 512 bytes per string, so sequences broken at any second
      // byte are covered too.
      for (int lead = 0x80; lead < 256; ++lead) {
        std::string pairs;
        for (int b = 0; b < 256; ++b) {
          pairs += static_cast<char>(lead);
          pairs += static_cast<char>(b);
        }
        ASSERT_EQ(
            terminal_unsafe(shown(pairs, o), utf8, layout ? "\n\r\t" : ""), "")
            << "lead " << lead;
      }
    }
  }
}

TEST(RenderText, Cases) {
  struct render_case {
    const char* what;
    std::string bytes;
    bool utf8;
    bool layout;
    std::string shown;
  };
  // The expected strings follow two rules. A control byte becomes a caret and the byte with bit
  // 0x40 flipped: 0x1b gives ^[ and 0x7f gives ^?. Bytes 0x80 to 0x9f become a tilde and the byte
  // less 0x40: 0x9b gives ~[. In malformed UTF-8 the bytes are shown singly, so e3 81 keeps e3 and
  // turns 81 into ~A.
  const render_case cases[] = {
      {"plain", "Hello, 73!", false, true, "Hello, 73!"},
      {"layout kept", "a\tb\r\nc", false, true, "a\tb\r\nc"},
      {"layout shown in a field", "a\tb\r\nc", false, false, "a^Ib^M^Jc"},
      {"clear screen", "\x1b[2J", false, true, "^[[2J"},
      {"window title", "\x1b]0;x\x07", false, true, "^[]0;x^G"},
      {"backspace, bell, NUL, DEL", std::string("\b\a\0\x7f", 4), false, true,
       "^H^G^@^?"},
      {"one-byte CSI",
       "\x9b"
       "2J",
       false, true, "~[2J"},
      {"8-bit text stays", "caf\xe9", false, true, "caf\xe9"},
      {"UTF-8 on an 8-bit console", "\xe3\x81\x82", false, true, "\xe3~A~B"},
      {"UTF-8 character", "\xe3\x81\x82", true, true, "\xe3\x81\x82"},
      {"C1 control in UTF-8",
       "\xc2\x9b"
       "2J",
       true, true, "~[2J"},
      {"stray continuation byte", "\x81x", true, true, "~Ax"},
      {"cut character", "\xe3\x81", true, true, "\xe3~A"},
      {"overlong form", "\xc0\x9b", true, true, "\xc0~["},
      {"surrogate", "\xed\xa0\x80", true, true, "\xed\xa0~@"},
  };
  for (const render_case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(shown(c.bytes, {c.utf8, c.layout}), c.shown);
  }
  // Terminal mode's rule is its own: BS and BEL reach the screen there.
  char out[4];
  EXPECT_EQ(terminal_render_byte('\a', out), 1);
  EXPECT_EQ(
      render_char(reinterpret_cast<const std::uint8_t*>("\a"), 1, {}).text,
      std::string("^G"));
}

TEST(RenderField, CutAndPaddedByColumns) {
  struct field_case {
    const char* what;
    std::string text;
    int width;
    bool utf8;
    std::string shown;
  };
  // Width counts columns, not bytes. ABCDE leaves one column, too few for ^[, so a space fills it.
  // Four wide characters need eight columns; in seven, three take six and a space pads the last.
  const field_case cases[] = {
      {"short", "ALL", 6, false, "ALL   "},
      {"cut", "DESTINATION", 6, false, "DESTIN"},
      {"caret pair not cut", "ABCDE\x1b", 6, false, "ABCDE "},
      {"caret pair fits", "ABCD\x1b", 6, false, "ABCD^["},
      {"newline stays on the line", "a\nb", 6, false, "a^Jb  "},
      {"wide characters", "\xe3\x81\x82\xe3\x81\x84\xe3\x81\x86\xe3\x81\x88", 7,
       true, "\xe3\x81\x82\xe3\x81\x84\xe3\x81\x86 "},
      {"ends at NUL", std::string("ab\0cd", 5), 4, false, "ab  "},
  };
  for (const field_case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(render_field(c.text.data(), c.text.size(), c.width, c.utf8),
              c.shown);
  }
  // Called without a width, render_field adds no padding: the result is three columns although 8
  // is passed.
  EXPECT_EQ(render_field("x\x1b", 8, false), "x^[");
}

}  // namespace

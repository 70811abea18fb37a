// Names made safe to print: control characters escaped, every other byte kept.
#include "base/name_escape.h"

#include <gtest/gtest.h>

using namespace korvane;

namespace {

// Backslashes are not escaped, so a shown name can't be turned back into the original without
// ambiguity. A C1 control counts only as its UTF-8 pair: c2 9b is escaped, while a lone 9b and c2
// a0 (a no-break space) pass through.
TEST(escaped_name, escapes_controls_and_keeps_every_other_byte) {
  const struct {
    const char* what;
    // The NUL case gives its length, 3, since a plain literal would end at the NUL.
    std::string name, shown;
  } cases[] = {
      {"a plain name", "take_12.raw", "take_12.raw"},
      {"a title-setting sequence", "evil\x1b]2;PWNED\a.raw", "evil\\x1b]2;PWNED\\a.raw"},
      {"line breaks and tabs", "two\nlines\r\tx", "two\\nlines\\r\\tx"},
      {"the other C0 controls and DEL", std::string("a\0b", 3) + "\x01\x1f\x7f", "a\\x00b\\x01\\x1f\\x7f"},
      {"C1 controls in UTF-8",
       "csi\xc2\x9b"
       "2J.raw\xc2\x80",
       "csi\\xc2\\x9b2J.raw\\xc2\\x80"},
      {"letters outside ASCII stay", "caf\xc3\xa9 \xe2\x80\x94 \xc2\xa0nbsp.raw",
       "caf\xc3\xa9 \xe2\x80\x94 \xc2\xa0nbsp.raw"},
      {"a backslash and odd bytes stay", "back\\slash \xff\x9b\xc2", "back\\slash \xff\x9b\xc2"},
      {"the empty name", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(escaped_name(c.name), c.shown);
  }
}

}  // namespace

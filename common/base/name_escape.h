// Names as the programs print them. A file's name reaches terminals, on the
// display and in failure lines (and through logs read on a terminal later),
// so a control character in it must not reach one as itself: it could set
// the window's title, move the cursor or break a line in two, and the
// display's erase count would no longer match the rows it drew.
#pragma once

#include <string>

namespace korvane {

// name with each control character written as printable text: \a \b \t \n
// \v \f \r by their letters, every other one (the rest of 0x00-0x1F, 0x7F,
// and the C1 controls U+0080-U+009F in their UTF-8 form) as \xHH for each
// of its bytes. Every other byte stays as it is, a backslash included, so
// a name without control characters comes back unchanged.
std::string escaped_name(const std::string& name);

}  // namespace korvane

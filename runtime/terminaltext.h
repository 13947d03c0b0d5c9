#pragma once

#include <string>
#include <string_view>

// Whether a backslash is doubled in text for a terminal: so that an escape cannot be mistaken for the text's own,
// except where the backslash parts folders and doubling it would misname every path.
enum class TBackslash { Doubled, AsItIs };

// Text as a terminal may be given it: control characters (C0, DEL and C1) and bytes that are not UTF-8 become
// escapes as ls -b shows them (\n and its kin by letter, the rest as three octal digits), so that a name cannot
// move the cursor, recolour the terminal or answer for it. Well-formed printable UTF-8 stays as it is.
std::string ForTerminal(std::string_view Text, TBackslash Backslash);

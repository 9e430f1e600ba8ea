// Shortening of a path to a display width.
#pragma once

#include <string>

// The path whole when it fits in width; otherwise a front piece, a marker
// ("..." for widths of 18 and more, "~" below) and the path's last 2t-1
// characters, where t is width/3 (at least 1). Widths of 2 or less give "~"
// and the last character, which can be longer than the width (an empty path
// with a negative width gives "~"). Cuts count bytes, not path components.
std::string AbbreviatePath(const std::string& path, int width);

// The same text as AbbreviatePath, appended to *out.
void AppendAbbreviated(std::string* out, const std::string& path, int width);

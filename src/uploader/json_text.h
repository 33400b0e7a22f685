#pragma once

#include <string>

#include <nlohmann/json.hpp>

namespace kestrova {

// Writes JSON text in the one layout all our files and log lines share, the
// layout of the reference tooling (Python's json.dumps with ensure_ascii off):
//
//  - indent >= 0: one member or element per line, `indent` spaces per level,
//    "," at line ends and ": " after keys, no line feed after the last line;
//  - indent < 0: everything on one line with ", " between members and ": "
//    after keys.
//
// Non-ASCII text stays UTF-8; only '"', '\\' and control characters are
// escaped. Floating-point numbers use the shortest text that reads back to
// the same value and always show that they are not integers (3.0, 1e+16).
// Members keep the order of the map. Invalid UTF-8 in a string is written as
// U+FFFD. Throws std::runtime_error for values that have no JSON text
// (NaN, infinities, binary data), so a file is never written that cannot be
// read back.
std::string json_text(const nlohmann::ordered_json& value, int indent = -1);

} // namespace kestrova

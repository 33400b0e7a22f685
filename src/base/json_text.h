#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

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
// So does a value nested deeper than MAX_JSON_DEPTH.
std::string json_text(const nlohmann::ordered_json& value, int indent = -1);

// How deep arrays and objects may nest in JSON that we read or write (a
// top-level object is one level). Deeper text counts as malformed: copying,
// comparing and writing values recurse once per level, so a file or an answer
// nested a hundred thousand levels deep would otherwise exhaust the stack.
inline constexpr int MAX_JSON_DEPTH = 256;

// Whether arrays and objects in `value` nest at most MAX_JSON_DEPTH deep.
// Walks the value without recursing, so it is safe on any value; code that
// would copy a value built elsewhere asks it first.
bool nests_within_limit(const nlohmann::ordered_json& value);

class JsonParseError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

// The value of JSON `text`. Throws JsonParseError when it is not JSON or nests
// deeper than MAX_JSON_DEPTH. Every JSON read from a file or from the network
// goes through here.
nlohmann::ordered_json parse_json(std::string_view text);

} // namespace kestrova

/*
 * Reads and writes JSON text for nlohmann::ordered_json. `write_value` recurses through a value,
 * checking the depth limit at each array or object. It passes strings to `write_string`, which
 * repairs and escapes them, and floats to `write_double`. `parse_json` scans the raw text with
 * `nests_within` before nlohmann parses it, and `nests_within_limit` checks an already built value
 * with an explicit stack.
 */
#include "base/json_text.h"

#include <QString>

#include <charconv>
#include <cmath>
#include <stdexcept>
#include <utility>
#include <vector>

namespace kestrova {

namespace {

bool is_valid_utf8(const std::string& s)
{
    const auto* p = reinterpret_cast<const unsigned char*>(s.data());
    const auto* end = p + s.size();
    while (p < end) {
        const unsigned char c = *p;
        int extra;
        unsigned min;
        unsigned cp;
        if (c < 0x80) {
            ++p;
            continue;
        } else if ((c & 0xE0) == 0xC0) {
            extra = 1, min = 0x80, cp = c & 0x1F;
        } else if ((c & 0xF0) == 0xE0) {
            extra = 2, min = 0x800, cp = c & 0x0F;
        } else if ((c & 0xF8) == 0xF0) {
            extra = 3, min = 0x10000, cp = c & 0x07;
        } else {
            // A continuation byte or a byte of 0xF8 and up cannot start a character.
            return false;
        }
        // The lead byte plus `extra` continuation bytes must fit: a three-byte lead with only two
        // bytes left fails.
        if (end - p <= extra)
            return false;
        for (int i = 1; i <= extra; ++i) {
            if ((p[i] & 0xC0) != 0x80)
                return false;
            cp = (cp << 6) | (p[i] & 0x3F);
        }
        // Rejects overlong forms (below `min`), values past U+10FFFF and UTF-16 surrogates.
        if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
            return false;
        p += extra + 1;
    }
    return true;
}

void write_string(std::string& out, const std::string& raw)
{
    // Strings built in C++ may hold broken UTF-8; what was read from JSON never does.
    std::string repaired;
    const std::string* text = &raw;
    if (!is_valid_utf8(raw)) {
        // QString::fromUtf8 turns each invalid sequence into U+FFFD, and writing back gives valid
        // UTF-8.
        repaired = QString::fromUtf8(raw.data(), int(raw.size())).toStdString();
        text = &repaired;
    }

    static const char hex[] = "0123456789abcdef";
    out += '"';
    for (const char ch : *text) {
        const auto c = static_cast<unsigned char>(ch);
        switch (c) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        case '\b':
            out += "\\b";
            break;
        case '\f':
            out += "\\f";
            break;
        default:
            if (c < 0x20) {
                out += "\\u00";
                out += hex[c >> 4];
                out += hex[c & 0xF];
            } else {
                out += ch;
            }
        }
    }
    out += '"';
}

// Shortest round-trip digits laid out as the reference tooling prints floats:
// plain notation while the decimal point falls within 16 digits of the first
// digit and after the fourth leading zero at most, exponent notation otherwise.
void write_double(std::string& out, double v)
{
    if (!std::isfinite(v))
        throw std::runtime_error("JSON has no text for NaN or infinity");

    char buf[64];
    // to_chars without a precision gives the shortest digits that read back to `v`, for example
    // "1.2345e+02" for 123.45.
    const auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
    const std::string sci(buf, res.ptr);

    std::string digits;
    std::size_t i = 0;
    if (sci[i] == '-') {
        out += '-';
        ++i;
    }
    for (; i < sci.size() && sci[i] != 'e'; ++i) {
        if (sci[i] != '.')
            digits += sci[i];
    }
    // The text after 'e' holds a sign, which stoi accepts: "+02" gives 2.
    const int exp10 = std::stoi(sci.substr(i + 1));
    const int ndigits = int(digits.size());
    const int decpt = exp10 + 1; // value = 0.DIGITS x 10^decpt

    // 123.45 has digits "12345" and decpt 3, giving "123.45". 3.0 gives "3" plus ".0". 0.001 has
    // decpt -2, giving "0.001". 1e16 has decpt 17 and 0.00001 has decpt -4, so both take exponent
    // form.
    if (decpt > -4 && decpt <= 16) {
        if (decpt <= 0) {
            out += "0.";
            out.append(std::size_t(-decpt), '0');
            out += digits;
        } else if (decpt >= ndigits) {
            out += digits;
            out.append(std::size_t(decpt - ndigits), '0');
            out += ".0";
        } else {
            out.append(digits, 0, std::size_t(decpt));
            out += '.';
            out.append(digits, std::size_t(decpt), std::string::npos);
        }
        return;
    }

    out += digits[0];
    if (ndigits > 1) {
        out += '.';
        out.append(digits, 1, std::string::npos);
    }
    const int e = decpt - 1;
    out += e < 0 ? "e-" : "e+";
    const std::string mag = std::to_string(e < 0 ? -e : e);
    // Exponents pad to two digits, so 1e16 reads "1e+16" and 1e-5 reads "1e-05".
    if (mag.size() < 2)
        out += '0';
    out += mag;
}

void newline(std::string& out, int indent, int level)
{
    out += '\n';
    out.append(std::size_t(indent) * std::size_t(level), ' ');
}

void write_value(std::string& out, const nlohmann::ordered_json& v, int indent, int level)
{
    using value_t = nlohmann::ordered_json::value_t;
    // The top value is at level 0, so containers may nest MAX_JSON_DEPTH levels; scalars are never
    // refused for depth.
    if (level >= MAX_JSON_DEPTH && (v.is_array() || v.is_object()))
        throw std::runtime_error("JSON nested more than " + std::to_string(MAX_JSON_DEPTH) + " levels deep");
    switch (v.type()) {
    case value_t::null:
        out += "null";
        return;
    case value_t::boolean:
        out += v.get<bool>() ? "true" : "false";
        return;
    case value_t::number_integer:
        out += std::to_string(v.get<std::int64_t>());
        return;
    case value_t::number_unsigned:
        out += std::to_string(v.get<std::uint64_t>());
        return;
    case value_t::number_float:
        write_double(out, v.get<double>());
        return;
    case value_t::string:
        write_string(out, v.get_ref<const std::string&>());
        return;
    case value_t::array:
    case value_t::object: {
        const bool is_object = v.is_object();
        if (v.empty()) {
            out += is_object ? "{}" : "[]";
            return;
        }
        out += is_object ? '{' : '[';
        bool first = true;
        for (auto it = v.cbegin(); it != v.cend(); ++it) {
            if (!first)
                out += indent < 0 ? ", " : ",";
            first = false;
            if (indent >= 0)
                newline(out, indent, level + 1);
            if (is_object) {
                write_string(out, it.key());
                out += ": ";
            }
            write_value(out, it.value(), indent, level + 1);
        }
        // The closing bracket goes on its own line at the parent's indent.
        if (indent >= 0)
            newline(out, indent, level);
        out += is_object ? '}' : ']';
        return;
    }
    // Binary and discarded values fall through to the throw below.
    case value_t::binary:
    case value_t::discarded:
        break;
    }
    throw std::runtime_error("value has no JSON text");
}

// Whether arrays and objects in `text` nest at most `limit` deep; brackets
// inside strings do not count. Exact for JSON; whatever it says about other
// text, the parser refuses that text anyway.
bool nests_within(std::string_view text, int limit)
{
    int depth = 0;
    bool in_string = false;
    bool escaped = false;
    for (const char c : text) {
        if (in_string) {
            // The character after a backslash is skipped, so \" does not end the string.
            if (escaped)
                escaped = false;
            else if (c == '\\')
                escaped = true;
            else if (c == '"')
                in_string = false;
            continue;
        }
        switch (c) {
        case '"':
            in_string = true;
            break;
        case '[':
        case '{':
            // The outermost bracket makes depth 1, matching `nests_within_limit`.
            if (++depth > limit)
                return false;
            break;
        case ']':
        case '}':
            --depth;
            break;
        default:
            break;
        }
    }
    return true;
}

} // namespace

bool nests_within_limit(const nlohmann::ordered_json& value)
{
    // Each pending value carries its own depth, with the top at 1. An explicit stack replaces
    // recursion.
    std::vector<std::pair<const nlohmann::ordered_json*, int>> pending{{&value, 1}};
    while (!pending.empty()) {
        const auto [v, depth] = pending.back();
        pending.pop_back();
        if (!v->is_array() && !v->is_object())
            continue;
        // Checked only for arrays and objects, so a scalar one level past the limit still passes.
        if (depth > MAX_JSON_DEPTH)
            return false;
        for (const auto& child : *v)
            pending.emplace_back(&child, depth + 1);
    }
    return true;
}

nlohmann::ordered_json parse_json(std::string_view text)
{
    // Checked before parsing, so no deep value is ever built.
    if (!nests_within(text, MAX_JSON_DEPTH))
        throw JsonParseError("JSON nested more than " + std::to_string(MAX_JSON_DEPTH) + " levels deep");
    try {
        return nlohmann::ordered_json::parse(text.begin(), text.end());
    } catch (const nlohmann::json::parse_error& e) {
        // nlohmann parse errors come out as JsonParseError with the same message.
        throw JsonParseError(e.what());
    }
}

std::string json_text(const nlohmann::ordered_json& value, int indent)
{
    std::string out;
    // Starts at level 0 with no indent; the default of -1 gives one line.
    write_value(out, value, indent, 0);
    return out;
}

} // namespace kestrova

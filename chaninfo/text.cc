// Header bytes into UTF-8 for the SVG and JSON outputs.
#include "chaninfo/text.h"

#include <cstdint>

namespace chsim {

namespace {

// Code page 437, bytes 0x80-0xFF, as Unicode code points.
const std::uint16_t cp437_high[128] = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7,  // 0x80
    0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5,  // 0x88
    0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,  // 0x90
    0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192,  // 0x98
    0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA,  // 0xA0
    0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,  // 0xA8
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556,  // 0xB0
    0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510,  // 0xB8
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,  // 0xC0
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567,  // 0xC8
    0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B,  // 0xD0
    0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,  // 0xD8
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,  // 0xE0
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229,  // 0xE8
    0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,  // 0xF0
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,  // 0xF8
};

// The length of the valid UTF-8 sequence at `at`, and its code point in
// `cp`; 0 where the bytes there are no valid sequence (a stray
// continuation byte, a short or overlong form, a surrogate, or a value
// beyond U+10FFFF).
std::size_t utf8_sequence(const std::string& s, std::size_t at, std::uint32_t& cp)
{
    // Plain char may be signed, and 0xE9 would then compare as a negative number in the range
    // tests below. The caller must pass a position inside the string.
    auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    unsigned char lead = byte(at);
    std::size_t length;
    std::uint32_t least;
    if (lead < 0x80) {
        cp = lead;
        return 1;
    }
    // 0xC0 and 0xC1 could only lead overlong forms, and 0xF5 upwards only values beyond U+10FFFF,
    // so neither is accepted as a lead byte. The smallest value that needs this length is kept for
    // the overlong check.
    if (lead >= 0xC2 && lead <= 0xDF)
        length = 2, least = 0x80, cp = lead & 0x1Fu;
    else if (lead >= 0xE0 && lead <= 0xEF)
        length = 3, least = 0x800, cp = lead & 0x0Fu;
    else if (lead >= 0xF0 && lead <= 0xF4)
        length = 4, least = 0x10000, cp = lead & 0x07u;
    else
        return 0;
    if (at + length > s.size()) return 0;
    for (std::size_t k = 1; k < length; ++k) {
        unsigned char c = byte(at + k);
        if ((c & 0xC0) != 0x80) return 0;
        // Each continuation byte adds six bits: C3 A9 starts at 3 and gives 0xC0 | 0x29 = 0xE9.
        cp = (cp << 6) | (c & 0x3Fu);
    }
    // The lead byte alone does not rule out these cases: E0 80 80 decodes to 0, below 0x800, ED A0
    // 80 to the surrogate 0xD800, and F4 90 80 80 to 0x110000.
    if (cp < least || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
    return length;
}

bool valid_utf8(const std::string& s)
{
    std::uint32_t cp;
    for (std::size_t at = 0; at < s.size();) {
        std::size_t length = utf8_sequence(s, at, cp);
        if (length == 0) return false;
        at += length;
    }
    return true;
}

// Writes at most three bytes, so the code point must be below 0x10000; the 16-bit code page table
// keeps to that. For example 0x0398 gives 0xC0 | 0x0E and 0x80 | 0x18, the bytes CE 98.
void append_utf8(std::string& out, std::uint32_t cp)
{
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

// Walks arrays and objects recursively and rewrites strings in place. Iterating over an object
// visits its values, so keys stay as they are, as do numbers, booleans and nulls.
void to_utf8(nlohmann::ordered_json& j)
{
    if (j.is_string())
        j = utf8_text(j.get_ref<const std::string&>());
    else if (j.is_structured())
        for (auto& item : j) to_utf8(item);
}

}  // namespace

std::string utf8_text(const std::string& bytes)
{
    if (valid_utf8(bytes)) return bytes;
    std::string out;
    // Only a first estimate: a high byte becomes two or three bytes, and the string grows if
    // needed.
    out.reserve(bytes.size() * 2);
    for (char c : bytes) {
        auto b = static_cast<unsigned char>(c);
        append_utf8(out, b < 0x80 ? b : cp437_high[b - 0x80]);
    }
    return out;
}

nlohmann::ordered_json utf8_json(nlohmann::ordered_json doc)
{
    to_utf8(doc);
    return doc;
}

std::string xml_text(const std::string& text)
{
    // The conversion must come first: on valid UTF-8 the sequence length is never 0, so the loop
    // below always moves on.
    const std::string s = utf8_text(text);
    std::string out;
    out.reserve(s.size());
    std::uint32_t cp;
    for (std::size_t at = 0; at < s.size();) {
        std::size_t length = utf8_sequence(s, at, cp);
        // The tests look at the whole code point, so the three bytes of U+FFFE become one space.
        // The other characters are copied with all their bytes.
        if (cp == '<')
            out += "&lt;";
        else if (cp == '>')
            out += "&gt;";
        else if (cp == '&')
            out += "&amp;";
        else if (cp == '"')
            out += "&quot;";
        else if (cp < 0x20 || cp == 0xFFFE || cp == 0xFFFF)
            out += ' ';
        else
            out.append(s, at, length);
        at += length;
    }
    return out;
}

}  // namespace chsim

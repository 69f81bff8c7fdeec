// An 8-bit terminal character set both ways, built from the code points of its bytes.
#include "charset.h"

#include <string_view>

#include "cp437.h"

namespace con {
namespace {

// One-cell ASCII stand-ins for every code page 437 glyph, used where the set lacks it and
// the line-drawing set has nothing close.
constexpr std::string_view standin =
    " oo*****#o#*****><|!PS_|^v><L-^v"                                  // 0-31
    " !\"#$%&'()*+,-./0123456789:;<=>?@ABCDEFGHIJKLMNOPQRSTUVWXYZ[\\]^_"  // 32-95
    "`abcdefghijklmnopqrstuvwxyz{|}~^"                                  // 96-127
    "CueaaaaceeeiiiAAEaAooouuyOUcLYPfaiounNao?--//!<>"                  // 128-175
    "###|++++++|+++++++++-++++++++-+++++++++++++#_||-"                  // 176-223
    "aBGpSsutFOOd8fen=+><()/~o..vn2# ";                                 // 224-255
static_assert(standin.size() == 256);

// The DEC special graphics character for the box-drawing bytes 179-218, single and double
// lines alike (the set has only single ones).
constexpr std::string_view dec_lines = "xuuukkuxkjjjkmvwtqnttmlvwtqnvvwwmmllnnjl";
static_assert(dec_lines.size() == 218 - 179 + 1);

// The line-drawing set's character for cell byte b, or 0.
char dec_of(std::uint8_t b) {
    if (b >= 176 && b <= 178) return 'a';  // the shades: the checkerboard
    if (b >= 179 && b <= 218) return dec_lines[static_cast<std::size_t>(b - 179)];
    switch (b) {
    case 0xE3: return '{';  // pi
    case 0xF1: return 'g';  // plus-minus
    case 0xF2: return 'z';  // greater-or-equal
    case 0xF3: return 'y';  // less-or-equal
    case 0xF8: return 'f';  // degree
    case 0xFA: return '~';  // centred dot
    case 0x9C: return '}';  // pound sign
    default: return 0;
    }
}

bool control(int b) { return b < 32 || (b >= 127 && b < 160); }

} // namespace

Charset make_charset(const CharsetTable& set) {
    Charset cs;
    for (int c = 0; c < 256; ++c) {
        auto b = static_cast<std::uint8_t>(c);
        cs.out[b] = static_cast<std::uint8_t>(standin[b]);
        if (c >= 32 && c < 127) continue;  // ASCII goes out as itself
        char32_t u = cp437_unicode(b);
        bool found = false;
        for (int s = 160; s < 256 && !found && u != U' '; ++s)
            if (set[static_cast<std::size_t>(s)] == u) {
                cs.out[b] = static_cast<std::uint8_t>(s);
                found = true;
            }
        if (!found) {
            if (char d = dec_of(b)) {
                cs.out[b] = static_cast<std::uint8_t>(d);
                cs.line[b] = true;
            }
        }
    }
    for (int s = 0; s < 256; ++s) {
        if (s < 128) {
            cs.in[static_cast<std::size_t>(s)] = static_cast<std::int16_t>(s);
        } else {
            char32_t u = set[static_cast<std::size_t>(s)];
            int b = control(s) || u == 0 ? -1 : cp437_from_unicode(u);
            cs.in[static_cast<std::size_t>(s)] = static_cast<std::int16_t>(b);
        }
    }
    return cs;
}

void typed_to_utf8(const Charset& cs, const std::uint8_t* p, std::size_t n, std::string& out) {
    for (std::size_t i = 0; i < n; ++i) {
        std::uint8_t s = p[i];
        if (s < 128) {
            out += static_cast<char>(s);
        } else {
            int b = cs.in[s];
            out += b >= 0 ? cp437_glyph(static_cast<std::uint8_t>(b)) : std::string_view("\xEF\xBF\xBD");
        }
    }
}

} // namespace con

// An 8-bit character set of the terminal (the locale's, when it is not UTF-8), both ways:
// the byte each code page 437 cell byte goes out as, and the code page 437 byte of each
// byte typed. Pure code: the platform gives the set as the code points of its 256 bytes.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

namespace con {

// The Unicode code point each byte of a set stands for; 0 where the byte is no character
// of its own (a control, a lead byte of a multibyte set, a hole in the set).
using CharsetTable = std::array<char32_t, 256>;

struct Charset {
    // The byte each cell byte is drawn with. Where line[b] is set it is a character of the
    // DEC special graphics set (the terminal's line drawing), sent while G0 holds that set.
    std::array<std::uint8_t, 256> out{};
    std::array<bool, 256> line{};
    // The code page 437 byte of each byte typed, or -1 when code page 437 has no such
    // character (bytes below 128 stand for themselves).
    std::array<std::int16_t, 256> in{};
};

// The set's own characters where it has the glyph; box drawing and shades through the DEC
// line-drawing set; everything else as the plainest ASCII stand-in. Control bytes (0-31,
// 127-159) are never sent, whatever the set says of them.
Charset make_charset(const CharsetTable& set);

// Bytes typed on a terminal using the set, as the UTF-8 the key decoder reads: bytes below
// 128 unchanged; a character code page 437 has, as its UTF-8; any other as U+FFFD, which the
// decoder refuses.
void typed_to_utf8(const Charset& cs, const std::uint8_t* p, std::size_t n, std::string& out);

} // namespace con

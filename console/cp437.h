// Code page 437 both ways: the glyph each cell byte shows, and the byte for a typed character.
#pragma once
#include <cstdint>
#include <string_view>

namespace con {

// UTF-8 text of the glyph that byte b shows in a cell. 0 and 32 are a blank; 1-31 and 127
// are their glyphs (smiley faces, card suits, arrows, house), never control bytes.
std::string_view cp437_glyph(std::uint8_t b);

// The Unicode code point of the glyph that byte b shows (U+0020 for 0 and 32).
char32_t cp437_unicode(std::uint8_t b);

// The code page 437 byte for Unicode code point cp, or -1 when the code page has no such
// character. Only printable bytes (32-255) are given: the glyphs of 1-31 are not typed as
// control bytes.
int cp437_from_unicode(char32_t cp);

} // namespace con

// Code page 437 for stored text, as the directory's fields hold it and other programs
// exchange it. The code page's table itself is console/cp437's (one table for the screen's
// glyphs and for stored text); here is what a stored byte means as text.
#pragma once
#include <cstdint>
#include <string_view>

// Bytes 32-126 and 128-255 are the letters and signs they show, as UTF-8; the control bytes
// 0-31 and 127 stand for no character and give U+FFFD (their screen glyphs are not text).
std::string_view cp437_text(std::uint8_t b);

// The byte that stands for code point cp in stored text, the reverse of cp437_text: 32-126
// or 128-255, or -1 when the code page has no such character (U+FFFD and every control
// character among them).
int cp437_text_byte(char32_t cp);

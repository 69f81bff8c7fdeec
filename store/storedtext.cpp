// Stored text over the console's code page 437 table.
#include "storedtext.h"

#include "cp437.h"

std::string_view cp437_text(std::uint8_t b) {
    if (b < 32 || b == 127) return "\xEF\xBF\xBD";
    return con::cp437_glyph(b);
}

int cp437_text_byte(char32_t cp) {
    const int b = con::cp437_from_unicode(cp);
    return b == 127 ? -1 : b;
}

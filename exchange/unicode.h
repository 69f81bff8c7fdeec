// Unicode for the import: UTF-8 decoded and encoded, text normalised to NFC (so that a name
// in decomposed form, as macOS writes it, is the same name), and the transliteration of
// characters that code page 437 has not got to their nearest ones.
//
// One rule for every build: a character the code page lacks is looked up in fold_table
// (quotes, dashes, letters with no decomposition such as Ł and ø), else taken apart by its
// compatibility decomposition with the combining marks dropped (ã to a, ř to r, ﬁ to fi).
// Letters of other scripts are first turned into Latin ones by ICU's transliterators
// (Russian BGN, Greek UNGEGN, then ICU's Any-Latin) where the build has ICU (Linux); the
// Windows build is cross-built and linked statically without ICU, normalises with the
// system's NormalizeString and leaves other scripts as they are (they stay problems).
#pragma once
#include <string>
#include <string_view>

namespace exchange {

// Decodes one UTF-8 character at s[i]; -1 (and i past one byte) when the bytes there are
// not UTF-8 (overlong forms, surrogates and code points past U+10FFFF included).
long next_utf8(std::string_view s, std::size_t& i);
// The UTF-8 of cp at p (at most 4 bytes); gives the end of what it wrote.
inline unsigned char* put_utf8(unsigned char* p, char32_t cp) {
    if (cp < 0x80) {
        *p++ = static_cast<unsigned char>(cp);
    } else if (cp < 0x800) {
        *p++ = static_cast<unsigned char>(0xC0 | (cp >> 6));
        *p++ = static_cast<unsigned char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        *p++ = static_cast<unsigned char>(0xE0 | (cp >> 12));
        *p++ = static_cast<unsigned char>(0x80 | ((cp >> 6) & 0x3F));
        *p++ = static_cast<unsigned char>(0x80 | (cp & 0x3F));
    } else {
        *p++ = static_cast<unsigned char>(0xF0 | (cp >> 18));
        *p++ = static_cast<unsigned char>(0x80 | ((cp >> 12) & 0x3F));
        *p++ = static_cast<unsigned char>(0x80 | ((cp >> 6) & 0x3F));
        *p++ = static_cast<unsigned char>(0x80 | (cp & 0x3F));
    }
    return p;
}
void append_utf8(std::string& out, char32_t cp);

// s in NFC. Text that is not UTF-8 is left as it is (the check after tells).
void to_nfc(std::string& s);

// Replaces each character of s that code page 437 has not got by its nearest characters
// that it has, where there are any; true when s changed. What is left without a
// replacement stays as it was.
bool transliterate(std::string& s);

// Whether this build turns other scripts (Cyrillic, Greek, ...) into Latin letters.
bool transliterates_scripts();

} // namespace exchange

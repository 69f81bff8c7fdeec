// NFC, decompositions and transliteration: through ICU on Linux, through the system's
// NormalizeString on Windows; the fold table and the rule around them are the same in both.
#include "unicode.h"

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <vector>

#include "storedtext.h"

#ifdef _WIN32
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#else
#include <unicode/unorm2.h>
#include <unicode/ustring.h>
#include <unicode/utrans.h>
#endif

namespace exchange {

long next_utf8(std::string_view s, std::size_t& i) {
    const unsigned char b = static_cast<unsigned char>(s[i]);
    std::size_t n;  // the bytes that follow the first
    char32_t cp, min;
    if (b < 0x80) {
        ++i;
        return b;
    }
    if ((b & 0xE0) == 0xC0) {
        n = 1;
        cp = b & 0x1F;
        min = 0x80;
    } else if ((b & 0xF0) == 0xE0) {
        n = 2;
        cp = b & 0x0F;
        min = 0x800;
    } else if ((b & 0xF8) == 0xF0) {
        n = 3;
        cp = b & 0x07;
        min = 0x10000;
    } else {
        ++i;
        return -1;
    }
    if (i + n >= s.size()) {
        ++i;
        return -1;
    }
    for (std::size_t k = 1; k <= n; ++k) {
        const unsigned char c = static_cast<unsigned char>(s[i + k]);
        if ((c & 0xC0) != 0x80) {
            ++i;
            return -1;
        }
        cp = (cp << 6) | (c & 0x3F);
    }
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
        ++i;
        return -1;
    }
    i += n + 1;
    return static_cast<long>(cp);
}

void append_utf8(std::string& out, char32_t cp) {
    unsigned char bytes[4];
    out.append(reinterpret_cast<const char*>(bytes), static_cast<std::size_t>(put_utf8(bytes, cp) - bytes));
}

namespace {

// UTF-8 <-> UTF-16 for the platform's services (both builds speak UTF-16 to them).
std::u16string utf16(std::string_view s) {
    std::u16string out;
    for (std::size_t i = 0; i < s.size();) {
        const long cp = next_utf8(s, i);
        if (cp < 0) continue;
        if (cp >= 0x10000) {
            out += static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10));
            out += static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF));
        } else {
            out += static_cast<char16_t>(cp);
        }
    }
    return out;
}

std::string utf8(std::u16string_view s) {
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        char32_t u = s[i];
        if (u >= 0xD800 && u < 0xDC00 && i + 1 < s.size() && s[i + 1] >= 0xDC00 && s[i + 1] < 0xE000)
            u = 0x10000 + ((u - 0xD800) << 10) + (s[++i] - 0xDC00);
        append_utf8(out, u);
    }
    return out;
}

enum class Form { nfc, nfkd };

#ifdef _WIN32
std::u16string normalize(Form form, const std::u16string& s) {
    const NORM_FORM f = form == Form::nfc ? NormalizationC : NormalizationKD;
    const LPCWSTR src = reinterpret_cast<LPCWSTR>(s.data());
    int n = NormalizeString(f, src, static_cast<int>(s.size()), nullptr, 0);
    for (int tries = 0; n > 0 && tries < 4; ++tries) {
        std::u16string out(static_cast<std::size_t>(n), u'\0');
        const int got = NormalizeString(f, src, static_cast<int>(s.size()), reinterpret_cast<LPWSTR>(out.data()), n);
        if (got > 0) {
            out.resize(static_cast<std::size_t>(got));
            return out;
        }
        if (GetLastError() != ERROR_INSUFFICIENT_BUFFER) break;
        n = -got;  // the estimate it gives back
    }
    return s;
}
#else
std::u16string normalize(Form form, const std::u16string& s) {
    UErrorCode e = U_ZERO_ERROR;
    const UNormalizer2* n = form == Form::nfc ? unorm2_getNFCInstance(&e) : unorm2_getNFKDInstance(&e);
    if (U_FAILURE(e)) return s;
    std::u16string out(s.size() * 3 + 8, u'\0');
    const int32_t len = unorm2_normalize(n, reinterpret_cast<const UChar*>(s.data()), static_cast<int32_t>(s.size()),
                                         reinterpret_cast<UChar*>(out.data()), static_cast<int32_t>(out.size()), &e);
    if (U_FAILURE(e)) return s;
    out.resize(static_cast<std::size_t>(len));
    return out;
}

// Other scripts into Latin letters: Russian by BGN/PCGN, Greek by UNGEGN (both give letters
// that the fold then takes to the code page), whatever else by ICU's Any-Latin. Made once.
std::string to_latin(const std::string& s) {
    static UTransliterator* const t = [] {
        static const char id[] = "Russian-Latin/BGN; Greek-Latin/UNGEGN; Any-Latin";
        UErrorCode e = U_ZERO_ERROR;
        const std::u16string uid = utf16(id);
        UTransliterator* made = utrans_openU(reinterpret_cast<const UChar*>(uid.data()), static_cast<int32_t>(uid.size()),
                                             UTRANS_FORWARD, nullptr, 0, nullptr, &e);
        return U_FAILURE(e) ? nullptr : made;
    }();
    if (!t) return s;
    std::u16string u = utf16(s);
    int32_t len = static_cast<int32_t>(u.size()), limit = len;
    const std::size_t cap = u.size() * 4 + 16;
    u.resize(cap);
    UErrorCode e = U_ZERO_ERROR;
    utrans_transUChars(t, reinterpret_cast<UChar*>(u.data()), &len, static_cast<int32_t>(cap), 0, &limit, &e);
    if (U_FAILURE(e)) return s;
    u.resize(static_cast<std::size_t>(len));
    return utf8(u);
}
#endif

// Characters that have no decomposition to letters the code page has, with what stands
// for them: the typographer's quotes and dashes, letters with a stroke, ligatures.
struct Fold {
    char32_t cp;
    const char* to;
};
constexpr Fold fold_table[] = {
    {0x00D0, "D"},   {0x00D8, "O"},   {0x00DE, "Th"},  {0x00F0, "d"},   {0x00F8, "o"},   {0x00FE, "th"},
    {0x0110, "D"},   {0x0111, "d"},   {0x0126, "H"},   {0x0127, "h"},   {0x0131, "i"},   {0x0138, "q"},
    {0x0141, "L"},   {0x0142, "l"},   {0x014A, "N"},   {0x014B, "n"},   {0x0152, "OE"},  {0x0153, "oe"},
    {0x0166, "T"},   {0x0167, "t"},   {0x0180, "b"},   {0x0197, "I"},   {0x01B5, "Z"},   {0x01B6, "z"},
    {0x0218, "S"},   {0x0219, "s"},   {0x021A, "T"},   {0x021B, "t"},   {0x0254, "o"},   {0x0259, "e"},
    {0x02B9, "'"},   {0x02BB, "'"},   {0x02BC, "'"},   {0x02BF, "'"},   {0x02C8, "'"},   {0x1E9E, "SS"},
    {0x2010, "-"},   {0x2011, "-"},   {0x2012, "-"},   {0x2013, "-"},   {0x2014, "-"},   {0x2015, "-"},
    {0x2018, "'"},   {0x2019, "'"},   {0x201A, "'"},   {0x201B, "'"},   {0x201C, "\""},  {0x201D, "\""},
    {0x201E, "\""},  {0x201F, "\""},  {0x2022, "\xC2\xB7"}, {0x2032, "'"}, {0x2033, "\""}, {0x2039, "<"},
    {0x203A, ">"},   {0x2044, "/"},   {0x20AC, "EUR"}, {0x2116, "No"},  {0x2212, "-"},   {0x00A9, "(C)"},
    {0x00AE, "(R)"}, {0x200B, ""},    {0x200C, ""},    {0x200D, ""},    {0x2060, ""},    {0xFEFF, ""},
};

bool in_codepage(char32_t cp) { return cp437_text_byte(cp) >= 0; }

bool combining(char32_t cp) {
    return (cp >= 0x0300 && cp <= 0x036F) || (cp >= 0x1AB0 && cp <= 0x1AFF) || (cp >= 0x1DC0 && cp <= 0x1DFF) ||
           (cp >= 0x20D0 && cp <= 0x20FF) || (cp >= 0xFE20 && cp <= 0xFE2F);
}

const char* folded(char32_t cp) {
    for (const Fold& f : fold_table)
        if (f.cp == cp) return f.to;
    return nullptr;
}

// One character the code page has not got, folded into out; false when nothing stands for it.
bool fold_one(char32_t cp, std::string& out) {
    if (const char* to = folded(cp)) {
        out += to;
        return true;
    }
    std::string one;
    append_utf8(one, cp);
    const std::string parts = utf8(normalize(Form::nfkd, utf16(one)));
    if (parts == one) return false;
    std::string got;
    for (std::size_t i = 0; i < parts.size();) {
        const long c = next_utf8(parts, i);
        if (c < 0) return false;
        if (combining(static_cast<char32_t>(c))) continue;
        if (in_codepage(static_cast<char32_t>(c))) append_utf8(got, static_cast<char32_t>(c));
        else if (const char* to = folded(static_cast<char32_t>(c))) got += to;
        else return false;
    }
    if (got.empty()) return false;
    out += got;
    return true;
}

// s with every character the code page lacks folded where it can be; lacking is set when
// some character stayed as it was.
std::string fold(const std::string& s, bool& lacking) {
    lacking = false;
    std::string out;
    for (std::size_t i = 0; i < s.size();) {
        const std::size_t at = i;
        const long cp = next_utf8(s, i);
        if (cp >= 0 && combining(static_cast<char32_t>(cp))) continue;  // a mark no letter here takes
        if (cp < 0 || in_codepage(static_cast<char32_t>(cp)) || cp < 0x20 || (cp >= 0x7F && cp < 0xA0) ||
            !fold_one(static_cast<char32_t>(cp), out)) {
            if (cp >= 0 && !in_codepage(static_cast<char32_t>(cp))) lacking = true;
            out.append(s, at, i - at);
        }
    }
    return out;
}

} // namespace

void to_nfc(std::string& s) {
    // Below U+0300 (lead bytes below 0xCC) every character is already in NFC and combines
    // with nothing before it.
    if (std::none_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) >= 0xCC; })) return;
    std::size_t i = 0;
    while (i < s.size())
        if (next_utf8(s, i) < 0) return;
    s = utf8(normalize(Form::nfc, utf16(s)));
}

bool transliterate(std::string& s) {
    bool lacking = false;
    std::string out = fold(s, lacking);
#ifndef _WIN32
    if (lacking) {
        bool still = false;
        std::string latin = fold(to_latin(s), still);
        if (!still || latin != out) out = std::move(latin);
    }
#endif
    if (out == s) return false;
    s = std::move(out);
    return true;
}

bool transliterates_scripts() {
#ifdef _WIN32
    return false;
#else
    return true;
#endif
}

} // namespace exchange

// Quoted-printable, base64, character sets and escapes of vCard values.
#include "decode.h"

#include <cstdint>

#include "storedtext.h"
#include "unicode.h"

namespace exchange {
namespace {

// -1 marks a character that is no hexadecimal digit, on which qp_decode gives up.
int hex(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// Windows-1252 at 0x80-0x9F (0 where the code page has nothing).
constexpr char16_t cp1252_high[32] = {
    0x20AC, 0, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0, 0x017D, 0,
    0, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0, 0x017E, 0x0178};

// ISO-8859-15 differs from ISO-8859-1 in these eight places; elsewhere the byte is the code point
// itself.
char32_t latin9(unsigned char b) {
    switch (b) {
    case 0xA4: return 0x20AC;
    case 0xA6: return 0x0160;
    case 0xA8: return 0x0161;
    case 0xB4: return 0x017D;
    case 0xB8: return 0x017E;
    case 0xBC: return 0x0152;
    case 0xBD: return 0x0153;
    case 0xBE: return 0x0178;
    default: return b;
    }
}

} // namespace

// Outside 0x80-0x9F the byte equals its code point. 0x80 gives U+20AC, while 0x81 has 0 in the
// table and becomes U+FFFD, the replacement character.
char32_t windows1252_unicode(unsigned char b) {
    if (b < 0x80 || b >= 0xA0) return b;
    return cp1252_high[b - 0x80] ? cp1252_high[b - 0x80] : 0xFFFD;
}

// Changes ASCII letters only, whatever the locale, so the bytes of UTF-8 characters stay whole.
std::string upper(std::string_view s) {
    std::string u(s);
    for (char& c : u)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return u;
}

// "a", "" and "b" with ", " give "a, b": empty parts leave no separator behind.
std::string join_nonempty(const std::vector<std::string>& parts, std::string_view sep) {
    std::string out;
    for (const std::string& p : parts) {
        if (p.empty()) continue;
        if (!out.empty()) out += sep;
        out += p;
    }
    return out;
}

// An empty string counts as blank too.
bool blank(const std::string& s) { return s.find_first_not_of(" \t") == std::string::npos; }

// Gives raw bytes still in the text's own character set: "=C3=A9" becomes the two bytes C3 and A9.
// in must not be a view of out, which is cleared first. After false, out holds what was decoded so
// far.
bool qp_decode(std::string_view in, std::string& out) {
    out.clear();
    for (std::size_t i = 0; i < in.size(); ++i) {
        if (in[i] != '=') {
            out += in[i];
            continue;
        }
        if (i + 1 == in.size()) return true;  // a soft break at the very end
        if (in[i + 1] == '\r' || in[i + 1] == '\n') {  // a soft break inside
            ++i;
            if (in[i] == '\r' && i + 1 < in.size() && in[i + 1] == '\n') ++i;
            continue;
        }
        // An escape cut short, such as "=4" at the end, is refused.
        if (i + 2 >= in.size()) return false;
        const int h = hex(in[i + 1]), l = hex(in[i + 2]);
        if (h < 0 || l < 0) return false;
        out += static_cast<char>(h * 16 + l);
        i += 2;
    }
    return true;
}

bool base64_decode(std::string_view in, std::string& out) {
    out.clear();
    std::uint32_t acc = 0;
    int bits = 0;
    bool padding = false;
    for (char c : in) {
        int v;
        if (c >= 'A' && c <= 'Z') v = c - 'A';
        else if (c >= 'a' && c <= 'z') v = c - 'a' + 26;
        else if (c >= '0' && c <= '9') v = c - '0' + 52;
        else if (c == '+') v = 62;
        else if (c == '/') v = 63;
        else if (c == '=') { padding = true; continue; }
        else if (c == ' ' || c == '\t' || c == '\r' || c == '\n') continue;
        else return false;
        // Only padding and white space may follow a "=". How many there are is not checked, and
        // none is needed.
        if (padding) return false;
        // "TWE=" has the values 19, 22 and 4. After the second there are 12 bits, the upper 8
        // giving "M"; after the third 10 bits, giving "a". The 2 bits left over are dropped. Older
        // bits simply shift out of acc.
        acc = (acc << 6) | static_cast<std::uint32_t>(v);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out += static_cast<char>((acc >> bits) & 0xFF);
        }
    }
    return true;
}

bool charset_to_utf8(std::string_view charset, std::string_view in, std::string& out) {
    const std::string cs = upper(charset);
    // These are copied as they are, without a check that the bytes are valid UTF-8.
    if (cs.empty() || cs == "UTF-8" || cs == "UTF8" || cs == "US-ASCII" || cs == "ASCII") {
        out.assign(in);
        return true;
    }
    out.clear();
    if (cs == "ISO-8859-1" || cs == "LATIN1" || cs == "ISO8859-1" || cs == "ISO-8859-15" || cs == "LATIN-9" ||
        cs == "ISO8859-15") {
        // Of the names accepted above, only those of ISO-8859-15 contain "15".
        const bool nine = cs.find("15") != std::string::npos || cs == "LATIN-9";
        for (unsigned char b : in) append_utf8(out, nine ? latin9(b) : b);
        return true;
    }
    if (cs == "WINDOWS-1252" || cs == "CP1252") {
        for (unsigned char b : in) append_utf8(out, windows1252_unicode(b));
        return true;
    }
    if (cs == "IBM437" || cs == "CP437" || cs == "IBM-437") {
        for (unsigned char b : in) out += cp437_text(b);
        return true;
    }
    // For an unknown character set out is left empty.
    return false;
}

std::vector<std::string_view> split_unescaped(std::string_view value, char sep) {
    std::vector<std::string_view> parts;
    std::size_t from = 0;
    for (std::size_t i = 0; i < value.size(); ++i) {
        // Passes over the escaped character, so "a\;b;c" gives "a\;b" and "c". The parts keep
        // their escapes, and unescape must come after the split, or an escaped separator would
        // look like a real one.
        if (value[i] == '\\') {
            ++i;
        } else if (value[i] == sep) {
            parts.push_back(value.substr(from, i - from));
            from = i + 1;
        }
    }
    parts.push_back(value.substr(from));
    return parts;
}

std::string unescape(std::string_view value, bool all_escapes) {
    std::string out;
    out.reserve(value.size());
    for (std::size_t i = 0; i < value.size(); ++i) {
        const char c = value[i];
        if (c != '\\' || i + 1 == value.size()) {
            out += c;
            continue;
        }
        const char n = value[i + 1];
        if (n == ';' || (all_escapes && (n == '\\' || n == ','))) {
            out += n;
            ++i;
        } else if (all_escapes && (n == 'n' || n == 'N')) {
            out += '\n';
            ++i;
        } else {
            // An escape not known here keeps its backslash, and the character after it is looked
            // at next. Without all_escapes that goes for everything but "\;".
            out += c;
        }
    }
    return out;
}

} // namespace exchange

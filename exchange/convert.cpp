// Contacts into entries.
#include "convert.h"

#include <cstdio>
#include <cstring>

#include "storedtext.h"

namespace exchange {
namespace {

// Decodes one UTF-8 character at s[i]; -1 (and i past one byte) when the bytes there are
// not UTF-8 (overlong forms, surrogates and code points past U+10FFFF included).
long next_utf8(std::string_view s, std::size_t& i) {
    const unsigned char b = static_cast<unsigned char>(s[i]);
    int n;
    char32_t cp, min;
    if (b < 0x80) {
        ++i;
        return b;
    }
    if ((b & 0xE0) == 0xC0) n = 1, cp = b & 0x1F, min = 0x80;
    else if ((b & 0xF0) == 0xE0) n = 2, cp = b & 0x0F, min = 0x800;
    else if ((b & 0xF8) == 0xF0) n = 3, cp = b & 0x07, min = 0x10000;
    else {
        ++i;
        return -1;
    }
    if (i + static_cast<std::size_t>(n) >= s.size()) {
        ++i;
        return -1;
    }
    for (int k = 1; k <= n; ++k) {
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
    i += static_cast<std::size_t>(n) + 1;
    return static_cast<long>(cp);
}

// An address's line breaks (with the blanks around them) become ", ": other programs keep
// the lines of a postal address apart that way.
std::string join_lines(const std::string& s) {
    if (s.find_first_of("\r\n") == std::string::npos) return s;
    std::string out;
    std::size_t i = 0;
    while (i < s.size()) {
        const std::size_t br = s.find_first_of("\r\n", i);
        std::string part = s.substr(i, br == std::string::npos ? std::string::npos : br - i);
        const auto b = part.find_first_not_of(" \t"), e = part.find_last_not_of(" \t");
        part = b == std::string::npos ? "" : part.substr(b, e - b + 1);
        if (!part.empty()) {
            if (!out.empty()) out += ", ";
            out += part;
        }
        if (br == std::string::npos) break;
        i = br + 1;
    }
    return out;
}

std::string code_point(long cp) {
    char buf[24];
    std::snprintf(buf, sizeof buf, "U+%04lX", static_cast<unsigned long>(cp));
    return buf;
}

// One field: its code page 437 bytes into dst (size bytes, the last a terminator).
bool put_field(const char* what, const Field& f, char* dst, std::size_t size, bool truncate, long fallback_line,
               std::vector<Problem>& problems, std::vector<Problem>& cuts) {
    const std::string text = std::strcmp(what, "address") == 0 ? join_lines(f.text) : f.text;
    const long line = f.line ? f.line : fallback_line;
    std::string bytes;
    for (std::size_t i = 0; i < text.size();) {
        const std::size_t at = i;
        const long cp = next_utf8(text, i);
        if (cp < 0) {
            problems.push_back({line, std::string(what) + " " + quoted(text) + " is not UTF-8 (byte " + std::to_string(at + 1) + ")"});
            return false;
        }
        const int b = cp437_text_byte(static_cast<char32_t>(cp));
        if (b < 0) {
            const bool control = cp < 32 || (cp >= 127 && cp < 160);
            problems.push_back({line, std::string(what) + " " + quoted(text) +
                                          (control ? " has a control character, " + code_point(cp)
                                                   : " has a character that code page 437 has not got: \"" +
                                                         text.substr(at, i - at) + "\" (" + code_point(cp) + ")")});
            return false;
        }
        bytes += static_cast<char>(b);
    }
    const std::size_t holds = size - 1;
    if (bytes.size() > holds) {
        const std::string msg = std::string(what) + " " + quoted(text) + " is " + std::to_string(bytes.size()) +
                                " bytes; the field holds " + std::to_string(holds);
        if (!truncate) {
            problems.push_back({line, msg});
            return false;
        }
        // The cut shown as the characters kept (each byte is one character).
        std::string kept;
        std::size_t i = 0;
        for (std::size_t k = 0; k < holds; ++k) next_utf8(text, i);
        kept = text.substr(0, i);
        cuts.push_back({line, msg + ": cut to " + quoted(kept)});
        bytes.resize(holds);
    }
    std::memset(dst, 0, size);
    std::memcpy(dst, bytes.data(), bytes.size());
    return true;
}

} // namespace

std::string quoted(std::string_view text) {
    constexpr std::size_t shown = 60;
    std::string out = "\"";
    std::size_t i = 0, chars = 0;
    while (i < text.size() && chars < shown) {
        const std::size_t at = i;
        const long cp = next_utf8(text, i);
        if (cp < 32 || cp == 127 || cp == '"' || cp == '\\') {
            char buf[8];
            if (cp == '"' || cp == '\\') {
                out += '\\';
                out += static_cast<char>(cp);
            } else {
                std::snprintf(buf, sizeof buf, "\\x%02X", static_cast<unsigned char>(text[at]));
                out += buf;
            }
        } else {
            out.append(text, at, i - at);
        }
        ++chars;
    }
    if (i < text.size()) out += "...";
    return out + "\"";
}

bool to_entry(const Contact& c, bool truncate, peop& e, std::vector<Problem>& problems, std::vector<Problem>& cuts) {
    if (!c.has_name) {
        problems.push_back({c.line, "a contact without a name"});
        return false;
    }
    bool ok = put_field("name", c.name, e.name, sizeof e.name, truncate, c.line, problems, cuts);
    ok = put_field("phone", c.phone, e.tele, sizeof e.tele, truncate, c.line, problems, cuts) && ok;
    ok = put_field("address", c.address, e.adre, sizeof e.adre, truncate, c.line, problems, cuts) && ok;
    return ok;
}

} // namespace exchange

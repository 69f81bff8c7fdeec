// The editor's text: entries as lines, lines as fields.
#include "edittext.h"

#include <array>
#include <cstring>

#include "convert.h"
#include "storedtext.h"

namespace exchange::edit {
namespace {

constexpr std::size_t name_width = sizeof(peop::name) - 1, phone_width = sizeof(peop::tele) - 1;

bool is_control(unsigned char b) { return b < 32 || b == 127; }

// How an ASCII character stands in a line: itself, or its escape (\\, \|, \xNN).
struct Ascii {
    char s[4];
    std::uint8_t len;
};
const std::array<Ascii, 128> ascii = [] {
    std::array<Ascii, 128> t{};
    static constexpr char hex[] = "0123456789ABCDEF";
    for (std::size_t b = 0; b < t.size(); ++b) {
        Ascii& a = t[b];
        if (is_control(static_cast<unsigned char>(b))) a = {{'\\', 'x', hex[b >> 4], hex[b & 15]}, 4};
        else if (b == '\\' || b == '|') a = {{'\\', static_cast<char>(b)}, 2};
        else a = {{static_cast<char>(b)}, 1};
    }
    return t;
}();

// The UTF-8 of code page 437's bytes 128-255.
struct High {
    char s[4];
    std::uint8_t len;
};
const std::array<High, 128> high = [] {
    std::array<High, 128> t{};
    for (std::size_t b = 0; b < t.size(); ++b) {
        const std::string_view u = cp437_text(static_cast<std::uint8_t>(128 + b));
        std::memcpy(t[b].s, u.data(), u.size());
        t[b].len = static_cast<std::uint8_t>(u.size());
    }
    return t;
}();

// A field's characters go into the line one by one, through p (the line has room: at most
// 4 bytes for a character, and the padding); a space at the field's start or end and a #
// that starts the name are escaped, where a plain one would be taken for padding or a
// comment. columns counts the characters written.
struct FieldOut {
    char* p;
    std::size_t lead, trail;  // the field's leading spaces end at lead, trailing ones begin at trail
    bool is_name;
    std::size_t columns = 0;

    void ascii_char(std::size_t at, unsigned char b) {
        if (b == ' ' ? at < lead || at >= trail : b == '#' && is_name && at == 0) {
            p[0] = '\\';
            p[1] = static_cast<char>(b);
            p += 2;
            columns += 2;
            return;
        }
        const Ascii& a = ascii[b];
        std::memcpy(p, a.s, 4);
        p += a.len;
        columns += a.len;
    }
    void other_char(const char* s, std::size_t n) {
        std::memcpy(p, s, n);
        p += n;
        ++columns;
    }
    void pad(std::size_t width) {
        if (columns >= width) return;
        std::memset(p, ' ', width - columns);
        p += width - columns;
    }
};

FieldOut field_out(char* p, const char* field, std::size_t n, bool is_name) {
    std::size_t lead = 0, trail = n;
    while (lead < n && field[lead] == ' ') ++lead;
    while (trail > lead && field[trail - 1] == ' ') --trail;
    return {p, lead, trail, is_name};
}

template <std::size_t N>
char* put_stored(char* p, const char (&field)[N], bool is_name, std::size_t width) {
    const void* nul = std::memchr(field, 0, N);
    const std::size_t n = nul ? static_cast<std::size_t>(static_cast<const char*>(nul) - field) : N;
    FieldOut out = field_out(p, field, n, is_name);
    for (std::size_t i = 0; i < n; ++i) {
        const auto b = static_cast<unsigned char>(field[i]);
        if (b < 128) out.ascii_char(i, b);
        else out.other_char(high[b - 128].s, high[b - 128].len);
    }
    out.pad(width);
    return out.p;
}

// The length of the UTF-8 sequence at s[i]; 1 for a byte that begins none.
std::size_t sequence_at(std::string_view s, std::size_t i) {
    const auto b = static_cast<unsigned char>(s[i]);
    const std::size_t n = b >= 0xF0 && b < 0xF8 ? 4 : b >= 0xE0 ? 3 : b >= 0xC0 ? 2 : 1;
    if (n == 1 || b >= 0xF8 || i + n > s.size()) return 1;
    for (std::size_t k = 1; k < n; ++k)
        if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return 1;
    return n;
}

char* put_text(char* p, std::string_view s, bool is_name, std::size_t width) {
    FieldOut out = field_out(p, s.data(), s.size(), is_name);
    for (std::size_t i = 0; i < s.size();) {
        const auto b = static_cast<unsigned char>(s[i]);
        if (b < 128) {
            out.ascii_char(i, b);
            ++i;
        } else {
            const std::size_t n = sequence_at(s, i);
            out.other_char(s.data() + i, n);
            i += n;
        }
    }
    out.pad(width);
    return out.p;
}

// The three fields, put by put(p, field, is_name, width), separated, into line: room made
// for at most 4 bytes a byte of the fields and the padding.
template <typename Name, typename Phone, typename Address, typename Put>
void put_line(std::string& line, const Name& name, const Phone& phone, const Address& address, std::size_t bytes,
              Put put) {
    const std::size_t start = line.size();
    line.resize(start + 4 * bytes + name_width + phone_width + 16);
    static constexpr char bar[3] = {' ', '|', ' '};  // between two fields
    char* p = put(line.data() + start, name, true, name_width);
    std::memcpy(p, bar, sizeof bar);
    p = put(p + sizeof bar, phone, false, phone_width);
    std::memcpy(p, bar, sizeof bar);
    char* const at = p + sizeof bar;
    p = put(at, address, false, 0);
    if (p == at) --p;  // no address: no blank at the line's end
    line.resize(static_cast<std::size_t>(p - line.data()));
}

// A 64-bit hash of n bytes: 16-byte pieces in two lanes, each step one-to-one in its lane
// and its word, the last piece the last 16 bytes (over bytes hashed already when n is no
// multiple of 16), the length put in first, the lanes mixed at the end.
std::uint64_t hash_bytes(const char* p, std::size_t n) {
    constexpr std::uint64_t k1 = 0x9E3779B97F4A7C15ull, k2 = 0xC2B2AE3D27D4EB4Full, k3 = 0x165667B19E3779F9ull;
    std::uint64_t a = 0x243F6A8885A308D3ull ^ (n * k2), b = 0x13198A2E03707344ull;
    auto step = [&](const char* q) {
        std::uint64_t w[2];
        std::memcpy(w, q, 16);
        a = ((a ^ w[0]) * k1) + k3;
        b = ((b ^ w[1]) * k2) + k3;
        a ^= a >> 29;
        b ^= b >> 31;
    };
    if (n >= 16) {
        std::size_t i = 0;
        for (; i + 16 < n; i += 16) step(p + i);
        step(p + n - 16);
    } else {
        char last[16] = {};
        if (n > 0) std::memcpy(last, p, n);
        step(last);
    }
    std::uint64_t h = a ^ ((b << 31) | (b >> 33)) * k1;
    h = (h ^ (h >> 33)) * 0xFF51AFD7ED558CCDull;
    h = (h ^ (h >> 33)) * 0xC4CEB9FE1A85EC53ull;
    return h ^ (h >> 33);
}

bool is_blank(char c) { return c == ' ' || c == '\t'; }

// Whether the character at i is taken as it is by the backslashes before it (an odd
// number of them).
bool escaped(std::string_view s, std::size_t i) {
    std::size_t n = 0;
    while (i > n && s[i - n - 1] == '\\') ++n;
    return n % 2 == 1;
}

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// A field of the line: the blanks around it dropped, its escapes taken.
bool take_field(std::string_view s, bool escapes, std::string& out, std::string& why) {
    std::size_t b = 0, e = s.size();
    while (b < e && is_blank(s[b])) ++b;
    while (e > b && is_blank(s[e - 1]) && !(escapes && escaped(s, e - 1))) --e;
    s = s.substr(b, e - b);
    if (!escapes) {
        out.assign(s);
        return true;
    }
    out.clear();
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] != '\\') {
            out += s[i];
            continue;
        }
        const char c = s[++i];  // a backslash is never last: the line was checked
        if (c == '\\' || c == '|' || c == '#' || c == ' ') {
            out += c;
            continue;
        }
        if (c == 'x' || c == 'X') {
            const int hi = i + 1 < s.size() ? hex_digit(s[i + 1]) : -1, lo = i + 2 < s.size() ? hex_digit(s[i + 2]) : -1;
            const int v = hi < 0 || lo < 0 ? -1 : hi * 16 + lo;
            if (v > 0 && is_control(static_cast<unsigned char>(v))) {
                out += static_cast<char>(v);
                i += 2;
                continue;
            }
            why = "\\x stands for a control character, \\x01 to \\x1F or \\x7F, in " + quoted(s);
            return false;
        }
        why = "a backslash takes only \\, |, #, a space or xNN behind it, not " + quoted(std::string("\\") + c) +
              ", in " + quoted(s);
        return false;
    }
    return true;
}

} // namespace

std::uint64_t render(const peop& e, std::string& line) {
    const std::size_t start = line.size();
    put_line(line, e.name, e.tele, e.adre, sizeof(peop),
             [](char* p, const auto& field, bool is_name, std::size_t width) { return put_stored(p, field, is_name, width); });
    return key_of(std::string_view(line).substr(start));
}

void canonical(const Fields& f, std::string& line) {
    put_line(line, std::string_view(f.name), std::string_view(f.phone), std::string_view(f.address),
             f.name.size() + f.phone.size() + f.address.size(), put_text);
}

std::uint64_t key_of(std::string_view canonical_line) { return hash_bytes(canonical_line.data(), canonical_line.size()); }

bool is_comment(std::string_view line) {
    std::size_t first = 0;
    while (first < line.size() && is_blank(line[first])) ++first;
    return first == line.size() || line[first] == '#';
}

bool parse(std::string_view line, Fields& f, std::string& why) {
    const bool escapes = std::memchr(line.data(), '\\', line.size()) != nullptr;
    std::string_view parts[3];
    std::size_t n = 0, start = 0;
    for (std::size_t i = 0; i < line.size(); ++i) {
        if (line[i] == '\\') {
            if (++i == line.size()) {
                why = "a backslash ends the line, with nothing behind it to take: " + quoted(line);
                return false;
            }
        } else if (line[i] == '|') {
            if (n == 2) {
                n = 4;
                break;
            }
            parts[n++] = line.substr(start, i - start);
            start = i + 1;
        }
    }
    if (n == 2) parts[n++] = line.substr(start);
    if (n != 3) {
        why = "not a name, a phone and an address separated by two | (a | in a field is written \\|): " + quoted(line);
        return false;
    }
    return take_field(parts[0], escapes, f.name, why) && take_field(parts[1], escapes, f.phone, why) &&
           take_field(parts[2], escapes, f.address, why);
}

std::string header(const std::string& file) {
    return "# karvex-edit: the entries of " + file +
           ", one a line, in file order:\n"
           "#   name (at most 14 characters) | phone (11) | address (39)\n"
           "# Change a line to correct its entry, delete a line to remove it, move lines\n"
           "# to reorder them, add lines to add entries; then save and quit. Quit without\n"
           "# saving, or leave the text as it is, to change nothing. An entry whose line\n"
           "# is left as it is keeps its bytes exactly. Code page 437's characters only\n"
           "# (\xC3\xA9, \xC3\xBC, \xC2\xA3, ...); "
           "lines that start with # are left out. A backslash takes the\n"
           "# next character as it is: \\| a bar, \\\\ a backslash, \"\\ \" a space at either\n"
           "# end of a field, \\# a # at a name's start; \\xNN a control character.\n"
           "#\n"
           "# Name         | Phone       | Address\n";
}

} // namespace exchange::edit

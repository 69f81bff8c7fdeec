// The check of what goes to the terminal: the one definition, for tests, fuzz targets and
// benchmarks, of the bytes the renderer and the program mean to send.
//
//   oracle::split_output(bytes, visit)          // the bytes as pieces (sequence, text,
//                                               // control), "" or why they do not split;
//   oracle::split_output(bytes, visit, true)    // ... the text in an 8-bit set
//   oracle::stray_output(bytes, Scope::frame)   // "" when bytes hold only a frame's output
//   oracle::stray_output(bytes)                 // ... only the whole program's output
//
// A frame (the renderer's output): CSI with numeric parameters and final H A B C D (on the
// 80x25 screen) m (the SGR values the renderer uses, the CGA palette as 24-bit colours, ten
// at most in one sequence) 2J and K, CSI ?25 l/h, CR, LF, BEL and
// UTF-8 text of the code page's glyphs; cells are erased only while the cursor is hidden,
// and it is shown again at the end. The program adds the taking over and giving back of
// the terminal: CSI ?1049, ?7 and ?2004 l/h, ?1036 s/h/r, the keypad's mode (ESC = and
// ESC >), the cursor's colour (OSC 12), the scrolling region (r), CAN before CSI 0 m.
// Anything else would act on the terminal unasked. Header only; link the console library.
#pragma once
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "cell.h"
#include "cp437.h"

namespace oracle {

// One piece of terminal output.
struct Piece {
    enum Kind { sequence, designate, text, control, keypad, osc } kind = text;
    std::size_t at = 0;           // where it starts in the bytes
    // sequence: ESC [ [?] params final; a parameter left out is -1. designate: ESC ( final,
    // the character set G0 stands for.
    bool priv = false;
    std::vector<long> params;
    char final = 0;
    char32_t cp = 0;              // text: the character; control: the byte
    std::string_view body;        // osc: what stands between ESC ] and BEL or ST
};

// Splits bytes into pieces, calling visit for each until it returns false; "" or what
// does not split (an ESC starting neither a CSI nor a designation, a cut sequence, a byte
// that is not UTF-8) and where, with the bytes around it in hex. eight_bit: the text is in
// an 8-bit set, one byte a character (0x80-0x9F are C1 controls).
inline std::string split_output(std::string_view s, const std::function<bool(const Piece&)>& visit,
                                bool eight_bit = false);

// Where the check looks: one frame of the renderer, or all the program writes.
enum class Scope { frame, program };

// The largest window the output was for: cursor positions and the scrolling region stay
// inside it (the screen stands centred in a larger window).
struct Window {
    int cols = con::cols, rows = con::rows;
};

// "" when bytes hold only what scope means to send, else what the first stray piece is
// and where.
inline std::string stray_output(std::string_view s, Scope scope = Scope::program, Window w = {});

// ---- implementation ----

inline std::string where_in(std::string_view s, std::size_t i, const std::string& what) {
    std::string ctx;
    for (std::size_t j = i >= 8 ? i - 8 : 0; j < s.size() && j < i + 8; ++j) {
        char hex[4];
        std::snprintf(hex, sizeof hex, "%02x", static_cast<unsigned char>(s[j]));
        ctx += (j == i ? "[" : " ") + std::string(hex) + (j == i ? "]" : "");
    }
    return what + " at byte " + std::to_string(i) + ":" + ctx;
}

inline std::string split_output(std::string_view s, const std::function<bool(const Piece&)>& visit,
                                bool eight_bit) {
    for (std::size_t i = 0; i < s.size();) {
        Piece p;
        p.at = i;
        const auto b = static_cast<unsigned char>(s[i]);
        if (b == 0x1b && i + 2 < s.size() && s[i + 1] == '(' && s[i + 2] >= 0x30 && s[i + 2] < 0x7f) {
            p.kind = Piece::designate;
            p.final = s[i + 2];
            i += 3;
        } else if (b == 0x1b && i + 1 < s.size() && (s[i + 1] == '=' || s[i + 1] == '>')) {
            p.kind = Piece::keypad;  // ESC = application keypad, ESC > numeric keypad
            p.final = s[i + 1];
            i += 2;
        } else if (b == 0x1b && i + 1 < s.size() && s[i + 1] == ']') {
            p.kind = Piece::osc;
            std::size_t j = i + 2;
            while (j < s.size() && s[j] != '\a' && s[j] != 0x1b) ++j;
            if (j >= s.size() || (s[j] == 0x1b && (j + 1 >= s.size() || s[j + 1] != '\\')))
                return where_in(s, i, "OSC cut off");
            p.body = s.substr(i + 2, j - (i + 2));
            i = j + (s[j] == '\a' ? 1 : 2);
        } else if (b == 0x1b) {
            if (i + 1 >= s.size() || s[i + 1] != '[') return where_in(s, i, "ESC not starting a CSI");
            std::size_t j = i + 2;
            p.kind = Piece::sequence;
            if (j < s.size() && s[j] == '?') {
                p.priv = true;
                ++j;
            }
            p.params.push_back(-1);
            for (; j < s.size() && ((s[j] >= '0' && s[j] <= '9') || s[j] == ';'); ++j) {
                if (s[j] == ';') {
                    p.params.push_back(-1);
                } else {
                    long& v = p.params.back();
                    v = (v < 0 ? 0 : v) * 10 + (s[j] - '0');
                    if (v > 100000) return where_in(s, j, "parameter too large");
                }
            }
            if (j >= s.size()) return where_in(s, i, "sequence cut off");
            p.final = s[j];
            i = j + 1;
        } else if (b < 0x20 || b == 0x7f || (eight_bit && b >= 0x80 && b < 0xa0)) {
            p.kind = Piece::control;
            p.cp = b;
            ++i;
        } else if (b < 0x80 || eight_bit) {
            p.cp = b;
            ++i;
        } else {
            // A lead byte and n continuation bytes; overlong forms and surrogates refused.
            int n = b >= 0xc2 && b < 0xe0 ? 1 : b >= 0xe0 && b < 0xf0 ? 2 : b >= 0xf0 && b < 0xf5 ? 3 : -1;
            if (n < 0 || i + static_cast<std::size_t>(n) >= s.size()) return where_in(s, i, "not UTF-8");
            char32_t cp = b & (n == 1 ? 0x1f : n == 2 ? 0x0f : 0x07);
            for (int k = 1; k <= n; ++k) {
                auto c = static_cast<unsigned char>(s[i + static_cast<std::size_t>(k)]);
                if ((c & 0xc0) != 0x80) return where_in(s, i, "not UTF-8");
                cp = (cp << 6) | (c & 0x3f);
            }
            if ((n == 2 && cp < 0x800) || (n == 3 && (cp < 0x10000 || cp > 0x10ffff)) ||
                (cp >= 0xd800 && cp < 0xe000))
                return where_in(s, i, "not UTF-8");
            p.cp = cp;
            i += static_cast<std::size_t>(n) + 1;
        }
        if (!visit(p)) return "";
    }
    return "";
}

// Whether code point cp is the glyph of some cell byte.
inline bool cell_glyph(char32_t cp) {
    static const std::vector<bool> set = [] {
        std::vector<bool> v(0x10000);
        for (int b = 0; b < 256; ++b) v[con::cp437_unicode(static_cast<std::uint8_t>(b))] = true;
        return v;
    }();
    return cp < set.size() && set[cp];
}

// Whether v is an SGR parameter the renderer uses: reset, bold, blink and their ends, the
// eight colours as foreground (normal and bright) and background.
inline bool renderer_sgr(long v) {
    return v <= 1 || v == 5 || v == 22 || v == 25 || (v >= 30 && v <= 37) || (v >= 40 && v <= 47) ||
           (v >= 90 && v <= 97);
}

// Whether r, g, b is a colour of the CGA palette (as the renderer sends it in 24-bit
// colour); a background only of the eight dark ones.
inline bool cga_rgb(long r, long g, long b, bool background) {
    static constexpr long rgb[16] = {0x000000, 0x0000AA, 0x00AA00, 0x00AAAA, 0xAA0000, 0xAA00AA,
                                     0xAA5500, 0xAAAAAA, 0x555555, 0x5555FF, 0x55FF55, 0x55FFFF,
                                     0xFF5555, 0xFF55FF, 0xFFFF55, 0xFFFFFF};
    if (r < 0 || r > 255 || g < 0 || g > 255 || b < 0 || b > 255) return false;
    for (int i = 0; i < (background ? 8 : 16); ++i)
        if (rgb[i] == (r << 16 | g << 8 | b)) return true;
    return false;
}

// The program's OSC: the cursor's colour asked for ("12;?"), set to light grey, or given
// back as the terminal told it (a colour's name or numbers).
inline bool cursor_colour_osc(std::string_view body) {
    if (body.substr(0, 3) != "12;" || body.size() < 4) return false;
    if (body == "12;?") return true;
    for (char c : body.substr(3))
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == ':' ||
              c == '/' || c == '#' || c == '.'))
            return false;
    return true;
}

// Why sequence p is no part of scope's output, or "".
inline std::string stray_sequence(const Piece& p, Scope scope, bool& hidden, Window w = {}) {
    const std::size_t n = p.params.size();
    auto in = [](long v, long lo, long hi) { return v == -1 || (v >= lo && v <= hi); };
    if (p.priv) {
        // xterm's metaSendsEscape, saved, set and given back.
        if (scope == Scope::program && n == 1 && p.params[0] == 1036 &&
            (p.final == 'h' || p.final == 's' || p.final == 'r'))
            return "";
        if (p.final != 'h' && p.final != 'l') return "private sequence other than h/l";
        if (n == 1 && p.params[0] == 25) {
            hidden = p.final == 'l';
            return "";
        }
        if (scope == Scope::program && n == 1 && (p.params[0] == 1049 || p.params[0] == 7 || p.params[0] == 2004))
            return "";
        return "private mode other than ?25" + std::string(scope == Scope::program ? ", ?1049, ?7, ?2004" : "");
    }
    switch (p.final) {
    case 'H':
        if (n > 2 || !in(p.params[0], 1, w.rows) || (n == 2 && !in(p.params[1], 1, w.cols)))
            return "cursor position off the screen";
        return "";
    case 'A': case 'B':
        return n == 1 && in(p.params[0], 1, w.rows - 1) ? "" : "bad vertical move";
    case 'C': case 'D':
        return n == 1 && in(p.params[0], 1, w.cols - 1) ? "" : "bad horizontal move";
    case 'm':
        if (n > 10) return "SGR of more than ten parameters (mlterm loses its colours)";
        for (std::size_t i = 0; i < n; ++i) {
            if ((p.params[i] == 38 || p.params[i] == 48) && i + 4 < n && p.params[i + 1] == 2) {
                if (!cga_rgb(p.params[i + 2], p.params[i + 3], p.params[i + 4], p.params[i] == 48))
                    return "24-bit colour outside the CGA palette";
                i += 4;
            } else if (!renderer_sgr(p.params[i])) {
                return "SGR parameter " + std::to_string(p.params[i]) + " the renderer has no use for";
            }
        }
        return "";
    case 'J': case 'K':
        if (p.final == 'J' ? (n != 1 || p.params[0] != 2) : (n != 1 || p.params[0] > 0))
            return p.final == 'J' ? "erase other than 2J" : "erase other than to the end of the line";
        if (scope == Scope::frame && !hidden) return "erasing with the cursor shown";
        return "";
    case 'r':
        if (scope == Scope::program && (n == 1 ? p.params[0] == -1
                                               : n == 2 && in(p.params[0], 1, w.rows) && in(p.params[1], 1, w.rows)))
            return "";
        return scope == Scope::program ? "bad scrolling region" : "scrolling region within a frame";
    }
    return "CSI with an unexpected final byte";
}

inline std::string stray_output(std::string_view s, Scope scope, Window w) {
    std::string why;
    bool hidden = false;
    std::string split = split_output(s, [&](const Piece& p) {
        if (p.kind == Piece::sequence) {
            why = stray_sequence(p, scope, hidden, w);
        } else if (p.kind == Piece::designate) {
            why = "character set switch";
        } else if (p.kind == Piece::keypad) {
            if (scope != Scope::program) why = "keypad mode within a frame";
        } else if (p.kind == Piece::osc) {
            if (scope != Scope::program || !cursor_colour_osc(p.body)) why = "OSC other than the cursor's colour";
        } else if (p.kind == Piece::control) {
            bool restore = p.cp == 0x18 && scope == Scope::program && s.substr(p.at + 1, 4) == "\x1b[0m";
            if (p.cp != '\r' && p.cp != '\n' && p.cp != '\a' && !restore)
                why = p.cp == 0x18 ? "CAN" : "control byte";
        } else if (p.cp >= 0x80 && p.cp < 0xa0) {
            why = "C1 control";
        } else if (!cell_glyph(p.cp)) {
            why = "character that is no cell glyph";
        }
        if (!why.empty()) why = where_in(s, p.at, why);
        return why.empty();
    });
    if (!split.empty()) return split;
    if (why.empty() && scope == Scope::frame && hidden) why = "output leaves the cursor hidden";
    return why;
}

} // namespace oracle

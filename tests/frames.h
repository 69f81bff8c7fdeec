// Frames for the renderer's tests: the program's own menu screens, blank and random
// screens, small random changes, and the code point each cell byte shows.
#pragma once
#include <cstdint>
#include <random>

#include "KARVEX.h"
#include "cell.h"
#include "charset.h"
#include "conio.h"
#include "cp437.h"
#include "scripted.h"

namespace frames {

using con::Cell;
using con::Frame;

using con::blank;

// ISO 8859-1: each byte is the code point of the same number.
inline con::CharsetTable latin1() {
    con::CharsetTable t{};
    for (int b = 0; b < 256; ++b) t[static_cast<std::size_t>(b)] = static_cast<char32_t>(b);
    return t;
}

// The Unicode code point of the glyph that byte b shows.
inline char32_t glyph_code(std::uint8_t b) { return con::cp437_unicode(b); }

inline Frame blank_frame(std::uint8_t attr = 0x07) {
    Frame f;
    for (Cell& c : f.cells) c = Cell{' ', attr};
    return f;
}

// Text at 0-based column x, row y.
inline void put_text(Frame& f, int x, int y, std::string_view s, std::uint8_t attr) {
    for (char c : s) f.at(x++, y) = Cell{static_cast<std::uint8_t>(c), attr};
}

// The program's menu screen with the highlight on item 0 (Exit) to 4 (Informations), as
// the program draws it.
inline Frame menu_screen(int item) {
    con::Scripted term;
    for (int i = 0; i < item; ++i) term.keys({0, 80});
    con::attach(term);
    try {
        karvex_main();
    } catch (const con::InputClosed&) {
    }
    return term.frames.back();
}

inline Frame random_frame(std::mt19937& rng) {
    Frame f;
    for (Cell& c : f.cells) c = Cell{static_cast<std::uint8_t>(rng()), static_cast<std::uint8_t>(rng())};
    f.cx = static_cast<int>(rng() % con::cols);
    f.cy = static_cast<int>(rng() % con::rows);
    return f;
}

// A screen of one background with a few runs of text or blanks, the cursor anywhere.
inline Frame sparse_frame(std::mt19937& rng, std::uint8_t background) {
    Frame f = blank_frame(background);
    for (int n = static_cast<int>(rng() % 12); n > 0; --n) {
        int y = static_cast<int>(rng() % con::rows), x = static_cast<int>(rng() % con::cols);
        auto a = static_cast<std::uint8_t>(rng());
        bool text = rng() % 2;
        for (int k = static_cast<int>(rng() % 40); k > 0 && x < con::cols; --k, ++x)
            f.at(x, y) = Cell{static_cast<std::uint8_t>(text ? 'a' + rng() % 26 : ' '), a};
    }
    f.cx = static_cast<int>(rng() % con::cols);
    f.cy = static_cast<int>(rng() % con::rows);
    return f;
}

// Some cells, a run of text, a blanked tail of a row, or only the cursor changed.
inline Frame small_change(Frame f, std::mt19937& rng) {
    int y = static_cast<int>(rng() % con::rows), x = static_cast<int>(rng() % con::cols);
    auto a = static_cast<std::uint8_t>(rng());
    switch (rng() % 4) {
    case 0:
        for (int n = 1 + static_cast<int>(rng() % 8); n > 0; --n)
            f.cells[rng() % f.cells.size()] = Cell{static_cast<std::uint8_t>(rng()), static_cast<std::uint8_t>(rng())};
        break;
    case 1:
        for (int n = static_cast<int>(rng() % 30); n > 0 && x < con::cols; --n, ++x)
            f.at(x, y) = Cell{static_cast<std::uint8_t>(rng()), a};
        break;
    case 2:
        for (; x < con::cols; ++x)
            f.at(x, y) = Cell{static_cast<std::uint8_t>(rng() % 2 ? 0 : ' '), static_cast<std::uint8_t>(rng() % 16 | (a & 0x70))};
        break;
    default:
        break;
    }
    f.cx = static_cast<int>(rng() % con::cols);
    f.cy = static_cast<int>(rng() % con::rows);
    return f;
}

} // namespace frames

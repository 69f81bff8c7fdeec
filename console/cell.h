// The 80x25 text screen as cells: what the model holds and what the renderer draws.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>

namespace con {

inline constexpr int cols = 80;
inline constexpr int rows = 25;
// The fewest rows of a window that shows the screen (as many of its rows as it has).
inline constexpr int min_rows = 20;

// One character cell: a code page 437 byte and a PC text attribute
// (foreground in bits 0-3, background in bits 4-6, blink in bit 7).
struct Cell {
    std::uint8_t ch = ' ';
    std::uint8_t attr = 0x07;
    friend bool operator==(const Cell&, const Cell&) = default;
};
// The screen and the renderer read and store cells as 16-bit words: the byte, then the attribute.
static_assert(sizeof(Cell) == 2 && offsetof(Cell, ch) == 0, "a cell is its byte, then its attribute");

// A blank cell (0 or 32) shows only its background: its foreground and blink do not show.
constexpr bool blank(Cell c) { return c.ch == 0 || c.ch == ' '; }

// The parts of an attribute: foreground 0-15, background 0-7, blink.
constexpr int fg_of(int attr) { return attr & 0x0F; }
constexpr int bg_of(int attr) { return (attr >> 4) & 0x07; }
constexpr bool blink_of(int attr) { return (attr & 0x80) != 0; }

// The CGA colours 0-7 as ANSI colour numbers (SGR 30 + n, 40 + n; bright ones 90 + n); the
// table is its own inverse.
inline constexpr int ansi_of_cga[8] = {0, 4, 2, 6, 1, 5, 3, 7};

// The 16 CGA colours as 0xRRGGBB (brown, not dark yellow, for 6).
inline constexpr std::uint32_t cga_rgb[16] = {
    0x000000, 0x0000AA, 0x00AA00, 0x00AAAA, 0xAA0000, 0xAA00AA, 0xAA5500, 0xAAAAAA,
    0x555555, 0x5555FF, 0x55FF55, 0x55FFFF, 0xFF5555, 0xFF55FF, 0xFFFF55, 0xFFFFFF,
};

// A whole screen and where its cursor stands (0-based column and row).
struct Frame {
    std::array<Cell, std::size_t{cols} * rows> cells{};
    int cx = 0;
    int cy = 0;

    static std::size_t index(int x, int y) {
        const int i = y * cols + x;
        return static_cast<std::size_t>(i);
    }
    Cell& at(int x, int y) { return cells[index(x, y)]; }
    const Cell& at(int x, int y) const { return cells[index(x, y)]; }
    friend bool operator==(const Frame&, const Frame&) = default;
};

// The columns of row y before its trailing blanks.
constexpr int text_end(const Frame& f, int y) {
    int end = cols;
    while (end > 0 && blank(f.at(end - 1, y))) --end;
    return end;
}

// The last row with text (-1: none): a farewell takes the rows from the top down to it.
constexpr int last_text_row(const Frame& f) {
    for (int y = rows - 1; y >= 0; --y)
        if (text_end(f, y) > 0) return y;
    return -1;
}

} // namespace con

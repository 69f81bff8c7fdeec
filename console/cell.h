// The 80x25 text screen as cells: what the model holds and what the renderer draws.
#pragma once
#include <array>
#include <cstdint>

namespace con {

inline constexpr int cols = 80;
inline constexpr int rows = 25;

// One character cell: a code page 437 byte and a PC text attribute
// (foreground in bits 0-3, background in bits 4-6, blink in bit 7).
struct Cell {
    std::uint8_t ch = ' ';
    std::uint8_t attr = 0x07;
    friend bool operator==(const Cell&, const Cell&) = default;
};

// A blank cell (0 or 32) shows only its background: its foreground and blink do not show.
constexpr bool blank(Cell c) { return c.ch == 0 || c.ch == ' '; }

// A whole screen and where its cursor stands (0-based column and row).
struct Frame {
    std::array<Cell, cols * rows> cells{};
    int cx = 0;
    int cy = 0;

    Cell& at(int x, int y) { return cells[static_cast<std::size_t>(y * cols + x)]; }
    const Cell& at(int x, int y) const { return cells[static_cast<std::size_t>(y * cols + x)]; }
    friend bool operator==(const Frame&, const Frame&) = default;
};

} // namespace con

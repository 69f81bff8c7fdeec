// The cell model: console write, plain output and scrolling on 80x25 cells.
#include "screen.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <utility>

namespace con {
namespace {

// Four bytes (the low ones of x) as four 16-bit cells, each byte in a cell's low byte.
constexpr std::uint64_t cells_of(std::uint64_t x) {
    x = (x | x << 16) & 0x0000FFFF0000FFFFu;
    return (x | x << 8) & 0x00FF00FF00FF00FFu;
}
static_assert(cells_of(0x44332211u) == 0x0044003300220011u);

} // namespace

void Screen::textcolor(int c) {
    attr_ = static_cast<std::uint8_t>((attr_ & 0x70) | (c & 0x8F));
}

void Screen::textbackground(int c) {
    attr_ = static_cast<std::uint8_t>((attr_ & 0x8F) | ((c & 7) << 4));  // (c * 16) & 0x70, without overflow
}

void Screen::gotoxy(int x, int y) {
    if (x < 1 || x > cols || y < 1 || y > rows) return;
    frame_.cx = x - 1;
    frame_.cy = y - 1;
}

void Screen::clrscr() {
    frame_.cells.fill(Cell{' ', attr_});
    frame_.cx = 0;
    frame_.cy = 0;
}

void Screen::scroll_up(std::uint8_t fill_attr) {
    auto& c = frame_.cells;
    std::copy(c.begin() + cols, c.end(), c.begin());
    std::fill(c.end() - cols, c.end(), Cell{' ', fill_attr});
    ++scrolls_;
    ++scroll_total_;
}

// One row down; past row 25 the screen scrolls and the cursor stays on row 25.
void Screen::line_down(std::uint8_t fill_attr) {
    if (++frame_.cy >= rows) {
        frame_.cy = rows - 1;
        scroll_up(fill_attr);
    }
}

void Screen::control(std::uint8_t b) {
    switch (b) {
    case 7: ++bells_; return;
    case 8: if (frame_.cx > 0) --frame_.cx; return;
    case 10: line_down(attr_); return;
    case 13: frame_.cx = 0; return;
    }
}

void Screen::wrap() {
    frame_.cx = 0;
    line_down(attr_);
}

void Screen::cwrite_text(const std::uint8_t* text, std::size_t n) {
    const std::uint8_t a = attr_;  // no byte of console write changes it
    while (n > 0) {
        // The text up to the next control byte or the row's end goes in at once.
        const int x = frame_.cx;
        const std::size_t room = std::min(n, static_cast<std::size_t>(cols - x));
        Cell* to = &frame_.cells[static_cast<std::size_t>(frame_.cy * cols + x)];
        std::size_t k = 0;
        if constexpr (std::endian::native == std::endian::little) {
            // Eight bytes at a time while none is below 14 (no control byte among them):
            // each half spread into four cells with the attribute in their high bytes.
            constexpr std::uint64_t ones = 0x0101010101010101u, high = 0x8080808080808080u;
            const std::uint64_t fill = a * 0x0100010001000100u;
            // The eight bytes from i, when none is below 14; false leaves the cells alone.
            auto eight = [&](std::size_t i) {
                std::uint64_t x;
                std::memcpy(&x, text + i, 8);
                if (((x - 14 * ones) & ~x & high) != 0) return false;
                const std::uint64_t lo = cells_of(x & 0xFFFFFFFFu) | fill, hi = cells_of(x >> 32) | fill;
                std::memcpy(static_cast<void*>(to + i), &lo, 8);
                std::memcpy(static_cast<void*>(to + i + 4), &hi, 8);
                return true;
            };
            while (k + 8 <= room && eight(k)) k += 8;
            // The last few of a longer run as the eight that end it (the rest stored again).
            if (k < room && k + 8 > room && room >= 8 && eight(room - 8)) k = room;
        }
        for (; k < room; ++k) {
            const std::uint8_t b = text[k];
            if (is_control(b)) break;
            to[k] = Cell{b, a};
        }
        text += k;
        n -= k;
        frame_.cx = x + static_cast<int>(k);
        if (frame_.cx >= cols) {
            wrap();
        } else if (n > 0) {
            control(*text++);
            --n;
        }
    }
}

void Screen::pwrite(std::uint8_t b) {
    // A row scrolled in by plain output takes the attribute of the cell under the cursor.
    auto under = [this] { return frame_.at(frame_.cx, frame_.cy).attr; };
    switch (b) {
    case 7: ++bells_; return;
    case 8: if (frame_.cx > 0) --frame_.cx; return;
    case 13: frame_.cx = 0; return;
    case 10:
        frame_.cx = 0;
        line_down(under());
        return;
    default:
        frame_.at(frame_.cx, frame_.cy).ch = b;
        if (++frame_.cx >= cols) {
            frame_.cx = 0;
            line_down(under());
        }
    }
}

void Screen::set_char(int x, int y, std::uint8_t b) {
    if (x < 1 || x > cols || y < 1 || y > rows) return;
    frame_.at(x - 1, y - 1).ch = b;
}

int Screen::take_scrolls() { return std::exchange(scrolls_, 0); }
int Screen::take_bells() { return std::exchange(bells_, 0); }

} // namespace con

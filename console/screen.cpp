// The cell model: console write, plain output and scrolling on 80x25 cells.
#include "screen.h"

#include <algorithm>
#include <utility>

namespace con {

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
        Cell* to = &frame_.at(x, frame_.cy);
        std::size_t k = 0;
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

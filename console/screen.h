// The console's cell model: 80x25 cells, the current attribute and one cursor, with
// console write, plain output and scrolling. Pure code; tests read it cell by cell.
#pragma once
#include <cstddef>
#include <cstdint>

#include "cell.h"

namespace con {

class Screen {
public:
    // Blank cells in light grey on black (a Cell's defaults), the cursor at column 1, row 1.
    constexpr Screen() = default;

    void textcolor(int c);       // attribute = (attribute & 0x70) | (c & 0x8F)
    void textbackground(int c);  // attribute = (attribute & 0x8F) | ((c * 16) & 0x70)
    void gotoxy(int x, int y);   // 1-based; ignored outside 1-80, 1-25
    void clrscr();               // blanks in the current attribute, cursor home

    // Console write of one byte: 7 bell, 8 left, 10 down, 13 column 1, any other byte
    // stored with the current attribute; wraps after column 80, scrolls past row 25.
    // Inline: View writes every character of the file through it.
    void cwrite(std::uint8_t b) {
        if (is_control(b)) {
            control(b);
            return;
        }
        frame_.at(frame_.cx, frame_.cy) = Cell{b, attr_};
        if (++frame_.cx >= cols) wrap();
    }
    // Console write of n bytes, each as cwrite takes it: a row's run of text is stored at
    // once (the menu and the screens write their texts this way).
    void cwrite_text(const std::uint8_t* text, std::size_t n);
    // Plain output of one byte: text keeps the cells' attributes, 10 is a new line
    // (carriage return and line feed), 7 the bell.
    void pwrite(std::uint8_t b);

    // Puts byte b into the cell at column x, row y (1-based), keeping its attribute and
    // the cursor: line input takes back its echo with it.
    void set_char(int x, int y, std::uint8_t b);

    int attr() const { return attr_; }
    int wherex() const { return frame_.cx + 1; }  // 1-based
    int wherey() const { return frame_.cy + 1; }
    const Frame& frame() const { return frame_; }
    const Cell& cell(int x, int y) const { return frame_.at(x - 1, y - 1); }  // 1-based

    // Rows scrolled and bells rung since the last call; both are reset.
    int take_scrolls();
    int take_bells();
    // Rows scrolled since the start, never reset (line input uses it to follow its echo).
    long scroll_total() const { return scroll_total_; }

private:
    // The bytes console write acts on instead of storing: 7, 8, 10 and 13.
    static constexpr unsigned control_bytes = 1u << 7 | 1u << 8 | 1u << 10 | 1u << 13;
    static constexpr bool is_control(std::uint8_t b) { return b <= 13 && ((control_bytes >> b) & 1u); }
    void control(std::uint8_t b);
    void wrap();  // past column 80: column 1 of the next row
    void scroll_up(std::uint8_t fill_attr);
    void line_down(std::uint8_t fill_attr);

    Frame frame_;
    std::uint8_t attr_ = 0x07;
    int scrolls_ = 0;
    int bells_ = 0;
    long scroll_total_ = 0;
};

} // namespace con

// The screen painter: the fixed picture every screen sits on (frame, title line, menu box)
// as constant code page 437 byte strings, and the functions that draw it.
#pragma once
#include <array>

#include "conio.h"

// Code page 437 box characters.
namespace box {
inline constexpr char tl = '\xDA', hz = '\xC4', tr = '\xBF', vt = '\xB3';
inline constexpr char lt = '\xC3', rt = '\xB4', bl = '\xC0', br = '\xD9';
} // namespace box

namespace detail {
// One 80-column frame row: a left character, 78 fill characters, a right character.
constexpr std::array<char, 81> frame_row(char left, char fill, char right) {
    std::array<char, 81> r{};
    r[0] = left;
    for (int i = 1; i < 79; ++i) r[static_cast<std::size_t>(i)] = fill;
    r[79] = right;
    r[80] = '\0';
    return r;
}

constexpr std::array<std::array<char, 81>, 23> make_frame_rows() {
    std::array<std::array<char, 81>, 23> rows{};
    rows[0] = frame_row(box::tl, box::hz, box::tr);
    rows[1] = frame_row(box::vt, ' ', box::vt);  // the title band
    rows[2] = frame_row(box::lt, box::hz, box::rt);
    for (int k = 3; k <= 21; ++k) rows[static_cast<std::size_t>(k)] = frame_row(box::vt, ' ', box::vt);
    rows[22] = frame_row(box::bl, box::hz, box::br);
    return rows;
}
} // namespace detail

// Screen rows 2 to 24: the frame that fills the screen.
inline constexpr auto frame_rows = detail::make_frame_rows();

inline constexpr const char title_text[] = "Karvex by Mivesk from Zorund";
inline constexpr const char version_text[] = "Version 0.95";

// The menu box, rows 9 to 15 at column 33, and the colour of each row.
inline constexpr const char* menu_rows[7] = {
    "\xDA\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xBF",
    "\xB3" "____Exit____" "\xB3",
    "\xB3" "Add    Phone" "\xB3",
    "\xB3" "Find   Phone" "\xB3",
    "\xB3" "View  Phones" "\xB3",
    "\xB3" "Informations" "\xB3",
    "\xC0\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xD9",
};
inline constexpr int menu_colours[7] = {3, 14, 13, 13, 13, 13, 3};

// Writes text unchanged at column x, row y in foreground colour c; the background colour
// stays as it is, and the cursor ends behind the text.
inline void cwrite_xy(const char* text, int c, int x, int y) {
    con::textcolor(c);
    con::gotoxy(x, y);
    con::cprintf("%s", text);
}

// The frame over rows 2 to 24 with the title line; rows 1 and 25 keep what they had.
inline void background() {
    con::textbackground(0);
    for (int k = 0; k < 23; ++k) cwrite_xy(frame_rows[static_cast<std::size_t>(k)].data(), 8, 1, k + 2);
    cwrite_xy(title_text, 9, 15, 3);
    cwrite_xy(version_text, 3, 66, 3);
}

// The menu box without any highlight.
inline void menu() {
    con::textbackground(0);
    for (int k = 0; k < 7; ++k) cwrite_xy(menu_rows[k], menu_colours[k], 33, 9 + k);
}

// KARVEX.cpp's header. The screen painter: the fixed picture every screen sits on (frame,
// title line, menu box) as constant code page 437 byte strings, and the functions that draw
// it. Then what KARVEX.cpp offers: the store of entries, the menu's actions, and the
// program's main body (run by main.cpp on the terminal, by tests on a scripted console).
#pragma once
#include <array>
#include <cstddef>
#include <cstdlib>
#include <string_view>

#include "conio.h"
#include "record.h"
#include "textfile.h"

// Code page 437 box characters, and the rows of a box made of them.
namespace box {
inline constexpr char tl = '\xDA', hz = '\xC4', tr = '\xBF', vt = '\xB3';
inline constexpr char lt = '\xC3', rt = '\xB4', bl = '\xC0', br = '\xD9';

// One row of a box W characters wide, NUL-terminated: left, then text over W - 2 fill
// characters, then right.
template <std::size_t W>
constexpr std::array<char, W + 1> row(char left, char fill, char right, std::string_view text = {}) {
    static_assert(W >= 2);
    std::array<char, W + 1> r{};
    r[0] = left;
    for (std::size_t i = 1; i + 1 < W; ++i) r[i] = i - 1 < text.size() ? text[i - 1] : fill;
    r[W - 1] = right;
    r[W] = '\0';
    return r;
}
} // namespace box

namespace detail {
constexpr std::array<std::array<char, 81>, 23> make_frame_rows() {
    std::array<std::array<char, 81>, 23> rows{};
    rows[0] = box::row<80>(box::tl, box::hz, box::tr);
    rows[1] = box::row<80>(box::vt, ' ', box::vt);  // the title band
    rows[2] = box::row<80>(box::lt, box::hz, box::rt);
    for (int k = 3; k <= 21; ++k) rows[static_cast<std::size_t>(k)] = box::row<80>(box::vt, ' ', box::vt);
    rows[22] = box::row<80>(box::bl, box::hz, box::br);
    return rows;
}
} // namespace detail

// Screen rows 2 to 24: the frame that fills the screen.
inline constexpr auto frame_rows = detail::make_frame_rows();

inline constexpr const char title_text[] = "Karvex by Mivesk from Zorund";
inline constexpr const char version_text[] = "Version 0.95";

// The menu box, rows 9 to 15 at column 33, and the colour of each row.
inline constexpr std::array<std::array<char, 15>, 7> menu_rows = {
    box::row<14>(box::tl, box::hz, box::tr),
    box::row<14>(box::vt, ' ', box::vt, "____Exit____"),
    box::row<14>(box::vt, ' ', box::vt, "Add    Phone"),
    box::row<14>(box::vt, ' ', box::vt, "Find   Phone"),
    box::row<14>(box::vt, ' ', box::vt, "View  Phones"),
    box::row<14>(box::vt, ' ', box::vt, "Informations"),
    box::row<14>(box::bl, box::hz, box::br),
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
    for (int k = 0; k < 7; ++k) cwrite_xy(menu_rows[static_cast<std::size_t>(k)].data(), menu_colours[k], 33, 9 + k);
}

// ---- KARVEX.cpp: the store, the actions, the main body ----

inline constexpr const char home_page[] = "www.karvex.example";
static_assert(sizeof(home_page) - 1 <= 20, "the home page fits the information box");

extern peop lud;         // the one record buffer
extern TextFile kovecz;  // the directory file, open only inside an action

void add_user();
void find_user();
void read_baza();
void my_inform();

// Where the start-up reserve comes from (tests pass one that fails); freed with std::free.
using Allocator = void* (*)(std::size_t);

// Start-up, the menu loop and the exit sequence; the exit status.
int karvex_main(Allocator reserve_alloc = std::malloc);

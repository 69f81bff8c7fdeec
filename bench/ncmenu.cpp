// The ncurses peer of the menu benchmarks: a classic curses program that draws a screen
// like Karvex's (the frame, the title line, the boxed menu in the same colours) and moves
// the highlight with Up and Down; Enter ends it. Each key redraws the menu box and the
// highlight and refreshes, leaving to curses which bytes go out.
#include <clocale>
#include <curses.h>
#include <cwchar>

namespace {

// Curses colour numbers of the PC colours 0-15 (8-15 the bright ones where there are 16).
short pc(int c) {
    static const short base[8] = {COLOR_BLACK, COLOR_BLUE, COLOR_GREEN, COLOR_CYAN,
                                  COLOR_RED,   COLOR_MAGENTA, COLOR_YELLOW, COLOR_WHITE};
    short b = base[c & 7];
    return (c & 8) && COLORS >= 16 ? static_cast<short>(b + 8) : b;
}

// The attribute for PC foreground fg on background bg, one colour pair each.
attr_t colour(int fg, int bg) {
    short pair = static_cast<short>(1 + fg + 16 * bg);
    init_pair(pair, pc(fg), pc(bg));
    attr_t a = COLOR_PAIR(pair);
    if ((fg & 8) && COLORS < 16) a |= A_BOLD;
    return a;
}

void put(int y, int x, const wchar_t* s, attr_t a) {
    attrset(a);
    mvaddwstr(y - 1, x - 1, s);
}

const wchar_t* const items[5] = {L"│____Exit____│", L"│Add    Phone│", L"│Find   Phone│",
                                 L"│View  Phones│", L"│Informations│"};
const wchar_t* const lit[5] = {L"--->Exit<---", L"Add    Phone", L"Find   Phone", L"View  Phones",
                               L"Informations"};

void menu(int poz) {
    put(9, 33, L"┌────────────┐", colour(3, 0));
    for (int k = 0; k < 5; ++k) put(10 + k, 33, items[k], colour(k == 0 ? 14 : 13, 0));
    put(15, 33, L"└────────────┘", colour(3, 0));
    put(9 + poz, 34, lit[poz - 1], colour(14, 3));
}

} // namespace

int main() {
    std::setlocale(LC_ALL, "");
    initscr();
    start_color();
    cbreak();
    noecho();
    keypad(stdscr, TRUE);
    curs_set(0);

    wchar_t row[81];
    for (int k = 0; k < 23; ++k) {
        bool edge = k == 0 || k == 2 || k == 22;
        wchar_t l = k == 0 ? L'┌' : k == 2 ? L'├' : k == 22 ? L'└' : L'│';
        wchar_t r = k == 0 ? L'┐' : k == 2 ? L'┤' : k == 22 ? L'┘' : L'│';
        row[0] = l;
        for (int i = 1; i < 79; ++i) row[i] = edge ? L'─' : L' ';
        row[79] = r;
        row[80] = 0;
        put(k + 2, 1, row, colour(8, 0));
    }
    put(3, 15, L"Karvex by Mivesk from Zorund", colour(9, 0));
    put(3, 66, L"Version 0.95", colour(3, 0));

    int poz = 1;
    for (;;) {
        menu(poz);
        refresh();
        int k = getch();
        if (k == KEY_DOWN) poz = poz % 5 + 1;
        else if (k == KEY_UP) poz = (poz + 3) % 5 + 1;
        else if (k == '\r' || k == '\n' || k == KEY_ENTER || k == ERR) break;
    }
    endwin();
    return 0;
}

// The console services on one model and one backend: colour writes, keys, pauses,
// plain output and bounded line input.
#include "conio.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "keys.h"

namespace con {
namespace {

struct Console {
    Screen screen;
    Backend* backend = nullptr;
    bool ended = false;
};

Console& state() {
    static Console c;
    return c;
}

Backend& backend() {
    Backend* b = state().backend;
    if (!b) std::abort();  // the console is used before attach(): a programming error
    return *b;
}

// Formats into a string; the text may be longer than any fixed buffer.
std::string vformat(const char* fmt, va_list ap) {
    char small[256];
    va_list copy;
    va_copy(copy, ap);
    int n = std::vsnprintf(small, sizeof small, fmt, copy);
    va_end(copy);
    if (n < 0) return {};
    if (static_cast<std::size_t>(n) < sizeof small) return std::string(small, static_cast<std::size_t>(n));
    std::string big(static_cast<std::size_t>(n) + 1, '\0');
    std::vsnprintf(big.data(), big.size(), fmt, ap);
    big.resize(static_cast<std::size_t>(n));
    return big;
}

// Formats and writes each byte of the text with put (console write or plain output); the
// number of bytes.
int vprint(void (Screen::*put)(std::uint8_t), const char* fmt, va_list ap) {
    std::string s = vformat(fmt, ap);
    for (unsigned char c : s) (state().screen.*put)(c);
    return static_cast<int>(s.size());
}

// A key for the program: refused characters ring the bell and are skipped.
int next_key() {
    for (;;) {
        present();
        int k = backend().read_key();
        if (k != key_refused) return k;
        state().screen.cwrite(7);
    }
}

} // namespace

void attach(Backend& b) {
    state() = Console{};
    state().backend = &b;
}

Screen& screen() { return state().screen; }

void textcolor(int c) { screen().textcolor(c); }
void textbackground(int c) { screen().textbackground(c); }
void gotoxy(int x, int y) { screen().gotoxy(x, y); }
void clrscr() { screen().clrscr(); }

int cprintf(const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    int n = vprint(&Screen::cwrite, fmt, ap);
    va_end(ap);
    return n;
}

int putch(int c) {
    screen().cwrite(static_cast<std::uint8_t>(c));
    return c & 0xFF;
}

int getch() { return next_key(); }

void delay(unsigned ms) {
    present();
    backend().sleep_ms(ms);
}

int puts(const char* s) {
    for (; *s; ++s) screen().pwrite(static_cast<std::uint8_t>(*s));
    screen().pwrite('\n');
    return 0;
}

int printf(const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    int n = vprint(&Screen::pwrite, fmt, ap);
    va_end(ap);
    return n;
}

char* gets(char* buf, std::size_t cap) {
    Console& st = state();
    if (st.ended || cap == 0) return nullptr;
    Screen& sc = st.screen;

    // Where each typed character was echoed, to take it back with Backspace.
    struct Spot { int x, y; long scroll; };
    std::string line;
    std::vector<Spot> spots;

    for (;;) {
        int k = next_key();
        if (k == 0) {            // an extended key: its scan code means nothing here
            next_key();
            continue;
        }
        if (k == 13) break;
        if (k == 3) throw Interrupted{};
        if (k == 26 || k == 4) {  // Ctrl-Z or Ctrl-D: input ends for the rest of the run
            st.ended = true;
            sc.pwrite('\n');
            return nullptr;
        }
        if (k == 8) {
            if (line.empty()) continue;
            Spot s = spots.back();
            spots.pop_back();
            line.pop_back();
            int y = s.y - static_cast<int>(sc.scroll_total() - s.scroll);
            if (y < 1) y = 1;  // the echo has scrolled off the top
            sc.set_char(s.x, y, ' ');
            sc.gotoxy(s.x, y);
            continue;
        }
        if (k < 32 || line.size() + 1 >= cap) {  // control keys, or the buffer is full
            sc.cwrite(7);
            continue;
        }
        spots.push_back({sc.wherex(), sc.wherey(), sc.scroll_total()});
        sc.pwrite(static_cast<std::uint8_t>(k));
        line.push_back(static_cast<char>(k));
    }
    sc.pwrite('\n');
    std::memcpy(buf, line.data(), line.size());
    buf[line.size()] = '\0';
    return buf;
}

void present() {
    Screen& s = state().screen;
    int scrolled = s.take_scrolls();
    int bells = s.take_bells();
    backend().present(s.frame(), scrolled, bells);
}

} // namespace con

// The console services on one model and one backend: colour writes, keys, pauses,
// plain output and bounded line input.
#include "conio.h"

#include <chrono>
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
    unsigned writes = 0;  // console writes since the clock was last read
    std::chrono::steady_clock::time_point shown{};  // when the picture was last presented
};

// Long work between waits (View of a huge file) still shows its picture as it goes and
// notices a hangup or a resize: every so many writes the clock is read, and once a while
// has passed the picture is presented and the terminal looked at.
constexpr unsigned writes_per_look = 4096;
constexpr auto look_every = std::chrono::milliseconds(50);

// Built at compile time, so that reaching it costs no check of a first use: every
// character View lists goes through it.
constinit Console the_console;

Console& state() { return the_console; }

Backend& backend() {
    Backend* b = state().backend;
    if (!b) std::abort();  // the console is used before attach(): a programming error
    return *b;
}

// Every writes_per_look writes: once a while has passed since the picture was presented,
// it is presented again and the terminal looked at.
void look_around() {
    Console& c = state();
    c.writes = 0;
    if (std::chrono::steady_clock::now() - c.shown < look_every) return;
    present();
    backend().busy();
}

void wrote(unsigned n) {
    Console& c = state();
    c.writes += n;
    if (c.writes >= writes_per_look) look_around();
}

// Formats into a string; the text may be longer than any fixed buffer.
__attribute__((format(printf, 1, 0))) std::string vformat(const char* fmt, va_list ap) {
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

// Writes the n bytes of text with put (console write or plain output), each call inline.
template <void (Screen::*put)(std::uint8_t)>
int put_text(const char* text, std::size_t n) {
    Screen& sc = state().screen;
    for (std::size_t i = 0; i < n; ++i) (sc.*put)(static_cast<unsigned char>(text[i]));
    return static_cast<int>(n);
}

// Console write takes a row's run of text at once.
template <>
int put_text<&Screen::cwrite>(const char* text, std::size_t n) {
    state().screen.cwrite_text(reinterpret_cast<const std::uint8_t*>(text), n);
    return static_cast<int>(n);
}

// Formats and writes each byte of the text with put; the number of bytes.
template <void (Screen::*put)(std::uint8_t)>
__attribute__((format(printf, 1, 0))) int vprint(const char* fmt, va_list ap) {
    // A lone "%s" (every cwrite_xy) goes straight through, without vsnprintf.
    if (fmt[0] == '%' && fmt[1] == 's' && fmt[2] == '\0') {
        va_list copy;
        va_copy(copy, ap);
        const char* text = va_arg(copy, const char*);
        va_end(copy);
        if (text) return put_text<put>(text, std::strlen(text));
    }
    const std::string s = vformat(fmt, ap);
    return put_text<put>(s.data(), s.size());
}

// The next code from the terminal, the picture shown first.
int raw_key() {
    present();
    return backend().read_key();
}

// A pasted text where no line is being read: dropped whole, with one bell when it held
// anything, so that its line ends cannot act as Enter at the menu or at a wait.
void drop_paste() {
    bool any = false;
    while (raw_key() != key_paste_end) any = true;
    if (any) state().screen.cwrite(7);
}

// A key for the program: refused characters ring the bell and are skipped, and so is a
// pasted text.
int next_key() {
    for (;;) {
        int k = raw_key();
        if (k == key_paste_begin) drop_paste();
        else if (k == key_refused) state().screen.cwrite(7);
        else if (k != key_paste_end) return k;
    }
}

// One line being read into a buffer of cap bytes: the characters typed, echoed as plain
// output, and where each was echoed with what that cell held before, to take it back with
// Backspace, or all of them when the line is dropped. A pasted text goes into this line
// only: its characters while they fit, up to its first line end; the rest is refused with
// one bell when the paste ends. Nothing in it is a key (Enter, Backspace, Ctrl-C, Ctrl-Z).
class LineReader {
public:
    enum class Step { more, done, dropped, interrupted };

    LineReader(Screen& sc, std::size_t cap) : sc_(sc), cap_(cap) {}

    // A key code other than an extended key's: what the line does next.
    Step key(int k) {
        if (k == key_paste_begin) {
            pasting_ = true;
            paste_line_ended_ = paste_refused_ = false;
            return Step::more;
        }
        if (k == key_paste_end) {
            if (pasting_ && paste_refused_) sc_.cwrite(7);
            pasting_ = false;
            return Step::more;
        }
        return pasting_ ? pasted(k) : typed(k);
    }
    // An extended key: nothing in a line; in a paste, one more thing refused.
    void extended() { paste_refused_ = paste_refused_ || pasting_; }

    const std::string& line() const { return line_; }

private:
    struct Spot {
        int x, y;
        long scroll;
        std::uint8_t held;
    };

    Step typed(int k) {
        // Enter, or Ctrl-J as a line end: terminals without bracketed paste send the line
        // ends of a pasted text as LF, and a line read of the terminal ends on it too.
        if (k == 13 || k == 10) return Step::done;
        if (k == 3) return Step::interrupted;
        if (k == 26) {  // Ctrl-Z: the line is dropped and input ends for the rest of the run
            while (!spots_.empty()) take_back();
            return Step::dropped;
        }
        if (k == 8) {
            if (!line_.empty()) take_back();
        } else if (k == key_refused || k < 32 || full()) {
            sc_.cwrite(7);  // refused characters, control keys, or the buffer is full
        } else {
            echo(k);
        }
        return Step::more;
    }

    Step pasted(int k) {
        if (k == 13 || k == 10) paste_line_ended_ = true;
        if (k < 32 || k == key_refused || paste_line_ended_ || full()) paste_refused_ = true;
        else echo(k);
        return Step::more;
    }

    bool full() const { return line_.size() + 1 >= cap_; }

    void echo(int k) {
        const Cell& cell = sc_.cell(sc_.wherex(), sc_.wherey());
        spots_.push_back({sc_.wherex(), sc_.wherey(), sc_.scroll_total(), cell.ch});
        sc_.pwrite(static_cast<std::uint8_t>(k));
        line_.push_back(static_cast<char>(k));
    }

    // The row a character was echoed on, as the screen has scrolled since.
    int row_now(const Spot& s) const {
        int y = s.y - static_cast<int>(sc_.scroll_total() - s.scroll);
        return y < 1 ? 1 : y;  // the echo has scrolled off the top
    }

    void take_back() {
        Spot s = spots_.back();
        spots_.pop_back();
        line_.pop_back();
        int y = row_now(s);
        sc_.set_char(s.x, y, s.held);
        sc_.gotoxy(s.x, y);
    }

    Screen& sc_;
    std::size_t cap_;
    std::string line_;
    std::vector<Spot> spots_;
    bool pasting_ = false, paste_line_ended_ = false, paste_refused_ = false;
};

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
    int n = vprint<&Screen::cwrite>(fmt, ap);
    va_end(ap);
    wrote(static_cast<unsigned>(n));
    return n;
}

int putch(int c) {
    state().screen.cwrite(static_cast<std::uint8_t>(c));
    wrote(1);
    return c & 0xFF;
}

int getch() { return next_key(); }

void delay(unsigned ms) {
    present();
    backend().sleep_ms(ms);
}

int puts(const char* s) {
    unsigned n = 1;
    for (; *s; ++s, ++n) screen().pwrite(static_cast<std::uint8_t>(*s));
    screen().pwrite('\n');
    wrote(n);
    return 0;
}

int printf(const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    int n = vprint<&Screen::pwrite>(fmt, ap);
    va_end(ap);
    wrote(static_cast<unsigned>(n));
    return n;
}

char* gets(char* buf, std::size_t cap) {
    Console& st = state();
    if (st.ended || cap == 0) return nullptr;
    LineReader reader(st.screen, cap);
    for (;;) {
        const int k = raw_key();
        if (k == 0) {
            raw_key();  // an extended key: its scan code means nothing here
            reader.extended();
            continue;
        }
        switch (reader.key(k)) {
        case LineReader::Step::more: continue;
        case LineReader::Step::interrupted: throw Interrupted{};
        case LineReader::Step::dropped:
            st.ended = true;
            st.screen.pwrite('\n');
            return nullptr;
        case LineReader::Step::done:
            st.screen.pwrite('\n');
            std::memcpy(buf, reader.line().data(), reader.line().size());
            buf[reader.line().size()] = '\0';
            return buf;
        }
    }
}

void present() {
    state().shown = std::chrono::steady_clock::now();
    Screen& s = state().screen;
    int scrolled = s.take_scrolls();
    int bells = s.take_bells();
    backend().present(s.frame(), scrolled, bells);
}

void busy() {
    present();
    backend().busy();
}

} // namespace con

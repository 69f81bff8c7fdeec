// Fuzz target for the console model and the conio layer on the scripted backend: the input is
// a little program of colour changes, cursor moves (any numbers), clears, console writes,
// plain output, cprintf, puts and line reads with key scripts (Backspace, Enter, Ctrl-J,
// Ctrl-Z, Ctrl-C, extended and refused keys, pastes, running out of keys). After each step the cursor
// is on the screen; a line read stores what a model of its editing says, below its capacity,
// and writes nothing past it (a guard region) nor anything at all when it gives no line.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "conio.h"
#include "keys.h"
#include "scripted.h"

namespace {

[[noreturn]] void fail(const char* what, long a = 0, long b = 0) {
    std::fprintf(stderr, "fuzz_console: %s (%ld, %ld)\n", what, a, b);
    std::abort();
}

void check_cursor() {
    const con::Screen& s = con::screen();
    if (s.wherex() < 1 || s.wherex() > con::cols || s.wherey() < 1 || s.wherey() > con::rows)
        fail("cursor off the screen", s.wherex(), s.wherey());
}

// A key of a script; 0xFF picks a refused character or byte 255, 0xFE a paste mark or 254.
int key(FuzzedDataProvider& in) {
    int b = in.ConsumeIntegral<std::uint8_t>();
    if (b == 0xFF) return in.ConsumeBool() ? con::key_refused : 0xFF;
    if (b == 0xFE) {
        const int pick = in.ConsumeIntegralInRange(0, 2);
        return pick == 0 ? con::key_paste_begin : pick == 1 ? con::key_paste_end : 0xFE;
    }
    return b;
}

enum class End { line, ended, interrupted, closed };

// What a line read makes of the keys in q (taken from it as the console takes them).
End expected_line(std::deque<int>& q, std::size_t cap, std::string& line) {
    auto next = [&](int& k) {
        if (q.empty()) return false;
        k = q.front();
        q.pop_front();
        return true;
    };
    line.clear();
    // Inside a paste nothing is a key: characters fill the line up to the paste's first
    // line end, while they fit.
    bool pasting = false, paste_line_ended = false;
    for (;;) {
        int k;
        if (!next(k)) return End::closed;
        if (k == con::key_paste_begin) {
            pasting = true;
            paste_line_ended = false;
            continue;
        }
        if (k == con::key_paste_end) {
            pasting = false;
            continue;
        }
        if (k == 0) {
            if (!next(k)) return End::closed;
            continue;
        }
        if (pasting) {
            if (k == 13 || k == 10) paste_line_ended = true;
        } else {
            if (k == 13 || k == 10) return End::line;
            if (k == 3) return End::interrupted;
            if (k == 26) return End::ended;
            if (k == 8) {
                if (!line.empty()) line.pop_back();
                continue;
            }
        }
        if (k < 32 || k == con::key_refused || (pasting && paste_line_ended) || line.size() + 1 >= cap) continue;
        line.push_back(static_cast<char>(k));
    }
}

constexpr std::size_t guard = 32;
constexpr std::uint8_t guard_byte = 0xA5;

void line_read(FuzzedDataProvider& in, con::Scripted& keys, std::deque<int>& mirror, bool& ended) {
    const std::size_t cap = in.ConsumeIntegralInRange<std::size_t>(1, 40);
    for (int n = in.ConsumeIntegralInRange(0, 60); n > 0; --n) {
        int k = key(in);
        keys.key(k);
        mirror.push_back(k);
    }
    std::vector<std::uint8_t> buf(cap + guard, guard_byte);
    std::string want;
    const std::size_t pending = mirror.size();
    End end = ended ? End::ended : expected_line(mirror, cap, want);

    End got = End::line;
    char* r = nullptr;
    try {
        r = con::gets(reinterpret_cast<char*>(buf.data()), cap);
        if (!r) got = End::ended;
    } catch (const con::Interrupted&) {
        got = End::interrupted;
    } catch (const con::InputClosed&) {
        got = End::closed;
    }
    if (ended && keys.pending() != pending) fail("a read after the end took keys");
    if (got != end) fail("line read ended otherwise than its keys say", static_cast<long>(got), static_cast<long>(end));
    if (keys.pending() != mirror.size()) fail("line read took other keys", static_cast<long>(keys.pending()),
                                              static_cast<long>(mirror.size()));
    if (got == End::line) {
        if (r != reinterpret_cast<char*>(buf.data())) fail("gets returned another pointer");
        std::size_t len = strnlen(r, cap);
        if (len >= cap) fail("line not ended within its capacity", static_cast<long>(len), static_cast<long>(cap));
        if (std::string(r, len) != want) fail("line differs from its keys", static_cast<long>(len),
                                              static_cast<long>(want.size()));
        for (std::size_t i = len + 1; i < buf.size(); ++i)
            if (buf[i] != guard_byte) fail("line read wrote past its text", static_cast<long>(i), static_cast<long>(cap));
    } else {
        for (std::size_t i = 0; i < buf.size(); ++i)
            if (buf[i] != guard_byte) fail("buffer written without a line", static_cast<long>(i));
    }
    if (got == End::ended) ended = true;
    keys.frames.clear();  // each key read presents a frame; none is looked at here
    keys.bells.clear();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider in(data, size);
    con::Scripted keys;
    con::attach(keys);
    std::deque<int> mirror;
    bool ended = false;
    con::Screen& s = con::screen();

    for (int step = 0; step < 200 && in.remaining_bytes() > 0; ++step) {
        switch (in.ConsumeIntegralInRange(0, 11)) {
        case 0: {
            int c = in.ConsumeIntegral<int>(), before = s.attr();
            con::textcolor(c);
            if (s.attr() != ((before & 0x70) | (c & 0x8F))) fail("textcolor", c, s.attr());
            break;
        }
        case 1: {
            int c = in.ConsumeIntegral<int>(), before = s.attr();
#ifdef FUZZ_SMALL_BACKGROUND
            // Keeps c * 16 within int, to fuzz on past the known overflow there
            // (tests/fuzz-corpus/fuzz_console/crash-textbackground-overflow).
            c %= 1 << 27;
#endif
            con::textbackground(c);
            if (s.attr() != ((before & 0x8F) | ((static_cast<unsigned>(c) * 16) & 0x70))) fail("textbackground", c, s.attr());
            break;
        }
        case 2: {
            int x = in.ConsumeBool() ? in.ConsumeIntegralInRange(-2, 83) : in.ConsumeIntegral<int>();
            int y = in.ConsumeBool() ? in.ConsumeIntegralInRange(-2, 28) : in.ConsumeIntegral<int>();
            int ox = s.wherex(), oy = s.wherey();
            con::gotoxy(x, y);
            bool inside = x >= 1 && x <= con::cols && y >= 1 && y <= con::rows;
            int wx = inside ? x : ox, wy = inside ? y : oy;
            if (s.wherex() != wx || s.wherey() != wy) fail("gotoxy", x, y);
            break;
        }
        case 3: {
            con::clrscr();
            for (const con::Cell& c : s.frame().cells)
                if (c.ch != ' ' || c.attr != s.attr()) fail("clrscr left a cell", c.ch, c.attr);
            if (s.wherex() != 1 || s.wherey() != 1) fail("clrscr cursor");
            break;
        }
        case 4:  // console write of raw bytes, NUL included
            for (std::uint8_t b : in.ConsumeBytes<std::uint8_t>(in.ConsumeIntegralInRange(0, 200))) {
                int x = s.wherex(), y = s.wherey();
                con::putch(b);
                if (b != 7 && b != 8 && b != 10 && b != 13) {
                    bool scrolled = x == con::cols && y == con::rows;
                    const con::Cell& c = s.cell(x, scrolled ? y - 1 : y);
                    if (c.ch != b || c.attr != s.attr()) fail("console write stored another cell", b, c.ch);
                }
                check_cursor();
            }
            break;
        case 5:  // plain output of raw bytes
            for (std::uint8_t b : in.ConsumeBytes<std::uint8_t>(in.ConsumeIntegralInRange(0, 200))) {
                s.pwrite(b);
                check_cursor();
            }
            break;
        case 6: {
            std::string t = in.ConsumeRandomLengthString(600);
            con::cprintf("%s", t.c_str());
            break;
        }
        case 7: {
            std::string t = in.ConsumeRandomLengthString(600);
            con::printf("%s", t.c_str());
            break;
        }
        case 8: {
            std::string t = in.ConsumeRandomLengthString(300);
            con::puts(t.c_str());
            if (s.wherex() != 1) fail("puts left the cursor inside a row", s.wherex());
            break;
        }
        case 9:
        case 10:
            line_read(in, keys, mirror, ended);
            break;
        case 11: {
            int x = in.ConsumeIntegralInRange(-1, 82), y = in.ConsumeIntegralInRange(-1, 27);
            s.set_char(x, y, in.ConsumeIntegral<std::uint8_t>());
            break;
        }
        }
        check_cursor();
        if (s.frame().cx != s.wherex() - 1 || s.frame().cy != s.wherey() - 1) fail("frame cursor differs");
    }
    s.take_bells();
    s.take_scrolls();
    return 0;
}

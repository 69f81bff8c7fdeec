// The Windows console backend. While running, the program draws on a console screen buffer
// of its own, with virtual-terminal processing, through the same renderer as on terminals;
// the user's screen buffer stays untouched underneath. Under Wine, whose console does not
// interpret those sequences, the frame goes out as cells instead. Keys come from
// ReadConsoleInputW with processed input off, so Ctrl-C is a key; a window size event
// repaints.
//
// The console is given back (active buffer, modes, code pages) at the end, when Ctrl-C ends
// a line read, from the control handler when the window is closed or the user logs off or
// the system shuts down, and from the unhandled exception filter or SIGABRT on a crash.
// Those run on other threads or in a broken state, so the state they touch is guarded by
// one lock, taken without waiting by the crash paths.

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "cp437.h"
#include "keys.h"
#include "platform.h"
#include "render.h"
#include "window.h"
#include "winkeys.h"

#ifndef ENABLE_VIRTUAL_TERMINAL_PROCESSING
#define ENABLE_VIRTUAL_TERMINAL_PROCESSING 0x0004
#endif
#ifndef DISABLE_NEWLINE_AUTO_RETURN
#define DISABLE_NEWLINE_AUTO_RETURN 0x0008
#endif

namespace con {
namespace {

// Set up on our own buffer: no autowrap, no cursor until the first frame.
constexpr char enter_seq[] = "\x1b[?7l\x1b[?25l";

struct State {
    HANDLE in = INVALID_HANDLE_VALUE;
    HANDLE user_out = INVALID_HANDLE_VALUE;  // the user's screen buffer
    HANDLE buf = INVALID_HANDLE_VALUE;       // ours
    DWORD saved_in_mode = 0, saved_out_mode = 0;
    UINT saved_cp = 0, saved_out_cp = 0;
    CRITICAL_SECTION lock;
    volatile bool active = false;

    WORD saved_attr = 0x07;                  // the user's colours, for the farewell in cells
    bool cells = false;                      // draw cells with the console API instead of VT
    COORD origin{0, 0};                      // our buffer's cell at the window's top left
    COORD buffer{cols, rows};                // our buffer's size
    int wine_last = -1;                      // cells: the attribute Wine sent last, -1 unknown

    Window win;
    WinKeyDecoder decoder;
};

State& st() {
    static State s;
    return s;
}

[[noreturn]] void fail(const char* msg) {
    std::fprintf(stderr, "karvex: %s\n", msg);
    std::exit(1);
}

// UTF-8 (the renderer's output) to the UTF-16 that WriteConsoleW takes.
std::wstring wide(const std::string& s) {
    if (s.empty()) return {};
    const int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
    std::wstring w(static_cast<std::size_t>(n > 0 ? n : 0), L'\0');
    if (n > 0) MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), w.data(), n);
    return w;
}

bool write_console(HANDLE h, const std::string& s) {
    const std::wstring w = wide(s);
    const wchar_t* p = w.data();
    DWORD left = static_cast<DWORD>(w.size());
    while (left > 0) {
        DWORD done = 0;
        if (!WriteConsoleW(h, p, left, &done, nullptr) || done == 0) return false;
        p += done;
        left -= done;
    }
    return true;
}

// Draws on our buffer while the console is ours; a failure means the console has gone.
void write_out(const std::string& s) {
    State& S = st();
    EnterCriticalSection(&S.lock);
    if (S.active && !S.win.gone && !write_console(S.buf, s)) S.win.gone = true;
    LeaveCriticalSection(&S.lock);
}

// Blanks the whole of our screen buffer in light grey on black. The caller holds the lock,
// or cannot wait for it.
void clear_cells() {
    State& S = st();
    DWORD n;
    const DWORD all = static_cast<DWORD>(S.buffer.X) * static_cast<DWORD>(S.buffer.Y);
    FillConsoleOutputCharacterW(S.buf, L' ', all, COORD{0, 0}, &n);
    FillConsoleOutputAttribute(S.buf, 0x07, all, COORD{0, 0}, &n);
    S.wine_last = -1;
}

void give_back_locked() {
    State& S = st();
    if (!S.active) return;
    S.active = false;
    if (S.cells) {
        // Wine shows the user's buffer again only where it is written to: our picture is
        // cleared first, so that it does not stay on the terminal.
        clear_cells();
        SetConsoleCursorPosition(S.buf, COORD{0, 0});
        CONSOLE_CURSOR_INFO shown{25, TRUE};
        SetConsoleCursorInfo(S.buf, &shown);
    }
    SetConsoleActiveScreenBuffer(S.user_out);
    SetConsoleMode(S.in, S.saved_in_mode);
    SetConsoleMode(S.user_out, S.saved_out_mode);
    SetConsoleCP(S.saved_cp);
    SetConsoleOutputCP(S.saved_out_cp);
}

void give_back() {
    State& S = st();
    EnterCriticalSection(&S.lock);
    give_back_locked();
    LeaveCriticalSection(&S.lock);
}

// A crash: the lock may be held by the thread that crashed, so it is not waited for.
void give_back_in_crash() {
    State& S = st();
    const bool locked = TryEnterCriticalSection(&S.lock);
    give_back_locked();
    if (locked) LeaveCriticalSection(&S.lock);
}

// Ctrl-C and Ctrl-Break (a console that still signals them, or another process) become the
// key 3; closing the window, logoff and shutdown give the console back before the end.
BOOL WINAPI on_control(DWORD event) {
    State& S = st();
    if (event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT) {
        INPUT_RECORD r{};
        r.EventType = KEY_EVENT;
        r.Event.KeyEvent.bKeyDown = TRUE;
        r.Event.KeyEvent.wRepeatCount = 1;
        r.Event.KeyEvent.wVirtualKeyCode = 'C';
        r.Event.KeyEvent.wVirtualScanCode = 46;
        r.Event.KeyEvent.uChar.UnicodeChar = 3;
        r.Event.KeyEvent.dwControlKeyState = LEFT_CTRL_PRESSED;
        DWORD n = 0;
        WriteConsoleInputW(S.in, &r, 1, &n);
        return TRUE;
    }
    give_back();
    return FALSE;  // the default handler ends the process
}

LONG WINAPI on_crash(EXCEPTION_POINTERS*) {
    give_back_in_crash();
    return EXCEPTION_CONTINUE_SEARCH;
}

void on_abort(int) {
    give_back_in_crash();
    std::signal(SIGABRT, SIG_DFL);
    std::raise(SIGABRT);
}

// The window's size, and where it stands in our buffer (the buffer may be larger than the
// window, and the window scrolled in it).
void query_size() {
    State& S = st();
    CONSOLE_SCREEN_BUFFER_INFO info;
    if (GetConsoleScreenBufferInfo(S.buf, &info)) {
        S.win.resized(info.srWindow.Right - info.srWindow.Left + 1, info.srWindow.Bottom - info.srWindow.Top + 1);
        S.origin = COORD{info.srWindow.Left, info.srWindow.Top};
        S.buffer = info.dwSize;
    } else {
        S.win.resized(cols, rows);
        S.origin = COORD{0, 0};
        S.buffer = COORD{cols, rows};
    }
}

// Wine's console (Wine 8) does not interpret virtual-terminal sequences: its buffer keeps
// them as characters, and on a Unix terminal it passes them through, which goes wrong as
// soon as a write is longer than a row. Its cell functions are exact: under Wine the
// screen is drawn as cells.
bool under_wine() {
    const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    return ntdll && GetProcAddress(ntdll, "wine_get_version");
}

// Wine's console on a terminal (Wine 8) turns the cells' attributes into SGR sequences by
// their changes from one cell to the next, and loses backgrounds in three ways: light grey
// text (foreground 7) goes out as SGR 0, which takes the background with it, and the
// background goes out again only where it differs from the cell before; an attribute of
// exactly 7 never sends its background; and the first cells it sends take the background
// it supposes the terminal has. So the cells go out in runs of one attribute, through
// write_runs: a blank takes the foreground before it (it does not show), so that a line of
// grey words is one run; attribute 7 carries a bit that no console gives a meaning (0x2000,
// between the grid's lines and reverse video); and where a run would
// lose its background (light grey after the same background, or anything while what Wine
// sent last is not known), its first cell goes out once before on another background,
// then the run: Wine sends the run's background again.
constexpr WORD unseen_bit = 0x2000;

// The cells of row y of f as the console takes them.
void row_info(const Frame& f, int y, CHAR_INFO* out) {
    int fg = 0;
    for (int x = 0; x < cols; ++x)
        if (!blank(f.at(x, y))) {
            fg = f.at(x, y).attr & 0x0F;
            break;
        }
    for (int x = 0; x < cols; ++x) {
        const Cell c = f.at(x, y);
        out[x].Char.UnicodeChar = static_cast<WCHAR>(cp437_unicode(c.ch));
        // The console's attribute bits are the PC's; its bit 7 is a bright background, not blink.
        if (!blank(c)) fg = c.attr & 0x0F;
        WORD a = static_cast<WORD>((c.attr & 0x70) | fg);
        if (a == 0x07) a |= unseen_bit;
        out[x].Attributes = a;
    }
}

// Writes n cells at (x, y) of our buffer in runs of one attribute, each given its
// background again where Wine would lose it (above). False when the console has gone.
bool write_runs(const CHAR_INFO* cells, int n, SHORT x, SHORT y) {
    State& S = st();
    auto put = [&](const CHAR_INFO* p, int count, SHORT at) {
        SMALL_RECT r{at, y, static_cast<SHORT>(at + count - 1), y};
        return WriteConsoleOutputW(S.buf, p, COORD{static_cast<SHORT>(count), 1}, COORD{0, 0}, &r) != 0;
    };
    for (int i = 0; i < n;) {
        int j = i + 1;
        while (j < n && cells[j].Attributes == cells[i].Attributes) ++j;
        const int a = cells[i].Attributes & 0xFF, last = S.wine_last;
        const bool grey = (a & 0x0F) == 7 && (last < 0 || (last & 0x0F) != 7);
        if (last < 0 || (grey && (last & 0xF0) == (a & 0xF0))) {
            CHAR_INFO first = cells[i];
            first.Attributes = static_cast<WORD>((first.Attributes & ~0x70) | ((a & 0x70) == 0 ? 0x10 : 0x00));
            if (!put(&first, 1, static_cast<SHORT>(x + i))) return false;
        }
        if (!put(cells + i, j - i, static_cast<SHORT>(x + i))) return false;
        S.wine_last = a;
        i = j;
    }
    return true;
}

// Blanks the window on black, through write_runs.
bool clear_window() {
    State& S = st();
    std::vector<CHAR_INFO> blanks(static_cast<std::size_t>(S.win.width));
    for (CHAR_INFO& c : blanks) {
        c.Char.UnicodeChar = L' ';
        c.Attributes = 0x00;
    }
    for (int y = 0; y < S.win.height; ++y)
        if (!write_runs(blanks.data(), S.win.width, S.origin.X, static_cast<SHORT>(S.origin.Y + y))) return false;
    return true;
}

void bell_cells(int bells) {
    State& S = st();
    for (int i = 0; i < bells && i < 8; ++i) {
        DWORD n;
        WriteConsoleW(S.buf, L"\a", 1, &n, nullptr);
    }
}

void notice_cells(int bells) {
    State& S = st();
    clear_cells();
    CONSOLE_CURSOR_INFO hidden{1, FALSE};
    SetConsoleCursorInfo(S.buf, &hidden);
    // The notice's lines as the terminals get them, from the window's top left.
    SHORT row = S.origin.Y;
    for (const std::string& line : size_notice_lines(S.win.width, S.win.height)) {
        const std::wstring w(line.begin(), line.end());
        DWORD n;
        WriteConsoleOutputCharacterW(S.buf, w.data(), static_cast<DWORD>(w.size()), COORD{S.origin.X, row++}, &n);
    }
    bell_cells(bells);
    S.win.notice_shown = true;
}

void show_cells(int bells) {
    State& S = st();
    const Frame& f = S.win.last;
    const Area area = viewport_for(S.win.width, S.win.height, f);
    if (area != S.win.view.area) S.win.view.valid = false;
    S.win.view.area = area;
    int from = area.first, to = area.first + area.count;  // the rows to write
    if (!S.win.view.valid) {
        clear_cells();
        if (!clear_window()) S.win.gone = true;
    } else {
        while (from < to && std::equal(&f.at(0, from), &f.at(0, from) + cols, &S.win.view.shown.at(0, from))) ++from;
        while (to > from && std::equal(&f.at(0, to - 1), &f.at(0, to - 1) + cols, &S.win.view.shown.at(0, to - 1))) --to;
    }
    CHAR_INFO row[cols];
    for (int y = from; y < to && !S.win.gone; ++y) {
        row_info(f, y, row);
        if (!write_runs(row, cols, static_cast<SHORT>(S.origin.X + area.left),
                        static_cast<SHORT>(S.origin.Y + area.top + y - area.first)))
            S.win.gone = true;
    }
    const bool seen = f.cy >= area.first && f.cy < area.first + area.count;
    if (seen)
        SetConsoleCursorPosition(S.buf, COORD{static_cast<SHORT>(S.origin.X + area.left + f.cx),
                                              static_cast<SHORT>(S.origin.Y + area.top + f.cy - area.first)});
    CONSOLE_CURSOR_INFO cursor{25, seen ? TRUE : FALSE};
    SetConsoleCursorInfo(S.buf, &cursor);
    bell_cells(bells);
    S.win.view.shown = f;
    S.win.view.valid = true;
    S.win.notice_shown = false;
}

// The farewell on the user's buffer in cells' colours, through the console's attributes.
void farewell_cells(const Frame& f) {
    State& S = st();
    DWORD n;
    for (int y = 0, last_row = last_text_row(f); y <= last_row; ++y) {
        const int end = text_end(f, y);
        for (int x = 0; x < end;) {
            const int attr = f.at(x, y).attr;
            std::wstring run;
            for (; x < end && f.at(x, y).attr == attr; ++x) run += static_cast<wchar_t>(cp437_unicode(f.at(x, y).ch));
            SetConsoleTextAttribute(S.user_out, static_cast<WORD>(attr & 0x7F));
            WriteConsoleW(S.user_out, run.data(), static_cast<DWORD>(run.size()), &n, nullptr);
        }
        SetConsoleTextAttribute(S.user_out, S.saved_attr);
        WriteConsoleW(S.user_out, L"\r\n", 2, &n, nullptr);
    }
}

// Shows the kept frame: the whole of it after a resize, else what changed.
void show(int scrolled, int bells) {
    State& S = st();
    if (S.win.gone || !S.win.have_frame) return;
    if (S.cells) {
        if (S.win.big_enough()) show_cells(bells);
        else if (!S.win.notice_shown) notice_cells(bells);
        else bell_cells(bells);
        return;
    }
    std::string out;
    show_in_window(S.win.view, S.win.notice_shown, S.win.width, S.win.height, S.win.last, scrolled, bells, S.win.opt, out);
    if (!out.empty()) write_out(out);
}

// Takes what the console has queued: keys become codes, a size change repaints.
void take_events() {
    State& S = st();
    INPUT_RECORD recs[64];
    DWORD n = 0;
    if (!ReadConsoleInputW(S.in, recs, 64, &n)) {
        S.win.gone = true;
        return;
    }
    bool resized = false;
    for (DWORD i = 0; i < n; ++i) {
        if (recs[i].EventType == KEY_EVENT) {
            const KEY_EVENT_RECORD& k = recs[i].Event.KeyEvent;
            WinKeyEvent e;
            e.down = k.bKeyDown != 0;
            e.repeat = k.wRepeatCount;
            e.vk = k.wVirtualKeyCode;
            e.scan = k.wVirtualScanCode;
            e.ch = static_cast<char16_t>(k.uChar.UnicodeChar);
            e.state = k.dwControlKeyState;
            S.decoder.feed(e, S.win.keys.codes);
        } else if (recs[i].EventType == WINDOW_BUFFER_SIZE_EVENT) {
            resized = true;
        }
    }
    if (resized) {
        // No scrollback in our buffer: as large as the window again, so that the window
        // shows all of it (a buffer larger than the window would give it scroll bars).
        query_size();
        if (S.buffer.X != S.win.width || S.buffer.Y != S.win.height) {
            SetConsoleScreenBufferSize(S.buf, COORD{static_cast<SHORT>(S.win.width), static_cast<SHORT>(S.win.height)});
            query_size();
        }
        show(0, 0);
    }
}

} // namespace

PlatformConsole::PlatformConsole() {
    State& S = st();
    InitializeCriticalSection(&S.lock);
    S.in = GetStdHandle(STD_INPUT_HANDLE);
    S.user_out = GetStdHandle(STD_OUTPUT_HANDLE);
    if (!GetConsoleMode(S.in, &S.saved_in_mode) || !GetConsoleMode(S.user_out, &S.saved_out_mode))
        fail("standard input and output must be a console");
    S.saved_cp = GetConsoleCP();
    S.saved_out_cp = GetConsoleOutputCP();

    S.buf = CreateConsoleScreenBuffer(GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                      CONSOLE_TEXTMODE_BUFFER, nullptr);
    if (S.buf == INVALID_HANDLE_VALUE) fail("cannot create a console screen buffer");
    // Virtual-terminal processing came with Windows 10; without it nothing can be drawn.
    const DWORD vt = ENABLE_PROCESSED_OUTPUT | ENABLE_VIRTUAL_TERMINAL_PROCESSING;
    if (!SetConsoleMode(S.buf, vt | DISABLE_NEWLINE_AUTO_RETURN) && !SetConsoleMode(S.buf, vt)) {
        CloseHandle(S.buf);
        S.buf = INVALID_HANDLE_VALUE;
        fail("this console has no virtual terminal processing (Windows 10 or later is needed)");
    }
    // No scrollback in our buffer: as large as the window.
    CONSOLE_SCREEN_BUFFER_INFO info;
    if (GetConsoleScreenBufferInfo(S.user_out, &info)) {
        S.saved_attr = info.wAttributes;
        COORD size{static_cast<SHORT>(info.srWindow.Right - info.srWindow.Left + 1),
                   static_cast<SHORT>(info.srWindow.Bottom - info.srWindow.Top + 1)};
        SetConsoleScreenBufferSize(S.buf, size);
    }

    EnterCriticalSection(&S.lock);
    SetConsoleOutputCP(CP_UTF8);
    SetConsoleCP(CP_UTF8);
    SetConsoleMode(S.in, ENABLE_WINDOW_INPUT | ENABLE_EXTENDED_FLAGS);
    SetConsoleActiveScreenBuffer(S.buf);
    S.active = true;
    LeaveCriticalSection(&S.lock);

    // The console draws UTF-8 in its own 16 colours (bright ones as SGR 90-97), erases in
    // the current background, and (Wine's) may not take CR and LF as cursor moves.
    S.win.opt.bright_sgr = true;
    S.win.opt.bce = true;
    S.win.opt.line_moves = false;
    S.cells = under_wine();

    SetConsoleCtrlHandler(on_control, TRUE);
    SetUnhandledExceptionFilter(on_crash);
    std::signal(SIGABRT, on_abort);

    query_size();
    if (!S.cells) write_out(enter_seq);
}

PlatformConsole::~PlatformConsole() {
    State& S = st();
    restore();
    SetConsoleCtrlHandler(on_control, FALSE);
    std::signal(SIGABRT, SIG_DFL);
    EnterCriticalSection(&S.lock);
    if (S.buf != INVALID_HANDLE_VALUE) CloseHandle(S.buf);
    S.buf = INVALID_HANDLE_VALUE;
    LeaveCriticalSection(&S.lock);
}

void PlatformConsole::restore() { give_back(); }

void PlatformConsole::present(const Frame& frame, int scrolled, int bells) {
    State& S = st();
    S.win.last = frame;
    S.win.have_frame = true;
    if (!S.active) return;
    show(scrolled, bells);
}

int PlatformConsole::read_key() {
    return st().win.next_key(take_events, [] { write_out("\a"); });
}

void PlatformConsole::sleep_ms(unsigned ms) {
    State& S = st();
    const ULONGLONG end = GetTickCount64() + ms;
    for (;;) {
        const ULONGLONG now = GetTickCount64();
        if (S.win.gone || now >= end) return;
        // Keys typed meanwhile are decoded and stay queued; a size change repaints at once.
        const DWORD r = WaitForSingleObject(S.in, static_cast<DWORD>(end - now));
        if (r == WAIT_OBJECT_0) take_events();
        else if (r != WAIT_TIMEOUT) return;
    }
}

void PlatformConsole::busy() {
    if (st().win.gone) throw InputClosed{};
}

void PlatformConsole::finish(const Frame& frame) {
    State& S = st();
    restore();
    if (S.cells) {
        farewell_cells(frame);
        return;
    }
    const std::string out = farewell(frame, S.win.opt);
    if (out.empty()) return;
    // The farewell's colours need virtual-terminal processing on the user's buffer, for as
    // long as it is written.
    SetConsoleMode(S.user_out, S.saved_out_mode | ENABLE_PROCESSED_OUTPUT | ENABLE_VIRTUAL_TERMINAL_PROCESSING);
    write_console(S.user_out, out);
    SetConsoleMode(S.user_out, S.saved_out_mode);
}

} // namespace con

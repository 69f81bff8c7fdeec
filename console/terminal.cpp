// The real terminal: raw mode and the alternate screen while running, one write() per frame,
// the poll loop for keys, window size changes and job control, and the restore of the
// user's terminal on every way out (normal end, fatal signals, crashes).
//
// Only one terminal console exists per process, so its state lives here at module level,
// where the signal handlers can reach it. The handlers only use async-signal-safe calls:
// write(), tcsetattr(), tcgetpgrp(), getpgrp(), sigaction(), raise(). They run on a stack
// of their own, so that a crash of an exhausted stack still gives the terminal back.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "charset.h"
#include "keys.h"
#include "localeset.h"
#include "platform.h"
#include "render.h"
#include "termenv.h"
#include "window.h"

namespace con {
namespace {

// Escape sequences taking the terminal over and giving it back. Taking it over: the
// alternate screen; xterm's metaSendsEscape saved and set (Alt with a key as Esc and the
// key, never as an eighth bit); the keypad in application mode (its keys as their own
// sequences, so that its Enter is never a line feed); no autowrap, no cursor until the
// first frame; bracketed paste, so that a pasted text can be told from typing.
constexpr char enter_seq[] = "\x1b[?1049h\x1b[?1036s\x1b[?1036h\x1b=\x1b[1;25r\x1b[?7l\x1b[?25l\x1b[?2004h";
// Giving it back starts with CAN, which ends any escape sequence a signal cut off halfway
// through a frame, and the default colours; then the cursor's colour (below), then the
// screen is cleared in the terminal's own colours (a terminal without an alternate screen,
// such as GNU screen by default, would otherwise keep our black).
// xterm's restore of metaSendsEscape comes before the scrolling region is reset: a terminal
// that does not know it may take it for a scrolling region.
constexpr char restore_start[] = "\x18\x1b[0m";
constexpr char restore_seq[] = "\x1b[H\x1b[2J\x1b[?1036r\x1b[r\x1b>\x1b[?7h\x1b[?25h\x1b[?2004l\x1b[?1049l";
// The terminal is asked for its cursor colour; once it has told it, the cursor is drawn
// light grey (over our black cells a light theme's dark cursor would not show) and the
// terminal's own colour is given back at the end.
constexpr char ask_cursor_colour[] = "\x1b]12;?\x07";
constexpr char our_cursor_colour[] = "\x1b]12;rgb:aaaa/aaaa/aaaa\x07";

// The state the signal handlers read.
struct termios saved_tio;              // the user's modes
struct termios raw_tio;                // ours
volatile sig_atomic_t active = 0;      // the terminal is (to be) in our modes
volatile sig_atomic_t resized = 0;     // SIGWINCH came
volatile sig_atomic_t continued = 0;   // SIGCONT came, in the foreground
volatile sig_atomic_t line_set = 0;    // 8-bit output: G0 may hold the line-drawing set
char cursor_back[64];                  // the OSC that gives the cursor colour back
volatile sig_atomic_t cursor_back_len = 0;  // 0: the cursor colour is the terminal's own
int wake_pipe[2] = {-1, -1};           // wakes the poll loop from the handlers

constexpr int other_signals[] = {SIGWINCH, SIGTSTP, SIGCONT};

// Every signal whose default action ends the process (SIGKILL and SIGSTOP cannot be caught):
// the terminal is given back before the process dies of it.
struct SignalList {
    int sig[NSIG];
    int n = 0;
    void add(int s) {
        for (int i = 0; i < n; ++i)
            if (sig[i] == s) return;  // SIGPOLL is SIGIO, SIGIOT is SIGABRT
        if (s > 0 && s < NSIG && n < NSIG) sig[n++] = s;
    }
    const int* begin() const { return sig; }
    const int* end() const { return sig + n; }
};

const SignalList& fatal_signals() {
    static const SignalList list = [] {
        SignalList l;
        for (int s : {SIGTERM, SIGHUP, SIGQUIT, SIGINT, SIGPIPE, SIGSEGV, SIGBUS, SIGFPE, SIGILL,
                      SIGABRT, SIGTRAP, SIGSYS, SIGUSR1, SIGUSR2, SIGALRM, SIGVTALRM, SIGPROF,
                      SIGXCPU, SIGXFSZ})
            l.add(s);
        for (int s : {
#ifdef SIGIO
                 SIGIO,
#endif
#ifdef SIGPOLL
                 SIGPOLL,
#endif
#ifdef SIGPWR
                 SIGPWR,
#endif
#ifdef SIGSTKFLT
                 SIGSTKFLT,
#endif
#ifdef SIGEMT
                 SIGEMT,
#endif
#ifdef SIGLOST
                 SIGLOST,
#endif
                 0})
            l.add(s);
#ifdef SIGRTMIN
        for (int s = SIGRTMIN; s <= SIGRTMAX; ++s) l.add(s);
#endif
        return l;
    }();
    return list;
}

struct sigaction old_actions[NSIG];

// The handlers' own stack: large enough for giving the terminal back, whatever is left of
// the program's.
alignas(16) char handler_stack[64 * 1024];
stack_t old_stack;

void raw_write(const char* p, std::size_t n) {
    while (n > 0) {
        ssize_t w = ::write(STDOUT_FILENO, p, n);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return;
        p += w;
        n -= static_cast<std::size_t>(w);
    }
}

void wake() {
    char b = 1;
    [[maybe_unused]] ssize_t r = ::write(wake_pipe[1], &b, 1);  // full pipe: already awake
}

void give_back() {
    // A frame cut off by a signal may have left an escape sequence open, and G0 on the
    // line-drawing set.
    raw_write(restore_start, sizeof restore_start - 1);
    if (line_set) raw_write("\x1b(B", 3);
    if (cursor_back_len > 0) raw_write(cursor_back, static_cast<std::size_t>(cursor_back_len));
    raw_write(restore_seq, sizeof restore_seq - 1);
    tcsetattr(STDIN_FILENO, TCSANOW, &saved_tio);
}

void take_over() {
    tcsetattr(STDIN_FILENO, TCSANOW, &raw_tio);
    raw_write(enter_seq, sizeof enter_seq - 1);
    if (cursor_back_len > 0) raw_write(our_cursor_colour, sizeof our_cursor_colour - 1);
}

// Another process group has the terminal (a terminal that is not our controlling one has
// no foreground group to tell: it counts as ours).
bool in_foreground() {
    const pid_t fg = tcgetpgrp(STDIN_FILENO);
    return fg < 0 || fg == getpgrp();
}

// Termination and crashes: give the terminal back, then die of the same signal, so the
// exit status tells which (SA_RESETHAND has put the default action back already).
void on_fatal(int sig) {
    if (active) give_back();
    active = 0;
    raise(sig);  // blocked until the handler returns; crashes fault again at once
}

void on_winch(int) {
    int e = errno;
    resized = 1;
    wake();
    errno = e;
}

// Ctrl-Z is a plain key in raw mode; a stop request from outside gives the terminal back
// while stopped.
void on_tstp(int) {
    int e = errno;
    if (active) give_back();
    raise(SIGSTOP);
    errno = e;
}

// Continued in the foreground, the terminal is taken again and the screen drawn whole.
// Continued in the background (the shell's bg), the terminal is the shell's: the program
// stops again at once, as a background job that touches its terminal does, and takes the
// terminal once it is continued in the foreground.
void on_cont(int) {
    int e = errno;
    if (active) {
        if (!in_foreground()) {
            raise(SIGTTOU);  // blocked until the handler returns
        } else {
            take_over();
            continued = 1;
            wake();
        }
    }
    errno = e;
}

// A termination or stop signal that was ignored when the program started (nohup, a
// shell's background job) stays ignored.
void install(int sig, void (*handler)(int), int flags, bool keep_ignored) {
    sigaction(sig, nullptr, &old_actions[sig]);
    if (keep_ignored && old_actions[sig].sa_handler == SIG_IGN) return;
    struct sigaction sa {};
    sa.sa_handler = handler;
    sigfillset(&sa.sa_mask);
    sa.sa_flags = flags | SA_ONSTACK;
    sigaction(sig, &sa, nullptr);
}

bool crash_signal(int sig) {
    return sig == SIGSEGV || sig == SIGBUS || sig == SIGFPE || sig == SIGILL || sig == SIGABRT ||
           sig == SIGTRAP || sig == SIGSYS;
}

void install_handlers() {
    stack_t ss{};
    ss.ss_sp = handler_stack;
    ss.ss_size = sizeof handler_stack;
    sigaltstack(&ss, &old_stack);
    for (int sig : fatal_signals()) install(sig, on_fatal, SA_RESETHAND, !crash_signal(sig));
    install(SIGWINCH, on_winch, SA_RESTART, false);
    install(SIGTSTP, on_tstp, SA_RESTART, true);
    install(SIGCONT, on_cont, SA_RESTART, false);
}

void remove_handlers() {
    for (int sig : fatal_signals()) sigaction(sig, &old_actions[sig], nullptr);
    for (int sig : other_signals) sigaction(sig, &old_actions[sig], nullptr);
    sigaltstack(&old_stack, nullptr);
}

// Holds off the signals this module handles while the state they read changes.
class SignalBlock {
public:
    SignalBlock() {
        sigset_t s;
        sigemptyset(&s);
        for (int sig : fatal_signals()) sigaddset(&s, sig);
        for (int sig : other_signals) sigaddset(&s, sig);
        sigprocmask(SIG_BLOCK, &s, &old_);
    }
    ~SignalBlock() { sigprocmask(SIG_SETMASK, &old_, nullptr); }
    SignalBlock(const SignalBlock&) = delete;
    SignalBlock& operator=(const SignalBlock&) = delete;

private:
    sigset_t old_;
};

long now_ms() {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<long>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// Everything the terminal module keeps between calls.
struct State {
    Window win;
    bool eight_bit = false;      // the terminal's set is the locale's 8-bit one
    Charset charset;
    KeyDecoder decoder;
    std::size_t typed_ahead = 0; // bytes still to read that were typed before the take-over
    bool held = false;           // a frame is kept back while keys wait
    bool burst = false;          // the last read brought more than one key can send: more may wait
    int held_scrolled = 0, held_bells = 0;
    long shown_ms = 0;           // when a frame last went out
};

// A frame is kept back at most this long while keys keep coming.
constexpr long hold_limit_ms = 50;
// The most bytes one key sends (CSI 1 5 ; 2 ~ and the like take 7).
constexpr std::size_t longest_key = 8;

State& st() {
    static State s;
    return s;
}

void query_size() {
    struct winsize ws {};
    if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &ws) != 0 && ioctl(STDIN_FILENO, TIOCGWINSZ, &ws) != 0)
        ws = {};
    // A terminal that cannot tell its size is taken to be large enough.
    st().win.resized(ws.ws_col > 0 ? ws.ws_col : cols, ws.ws_row > 0 ? ws.ws_row : rows);
}

// Writes s in one write() call where the terminal takes it; only a partial write or an
// interruption writes again. A terminal gone is remembered for the next read_key().
void write_out(const std::string& s) {
    Window& W = st().win;
    const char* p = s.data();
    std::size_t n = s.size();
    while (n > 0 && !W.gone) {
        ssize_t w = ::write(STDOUT_FILENO, p, n);
        if (w > 0) {
            p += w;
            n -= static_cast<std::size_t>(w);
        } else if (w < 0 && errno == EINTR) {
            continue;
        } else if (w < 0 && errno == EAGAIN) {
            struct pollfd pfd {STDOUT_FILENO, POLLOUT, 0};
            if (poll(&pfd, 1, -1) < 0 && errno != EINTR) W.gone = true;
        } else {
            W.gone = true;  // EIO, EPIPE, ...
        }
    }
}

// Shows frame: the whole of it after a resize, else what changed.
void show(const Frame& frame, int scrolled, int bells) {
    Window& W = st().win;
    if (W.gone || !W.have_frame) return;
    std::string out;
    show_in_window(W.view, W.notice_shown, W.width, W.height, frame, scrolled, bells, W.opt, out);
    if (!out.empty()) write_out(out);
}

// After SIGWINCH or SIGCONT the size is asked again and the next frame is drawn whole.
bool take_signals() {
    if (!resized && !continued) return false;
    resized = 0;
    continued = 0;
    query_size();
    return true;
}

// Repaints the kept frame when a signal asked for it, without the program's help.
void service_signals() {
    if (take_signals()) show(st().win.last, 0, 0);
}

void drain_pipe() {
    char buf[64];
    while (::read(wake_pipe[0], buf, sizeof buf) > 0) {
    }
}

// Keeps the OSC that sets the cursor colour back to colour, to be written on the way out;
// false when it does not fit.
bool keep_cursor_back(const std::string& colour) {
    const std::string back = "\x1b]12;" + colour + "\x07";
    if (back.size() >= sizeof cursor_back) return false;
    back.copy(cursor_back, back.size());
    cursor_back_len = static_cast<sig_atomic_t>(back.size());
    return true;
}

// The terminal has told its cursor colour: ours is set, and the report kept to give back.
void take_cursor_colour() {
    const std::string c = st().decoder.take_cursor_colour();
    if (c.empty() || cursor_back_len > 0) return;
    {
        SignalBlock block;
        if (!keep_cursor_back(c)) return;
    }
    write_out(our_cursor_colour);
}

// Bytes read from the terminal, decoded into key codes (from an 8-bit codeset by way of
// UTF-8).
void decode(const std::uint8_t* buf, std::size_t n) {
    State& S = st();
    S.burst = n > longest_key;
    std::uint8_t typed[4096];
    if (S.typed_ahead > 0 && n <= sizeof typed) {
        const std::size_t ahead = std::min(n, S.typed_ahead);
        std::memcpy(typed, buf, n);
        for (std::size_t i = 0; i < ahead; ++i)
            if (typed[i] == '\n') typed[i] = '\r';
        S.typed_ahead -= ahead;
        buf = typed;
    }
    if (S.eight_bit) {
        std::string utf8;
        typed_to_utf8(S.charset, buf, n, utf8);
        S.decoder.feed(reinterpret_cast<const std::uint8_t*>(utf8.data()), utf8.size(), now_ms(), S.win.keys.codes);
    } else {
        S.decoder.feed(buf, n, now_ms(), S.win.keys.codes);
    }
    take_cursor_colour();
}

// Reads what the terminal has sent, without waiting when wait_ms is 0 (-1: until something
// comes). False when nothing was read; a hangup throws InputClosed.
bool read_input(int wait_ms) {
    struct pollfd fds[2] = {{STDIN_FILENO, POLLIN, 0}, {wake_pipe[0], POLLIN, 0}};
    int r = poll(fds, 2, wait_ms);
    if (r < 0) {
        if (errno == EINTR || errno == EAGAIN) {
            service_signals();
            return false;
        }
        throw InputClosed{};
    }
    if (r == 0) return false;
    if (fds[1].revents) {
        drain_pipe();
        service_signals();
    }
    if (fds[0].revents & (POLLHUP | POLLERR | POLLNVAL)) throw InputClosed{};
    if (!(fds[0].revents & POLLIN)) return false;
    std::uint8_t buf[4096];
    ssize_t n = ::read(STDIN_FILENO, buf, sizeof buf);
    if (n > 0) {
        decode(buf, static_cast<std::size_t>(n));
        return true;
    }
    if (n == 0 || (errno != EINTR && errno != EAGAIN)) throw InputClosed{};
    return false;
}

// Shows the frame the program last presented, with the scrolls and bells of every frame
// kept back since.
void flush() {
    State& S = st();
    take_signals();  // the flags tell; the pipe only wakes a wait, and read_key empties it
    show(S.win.last, S.held_scrolled, S.held_bells);
    S.held = false;
    S.held_scrolled = S.held_bells = 0;
    S.shown_ms = now_ms();
}

// Waits for input, for the key-reading loop. A frame kept back goes out first, unless
// the last read was a flood and more of it is there already: that is read first, so a
// flood of keys (a paste, keys typed ahead) costs a frame, not one for each read.
void more_input() {
    State& S = st();
    if (S.held && !(S.burst && now_ms() - S.shown_ms < hold_limit_ms && read_input(0))) flush();
    if (S.win.keys.waiting()) return;
    long deadline = S.decoder.deadline();
    int timeout = -1;
    if (deadline >= 0) {
        long left = deadline - now_ms();
        timeout = left > 0 ? static_cast<int>(left) : 0;
    }
    if (!read_input(timeout)) S.decoder.expire(now_ms(), S.win.keys.codes);  // when its time has come
}

[[noreturn]] void fail(const char* what, int err = 0) {
    if (err) std::fprintf(stderr, "karvex: %s: %s\n", what, std::strerror(err));
    else std::fprintf(stderr, "karvex: %s\n", what);
    std::exit(1);
}

// Raw mode: every byte as it is typed, at once, without echo, line editing, signals from
// keys, flow control, CR or LF translation, parity or output processing.
struct termios raw_modes(struct termios t) {
    t.c_lflag &= ~static_cast<tcflag_t>(ECHO | ICANON | ISIG | IEXTEN);
    t.c_iflag &= ~static_cast<tcflag_t>(IXON | ICRNL | INLCR | IGNCR | BRKINT | INPCK | ISTRIP);
    t.c_oflag &= ~static_cast<tcflag_t>(OPOST);
    t.c_cflag = (t.c_cflag & ~static_cast<tcflag_t>(CSIZE)) | CS8;
    t.c_cc[VMIN] = 1;
    t.c_cc[VTIME] = 0;
    return t;
}

// How the screen is drawn, from the environment; a terminal that cannot be drawn on ends
// the program. True when the terminal is to be asked for its cursor's colour.
bool choose_output() {
    State& S = st();
    const char* term = std::getenv("TERM");
    const std::string codeset = locale_codeset();
    const TermChoice choice = choose_terminal({term, std::getenv("COLORTERM"), codeset.c_str(), std::getenv("COLORFGBG")});
    if (!choice.usable) {
        if (term && *term) std::fprintf(stderr, "karvex: %s (TERM=%s)\n", choice.why, term);
        else std::fprintf(stderr, "karvex: %s\n", choice.why);
        std::exit(1);
    }
    S.win.opt = choice.opt;
    S.eight_bit = choice.eight_bit;
    if (S.eight_bit) {
        S.charset = make_charset(charset_table(codeset.c_str()));
        S.win.opt.charset = &S.charset;
        line_set = 1;
    }
    // urxvt's cursor colour, which it cannot tell, is known from the start.
    if (!choice.cursor_colour_back.empty()) keep_cursor_back(choice.cursor_colour_back);
    return choice.cursor_colour && cursor_back_len == 0;
}

} // namespace

PlatformConsole::PlatformConsole() {
    if (!isatty(STDIN_FILENO) || !isatty(STDOUT_FILENO)) fail("standard input and output must be a terminal");
    if (tcgetattr(STDIN_FILENO, &saved_tio) != 0) fail("cannot read the terminal's modes", errno);
    if (pipe2(wake_pipe, O_CLOEXEC | O_NONBLOCK) != 0) fail("cannot create a pipe", errno);
    raw_tio = raw_modes(saved_tio);
    const bool ask_cursor = choose_output();
    query_size();

    SignalBlock block;
    install_handlers();
    active = 1;
    take_over();
    if (ask_cursor) raw_write(ask_cursor_colour, sizeof ask_cursor_colour - 1);
    // Keys typed before we took over went through the terminal's line discipline, which
    // turned Enter into a line feed (ICRNL): those bytes are read as they were typed.
    int typed_ahead = 0;
    if ((saved_tio.c_iflag & ICRNL) && ioctl(STDIN_FILENO, FIONREAD, &typed_ahead) == 0 && typed_ahead > 0)
        st().typed_ahead = static_cast<std::size_t>(typed_ahead);
}

PlatformConsole::~PlatformConsole() {
    restore();
    SignalBlock block;
    remove_handlers();
    close(wake_pipe[0]);
    close(wake_pipe[1]);
    wake_pipe[0] = wake_pipe[1] = -1;
}

void PlatformConsole::restore() {
    SignalBlock block;
    if (!active) return;
    active = 0;
    give_back();
}

void PlatformConsole::present(const Frame& frame, int scrolled, int bells) {
    State& S = st();
    S.win.have_frame = true;
    S.win.last = frame;  // kept, for a repaint
    if (!active) return;
    S.held_scrolled += scrolled;
    S.held_bells += bells;
    // While keys wait (decoded, or more of a flood still to read), nobody can see this
    // frame before the next one: it is kept back, so a flood of keys costs a frame and a
    // bell, not one for each key. The key-reading loop shows it once the keys are taken.
    if ((S.win.keys.waiting() || S.burst) && now_ms() - S.shown_ms < hold_limit_ms) S.held = true;
    else flush();
}

void PlatformConsole::busy() {
    Window& W = st().win;
    if (!active) return;
    drain_pipe();
    service_signals();
    struct pollfd pfd {STDIN_FILENO, 0, 0};
    if (poll(&pfd, 1, 0) == 1 && (pfd.revents & (POLLHUP | POLLERR | POLLNVAL))) W.gone = true;
    if (W.gone) throw InputClosed{};
}

int PlatformConsole::read_key() {
    return st().win.next_key(more_input, [] { write_out("\a"); });
}

void PlatformConsole::sleep_ms(unsigned ms) {
    State& S = st();
    if (S.held) flush();
    if (S.win.gone) return;
    long end = now_ms() + static_cast<long>(ms);
    for (;;) {
        long left = end - now_ms();
        if (left <= 0) return;
        // Keys stay queued (no events asked of stdin), but a hangup ends the pause at once.
        struct pollfd fds[2] = {{wake_pipe[0], POLLIN, 0}, {STDIN_FILENO, 0, 0}};
        int r = poll(fds, 2, static_cast<int>(left));
        if (r > 0 && (fds[1].revents & (POLLHUP | POLLERR | POLLNVAL))) {
            S.win.gone = true;
            return;
        }
        if (r > 0 && fds[0].revents) drain_pipe();
        if (r != 0) service_signals();
    }
}

void PlatformConsole::finish(const Frame& frame) {
    restore();
    std::string out = farewell(frame, st().win.opt);
    if (!out.empty()) write_out(out);
}

} // namespace con

// The real terminal: raw mode and the alternate screen while running, one write() per frame,
// the poll loop for keys, window size changes and job control, and the restore of the
// user's terminal on every way out (normal end, fatal signals, crashes).
//
// Only one Terminal exists per process, so its state lives here at module level, where the
// signal handlers can reach it. The handlers only use async-signal-safe calls: write(),
// tcsetattr(), sigaction(), raise().
#include "terminal.h"

#include <fcntl.h>
#include <iconv.h>
#include <langinfo.h>
#include <locale.h>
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
#include <string_view>
#include <vector>

#include "charset.h"
#include "keys.h"
#include "render.h"
#include "termenv.h"

namespace con {
namespace {

// Escape sequences taking the terminal over and giving it back. Giving it back starts with
// CAN, which ends any escape sequence a signal cut off halfway through a frame.
// Bracketed paste is on while we run, so that a pasted text can be told from typing.
constexpr char enter_seq[] = "\x1b[?1049h\x1b[1;25r\x1b[?7l\x1b[?25l\x1b[?2004h";
constexpr char restore_seq[] = "\x18\x1b[0m\x1b[r\x1b[?7h\x1b[?25h\x1b[?2004l\x1b[?1049l";

// The state the signal handlers read.
struct termios saved_tio;              // the user's modes
struct termios raw_tio;                // ours
volatile sig_atomic_t active = 0;      // the terminal is (to be) in our modes
volatile sig_atomic_t resized = 0;     // SIGWINCH came
volatile sig_atomic_t continued = 0;   // SIGCONT came
volatile sig_atomic_t line_set = 0;    // 8-bit output: G0 may hold the line-drawing set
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
#ifdef SIGIO
        l.add(SIGIO);
#endif
#ifdef SIGPOLL
        l.add(SIGPOLL);
#endif
#ifdef SIGPWR
        l.add(SIGPWR);
#endif
#ifdef SIGSTKFLT
        l.add(SIGSTKFLT);
#endif
#ifdef SIGEMT
        l.add(SIGEMT);
#endif
#ifdef SIGLOST
        l.add(SIGLOST);
#endif
#ifdef SIGRTMIN
        for (int s = SIGRTMIN; s <= SIGRTMAX; ++s) l.add(s);
#endif
        return l;
    }();
    return list;
}

struct sigaction old_actions[NSIG];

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
    // A frame cut off by a signal may have left G0 on the line-drawing set.
    if (line_set) raw_write("\x18\x1b(B", 4);
    raw_write(restore_seq, sizeof restore_seq - 1);
    tcsetattr(STDIN_FILENO, TCSANOW, &saved_tio);
}

void take_over() {
    tcsetattr(STDIN_FILENO, TCSANOW, &raw_tio);
    raw_write(enter_seq, sizeof enter_seq - 1);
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

void on_cont(int) {
    int e = errno;
    if (active) {
        take_over();
        continued = 1;
        wake();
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
    sa.sa_flags = flags;
    sigaction(sig, &sa, nullptr);
}

bool crash_signal(int sig) {
    return sig == SIGSEGV || sig == SIGBUS || sig == SIGFPE || sig == SIGILL || sig == SIGABRT ||
           sig == SIGTRAP || sig == SIGSYS;
}

void install_handlers() {
    for (int sig : fatal_signals()) install(sig, on_fatal, SA_RESETHAND, !crash_signal(sig));
    install(SIGWINCH, on_winch, SA_RESTART, false);
    install(SIGTSTP, on_tstp, SA_RESTART, true);
    install(SIGCONT, on_cont, SA_RESTART, false);
}

void remove_handlers() {
    for (int sig : fatal_signals()) sigaction(sig, &old_actions[sig], nullptr);
    for (int sig : other_signals) sigaction(sig, &old_actions[sig], nullptr);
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

// The locale's character set (LC_CTYPE from the environment), without leaving the locale
// set: the program's own byte handling stays in the C locale. Where the name settles it
// the locale is not loaded at all (that alone would add some 400 KB to the program).
std::string locale_codeset() {
    std::string set = codeset_by_name(std::getenv("LC_ALL"), std::getenv("LC_CTYPE"), std::getenv("LANG"));
    if (!set.empty()) return set;
    if (setlocale(LC_CTYPE, "")) set = nl_langinfo(CODESET);
    setlocale(LC_CTYPE, "C");
    return set;
}

// The code point of each byte of an 8-bit set, through iconv; bytes it cannot convert on
// their own (controls of a multibyte set, holes) stay 0.
CharsetTable charset_table(const char* codeset) {
    CharsetTable t{};
    iconv_t cd = iconv_open("UTF-32LE", codeset);
    if (cd == reinterpret_cast<iconv_t>(-1)) return t;
    for (int b = 0; b < 256; ++b) {
        char in = static_cast<char>(b);
        unsigned char out[8];
        char* ip = &in;
        char* op = reinterpret_cast<char*>(out);
        std::size_t il = 1, ol = sizeof out;
        iconv(cd, nullptr, nullptr, nullptr, nullptr);
        if (iconv(cd, &ip, &il, &op, &ol) != static_cast<std::size_t>(-1) && il == 0 && ol == sizeof out - 4)
            t[static_cast<std::size_t>(b)] = static_cast<char32_t>(out[0] | out[1] << 8 | out[2] << 16 | out[3] << 24);
    }
    iconv_close(cd);
    return t;
}

// Everything the terminal module keeps between calls.
struct State {
    RenderOptions opt;
    bool eight_bit = false;      // the terminal's set is the locale's 8-bit one
    Charset charset;
    TermView view;
    KeyDecoder decoder;
    KeyQueue keys;               // decoded and not yet returned
    Frame last;                  // the frame last presented, to repaint after a resize
    bool have_frame = false;
    int width = cols, height = rows;
    bool notice_shown = false;   // the too-small notice is on the screen
    bool gone = false;           // a write failed: the terminal has hung up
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
    st().width = ws.ws_col > 0 ? ws.ws_col : cols;
    st().height = ws.ws_row > 0 ? ws.ws_row : rows;
}

bool big_enough() { return window_fits(st().width, st().height); }

// Writes s in one write() call where the terminal takes it; only a partial write or an
// interruption writes again. A terminal gone is remembered for the next read_key().
void write_out(const std::string& s) {
    State& S = st();
    const char* p = s.data();
    std::size_t n = s.size();
    while (n > 0 && !S.gone) {
        ssize_t w = ::write(STDOUT_FILENO, p, n);
        if (w > 0) {
            p += w;
            n -= static_cast<std::size_t>(w);
        } else if (w < 0 && errno == EINTR) {
            continue;
        } else if (w < 0 && errno == EAGAIN) {
            struct pollfd pfd {STDOUT_FILENO, POLLOUT, 0};
            if (poll(&pfd, 1, -1) < 0 && errno != EINTR) S.gone = true;
        } else {
            S.gone = true;  // EIO, EPIPE, ...
        }
    }
}

// Shows frame: the whole of it after a resize, else what changed.
void show(const Frame& frame, int scrolled, int bells) {
    State& S = st();
    if (S.gone || !S.have_frame) return;
    std::string out;
    show_in_window(S.view, S.notice_shown, S.width, S.height, frame, scrolled, bells, S.opt, out);
    if (!out.empty()) write_out(out);
}

// After SIGWINCH or SIGCONT the size is asked again and the next frame is drawn whole.
bool take_signals() {
    if (!resized && !continued) return false;
    resized = 0;
    continued = 0;
    query_size();
    st().view.valid = false;
    st().notice_shown = false;
    return true;
}

// Repaints the kept frame when a signal asked for it, without the program's help.
void service_signals() {
    if (take_signals()) show(st().last, 0, 0);
}

void drain_pipe() {
    char buf[64];
    while (::read(wake_pipe[0], buf, sizeof buf) > 0) {
    }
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
        S.decoder.feed(reinterpret_cast<const std::uint8_t*>(utf8.data()), utf8.size(), now_ms(), S.keys.codes);
    } else {
        S.decoder.feed(buf, n, now_ms(), S.keys.codes);
    }
}

// Shows the frame the program last presented (the kept one, or the one being presented),
// with the scrolls and bells of every frame kept back since.
void flush(const Frame& frame) {
    State& S = st();
    take_signals();  // the flags tell; the pipe only wakes a wait, and read_key empties it
    show(frame, S.held_scrolled, S.held_bells);
    S.held = false;
    S.held_scrolled = S.held_bells = 0;
    S.shown_ms = now_ms();
}

// Whether a key is waiting: decoded already, or bytes the terminal has sent (read and
// decoded here, without waiting). The terminal is asked only after a read of more than one
// key (a paste, a flood): a key typed alone is shown at once, without a system call.
bool keys_waiting() {
    State& S = st();
    if (S.keys.waiting()) return true;
    if (!S.burst) return false;
    struct pollfd pfd {STDIN_FILENO, POLLIN, 0};
    if (poll(&pfd, 1, 0) != 1 || pfd.revents != POLLIN) return false;  // a hangup is read_key's
    std::uint8_t buf[4096];
    ssize_t n = ::read(STDIN_FILENO, buf, sizeof buf);
    if (n <= 0) return false;
    decode(buf, static_cast<std::size_t>(n));
    return S.keys.waiting();
}

} // namespace

Terminal::Terminal() {
    if (!isatty(STDIN_FILENO) || !isatty(STDOUT_FILENO)) {
        std::fprintf(stderr, "karvex: standard input and output must be a terminal\n");
        std::exit(1);
    }
    if (tcgetattr(STDIN_FILENO, &saved_tio) != 0) {
        std::fprintf(stderr, "karvex: cannot read the terminal's modes: %s\n", std::strerror(errno));
        std::exit(1);
    }
    if (pipe2(wake_pipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        std::fprintf(stderr, "karvex: cannot create a pipe: %s\n", std::strerror(errno));
        std::exit(1);
    }

    raw_tio = saved_tio;
    raw_tio.c_lflag &= ~static_cast<tcflag_t>(ECHO | ICANON | ISIG | IEXTEN);
    raw_tio.c_iflag &= ~static_cast<tcflag_t>(IXON | ICRNL | INLCR | IGNCR | BRKINT | INPCK | ISTRIP);
    raw_tio.c_oflag &= ~static_cast<tcflag_t>(OPOST);
    raw_tio.c_cflag = (raw_tio.c_cflag & ~static_cast<tcflag_t>(CSIZE)) | CS8;
    raw_tio.c_cc[VMIN] = 1;
    raw_tio.c_cc[VTIME] = 0;

    State& S = st();
    std::string codeset = locale_codeset();
    TermChoice choice = choose_terminal({std::getenv("TERM"), std::getenv("COLORTERM"), codeset.c_str()});
    if (!choice.usable) {
        const char* term = std::getenv("TERM");
        if (term && *term) std::fprintf(stderr, "karvex: %s (TERM=%s)\n", choice.why, term);
        else std::fprintf(stderr, "karvex: %s\n", choice.why);
        std::exit(1);
    }
    S.opt = choice.opt;
    S.eight_bit = choice.eight_bit;
    if (S.eight_bit) {
        S.charset = make_charset(charset_table(codeset.c_str()));
        S.opt.charset = &S.charset;
        line_set = 1;
    }
    query_size();

    SignalBlock block;
    install_handlers();
    active = 1;
    take_over();
    // Keys typed before we took over went through the terminal's line discipline, which
    // turned Enter into a line feed (ICRNL): those bytes are read as they were typed.
    int typed_ahead = 0;
    if ((saved_tio.c_iflag & ICRNL) && ioctl(STDIN_FILENO, FIONREAD, &typed_ahead) == 0 && typed_ahead > 0)
        S.typed_ahead = static_cast<std::size_t>(typed_ahead);
}

Terminal::~Terminal() {
    restore();
    SignalBlock block;
    remove_handlers();
    close(wake_pipe[0]);
    close(wake_pipe[1]);
    wake_pipe[0] = wake_pipe[1] = -1;
}

void Terminal::restore() {
    SignalBlock block;
    if (!active) return;
    active = 0;
    give_back();
}

void Terminal::present(const Frame& frame, int scrolled, int bells) {
    State& S = st();
    S.have_frame = true;
    if (active) {
        S.held_scrolled += scrolled;
        S.held_bells += bells;
        // While keys wait, nobody can see this frame before the next one: it is kept back, so
        // a flood of keys (a paste) costs a frame and a bell, not one for each key.
        if (keys_waiting() && now_ms() - S.shown_ms < hold_limit_ms) S.held = true;
        else flush(frame);
    }
    S.last = frame;  // kept (once it is out, when it goes out now), for a repaint
}

void Terminal::busy() {
    State& S = st();
    if (!active) return;
    drain_pipe();
    service_signals();
    struct pollfd pfd {STDIN_FILENO, 0, 0};
    if (poll(&pfd, 1, 0) == 1 && (pfd.revents & (POLLHUP | POLLERR | POLLNVAL))) S.gone = true;
    if (S.gone) throw InputClosed{};
}

int Terminal::read_key() {
    State& S = st();
    for (;;) {
        if (S.keys.waiting() && !big_enough()) {
            // No key acts behind the notice: what was typed meanwhile is dropped.
            S.keys.drop();
            write_out("\a");
            continue;
        }
        if (int k; S.keys.pop(k)) return k;
        if (S.gone) throw InputClosed{};
        if (S.held) flush(S.last);

        long deadline = S.decoder.deadline();
        int timeout = -1;
        if (deadline >= 0) {
            long left = deadline - now_ms();
            timeout = left > 0 ? static_cast<int>(left) : 0;
        }
        struct pollfd fds[2] = {{STDIN_FILENO, POLLIN, 0}, {wake_pipe[0], POLLIN, 0}};
        int r = poll(fds, 2, timeout);
        if (r < 0) {
            if (errno == EINTR || errno == EAGAIN) {
                service_signals();
                continue;
            }
            throw InputClosed{};
        }
        if (r == 0) {
            S.decoder.expire(now_ms(), S.keys.codes);
            continue;
        }
        if (fds[1].revents) {
            drain_pipe();
            service_signals();
        }
        if (fds[0].revents & (POLLHUP | POLLERR | POLLNVAL)) throw InputClosed{};
        if (fds[0].revents & POLLIN) {
            std::uint8_t buf[4096];
            ssize_t n = ::read(STDIN_FILENO, buf, sizeof buf);
            if (n > 0) {
                decode(buf, static_cast<std::size_t>(n));
            } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
                throw InputClosed{};
            }
        }
    }
}

void Terminal::sleep_ms(unsigned ms) {
    State& S = st();
    if (S.held) flush(S.last);
    if (S.gone) return;
    long end = now_ms() + static_cast<long>(ms);
    for (;;) {
        long left = end - now_ms();
        if (left <= 0) return;
        // Keys stay queued (no events asked of stdin), but a hangup ends the pause at once.
        struct pollfd fds[2] = {{wake_pipe[0], POLLIN, 0}, {STDIN_FILENO, 0, 0}};
        int r = poll(fds, 2, static_cast<int>(left));
        if (r > 0 && (fds[1].revents & (POLLHUP | POLLERR | POLLNVAL))) {
            S.gone = true;
            return;
        }
        if (r > 0 && fds[0].revents) drain_pipe();
        if (r != 0) service_signals();
    }
}

void Terminal::finish(const Frame& frame) {
    restore();
    std::string out = farewell(frame, st().opt);
    if (!out.empty()) write_out(out);
}

} // namespace con

// Signals and hang-ups met by the real program on a pseudo-terminal. After a termination
// or crash signal in a line read, and after a storm of window size changes in View, the
// terminal has the modes it had before the start, the alternate screen is left, the
// cursor shows, and the directory file is whole. When the terminal hangs up the program
// ends within 100 ms without spinning.
#include <gtest/gtest.h>

#include <sys/ioctl.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "karvex_pty.h"

namespace {

constexpr int hangup_limit_ms = 100;

void write_file(const std::string& path, const std::string& data) {
    std::ofstream(path, std::ios::binary) << data;
}

std::string entries(int n) {
    std::string s;
    for (int i = 0; i < n; ++i) s += oracle::entry("E" + std::to_string(i), "555", "Street " + std::to_string(i));
    return s;
}

// What the tests' terminal answers when the program asks for its cursor's colour.
constexpr char cursor_colour_report[] = "\x1b]12;rgb:1234/5678/9abc\x07";
constexpr char told_cursor_colour[] = "\x1b]12;rgb:1234/5678/9abc\x07";

// The program has given the terminal back: modes as before the start, the alternate screen
// left after it was last entered, the cursor shown after it was last hidden.
void expect_terminal_restored(pty::Karvex& k, oracle::Window window = {}) {
    const std::string& out = k.p.output();
    EXPECT_TRUE(pty::same_modes(k.p.modes(), k.p.start_modes())) << "terminal modes differ from the start";
    std::size_t alt_on = out.rfind("\x1b[?1049h"), alt_off = out.rfind("\x1b[?1049l");
    ASSERT_NE(alt_on, std::string::npos);
    EXPECT_TRUE(alt_off != std::string::npos && alt_off > alt_on) << "the alternate screen was not left";
    std::size_t hidden = out.rfind("\x1b[?25l"), shown = out.rfind("\x1b[?25h");
    EXPECT_TRUE(shown != std::string::npos && (hidden == std::string::npos || shown > hidden))
        << "the cursor was left hidden";
    std::size_t paste_on = out.rfind("\x1b[?2004h"), paste_off = out.rfind("\x1b[?2004l");
    EXPECT_TRUE(paste_on == std::string::npos || (paste_off != std::string::npos && paste_off > paste_on))
        << "bracketed paste was left on";
    // Each mode set is given back after it was last set: the keypad, xterm's Meta, the
    // cursor's colour (to the one the terminal told).
    struct Mode {
        const char *set, *back, *what;
    } modes[] = {{"\x1b=", "\x1b>", "the keypad left in application mode"},
                 {"\x1b[?1036h", "\x1b[?1036r", "metaSendsEscape not given back"},
                 {"\x1b]12;rgb:aaaa", told_cursor_colour, "the cursor's colour not given back"}};
    for (const Mode& m : modes) {
        const std::size_t set = out.rfind(m.set), back = out.rfind(m.back);
        EXPECT_TRUE(set == std::string::npos || (back != std::string::npos && back > set)) << m.what;
    }
    EXPECT_FALSE(k.vt.alt_screen());
    EXPECT_TRUE(k.vt.cursor_visible());
    EXPECT_EQ(oracle::stray_output(out, oracle::Scope::program, window), "");
}

struct SignalCase {
    const char* label;
    int sig;       // sent by kill(); 0: typed_key instead
    const char* typed_key;
};

std::ostream& operator<<(std::ostream& os, const SignalCase& c) { return os << c.label; }

// SIGSEGV and the other crash signals sent by kill() reach the same handler a real fault
// does.
const SignalCase signal_cases[] = {
    {"sigterm", SIGTERM, nullptr}, {"sighup", SIGHUP, nullptr},   {"sigquit", SIGQUIT, nullptr},
    {"sigint", SIGINT, nullptr},   {"sigsegv", SIGSEGV, nullptr}, {"sigbus", SIGBUS, nullptr},
    {"sigfpe", SIGFPE, nullptr},   {"sigill", SIGILL, nullptr},   {"sigabrt", SIGABRT, nullptr},
    {"sigpipe", SIGPIPE, nullptr}, {"ctrl_c_typed", SIGINT, "\x03"},
    // Every other signal whose default action ends the process.
    {"sigusr1", SIGUSR1, nullptr}, {"sigusr2", SIGUSR2, nullptr}, {"sigalrm", SIGALRM, nullptr},
    {"sigxcpu", SIGXCPU, nullptr}, {"sigvtalrm", SIGVTALRM, nullptr}, {"sigprof", SIGPROF, nullptr},
    {"sigio", SIGIO, nullptr},     {"sigpwr", SIGPWR, nullptr},     {"sigsys", SIGSYS, nullptr},
    {"sigtrap", SIGTRAP, nullptr}, {"sigstkflt", SIGSTKFLT, nullptr},
    {"sigrtmin", SIGRTMIN, nullptr}, {"sigrtmin_5", SIGRTMIN + 5, nullptr}, {"sigrtmax", SIGRTMAX, nullptr},
};

class SignalInLineRead : public testing::TestWithParam<SignalCase> {};

// Half a name typed at Add's first prompt, then the signal: the program dies of it, the
// terminal is given back, and the file holds what it held (nothing of the half entry).
TEST_P(SignalInLineRead, RestoresTheTerminalAndLeavesTheFileWhole) {
    const SignalCase& c = GetParam();
    pty::TempDir dir;
    const std::string before = entries(3);
    write_file(dir / "karvex.dat", before);
    pty::Options opt;
    opt.dir = dir.path();
    pty::Karvex k(KARVEX_BIN, opt);
    ASSERT_TRUE(k.started());
    ASSERT_TRUE(k.p.wait_output("\x1b]12;?", 2000)) << "the cursor's colour was not asked for";
    k.p.send(cursor_colour_report);
    k.choose(2);
    ASSERT_TRUE(k.shows("Enter Name  - "));
    EXPECT_NE(k.p.output().find("\x1b]12;rgb:aaaa/aaaa/aaaa"), std::string::npos) << "the cursor is not light grey";
    k.p.send("Half");
    ASSERT_TRUE(k.shows("Enter Name  - Half"));
    if (c.typed_key) k.p.send(c.typed_key);
    else k.p.signal(c.sig);
    ASSERT_TRUE(k.p.wait_exit(5000));
    EXPECT_TRUE(WIFSIGNALED(k.p.status()) && WTERMSIG(k.p.status()) == c.sig)
        << "status " << k.p.status() << ", expected death by signal " << c.sig;
    expect_terminal_restored(k);
    EXPECT_EQ(pty::read_file(dir / "karvex.dat"), before);
}

INSTANTIATE_TEST_SUITE_P(Cases, SignalInLineRead, testing::ValuesIn(signal_cases),
                         [](const auto& test) { return std::string(test.param.label); });

// The pid of the process whose parent is pid, 0 when none (from /proc).
pid_t child_of(pid_t pid) {
    for (const auto& e : std::filesystem::directory_iterator("/proc")) {
        const std::string name = e.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::ifstream in(e.path() / "stat");
        std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        const std::size_t close = stat.rfind(')');
        if (close == std::string::npos) continue;
        std::istringstream rest(stat.substr(close + 2));
        char state;
        long ppid;
        if (rest >> state >> ppid && ppid == pid) return static_cast<pid_t>(std::stol(name));
    }
    return 0;
}

// The state letter of process pid in /proc (T: stopped), or '?'.
char state_of(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::size_t close = stat.rfind(')');
    return close != std::string::npos && close + 2 < stat.size() ? stat[close + 2] : '?';
}

// Started from an interactive shell, stopped from outside (SIGTSTP) and continued in the
// background with the shell's bg: the program stops again at once and leaves the terminal
// to the shell (no byte written, the shell's modes kept); brought back with fg, it takes
// the terminal, shows its screen and goes on.
TEST(StopThenBackground, LeavesTheTerminalAloneUntilItIsInTheForeground) {
    pty::TempDir dir;
    pty::Options opt;
    opt.dir = dir.path();
    opt.env.push_back("PS1=sh$ ");
    pty::Pty shell({"/bin/bash", "--norc", "--noprofile", "-i"}, opt);
    oracle::Emulator vt;
    shell.on_output = [&](std::string_view b) { vt.feed(b); };
    ASSERT_TRUE(shell.wait_output("sh$ ", 5000));
    shell.send(std::string(KARVEX_BIN) + "\r");
    ASSERT_TRUE(pty::wait_screen(shell, vt, "--->Exit<---", 5000));
    const pid_t karvex = child_of(shell.pid());
    ASSERT_GT(karvex, 0);

    ::kill(karvex, SIGTSTP);
    ASSERT_TRUE(pty::wait_screen(shell, vt, "Stopped", 5000));
    ASSERT_TRUE(shell.wait_until([&] { return vt.contains("sh$") && !vt.alt_screen(); }, 5000));
    shell.clear_output();
    shell.send("bg\r");
    ASSERT_TRUE(shell.wait_output("&", 5000));
    // Stopped again, and nothing of it on the terminal.
    EXPECT_TRUE(shell.wait_until([&] { return state_of(karvex) == 'T'; }, 3000)) << "state " << state_of(karvex);
    shell.pump(300);
    const std::string& after_bg = shell.output();
    EXPECT_EQ(after_bg.find("\x1b[?1049h"), std::string::npos) << "the screen was taken in the background";
    EXPECT_EQ(after_bg.find("\x1b="), std::string::npos) << "the keypad was taken in the background";
    EXPECT_FALSE(vt.alt_screen());
    shell.send("echo still-the-shell\r");
    EXPECT_TRUE(pty::wait_screen(shell, vt, "still-the-shell", 5000)) << "the shell does not read its terminal";

    shell.send("fg\r");
    ASSERT_TRUE(pty::wait_screen(shell, vt, "--->Exit<---", 5000)) << "not back in the foreground";
    EXPECT_TRUE(vt.alt_screen());
    shell.send("\r");  // Exit
    ASSERT_TRUE(pty::wait_screen(shell, vt, "Thanx you for Using this Cool Programm!", 5000));
    shell.send("echo status=$?\r");
    EXPECT_TRUE(pty::wait_screen(shell, vt, "status=0", 5000));
}

// A small stack limit: the program either runs as ever (an entry added, Exit) or dies of the
// fault, and then the handler, on a stack of its own, has given the terminal back first.
TEST(SmallStack, RunsOrGivesTheTerminalBack) {
    pty::TempDir dir;
    pty::Options opt;
    opt.dir = dir.path();
    opt.stack_limit = 32 * 1024;
    pty::Karvex k(KARVEX_BIN, opt);
    k.p.pump(300);
    k.p.send(std::string(pty::key_down) + "\r" + pty::add_keys("Ann", "555", "Main St") + "x" +
             std::string(pty::key_up) + "\r");
    ASSERT_TRUE(k.p.wait_exit(5000)) << k.vt.text();
    if (WIFSIGNALED(k.p.status())) {
        EXPECT_EQ(WTERMSIG(k.p.status()), SIGSEGV);
    } else {
        EXPECT_TRUE(WIFEXITED(k.p.status()) && WEXITSTATUS(k.p.status()) == 0) << "status " << k.p.status();
        EXPECT_EQ(pty::read_file(dir / "karvex.dat"), oracle::entry("Ann", "555", "Main St"));
    }
    std::printf("under a 32 KiB stack: %s\n", WIFSIGNALED(k.p.status()) ? "died of the fault" : "ran to its end");
    if (k.p.output().find("\x1b[?1049h") != std::string::npos) expect_terminal_restored(k);
    EXPECT_TRUE(pty::same_modes(k.p.modes(), k.p.start_modes())) << "terminal modes differ from the start";
}

// A fault on an exhausted stack (a recursion without end, in a program built with the
// console): the handler still runs, on its own stack, and gives the terminal back.
TEST(StackExhausted, TheHandlerStillGivesTheTerminalBack) {
    for (long long limit : {-1LL, 64LL * 1024}) {
        SCOPED_TRACE("stack limit " + std::to_string(limit));
        pty::TempDir dir;
        pty::Options opt;
        opt.dir = dir.path();
        opt.stack_limit = limit;
        pty::Karvex k(CRASH_BIN, opt, {"stack"});
        ASSERT_TRUE(k.shows("Before the crash"));
        k.p.send("x");
        ASSERT_TRUE(k.p.wait_exit(10000));
        EXPECT_TRUE(WIFSIGNALED(k.p.status()) && WTERMSIG(k.p.status()) == SIGSEGV) << "status " << k.p.status();
        expect_terminal_restored(k);
    }
}

void set_size(int fd, int cols, int rows) {
    struct winsize ws {};
    ws.ws_col = static_cast<unsigned short>(cols);
    ws.ws_row = static_cast<unsigned short>(rows);
    ioctl(fd, TIOCSWINSZ, &ws);
}

// 1,000 SIGWINCH within a second at View's pause, with the size changing among 80x25,
// larger and too small (the notice): the program keeps answering, the listing goes on
// from where it paused, and the end leaves the terminal as it was.
TEST(SigwinchStorm, InViewKeepsTheListingAndTheTerminal) {
    pty::TempDir dir;
    const std::string data = entries(30);
    write_file(dir / "karvex.dat", data);
    pty::Options opt;
    opt.dir = dir.path();
    pty::Karvex k(KARVEX_BIN, opt);
    ASSERT_TRUE(k.started());
    k.choose(4);
    ASSERT_TRUE(k.shows("Press any key to continue..."));

    const int sizes[][2] = {{80, 25}, {100, 30}, {79, 24}, {80, 25}, {132, 50}};
    long start = oracle::now_ms();
    for (int i = 0; i < 1000; ++i) {
        if (i % 4 == 0) set_size(k.p.master(), sizes[(i / 4) % 5][0], sizes[(i / 4) % 5][1]);  // SIGWINCH too
        else k.p.signal(SIGWINCH);
        k.p.pump(0);
        // Spread over most of a second.
        long due = start + (i + 1) * 9 / 10;
        while (oracle::now_ms() < due) k.p.pump(1);
    }
    set_size(k.p.master(), 80, 25);
    ASSERT_FALSE(k.p.exited());

    // The page is back whole at 80x25 and the pause still waits for its two keys.
    ASSERT_TRUE(k.p.wait_until([&] { return k.vt.contains("Press any key to continue...") && k.vt.contains("E21 ") &&
                                            !k.vt.contains("Karvex needs"); },
                               5000))
        << k.vt.text();
    k.p.send("xx");
    ASSERT_TRUE(k.shows("E29 ")) << k.vt.text();
    k.p.send("xx");  // the last wait, then the menu loop's key
    ASSERT_TRUE(k.shows("Find   Phone"));
    k.choose(1);
    ASSERT_TRUE(k.p.wait_exit(5000));
    EXPECT_TRUE(WIFEXITED(k.p.status()) && WEXITSTATUS(k.p.status()) == 0) << k.p.status();
    expect_terminal_restored(k, {132, 50});  // the screen stood centred in the larger windows
    EXPECT_EQ(pty::read_file(dir / "karvex.dat"), data);
}

// CPU time the process has used so far, in ns (scheduler statistics).
long long cpu_ns(pid_t pid) {
    std::ifstream f("/proc/" + std::to_string(pid) + "/schedstat");
    long long ns = -1;
    f >> ns;
    return ns;
}

struct HangupCase {
    const char* label;
    bool ignore_sighup;  // started under nohup: only the end of input is left to see
    int state;           // 0 menu, 1 line read, 2 View's pause, 3 Find's last wait, 4 animation
};

std::ostream& operator<<(std::ostream& os, const HangupCase& c) { return os << c.label; }

const HangupCase hangup_cases[] = {
    {"menu", false, 0},           {"line_read", false, 1},           {"view_pause", false, 2},
    {"find_wait", false, 3},      {"animation", false, 4},           {"menu_nohup", true, 0},
    {"line_read_nohup", true, 1}, {"view_pause_nohup", true, 2},     {"find_wait_nohup", true, 3},
    {"animation_nohup", true, 4},
};

class Hangup : public testing::TestWithParam<HangupCase> {};

// The master side closed while the program waits: it ends (of SIGHUP, or at the end of
// input when SIGHUP is ignored) within 100 ms, using next to no CPU meanwhile.
TEST_P(Hangup, EndsAtOnceWithoutSpinning) {
    const HangupCase& c = GetParam();
    pty::TempDir dir;
    const std::string data = entries(30);
    write_file(dir / "karvex.dat", data);
    pty::Options opt;
    opt.dir = dir.path();
    if (c.ignore_sighup) opt.ignored = {SIGHUP};
    pty::Karvex k(KARVEX_BIN, opt);
    ASSERT_TRUE(k.started());
    switch (c.state) {
    case 1:
        k.choose(2);
        ASSERT_TRUE(k.shows("Enter Name  - "));
        break;
    case 2:
        k.choose(4);
        ASSERT_TRUE(k.shows("Press any key to continue..."));
        break;
    case 3:
        k.choose(3);
        ASSERT_TRUE(k.shows("Name for Seeking:"));
        k.p.send("E5\r");
        ASSERT_TRUE(k.shows("Press any key to continue..."));
        break;
    case 4: {
        // Right after the second frame, at the start of a pause of 166 ms.
        std::string box_top = "\u250c";
        for (int i = 0; i < 22; ++i) box_top += "\u2500";
        k.choose(5);
        ASSERT_TRUE(k.shows(box_top + "\u2510"));  // the first frame of the growing box
        std::size_t mark = k.p.output().size();
        ASSERT_TRUE(k.p.wait_output("\x1b[", 2000, mark));
        break;
    }
    }
    if (c.state != 4) usleep(20 * 1000);  // settled in its wait
    long long cpu_before = cpu_ns(k.p.pid());
    long t = oracle::now_ms();
    k.p.hang_up();
    ASSERT_TRUE(k.p.wait_exit(5000));
    long ms = oracle::now_ms() - t;
    const struct rusage& ru = k.p.usage();
    long long cpu_total = (ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) * 1000000000LL +
                          (ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) * 1000LL;
    double cpu_after_ms = static_cast<double>(cpu_total - cpu_before) / 1e6;
    EXPECT_LE(ms, hangup_limit_ms);
    EXPECT_LT(cpu_after_ms, 20.0);
    if (c.ignore_sighup) EXPECT_TRUE(WIFEXITED(k.p.status()) && WEXITSTATUS(k.p.status()) == 1) << k.p.status();
    else EXPECT_TRUE(WIFSIGNALED(k.p.status()) && WTERMSIG(k.p.status()) == SIGHUP) << k.p.status();
    EXPECT_EQ(pty::read_file(dir / "karvex.dat"), data);
}

INSTANTIATE_TEST_SUITE_P(Cases, Hangup, testing::ValuesIn(hangup_cases),
                         [](const auto& test) { return std::string(test.param.label); });

} // namespace

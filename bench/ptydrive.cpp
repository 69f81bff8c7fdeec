// The pseudo-terminal driver of the benchmarks: runs a program (build/karvex, or the ncurses
// peer) on an 80x25 pseudo-terminal, feeds it keys, and reads its output with the time each
// piece arrived, to tell the bytes and the time the program takes for each step. Each
// command prints its figures as "key value" lines for bench/run-all.
//
//   ptydrive gen ENTRIES               make (or reuse) the directory file; prints its folder
//   ptydrive start BIN DIR RUNS [peer] start to the first complete screen; bytes; peak RSS
//   ptydrive moves BIN DIR MOVES [peer] [pinned]
//                                      bytes, time and CPU of each Down at the menu; pinned:
//                                      this driver and the program each on a CPU of its own
//   ptydrive pair BIN PEER DIR MOVES [pinned]
//                                      the same Downs pressed in turn on BIN and on PEER (the
//                                      raw program), running side by side: each one's time
//   ptydrive find BIN DIR NAME RUNS    Enter to "User Found:", beside rg -c -F NAME and
//                                      grep -c -F NAME (whole processes) in the same runs
//   ptydrive view BIN DIR              View with a key at every pause: bytes, text, time,
//                                      RSS, CPU per page
//   ptydrive less DIR                  less paging the text View lists, a key at each page
//                                      (View and less: each key once the page is shown)
//   ptydrive capture BIN DIR OUT       the program's first frame and first move into
//                                      OUT.first and OUT.move (for bench/rawpeer)
//   ptydrive info BIN DIR              the information box: bytes and rows of each frame
//
// BIN may carry arguments after it, split at spaces. "peer" marks a program that does not
// show the cursor at the end of each frame: its frames end when the output stays quiet for
// a while instead.
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "cp437.h"
#include "dat_format.h"
#include "datfile.h"
#include "pty_driver.h"

namespace {

const std::string show_cursor = "\x1b[?25h";
constexpr int quiet_ms = 60;        // a peer's frame has ended after this much silence
constexpr int step_timeout_ms = 20000;

double now_ms() { return oracle::now_ms_fine(); }

// A time of struct rusage in ms; the user and system time together.
double ms_of(const struct timeval& t) {
    return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_usec) / 1e3;
}
double cpu_ms_of(const struct rusage& u) { return ms_of(u.ru_utime) + ms_of(u.ru_stime); }

[[noreturn]] void die(const std::string& what) {
    std::fprintf(stderr, "ptydrive: %s\n", what.c_str());
    std::exit(2);
}

double median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    std::size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// A program running on a pseudo-terminal (pty::Pty), with the time each piece of its
// output arrived.
struct Child {
    std::unique_ptr<pty::Pty> p;
    double started = 0;          // just before the start
    struct Piece { std::size_t end; double at; };
    std::vector<Piece> pieces;   // where each read ended and when it came
    bool peer = false;

    // Starts cmd (a program and its arguments, split at spaces) in dir.
    Child(const std::string& cmd, const std::string& dir, bool is_peer) : peer(is_peer) {
        std::vector<std::string> args;
        for (std::size_t at = 0; at < cmd.size();) {
            std::size_t sp = cmd.find(' ', at);
            if (sp == std::string::npos) sp = cmd.size();
            if (sp > at) args.push_back(cmd.substr(at, sp - at));
            at = sp + 1;
        }
        if (args.empty()) die("no program");
        args[0] = program_path(args[0]);  // the program runs in dir
        pty::Options opt;  // 80x25, TERM=xterm-256color, LANG=C.UTF-8
        opt.dir = dir;
        opt.env.push_back("LESSHISTFILE=-");
        started = now_ms();
        try {
            p = std::make_unique<pty::Pty>(args, opt);
        } catch (const std::exception& e) {
            die(e.what());
        }
        p->on_output = [this](std::string_view) { pieces.push_back({out().size(), now_ms()}); };
    }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    // The absolute path of a program: as given when it holds a slash, else found in PATH.
    static std::string program_path(const std::string& name) {
        std::string found = name.find('/') == std::string::npos ? pty::which(name) : name;
        if (found.empty()) found = name;
        char* abs = realpath(found.c_str(), nullptr);
        if (!abs) die("no program " + name);
        std::string r = abs;
        std::free(abs);
        return r;
    }

    // CPU time the program took in user space, in ms (after finish()).
    double user_ms() const { return ms_of(p->usage().ru_utime); }

    // CPU time the program took in all, in ms (after finish()).
    double cpu_ms() const { return cpu_ms_of(p->usage()); }

    const std::string& out() const { return p->output(); }
    bool ended() { return p->exited(); }

    // Reads what is there, waiting up to timeout ms for the first byte; false when none came.
    bool pump(int timeout) {
        std::size_t before = out().size();
        p->pump(timeout);
        return out().size() > before;
    }

    // The time the byte at offset i arrived.
    double time_of(std::size_t i) const {
        auto it = std::upper_bound(pieces.begin(), pieces.end(), i,
                                   [](std::size_t v, const Piece& piece) { return v < piece.end; });
        return it == pieces.end() ? -1 : it->at;
    }

    // Waits until needle stands in the output at or after from; the offset just behind it.
    std::size_t wait_for(const std::string& needle, std::size_t from, int timeout = step_timeout_ms) {
        double end = now_ms() + timeout;
        for (;;) {
            std::size_t at = out().find(needle, from);
            if (at != std::string::npos) return at + needle.size();
            double left = end - now_ms();
            if (left <= 0 || ended()) die("no \"" + printable(needle) + "\" in the output");
            pump(static_cast<int>(left) + 1);
        }
    }

    // Reads until the output has been quiet for ms; the time of the last byte.
    double wait_quiet(int ms) {
        while (pump(ms)) {
        }
        return pieces.empty() ? started : pieces.back().at;
    }

    // One frame after from: up to the cursor shown again, or (a peer) to a quiet spell.
    std::size_t wait_frame(std::size_t from) {
        if (!peer) return wait_for(show_cursor, from);
        double end = now_ms() + step_timeout_ms;
        while (out().size() == from) {
            if (now_ms() > end || ended()) die("no frame");
            pump(100);
        }
        wait_quiet(quiet_ms);
        return out().size();
    }

    // Writes the keys, reading meanwhile; the time the last one was written.
    double send(const std::string& keys) {
        p->send(keys);
        while (p->unsent() > 0) {
            if (ended()) die("cannot write keys");
            pump(10);
        }
        return now_ms();
    }

    // Peak resident memory so far in KB (VmHWM), or -1.
    long peak_kb() const {
        std::ifstream f("/proc/" + std::to_string(p->pid()) + "/status");
        std::string line;
        while (std::getline(f, line))
            if (line.rfind("VmHWM:", 0) == 0) return std::atol(line.c_str() + 6);
        return -1;
    }

    // Reads to the end of the output and reaps the program; its exit status.
    int finish() {
        if (!p->wait_exit(step_timeout_ms)) die("the program did not end");
        return p->status();
    }

    static std::string printable(const std::string& s) {
        std::string r;
        for (unsigned char c : s) {
            if (c == 27) r += "\\e";
            else if (c < 32) r += "^" + std::string(1, static_cast<char>(c + 64));
            else r += static_cast<char>(c);
        }
        return r;
    }
};

// Down and Up; peer_down is Down as a curses program has it, having asked the terminal for
// the keypad's application mode (SS3 keys).
const std::string down = "\x1b[B", up = "\x1b[A", peer_down = "\x1bOB";

// Sends keys and waits for the frame they bring; the offset behind it.
std::size_t press(Child& c, const std::string& keys) {
    std::size_t from = c.out().size();
    c.send(keys);
    return c.wait_frame(from);
}

void print(const char* key, double v) { std::printf("%s %.10g\n", key, v); }

// ---- start ----

int cmd_start(const std::string& bin, const std::string& dir, int runs, bool peer) {
    std::vector<double> ms;
    long peak = 0;
    std::size_t bytes = 0;
    for (int i = 0; i < runs + 1; ++i) {
        Child c(bin, dir, peer);
        std::size_t end = c.wait_frame(0);
        if (i > 0) ms.push_back(c.time_of(end - 1) - c.started);  // the first run only warms the caches
        bytes = end;
        peak = std::max(peak, c.peak_kb());
        c.send("\r");  // Exit is highlighted at start
        c.finish();
    }
    print("start_ms", median(ms));
    print("start_ms_max", *std::max_element(ms.begin(), ms.end()));
    print("first_frame_bytes", static_cast<double>(bytes));
    print("peak_rss_kb", static_cast<double>(peak));
    return 0;
}

// ---- moves ----

// Two CPUs this process may run on, for the driver and the program (-1: fewer than two).
struct Cpus {
    int driver = -1, program = -1;
};

Cpus two_cpus() {
    Cpus c;
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof set, &set) != 0) return c;
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
        if (!CPU_ISSET(cpu, &set)) continue;
        if (c.driver < 0) {
            c.driver = cpu;
        } else {
            c.program = cpu;
            break;
        }
    }
    if (c.program < 0) c.driver = -1;
    return c;
}

void run_on(int cpu) {
    if (cpu < 0) return;
    cpu_set_t set;
    CPU_ZERO(&set);
    CPU_SET(cpu, &set);
    if (sched_setaffinity(0, sizeof set, &set) != 0) die("sched_setaffinity");
}

// A child started on cpus.program (it takes the driver's CPUs at fork); the driver then
// runs on cpus.driver.
std::unique_ptr<Child> start_on(const Cpus& cpus, const std::string& bin, const std::string& dir, bool peer) {
    run_on(cpus.program);
    auto c = std::make_unique<Child>(bin, dir, peer);
    run_on(cpus.driver);
    return c;
}

// CPU of a run that starts, shows its first frame and ends (Enter on its first item): what
// a step's CPU is counted beyond.
double cpu_of_start(const Cpus& cpus, const std::string& bin, const std::string& dir, bool peer) {
    std::unique_ptr<Child> c = start_on(cpus, bin, dir, peer);
    c->wait_frame(0);
    c->send("\r");
    c->finish();
    return c->cpu_ms();
}

// One Down at the menu: where its output begins and ends, and when the key went.
struct Move {
    std::size_t begin, end;
    double sent;
};

Move move_down(Child& c, const std::string& key) {
    const std::size_t begin = c.out().size();
    const double sent = c.send(key);
    return {begin, c.wait_frame(begin), sent};
}

// Back to Exit (the first item) after moves Downs, and out.
void exit_after(Child& c, int moves, const std::string& key) {
    for (int at = moves % 5; at % 5 != 0; ++at) press(c, key);
    c.send("\r");
    c.finish();
}

// pinned: the driver and the program each on a CPU of its own (where there are two), so
// that the figure holds no wake-up on whichever CPU the scheduler picks.
int cmd_moves(const std::string& bin, const std::string& dir, int moves, bool peer, bool pinned) {
    const std::string& key = peer ? peer_down : down;
    const Cpus cpus = pinned ? two_cpus() : Cpus{};
    std::vector<double> base;
    for (int k = 0; k < 3; ++k) base.push_back(cpu_of_start(cpus, bin, dir, peer));
    std::unique_ptr<Child> child = start_on(cpus, bin, dir, peer);
    Child& c = *child;
    c.wait_frame(0);
    std::vector<double> first_byte, whole, bytes;
    for (int i = 0; i < moves; ++i) {
        const Move m = move_down(c, key);
        first_byte.push_back(c.time_of(m.begin) - m.sent);
        whole.push_back(c.time_of(m.end - 1) - m.sent);
        bytes.push_back(static_cast<double>(m.end - m.begin));
    }
    exit_after(c, moves, key);
    const double first_move_bytes = bytes.empty() ? 0 : bytes.front();
    const int all = moves + (5 - moves % 5) % 5;
    print("move_bytes_first", first_move_bytes);
    print("move_bytes_median", median(bytes));
    print("move_bytes_max", *std::max_element(bytes.begin(), bytes.end()));
    print("move_first_byte_ms_median", median(first_byte));
    print("move_frame_ms_median", median(whole));
    print("move_cpu_us", (c.cpu_ms() - median(base)) * 1e3 / all);
    print("move_pinned_cpus", cpus.driver >= 0 ? 2.0 : 0.0);
    return 0;
}

// The key-to-last-byte time of each Down at the menu of BIN and of PEER (a raw program that
// writes BIN's frames), both running side by side and pressed in turn, one move each: the
// two then meet the same states of the machine, move by move. Both draw alike (no curses).
int cmd_pair(const std::string& bin, const std::string& peer, const std::string& dir, int moves, bool pinned) {
    const Cpus cpus = pinned ? two_cpus() : Cpus{};
    std::unique_ptr<Child> ours = start_on(cpus, bin, dir, false), theirs = start_on(cpus, peer, dir, false);
    Child* both[2] = {ours.get(), theirs.get()};
    for (Child* c : both) c->wait_frame(0);
    std::vector<double> whole[2];
    for (int i = 0; i < moves; ++i) {
        for (int k = 0; k < 2; ++k) {
            const Move m = move_down(*both[k], down);
            whole[k].push_back(both[k]->time_of(m.end - 1) - m.sent);
        }
    }
    exit_after(*ours, moves, down);
    exit_after(*theirs, 0, down);  // the raw program ends on any Enter
    print("move_frame_ms_median", median(whole[0]));
    print("peer_move_frame_ms_median", median(whole[1]));
    print("move_pinned_cpus", cpus.driver >= 0 ? 2.0 : 0.0);
    return 0;
}

// ---- find ----

// Whole-process time of PROG -c -F name karvex.dat in dir (grep, rg), in ms; -1 when the
// program is not there. cpu: the CPU time it took, all threads, in ms.
double time_peer(const char* prog, const std::string& dir, const std::string& name, double* cpu = nullptr) {
    double t0 = now_ms();
    pid_t pid = fork();
    if (pid < 0) die("fork");
    if (pid == 0) {
        if (chdir(dir.c_str()) != 0) _exit(126);
        int null = open("/dev/null", O_WRONLY);
        dup2(null, STDOUT_FILENO);
        execlp(prog, prog, "-c", "-F", name.c_str(), "karvex.dat", static_cast<char*>(nullptr));
        _exit(127);
    }
    int status = 0;
    struct rusage u {};
    while (wait4(pid, &status, 0, &u) < 0 && errno == EINTR) {
    }
    double t = now_ms() - t0;
    if (cpu) *cpu = cpu_ms_of(u);
    if (WIFEXITED(status) && WEXITSTATUS(status) == 127) return -1;
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) die(std::string(prog) + " did not find " + name);
    return t;
}

int cmd_find(const std::string& bin, const std::string& dir, const std::string& name, int runs) {
    std::vector<double> find_ms, grep_ms, rg_ms, find_cpu, rg_cpu;
    long peak = 0;
    for (int i = 0; i < runs + 1; ++i) {
        double g = time_peer("grep", dir, name);
        double rc = 0;
        double r = time_peer("rg", dir, name, &rc);
        Child c(bin, dir, false);
        std::size_t pos = c.wait_frame(0);
        for (int k = 0; k < 2; ++k) pos = press(c, down);
        c.send("\r");
        pos = c.wait_for("Name for Seeking", pos);
        pos = c.wait_frame(pos);
        for (char ch : name) press(c, std::string(1, ch));
        c.wait_quiet(5);
        pos = c.out().size();
        double t0 = c.send("\r");
        std::size_t at = c.wait_for("User Found:", pos);
        double t1 = c.time_of(at - 1);
        c.wait_frame(at);
        peak = std::max(peak, c.peak_kb());
        press(c, "x");
        for (int k = 0; k < 2; ++k) pos = press(c, up);
        c.send("\r");
        c.finish();
        if (i > 0) {  // the first run only warms the caches
            find_ms.push_back(t1 - t0);
            grep_ms.push_back(g);
            rg_ms.push_back(r);
            find_cpu.push_back(c.cpu_ms());
            rg_cpu.push_back(rc);
        }
    }
    print("find_ms", median(find_ms));
    print("grep_ms", median(grep_ms));
    print("rg_ms", median(rg_ms));
    // The whole run's CPU: start, the keys, Find and Exit (a run over a short
    // file tells the part that is not Find's).
    print("find_process_cpu_ms", median(find_cpu));
    print("rg_cpu_ms", median(rg_cpu));
    print("find_peak_rss_kb", static_cast<double>(peak));
    return 0;
}

// ---- view ----

// What View lists of the file in dir, read by the file's rules (oracle::characters): its
// lines, and the UTF-8 size of each entry's 67 cells as glyphs (NUL a blank).
void listed(const std::string& dir, std::size_t& lines, std::size_t& text_bytes) {
    const std::string path = dir + "/karvex.dat";
    if (access(path.c_str(), R_OK) != 0) die("cannot read " + path);
    const std::string chars = oracle::characters(pty::read_file(path));
    std::size_t glyph_len[256];
    for (int b = 0; b < 256; ++b)
        glyph_len[b] = con::cp437_glyph(static_cast<std::uint8_t>(b)).size();
    lines = text_bytes = 0;
    for (std::size_t i = 0; i < chars.size(); ++i) {
        auto b = static_cast<std::uint8_t>(chars[i]);
        if (b == 10) ++lines;
        if (i % 68 < 67) text_bytes += glyph_len[b];  // the 68th character of an entry is its line end
    }
}

int cmd_view(const std::string& bin, const std::string& dir) {
    std::size_t lines, text;
    listed(dir, lines, text);
    const std::size_t pauses = lines / 22;  // the last key is sent later
    const double base = cpu_of_start(Cpus{}, bin, dir, false);

    Child c(bin, dir, false);
    c.wait_frame(0);
    for (int k = 0; k < 3; ++k) press(c, down);
    c.wait_quiet(5);
    std::size_t pos = c.out().size();
    double t0 = c.send("\r");
    // At each pause, once its page is on the screen, its two keys (a user reading along:
    // keys sent ahead would let the program skip pages it is behind with).
    std::size_t at = pos;
    for (std::size_t k = 0; k < pauses; ++k) {
        at = c.wait_frame(at);
        c.send("xx");
    }
    at = c.wait_frame(at);  // the last page
    double t1 = c.time_of(at - 1);
    std::size_t bytes = c.out().size() - pos;
    long peak = c.peak_kb();  // the whole listing is behind it
    press(c, "x");
    for (int k = 0; k < 3; ++k) press(c, up);
    c.send("\r");
    c.finish();
    print("view_lines", static_cast<double>(lines));
    print("view_text_bytes", static_cast<double>(text));
    print("view_bytes", static_cast<double>(bytes));
    print("view_ms", t1 - t0);
    print("view_peak_rss_kb", static_cast<double>(peak));
    const double pages = static_cast<double>(std::max<std::size_t>(lines / 22, 1));
    print("view_cpu_ms", c.cpu_ms() - base);
    print("view_cpu_per_page_ms", (c.cpu_ms() - base) / pages);
    print("view_user_cpu_per_page_ms", c.user_ms() / pages);
    return 0;
}

// ---- less ----

// The text View lists, as UTF-8: each entry's 67 cells as glyphs (a NUL a blank), a line
// feed after each; written next to the directory file.
std::string listing_text(const std::string& dir) {
    const std::string path = dir + "/listing.txt";
    const std::string chars = oracle::characters(pty::read_file(dir + "/karvex.dat"));
    std::string out;
    for (std::size_t i = 0; i < chars.size(); ++i) {
        auto b = static_cast<std::uint8_t>(chars[i]);
        if (i % 68 < 67) out += b == 0 ? std::string_view(" ") : con::cp437_glyph(b);
        else out += '\n';
    }
    std::ofstream(path, std::ios::binary) << out;
    return path;
}

int cmd_less(const std::string& dir) {
    const std::string path = listing_text(dir);
    std::size_t lines, text;
    listed(dir, lines, text);
    // A page of 24 lines at each key, to the last line; each page ends with the prompt @@@.
    const std::size_t keys = lines > 24 ? (lines - 24 + 23) / 24 : 0;
    Child c("less -Ps@@@ " + path, dir, true);
    std::size_t at = c.wait_for("@@@", 0);  // the first page
    c.wait_quiet(100);
    double t0 = now_ms();
    for (std::size_t k = 0; k < keys; ++k) {
        c.send(" ");
        at = c.wait_for("@@@", at);
    }
    double t1 = c.time_of(at - 1);
    std::size_t bytes = c.out().size();
    c.send("q");
    c.finish();
    print("less_ms", t1 - t0);
    print("less_bytes", static_cast<double>(bytes));
    return 0;
}

// ---- capture ----

int cmd_capture(const std::string& bin, const std::string& dir, const std::string& out) {
    Child c(bin, dir, false);
    std::size_t first = c.wait_frame(0);
    std::size_t move = press(c, ::down);
    std::ofstream(out + ".first", std::ios::binary) << c.out().substr(0, first);
    std::ofstream(out + ".move", std::ios::binary) << c.out().substr(first, move - first);
    for (int k = 0; k < 4; ++k) press(c, ::down);
    c.send("\r");
    c.finish();
    return 0;
}

// ---- info ----

// The rows (1-based) that the bytes of one frame write to: glyphs and erases, followed
// through cursor moves (CUP, CUU, CUD, CUF, CUB, CR, LF).
std::set<int> rows_written(const std::string& s) {
    std::set<int> rows;
    int row = 1;
    for (std::size_t i = 0; i < s.size();) {
        auto c = static_cast<unsigned char>(s[i]);
        if (c == 27 && i + 1 < s.size() && s[i + 1] == '[') {
            std::size_t j = i + 2;
            std::string params;
            while (j < s.size() && (std::isdigit(static_cast<unsigned char>(s[j])) || s[j] == ';' || s[j] == '?'))
                params += s[j++];
            if (j >= s.size()) break;
            char f = s[j];
            int n = params.empty() || params[0] == '?' ? 1 : std::atoi(params.c_str());
            if (n == 0) n = 1;
            if (f == 'H') row = params.empty() || params[0] == ';' ? 1 : std::atoi(params.c_str());
            else if (f == 'A') row -= n;
            else if (f == 'B') row += n;
            else if (f == 'K') rows.insert(row);
            i = j + 1;
        } else if (c == 27) {
            i += 2;
        } else if (c == '\n') {
            ++row;
            ++i;
        } else if (c < 32) {
            ++i;
        } else {
            rows.insert(row);  // a glyph (the lead byte of its UTF-8 text, or its tail)
            ++i;
        }
    }
    return rows;
}

int cmd_info(const std::string& bin, const std::string& dir) {
    Child c(bin, dir, false);
    c.wait_frame(0);
    for (int k = 0; k < 4; ++k) press(c, down);
    c.wait_quiet(5);
    std::size_t pos = c.out().size();
    std::size_t first_piece = c.pieces.size();
    c.send("\r");
    double end = now_ms() + 1300;  // five pauses of 166 ms, then the text
    while (now_ms() < end) c.pump(static_cast<int>(end - now_ms()) + 1);
    // Bursts of output apart by more than 80 ms are frames.
    std::vector<std::string> frames;
    double last = -1e9;
    std::size_t from = pos;
    for (std::size_t k = first_piece; k < c.pieces.size(); ++k) {
        const auto& p = c.pieces[k];
        if (p.at - last > 80) frames.emplace_back();
        frames.back() += c.out().substr(from, p.end - from);
        from = p.end;
        last = p.at;
    }
    press(c, "x");
    press(c, down);  // from Informations round to Exit
    c.send("\r");
    c.finish();
    print("info_frames", static_cast<double>(frames.size()));
    for (std::size_t k = 0; k < frames.size() && k < 5; ++k) {
        std::string rows;
        for (int r : rows_written(frames[k])) rows += (rows.empty() ? "" : ",") + std::to_string(r);
        std::printf("info_frame%zu_bytes %zu\n", k + 1, frames[k].size());
        std::printf("info_frame%zu_rows %s\n", k + 1, rows.c_str());
    }
    return 0;
}

int usage() {
    std::fprintf(stderr,
                 "usage: ptydrive gen ENTRIES\n"
                 "       ptydrive start BIN DIR RUNS [peer]\n"
                 "       ptydrive moves BIN DIR MOVES [peer] [pinned]\n"
                 "       ptydrive pair BIN PEER DIR MOVES [pinned]\n"
                 "       ptydrive find BIN DIR NAME RUNS\n"
                 "       ptydrive view BIN DIR\n"
                 "       ptydrive less DIR\n"
                 "       ptydrive capture BIN DIR OUT\n"
                 "       ptydrive info BIN DIR\n");
    return 2;
}

} // namespace

int main(int argc, char** argv) {
    signal(SIGPIPE, SIG_IGN);
    std::vector<std::string> a(argv + 1, argv + argc);
    if (a.empty()) return usage();
    const std::string& cmd = a[0];
    const bool peer = a.size() >= 5 && a[4] == "peer";
    const bool pinned = std::find(a.begin() + std::min<std::size_t>(a.size(), 4), a.end(), "pinned") != a.end();
    if (cmd == "gen" && a.size() == 2) {
        std::size_t n = std::strtoul(a[1].c_str(), nullptr, 10);
        std::string dir = benchdat::prepare(n);
        if (dir.empty()) return 2;
        std::printf("%s\n", dir.c_str());
        std::printf("%s\n", benchdat::name_of(n ? n - 1 : 0).c_str());
        return 0;
    }
    if (cmd == "start" && a.size() >= 4) return cmd_start(a[1], a[2], std::atoi(a[3].c_str()), peer);
    if (cmd == "moves" && a.size() >= 4) return cmd_moves(a[1], a[2], std::atoi(a[3].c_str()), peer, pinned);
    if (cmd == "pair" && a.size() >= 5)
        return cmd_pair(a[1], a[2], a[3], std::atoi(a[4].c_str()), a.size() >= 6 && a[5] == "pinned");
    if (cmd == "find" && a.size() == 5) return cmd_find(a[1], a[2], a[3], std::atoi(a[4].c_str()));
    if (cmd == "view" && a.size() == 3) return cmd_view(a[1], a[2]);
    if (cmd == "info" && a.size() == 3) return cmd_info(a[1], a[2]);
    if (cmd == "less" && a.size() == 2) return cmd_less(a[1]);
    if (cmd == "capture" && a.size() == 4) return cmd_capture(a[1], a[2], a[3]);
    return usage();
}

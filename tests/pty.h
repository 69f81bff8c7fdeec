// A program run on a pseudo-terminal, for tests and benchmarks (header only, POSIX).
//
//   pty::Options opt;                  // 80x25, TERM=xterm-256color, LANG=C.UTF-8 (the
//                                      // sanitizers' *SAN_OPTIONS are passed on)
//   opt.dir = "/tmp/work";             // working directory of the program
//   opt.fsize_limit = 4096;            // RLIMIT_FSIZE in the child (-1: unchanged)
//   opt.uid = opt.gid = 65534;         // run as this user (-1: unchanged; needs root)
//   opt.ignored = {SIGHUP};            // signals the program starts with ignored (nohup)
//   pty::Pty p({"/path/to/prog"}, opt);
//   p.send("\x1b[B\r");                // key bytes; queued, written as the terminal takes them
//   p.pump(ms);                        // moves bytes both ways, waiting up to ms for output
//   p.wait_until(cond, ms);            // pumps until cond() holds; false after ms
//   p.wait_output("text", ms);         // until the bytes received hold text
//   p.output(); p.clear_output();      // every byte received so far (opt.keep_output)
//   p.on_output = [&](std::string_view s) { screen.feed(s); };  // sees each chunk
//   p.signal(SIGTERM); p.hang_up();    // a signal to the child; close the master side
//   p.wait_exit(ms); p.status(); p.usage();   // wait4 status and rusage of the child
//   p.modes(); p.start_modes();        // the terminal's termios now / before the start
//
//   pty::pump_all({&p, &q}, ms)        // pumps several at once, waiting up to ms for any
//   pty::TempDir dir;                  // a fresh directory under $TMPDIR, removed at the end
//   pty::read_file(path)               // a file's bytes ("" when missing)
//
//   pty::same_modes(a, b)              // iflag, oflag, cflag, lflag and c_cc all equal
//   pty::stray_output(bytes)           // "" if bytes hold only CR, LF, BEL, UTF-8 text
//                                      // (no C1) and CSI [0-9;?]* H A B C D m J K r h l,
//                                      // else what and where the first stray byte is
//   pty::VtScreen (with <vterm.h>, link libvterm): an emulated terminal fed the output:
//     feed(bytes), row(y) (1-based, UTF-8), contains(text), cursor_visible(), alt_screen()
//   pty::wait_screen(p, screen, "text", ms)   // pumps until the emulated screen shows text
//
// For Karvex: pty::key_down, key_up, key_enter; pty::add_keys(name, tele, adre) types one
// entry at the prompts; pty::entry_image(name, tele, adre) is its 69 bytes on disk.
//   pty::Karvex k(binary, opt);        // started on a pty with a VtScreen; k.p, k.vt
//   k.started(ms)                      // the menu is up
//   k.choose(item)                     // 1 Exit, 2 Add, 3 Find, 4 View, 5 Informations:
//                                      // arrows from the highlight, then Enter
//   k.shows(text, ms)                  // wait_screen on its screen
//
// The parent keeps the slave side open, so the last output stays readable after the child
// has ended, and tcgetattr() on it reads the terminal's modes.
#pragma once

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#if __has_include(<vterm.h>)
#include <vterm.h>
#define PTY_HAVE_VTERM 1
#endif

namespace pty {

struct Options {
    std::string dir = ".";
    int rows = 25, cols = 80;
    std::vector<std::string> env = {"TERM=xterm-256color", "LANG=C.UTF-8",
                                    "PATH=/usr/bin:/bin"};
    long long fsize_limit = -1;
    long uid = -1, gid = -1;
    std::vector<int> ignored;
    bool keep_output = true;
};

inline long now_ms() {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<long>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

class Pty {
public:
    Pty(const std::vector<std::string>& argv, const Options& opt = {}) : keep_(opt.keep_output) {
        master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0) fail("posix_openpt");
        const char* name = ptsname(master_);
        if (name) slave_name_ = name;
        slave_ = name ? ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC) : -1;
        if (slave_ < 0) fail("opening the pty slave");
        struct winsize ws {};
        ws.ws_row = static_cast<unsigned short>(opt.rows);
        ws.ws_col = static_cast<unsigned short>(opt.cols);
        ioctl(master_, TIOCSWINSZ, &ws);
        tcgetattr(slave_, &start_modes_);
        fcntl(master_, F_SETFL, fcntl(master_, F_GETFL) | O_NONBLOCK);

        std::vector<std::string> env = opt.env;
        for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"})
            if (const char* v = std::getenv(name)) env.push_back(std::string(name) + "=" + v);
        std::vector<char*> args, envp;
        for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
        envp.push_back(nullptr);

        pid_ = fork();
        if (pid_ < 0) fail("fork");
        if (pid_ == 0) child(slave_name_.c_str(), args.data(), envp.data(), opt);
    }

    ~Pty() {
        if (pid_ > 0 && !exited_) {
            ::kill(pid_, SIGKILL);
            int st;
            while (waitpid(pid_, &st, 0) < 0 && errno == EINTR) {
            }
        }
        if (master_ >= 0) ::close(master_);
        if (slave_ >= 0) ::close(slave_);
    }
    Pty(const Pty&) = delete;
    Pty& operator=(const Pty&) = delete;

    pid_t pid() const { return pid_; }
    int master() const { return master_; }

    void send(std::string_view keys) {
        pending_.append(keys);
        flush_input();
    }
    std::size_t unsent() const { return pending_.size(); }

    // Reads what the program writes for up to ms (0: only what is there now). False once
    // the master is closed.
    bool pump(int ms) {
        if (master_ < 0) return false;
        flush_input();
        struct pollfd pfd {master_, static_cast<short>(POLLIN | (pending_.empty() ? 0 : POLLOUT)), 0};
        int r = poll(&pfd, 1, ms);
        if (r > 0) {
            if (pfd.revents & POLLOUT) flush_input();
            if (pfd.revents & POLLIN) read_all();
        }
        return true;
    }

    // Pumps until cond() holds; false when ms pass first.
    bool wait_until(const std::function<bool()>& cond, int ms) {
        long end = now_ms() + ms;
        for (;;) {
            if (cond()) return true;
            long left = end - now_ms();
            if (left <= 0) return false;
            pump(static_cast<int>(left < 20 ? left : 20));
        }
    }
    bool wait_output(std::string_view text, int ms, std::size_t from = 0) {
        return wait_until([&] { return out_.find(text, from) != std::string::npos; }, ms);
    }

    const std::string& output() const { return out_; }
    void clear_output() { out_.clear(); }
    std::size_t received() const { return total_; }
    std::function<void(std::string_view)> on_output;

    void signal(int sig) { if (pid_ > 0 && !exited_) ::kill(pid_, sig); }

    // Closes the master side: the terminal hangs up.
    void hang_up() {
        if (master_ >= 0) ::close(master_);
        master_ = -1;
    }

    // Waits for the child's end, reading its output meanwhile; false after ms.
    bool wait_exit(int ms) {
        long end = now_ms() + ms;
        for (;;) {
            if (reap()) {
                pump(0);
                return true;
            }
            long left = end - now_ms();
            if (left <= 0) return false;
            if (master_ >= 0) pump(static_cast<int>(left < 2 ? left : 2));
            else usleep(500);
        }
    }
    bool exited() { return reap(); }
    int status() const { return status_; }             // as from waitpid
    const struct rusage& usage() const { return usage_; }  // the child's, once it ended

    struct termios modes() const {
        struct termios t {};
        tcgetattr(slave_, &t);
        return t;
    }
    const struct termios& start_modes() const { return start_modes_; }

private:
    [[noreturn]] void fail(const char* what) {
        std::string msg = std::string(what) + " failed: " + std::strerror(errno);
        if (master_ >= 0) ::close(master_);
        if (slave_ >= 0) ::close(slave_);
        throw std::runtime_error(msg);
    }

    [[noreturn]] static void child(const char* slave, char** argv, char** envp, const Options& opt) {
        setsid();
        int fd = ::open(slave, O_RDWR);
        if (fd < 0) _exit(126);
        ioctl(fd, TIOCSCTTY, 0);
        dup2(fd, 0);
        dup2(fd, 1);
        dup2(fd, 2);
        if (fd > 2) ::close(fd);
        struct sigaction sa {};
        sa.sa_handler = SIG_DFL;
        for (int s = 1; s < NSIG; ++s) sigaction(s, &sa, nullptr);
        sa.sa_handler = SIG_IGN;
        for (int s : opt.ignored) sigaction(s, &sa, nullptr);
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        struct rlimit core {0, 0};
        setrlimit(RLIMIT_CORE, &core);
        if (opt.fsize_limit >= 0) {
            struct rlimit fs {static_cast<rlim_t>(opt.fsize_limit), static_cast<rlim_t>(opt.fsize_limit)};
            setrlimit(RLIMIT_FSIZE, &fs);
        }
        if (opt.gid >= 0) {
            gid_t g = static_cast<gid_t>(opt.gid);
            if (setgroups(1, &g) != 0 || setgid(g) != 0) _exit(126);
        }
        if (opt.uid >= 0 && setuid(static_cast<uid_t>(opt.uid)) != 0) _exit(126);
        if (chdir(opt.dir.c_str()) != 0) _exit(126);
        execve(argv[0], argv, envp);
        _exit(127);
    }

    void flush_input() {
        while (!pending_.empty() && master_ >= 0) {
            ssize_t w = ::write(master_, pending_.data(), pending_.size());
            if (w > 0) pending_.erase(0, static_cast<std::size_t>(w));
            else if (w < 0 && errno == EINTR) continue;
            else break;
        }
    }

    void read_all() {
        char buf[65536];
        for (;;) {
            ssize_t n = ::read(master_, buf, sizeof buf);
            if (n > 0) {
                total_ += static_cast<std::size_t>(n);
                if (keep_) out_.append(buf, static_cast<std::size_t>(n));
                if (on_output) on_output(std::string_view(buf, static_cast<std::size_t>(n)));
            } else if (n < 0 && errno == EINTR) {
                continue;
            } else {
                return;
            }
        }
    }

    bool reap() {
        if (exited_) return true;
        int st;
        struct rusage ru {};
        pid_t r = wait4(pid_, &st, WNOHANG, &ru);
        if (r == pid_) {
            exited_ = true;
            status_ = st;
            usage_ = ru;
        }
        return exited_;
    }

    int master_ = -1, slave_ = -1;
    pid_t pid_ = -1;
    bool exited_ = false, keep_ = true;
    int status_ = 0;
    struct rusage usage_ {};
    struct termios start_modes_ {};
    std::string slave_name_, out_, pending_;
    std::size_t total_ = 0;
};

inline void pump_all(const std::vector<Pty*>& ps, int ms) {
    std::vector<struct pollfd> fds;
    for (Pty* p : ps) {
        p->pump(0);
        if (p->master() >= 0)
            fds.push_back({p->master(), static_cast<short>(POLLIN | (p->unsent() ? POLLOUT : 0)), 0});
    }
    if (!fds.empty() && poll(fds.data(), fds.size(), ms) > 0)
        for (Pty* p : ps) p->pump(0);
}

class TempDir {
public:
    TempDir() {
        const char* t = std::getenv("TMPDIR");
        std::string tmpl = std::string(t && *t ? t : "/tmp") + "/karvex-pty.XXXXXX";
        if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
        path_ = tmpl;
    }
    ~TempDir() {
        // Directories a test made unwritable are opened up first.
        namespace fs = std::filesystem;
        std::error_code ec;
        fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ec);
        for (auto it = fs::recursive_directory_iterator(path_, ec); !ec && it != fs::recursive_directory_iterator();
             it.increment(ec))
            if (it->is_directory(ec) && !it->is_symlink(ec))
                fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
        fs::remove_all(path_, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return path_; }
    std::string operator/(std::string_view name) const { return path_ + "/" + std::string(name); }

private:
    std::string path_;
};

inline std::string read_file(const std::string& path) {
    std::string data;
    int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);  // a FIFO: no wait
    if (fd < 0) return data;
    char buf[65536];
    for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) data.append(buf, static_cast<std::size_t>(n));
    ::close(fd);
    return data;
}

inline bool same_modes(const struct termios& a, const struct termios& b) {
    return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
           a.c_lflag == b.c_lflag && std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0;
}

// The terminal output check: "" when bytes hold only what a renderer of cells means to
// send, else a description of the first byte that would act on the terminal unasked.
// CAN is taken only where it starts the restore (CAN ESC [ 0 m).
inline std::string stray_output(std::string_view s) {
    auto where = [&](std::size_t i, const char* what) {
        std::string ctx;
        for (std::size_t j = i >= 8 ? i - 8 : 0; j < s.size() && j < i + 8; ++j) {
            char hex[4];
            std::snprintf(hex, sizeof hex, "%02x", static_cast<unsigned char>(s[j]));
            ctx += (j == i ? "[" : " ") + std::string(hex) + (j == i ? "]" : "");
        }
        return std::string(what) + " at byte " + std::to_string(i) + ":" + ctx;
    };
    static constexpr std::string_view finals = "HABCDmJKrhl";
    for (std::size_t i = 0; i < s.size();) {
        auto b = static_cast<unsigned char>(s[i]);
        if (b == '\r' || b == '\n' || b == '\a') {
            ++i;
        } else if (b == 0x18) {
            if (s.substr(i + 1, 4) != "\x1b[0m") return where(i, "CAN");
            ++i;
        } else if (b == 0x1b) {
            if (i + 1 >= s.size() || s[i + 1] != '[') return where(i, "ESC not starting a CSI");
            std::size_t j = i + 2;
            while (j < s.size() && (std::isdigit(static_cast<unsigned char>(s[j])) || s[j] == ';' || s[j] == '?')) ++j;
            if (j >= s.size() || finals.find(s[j]) == std::string_view::npos)
                return where(j < s.size() ? j : i, "CSI with an unexpected final byte");
            i = j + 1;
        } else if (b < 0x20 || b == 0x7f) {
            return where(i, "control byte");
        } else if (b < 0x80) {
            ++i;
        } else {
            // A lead byte, then n continuation bytes; overlong forms, surrogates and
            // C1 controls (U+0080-U+009F, which act on a UTF-8 terminal) are refused.
            int n = b >= 0xc2 && b < 0xe0 ? 1 : b >= 0xe0 && b < 0xf0 ? 2 : b >= 0xf0 && b < 0xf5 ? 3 : -1;
            if (n < 0 || i + static_cast<std::size_t>(n) >= s.size()) return where(i, "not UTF-8");
            char32_t cp = b & (n == 1 ? 0x1f : n == 2 ? 0x0f : 0x07);
            for (int k = 1; k <= n; ++k) {
                auto c = static_cast<unsigned char>(s[i + static_cast<std::size_t>(k)]);
                if ((c & 0xc0) != 0x80) return where(i, "not UTF-8");
                cp = (cp << 6) | (c & 0x3f);
            }
            if ((n == 2 && cp < 0x800) || (n == 3 && (cp < 0x10000 || cp > 0x10ffff)) ||
                (cp >= 0xd800 && cp < 0xe000))
                return where(i, "not UTF-8");
            if (cp >= 0x80 && cp < 0xa0) return where(i, "C1 control");
            i += static_cast<std::size_t>(n) + 1;
        }
    }
    return "";
}

// Karvex's keys and entries.
inline constexpr std::string_view key_down = "\x1b[B", key_up = "\x1b[A", key_enter = "\r";

inline std::string add_keys(std::string_view name, std::string_view tele, std::string_view adre) {
    return std::string(name) + "\r" + std::string(tele) + "\r" + std::string(adre) + "\r";
}

// The fields zero-filled to 15, 12 and 40 bytes, then CR LF.
inline std::string entry_image(std::string_view name, std::string_view tele, std::string_view adre) {
    std::string e(69, '\0');
    e.replace(0, name.size(), name);
    e.replace(15, tele.size(), tele);
    e.replace(27, adre.size(), adre);
    e[67] = '\r';
    e[68] = '\n';
    return e;
}

#ifdef PTY_HAVE_VTERM
// An emulated terminal (libvterm) that the program's output is fed to.
class VtScreen {
public:
    explicit VtScreen(int rows = 25, int cols = 80) : rows_(rows), cols_(cols) {
        vt_ = vterm_new(rows, cols);
        vterm_set_utf8(vt_, 1);
        screen_ = vterm_obtain_screen(vt_);
        cb_.settermprop = [](VTermProp prop, VTermValue* val, void* user) {
            auto* self = static_cast<VtScreen*>(user);
            if (prop == VTERM_PROP_CURSORVISIBLE) self->cursor_visible_ = val->boolean;
            if (prop == VTERM_PROP_ALTSCREEN) self->alt_screen_ = val->boolean;
            return 1;
        };
        vterm_screen_set_callbacks(screen_, &cb_, this);
        vterm_screen_enable_altscreen(screen_, 1);
        vterm_screen_reset(screen_, 1);
    }
    ~VtScreen() { vterm_free(vt_); }
    VtScreen(const VtScreen&) = delete;
    VtScreen& operator=(const VtScreen&) = delete;

    void feed(std::string_view s) { vterm_input_write(vt_, s.data(), s.size()); }

    // Row y (1-based) as UTF-8, trailing blanks dropped.
    std::string row(int y) const {
        std::string out;
        for (int x = 0; x < cols_; ++x) {
            VTermScreenCell c;
            VTermPos pos{y - 1, x};
            vterm_screen_get_cell(screen_, pos, &c);
            char32_t cp = c.chars[0] ? c.chars[0] : U' ';
            append_utf8(out, cp);
        }
        while (!out.empty() && out.back() == ' ') out.pop_back();
        return out;
    }
    bool contains(std::string_view text) const {
        for (int y = 1; y <= rows_; ++y)
            if (row(y).find(text) != std::string::npos) return true;
        return false;
    }
    std::string text() const {
        std::string t;
        for (int y = 1; y <= rows_; ++y) t += row(y) + "\n";
        return t;
    }
    bool cursor_visible() const { return cursor_visible_; }
    bool alt_screen() const { return alt_screen_; }

private:
    static void append_utf8(std::string& out, char32_t cp) {
        if (cp < 0x80) {
            out += static_cast<char>(cp);
        } else if (cp < 0x800) {
            out += static_cast<char>(0xc0 | (cp >> 6));
            out += static_cast<char>(0x80 | (cp & 0x3f));
        } else if (cp < 0x10000) {
            out += static_cast<char>(0xe0 | (cp >> 12));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3f));
            out += static_cast<char>(0x80 | (cp & 0x3f));
        } else {
            out += static_cast<char>(0xf0 | (cp >> 18));
            out += static_cast<char>(0x80 | ((cp >> 12) & 0x3f));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3f));
            out += static_cast<char>(0x80 | (cp & 0x3f));
        }
    }

    int rows_, cols_;
    VTerm* vt_;
    VTermScreen* screen_;
    VTermScreenCallbacks cb_{};
    bool cursor_visible_ = true, alt_screen_ = false;
};

inline bool wait_screen(Pty& p, const VtScreen& screen, std::string_view text, int ms) {
    return p.wait_until([&] { return screen.contains(text); }, ms);
}

// Karvex on a pseudo-terminal, its output fed to an emulated screen.
class Karvex {
public:
    Karvex(const std::string& binary, const Options& opt) : p({binary}, opt) {
        p.on_output = [this](std::string_view s) { vt.feed(s); };
    }
    bool started(int ms = 5000) { return shows("--->Exit<---", ms); }
    bool shows(std::string_view text, int ms = 5000) { return wait_screen(p, vt, text, ms); }
    void choose(int item) {
        std::string keys;
        for (; poz_ < item; ++poz_) keys += key_down;
        for (; poz_ > item; --poz_) keys += key_up;
        p.send(keys + std::string(key_enter));
    }

    VtScreen vt;
    Pty p;

private:
    int poz_ = 1;
};
#endif

} // namespace pty

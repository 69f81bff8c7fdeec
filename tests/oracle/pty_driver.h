// A program run on a pseudo-terminal, for tests and benchmarks (header only, POSIX). Named
// so that it is never taken for the system's <pty.h>.
//
//   pty::Options opt;                  // 80x25, TERM=xterm-256color, LANG=C.UTF-8 (the
//                                      // sanitizers' *SAN_OPTIONS are passed on)
//   opt.dir = "/tmp/work";             // working directory of the program
//   opt.fsize_limit = 4096;            // RLIMIT_FSIZE in the child (-1: unchanged)
//   opt.uid = opt.gid = 65534;         // run as this user (-1: unchanged; needs root)
//   opt.ignored = {SIGHUP};            // signals the program starts with ignored (nohup)
//   opt.stack_limit = 32 * 1024;       // RLIMIT_STACK in the child (-1: unchanged)
//   opt.modes = [](termios& t) {...};  // the terminal's modes before the start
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
//   pty::same_modes(a, b)              // iflag, oflag, cflag, lflag and c_cc all equal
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
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "clock.h"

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
    long long stack_limit = -1;  // RLIMIT_STACK in bytes, -1: as it is
    std::function<void(struct termios&)> modes;  // changes the terminal's modes before the start
};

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
        if (opt.modes) {
            struct termios t {};
            tcgetattr(slave_, &t);
            opt.modes(t);
            tcsetattr(slave_, TCSANOW, &t);
        }
        tcgetattr(slave_, &start_modes_);
        fcntl(master_, F_SETFL, fcntl(master_, F_GETFL) | O_NONBLOCK);

        std::vector<std::string> env = opt.env;
        for (const char* var : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"})
            if (const char* v = std::getenv(var)) env.push_back(std::string(var) + "=" + v);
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
        long end = oracle::now_ms() + ms;
        for (;;) {
            if (cond()) return true;
            long left = end - oracle::now_ms();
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
        long end = oracle::now_ms() + ms;
        for (;;) {
            if (reap()) {
                pump(0);
                return true;
            }
            long left = end - oracle::now_ms();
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
        if (opt.stack_limit >= 0) {
            struct rlimit st {static_cast<rlim_t>(opt.stack_limit), static_cast<rlim_t>(opt.stack_limit)};
            setrlimit(RLIMIT_STACK, &st);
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

// The program of that name where PATH leads, as a shell finds it; "" when none is there.
inline std::string which(const std::string& name) {
    const char* path = std::getenv("PATH");
    const std::string dirs = path ? path : "/usr/bin:/bin";
    for (std::size_t at = 0; at <= dirs.size();) {
        std::size_t colon = dirs.find(':', at);
        if (colon == std::string::npos) colon = dirs.size();
        const std::string cand = dirs.substr(at, colon - at) + "/" + name;
        if (::access(cand.c_str(), X_OK) == 0) return cand;
        at = colon + 1;
    }
    return "";
}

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

} // namespace pty

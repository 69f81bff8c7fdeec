// Disk faults met by the real program on a pseudo-terminal: a karvex.dat that cannot be
// opened (directory, FIFO, device, no permission, immutable), a full file system and the
// file size limit, and the file removed or replaced while the program runs. Each gives its
// action's error line at once, and the file keeps every entry it had.
//
// Permission cases run as root under the user nobody, else as the user running them; the
// full file system needs a tmpfs mount (root), the size limit cases stand in without it.
// Cases that cannot be set up here say so when skipped.
#include <gtest/gtest.h>

#include <linux/fs.h>
#include <sys/mount.h>
#include <sys/stat.h>

#include <cstdio>
#include <functional>
#include <string>

#include "karvex_pty.h"

namespace {

// The cases about permissions run as an ordinary user: as root, the user nobody; else the
// user running the tests.
constexpr long nobody = 65534;
const bool root = geteuid() == 0;
const uid_t user = root ? static_cast<uid_t>(nobody) : geteuid();
const gid_t group = root ? static_cast<gid_t>(nobody) : getegid();
constexpr const char* add_error = "Error Creating or Opening File!";
constexpr const char* find_error = "Error Opening/Reading File!";
constexpr const char* view_error = "Error Reading/Opening File!";
constexpr const char* write_error = "Error Writing File, Nothing Added!";

void write_file(const std::string& path, const std::string& data, mode_t mode = 0644) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
    ASSERT_GE(fd, 0) << path;
    ASSERT_EQ(::write(fd, data.data(), data.size()), static_cast<ssize_t>(data.size()));
    ::close(fd);
    ::chmod(path.c_str(), mode);
}

std::string entries(int n, const char* prefix = "E") {
    std::string s;
    for (int i = 0; i < n; ++i) s += oracle::entry(prefix + std::to_string(i), "555-" + std::to_string(i), "Street");
    return s;
}

// Whether a child running as nobody reaches dir and can run the program.
bool nobody_can_run(const std::string& dir) {
    if (!root) return true;
    pid_t pid = fork();
    if (pid == 0) {
        gid_t g = static_cast<gid_t>(nobody);
        bool ok = setgroups(1, &g) == 0 && setgid(g) == 0 && setuid(static_cast<uid_t>(nobody)) == 0 &&
                  access(dir.c_str(), X_OK) == 0 && access(KARVEX_BIN, X_OK) == 0;
        _exit(ok ? 0 : 1);
    }
    int st = 0;
    waitpid(pid, &st, 0);
    return WIFEXITED(st) && WEXITSTATUS(st) == 0;
}

// Brings the menu box back: after a confirmation or an error line one key; after Find's
// or View's last wait two (the wait's, then the menu loop's).
void done(pty::Karvex& k, int keys = 1) {
    k.p.send(std::string(static_cast<std::size_t>(keys), 'x'));
    ASSERT_TRUE(k.shows("Find   Phone")) << k.vt.text();
}

// The rows the actions' error lines show on: column 1 of the row below the highlight.
constexpr int add_row = 12, find_row = 13, view_row = 14;

// Runs an action that must fail to open: its error line at once, from column 1 of its
// row, with the bell.
void expect_open_error(pty::Karvex& k, int item, const char* text, int row) {
    std::size_t mark = k.p.output().size();
    k.choose(item);
    ASSERT_TRUE(k.shows(text, 3000)) << "no '" << text << "':\n" << k.vt.text();
    EXPECT_EQ(k.vt.row(row).rfind(text, 0), 0u) << "row " << row << ": " << k.vt.row(row);
    EXPECT_NE(k.p.output().find('\a', mark), std::string::npos) << "no bell";
}

struct OpenCase {
    const char* label;
    bool as_user;
    // Makes the working directory work (empty, mode 0755, owned by root) what the case needs.
    std::function<bool(const std::string& work)> setup;  // false: not possible here (skip)
    bool add_fails, find_fails, view_fails;
};

std::ostream& operator<<(std::ostream& os, const OpenCase& c) { return os << c.label; }

const std::string seed_file = oracle::entry("Ann", "555", "Main St");

bool set_immutable(const std::string& path, bool on) {
    int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return false;
    int flags = 0;
    bool ok = ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    flags = on ? flags | FS_IMMUTABLE_FL : flags & ~FS_IMMUTABLE_FL;
    ok = ok && ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    ::close(fd);
    return ok;
}

const OpenCase open_cases[] = {
    {"directory", false,
     [](const std::string& w) { return mkdir((w + "/karvex.dat").c_str(), 0755) == 0; }, true, true, true},
    {"fifo", false,
     [](const std::string& w) { return mkfifo((w + "/karvex.dat").c_str(), 0666) == 0; }, true, true, true},
    {"link_to_dev_zero", false,
     [](const std::string& w) { return symlink("/dev/zero", (w + "/karvex.dat").c_str()) == 0; }, true, true, true},
    {"read_only_file", true,
     [](const std::string& w) {
         write_file(w + "/karvex.dat", seed_file, 0444);
         return chown((w + "/karvex.dat").c_str(), user, group) == 0 && chown(w.c_str(), user, group) == 0;
     },
     true, false, false},
    {"immutable_file", false,
     [](const std::string& w) {
         write_file(w + "/karvex.dat", seed_file, 0666);
         return set_immutable(w + "/karvex.dat", true);
     },
     true, false, false},
    // Add reads back what it wrote before it confirms it: a file it may not read is refused.
    {"unreadable_file", true,
     [](const std::string& w) {
         write_file(w + "/karvex.dat", seed_file, 0222);
         return chown((w + "/karvex.dat").c_str(), user, group) == 0;
     },
     true, true, true},
    {"unwritable_directory_no_file", true,
     [](const std::string& w) { return chmod(w.c_str(), 0555) == 0; }, true, true, true},
    {"unwritable_directory_writable_file", true,
     [](const std::string& w) {
         write_file(w + "/karvex.dat", seed_file, 0666);
         return chmod(w.c_str(), 0555) == 0;
     },
     false, false, false},
};

class OpenFault : public testing::TestWithParam<OpenCase> {};

// Add, Find and View in turn: each either fails with its line at once, or works on the
// file as it stands; afterwards the file holds what it held, plus the entry if Add worked.
TEST_P(OpenFault, GivesTheActionsErrorLinesAndLosesNothing) {
    const OpenCase& c = GetParam();
    pty::TempDir tmp;
    const std::string work = tmp / "work";
    ASSERT_EQ(chmod(tmp.path().c_str(), 0755), 0);
    ASSERT_EQ(mkdir(work.c_str(), 0755), 0);
    if (c.as_user && !nobody_can_run(tmp.path()))
        GTEST_SKIP() << "needs a user nobody (65534) that reaches the binary and the directory";
    if (!c.setup(work)) GTEST_SKIP() << "this file system or user cannot set up the case";
    const std::string file = work + "/karvex.dat";
    struct Cleanup {
        std::string work, file;
        ~Cleanup() {
            set_immutable(file, false);
            chmod(work.c_str(), 0755);
            chmod(file.c_str(), 0644);
        }
    } cleanup{work, file};
    struct stat st;
    const bool regular = stat(file.c_str(), &st) == 0 && S_ISREG(st.st_mode);
    const std::string before = regular ? seed_file : "";

    pty::Options opt;
    opt.dir = work;
    if (c.as_user && root) opt.uid = opt.gid = nobody;
    pty::Karvex k(KARVEX_BIN, opt);
    ASSERT_TRUE(k.started()) << k.vt.text();

    if (c.add_fails) {
        expect_open_error(k, 2, add_error, add_row);
    } else {
        k.choose(2);
        ASSERT_TRUE(k.shows("Enter Name  - "));
        k.p.send(pty::add_keys("Bob", "777", "Side St"));
        ASSERT_TRUE(k.shows("Added Bob phone number 777 Addres Side St")) << k.vt.text();
    }
    if (c.find_fails) {
        expect_open_error(k, 3, find_error, find_row);
    } else {
        k.choose(3);
        ASSERT_TRUE(k.shows("Name for Seeking:"));
        k.p.send("Ann\r");
        EXPECT_TRUE(k.shows("Name  : Ann")) << k.vt.text();
        done(k, 2);
    }
    if (c.view_fails) {
        expect_open_error(k, 4, view_error, view_row);
    } else {
        k.choose(4);
        ASSERT_TRUE(k.shows("Phones in DataBase:"));
        EXPECT_TRUE(k.shows("Ann")) << k.vt.text();
        done(k, 2);
    }
    k.choose(1);
    ASSERT_TRUE(k.p.wait_exit(5000));
    EXPECT_TRUE(WIFEXITED(k.p.status()) && WEXITSTATUS(k.p.status()) == 0) << k.p.status();

    if (regular) {
        std::string expect = before + (c.add_fails ? "" : oracle::entry("Bob", "777", "Side St"));
        if (c.as_user && c.find_fails) chmod(file.c_str(), 0644);  // to read it back
        EXPECT_EQ(pty::read_file(file), expect);
    } else if (c.add_fails) {
        // What stood there is still there, and nothing was made in its place.
        EXPECT_EQ(lstat(file.c_str(), &st) == 0, std::string(c.label) != "unwritable_directory_no_file");
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, OpenFault, testing::ValuesIn(open_cases),
                         [](const auto& test) { return std::string(test.param.label); });

// A file system that fills up, or the file size limit: the write fails at once or stops
// part-way; the error line shows, the file is as it was, and the next Add works once
// there is room (only the file system case can make room).
struct WriteCase {
    const char* label;
    bool tmpfs;           // a 64 KiB tmpfs filled up; else the file size limit
    int entries_before;   // in karvex.dat at the start
    long limit_over;      // file size limit: this many bytes over the file's size
};

std::ostream& operator<<(std::ostream& os, const WriteCase& c) { return os << c.label; }

const WriteCase write_cases[] = {
    // 59 entries end 25 bytes before a page's end: the next entry needs a page more.
    {"full_tmpfs_part_way", true, 59, 0},
    {"full_tmpfs_nothing_written", true, 0, 0},
    {"size_limit_part_way", false, 59, 30},
    {"size_limit_nothing_written", false, 3, 0},
};

class WriteFault : public testing::TestWithParam<WriteCase> {};

TEST_P(WriteFault, GivesTheWriteErrorAndLeavesTheFileAsItWas) {
    const WriteCase& c = GetParam();
    pty::TempDir tmp;
    const std::string work = tmp / "work";
    ASSERT_EQ(mkdir(work.c_str(), 0755), 0);
    bool mounted = false;
    if (c.tmpfs) {
        if (mount("tmpfs", work.c_str(), "tmpfs", 0, "size=64k,mode=0755") != 0)
            GTEST_SKIP() << "mounting a tmpfs is not allowed here (" << std::strerror(errno)
                         << "); the file size limit cases stand in";
        mounted = true;
    }
    struct Unmount {
        bool on;
        std::string path;
        ~Unmount() { if (on) umount2(path.c_str(), MNT_DETACH); }
    } unmount{mounted, work};

    const std::string file = work + "/karvex.dat";
    const std::string before = entries(c.entries_before);
    if (c.entries_before > 0) write_file(file, before);
    if (c.tmpfs) {
        // Fill every page left.
        int fd = ::open((work + "/filler").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
        ASSERT_GE(fd, 0);
        std::string block(4096, 'f');
        while (::write(fd, block.data(), block.size()) > 0) {
        }
        while (::write(fd, block.data(), 1) > 0) {
        }
        ::close(fd);
    }

    pty::Options opt;
    opt.dir = work;
    if (!c.tmpfs) opt.fsize_limit = static_cast<long long>(before.size()) + c.limit_over;
    pty::Karvex k(KARVEX_BIN, opt);
    ASSERT_TRUE(k.started()) << k.vt.text();
    k.choose(2);
    ASSERT_TRUE(k.shows("Enter Name  - "));
    std::size_t mark = k.p.output().size();
    k.p.send(pty::add_keys("Full", "000", "Nowhere"));
    ASSERT_TRUE(k.shows(write_error)) << k.vt.text();
    EXPECT_NE(k.p.output().find('\a', mark), std::string::npos) << "no bell";
    EXPECT_FALSE(k.vt.contains("Added Full"));
    EXPECT_EQ(pty::read_file(file), before);
    // A first Add that failed leaves no empty file behind.
    struct stat st;
    EXPECT_EQ(::stat(file.c_str(), &st) == 0, c.entries_before > 0);

    // Again from the menu (Add is still highlighted): room or not.
    if (c.tmpfs) {
        ASSERT_EQ(unlink((work + "/filler").c_str()), 0);
    }
    done(k);
    k.choose(2);
    ASSERT_TRUE(k.p.wait_until([&] { return k.vt.contains("Enter Name  - ") && !k.vt.contains(write_error); },
                               5000));
    k.p.send(pty::add_keys("Room", "111", "Somewhere"));
    if (c.tmpfs) {
        ASSERT_TRUE(k.shows("Added Room phone number 111 Addres Somewhere")) << k.vt.text();
        EXPECT_EQ(pty::read_file(file), before + oracle::entry("Room", "111", "Somewhere"));
    } else {
        ASSERT_TRUE(k.shows(write_error)) << k.vt.text();
        EXPECT_FALSE(k.vt.contains("Added Room"));
        EXPECT_EQ(pty::read_file(file), before);
    }
    done(k);
    k.choose(1);
    ASSERT_TRUE(k.p.wait_exit(5000));
    EXPECT_TRUE(WIFEXITED(k.p.status()) && WEXITSTATUS(k.p.status()) == 0) << k.p.status();
}

INSTANTIATE_TEST_SUITE_P(Cases, WriteFault, testing::ValuesIn(write_cases),
                         [](const auto& test) { return std::string(test.param.label); });

// Starts a session in dir with the menu up.
std::unique_ptr<pty::Karvex> start(const std::string& dir) {
    pty::Options opt;
    opt.dir = dir;
    auto k = std::make_unique<pty::Karvex>(KARVEX_BIN, opt);
    EXPECT_TRUE(k->started()) << k->vt.text();
    return k;
}

void find(pty::Karvex& k, const std::string& name) {
    k.choose(3);
    ASSERT_TRUE(k.shows("Name for Seeking:"));
    k.p.send(name + "\r");
    ASSERT_TRUE(k.shows("Press any key to continue..."));
}

// Between actions the file is opened afresh: a file replaced is the new one, a file
// removed is missing, and the one moved away keeps what it had.
TEST(FileChangedWhileRunning, BetweenActionsTheNextActionOpensTheNewFile) {
    pty::TempDir dir;
    const std::string file = dir / "karvex.dat";
    write_file(file, oracle::entry("Ann", "1", "A"));
    auto k = start(dir.path());

    k->choose(2);
    ASSERT_TRUE(k->shows("Enter Name  - "));
    k->p.send(pty::add_keys("Bob", "2", "B"));
    ASSERT_TRUE(k->shows("Added Bob"));
    done(*k);

    // Replaced: moved away, a new file put in its place.
    ASSERT_EQ(rename(file.c_str(), (dir / "old.dat").c_str()), 0);
    write_file(dir / "new.dat", oracle::entry("Cid", "3", "C"));
    ASSERT_EQ(rename((dir / "new.dat").c_str(), file.c_str()), 0);
    find(*k, "Cid");
    EXPECT_TRUE(k->vt.contains("Name  : Cid")) << k->vt.text();
    done(*k, 2);
    find(*k, "Ann");
    EXPECT_TRUE(k->vt.contains("Name not Found in Base!")) << k->vt.text();
    done(*k, 2);
    k->choose(2);
    ASSERT_TRUE(k->shows("Enter Name  - "));
    k->p.send(pty::add_keys("Dan", "4", "D"));
    ASSERT_TRUE(k->shows("Added Dan"));
    EXPECT_EQ(pty::read_file(file), oracle::entry("Cid", "3", "C") + oracle::entry("Dan", "4", "D"));
    EXPECT_EQ(pty::read_file(dir / "old.dat"), oracle::entry("Ann", "1", "A") + oracle::entry("Bob", "2", "B"));

    // Removed: View finds no file; Add makes a new one.
    ASSERT_EQ(unlink(file.c_str()), 0);
    done(*k);
    expect_open_error(*k, 4, view_error, view_row);
    k->choose(2);
    ASSERT_TRUE(k->shows("Enter Name  - "));
    k->p.send(pty::add_keys("Eve", "5", "E"));
    ASSERT_TRUE(k->shows("Added Eve"));
    EXPECT_EQ(pty::read_file(file), oracle::entry("Eve", "5", "E"));
    done(*k);
    k->choose(1);
    ASSERT_TRUE(k->p.wait_exit(5000));
}

// View keeps reading the file it opened when that file is removed and another put in its
// place at a pause: the listing goes on to the old file's last entry, well past the first
// block read.
TEST(FileChangedWhileRunning, DuringViewTheOpenFileKeepsBeingRead) {
    constexpr int n = 2000;  // 138,000 bytes: more than one read block
    pty::TempDir dir;
    const std::string file = dir / "karvex.dat";
    write_file(file, entries(n));
    auto k = start(dir.path());
    k->choose(4);
    ASSERT_TRUE(k->shows("Press any key to continue..."));
    ASSERT_EQ(unlink(file.c_str()), 0);
    write_file(file, oracle::entry("New", "9", "N"));

    // Two keys for each of the pauses at every 22 lines.
    k->p.send(std::string(2 * (n / 22), 'x'));
    ASSERT_TRUE(k->shows("E" + std::to_string(n - 1) + " ", 10000)) << k->vt.text();
    EXPECT_FALSE(k->vt.contains("New"));
    k->p.send("x");  // the last wait
    k->choose(4);
    ASSERT_TRUE(k->shows("New")) << k->vt.text();
    k->p.send("x");
    k->choose(1);
    ASSERT_TRUE(k->p.wait_exit(5000));
}

} // namespace
